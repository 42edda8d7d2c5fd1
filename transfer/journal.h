#pragma once
// The journal of emptyings: every emptying also writes what it receives into
// a file of its own, so that a line the device has deleted is on disk even
// when no capture file was asked for. The files lie in one folder, by default
// $XDG_DATA_HOME/orvelin/vyber (~/.local/share/orvelin/vyber), each named by
// the local date and time the emptying started ("2026-12-16_21-05-33.cap",
// "…_2.cap" for a second one started in the same second).
//
// orvelin.conf (programIniPath(), settings/programconfig.h) may move it or turn it off:
//     [journal]
//     folder=/path
//     enabled=false
//
// A file is made when its first bytes come, so that an emptying that brings
// nothing leaves no file. The folder is made with mode 0700; a file is made
// anew (O_EXCL), never through a link planted at its name, with what the
// umask allows. Before each emptying the oldest files are removed while the
// folder holds more than a limit (1 GiB); a file that an emptying still
// writes, in this program or another, is locked and never removed.
//
// Failures follow the rule of fileio.h: making or writing the file throws an
// orv::Exception that names the file and the reason.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace orv {

struct JournalSettings {
    bool enabled = true;
    QString folder;
    bool sync = true; // each write on stable storage (syncWanted(), settings/programconfig.h)
};

// The journal's settings from orvelin.conf; the defaults for what it does not
// say or when it cannot be read.
JournalSettings journalSettings();

// Removes the oldest journal files (*.cap, by time of last change) of
// `folder` while they hold more than `limit` bytes together, leaving alone
// those that an emptying holds locked. Returns the names removed. A folder
// that cannot be read is left as it is.
QStringList trimJournal(const QString &folder, qint64 limit);

class Journal {
public:
    static constexpr qint64 DefaultLimit = qint64(1) << 30;

    Journal() = default;
    ~Journal() { close(); }
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The journal of a new emptying started at `start`: the file of the one
    // before is closed, and the folder trimmed to `limit`. Makes no file yet.
    void begin(const JournalSettings &settings, const QDateTime &start = QDateTime::currentDateTime(),
               qint64 limit = DefaultLimit);
    // Closes the file; the next bytes go to no file until begin().
    void close();
    bool enabled() const { return m_enabled; }
    // The file written, once it has been made.
    QString fileName() const { return m_fileName; }

    // Appends `bytes`, handed to the operating system before this returns
    // and, with syncing on, on stable storage; the first bytes make the file
    // (and put its name on stable storage). orv::Exception "Soubor … nelze vytvořit:
    // …" when it cannot be made, ECaptureWrite "Do souboru … nelze
    // zapisovat: …" when a write fails (the file then ends with the last
    // whole write).
    void write(const QByteArray &bytes);

private:
    void create();

    bool m_enabled = false;
    bool m_sync = true;
    QString m_folder;
    QDateTime m_start;
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_fileName;
};

} // namespace orv
