#pragma once
// An INI file: sections of "key=value" lines, with comments (";" or "#") and
// blank lines. What the keys mean is for the file's owner to say.
//
// The text is kept line by line, as bytes, so that a change rewrites only the
// line of the key it changes: other keys, comments, blank lines and lines the
// program does not understand stay byte for byte as they were, in their order,
// whatever their encoding (a comment in Latin-2 stays Latin-2), with their
// line ends (CR LF, LF or CR) and a byte order mark at the start; a line the
// program adds ends as the file's first line does. Keys and values are read
// as UTF-8. Keys and sections are compared exactly; a key given twice counts
// with its first line.
//
// Reading and writing follow the rule of the platform layer: a failure of
// the file system throws orv::Exception with the file's name and the reason
// (EIniRead when reading).
// The file is replaced whole (a new file beside it, synced, renamed over it,
// the folder synced), so that a failure, a kill or a power cut leaves the old
// file or the new one; a link planted at its name is replaced, never written
// through.

#include "core/exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace orv {

// The file cannot be read: "Soubor … nelze přečíst: …", with the file's name
// and the reason in words apart, for a caller that says more of what it
// means.
class EIniRead : public Exception {
public:
    EIniRead(const QString &path, const QString &reason);
    const QString &path() const noexcept { return m_path; }
    const QString &reason() const noexcept { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

class IniFile {
public:
    IniFile() = default;
    // The lines of `text`; any line ending.
    static IniFile parse(const QByteArray &text);
    // The text to write: the lines as read, byte for byte, with the changes.
    QByteArray text() const;

    // The value of `key` in `section`, trimmed; nothing when it is not given.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // The keys of `section` with their values, in the order of the file.
    QList<std::pair<QString, QString>> entries(const QString &section) const;
    // The names of the sections, each once, in the order of the file.
    QStringList sections() const;
    // Changes the key's line, or adds the key at the end of its section (the
    // section is added at the end of the file when there is none).
    void setValue(const QString &section, const QString &key, const QString &value);
    // Removes every line of the key; false when there was none.
    bool remove(const QString &section, const QString &key);

    // Reads the file at `path`. A file that does not exist reads as empty.
    // EIniRead when it cannot be read, or is too large to be one (over 1 MiB).
    static IniFile read(const QString &path);
    // Replaces the file at `path` with text(), making its folder (and a
    // missing parent) with mode 0700 when needed. A file made anew gets what
    // the umask allows; a file replaced keeps its permissions.
    void write(const QString &path) const;

private:
    struct Line {
        QByteArray bytes;   // the line as it stands in the file, without its end
        QByteArray end;     // its line end; empty for a last line without one
        QString text;       // the bytes read as UTF-8
        QString section;    // the section it belongs to
        QString key;        // empty for a section header, comment or other line
        QString value;
    };
    Line newLine(const QString &text, const QString &section, const QString &key = {}, const QString &value = {}) const;
    // The index after the last line that belongs to `section`, or -1.
    qsizetype sectionEnd(const QString &section) const;

    QList<Line> m_lines;
    bool m_byteOrderMark = false;
    QByteArray m_lineEnd = "\n"; // what the file's first line ends with
};

// A yes/no value as people write it in such files: true, yes, on, 1 and
// false, no, off, 0, in any case; nothing for anything else.
std::optional<bool> iniBool(const QString &text);

} // namespace orv
