#pragma once
// Filling and emptying the device, pausing, continuing and cancelling a
// transfer, and the state they share.
//
// A fill sends lines on the data line, one whenever the port's transmit buffer
// has drained, until the bytes sent reach the chosen capacity or the source
// file ends; the device does not answer. An emptying asks the device with STX
// for its lines, shows each one on the page and acknowledges it with ACK; a
// silence makes it ask again. Everything runs on the thread of the port's
// events, wired to the port by attachTransfer() (transferlink.h): the fill
// step taken by the owner's idle handler or a FillPump whenever it is woken,
// the emptying driven by the port's three events.
//
// The transfer keeps its state to itself: others read it through state() and
// change it only through the operations below.

#include "serial/comport.h"
#include "transfer/journal.h"
#include "transfer/linerecorder.h"
#include "transfer/sourcefile.h"
#include "transfer/testline.h"
#include "transfer/transferpage.h"
#include "transfer/transferstate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orv {

class Transfer {
public:
    // Asks for a file name; nothing when the user cancels.
    using AskFileName = std::function<std::optional<FileName>()>;

    Transfer(ComPort &port, TransferPage &page);
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    const TransferState &state() const { return m_state; }
    const SourceFile &sourceFile() const { return m_source; }
    // Where the lines of an emptying are kept: the capture file and the
    // journal (linerecorder.h).
    const LineRecorder &recorder() const { return m_recorder; }
    // The journal of the emptying started last (journal.h).
    const Journal &journal() const { return m_recorder.journal(); }

    // Start-up of the program: the level counter at 0.
    void startUp();

    // --- Filling ---
    // What the fill will send: with "fill from file" ticked, the file the
    // user picks (on a cancel or a file that cannot be opened the box is
    // unticked and test lines go); otherwise test lines.
    void chooseSource(const AskFileName &askName);
    // Starts the fill; the data line should be set up before. Sends nothing:
    // the first fill step does.
    void startFill();
    // One fill step when it is due: the fill runs, the transmit buffer has
    // drained, the count is below the capacity and no message of the
    // transfer is open or waiting. Returns whether a step was taken.
    bool fillStep();
    // A fill step when it is due, for the loop that drives the fill (the
    // window's idle handler, a FillPump): returns whether the next step is
    // to be taken without waiting, because this one queued nothing (a file
    // line too long to be sent, a line the port refused, the end of the
    // file) and so no drained transmit buffer will come to wake it.
    bool pumpFill();
    // A fill that runs but sends no more: it has reached the capacity, or its
    // file has ended.
    bool fillDone() const;
    // Pieces of a file line too long to be sent that one fill step counts
    // and shows; the next step goes on with the line at once, as a step that
    // queued nothing has no drain to wait for.
    static constexpr int LongLinePiecesPerStep = 16;

    // --- Emptying ---
    // The start of an emptying comes in three steps, so that a port that
    // cannot be opened leaves an earlier capture file as it was: the name of
    // the capture file is chosen, the port opened by the caller, and only then
    // the file created.
    //
    // With "save to file" ticked, the capture file is the one the user picks
    // (none on a cancel); nothing is created yet.
    void chooseCapture(const AskFileName &askName);
    // Begins the emptying's files: the journal's folder is opened (and
    // trimmed), then the capture file chosen, if any, created. False when
    // the journal's folder cannot be used or the capture file cannot be
    // created (another emptying holds it, say): the failure has been shown,
    // nothing has been sent, and the emptying must not start.
    bool openCapture();
    // Starts the emptying; the service link should be set up before.
    // orvelin.conf is read once for each emptying, for the capture file's
    // syncing and the journal's settings alike. Without openCapture() before
    // it, the journal begins here; a journal folder that cannot be used then
    // halts the emptying before its first STX, with its message.
    //
    // What the device sends is taken in whole: the journal keeps every byte,
    // the pane and the capture file what paneBytes() keeps. More than
    // LongestLine bytes without a line end is no line (no device holds that
    // much): the emptying stops with one message, acknowledges nothing more,
    // and what keeps coming is read and dropped, so that memory stays flat.
    //
    // Before the first STX, the rest of a line the device was sending before
    // (to a program killed in the middle of it, say) is let go by: the port
    // is opened, and what arrives is dropped until the line has been quiet
    // for a few bytes' time (a tick at least), for at most the time the
    // longest line a fill can store takes on the wire; the device then sends
    // that line again, whole. The wait runs on the port's poll timer, so the
    // program goes on answering meanwhile. The same is done before the STX
    // that reopens a port a line fault has closed.
    void startEmpty();
    // The longest run of bytes without a line end that can be a line: more
    // than the largest memory a device has (524280 bytes), with any line end
    // around it.
    static constexpr qsizetype LongestLine = 512 * 1024;
    // The quiet wait before an STX runs (see startEmpty()): its timer is no
    // poll.
    bool settling() const { return m_settling; }
    // The port's three events.
    void TriggerAvail(quint16 count);
    void TriggerData(quint16 handle);
    void TriggerTimer(quint16 handle);
    // Polls in a row that have brought no line end.
    int silentPolls() const { return m_silentPolls; }
    // Stops an emptying for good (a program without a window, interrupted
    // or after its quiet polls): nothing more is acknowledged or polled, and
    // lines that still arrive are neither shown nor kept in a file, since the
    // device keeps them.
    void stopEmpty();
    // Ends an emptying that stops by itself rather than by cancelling: stops
    // it, and the line end of the line shown last, which otherwise waits for
    // the next line, goes to the page and the journal, so that they end with
    // a whole line. Text after it is a line not acknowledged, which the
    // device keeps.
    void finishEmpty();

