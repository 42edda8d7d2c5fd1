#include "app/liveclock.h"

namespace orv {

LiveClock::LiveClock(Reader now, QObject *parent) : QObject(parent), m_now(std::move(now))
{
    m_wake.setSingleShot(true);
    // A coarse timer may fire a few percent early, before the second it
    // waits for.
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &LiveClock::secondBegun);
}

std::optional<QDateTime> LiveClock::newSecond()
{
    if (m_wake.isActive())
        return std::nullopt;
    const QDateTime now = m_now();
    // Just after the next second begins.
    m_wake.start(1000 - now.time().msec() + 2);
    return now;
}

} // namespace orv
