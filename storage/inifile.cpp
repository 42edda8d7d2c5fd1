#include "storage/inifile.h"
#include "core/systemerror.h"

#include "core/exception.h"
#include "storage/fileio.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

// A settings file is a few lines; anything far larger is not one.
constexpr qint64 MaxSize = 1 << 20;

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

[[noreturn]] void fail(const QString &path, bool writing, int error)
{
    throw Exception((writing ? QStringLiteral("Soubor %1 nelze zapsat: %2") : QStringLiteral("Soubor %1 nelze přečíst: %2"))
                        .arg(path, errorText(error, ErrorSubject::File)));
}

// A new file of a name no one else holds in `folder`, made by this call
// (O_EXCL), so that it is neither an existing file nor a link planted there.
int createTemporary(const QString &folder, const QString &base, QByteArray &name)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QFile::encodeName(folder + QLatin1Char('/') + base) + '.';
        for (int i = 0; i < 6; ++i)
            name += chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR))
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::optional<bool> iniBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

IniFile IniFile::parse(const QByteArray &text)
{
    IniFile file;
    QString section;
    QString all = QString::fromUtf8(text);
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = all.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &raw : lines) {
        Line line{raw, section, {}, {}};
        const QString t = raw.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            section = t.mid(1, t.size() - 2).trimmed();
            line.section = section;
        } else if (!t.isEmpty() && !isComment(t)) {
            const qsizetype eq = t.indexOf(QLatin1Char('='));
            if (eq > 0) {
                line.key = t.left(eq).trimmed();
                line.value = t.mid(eq + 1).trimmed();
            }
        }
        file.m_lines.append(line);
    }
    return file;
}

QByteArray IniFile::text() const
{
    QByteArray out;
    for (const Line &line : m_lines)
        out += line.raw.toUtf8() + '\n';
    return out;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    for (const Line &line : m_lines) {
        if (line.section == section && line.key == key)
            return line.value;
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> IniFile::entries(const QString &section) const
{
    QList<std::pair<QString, QString>> found;
    QStringList seen;
    for (const Line &line : m_lines) {
        if (line.section != section || line.key.isEmpty() || seen.contains(line.key))
            continue;
        seen << line.key;
        found.append({line.key, line.value});
    }
    return found;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (const Line &line : m_lines) {
        if (!line.section.isEmpty() && !names.contains(line.section))
            names << line.section;
    }
    return names;
}

qsizetype IniFile::sectionEnd(const QString &section) const
{
    qsizetype end = -1;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        if (line.section != section)
            continue;
        // Comments and blank lines after the section's last key belong to
        // what follows (often the next section's heading comment).
        const QString t = line.raw.trimmed();
        if (!line.key.isEmpty() || end < 0 || (!t.isEmpty() && !isComment(t)))
            end = i + 1;
    }
    return end;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString raw = key + QLatin1Char('=') + value;
    for (Line &line : m_lines) {
        if (line.section == section && line.key == key) {
            line.raw = raw;
            line.value = value;
            return;
        }
    }
    qsizetype at = sectionEnd(section);
    if (at < 0) {
        if (!m_lines.isEmpty() && !m_lines.last().raw.trimmed().isEmpty())
            m_lines.append({QString(), m_lines.last().section, {}, {}});
        m_lines.append({QLatin1Char('[') + section + QLatin1Char(']'), section, {}, {}});
        at = m_lines.size();
    }
    m_lines.insert(at, {raw, section, key, value});
}

bool IniFile::remove(const QString &section, const QString &key)
{
    return m_lines.removeIf([&](const Line &line) { return line.section == section && line.key == key; }) > 0;
}

IniFile IniFile::read(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Opened without blocking, so that a FIFO or a device of that name
    // neither hangs the program nor becomes its terminal.
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT)
            return IniFile();
        fail(path, false, errno);
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = ENXIO;
    else if (st.st_size > MaxSize)
        error = EFBIG;
    QByteArray text;
    while (!error) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            break;
        else if (text.size() + n > MaxSize)
            error = EFBIG;
        else
            text.append(buffer, n);
    }
    ::close(fd);
    if (error)
        fail(path, false, error);
    return parse(text);
}

void IniFile::write(const QString &path) const
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (const int error = makeFolders(folder))
        fail(path, true, error);

    // A plain file now under the name keeps its permissions; a link or
    // nothing there gets what the umask allows.
    const QByteArray name = QFile::encodeName(path);
    struct stat old {};
    const bool keepMode = ::lstat(name.constData(), &old) == 0 && S_ISREG(old.st_mode);

    QByteArray tempName;
    const int fd = createTemporary(folder, info.fileName(), tempName);
    if (fd < 0)
        fail(path, true, errno);
    const QByteArray bytes = text();
    int error = 0;
    if (keepMode && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    if (!error)
        error = writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && std::rename(tempName.constData(), name.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(tempName.constData());
        fail(path, true, error);
    }
    // The rename itself survives a power cut once the folder is synced.
    syncFolderOf(name);
}

} // namespace orv
