// The serial port's dealings with its line that every kind of line shares:
// how messages name the port, opening on the node found anew and closing,
// the modem lines as stored, what the line tells (received bytes, bytes
// handed on, a fault), the transmit buffer's drain and the time bytes take
// on the wire.

#include "serial/comport_p.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace orv {

namespace {

// The longest pause between two looks at the driver's transmit queue of a
// UART once the line has handed it everything. The next look comes when the
// bytes queued should have left at the line's speed, sooner than this for a
// short queue, so that the next line follows the last without a gap on the
// wire.
constexpr int DrainPollMaxMs = 10;

} // namespace

// ---- the port as messages name it ---------------------------------------------

QString ComPortPrivate::configuredNode() const
{
    return target.findNode ? target.findNode() : target.name;
}

QString ComPortPrivate::portLabel() const
{
    if (target.name.isEmpty())
        return QStringLiteral("Port");
    if (!target.findNode)
        return QStringLiteral("Port ") + (open ? node : target.name);
    const QString label = QStringLiteral("Port ") + target.name;
    const QString shown = open ? node : target.findNode();
    return shown.isEmpty() ? label : label + QStringLiteral(" (") + shown + QLatin1Char(')');
}

// ---- opening and closing ----------------------------------------------------

void ComPortPrivate::openPort()
{
    if (open)
        return;
    if (target.name.isEmpty())
        failOpen(QStringLiteral("není zvolen žádný port"));
    // Resolved anew at every opening: a stable name (/dev/serial/by-id) then
    // follows its adapter to whatever node it has now, and the kind of line
    // is the one that node text names.
    const QString configured = configuredNode();
    if (configured.isEmpty())
        failOpen(QStringLiteral("port nemá přiřazené zařízení"));
    const LineKind kind = lineKindOf(configured);
    if (!line || kind != lineKind) {
        line = makeLine(kind, *this);
        lineKind = kind;
    }
    line->open(configured, settings);
    node = configured;
    open = true;
    faulted = false;
}

// Closing ends everything that belongs to this opening of the port: the bytes
// received and not read, the bytes not yet sent, and the events of the bytes
// received (see TriggerEngine::closed()). The triggers belong to the port
// object and stay.
void ComPortPrivate::closePort()
{
    if (!open && !(line && line->isOpen()))
        return;
    open = false;
    line->close();
    engine.closed();
    drainPoll->stop();
    wroteSinceDrain = false;
}

// Stores DTR or RTS and, on an open port, puts both lines into effect.
void ComPortPrivate::setModemLine(bool &stored, bool on)
{
    if (on == stored)
        return;
    stored = on;
    if (open)
        line->setModemLines(settings.dtr, settings.rts);
}

// ---- what the line tells ------------------------------------------------------

// Takes what the line has read. While waitForBytes() blocks this runs inside
// the wait, so it only buffers and queues; the events are delivered from the
// event loop.
void ComPortPrivate::received(const QByteArray &bytes)
{
    if (!open)
        return;
    engine.received(bytes);
    schedule();
}

void ComPortPrivate::handedOver()
{
    postDrainCheck();
}

// The first report of a fault closes the port. A fault inside a blocking wait
// is the waiting caller's: the wait throws it, and it is not reported a
// second time through lineFault. Any other fault has no caller to take it and
// is reported through lineFault.
void ComPortPrivate::lineFault(const QString &reason)
{
    if (!open || faulted)
        return;
    faulted = true;
    const QString message = portLabel() + QStringLiteral(": linka selhala: ") + reason;
    closePort();
    if (waiting > 0) {
        waitFault = message;
        return;
    }
    QMetaObject::invokeMethod(q, [this, message] { emit q->lineFault(message); }, Qt::QueuedConnection);
}

// Told at once, inside the send that comes first at the settings told of,
// so that a program without an event loop (zirctl reading the clock) says it
// too.
void ComPortPrivate::note(const QString &text)
{
    emit q->lineNote(portLabel() + QStringLiteral(": ") + text);
}

// ---- transmitting -----------------------------------------------------------

int ComPortPrivate::wireMs(int count) const
{
    const qint64 bits = bitsPerByte(settings);
    const qint64 rate = std::max<qint64>(settings.baud, 1);
    return int(std::min<qint64>((qint64(count) * bits * 1000 + rate - 1) / rate,
                                std::numeric_limits<int>::max()));
}

qint64 ComPortPrivate::driverQueue() const
{
    return open ? line->driverQueue() : 0;
}

// The line has handed every byte on. A pseudo-terminal has then taken them; a
// UART may still hold some in its driver's queue, which is watched until it
// is empty.
void ComPortPrivate::postDrainCheck()
{
    if (drainPosted)
        return;
    drainPosted = true;
    QMetaObject::invokeMethod(q, [this] {
        drainPosted = false;
        if (!open || !wroteSinceDrain || line->bytesToWrite() > 0)
            return;
        if (const qint64 queued = driverQueue(); queued > 0) {
            const int bytes = int(std::min<qint64>(queued, std::numeric_limits<int>::max()));
            drainPoll->start(std::clamp(wireMs(bytes), 1, DrainPollMaxMs));
            return;
        }
        drainPoll->stop();
        wroteSinceDrain = false;
        emit q->transmitDrained();
    }, Qt::QueuedConnection);
}

} // namespace orv
