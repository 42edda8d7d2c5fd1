#pragma once
// What the serial port keeps behind its public class, for every kind of line
// alike: the settings and their rules, the line of the current opening
// (line.h, of the kind linekind.h chooses), opening on first use, the
// transmit buffer's accounting and its drain, the one report of a line fault
// (comport_p.cpp), the receive side and its triggers (TriggerEngine), and the
// delivery of the events from the event loop and the waits that hold them
// back (comport.cpp).

#include "serial/comport.h"
#include "core/exception.h"
#include "serial/line.h"
#include "serial/linekind.h"
#include "serial/triggerengine.h"

#include <QString>

#include <map>
#include <memory>

class QTimer;

namespace orv {

class ComPortPrivate final : public LinePort {
public:
    explicit ComPortPrivate(ComPort *q) : q(q) {}

    ComPort *q;

    // Settings.
    PortTarget target;
    LineSettings settings;
    int outSize = 4096;

    // The open line. The line object stays from one opening to the next
    // while its kind does.
    std::unique_ptr<Line> line;
    LineKind lineKind = LineKind::Local;
    bool open = false;
    QString node;                   // the node named in messages
    bool faulted = false;           // a line fault is being handled

    // Receiving and events.
    TriggerEngine engine;
    std::map<quint16, QTimer *> timers;     // the clocks of the timer triggers
    bool deliveryPosted = false;
    bool delivering = false;
    int waiting = 0;                // waitForBytes() calls in progress
    QString waitFault;              // a line fault that ended the current wait

    // Transmitting.
    bool drainPosted = false;
    bool wroteSinceDrain = false;
    QTimer *drainPoll = nullptr;

    // Messages: the port as they name it, and the two kinds of failure.
    QString configuredNode() const;
    QString portLabel() const;
    [[noreturn]] void failOpen(const QString &reason) const override
    {
        throw EOpenComm(portLabel() + QStringLiteral(" nelze otevřít: ") + reason, reason);
    }
    [[noreturn]] void failInUse() const override
    {
        const QString reason = QStringLiteral("port používá jiný program");
        throw EPortInUse(portLabel() + QStringLiteral(" nelze otevřít: ") + reason, reason);
    }
    [[noreturn]] void failIO(const QString &what) const override
    {
        throw ESerialIO(portLabel() + QStringLiteral(": ") + what);
    }

    // What the line tells (comport_p.cpp).
    void received(const QByteArray &bytes) override;
    void handedOver() override;
    void lineFault(const QString &reason) override;
    void note(const QString &text) override;
    QObject *owner() const override { return q; }

    // The line (comport_p.cpp).
    void openPort();
    void closePort();
    void ensureOpen() { if (!open) openPort(); }
    void setModemLine(bool &stored, bool on);
    // Stores a line setting and, on an open port, puts it into effect. A
    // setting the line refuses leaves the value in effect stored. A
    // `framing` value (parity, a count of data bits a line can have) is only
    // stored on a line that carries neither; any other count is refused
    // there as anywhere.
    template <class T>
    void changeLine(T &stored, T value, LineSetting setting, bool framing)
    {
        if (value == stored)
            return;
        const T previous = stored;
        stored = value;
        if (!open || (framing && !line->carriesParityAndDataBits()))
            return;
        try {
            line->apply(setting, settings);
        } catch (...) {
            stored = previous;
            throw;
        }
    }
    qint64 driverQueue() const;
    int wireMs(int count) const;
    void postDrainCheck();

    // Events (comport.cpp).
    void schedule();
    void deliverOne();
};

} // namespace orv
