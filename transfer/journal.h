#pragma once
// The journal of emptyings: every emptying also writes what it receives into
// a file of its own, every byte the device sent, so that a line the device
// has deleted is on disk even when no capture file was asked for. The files
// lie in one folder, by default $XDG_DATA_HOME/orvelin/vyber
// (~/.local/share/orvelin/vyber), each named by the local date and time the
// emptying started ("2026-12-16_21-05-33.cap", "…_2.cap" for a second one
// started in the same second).
//
// orvelin.conf (programIniPath(), settings/programconfig.h) may move it or turn it off:
//     [journal]
//     folder=/path
//     enabled=false
// A relative folder is taken from the folder orvelin.conf is in.
//
// The folder is held open (storage/heldfolder.h) from the start of an
// emptying: a link on its path is followed only when it and the folder it
// leads to are the user's (or root's) and no one beyond the user's own group
// may write there, and an emptying whose journal folder is refused does not
// start. A file is made
// when its first bytes come, so that an emptying that brings nothing leaves
// no file; a missing folder is made then, with mode 0700. A file is made anew
// (O_EXCL), never through a link planted at its name, with what the umask
// allows, and held locked while it is written.
//
// The folder is trimmed at the start of each emptying, and again each time
// the running file has grown by a 64th of the limit: while its files hold
// more than the limit (1 GiB), the oldest are removed. Only files whose names
// the journal makes are ever removed (a user's own file in the folder, or
// another program's captures there, stay), and never one that an emptying
// holds locked, in this program or another, nor the running file.
//
// Failures follow the rule of fileio.h: a refused folder, making or writing
// the file throw an orv::Exception that names the folder or the file and the
// reason.

#include "storage/heldfolder.h"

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
// say or when it cannot be read (the journal then keeps the lines where it
// does by default, and the program says that the file cannot be read).
JournalSettings journalSettings();

// Whether `name` is one the journal gives its files.
bool isJournalFileName(const QByteArray &name);

// Removes the oldest journal files (by time of last change) of `folder`
// while they hold more than `limit` bytes together, leaving alone those that
// an emptying holds locked and every file of a name the journal does not
// make. Returns the names removed. A folder that cannot be opened, or whose
// path the link rule refuses, is left as it is.
QStringList trimJournal(const QString &folder, qint64 limit);

class Journal {
public:
    static constexpr qint64 DefaultLimit = qint64(1) << 30;
    // The running file's growth between trims, as a share of the limit.
    static constexpr qint64 TrimShare = 64;

    Journal() = default;
    ~Journal() { close(); }
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The journal of a new emptying started at `start`: the file of the one
    // before is closed, the folder opened and trimmed to `limit`. Makes no
    // file yet. orv::Exception "Složku deníku … nelze použít: …" when a link
    // on its path is refused; a folder not there yet is made with the first
    // bytes.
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
    // …" when it cannot be made, "Složku deníku … nelze použít: …" when its
    // folder is refused, ECaptureWrite "Do souboru … nelze zapisovat: …" when
    // a write fails (the file then ends with the last whole write).
    void write(const QByteArray &bytes);

private:
    void create();
    void trim();

    bool m_enabled = false;
    bool m_sync = true;
    qint64 m_limit = DefaultLimit;
    QString m_folderName;
    HeldFolder m_folder;
    QDateTime m_start;
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_sinceTrim = 0;
    HeldFolder::Entry m_file; // the running file, never trimmed
    QString m_fileName;
};

} // namespace orv
