// The serial port's dealings with the line: opening and closing the node
// through QSerialPort and termios, the line settings and the modem lines, the
// driver's transmit queue, line faults, and every error put into words.

#include "comport_p.h"

#include "portnode.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orv {

namespace {

// The longest pause between two looks at the driver's transmit queue of a
// UART once the port object has handed it everything. The next look comes
// when the bytes queued should have left at the line's speed, sooner than
// this for a short queue, so that the next line follows the last without a
// gap on the wire.
constexpr int DrainPollMaxMs = 10;

// The reason, in words the user reads, why the port object refused something.
// Every error of the port object, of the node and of the system is put into
// words here.
QString reasonText(QSerialPort::SerialPortError error, const QString &systemText)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("zařízení neexistuje");
    case QSerialPort::PermissionError:
        return QStringLiteral("port je obsazen nebo chybí oprávnění (skupina dialout)");
    case QSerialPort::OpenError:
        return QStringLiteral("port je již otevřen");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("zařízení není sériový port");
    case QSerialPort::ReadError:
        // Mostly the end of data on a line that hung up; the system's error
        // number is then left over from an earlier call and says nothing.
        return QStringLiteral("zařízení ukončilo spojení");
    default:
        break;
    }
    QString text = systemText.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("neznámá chyba") : text;
}

// Why the node cannot be opened as a serial port, or an empty text.
QString refusalText(const PortNode &node)
{
    switch (node.fault) {
    case PortNode::None:
        break;
    case PortNode::Console:
        return QStringLiteral("zařízení je systémová konzole");
    case PortNode::Missing:
        return reasonText(QSerialPort::DeviceNotFoundError, QString());
    case PortNode::NotSerial:
        return reasonText(QSerialPort::UnsupportedOperationError, QString());
    case PortNode::System:
        return reasonText(QSerialPort::UnknownError, QString::fromLocal8Bit(std::strerror(node.error)));
    }
    return QString();
}

} // namespace

// ---- the port as messages name it ---------------------------------------------

QString ComPortPrivate::configuredNode() const
{
    return explicitNode.isEmpty() ? comPortNode(comNumber) : explicitNode;
}

QString ComPortPrivate::portLabel() const
{
    if (!explicitNode.isEmpty())
        return QStringLiteral("Port ") + (open ? node : explicitNode);
    const QString label = QStringLiteral("Port COM%1").arg(comNumber);
    const QString shown = open ? node : comPortNode(comNumber);
    return shown.isEmpty() ? label : label + QStringLiteral(" (") + shown + QLatin1Char(')');
}

QString ComPortPrivate::portReason() const
{
    return reasonText(port->error(), port->errorString());
}

// ---- opening and closing ----------------------------------------------------

void ComPortPrivate::openPort()
{
    if (open)
        return;
    if (comNumber == 0 && explicitNode.isEmpty())
        failOpen(QStringLiteral("není zvoleno číslo portu"));
    const QString configured = configuredNode();
    if (configured.isEmpty())
        failOpen(QStringLiteral("port nemá přiřazené zařízení"));
    // Refused before the port object takes its lock file or opens anything.
    const PortNode target = examinePortNode(configured);
    if (target.fault != PortNode::None)
        failOpen(refusalText(target));
    if (!validDataBits(dataBits))
        failOpen(QStringLiteral("nepodporovaný počet datových bitů %1").arg(dataBits));
    if (!validStopBits(stopBits))
        failOpen(QStringLiteral("nepodporovaný počet stop bitů %1").arg(stopBits));
    if (baud <= 0)
        failOpen(QStringLiteral("nepodporovaná rychlost %1 Bd").arg(baud));

    port->setPortName(target.path);
    port->setBaudRate(baud);
    port->setDataBits(QSerialPort::DataBits(dataBits));
    port->setParity(toQt(parity));
    port->setStopBits(QSerialPort::StopBits(stopBits));
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->clearError();
    if (!port->open(QIODevice::ReadWrite)) {
        const QString reason = portReason();
        port->clearError();
        failOpen(reason);
    }
    // A pseudo-terminal keeps what the other end sent while the port was
    // closed, and a UART's driver may hold bytes from before the opening;
    // neither belongs to this opening (a stale ACK would answer the next
    // command).
    ::tcflush(int(port->handle()), TCIFLUSH);
    node = configured;
    pty = target.ptySlave;
    open = true;
    faulted = false;
    const QString modemRefused = applyModemLines();
    if (!modemRefused.isEmpty()) {
        closePort();
        failOpen(modemRefused);
    }
}

