#pragma once
// Whether a device node can be a serial port at all, told from its name,
// stat() and the kernel's device tree; no node is opened here, so a refusal
// costs no lock file and never disturbs the device (the kernel's console
// above all).
//
// Refusals come back as a kind, not as words: the serial port puts them into
// words beside its own errors, so that the same fault reads the same whether
// the check here or the opening found it.

#include <QList>
#include <QString>

namespace orv {

// What a device node is, as far as opening it as a serial port goes.
struct PortNode {
    enum Fault {
        None,       // it can be tried as a serial port
        Console,    // one of the kernel's active consoles: never opened
        Missing,    // no such node (or a folder on its path is missing)
        NotSerial,  // not a character device, or a device outside the tty subsystem
        System,     // stat() failed otherwise; `error` holds its errno
    };

    QString path;           // the node with symbolic links resolved; what is opened
    Fault fault = None;
    int error = 0;
    bool ptySlave = false;  // the slave side of a pseudo-terminal
};

// Looks at `node` (a path as configured, possibly a symbolic link). A
// pseudo-terminal has no entry in the device tree and passes.
PortNode examinePortNode(const QString &node);

} // namespace orv
