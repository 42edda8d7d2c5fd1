#pragma once
// What the commands of zirctl share: the choices in force (the command line
// over the settings the window saved), the messages, and the port probe.

#include "cli/zirctl.h"

#include "settings/choices.h"
#include "serial/comport.h"
#include "core/exception.h"
#include "link/profiles.h"

namespace orv::cli {

// A command line that asks for something the device or the program cannot
// do, found only once the saved settings are known (ZIR 01 at 19200 baud).
class UsageError : public Exception {
public:
    using Exception::Exception;
};

// Where a choice in force came from; UnreadableFile is the default where
// a wconfig.cfg is there that cannot be read.
enum class ChoiceSource { CommandLine, SettingsFile, Default, UnreadableFile };

// Where the data line's four choices of a fill came from.
struct DataLineSources {
    ChoiceSource speed = ChoiceSource::Default;
    ChoiceSource dataBits = ChoiceSource::Default;
    ChoiceSource parity = ChoiceSource::Default;
    ChoiceSource stopBits = ChoiceSource::Default;
};

// The choices in force: the command line's, else those in "wconfig.cfg" in the
// working folder (as the window would show them), else the window's own.
// UsageError for a speed the model does not have. `sources`, when given,
// learns where the data line's choices came from.
Choices resolveChoices(const Request &request, DataLineSources *sources = nullptr);

// The line a fill writes before it sends anything: the data line's settings
// and where they came from.
QString dataLineText(const Choices &choices, const DataLineSources &sources);

// "1 řádek", "2 řádky", "5 řádků": the count with the word in agreement.
QString lineCount(qint64 count);

// The device node named by --port, taken over the port number's node; empty
// when the command line names a COM port or none.
QString explicitNode(const Request &request);
// Why the COM port the choices name cannot be used at all: its node, from
// ORVELIN_COMn or [ports], is a malformed address (a usage error, as one on
// the command line is); empty otherwise.
QString malformedComAddress(const Choices &choices);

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
int fill(ComPort &port, const Request &request, const Choices &choices, const DataLineSources &sources);
int empty(ComPort &port, const Request &request, const Choices &choices);

} // namespace orv::cli
