// Emptying the device: the capture file, the quiet wait before an STX, the
// port's three events and each line recorded before its ACK.

#include "transfer/transfer.h"

#include "link/exchange.h"

#include "core/ticks.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>


namespace orv {

// --- Emptying ----------------------------------------------------------------

void Transfer::chooseCapture(const AskFileName &askName)
{
    m_captureName.reset();
    m_journalBegun = false;
    if (!m_page.saveToFile()) {
        m_page.setCaption(QStringLiteral("Vybírám z ZIR bez uložení"));
        return;
    }
    m_captureName = askName();
}

bool Transfer::openCapture()
{
    const std::optional<FileName> name = std::exchange(m_captureName, std::nullopt);
    try {
        m_recorder.begin(name);
    } catch (const Exception &e) {
        m_page.showError(e.message(), Failure::CaptureFile);
        return false;
    }
    m_journalBegun = true;
    if (name)
        m_page.setCaption(QStringLiteral("Ukladám do souboru ") + name->text);
    return true;
}

bool Transfer::beginJournal()
{
    try {
        m_recorder.beginJournal();
    } catch (const Exception &e) {
        haltEmpty(e.message(), Failure::CaptureFile);
        return false;
    }
    return true;
}

void Transfer::haltEmpty(const QString &message, Failure failure)
{
    m_cannotContinue = true;
    m_state.EmptyActive = false;
    m_port.setTimerTrigger(m_state.PollTrigger, 0, false);
    m_page.halted(false);
    m_page.showError(message, failure);
}

// Quiet for a few bytes' time (one tick at least) means no line is on its
// way.
int Transfer::quietTicks() const
{
    return std::max(1, (m_port.wireTimeMs(4) + TickMs - 1) / TickMs);
}

void Transfer::settleLine(qint32 pollTicks)
{
    if (!m_port.isOpen())
        m_port.setOpen(true);
    m_settling = true;
    m_settledPollTicks = pollTicks;
    m_settleKeep = m_state.RxLine.size();
    m_settleClock.start();
    m_port.setTimerTrigger(m_state.PollTrigger, quietTicks(), true);
}

void Transfer::settled()
{
    m_settling = false;
    m_state.LineTrigger = m_port.addDataTrigger(QByteArray(1, CR), false);
    m_port.setTimerTrigger(m_state.PollTrigger, m_settledPollTicks, true);
    m_port.putChar(STX);
    m_answerDue = true;
}

void Transfer::startEmpty()
{
    m_state.ActiveFlag = TransferKind::Emptying;
    m_state.EmptyActive = true;
    m_state.RxLine.clear();
    m_cannotContinue = false;
    m_stopped = false;
    m_crWritten = false;
    m_answerDue = false;
    m_silentPolls = 0;
    if (!std::exchange(m_journalBegun, false) && !beginJournal())
        return;
    // What was on its way is dropped before the line trigger is in place, so
    // that its CR is never taken for a line end; the first STX follows.
    m_state.PollTrigger = m_port.addTimerTrigger();
    settleLine(FirstPollTicks);
}

void Transfer::TriggerAvail(quint16 count)
{
    m_state.LevelCounter = heldLevel(m_state.LevelCounter, -qint64(count));
    // Read straight onto the end of the line, as received: the line keeps its
    // room from one line to the next, so taking bytes in allocates nothing
    // once it has grown.
    QByteArray &line = m_state.RxLine;
    const qsizetype old = line.size();
    line.resize(old + count);
    if (!m_port.getBlock(line.data() + old, count)) {
        // Fewer bytes than reported: take what there is, a byte at a time;
        // the line is left as it was when even that fails.
        try {
            for (int i = 0; i < count; ++i)
                line[old + i] = m_port.getChar();
        } catch (...) {
            line.truncate(old);
            throw;
        }
    }
    if (m_settling) {
        // The rest of a line sent before goes by; the quiet wait starts anew,
        // for as long as the longest line a fill can store takes.
        line.truncate(m_settleKeep);
        // Paused or stopped, the wait holds until "Pokračuj" starts it anew.
        if (m_state.EmptyActive && !m_stopped && m_settleClock.elapsed() < m_port.wireTimeMs(m_port.outSize()))
            m_port.setTimerTrigger(m_state.PollTrigger, quietTicks(), true);
        return;
    }
    if (line.size() > LongestLine) {
        // No device holds a line this long: what comes is no line, and none
        // of it is kept, whatever keeps coming. An emptying that could still
        // acknowledge stops; after it, the bytes are only dropped.
        line.resize(0);
        m_crWritten = false;
        if (m_state.ActiveFlag == TransferKind::Emptying && !m_stopped && !m_cannotContinue) {
            // Nothing more of this emptying is shown or kept, the rest of
            // these bytes up to a CR least of all: the device keeps it all.
            m_stopped = true;
            haltEmpty(QStringLiteral("ZIR poslal přes 512 kB bez konce řádku, víc, než pojme jeho paměť, takže to "
                                     "není řádek; vyprazdňování je zastaveno a nic z toho nebylo potvrzeno"),
                      Failure::Device);
        }
        return;
    }
    // The CR that ended the line before went to the page with it.
    if (m_crWritten && line.size() > old) {
        if (line.at(old) == CR)
            line.remove(old, 1);
        m_crWritten = false;
    }
    // The device answers an STX with an ACK before the line it sends: the
    // protocol's byte, no byte of a line, and kept out of the files.
    if (m_answerDue) {
        const auto answer = std::find_if(line.begin() + old, line.end(), [](char c) { return c == ACK || c == CR; });
        if (answer != line.end()) {
            if (*answer == ACK)
                line.remove(answer - line.begin(), 1);
            m_answerDue = false;
        }
    }
}

void Transfer::TriggerData(quint16 handle)
{
    if (handle != m_state.LineTrigger || m_stopped)
        return;
    m_silentPolls = 0;
    // The line goes out with the CR that ended it, which has arrived but
    // comes to the line buffer only with the next bytes: the line is then
    // whole in the files before its ACK.
    QByteArray &rx = m_state.RxLine;
    rx.append(CR);
    std::optional<QString> failure;
    try {
        recordLine(rx);
    } catch (const Exception &e) {
        failure = e.message();
    }
    rx.resize(0); // keeps its room for the next line
    m_crWritten = true;
    if (failure) {
        // The line is not in a file, so it must stay in the device: no ACK,
        // no more polls, and no continuing this emptying.
        haltEmpty(*failure, Failure::CaptureFile);
        return;
    }
    if (!m_state.EmptyActive)
        return;
    m_port.putChar(ACK);
    m_port.setTimerTrigger(m_state.PollTrigger, PollTicks, true);
    setGauge();
}

void Transfer::TriggerTimer(quint16)
{
    if (m_settling) {
        if (!m_state.EmptyActive || m_stopped)
            return;
        if (m_port.isOpen()) {
            settled();
            return;
        }
        // A line fault closed the port during the wait: it starts again once
        // the port is back, tried again at every poll until then.
        m_port.setTimerTrigger(m_state.PollTrigger, PollTicks, true);
        settleLine(m_settledPollTicks);
        return;
    }
    ++m_silentPolls;
    m_port.setTimerTrigger(m_state.PollTrigger, PollTicks, true);
    if (!m_port.isOpen()) {
        // A line fault closed the port: it opens again here, and what was on
        // its way goes by first, with the text of a line the fault cut short
        // (the device sends it again); the line end of the line shown last
        // stays for the next line. A port that cannot be opened yet is tried
        // again at the next poll.
        m_port.removeTrigger(m_state.LineTrigger);
        QByteArray &rx = m_state.RxLine;
        rx.truncate(std::find_if(rx.begin(), rx.end(), [](char c) { return c != CR && c != LF; }) - rx.begin());
        // The fault dropped what was unread, the CR written last among it.
        m_crWritten = false;
        settleLine(PollTicks);
        return;
    }
    m_port.putChar(STX);
    m_answerDue = true;
}

void Transfer::recordLine(const QByteArray &bytes)
{
    // On stable storage first; the page shows the line also when a file did
    // not take it. A page that cannot show it (a program without a window
    // writes to its standard output, never beside a capture file) says so
    // before a journal that failed too.
    const QByteArray shown = paneBytes(bytes);
    std::exception_ptr kept;
    try {
        m_recorder.record(bytes, shown);
    } catch (const Exception &) {
        kept = std::current_exception();
    }
    m_page.writePane(shown);
    if (kept)
        std::rethrow_exception(kept);
}

void Transfer::stopEmpty()
{
    pause();
    m_stopped = true;
}

void Transfer::finishEmpty()
{
    stopEmpty();
    // What came after the CR of the line shown last, up to the text of a
    // line not acknowledged: the rest of that line end (a LF).
    QByteArray &rx = m_state.RxLine;
    const qsizetype lineEnd =
        std::find_if(rx.begin(), rx.end(), [](char c) { return c != CR && c != LF; }) - rx.begin();
    const QByteArray end = rx.left(lineEnd);
    rx.remove(0, lineEnd);
    if (end.isEmpty())
        return;
    // Shown as any line is. A failure is dropped here on purpose: a page that
    // cannot take these bytes keeps the failure for its own account (zirctl's
    // status), and the device, asked for nothing more, keeps nothing of them.
    try {
        recordLine(end);
    } catch (const Exception &) {
    }
}

} // namespace orv
