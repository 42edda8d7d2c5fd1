#include "setup/configure.h"

#include "setup/datetext.h"

namespace orv {

void sendSetup(ComPort &port, const ReadRequest &read, const Pause &pause)
{
    SetupRequest request = read();
    Block block{};
    if (request.choices.sendConfig) {
        buildConfigBlock(block, request.choices);
        SendMsgWaitAnsw(port, STX, ACK, AnswerTicks);
        if (pause)
            pause(3);
        request = read();
        SendMsgWaitAnsw(port, CmdConfig, ACK, AnswerTicks);
        SendBlock(port, block, ConfigBlockSize);
        if (request.choices.model == Zir02 && request.choices.sendConfig) {
            SendMsgWaitAnsw(port, CmdInsertMode, ACK, AnswerTicks);
            port.putChar(char(request.choices.insertMode));
        }
    }
    // A ZIR 01 has no clock and answers no clock command, whatever the
    // saved settings ticked.
    if (request.choices.sendClock && hasClock(request.choices.model)) {
        const QDate date = parseDate(request.dateText);
        const QTime time = parseTime(request.timeText);
        buildClockBlock(block, date, time);
        SendMsgWaitAnsw(port, CmdSetClock, ACK, AnswerTicks);
        SendBlock(port, block, ClockBlockSize);
    }
}

void sendSetup(ComPort &port, const SetupRequest &request, const Pause &pause)
{
    sendSetup(port, [&request] { return request; }, pause);
}

} // namespace orv
