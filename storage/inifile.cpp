#include "storage/inifile.h"

#include "core/exception.h"
#include "core/systemerror.h"
#include "storage/fileio.h"
#include "storage/plainfile.h"

#include <QFile>
#include <QFileInfo>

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
    // Only a plain file is read: a FIFO or a device of that name neither
    // hangs the program nor becomes its terminal.
    struct stat st {};
    const int fd = openPlainFile(QFile::encodeName(path), O_RDONLY, Links::Follow, &st);
    if (fd < 0) {
        if (errno == ENOENT)
            return IniFile();
        fail(path, false, errno);
    }
    int error = st.st_size > MaxSize ? EFBIG : 0;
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
    const QString folder = QFileInfo(path).absolutePath();
    if (const int error = makeFolders(folder))
        fail(path, true, error);
    // A plain file now under the name keeps its permissions; a link or
    // nothing there gets what the umask allows.
    const QByteArray name = QFile::encodeName(path);
    struct stat old {};
    Keep keep;
    if (::lstat(name.constData(), &old) == 0 && S_ISREG(old.st_mode))
        keep.mode = old.st_mode;
    if (const int error = replaceFile(name, text(), keep))
        fail(path, true, error);
}

} // namespace orv
