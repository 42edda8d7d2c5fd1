#pragma once
// Serial time-outs, pauses and timers are counted in ticks of TickMs
// milliseconds; nothing else in the program spells out the tick's length.

#include <cstdint>
#include <functional>

namespace orv {

inline constexpr int TickMs = 55;
// The tick count at the top of the 31-bit millisecond counter: about one turn
// of the counter in ticks, the longest wait that can be told apart from a wrap.
inline constexpr std::uint32_t TicksPerWrap = 0x7FFFFFFFu / TickMs;

// Milliseconds of the monotonic clock, reduced to their low 31 bits.
std::uint32_t millisecondCounter();

// The current tick count: millisecondCounter() div TickMs.
std::uint32_t tickCount();

// Whether a wait of `ticks` ticks that started at tick `start` has run out at
// tick `now`: once now > start + ticks, where a `now` below `start` is taken as
// a wrap of the 31-bit millisecond counter.
bool ticksElapsed(std::uint32_t start, std::uint32_t ticks, std::uint32_t now);

// A wait of a number of ticks, counted from its construction. It has run out
// at the first tick count greater than the start count plus the ticks; the
// counter can be replaced (tests give one that wraps).
class TickDeadline {
public:
    using Counter = std::function<std::uint32_t()>; // milliseconds, 31 bits

    explicit TickDeadline(std::uint32_t ticks, Counter counter = {});

    bool expired() const;
    // Milliseconds until the wait runs out, at least 1 while it has not.
    int remainingMs() const;
    std::uint32_t startTick() const { return m_start; }

private:
    std::uint32_t nowMs() const;

    Counter m_counter;
    std::uint32_t m_start;
    std::uint32_t m_ticks;
};

// Waits `ticks` ticks while the event loop goes on dispatching messages, so
// the window keeps painting and its controls respond. Ends early only when the
// application is asked to quit. Sleeps between messages; never spins.
void delayTicks(std::uint32_t ticks);

} // namespace orv
