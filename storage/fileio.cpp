#include "storage/fileio.h"

#include "core/systemerror.h"
#include "storage/filesteps.h"
#include "storage/plainfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

// Runs `call` again while a signal interrupts it; 0 or the errno value.
template <class Call>
int retried(Call call)
{
    while (call() != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

int writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        data += written;
        size -= std::size_t(written);
    }
    tellFileStep({.step = FileStep::Written, .fd = fd});
    return 0;
}

int writeOnceAt(int fd, qint64 offset, const char *data, std::size_t size)
{
    ssize_t written;
    do
        written = ::pwrite(fd, data, size, off_t(offset));
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return errno;
    if (std::size_t(written) != size)
        return EIO;
    tellFileStep({.step = FileStep::Written, .fd = fd});
    return 0;
}

int syncData(int fd)
{
    const int error = retried([fd] { return ::fdatasync(fd); });
    if (!error)
        tellFileStep({.step = FileStep::DataSynced, .fd = fd});
    return error;
}

int syncFile(int fd)
{
    const int error = retried([fd] { return ::fsync(fd); });
    if (!error)
        tellFileStep({.step = FileStep::FileSynced, .fd = fd});
    return error;
}

int syncFolder(int fd)
{
    int error = retried([fd] { return ::fsync(fd); });
    if (error == EINVAL)
        error = 0; // the file system keeps its names without a sync, or not at all
    if (!error)
        tellFileStep({.step = FileStep::FolderSynced, .fd = fd});
    return error;
}

int renameFile(const QByteArray &from, const QByteArray &to)
{
    if (std::rename(from.constData(), to.constData()) != 0)
        return errno;
    tellFileStep({.step = FileStep::Renamed, .from = from.constData(), .to = to.constData()});
    return 0;
}

int makeFolders(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder) {
        if (const int error = makeFolders(parent))
            return error;
    }
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int syncFolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = syncFolder(fd);
    ::close(fd);
    return error;
}

int appendWhole(int fd, qint64 &size, const QByteArray &bytes, bool sync)
{
    int error = writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
    if (!error && sync)
        error = syncData(fd);
    if (!error) {
        size += bytes.size();
        return 0;
    }
    if (::ftruncate(fd, size) != 0) {
        // The part written stays.
    }
    return error;
}

void CaptureFile::open(const QString &name)
{
    open(QFile::encodeName(name), name);
}

void CaptureFile::open(const QByteArray &path, const QString &name)
{
    close();
    const auto refuse = [&name](int error) {
        return Exception(QStringLiteral("Soubor %1 nelze vytvořit: %2").arg(name, errorText(error, ErrorSubject::File)));
    };
    // Nothing but a plain file of that name is opened: a device node (a
    // serial port would have its modem lines raised) or a FIFO is refused
    // unopened, a link is refused.
    const int fd = openPlainFile(path, O_WRONLY | O_CREAT, Links::Refuse);
    if (fd < 0)
        throw refuse(errno);
    int error = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        error = EWOULDBLOCK; // another emptying writes it, or holds it as its journal
    else if (m_sync)
        error = syncFolderOf(path); // before an earlier file of the name is emptied
    if (!error && ::ftruncate(fd, 0) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        throw refuse(error);
    }
    m_fd = fd;
    m_size = 0;
    m_name = name;
}

void CaptureFile::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

void CaptureFile::write(const QByteArray &bytes)
{
    const int error = appendWhole(m_fd, m_size, bytes, m_sync);
    if (!error)
        return;
    throw ECaptureWrite(QStringLiteral("Do souboru %1 nelze zapisovat: %2").arg(m_name, errorText(error, ErrorSubject::File)));
}

} // namespace orv
