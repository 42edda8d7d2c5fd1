#include "transfer.h"

#include "exchange.h"

#include <algorithm>

namespace orv {

namespace {
constexpr char LF = 10;
constexpr char CR = 13;
} // namespace

Transfer::Transfer(ComPort &port, TransferPage &page) : m_port(port), m_page(page) {}

std::int32_t Transfer::capacity() const
{
    return capacityBytes(m_page.capacityIndex());
}

void Transfer::setGauge()
{
    m_page.setGauge(gaugePercent(m_state.LevelCounter, m_page.capacityIndex()));
}

bool *Transfer::activeFlag()
{
    switch (m_state.ActiveFlag) {
    case TransferKind::Fill:
        return &m_state.FillActive;
    case TransferKind::Emptying:
        return &m_state.EmptyActive;
    case TransferKind::None:
        break;
    }
    return nullptr;
}

void Transfer::startUp()
{
    m_state.LevelCounter = 0;
}

// --- Filling -----------------------------------------------------------------

void Transfer::chooseSource(const AskFileName &askName)
{
    if (!m_page.fillFromFile()) {
        m_page.setCaption(QStringLiteral("Plním ZIR"));
        return;
    }
    const std::optional<QString> name = askName();
    if (!name) {
        m_page.untickFillFromFile();
        return;
    }
    try {
        m_source.open(*name);
    } catch (const ESourceOpen &) {
        m_page.untickFillFromFile();
        m_page.showMessage(QStringLiteral("Chyba otvírání souboru ") + *name, Failure::SourceFile);
        return;
    }
    m_page.setCaption(QStringLiteral("Plním ze souboru ") + *name);
}

void Transfer::startFill()
{
    m_state.ActiveFlag = TransferKind::Fill;
    m_state.FillActive = true;
    m_state.LineNo = 0;
    m_state.LevelCounter = 0;
    m_fillHadPort = false;
    m_fillCaptureReported = false;
}

bool Transfer::fillDone() const
{
    return m_state.ActiveFlag == TransferKind::Fill
           && (!m_state.FillActive || m_state.LevelCounter >= capacity());
}

bool Transfer::fillStep()
{
    // While a message of the transfer is open no fill step runs: the message
    // loop goes on calling the idle handler, and a failure that repeats at
    // every step must not stack box upon box.
    if (m_page.messageWaiting() || !m_state.FillActive)
        return false;
    // The capacity first: a fill that has reached it is asked at every idle
    // pass, and the transmit buffer's fill level costs the driver a call.
    if (m_state.LevelCounter >= capacity())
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

    ++m_state.LineNo;
    QByteArray line;
    // A ticked box with no file open (ticked during a fill of test lines, or
    // again after the file ended) goes on with test lines.
    if (m_page.fillFromFile() && m_source.isOpen()) {
        try {
            if (m_source.atEnd()) {
                m_state.FillActive = false;
                m_page.untickFillFromFile();
                m_source.close();
            } else {
                line = m_source.readLine();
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
    m_state.LevelCounter += std::int32_t(line.size());
    setGauge();
    if (const std::optional<QString> failure = m_page.writePane(line)) {
        if (!m_fillCaptureReported) {
            m_fillCaptureReported = true;
            m_page.showError(*failure, Failure::CaptureFile);
        }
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

// --- Emptying ----------------------------------------------------------------

bool Transfer::chooseCapture(const AskFileName &askName)
{
    if (!m_page.saveToFile()) {
        m_page.setCaption(QStringLiteral("Vybírám z ZIR bez uložení"));
        return true;
    }
    const std::optional<QString> name = askName();
    if (!name)
        return true;
    if (const std::optional<QString> failure = m_page.startCapture(*name)) {
        m_page.showError(*failure, Failure::CaptureFile);
        return false;
    }
    m_page.setCaption(QStringLiteral("Ukladám do souboru ") + *name);
    return true;
}

void Transfer::startEmpty()
{
    m_state.ActiveFlag = TransferKind::Emptying;
    m_state.EmptyActive = true;
    m_state.RxLine.clear();
    m_captureFailed = false;
    m_silentPolls = 0;
    m_state.LineTrigger = m_port.addDataTrigger(QByteArray(1, CR), false);
    m_state.PollTrigger = m_port.addTimerTrigger();
    m_port.setTimerTrigger(m_state.PollTrigger, FirstPollTicks, true);
    m_port.putChar(STX);
}

void Transfer::TriggerAvail(quint16 count)
{
    m_state.LevelCounter -= count;
    // Read straight onto the end of the line and filtered in place: the line
    // keeps its room from one line to the next, so taking bytes in allocates
    // nothing once it has grown.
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
    const auto dropped = [](char byte) {
        const auto b = static_cast<unsigned char>(byte);
        return !(b == 10 || b == 13 || b >= 31);
    };
    line.truncate(std::remove_if(line.begin() + old, line.end(), dropped) - line.begin());
}

void Transfer::TriggerData(quint16 handle)
{
    if (handle != m_state.LineTrigger)
        return;
    m_silentPolls = 0;
    const std::optional<QString> failure = m_page.writePane(m_state.RxLine);
    m_state.RxLine.resize(0); // keeps its room for the next line
    if (failure) {
        // The line is not in the file, so it must stay in the device: no ACK,
        // no more polls, and no continuing this emptying.
        m_captureFailed = true;
        m_state.EmptyActive = false;
        m_port.setTimerTrigger(m_state.PollTrigger, 0, false);
        m_page.halted(false);
        m_page.showError(*failure, Failure::CaptureFile);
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
    ++m_silentPolls;
    m_port.setTimerTrigger(m_state.PollTrigger, PollTicks, true);
    m_port.putChar(STX);
}

bool Transfer::lineUnderWay() const
{
    const QByteArray &rx = m_state.RxLine;
    return std::any_of(rx.begin(), rx.end(), [](char c) { return c != CR && c != LF; });
}

void Transfer::finishEmpty()
{
    pause();
    const QByteArray &rx = m_state.RxLine;
    const qsizetype lineEnd =
        std::find_if(rx.begin(), rx.end(), [](char c) { return c != CR && c != LF; }) - rx.begin();
    if (lineEnd == 0)
        return;
    // Shown as any line is; a page that cannot take it keeps the failure for
    // its own account, and the device has nothing more to keep.
    m_page.writePane(rx.left(lineEnd));
    m_state.RxLine.remove(0, lineEnd);
}

// --- Control -----------------------------------------------------------------

void Transfer::pause()
{
    bool *const flag = activeFlag();
    if (!flag)
        return;
    if (m_state.EmptyActive)
        m_port.setTimerTrigger(m_state.PollTrigger, 0, false);
    *flag = false;
}

void Transfer::resume()
{
    bool *const flag = activeFlag();
    if (!flag)
        return;
    if (m_state.ActiveFlag == TransferKind::Emptying && m_captureFailed)
        return;
    *flag = true;
    // The next fill step may open the port again.
    m_fillHadPort = false;
    if (m_state.EmptyActive) {
        m_port.setTimerTrigger(m_state.PollTrigger, PollTicks, true);
        m_port.putChar(ACK);
    }
}

void Transfer::cancel()
{
    if (bool *const flag = activeFlag())
        *flag = false;
    m_page.clearPane();
    m_page.setCaption(QString());
    if (m_page.fillFromFile())
        m_page.untickFillFromFile();
    m_source.close();
    if (m_page.saveToFile())
        m_page.stopCapture();
    m_port.removeTrigger(m_state.LineTrigger);
    m_port.removeTrigger(m_state.PollTrigger);
}

void Transfer::resetCounter()
{
    m_state.LevelCounter = 0;
    m_page.setGauge(0);
}

} // namespace orv
