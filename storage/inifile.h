#pragma once
// An INI file: sections of "key=value" lines, with comments (";" or "#") and
// blank lines. What the keys mean is for the file's owner to say.
//
// The text is kept line by line, so that a change rewrites only the line of
// the key it changes: other keys, comments, blank lines and lines the program
// does not understand stay as they were, in their order. Keys and sections
// are compared exactly; a key given twice counts with its first line.
//
// Reading and writing follow the rule of the platform layer: a failure of
// the file system throws orv::Exception with the file's name and the reason.
// The file is replaced whole (a new file beside it, synced, renamed over it,
// the folder synced), so that a failure, a kill or a power cut leaves the old
// file or the new one; a link planted at its name is replaced, never written
// through.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace orv {

class IniFile {
public:
    IniFile() = default;
    // The lines of `text`, UTF-8; any line ending.
    static IniFile parse(const QByteArray &text);
    // The text to write: the lines as read, with the changes, each ended by LF.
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
    static IniFile read(const QString &path);
    // Replaces the file at `path` with text(), making its folder (and a
    // missing parent) with mode 0700 when needed. A file made anew gets what
    // the umask allows; a file replaced keeps its permissions.
    void write(const QString &path) const;

private:
    struct Line {
        QString raw;        // the line as it stands in the file
        QString section;    // the section it belongs to
        QString key;        // empty for a section header, comment or other line
        QString value;
    };
    // The index after the last line that belongs to `section`, or -1.
    qsizetype sectionEnd(const QString &section) const;

    QList<Line> m_lines;
};

// A yes/no value as people write it in such files: true, yes, on, 1 and
// false, no, off, 0, in any case; nothing for anything else.
std::optional<bool> iniBool(const QString &text);

} // namespace orv
