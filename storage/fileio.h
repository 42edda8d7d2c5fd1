#pragma once
// Files written straight to the operating system: a file that grows by whole
// writes, each on stable storage before it is taken as written (CaptureFile),
// and the steps under it. File errors are put into words by errorText()
// (core/systemerror.h).
//
// Every write, sync and rename of the program's files is one of the steps
// here, each told, once done, to the observer of filesteps.h.
//
// Failures: opening, reading and writing a file throw an orv::Exception that
// says in words what failed, so that no caller goes on as if it had worked.
// Only the system-call steps under them (writeAll(), writeOnceAt(),
// syncData(), syncFile(), syncFolder(), renameFile(), appendWhole(),
// syncFolderOf(), makeFolders()) give an errno value as write(2) does, for
// their callers to put into words or to drop.
// What a page or a dialog does with a failure is its caller's business: the
// transfer's page gives failures back (transferpage.h).

#include "core/exception.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace orv {

// The capture file took only part of a write, or none of it (a full disk, a
// removed medium, a file size limit). The file ends with the last whole write.
class ECaptureWrite : public Exception {
public:
    using Exception::Exception;
};

// Writes all `size` bytes to `fd`, straight to the operating system, going on
// after an interrupted or partial write. Returns 0, or the errno value of the
// failure.
int writeAll(int fd, const char *data, std::size_t size);

// Writes all `size` bytes at `offset` of `fd` in one write(2), for bytes that
// must go in whole or not at all: 0 when it took them all, the errno value of
// the failure, or EIO when it took only part of them.
int writeOnceAt(int fd, qint64 offset, const char *data, std::size_t size);

// Puts what was written to the file `fd` on stable storage: its data
// (fdatasync), or its data and size (fsync). Returns 0, or the errno value
// of the failure, after which the bytes may never reach the disk.
int syncData(int fd);
int syncFile(int fd);

// Puts the names in the folder `fd` on stable storage (a file made or renamed
// there survives a power cut). Returns 0, or the errno value of the failure;
// a file system that cannot sync a folder (EINVAL) counts as done.
int syncFolder(int fd);

// Renames `from` to `to`, in place of what `to` named. Returns 0, or the
// errno value of the failure.
int renameFile(const QByteArray &from, const QByteArray &to);

// Makes `folder` and any missing folder above it, each with mode 0700: what
// lies in them is the user's own. Returns 0, or the errno value of the
// failure (ENOTDIR when something other than a folder has the name).
int makeFolders(const QString &folder);

// Puts the folder that holds `path` on stable storage, so that the name of a
// file just made there survives a power cut. Returns 0, or the errno value of
// the failure; a file system that cannot sync a folder (EINVAL) counts as
// done.
int syncFolderOf(const QByteArray &path);

// Appends `bytes` whole to `fd`, which holds `size` bytes written so far;
// with `sync` they are on stable storage (fdatasync) before this returns.
// Returns 0 and adds to `size`; or cuts the file back to `size`, so that it
// ends with the last whole write, and returns the errno value of the failure.
// A sync that fails is a failed write: the bytes may never reach the disk.
int appendWhole(int fd, qint64 &size, const QByteArray &bytes, bool sync);

// A capture file. It is opened so that nothing planted at its name is written
// through: a link is refused, a FIFO or a device node neither blocks the
// opening nor becomes the controlling terminal, and is refused before anything
// is emptied. It is held locked (flock) while it is open, as the journal's
// files are, and a file that another program holds locked (another emptying's
// capture or journal) is refused before it is emptied; on a file system
// without locks it is written unlocked. What write() accepted survives the
// program being killed; with syncing on (the default) it also survives a power
// cut, and the file's name too.
class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile() { close(); }
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    // Creates the file `name`, or empties it; orv::Exception "Soubor … nelze
    // vytvořit: …" when it cannot, and the file stays closed. The name goes
    // to the file system as QFile::encodeName() gives it; `native` gives the
    // bytes themselves (a name from a command line that is not valid in the
    // system's encoding), and `name` is then only shown in messages.
    void open(const QString &name);
    void open(const QByteArray &native, const QString &name);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Whether the next open() and each write() put the file on stable storage
    // (the caller's choice; on by default).
    void setSync(bool on) { m_sync = on; }
    // Writes `bytes` whole, on stable storage when syncing. A write (or sync)
    // that fails takes back what it wrote in part, so that the file ends with
    // the last whole write, and raises ECaptureWrite "Do souboru … nelze
    // zapisovat: …"; the file stays open.
    void write(const QByteArray &bytes);

private:
    bool m_sync = true;
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_name;
};

} // namespace orv
