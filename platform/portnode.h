#pragma once
// Which device node a COM port number stands for, and whether a node can be a
// serial port at all. Both are told from names, the environment, stat() and
// the kernel's device tree; no node is opened here, so a refusal costs no
// lock file and never disturbs the device (the kernel's console above all).
//
// Refusals come back as a kind, not as words: the serial port puts them into
// words beside its own errors, so that the same fault reads the same whether
// the check here or the opening found it.

#include <QList>
#include <QString>

namespace orv {

struct FoundPort;

// Where the node of a COM port number comes from, first found first:
//  1. the variable ORVELIN_COMn;
//  2. the key COMn of the section [ports] of the program's INI file
//     (programIniPath()): a device node, a /dev/serial/by-id name welcome;
//  3. /dev/ttyS0 to /dev/ttyS3.
// An empty value counts as none. The file is read at every call: it is small,
// and the user or another Orvelin may change it while the program runs. A
// file that cannot be read counts as empty.
enum class NodeSource { Environment, SettingsFile, Default };

struct ComNode {
    QString node;           // as configured: a link (a by-id name) is not resolved
    NodeSource source = NodeSource::Default;
};

// The node of COM1 to COM4 (number 1 to 4); an empty node for any other number.
ComNode resolveComNode(int comNumber);
QString comPortNode(int comNumber);

// COM numbers for adapters seen for the first time, as Windows gives them: a
// USB or ACM serial adapter of `found` with a stable name (/dev/serial/by-id)
// that no COM number stands for yet gets the lowest COM number that is free:
// no variable, no key in [ports] (an empty COMn= keeps the number out of
// this), and no port of `found` behind its default node. The choice is written
// to [ports] under the stable name, so that the adapter keeps its number on
// any USB socket and after a reboot. Returns the numbers given, in order;
// orv::Exception when the file cannot be read or written (nothing is given
// then: a file not read is never written over).
QList<int> assignAdapters(const QList<FoundPort> &found);
// Whether assignAdapters() might give a number at all: one of the four is
// named by neither a variable nor a key of [ports]. When none is left the
// port list need not be asked for. A file that cannot be read leaves none.
bool comNumberLeft();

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
