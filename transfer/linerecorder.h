#pragma once
// Where a line of an emptying is kept before the device is told to delete it:
// the capture file, when "Ulož do souboru" asked for one, and the journal of
// emptyings (journal.h). Each line is written and, unless orvelin.conf says
// [files] sync=false, on stable storage in the capture file and then in the
// journal before record() returns, so that the transfer acknowledges only what
// both hold. The journal keeps every byte the device sent; the capture file
// keeps what the pane shows of them (paneBytes()). The window, zirctl and the
// tests all keep their lines here; their pages only show them.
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

// What the pane and the capture file keep of received bytes: LF, CR and the
// bytes from 31 up; the other control bytes are dropped.
QByteArray paneBytes(const QByteArray &received);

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
    // orv::Exception when its folder cannot be used (journal.h).
    void beginJournal(const QDateTime &start = QDateTime::currentDateTime());
    // The files of an emptying started now, from one read of the settings:
    // the journal begun, then the capture file `capture`, if any, created in
    // place of one left open, so that a journal folder that cannot be used
    // leaves an earlier capture file of that name as it was. orv::Exception
    // from the first that fails.
    void begin(const std::optional<FileName> &capture);
    void closeJournal() { m_journal.close(); }
    const Journal &journal() const { return m_journal; }

    // The bytes of a line as received: what the pane shows of them into the
    // capture file when there is one, then all of them into the journal, each
    // on stable storage with syncing on. Throws the failure of the first that
    // did not take them, once both have been tried. `shown` is
    // paneBytes(`bytes`), for a caller that has it already (the transfer
    // shows it in the pane too).
    void record(const QByteArray &bytes) { record(bytes, paneBytes(bytes)); }
    void record(const QByteArray &bytes, const QByteArray &shown);
    // Bytes the pane shows outside an emptying (a fill's echo), into a capture
    // file left open: it takes everything the pane shows while it is open.
    // ECaptureWrite when they did not all go in; the capture ends then.
    void capture(const QByteArray &bytes);

private:
    void openCaptureFile(const FileName &name, bool sync);
    const JournalSettings &settings();

    std::optional<JournalSettings> m_settings;
    CaptureFile m_capture;
    Journal m_journal;
};

} // namespace orv