    // --- Control ---
    // Pause and continue the transfer started last; continuing an emptying
    // whose capture failed does nothing.
    void pause();
    void resume();
    void cancel();
    void resetCounter();

private:
    // A line of an emptying goes to the capture file and the journal (the
    // recorder) and to the page, in this one place, before it is
    // acknowledged. Throws when it did not reach a file, or the page could
    // not show it, once all of them have been tried.
    void recordLine(const QByteArray &bytes);
    // Lets the rest of a line that was on its way go by before an STX (see
    // startEmpty()): opens the port and starts the quiet wait, after which
    // settled() puts the line trigger in place, arms the poll for
    // `pollTicks` and sends the STX.
    void settleLine(qint32 pollTicks);
    void settled();
    int quietTicks() const;
    // The journal of the emptying begun; false when its folder cannot be
    // used, the failure shown.
    bool beginJournal();
    // Stops an emptying that cannot go on, with its message.
    void haltEmpty(const QString &message, Failure failure);
    // A fill's bytes counted against the capacity; shown on the page (and
    // in a capture file left open); or both.
    void count(qsizetype bytes);
    void show(const QByteArray &bytes);
    void countAndShow(const QByteArray &bytes);
    std::int32_t capacity() const;
    void setGauge();
    // The flag of the transfer started last; none before the first one.
    bool *activeFlag();

    ComPort &m_port;
    TransferPage &m_page;
    TransferState m_state;
    SourceFile m_source;
    LineRecorder m_recorder;

    // The fill has had the port open since it started or continued; finding
    // it closed means the line went away, which the port has reported.
    bool m_fillHadPort = false;
    // A fill step ended in the middle of a file line too long to be sent.
    bool m_inLongLine = false;
    bool m_fillCaptureReported = false;
    // A line of this emptying did not reach a file, or the device sent what
    // is no line: nothing is acknowledged any more, so that the device keeps
    // it and what follows, and continuing does nothing.
    bool m_cannotContinue = false;
    // openCapture() has begun the journal of the emptying about to start.
    bool m_journalBegun = false;
    int m_silentPolls = 0;
    // The capture file chosen for the next emptying.
    std::optional<FileName> m_captureName;
    // stopEmpty() or cancel(): lines that arrive are left to the device.
    bool m_stopped = false;
    // An STX has gone out: the device's ACK that answers it, before the
    // line, is still to come.
    bool m_answerDue = false;
    // The line shown last went to the page and the journal with its CR,
    // which is still to come to the line buffer: it is not written twice.
    bool m_crWritten = false;
    // The quiet wait before an STX: the poll to arm after it, the bytes of
    // the line buffer kept meanwhile (the line end of the line shown last),
    // and its start.
    bool m_settling = false;
    qint32 m_settledPollTicks = 0;
    qsizetype m_settleKeep = 0;
    QElapsedTimer m_settleClock;
};

} // namespace orv
