#pragma once
// A watch over the nodes COM1 to COM4 stand for, for a program that keeps
// running while adapters are plugged in and pulled out (the window).
//
// Nothing is opened and nothing runs on a timer: the kernel tells of changes
// that name what matters (pathwatch.h): the four nodes and the nodes behind
// their links (each watched itself while it is there, by its name in its
// folder while it is not), the program's INI file, and the folder where
// adapters show up (portlist.h); what other programs do beside them (a new
// pseudo-terminal in /dev/pts) is not looked at. Once a burst of changes has
// settled, the four nodes are looked at again (stat() and the node policy,
// portnode.h): a number whose node appeared, went, or changed its device or
// permissions is reported. A COM number that stands for an address of a port
// on the network (serial/netaddress.h) has no node to watch: it is reported
// when the text that names it changes (in the INI file, which is watched). A
// new adapter (a new name where
// adapters show up) makes the watch ask for the port list again and give
// the adapter a COM number (assignAdapters()) before it looks.

#include "ports/comnodes.h"
#include "ports/pathwatch.h"
#include "ports/portlist.h"
#include "serial/portnode.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>

namespace orv {

class PortWatch : public QObject {
    Q_OBJECT
public:
    explicit PortWatch(QObject *parent = nullptr);

    // Asks for the port list, gives new adapters their numbers, takes the
    // four nodes as they are now and starts watching. What went wrong with
    // the INI file on the way is kept in assignError().
    void start();

    // The ports found at start() or at the last adapter plugged in.
    const QList<FoundPort> &found() const { return m_found; }
    // Why the last assignment could not be written, or an empty text.
    const QString &assignError() const { return m_assignError; }

    // How long a burst of changes may go on before the nodes are looked at.
    static constexpr int SettleMs = 150;

signals:
    // The nodes of these COM numbers (1 to 4, ascending) appeared, went away
    // or changed since they were last looked at.
    void nodesChanged(const QList<int> &comNumbers);

private:
    // A node as far as opening it goes, without opening it.
    struct Seen {
        QString configured;
        QString target;
        PortNode::Fault fault = PortNode::Missing;
        quint64 device = 0;
        quint32 mode = 0;
        quint32 owner = 0;
        quint32 group = 0;
        bool operator==(const Seen &) const = default;
    };
    static Seen look(int comNumber);
    void discover();
    void settle();
    void rewatch();

    PathWatch m_paths;
    QTimer m_settle;
    std::array<Seen, 4> m_seen;
    QStringList m_adapterNames;
    QList<FoundPort> m_found;
    QString m_assignError;
};

} // namespace orv
