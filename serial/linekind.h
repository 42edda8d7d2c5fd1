#pragma once
// The kinds of line a port can be on, and the one place that tells them
// apart: by what the node text of the port's target is, found anew at each
// opening. An address (netaddress.h) names a port on the network, through
// RFC 2217 (rfc2217line.h) or the bytes alone (rawtcpline.h); everything
// else is a node of this machine (ttyline.h).

#include "serial/line.h"

#include <QString>

#include <memory>

namespace orv {

enum class LineKind {
    Local,      // a device node of this machine: a UART, an adapter, a pty
    Rfc2217,    // rfc2217://HOST:PORT
    RawTcp,     // socket://HOST:PORT
};

// Which kind of line `node` names. An address that is malformed, or of a
// kind not known, is taken as RFC 2217's, whose opening refuses it in words.
LineKind lineKindOf(const QString &node);

// A line of `kind` that tells `port` what happens on it; not yet open.
std::unique_ptr<Line> makeLine(LineKind kind, LinePort &port);

// Why `node` cannot be opened, found without opening anything (nor
// connecting), in the words of the open-port errors; empty when it may be
// tried.
QString lineRefusal(const QString &node);

} // namespace orv
