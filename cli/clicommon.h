#pragma once
// What the commands of zirctl share: the choices in force (the command line
// over the settings the window saved), the messages, and the port probe.

#include "zirctl.h"

#include "blocks.h"
#include "comport.h"
#include "exception.h"
#include "profiles.h"

namespace orv::cli {

// A command line that asks for something the device or the program cannot
// do, found only once the saved settings are known (ZIR 01 at 19200 baud).
class UsageError : public Exception {
public:
    using Exception::Exception;
};

struct Choices {
    PortChoice port;
    QString explicitNode;   // a node named by --port, over the port number's
    int model = 1;
    ConfigChoice config;
    int insertMode = 0;
    int capacityIndex = 0;

    void applyPort(ComPort &port) const;
};

// The choices in force: the command line's, else those in "wconfig.cfg" in the
// working folder (held to their controls' items as the window holds them),
// else the window's own. UsageError for a speed the model does not have.
Choices resolveChoices(const Request &request);

// A line on standard output; a message on standard error.
void say(const QString &text);
void complain(const QString &text);
// Reports a usage error with a pointer to the help; returns Usage.
int usageError(const QString &text);

int probe();
int fill(ComPort &port, const Request &request, const Choices &choices);
int empty(ComPort &port, const Request &request, const Choices &choices);

} // namespace orv::cli
