#pragma once
// The two blocks a set-up sends to the device.
//
// TConfigBlock, 176 bytes after CmdConfig: speed code (the speed choice plus
// 1), parity (the choice: 0 none, 1 even, 2 odd), stop bits (1 or 2), data
// bits as the choice (0 seven, 1 eight), the synchronisation character, 170
// bytes 0x01 and the end mark 0xFF.
//
// TClockBlock, 7 packed BCD bytes after CmdSetClock (and back from
// CmdReadClock): day, month, year within its century, hour, minute, second and
// a sub-second byte that is always 0.

#include "settings/choices.h"
#include "link/exchange.h"

#include <QByteArray>
#include <QDate>
#include <QTime>

namespace orv {

// The configuration block fills the one block buffer of a set-up.
inline constexpr int ConfigBlockSize = BlockSize;
inline constexpr int ClockBlockSize = 7;

// The synchronisation text as the block takes it: the first two characters
// of the "Synchro" field in Windows-1250.
QByteArray syncTextOf(const QString &field);

// Fills the block buffer with the configuration block of the data-line
// choices and the synchronisation text.
void buildConfigBlock(Block &block, const Choices &choice);

// Writes the clock block into the first 7 bytes of the block buffer.
void buildClockBlock(Block &block, const QDate &date, const QTime &time);

// The year byte before BCD: years from 2000 on count from 2000, earlier ones
// from 1900; only the low eight bits of the year take part.
std::uint8_t clockYear(int year);

} // namespace orv
