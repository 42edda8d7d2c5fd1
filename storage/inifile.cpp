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
    if (!writing)
        throw EIniRead(path, errorText(error, ErrorSubject::File));
    throw Exception(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(path, errorText(error, ErrorSubject::File)));
}

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

} // namespace

EIniRead::EIniRead(const QString &path, const QString &reason)
    : Exception(QStringLiteral("Soubor %1 nelze přečíst: %2").arg(path, reason)), m_path(path), m_reason(reason)
{
}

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
    file.m_byteOrderMark = text.startsWith(ByteOrderMark);
    const QByteArray all = file.m_byteOrderMark ? text.sliced(ByteOrderMark.size()) : text;
    QString section;
    for (qsizetype at = 0; at < all.size();) {
        qsizetype end = at;
        while (end < all.size() && all.at(end) != '\n' && all.at(end) != '\r')
            ++end;
        const qsizetype endSize =
            end < all.size() ? (all.at(end) == '\r' && end + 1 < all.size() && all.at(end + 1) == '\n' ? 2 : 1) : 0;
        Line line;
        line.bytes = all.mid(at, end - at);
        line.end = all.mid(end, endSize);
        if (file.m_lines.isEmpty() && !line.end.isEmpty())
            file.m_lineEnd = line.end;
        line.text = QString::fromUtf8(line.bytes);
        const QString t = line.text.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            section = t.mid(1, t.size() - 2).trimmed();
        } else if (!t.isEmpty() && !isComment(t)) {
            const qsizetype eq = t.indexOf(QLatin1Char('='));
            if (eq > 0) {
                line.key = t.left(eq).trimmed();
                line.value = t.mid(eq + 1).trimmed();
            }
        }
        line.section = section;
        file.m_lines.append(line);
        at = end + endSize;
    }
    return file;
}

QByteArray IniFile::text() const
{
    QByteArray out = m_byteOrderMark ? ByteOrderMark : QByteArray();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        // A last line without an end keeps none, unless lines come after it.
        out += line.bytes + (line.end.isEmpty() && i + 1 < m_lines.size() ? m_lineEnd : line.end);
    }
    return out;
}

IniFile::Line IniFile::newLine(const QString &text, const QString &section, const QString &key, const QString &value) const
{
    return {text.toUtf8(), m_lineEnd, text, section, key, value};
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
        const QString t = line.text.trimmed();
        if (!line.key.isEmpty() || end < 0 || (!t.isEmpty() && !isComment(t)))
            end = i + 1;
    }
    return end;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString text = key + QLatin1Char('=') + value;
    for (Line &line : m_lines) {
        if (line.section == section && line.key == key) {
            // The line keeps its end.
            line.bytes = text.toUtf8();
            line.text = text;
            line.value = value;
            return;
        }
    }
    qsizetype at = sectionEnd(section);
    if (at < 0) {
        if (!m_lines.isEmpty() && !m_lines.last().text.trimmed().isEmpty())
            m_lines.append(newLine(QString(), m_lines.last().section));
        m_lines.append(newLine(QLatin1Char('[') + section + QLatin1Char(']'), section));
        at = m_lines.size();
    }
    m_lines.insert(at, newLine(text, section, key, value));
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
    bool tooLarge = st.st_size > MaxSize;
    int error = 0;
    QByteArray text;
    while (!error && !tooLarge) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            break;
        else if (text.size() + n > MaxSize)
            tooLarge = true;
        else
            text.append(buffer, n);
    }
    ::close(fd);
    if (tooLarge)
        throw EIniRead(path, QStringLiteral("soubor je větší než 1 MiB, soubor nastavení to není"));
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
