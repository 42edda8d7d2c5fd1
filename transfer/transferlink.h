#pragma once
// The port's events wired to a transfer, the same in the window and in a
// program without one: the three trigger events run the transfer's handlers,
// and a drained transmit buffer or a failed line wakes the fill's next step.
// What a program adds around them comes in as hooks.

#include <QObject>
#include <QString>

#include <functional>

namespace orv {

class ComPort;
class Transfer;

struct TransferHooks {
    // The port's three events. Unset, each runs the transfer's handler; a
    // program that does something else with one gives it (zirctl's fill
    // takes no received bytes off the level count).
    std::function<void(quint16 count)> avail = {};
    std::function<void(quint16 handle)> data = {};
    std::function<void(quint16 handle)> timer = {};
    // A fill step may be due: called at once when the transmit buffer has
    // drained, and from the event loop after a line fault, so that the fill
    // finds the port closed. The window wakes its idle handler; a program
    // without one steps a FillPump.
    std::function<void()> wakeFill = {};
    // After each line end has been handled.
    std::function<void()> lineDone = {};
    // Before a poll: false sends no STX, and the program ends the emptying.
    std::function<bool()> pollDue = {};
    // The open port failed and has been closed; the message says how.
    std::function<void(const QString &message)> lineFault = {};
};

// Wires `port`'s events to `transfer` for as long as `context` lives.
void attachTransfer(Transfer &transfer, ComPort &port, QObject *context, TransferHooks hooks = {});

} // namespace orv
