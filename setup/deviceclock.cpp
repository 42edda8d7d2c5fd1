#include "setup/deviceclock.h"

#include "setup/datetext.h"
#include "core/ticks.h"

#include <algorithm>

namespace orv {

ClockBytes readClockBlock(ComPort &port, int *received)
{
    ClockBytes block{};
    SendMsgWaitAnsw(port, CmdReadClock, ACK, AnswerTicks);
    port.waitForBytes(ClockBlockSize, port.wireTimeMs(ClockBlockSize) + 3 * TickMs);
    const int came = std::min(port.charReady(), ClockBlockSize);
    if (!port.getBlock(reinterpret_cast<char *>(block.data()), ClockBlockSize))
        block.fill(0);
    if (received)
        *received = came;
    return block;
}

QDate clockBlockDate(const ClockBytes &block)
{
    return encodeDate(2000 + BcdToByte(block[2]), BcdToByte(block[1]), BcdToByte(block[0]));
}

QTime clockBlockTime(const ClockBytes &block)
{
    return encodeTime(BcdToByte(block[3]), BcdToByte(block[4]), BcdToByte(block[5]));
}

} // namespace orv
