#include "ticks.h"

#include <ctime>

namespace orv {

namespace {
// Ticks in one turn of the 31-bit millisecond counter, rounded up.
constexpr std::uint32_t TicksPerWrap = 39045157;
}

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
    // The sum is made in 64 bits so that it cannot overflow. With start 100 and ticks 3 the end is
    // 103: tick 103 is still within the wait and tick 104 is past it.
    const std::uint64_t end = std::uint64_t(start) + ticks;
    std::uint64_t current = now;
    if (now < start)
        current += TicksPerWrap;
    return current > end;
}

} // namespace orv
