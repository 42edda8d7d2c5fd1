#pragma once
// The kernel's word (inotify) that one of a few paths changed, for the port
// watch (portwatch.h), and no word of anything else.
//
// A folder holds many names besides the one that matters: /dev/pts gets a new
// node whenever any program on the machine opens a pseudo-terminal, /dev one
// for every device plugged in. So a path that is there is watched itself (its
// attributes changed, it was removed, replaced or moved away), and only a path
// that is not there yet is watched by its name in the nearest folder above it
// that is there; an event in a folder that names nothing watched is read and
// dropped. Nothing is opened and nothing runs on a timer.

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace orv {

class PathWatch : public QObject {
    Q_OBJECT
public:
    explicit PathWatch(QObject *parent = nullptr);
    ~PathWatch() override;

    // What to watch from now on, in place of what was watched before:
    //  - `nodes`: device nodes and links to them, each watched itself while
    //    it is there;
    //  - `files`: files that are written in place or replaced whole (the INI
    //    file), each watched by its name in its folder;
    //  - `folders`: folders whose every name matters (where adapters show up).
    // A path that is not there is watched by the name that would make it
    // appear, in the nearest folder above it that is there.
    void watch(const QStringList &nodes, const QStringList &files, const QStringList &folders);

    // The paths watched now (folders and paths themselves), for tests.
    QStringList watched() const;

signals:
    // Something named by what is watched changed, or the kernel lost count of
    // its events; what changed is for the receiver to look at.
    void changed();

private:
    // One inotify watch: a path itself, or a folder with the names in it that
    // matter (every name when `everyName`).
    struct Watched {
        QString path;
        // The file the path stood for when it was watched: a watch is on a
        // file, not on a name, so a path that stands for another file since
        // is watched anew.
        quint64 device = 0, inode = 0;
        bool itself = false;
        bool everyName = false;
        QSet<QByteArray> names;
        bool operator==(const Watched &) const = default;
    };
    static void want(QList<Watched> &wanted, const QString &path, bool itself, bool everyName);
    void read();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    // The watches by descriptor; two paths of one inode share a descriptor.
    QHash<int, QList<Watched>> m_watches;
};

} // namespace orv
