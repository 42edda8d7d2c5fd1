#pragma once
// Where a line of an emptying is kept before the device is told to delete it:
// the capture file, when "Ulož do souboru" asked for one, and the journal of
// emptyings (journal.h). Each line is written and, unless orvelin.conf says
// [files] sync=false, on stable storage in the capture file and then in the
// journal before record() returns, so that the transfer acknowledges only what
// both hold. The window, zirctl and the tests all keep their lines here; their
// pages only show them.
//
// The settings come from one read of orvelin.conf per emptying
// (journalSettings()): the capture file of an emptying and its journal follow
// the same [files] sync.
//
// The capture file is opened so that nothing planted at its name is written
// through (CaptureFile, storage/fileio.h): a link is refused, as is anything
// but a plain file, and its folder is synced before an earlier file of the
// name is emptied. A write that fails takes back what it wrote in part, and
// the capture ends: later lines go to the journal alone.
//
// Failures throw: opening the capture file orv::Exception "Soubor … nelze
// vytvořit: …", writing a line ECaptureWrite "Do souboru … nelze zapisovat:
// …", once the rest of the work is done (the journal takes a line the capture
// file could not).

#include "storage/fileio.h"
#include "transfer/journal.h"
#include "transfer/transferpage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orv {

class LineRecorder {
public:
    LineRecorder() = default;
    LineRecorder(const LineRecorder &) = delete;
    LineRecorder &operator=(const LineRecorder &) = delete;

    // Drops settings read for an emptying that did not start: the next one
    // reads them anew.
    void forgetSettings() { m_settings.reset(); }

    // Creates the capture file `name`, or empties it, closing the one before;
    // orv::Exception when it cannot, and no capture then. Reads the settings
    // of the emptying about to start, unless they have been read for it.
    void openCapture(const FileName &name);
    void closeCapture() { m_capture.close(); }
    bool capturing() const { return m_capture.isOpen(); }

    // The journal of an emptying started at `start`, with the settings read
    // for it (or read now); the emptying after it reads them anew.
    void beginJournal(const QDateTime &start = QDateTime::currentDateTime());
    void closeJournal() { m_journal.close(); }
    const Journal &journal() const { return m_journal; }

    // Bytes of a line: into the capture file when there is one, then into the
    // journal, each on stable storage with syncing on. Throws the failure of
    // the first that did not take them, once both have been tried.
    void record(const QByteArray &bytes);
    // Bytes the pane shows outside an emptying (a fill's echo), into a capture
    // file left open: it takes everything the pane shows while it is open.
    // ECaptureWrite when they did not all go in; the capture ends then.
    void capture(const QByteArray &bytes);

private:
    const JournalSettings &settings();

    std::optional<JournalSettings> m_settings;
    CaptureFile m_capture;
    Journal m_journal;
};

} // namespace orv
