#pragma once
// The two ways the program puts its own files on disk and opens the user's:
//
//  - openPlainFile(): a plain file opened so that nothing planted at its
//    name is opened in its place: the name is looked at before it is opened,
//    so that a device node or a FIFO is never opened (a terminal could block
//    the program or become its controlling terminal, a serial port would
//    have its modem lines raised), a link is followed only when asked for,
//    and what was opened is checked to be the very file that was looked at;
//  - replaceFile(): a whole file replaced so that a failure, a kill or a
//    power cut leaves the old file or the new one, never a damaged or empty
//    one, and never writes through a link planted at its name.
//
// Both give the errno value of a failure, as the system calls under them do:
// what a failure means is for the caller to say (core/systemerror.h).

#include <QByteArray>
#include <QFile>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace orv {

enum class Links {
    Follow, // a link to a plain file is that file
    Refuse, // a link at the name is refused (ELOOP)
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT,
// O_EXCL or O_TRUNC as wanted; O_CREAT makes it with `mode` as the umask
// allows) when it is a plain file, or none is there and O_CREAT is given.
// Never blocks and never becomes the controlling terminal. Returns the
// descriptor (blocking, close-on-exec) and fills `st` when given; or -1 with
// errno set: EISDIR for a folder, ENXIO for anything else that is no plain
// file, ELOOP for a link that is refused, or the system call's own.
int openPlainFile(const QByteArray &path, int flags, Links links, struct stat *st = nullptr, mode_t mode = 0666);

// The same for reading, in a QFile that closes the descriptor and keeps no
// buffer of its own; nullptr with errno set.
std::unique_ptr<QFile> openPlainFileForReading(const QByteArray &path, Links links);

// What a replacement takes over from the file it replaces.
struct Keep {
    std::optional<mode_t> mode;             // permission bits
    std::optional<std::pair<uid_t, gid_t>>  owner;
};

// Replaces the file `path` with `bytes`: a new file of a name no one holds is
// made beside it (O_EXCL, so neither an older file nor a link), given the
// permissions and owner of `keep` (else what the umask allows), written
// whole, synced, renamed over the name, and the folder synced so that the
// rename survives a power cut. Returns 0, or the errno value of the
// failure; the name then holds what it held before and the new file is gone.
int replaceFile(const QByteArray &path, const QByteArray &bytes, const Keep &keep = {});

} // namespace orv
