#pragma once
// What "Nastav" sends, as an exchange over the service link that a program
// with or without a window can run:
//
//  - the configuration, when asked: STX/ACK, a pause of 3 ticks, CmdConfig/ACK
//    and the 176-byte configuration block; on model ZIR 02 then
//    CmdInsertMode/ACK and the insert-mode byte;
//  - the clock, when asked and the model has one (never to a ZIR 01): the
//    date and time texts read by the date and time rules, CmdSetClock/ACK and
//    the 7-byte clock block.
//
// The link profile must be in force. The first request without an ACK ends
// the exchange with ESendMsgWaitAnsw; what was sent before stays sent. A date
// or time text that is none ends it with EConvertError; the port's errors
// pass through.

#include "setup/blocks.h"

#include <QString>

#include <functional>

namespace orv {

// A set-up: the choices (what is sent, the model, the data line, the insert
// mode) and the date and time texts the clock is set from.
struct SetupRequest {
    Choices choices;
    QString dateText;       // as the date field shows it
    QString timeText;
};

// A pause of some ticks; the window keeps painting meanwhile.
using Pause = std::function<void(std::uint32_t ticks)>;

// What to send, as the controls show it at the moment of asking.
using ReadRequest = std::function<SetupRequest()>;

// Asks `read` at the start, and again after the pause that follows STX: the
// configuration block goes as it was at the start, but whether the insert
// mode and the clock go, the model, the insert mode and the date and time
// texts are taken as they are after the pause (the window answers its
// controls during it).
void sendSetup(ComPort &port, const ReadRequest &read, const Pause &pause);
// The same with a request that does not change.
void sendSetup(ComPort &port, const SetupRequest &request, const Pause &pause);

} // namespace orv
