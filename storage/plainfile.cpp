#include "storage/plainfile.h"

#include "storage/fileio.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orv {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int refuse(int error)
{
    errno = error;
    return -1;
}

// A new file of a name no one else holds beside `path`, made by this call
// (O_EXCL, O_NOFOLLOW), so that it is neither an existing file nor a link
// planted there. Returns the descriptor, or -1 with errno set.
int createTemporary(const QByteArray &path, QByteArray &name)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + '.';
        for (int i = 0; i < 6; ++i)
            name += chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR))
            return fd;
    }
    return refuse(EEXIST);
}

} // namespace

int openPlainFile(const QByteArray &path, int flags, Links links, struct stat *st, mode_t mode)
{
    const bool follow = links == Links::Follow;
    struct stat seen {};
    const bool there = (follow ? ::stat(path.constData(), &seen) : ::lstat(path.constData(), &seen)) == 0;
    if (!there && (errno != ENOENT || !(flags & O_CREAT)))
        return -1;
    if (there) {
        if (S_ISLNK(seen.st_mode))
            return refuse(ELOOP);
        if (S_ISDIR(seen.st_mode))
            return refuse(EISDIR);
        if (!S_ISREG(seen.st_mode))
            return refuse(ENXIO);
    }
    const int all = flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd;
    do
        fd = ::open(path.constData(), all, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat opened {};
    int error = 0;
    if (::fstat(fd, &opened) != 0)
        error = errno;
    else if (!S_ISREG(opened.st_mode))
        error = S_ISDIR(opened.st_mode) ? EISDIR : ENXIO;
    else if (there && !sameFile(seen, opened))
        error = ENXIO; // another file came under the name meanwhile
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        return refuse(error);
    }
    if (st)
        *st = opened;
    return fd;
}

std::unique_ptr<QFile> openPlainFileForReading(const QByteArray &path, Links links)
{
    const int fd = openPlainFile(path, O_RDONLY, links);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return nullptr;
    }
    return file;
}

int replaceFile(const QByteArray &path, const QByteArray &bytes, const Keep &keep)
{
    QByteArray tempName;
    const int fd = createTemporary(path, tempName);
    if (fd < 0)
        return errno;
    int error = 0;
    if (keep.owner) {
        struct stat made {};
        if (::fstat(fd, &made) != 0)
            error = errno;
        else if ((made.st_uid != keep.owner->first || made.st_gid != keep.owner->second)
                 && ::fchown(fd, keep.owner->first, keep.owner->second) != 0)
            error = errno; // a file of another user stays theirs, or is not replaced
    }
    if (!error && keep.mode && ::fchmod(fd, *keep.mode & 07777) != 0)
        error = errno;
    if (!error)
        error = writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
    if (!error)
        error = syncFile(fd); // on the disk before its name is
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error)
        error = renameFile(tempName, path);
    if (error) {
        ::unlink(tempName.constData());
        return error;
    }
    // The rename itself survives a power cut once the folder is synced. A
    // folder that cannot be synced leaves the file replaced all the same: the
    // name holds the new file now, and a failure said now would be untrue.
    syncFolderOf(path);
    return 0;
}

} // namespace orv
