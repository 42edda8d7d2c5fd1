#include "storage/heldfolder.h"

#include "storage/fileio.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

bool ownOrRoots(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

} // namespace

int HeldFolder::open(const QString &path, bool make, bool sync)
{
    close();
    m_refusal.clear();
    const QString clean = QDir::cleanPath(path);
    const QByteArray name = QFile::encodeName(clean);
    const bool absolute = name.startsWith('/');
    int dir = ::open(absolute ? "/" : ".", FolderFlags);
    if (dir < 0)
        return errno;
    QByteArray walked = absolute ? QByteArray("/") : QByteArray();
    const auto fail = [&dir](int error) {
        ::close(dir);
        return error;
    };
    for (const QByteArray &part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (!walked.isEmpty() && !walked.endsWith('/'))
            walked += '/';
        walked += part;
        struct stat seen {};
        if (::fstatat(dir, part.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !make)
                return fail(errno);
            if (::mkdirat(dir, part.constData(), 0700) != 0 && errno != EEXIST)
                return fail(errno);
            if (sync) {
                if (const int error = syncFolder(dir))
                    return fail(error);
            }
            if (::fstatat(dir, part.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(errno);
        }
        int next;
        if (S_ISLNK(seen.st_mode)) {
            const QString link = QFile::decodeName(walked);
            if (!ownOrRoots(seen.st_uid)) {
                m_refusal = QStringLiteral("odkaz %1 patří jinému uživateli").arg(link);
                return fail(Refused);
            }
            next = ::openat(dir, part.constData(), FolderFlags);
            if (next < 0)
                return fail(errno);
            struct stat target {};
            if (::fstat(next, &target) != 0) {
                const int error = errno;
                ::close(next);
                return fail(error);
            }
            // The folder it leads to is judged, not the links between. Its
            // group may write there when it is the user's own group.
            if (!ownOrRoots(target.st_uid))
                m_refusal = QStringLiteral("odkaz %1 vede do složky jiného uživatele").arg(link);
            else if ((target.st_mode & S_IWOTH) || ((target.st_mode & S_IWGRP) && target.st_gid != ::getegid()))
                m_refusal = QStringLiteral("odkaz %1 vede do složky, do které smějí zapisovat i jiní uživatelé").arg(link);
            if (!m_refusal.isEmpty()) {
                ::close(next);
                return fail(Refused);
            }
        } else if (S_ISDIR(seen.st_mode)) {
            // Not a link now either: a link put in its place meanwhile fails.
            next = ::openat(dir, part.constData(), FolderFlags | O_NOFOLLOW);
            if (next < 0)
                return fail(errno == ELOOP ? ENOTDIR : errno);
        } else {
            return fail(ENOTDIR);
        }
        ::close(dir);
        dir = next;
    }
    m_fd = dir;
    m_path = clean;
    return 0;
}

void HeldFolder::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

std::vector<HeldFolder::Entry> HeldFolder::plainFiles() const
{
    std::vector<Entry> entries;
    if (m_fd < 0)
        return entries;
    // The listing has a descriptor of its own: closing it leaves the folder
    // held.
    const int listed = ::openat(m_fd, ".", FolderFlags);
    if (listed < 0)
        return entries;
    DIR *dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return entries;
    }
    while (const dirent *e = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(m_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({QByteArray(e->d_name), qint64(st.st_size),
                           qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_dev, st.st_ino});
    }
    ::closedir(dir);
    return entries;
}

bool HeldFolder::removeUnlocked(const Entry &entry) const
{
    if (m_fd < 0)
        return false;
    const int fd = ::openat(m_fd, entry.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {}, now {};
    // Locked while it is looked at again, so that the name removed is the
    // file listed and no one has taken it up meanwhile.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == entry.device && opened.st_ino == entry.inode
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::fstatat(m_fd, entry.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev
        && now.st_ino == opened.st_ino)
        removed = ::unlinkat(m_fd, entry.name.constData(), 0) == 0;
    ::close(fd);
    return removed;
}

int HeldFolder::createLocked(const QByteArray &name, Entry *made) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    const int fd = ::openat(m_fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A file no one else can know yet has nothing to wait for; a file
        // system without locks leaves it unlocked, written all the same.
    }
    if (made) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            made->name = name;
            made->device = st.st_dev;
            made->inode = st.st_ino;
        }
    }
    return fd;
}

int HeldFolder::remove(const QByteArray &name) const
{
    if (m_fd < 0)
        return EBADF;
    return ::unlinkat(m_fd, name.constData(), 0) == 0 ? 0 : errno;
}

int HeldFolder::sync() const
{
    return m_fd < 0 ? EBADF : syncFolder(m_fd);
}

} // namespace orv
