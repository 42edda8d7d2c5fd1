// The serial port's dealings with the line: opening and closing the node
// through QSerialPort and termios, the line settings and the modem lines, the
// driver's transmit queue and line faults. Their failures are put into words
// in porterrors.cpp.

#include "serial/comport_p.h"

#include "core/systemerror.h"

#include "serial/portnode.h"

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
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

speed_t speedCode(qint32 baud)
{
    static const std::pair<qint32, speed_t> codes[] = {
        {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto &[rate, code] : codes) {
        if (rate == baud)
            return code;
    }
    return B0;
}

} // namespace

QString refusedLineSetting(int fd, qint32 baud, quint16 dataBits, Parity parity, quint16 stopBits)
{
    termios base {};
    if (::tcgetattr(fd, &base) != 0)
        return QString();
    constexpr tcflag_t ParityFlags = PARENB | PARODD | CMSPAR;
    const tcflag_t size = dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    tcflag_t parityFlags = 0;
    switch (parity) {
    case Parity::None: break;
    case Parity::Odd: parityFlags = PARENB | PARODD; break;
    case Parity::Even: parityFlags = PARENB; break;
    case Parity::Mark: parityFlags = PARENB | CMSPAR | PARODD; break;
    case Parity::Space: parityFlags = PARENB | CMSPAR; break;
    }
    const speed_t speed = speedCode(baud);
    if (speed == B0)
        return baudName(baud);

    // Each setting alone over what the node has, read back, and the node's
    // own settings put back.
    struct Trial {
        QString name;
        std::function<void(termios &)> set;
        std::function<bool(const termios &)> holds;
    };
    const Trial trials[] = {
        {baudName(baud), [&](termios &t) { ::cfsetispeed(&t, speed); ::cfsetospeed(&t, speed); },
         [&](const termios &t) { return ::cfgetospeed(&t) == speed; }},
        {dataBitsName(dataBits), [&](termios &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | size; },
         [&](const termios &t) { return (t.c_cflag & CSIZE) == size; }},
        {parityName(parity), [&](termios &t) { t.c_cflag = (t.c_cflag & ~ParityFlags) | parityFlags; },
         [&](const termios &t) { return (t.c_cflag & ParityFlags) == parityFlags; }},
        {stopBitsName(stopBits),
         [&](termios &t) { t.c_cflag = stopBits == 2 ? t.c_cflag | CSTOPB : t.c_cflag & ~CSTOPB; },
         [&](const termios &t) { return ((t.c_cflag & CSTOPB) != 0) == (stopBits == 2); }},
    };
    QString refused;
    for (const Trial &trial : trials) {
        termios wanted = base;
        trial.set(wanted);
        termios got {};
        const bool taken = ::tcsetattr(fd, TCSANOW, &wanted) == 0 && ::tcgetattr(fd, &got) == 0 && trial.holds(got);
        ::tcsetattr(fd, TCSANOW, &base);
        if (!taken) {
            refused = trial.name;
            break;
        }
    }
    return refused;
}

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

QString ComPortPrivate::portReason() const
{
    return portObjectReason(port->error(), port->errorString());
}

// ---- opening and closing ----------------------------------------------------

void ComPortPrivate::openPort()
{
    if (open)
        return;
    if (target.name.isEmpty())
        failOpen(QStringLiteral("není zvolen žádný port"));
    // Resolved anew at every opening: a stable name (/dev/serial/by-id) then
    // follows its adapter to whatever node it has now.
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

    // The lock other serial programs take (flock on the open node), taken
    // before anything touches the line: a port another program holds is
    // refused with nothing sent and its settings as they were. The
    // descriptor keeps the lock for as long as the port is open.
    const QByteArray path = QFile::encodeName(target.path);
    do
        lockFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (lockFd < 0 && errno == EINTR);
    if (lockFd < 0) {
        const int error = errno;
        if (error == EBUSY)
            failInUse();
        failOpen(errorText(error, ErrorSubject::Device));
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        releaseLock();
        if (error == EWOULDBLOCK)
            failInUse();
        failOpen(errorText(error, ErrorSubject::Device));
    }

    // A pseudo-terminal carries no parity and always 8 data bits: its driver
    // drops them, and a setting it dropped would make the next opening fail.
    // The port object still reports the settings it was given.
    const bool ptySlave = target.ptySlave;
    port->setPortName(target.path);
    port->setBaudRate(baud);
    port->setDataBits(ptySlave ? QSerialPort::Data8 : QSerialPort::DataBits(dataBits));
    port->setParity(ptySlave ? QSerialPort::NoParity : toQt(parity));
    port->setStopBits(QSerialPort::StopBits(stopBits));
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->clearError();
    if (!port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port->error();
        QString reason = portReason();
        port->clearError();
        if (error == QSerialPort::UnsupportedOperationError && !ptySlave) {
            if (const QString setting = refusedLineSetting(lockFd, baud, dataBits, parity, stopBits); !setting.isEmpty())
                reason = refusedText(setting);
        }
        releaseLock();
        // The node itself opened for reading and writing above: what the port
        // object refuses for want of permission is the lock file of another
        // program on Qt's port object.
        if (error == QSerialPort::PermissionError)
            failInUse();
        failOpen(reason);
    }
    // A pseudo-terminal keeps what the other end sent while the port was
    // closed, and a UART's driver may hold bytes from before the opening;
    // neither belongs to this opening (a stale ACK would answer the next
    // command).
    ::tcflush(int(port->handle()), TCIFLUSH);
    node = configured;
    pty = ptySlave;
    open = true;
    faulted = false;
    const QString modemRefused = applyModemLines();
    if (!modemRefused.isEmpty()) {
        closePort();
        failOpen(modemRefused);
    }
}

void ComPortPrivate::releaseLock()
{
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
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
    const bool keep = pty && port->isOpen() && lockFd >= 0 && ::tcgetattr(int(port->handle()), &inForce) == 0;
    port->close();
    if (keep)
        ::tcsetattr(lockFd, TCSANOW, &inForce);
    // With the last descriptor the lock goes, and the node is let go: an
    // adapter that was pulled out can come back under its old name.
    releaseLock();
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

// A setting the driver does not take is named; any other failure gives the
// system's reason.
void ComPortPrivate::applyLineSetting(bool ok, const QString &what)
{
    if (ok)
        return;
    const QSerialPort::SerialPortError error = port->error();
    const QString reason = portReason();
    port->clearError();
    if (error == QSerialPort::UnsupportedOperationError)
        failIO(refusedText(what));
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
