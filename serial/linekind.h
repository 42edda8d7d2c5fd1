#pragma once
// The kinds of line a port can be on, and the one place that tells them
// apart: by what the node text of the port's target is, found anew at each
// opening. Today every node text is a node of this machine (ttyline.h). A
// line of another kind (a network line named by an address such as
// rfc2217://host:port or socket://host:port) gets its value here, is told
// by its form in lineKindOf() before the local line that takes everything
// else, and is made and checked in makeLine() and lineRefusal() beside it.

#include "serial/line.h"

#include <QString>

#include <memory>

namespace orv {

enum class LineKind {
    Local,  // a device node of this machine: a UART, an adapter, a pty
};

// Which kind of line `node` names.
LineKind lineKindOf(const QString &node);

// A line of `kind` that tells `port` what happens on it; not yet open.
std::unique_ptr<Line> makeLine(LineKind kind, LinePort &port);

// Why `node` cannot be opened, found without opening anything, in the words
// of the open-port errors; empty when it may be tried.
QString lineRefusal(const QString &node);

} // namespace orv
