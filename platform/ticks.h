#pragma once
// Serial time-outs, pauses and timers are counted in ticks of 55 ms.

#include <cstdint>

namespace orv {

inline constexpr int TickMs = 55;

// Milliseconds of the monotonic clock, reduced to their low 31 bits.
std::uint32_t millisecondCounter();

// The current tick count: millisecondCounter() div 55.
std::uint32_t tickCount();

// Whether a wait of `ticks` ticks that started at tick `start` has run out at
// tick `now`: once now > start + ticks, where a `now` below `start` is taken as
// a wrap of the 31-bit millisecond counter.
bool ticksElapsed(std::uint32_t start, std::uint32_t ticks, std::uint32_t now);

} // namespace orv
