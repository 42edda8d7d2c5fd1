#pragma once
// Which device node a COM port number stands for, and the COM numbers new
// adapters get. What a node is (whether it can be a serial port at all) is
// told in serial/portnode.h.

#include "serial/comport.h"

#include <QList>
#include <QString>

namespace orv {

struct FoundPort;

// Where the node of a COM port number comes from, first found first:
//  1. the variable ORVELIN_COMn;
//  2. the key COMn of the section [ports] of the program's INI file
//     (programIniPath()): a device node, a /dev/serial/by-id name welcome;
//  3. /dev/ttyS0 to /dev/ttyS3.
// An empty value counts as none; a relative one is taken from the folder of
// the file (programConfigPath()). The file is read at every call: it is
// small, and the user or another Orvelin may change it while the program
// runs. While the file cannot be read, a number the variable does not map
// stands for no node: its default node may be another device (a UART of the
// PC), which the file could have moved it away from.
enum class NodeSource { Environment, SettingsFile, Default };

struct ComNode {
    QString node;           // as configured: a link (a by-id name) is not resolved
    NodeSource source = NodeSource::Default;
    // Why the file that maps the number cannot be read; the node is empty
    // then.
    QString unreadable;
};

// The node of COM1 to COM4 (number 1 to 4); an empty node for any other number.
ComNode resolveComNode(int comNumber);
QString comPortNode(int comNumber);

// "COM2": the name of a COM port number, for messages and the status line.
QString comPortName(int comNumber);
// The port COM `comNumber` for a ComPort: its node found anew at each
// opening. An opening while the file that maps it cannot be read fails with
// EOpenComm "Port COMn nelze otevřít: nelze přečíst soubor …".
PortTarget comPortTarget(int comNumber);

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

} // namespace orv
