// Filling the device: the source of the lines and the fill step.

#include "transfer/transfer.h"

#include "link/exchange.h"

#include "core/ticks.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>


namespace orv {

// --- Filling -----------------------------------------------------------------

void Transfer::chooseSource(const AskFileName &askName)
{
    if (!m_page.fillFromFile()) {
        m_page.setCaption(QStringLiteral("Plním ZIR"));
        return;
    }
    const std::optional<FileName> name = askName();
    if (!name) {
        m_page.untickFillFromFile();
        return;
    }
    try {
        m_source.open(name->native);
    } catch (const ESourceOpen &) {
        m_page.untickFillFromFile();
        m_page.showMessage(QStringLiteral("Chyba otvírání souboru ") + name->text, Failure::SourceFile);
        return;
    }
    m_page.setCaption(QStringLiteral("Plním ze souboru ") + name->text);
}

void Transfer::startFill()
{
    m_state.ActiveFlag = TransferKind::Fill;
    m_state.FillActive = true;
    m_state.LineNo = 0;
    m_state.LevelCounter = 0;
    m_inLongLine = false;
    m_fillHadPort = false;
    m_fillCaptureReported = false;
}

bool Transfer::fillDone() const
{
    return m_state.ActiveFlag == TransferKind::Fill
           && (!m_state.FillActive || (m_state.LevelCounter >= capacity() && !m_inLongLine));
}

void Transfer::count(qsizetype bytes)
{
    // Held at the counter's top: a file line of gigabytes, counted piece by
    // piece, must not wrap the count round and let the fill past the
    // capacity.
    m_state.LevelCounter = heldLevel(m_state.LevelCounter, bytes);
}

void Transfer::countAndShow(const QByteArray &bytes)
{
    count(bytes.size());
    show(bytes);
}

// A capture file left open after an emptying (its box unticked before "Zruš")
// takes everything the pane shows while it is open, a fill's echo too.
void Transfer::show(const QByteArray &bytes)
{
    std::optional<QString> failure;
    try {
        m_recorder.capture(bytes);
    } catch (const Exception &e) {
        failure = e.message();
    }
    // Shown also when the capture file did not take it.
    try {
        m_page.writePane(bytes);
    } catch (const Exception &e) {
        if (!failure)
            failure = e.message();
    }
    // A fill goes on: what failed is told once.
    if (failure && !m_fillCaptureReported) {
        m_fillCaptureReported = true;
        m_page.showError(*failure, Failure::CaptureFile);
    }
}

bool Transfer::fillStep()
{
    // While a message of the transfer is open no fill step runs: the message
    // loop goes on calling the idle handler, and a failure that repeats at
    // every step must not stack box upon box.
    if (m_page.messageWaiting() || !m_state.FillActive)
        return false;
    // The capacity first: a fill that has reached it is asked at every idle
    // pass, and the transmit buffer's fill level costs the driver a call. A
    // file line too long to be sent is counted to its end, as one step would.
    if (m_state.LevelCounter >= capacity() && !m_inLongLine)
        return false;
    if (m_port.outBuffFree() != m_port.outSize())
        return false;
    if (m_fillHadPort && !m_port.isOpen()) {
        // The line went away under the fill. The port has reported it once;
        // trying to reopen it at every step would report it again and again.
        m_state.FillActive = false;
        m_fillHadPort = false;
        m_page.halted(true);
        return false;
    }

    // A line of the file longer than the transmit buffer can take, line end
    // included, cannot be sent: it is counted and shown piece by piece, so
    // that no more of it is held than a piece, however long it is, and a step
    // takes no more than a few pieces of it, so that the window goes on
    // answering.
    const bool continuing = std::exchange(m_inLongLine, false);
    bool tooLong = false;
    QByteArray line;
    // A ticked box with no file open (ticked during a fill of test lines, or
    // again after the file ended) goes on with test lines.
    // A line too long to be sent is read to its end, also when the box was
    // unticked in the middle of it: the rest of it is no line of its own.
    const bool fromFile = m_source.isOpen() && (continuing || m_page.fillFromFile());
    if (!(fromFile && continuing))
        ++m_state.LineNo;
    if (fromFile) {
        tooLong = continuing;
        try {
            if (!continuing && m_source.atEnd()) {
                m_state.FillActive = false;
                m_page.untickFillFromFile();
                m_source.close();
            } else {
                const qsizetype piece = std::max(1, m_port.outSize() - 2);
                bool whole = true;
                line = m_source.readLine(piece, &whole);
                for (int pieces = 1; !whole; ++pieces) {
                    tooLong = true;
                    countAndShow(line);
                    if (pieces == LongLinePiecesPerStep) {
                        m_inLongLine = true;
                        return true;
                    }
                    line = m_source.readLine(piece, &whole);
                }
                line += LF;
                line += CR;
            }
        } catch (const ESourceRead &e) {
            // Cleared before the message: its loop goes on calling fill steps.
            m_state.FillActive = false;
            m_source.close();
            m_page.showMessage(QStringLiteral("Chyba při čtení ze souboru."), Failure::SourceFile);
            line = e.partial();
        }
    } else {
        line = testLine(m_state.LineNo);
    }

    // Counted and shown before it is sent.
    count(line.size());
    setGauge();
    show(line);
    if (tooLong) {
        if (m_state.FillActive)
            m_page.lineTooLong(m_source.lineNumber());
        return true;
    }
    if (line.isEmpty())
        return true;

    try {
        m_port.putString(line);
        m_fillHadPort = true;
    } catch (const EOpenComm &e) {
        // The port cannot be opened: every further step would fail the same way.
        m_state.FillActive = false;
        m_page.halted(true);
        m_page.showError(e.message(), Failure::Port);
    } catch (const ESerialIO &) {
        // The line is lost (too long for the transmit buffer, say); the fill
        // goes on with the next one.
        m_page.showMessage(QStringLiteral("Chyba při komunikaci."), Failure::Port);
    } catch (const Exception &e) {
        m_state.FillActive = false;
        m_page.halted(true);
        m_page.showError(e.message(), Failure::Port);
    }
    return true;
}

bool Transfer::pumpFill()
{
    return fillStep() && m_port.outBuffUsed() == 0;
}

} // namespace orv
