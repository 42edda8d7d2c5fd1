#include "settings/settings.h"

#include "storage/fileio.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

constexpr int SyncLengthOffset = 36;
constexpr int SyncCharsOffset = 37;
constexpr int ConfigFlagOffset = 39;
constexpr int ClockFlagOffset = 40;

// A file without any write permission is read-only for every user, root
// included: it can be neither opened for reading and writing nor replaced.
bool isReadOnly(const struct stat &st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

TSavedSettings::TSavedSettings()
{
    setIndex(Port, 1);
    setIndex(Interface, 0);
    setIndex(Capacity, 0);
    setIndex(Model, 1);
    setIndex(Speed, 2);
    setIndex(DataBits, 1);
    setIndex(Parity, 0);
    setIndex(StopBits, 1);
    setIndex(InsertMode, 0);
    setSyncText(QStringLiteral("0D"));
    setConfigFlag(true);
    setClockFlag(true);
}

std::int32_t TSavedSettings::index(Index which) const
{
    const int o = int(which) * 4;
    const std::uint32_t v = std::uint32_t(m_bytes[o]) | std::uint32_t(m_bytes[o + 1]) << 8
                            | std::uint32_t(m_bytes[o + 2]) << 16 | std::uint32_t(m_bytes[o + 3]) << 24;
    return std::int32_t(v);
}

void TSavedSettings::setIndex(Index which, std::int32_t value)
{
    const int o = int(which) * 4;
    const std::uint32_t v = std::uint32_t(value);
    for (int i = 0; i < 4; ++i)
        m_bytes[o + i] = std::uint8_t(v >> (8 * i));
}

QString TSavedSettings::syncText() const
{
    const int length = std::min<int>(m_bytes[SyncLengthOffset], 2);
    QStringDecoder decode("windows-1250");
    return decode(QByteArray(reinterpret_cast<const char *>(&m_bytes[SyncCharsOffset]), length));
}

void TSavedSettings::setSyncText(const QString &text)
{
    QStringEncoder encode("windows-1250");
    const QByteArray bytes = QByteArray(encode(text.left(2))).left(2);
    m_bytes[SyncLengthOffset] = std::uint8_t(bytes.size());
    for (int i = 0; i < bytes.size(); ++i)
        m_bytes[SyncCharsOffset + i] = std::uint8_t(bytes[i]);
}

bool TSavedSettings::configFlag() const { return m_bytes[ConfigFlagOffset] != 0; }
void TSavedSettings::setConfigFlag(bool on) { m_bytes[ConfigFlagOffset] = on ? 1 : 0; }
bool TSavedSettings::clockFlag() const { return m_bytes[ClockFlagOffset] != 0; }
void TSavedSettings::setClockFlag(bool on) { m_bytes[ClockFlagOffset] = on ? 1 : 0; }

namespace {

using Record = std::array<std::uint8_t, TSavedSettings::Size>;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the plain file that `name` leads to for reading and writing, or
// returns -1. The name is looked at before it is opened, so that a device node
// or a pipe of that name is never opened (a terminal could block start-up or
// become the program's controlling terminal), and what was opened is checked
// to be the very file that was looked at. `st` receives the file's status.
int openPlainFile(const char *name, bool followLink, struct stat &st)
{
    if ((followLink ? ::stat(name, &st) : ::lstat(name, &st)) != 0)
        return -1;
    if (!S_ISREG(st.st_mode) || isReadOnly(st))
        return -1;
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd;
    do
        fd = ::open(name, flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(st, opened)) {
        ::close(fd);
        return -1;
    }
    st = opened;
    return fd;
}

// Makes a new file of a name no one else holds beside the settings file. The
// file is created by this call (O_EXCL), so it can be neither an existing file
// nor a link planted in its place. The umask decides its permissions.
int createTemporary(QByteArray &name)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QByteArray(SettingsFileName) + '.';
        for (int i = 0; i < 6; ++i)
            name += chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    return -1;
}

// What the new file takes over from the one it replaces.
struct Keep {
    bool mode = false;
    mode_t modeBits = 0;
    bool owner = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Writes the record into a new file and renames it over the name, so that the
// name holds either the old file or the whole new one, whatever happens on
// the way. Returns false when the name was left as it was.
bool replaceByRename(const Record &bytes, const Keep &keep)
{
    QByteArray tempName;
    const int fd = createTemporary(tempName);
    if (fd < 0)
        return false;
    bool ok = true;
    struct stat made {};
    if (keep.owner && (::fstat(fd, &made) != 0 || made.st_uid != keep.uid || made.st_gid != keep.gid))
        ok = ::fchown(fd, keep.uid, keep.gid) == 0; // a file of another user stays theirs, or is not replaced
    if (ok && keep.mode)
        ok = ::fchmod(fd, keep.modeBits) == 0;
    ok = ok && writeAll(fd, reinterpret_cast<const char *>(bytes.data()), bytes.size()) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(tempName.constData(), SettingsFileName) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // Make the rename itself durable: a power cut leaves the old file or the
    // new one, whole.
    syncFolderOf(SettingsFileName);
    return true;
}

// Where the file cannot be replaced (no new file can be made in the folder, it
// belongs to another user, the disk is full), the record may still be written
// into the file itself, but only where that write cannot stop part-way: one
// write of 44 bytes at the start of a file that already holds at least 44
// needs no new space and is not cut by the file size limit. The file is then
// shortened to the record. A file with another name (a hard link) is not
// written: the other name is no settings file. Anything else is left alone.
bool overwriteInPlace(int fd, const struct stat &st, const Record &bytes)
{
    if (st.st_size < TSavedSettings::Size || st.st_nlink != 1)
        return false;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur < rlim_t(TSavedSettings::Size))
        return false;
    ssize_t n;
    do
        n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(bytes.size()))
        return false;
    // The record is whole already; a longer file that cannot be shortened
    // still loads its first 44 bytes.
    if (st.st_size > TSavedSettings::Size && ::ftruncate(fd, TSavedSettings::Size) != 0)
        return true;
    ::fsync(fd);
    return true;
}

} // namespace

