#pragma once
// What is known of each of COM1 to COM4, for the window's port buttons and for
// `zirctl ports`: the node the number stands for and where that comes from,
// what the port list says of the port (portlist.h), and whether it can be
// opened. A COM port may stand for an address of a port on the network
// (serial/netaddress.h): trying it connects to its server, which then
// answers or not.

#include "ports/comnodes.h"
#include "ports/portlist.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orv {

class ComPort;
class EOpenComm;

struct PortReport {
    enum class State {
        Unchecked,  // not tried
        Free,       // it opened
        InUse,      // another program holds it
        Refused,    // it cannot be opened; `reason` says why
    };
    int comNumber = 0;
    ComNode configured;             // the node as configured, and its source
    // The node behind it, links resolved; empty when there is none. An
    // address of a port on the network is itself.
    QString node;
    bool network = false;           // the node is an address (serial/netaddress.h)
    std::optional<FoundPort> found; // the port list's entry for that node
    State state = State::Unchecked;
    QString reason;                 // why it cannot be opened, in the serial port's words
};

// What is known of COM `comNumber` without opening anything.
PortReport reportPort(int comNumber, const QList<FoundPort> &found);
// Adds what an attempt to open it gave: nothing (it opened) or the failure.
void takeOpenResult(PortReport &report, const EOpenComm *failure);
// Opens and closes COM `comNumber` on `port` at 300 baud, as the start-up
// probe does, and tells `result` at once: no failure when it opened, else its
// open-port error. An error other than the open-port family passes through.
void tryPort(ComPort &port, int comNumber, const std::function<void(const EOpenComm *failure)> &result);
// The same on `probe`, a port object of its own that is closed, with what
// is known of the port.
PortReport checkPort(ComPort &probe, int comNumber, const QList<FoundPort> &found);

// The port for people, a line each: the node (and the name it was reached
// by), what the port says of itself, for a port on the network its kind and
// whether its server answers, why it cannot be opened.
QString describePort(const PortReport &report);
// For a port on the network, its kind in words; empty for a node.
QString networkKindText(const PortReport &report);

} // namespace orv