// Closing ends everything that belongs to this opening of the port: the bytes
// received and not read, the bytes not yet sent, and the events of the bytes
// received (see TriggerEngine::closed()). The triggers belong to the port
// object and stay.
void ComPortPrivate::closePort()
{
    if (!open && !port->isOpen())
        return;
    open = false;
    // Closing drops what was not sent: a UART's driver would otherwise hold
    // the close until its queue has drained at the line's speed.
    if (!pty && port->isOpen())
        ::tcflush(int(port->handle()), TCOFLUSH);
    // The port object puts back the settings the node had before it was
    // opened. A pseudo-terminal still holds what was written and not yet
    // taken by the other end, which would then take it at those settings;
    // so the settings in force stay, as they do on a UART's node.
    termios inForce {};
    int keep = -1;
    if (pty && port->isOpen() && ::tcgetattr(int(port->handle()), &inForce) == 0)
        keep = ::fcntl(int(port->handle()), F_DUPFD_CLOEXEC, 0);
    port->close();
    if (keep >= 0) {
        ::tcsetattr(keep, TCSANOW, &inForce);
        ::close(keep);
    }
    port->clearError();
    engine.closed();
    drainPoll->stop();
    wroteSinceDrain = false;
}

// ---- line settings and modem lines ------------------------------------------

// A pseudo-terminal has no modem lines; on a UART DTR and RTS follow the
// settings (the driver raises both when the node is opened). Returns what
// went wrong, or an empty text.
QString ComPortPrivate::applyModemLines()
{
    if (pty)
        return QString();
    QString refused;
    if (!port->setDataTerminalReady(dtr))
        refused = QStringLiteral("DTR nelze nastavit: ") + portReason();
    else if (!port->setRequestToSend(rts))
        refused = QStringLiteral("RTS nelze nastavit: ") + portReason();
    port->clearError();
    return refused;
}

// Stores DTR or RTS and, on an open port, puts both lines into effect.
void ComPortPrivate::setModemLine(bool &stored, bool on)
{
    if (on == stored)
        return;
    stored = on;
    if (open) {
        const QString refused = applyModemLines();
        if (!refused.isEmpty())
            failIO(refused);
    }
}

// The pty driver forces 8 data bits without parity on an open slave and
// refuses other values; that is no fault of the line, so the refusal is let
// pass there.
void ComPortPrivate::applyLineSetting(bool ok, const QString &what, bool ptyMayRefuse)
{
    if (ok)
        return;
    const QSerialPort::SerialPortError error = port->error();
    const QString reason = portReason();
    port->clearError();
    if (ptyMayRefuse && pty && error == QSerialPort::UnsupportedOperationError)
        return;
    failIO(what + QStringLiteral(" nelze nastavit: ") + reason);
}

// ---- receiving and line faults ----------------------------------------------

// Takes everything the port object has read. While waitForBytes() blocks this
// runs inside the wait, so it only buffers and queues; the events are
// delivered from the event loop.
void ComPortPrivate::onReadyRead()
{
    if (!open)
        return;
    const QByteArray chunk = port->readAll();
    if (chunk.isEmpty())
        return;
    engine.received(chunk);
    schedule();
}

// The port object sleeps in poll() until the line has something or the time
// is up; its bytes come in through onReadyRead() meanwhile, and the bytes
// queued for sending go out too.
bool ComPortPrivate::waitOnLine(int msecs)
{
    const bool got = port->waitForReadyRead(msecs);
    if (!got && open)
        port->clearError();
    return got;
}

// A line that went away makes the port object report an error on every pass
// of the event loop while the node stays open; the first one closes the port.
// A fault inside a blocking wait is the waiting caller's: the wait throws it,
// and it is not reported a second time through lineFault. Any other fault has
// no caller to take it and is reported through lineFault.
void ComPortPrivate::onError(QSerialPort::SerialPortError error)
{
    if (!open || faulted)
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError
        && error != QSerialPort::WriteError)
        return;
    faulted = true;
    const QString message = portLabel() + QStringLiteral(": linka selhala: ") + portReason();
    closePort();
    if (waiting > 0) {
        waitFault = message;
        return;
    }
    QMetaObject::invokeMethod(q, [this, message] { emit q->lineFault(message); }, Qt::QueuedConnection);
}

// ---- transmitting -----------------------------------------------------------

int ComPortPrivate::wireMs(int count) const
{
    const qint64 bits = 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
    const qint64 rate = std::max<qint64>(baud, 1);
    return int(std::min<qint64>((qint64(count) * bits * 1000 + rate - 1) / rate,
                                std::numeric_limits<int>::max()));
}

int ComPortPrivate::driverQueue() const
{
    if (!open || pty)
        return 0;
    int queued = 0;
    if (::ioctl(port->handle(), TIOCOUTQ, &queued) != 0)
        return 0;
    return std::max(queued, 0);
}

void ComPortPrivate::onBytesWritten()
{
    if (port->bytesToWrite() == 0)
        postDrainCheck();
}

// The port object has handed every byte to the driver. A pseudo-terminal has
// then taken them; a UART may still hold some in its queue, which is watched
// until it is empty.
void ComPortPrivate::postDrainCheck()
{
    if (drainPosted)
        return;
    drainPosted = true;
    QMetaObject::invokeMethod(q, [this] {
        drainPosted = false;
        if (!open || !wroteSinceDrain || port->bytesToWrite() > 0)
            return;
        if (const int queued = driverQueue(); queued > 0) {
            drainPoll->start(std::clamp(wireMs(queued), 1, DrainPollMaxMs));
            return;
        }
        drainPoll->stop();
        wroteSinceDrain = false;
        emit q->transmitDrained();
    }, Qt::QueuedConnection);
}

} // namespace orv
