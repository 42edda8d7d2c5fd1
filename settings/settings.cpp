#include "settings/settings.h"

#include "storage/fileio.h"
#include "storage/plainfile.h"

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

// Opens the plain file that the settings file's name leads to for reading
// and writing, or returns -1; a file no one may write is not opened. Nothing
// that is no plain file is opened (storage/plainfile.h). `st` receives the
// file's status.
int openSettingsFile(Links links, struct stat &st)
{
    const int fd = openPlainFile(SettingsFileName, O_RDWR, links, &st);
    if (fd >= 0 && isReadOnly(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the file cannot be replaced (no new file can be made in the folder, it
// belongs to another user, the disk is full), the record may still be written
// into the file itself, but only where that write cannot stop part-way: one
// write of 44 bytes at the start of a file that already holds at least 44
// needs no new space and is not cut by the file size limit. The file is then
// shortened to the record and synced. A file with another name (a hard link)
// is not written: the other name is no settings file. Anything else is left
// alone. Returns 0 once the record is on stable storage, or the errno value
// of the step that failed (EPERM for a file that is not written).
int overwriteInPlace(int fd, const struct stat &st, const Record &bytes)
{
    if (st.st_size < TSavedSettings::Size || st.st_nlink != 1)
        return EPERM;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur < rlim_t(TSavedSettings::Size))
        return EPERM;
    if (const int error = writeOnceAt(fd, 0, reinterpret_cast<const char *>(bytes.data()), bytes.size()))
        return error;
    if (st.st_size > TSavedSettings::Size && ::ftruncate(fd, TSavedSettings::Size) != 0) {
        // The record is whole all the same: a longer file loads its first
        // 44 bytes.
    }
    // A sync that fails leaves the record in the system's memory only: the
    // disk may keep the old one, and after a power cut the file holds that.
    // The save is then not done, however the file reads now.
    return syncFile(fd);
}

} // namespace

bool LoadSettings(TSavedSettings &settings)
{
    // A link to a plain file is read through; anything else is not opened.
    // Reading needs no right to write: a file no one may write, or another
    // user's, holds the settings all the same.
    const int fd = openPlainFile(SettingsFileName, O_RDONLY, Links::Follow);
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
                const int fd = openSettingsFile(Links::Follow, target);
                if (fd < 0)
                    return;
                ::close(fd);
                keep.mode = target.st_mode;
            } else if (errno != ENOENT) {
                return; // a loop of links, a folder that cannot be searched
            }
            // A link that leads nowhere has nothing to keep.
        } else {
            existing = openSettingsFile(Links::Refuse, st);
            if (existing < 0)
                return;
            keep.mode = st.st_mode;
            keep.owner = {st.st_uid, st.st_gid};
        }
    } else if (errno != ENOENT) {
        return;
    }

    const Record &bytes = settings.bytes();
    const bool replaced =
        replaceFile(SettingsFileName, QByteArray(reinterpret_cast<const char *>(bytes.data()), bytes.size()), keep) == 0;
    if (!replaced && existing >= 0) {
        if (overwriteInPlace(existing, st, settings.bytes()) != 0) {
            // Not saved, and said to no one (the window's design): the
            // next save writes the record again.
        }
    }
    if (existing >= 0)
        ::close(existing);
}

} // namespace orv
