#include "link/exchange.h"

#include "core/foldcase.h"
#include "core/ticks.h"

#include <algorithm>

namespace orv {

void SendMsgWaitAnsw(ComPort &port, char command, char answer, std::uint8_t ticks, TickDeadline::Counter counter)
{
    port.putChar(command);
    const TickDeadline deadline(ticks, std::move(counter));
    const char wanted = foldCase(answer);
    for (;;) {
        // One byte a pass, and the timer looked at after each byte that is not
        // the answer: once the time is up, what is still waiting (a late ACK
        // among it) stays for the next reader.
        if (port.charReady() > 0) {
            if (foldCase(port.getChar()) == wanted) {
                if (deadline.expired())
                    throw ESendMsgWaitAnsw(command);
                return;
            }
            if (deadline.expired())
                throw ESendMsgWaitAnsw(command);
            continue;
        }
        if (deadline.expired())
            throw ESendMsgWaitAnsw(command);
        // Sleeps on the port until a byte arrives or the tick ends the wait.
        port.waitForData(deadline.remainingMs());
    }
}

void SendBlock(ComPort &port, const Block &block, int count)
{
    port.putBlock(reinterpret_cast<const char *>(block.data()), std::clamp(count, 0, BlockSize));
}

std::uint8_t HexDigitValue(std::uint8_t c)
{
    return c < 0x3A ? std::uint8_t(c - 0x30) : std::uint8_t(c - 0x37);
}

std::uint8_t HexPairToByte(std::uint8_t first, std::uint8_t second)
{
    return std::uint8_t(16 * HexDigitValue(first) + HexDigitValue(second));
}

std::uint8_t HexPairToByte(const QByteArray &text)
{
    const auto at = [&](int i) { return std::uint8_t(i < text.size() ? text[i] : ' '); };
    return HexPairToByte(at(0), at(1));
}

std::uint8_t ByteToBcd(std::uint8_t v)
{
    return std::uint8_t((v / 10) * 16 + v % 10);
}

std::uint8_t BcdToByte(std::uint8_t b)
{
    return std::uint8_t((b / 16) * 10 + b % 16);
}

} // namespace orv
