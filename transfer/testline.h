#pragma once
// The lines of a fill that are not taken from a file, the memory capacities
// and the gauge's scale.

#include <QByteArray>

#include <array>
#include <cstdint>

namespace orv {

// Bytes of memory by the capacity choice " 64 kB", "128 kB", "256 kB",
// "512 kB": multiples of 65535, not of 65536.
inline constexpr std::array<std::int32_t, 4> CapacityTable{65535, 131070, 262140, 524280};

// The capacity of a choice; an index out of the table's range takes the
// nearest entry.
std::int32_t capacityBytes(int capacityIndex);

// The gauge's percentage for a level: level div (capacity div 100), both on
// signed integers truncating toward zero. The gauge itself limits the result
// to 0..100.
int gaugePercent(std::int32_t level, int capacityIndex);

// The middle of every test line, 46 bytes of Windows-1250 text.
extern const QByteArray TestLineText;
inline constexpr int TestLineLength = 56;

// Test line `lineNo`: the number in four digits, TestLineText, the number
// again, CR, LF. A number of five or more digits is cut to its first four.
QByteArray testLine(std::int32_t lineNo);

} // namespace orv
