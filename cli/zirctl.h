#pragma once
// zirctl: the window's services to a ZIR device, from a script.
//
// The command line is parsed into a request; each command runs on the same
// libraries as the window (link/, setup/, transfer/) and ends with an exit
// status:
//   0 done, 1 the device did not answer, 2 wrong usage, 3 the port could not
//   be opened or failed, 4 a file could not be read or written.

#include "transfer/transferpage.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orv::cli {

enum ExitStatus { Done = 0, NoAnswer = 1, Usage = 2, PortFailed = 3, FileFailed = 4 };

// The exit status of what failed.
int exitStatus(Failure failure);

// How long an emptying waits for a port whose line failed, unless
// --reconnect says otherwise.
inline constexpr int DefaultReconnectSeconds = 60;

// What the command line asks for. Every choice that is not given is left
// empty and comes from the settings the window saved, or its defaults.
struct Request {
    QString command;
    std::optional<QString> port;        // "COM1".."COM4" or a device node
    std::optional<int> interfaceIndex;  // 0 RS 232, 1 RS 485
    std::optional<int> model;           // 0 ZIR 01, 1 ZIR 02
    // configure (and the data line of fill)
    std::optional<int> speedIndex;
    std::optional<int> parityIndex;     // 0 none, 1 even, 2 odd
    std::optional<int> stopIndex;
    std::optional<int> dataIndex;
    std::optional<QString> sync;
    std::optional<int> insertMode;
    // set-clock
    bool now = false;
    std::optional<QString> clockText;   // "dd-mm-yy hh:mm:ss"; none: --now
    // fill
    std::optional<FileName> file;
    std::optional<int> capacityIndex;
    // empty
    std::optional<FileName> capture;
    int quietPolls = 2;
    // How long an emptying whose line failed waits for the port to come
    // back, in seconds (as the window goes on polling); nothing: it ends at
    // the failure (--reconnect 0).
    std::optional<int> reconnect = DefaultReconnectSeconds;
};

// Parses the arguments after the program's name. On a usage error returns
// nothing and sets `error`; `help` and `version` answer at once. `native`,
// when given, holds the same arguments as the bytes the program got: file
// names are taken from it unchanged, also where they are no valid text.
std::optional<Request> parseArguments(const QStringList &arguments, QString *error, bool *help, bool *version,
                                      const QList<QByteArray> &native = {});

QString usageText();

// Runs a parsed request; messages go to standard output and error.
int run(const Request &request);

// The whole program: parse, answer --help and --version, run. `native` as
// for parseArguments().
int zirctlMain(const QStringList &arguments, const QList<QByteArray> &native = {});

} // namespace orv::cli
