#pragma once
// A folder the program keeps files of its own in, held open while it works in
// it, so that every step (listing, making, locking, removing) happens in the
// one folder that was checked, whatever is renamed or planted on the path
// meanwhile.
//
// The path is walked one folder at a time. A link on the way is followed only
// when it belongs to the user or to root, and the folder it leads to belongs
// to the user or to root and no one else may write in it (no one beyond the
// user's own group): a link another user
// planted in a shared folder must not lead the program into a third user's
// folder, to write there or to remove files there. A folder missing on the way
// may be made, with mode 0700: what lies in it is the user's own.
//
// The system-call steps return errno values, as the calls under them do;
// what a failure means is the caller's to say (core/systemerror.h). A link
// the rule refuses is HeldFolder::Refused, with the link and the reason in
// words from refusal().

#include <QByteArray>
#include <QString>

#include <vector>

#include <sys/types.h>

namespace orv {

class HeldFolder {
public:
    // What open() returns for a link it does not follow.
    static constexpr int Refused = -1;

    HeldFolder() = default;
    ~HeldFolder() { close(); }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // Opens `path`, making a missing folder on the way when `make` is given
    // (each new folder's name synced with the folder above it when `sync` is
    // given, so that it survives a power cut). Returns 0, Refused, or the
    // errno value of the failure (ENOENT when a folder is missing and `make`
    // is not given); the folder held before is closed in any case.
    int open(const QString &path, bool make, bool sync = true);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Why open() refused: the link and the reason, "odkaz /x/y patří jinému
    // uživateli".
    QString refusal() const { return m_refusal; }

    // A plain file of the folder as it was listed.
    struct Entry {
        QByteArray name;
        qint64 size = 0;
        qint64 changedNs = 0; // time of the last change, ns since the epoch
        dev_t device = 0;
        ino_t inode = 0;
    };
    // The plain files of the folder (no links, no folders, nothing else).
    std::vector<Entry> plainFiles() const;

    // Removes the file `entry` lists, when it is still that file and no one
    // holds it locked (flock): a file a program still writes stays. Returns
    // whether it was removed.
    bool removeUnlocked(const Entry &entry) const;

    // Makes the file `name` anew (never an older file, never through a link
    // planted at the name), as the umask allows, and holds it locked (flock)
    // for as long as the descriptor is open, so that no one removes or
    // empties it meanwhile. Returns the descriptor, or -1 with errno set;
    // `made`, when given, learns the file's device and inode.
    int createLocked(const QByteArray &name, Entry *made = nullptr) const;
    // Removes the name; returns 0 or the errno value.
    int remove(const QByteArray &name) const;
    // Puts the folder's names on stable storage (a file just made survives
    // a power cut); 0 or the errno value, a file system that cannot sync a
    // folder counting as done.
    int sync() const;

private:
    int m_fd = -1;
    QString m_path;
    QString m_refusal;
};

} // namespace orv
