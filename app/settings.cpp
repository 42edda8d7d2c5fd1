#include "settings.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

void LoadSettings(TSavedSettings &settings)
{
    const int fd = ::open(SettingsFileName, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    // Only a plain file is read: a pipe of that name would never end a read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || isReadOnly(st)) {
        ::close(fd);
        return;
    }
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
}

namespace {

bool writeAll(int fd, const std::array<std::uint8_t, TSavedSettings::Size> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

void SaveSettings(const TSavedSettings &settings)
{
    // Write beside the file the name leads to, so that a link stays a link,
    // with the permissions the file has.
    QByteArray target = SettingsFileName;
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(SettingsFileName, &st) == 0) {
        if (isReadOnly(st) || !S_ISREG(st.st_mode))
            return;
        mode = st.st_mode & 07777;
        if (char *real = ::realpath(SettingsFileName, nullptr)) {
            target = real;
            ::free(real);
        }
    }

    const QByteArray tempName = target + ".tmp";
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        // No room for a second file beside it (a folder without write
        // permission, say): write the file in place instead.
        const int direct = ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (direct >= 0) {
            writeAll(direct, settings.bytes());
            ::close(direct);
        }
        return;
    }
    ::fchmod(fd, mode);
    bool ok = writeAll(fd, settings.bytes());
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tempName.constData(), target.constData()) != 0)
        ::unlink(tempName.constData());
}

} // namespace orv
