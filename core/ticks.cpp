#include "core/ticks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace orv {

namespace {
constexpr std::uint64_t MsPerWrap = std::uint64_t(1) << 31;
} // namespace

std::uint32_t millisecondCounter()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    return std::uint32_t(ms & 0x7FFFFFFFu);
}

std::uint32_t tickCount()
{
    return millisecondCounter() / TickMs;
}

bool ticksElapsed(std::uint32_t start, std::uint32_t ticks, std::uint32_t now)
{
    const std::uint64_t end = std::uint64_t(start) + ticks;
    std::uint64_t current = now;
    if (now < start)
        current += TicksPerWrap;
    return current > end;
}

TickDeadline::TickDeadline(std::uint32_t ticks, Counter counter)
    : m_counter(std::move(counter)), m_ticks(std::min(ticks, TicksPerWrap))
{
    m_start = nowMs() / TickMs;
}

std::uint32_t TickDeadline::nowMs() const
{
    return m_counter ? (m_counter() & 0x7FFFFFFFu) : millisecondCounter();
}

bool TickDeadline::expired() const
{
    return ticksElapsed(m_start, m_ticks, nowMs() / TickMs);
}

int TickDeadline::remainingMs() const
{
    const std::uint32_t now = nowMs();
    if (ticksElapsed(m_start, m_ticks, now / TickMs))
        return 0;
    // The wait runs out when the tick after start + ticks begins.
    const std::uint64_t endMs = (std::uint64_t(m_start) + m_ticks + 1) * TickMs;
    std::uint64_t current = now;
    if (now / TickMs < m_start)
        current += MsPerWrap;
    const std::uint64_t left = endMs > current ? endMs - current : 1;
    return int(std::clamp<std::uint64_t>(left, 1, std::uint64_t(m_ticks + 1) * TickMs));
}

void delayTicks(std::uint32_t ticks)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    const TickDeadline deadline(ticks);
    timer.start(deadline.remainingMs());
    loop.exec();
}

} // namespace orv
