// The transfer started last: its state, pausing, continuing and cancelling.
// Filling is in transfer_fill.cpp, emptying in transfer_empty.cpp.

#include "transfer/transfer.h"

#include "link/exchange.h"


namespace orv {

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
    if (m_state.ActiveFlag == TransferKind::Emptying && m_cannotContinue)
        return;
    *flag = true;
    // The next fill step may open the port again.
    m_fillHadPort = false;
    if (m_state.EmptyActive && m_settling) {
        // No line has been asked for yet: an ACK now would delete the line
        // the device sent before, which no one has.
        m_port.setTimerTrigger(m_state.PollTrigger, quietTicks(), true);
        return;
    }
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
    // With the box unticked meanwhile the capture file stays open, and takes
    // what the pane shows next.
    if (m_page.saveToFile())
        m_recorder.closeCapture();
    m_recorder.closeJournal();
    m_inLongLine = false;
    m_settling = false;
    // Lines that still come are no emptying's: the device keeps them.
    m_stopped = true;
    m_journalBegun = false;
    m_port.removeTrigger(m_state.LineTrigger);
    m_port.removeTrigger(m_state.PollTrigger);
}

void Transfer::resetCounter()
{
    m_state.LevelCounter = 0;
    m_page.setGauge(0);
}

} // namespace orv
