#pragma once
// Reading the device's clock (model ZIR 02).
//
// CmdReadClock is acknowledged and followed by the 7-byte clock block. The
// block arrives behind the ACK at the line's speed (64 ms at 1200 baud), so
// it is waited for, for its wire time plus 3 ticks; a device that sends fewer
// bytes leaves them in the receive buffer, and the block reads as zeros.

#include "setup/blocks.h"

#include <array>
#include <optional>

namespace orv {

using ClockBytes = std::array<std::uint8_t, ClockBlockSize>;

// The exchange: ESendMsgWaitAnsw without an ACK; the port's errors pass.
// `received`, when given, learns how many bytes of the block came (all of
// them, or fewer when the block reads as zeros).
ClockBytes readClockBlock(ComPort &port, int *received = nullptr);

// The date of a clock block: day, month and two-digit year, each from BCD; a
// year byte of 00 to 99 is a year of this century, so February has 29 days
// when it divides by 4. EConvertError "Invalid argument to date encode".
QDate clockBlockDate(const ClockBytes &block);
// The time: EConvertError "Invalid argument to time encode".
QTime clockBlockTime(const ClockBytes &block);

} // namespace orv
