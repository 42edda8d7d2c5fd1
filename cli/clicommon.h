#pragma once
// What the commands of zirctl share: the choices in force (the command line
// over the settings the window saved), the messages, and the port probe.

#include "zirctl.h"

#include "choices.h"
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

// The choices in force: the command line's, else those in "wconfig.cfg" in the
// working folder (as the window would show them), else the window's own.
// UsageError for a speed the model does not have.
Choices resolveChoices(const Request &request);

// The device node named by --port, taken over the port number's node; empty
// when the command line names a COM port or none.
QString explicitNode(const Request &request);

// A line on standard output; a message on standard error.
void say(const QString &text);
void complain(const QString &text);
// Reports a usage error with a pointer to the help; returns Usage.
int usageError(const QString &text);

int probe();
// The four COM numbers with what stands behind each, and the other serial
// ports found (portscmd.cpp).
int ports();
// Gives adapters seen for the first time their COM numbers before a command
// works on a COM number; a settings file that cannot be written is told and
// the command goes on.
void assignNewAdapters();
int fill(ComPort &port, const Request &request, const Choices &choices);
int empty(ComPort &port, const Request &request, const Choices &choices);

} // namespace orv::cli
