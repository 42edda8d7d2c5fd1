#pragma once
// The command-and-acknowledge exchange with the ZIR device and the encodings
// of the bytes in its blocks.
//
// A request starts with a one-byte command that the device acknowledges with
// ACK within a time-out counted in ticks (TickMs). The wait blocks the calling
// thread on the port, without handling window messages; the port holds its
// trigger events back until it is over. Bytes received after the answer stay
// in the receive buffer for whoever reads next.

#include "serial/comport.h"
#include "core/ticks.h"
#include "core/exception.h"

#include <array>
#include <cstdint>

namespace orv {

inline constexpr char ACK = 0x06;
inline constexpr char STX = 0x02;
inline constexpr char CmdConfig = 0x44;        // the letter "D"
inline constexpr char CmdSetClock = char(0xF2);
inline constexpr char CmdReadClock = char(0xF3);
inline constexpr char CmdInsertMode = char(0xF4);
// The bytes that end a line: the device ends each line it holds with CR, and
// a fill sends LF and CR after each line.
inline constexpr char LF = 10;
inline constexpr char CR = 13;

// The time-out every request waits for its ACK: 36 ticks, about 2 s.
inline constexpr std::uint8_t AnswerTicks = 36;

// The one block buffer of a set-up: the configuration block fills it, the
// clock block takes its first 7 bytes.
inline constexpr int BlockSize = 176;
using Block = std::array<std::uint8_t, BlockSize>;

// A request that got no acknowledgement; command() is the byte that got none.
class ESendMsgWaitAnsw : public Exception {
public:
    explicit ESendMsgWaitAnsw(char command = 0)
        : Exception(QStringLiteral("Chybná komunikace.")), m_command(command)
    {
    }
    char command() const { return m_command; }

private:
    char m_command;
};

// Sends `command` and waits up to `ticks` ticks for `answer`, comparing
// letters without regard to case. Bytes before the answer are dropped.
// ESendMsgWaitAnsw when it does not come; the port's own errors pass through.
// `counter` replaces the millisecond counter of the time-out (tests).
void SendMsgWaitAnsw(ComPort &port, char command, char answer, std::uint8_t ticks,
                     TickDeadline::Counter counter = {});

// Queues the first `count` bytes of `block` (1 to 176) for sending, as one unit.
void SendBlock(ComPort &port, const Block &block, int count);

// Two hexadecimal digits to a byte, without any check: "0D" 0x0D, "9Z" 0xB3.
std::uint8_t HexDigitValue(std::uint8_t c);
std::uint8_t HexPairToByte(std::uint8_t first, std::uint8_t second);
// The first two bytes of `text`; a missing one counts as a blank.
std::uint8_t HexPairToByte(const QByteArray &text);
// Packed BCD both ways, without any check: 59 <-> 0x59, 100 -> 0xA0, 0xFF -> 165.
std::uint8_t ByteToBcd(std::uint8_t v);
std::uint8_t BcdToByte(std::uint8_t b);

} // namespace orv