bool LoadSettings(TSavedSettings &settings)
{
    // A link to a plain file is read through; anything else is not opened.
    struct stat st {};
    const int fd = openPlainFile(SettingsFileName, true, st);
    if (fd < 0)
        return false;
    auto &bytes = settings.bytes();
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    return true;
}

void SaveSettings(const TSavedSettings &settings)
{
    // Only a file the user may open for reading and writing is replaced,
    // whatever the folder allows. The name itself is replaced, never written
    // through: a link named so becomes a plain file and its target is left
    // alone.
    Keep keep;
    int existing = -1; // the plain file now under the name
    struct stat st {};
    if (::lstat(SettingsFileName, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::stat(SettingsFileName, &target) == 0) {
                const int fd = openPlainFile(SettingsFileName, true, target);
                if (fd < 0)
                    return;
                ::close(fd);
                keep.mode = true;
                keep.modeBits = target.st_mode & 07777;
            } else if (errno != ENOENT) {
                return; // a loop of links, a folder that cannot be searched
            }
            // A link that leads nowhere has nothing to keep.
        } else {
            existing = openPlainFile(SettingsFileName, false, st);
            if (existing < 0)
                return;
            keep.mode = true;
            keep.modeBits = st.st_mode & 07777;
            keep.owner = true;
            keep.uid = st.st_uid;
            keep.gid = st.st_gid;
        }
    } else if (errno != ENOENT) {
        return;
    }

    if (!replaceByRename(settings.bytes(), keep) && existing >= 0)
        overwriteInPlace(existing, st, settings.bytes());
    if (existing >= 0)
        ::close(existing);
}

} // namespace orv
