#pragma once
// Filling and emptying the device, pausing, continuing and cancelling a
// transfer, and the state they share.
//
// A fill sends lines on the data line, one whenever the port's transmit buffer
// has drained, until the bytes sent reach the chosen capacity or the source
// file ends; the device does not answer. An emptying asks the device with STX
// for its lines, shows each one on the page and acknowledges it with ACK; a
// silence makes it ask again. Everything runs on the thread of the port's
// events, driven by the owner: the fill step from an idle handler or the
// port's transmitDrained signal, the emptying from the port's three events.

#include "comport.h"
#include "sourcefile.h"
#include "testline.h"
#include "transferpage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orv {

// Poll times of an emptying, in ticks: after the first STX, and after every
// acknowledged line, repeated STX and continue.
inline constexpr qint32 FirstPollTicks = 19;
inline constexpr qint32 PollTicks = 192;

struct TransferState {
    // A fill runs and fill steps may send.
    bool FillActive = false;
    // An emptying runs: line ends are acknowledged and silence is polled.
    bool EmptyActive = false;
    // The flag of the transfer started last; none before the first one.
    bool TransferState::*ActiveFlag = nullptr;
    // Net count of bytes believed to be in the device: a fill's lines add,
    // every byte received takes one away. It may become negative.
    std::int32_t LevelCounter = 0;
    // Fill steps taken in the current fill; numbers the test lines.
    std::int32_t LineNo = 0;
    // Received bytes not yet shown.
    QByteArray RxLine;
    // The data trigger on CR and the poll timer of the last emptying.
    quint16 LineTrigger = 0;
    quint16 PollTrigger = 0;
};

class Transfer {
public:
    // Asks for a file name; nothing when the user cancels.
    using AskFileName = std::function<std::optional<QString>()>;

    Transfer(ComPort &port, TransferPage &page);
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    TransferState &state() { return m_state; }
    const TransferState &state() const { return m_state; }
    const SourceFile &sourceFile() const { return m_source; }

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
    // transfer is open. Returns whether a step was taken.
    bool fillStep();
    // A fill that runs but sends no more: it has reached the capacity, or its
    // file has ended.
    bool fillDone() const;

    // --- Emptying ---
    // With "save to file" ticked, capture into the file the user picks (none
    // on a cancel). Throws orv::Exception when the file cannot be created.
    void chooseCapture(const AskFileName &askName);
    // Starts the emptying; the service link should be set up before.
    void startEmpty();
    // The port's three events.
    void TriggerAvail(quint16 count);
    void TriggerData(quint16 handle);
    void TriggerTimer(quint16 handle);
    // Polls in a row that have brought no line end.
    int silentPolls() const { return m_silentPolls; }

    // --- Control ---
    // Pause and continue the transfer started last; continuing an emptying
    // whose capture failed does nothing.
    void pause();
    void resume();
    void cancel();
    void resetCounter();

private:
    std::int32_t capacity() const;
    void setGauge();
    // Shows a message of the transfer. While one is open no fill step runs:
    // the page's message loop calls the idle handler, and a failure that
    // repeats at every step must not stack box upon box.
    void say(const std::function<void()> &show);

    ComPort &m_port;
    TransferPage &m_page;
    TransferState m_state;
    SourceFile m_source;

    int m_messagesOpen = 0;
    // The fill has had the port open since it started or continued; finding
    // it closed means the line went away, which the port has reported.
    bool m_fillHadPort = false;
    bool m_fillCaptureReported = false;
    // A line of this emptying did not reach the capture file: nothing is
    // acknowledged any more, so that the device keeps it and what follows.
    bool m_captureFailed = false;
    int m_silentPolls = 0;
};

} // namespace orv
