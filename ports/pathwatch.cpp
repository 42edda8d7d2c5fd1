#include "ports/pathwatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

// A path itself: its attributes (owner, group, permissions), its removal, a
// file put in its place, a move away. Not its reads and writes: the window's
// own port is among the nodes.
constexpr quint32 ItselfMask = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
// A folder: names made, removed, moved in or out, written in place, their
// attributes; and the folder's own going.
constexpr quint32 FolderMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
                               | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isFolder(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

PathWatch::PathWatch(QObject *parent) : QObject(parent)
{
    // Without inotify nothing is watched and nothing is reported, as without a
    // kernel that tells.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PathWatch::read);
}

PathWatch::~PathWatch()
{
    // The watches go with the descriptor.
    if (m_fd >= 0)
        ::close(m_fd);
}

void PathWatch::want(QList<Watched> &wanted, const QString &path, bool itself, bool everyName)
{
    if (path.isEmpty())
        return;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    const bool there = ::lstat(QFile::encodeName(clean).constData(), &st) == 0;
    Watched watched;
    if (there && (itself || (everyName && S_ISDIR(st.st_mode)))) {
        watched.path = clean;
        watched.itself = itself;
        watched.everyName = everyName;
    } else {
        // By the name under the nearest folder that is there.
        QString below = clean;
        QString folder = QFileInfo(below).path();
        while (folder != below && !isFolder(folder)) {
            below = folder;
            folder = QFileInfo(below).path();
        }
        if (folder == below)
            return;
        watched.path = folder;
        watched.names.insert(QFile::encodeName(QFileInfo(below).fileName()));
    }
    // A path itself as it is (a link is watched as the link); a folder as the
    // folder it leads to, as inotify takes it.
    struct stat now {};
    const QByteArray encoded = QFile::encodeName(watched.path);
    if ((watched.itself ? ::lstat(encoded.constData(), &now) : ::stat(encoded.constData(), &now)) == 0) {
        watched.device = quint64(now.st_dev);
        watched.inode = quint64(now.st_ino);
    }
    for (Watched &w : wanted) {
        if (w.path == watched.path && w.itself == watched.itself) {
            w.everyName = w.everyName || watched.everyName;
            w.names.unite(watched.names);
            return;
        }
    }
    wanted.append(watched);
}

void PathWatch::watch(const QStringList &nodes, const QStringList &files, const QStringList &folders)
{
    if (m_fd < 0)
        return;
    // What came before is judged by the watches it came under.
    read();

    QList<Watched> wanted;
    for (const QString &node : nodes)
        want(wanted, node, true, false);
    for (const QString &file : files)
        want(wanted, file, false, false);
    for (const QString &folder : folders)
        want(wanted, folder, false, true);

    // Watches that stay as they are stay; the rest go, and what is new comes.
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        it.value().removeIf([&wanted](const Watched &w) { return !wanted.removeOne(w); });
        if (it.value().isEmpty()) {
            ::inotify_rm_watch(m_fd, it.key());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    for (const Watched &w : std::as_const(wanted)) {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(w.path).constData(),
                                           (w.itself ? ItselfMask : FolderMask) | IN_MASK_ADD);
        // A path that cannot be watched (no permission to look at it) tells of
        // nothing; the port buttons still say what was found at the last look.
        if (wd >= 0)
            m_watches[wd].append(w);
    }
}

QStringList PathWatch::watched() const
{
    QStringList paths;
    for (const QList<Watched> &list : m_watches) {
        for (const Watched &w : list)
            paths << w.path;
    }
    paths.sort();
    return paths;
}

void PathWatch::read()
{
    bool matters = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // What was lost may have been the word that a watch was given
                // up: every watch goes, and the next watch() makes them anew.
                for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
                    ::inotify_rm_watch(m_fd, it.key());
                m_watches.clear();
                matters = true;
                continue;
            }
            const auto found = m_watches.find(event->wd);
            if (found == m_watches.end()) {
                // A watch given up since: what came under it is looked at,
                // but for the word that it was given up.
                matters = matters || !(event->mask & IN_IGNORED);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The kernel gave it up: the path went, or its file system.
                m_watches.erase(found);
                matters = true;
                continue;
            }
            const QByteArray name = event->len > 0 ? QByteArray(event->name) : QByteArray();
            for (const Watched &w : std::as_const(found.value())) {
                if (w.itself || name.isEmpty() || w.everyName || w.names.contains(name))
                    matters = true;
            }
        }
    }
    if (matters)
        emit changed();
}

} // namespace orv
