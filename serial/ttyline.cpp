// The local line: opening and closing a node through QSerialPort and
// termios, its lock, the line settings and the modem lines, the driver's
// transmit queue and the faults of the port object.

#include "serial/ttyline.h"

#include "core/systemerror.h"
#include "serial/porterrors.h"
#include "serial/portnode.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orv {

namespace {

QSerialPort::Parity toQt(Parity p)
{
    switch (p) {
    case Parity::None: return QSerialPort::NoParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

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

// ---- the line and its port object ---------------------------------------------

TtyLine::TtyLine(LinePort &port)
    : m_port(port), m_serial(std::make_unique<QSerialPort>(port.owner()))
{
    QSerialPort *serial = m_serial.get();
    QObject::connect(serial, &QSerialPort::readyRead, serial, [this] { onReadyRead(); });
    QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                     [this](QSerialPort::SerialPortError e) { onError(e); });
    QObject::connect(serial, &QSerialPort::bytesWritten, serial, [this] { onBytesWritten(); });
}

TtyLine::~TtyLine()
{
    // Nothing the port object does on its way out reaches the port any more.
    QObject::disconnect(m_serial.get(), nullptr, nullptr, nullptr);
    m_serial.reset();
    releaseLock();
}

QString TtyLine::refusal(const QString &node)
{
    return refusalText(examinePortNode(node));
}

// The port object's last error in words.
QString TtyLine::reason() const
{
    return portObjectReason(m_serial->error(), m_serial->errorString());
}

bool TtyLine::isOpen() const
{
    return m_serial->isOpen();
}

// ---- opening and closing ----------------------------------------------------

void TtyLine::open(const QString &node, const LineSettings &settings)
{
    // Refused before the port object takes its lock file or opens anything.
    const PortNode target = examinePortNode(node);
    if (target.fault != PortNode::None)
        m_port.failOpen(refusalText(target));
    if (const QString unsupported = unsupportedSettingText(settings); !unsupported.isEmpty())
        m_port.failOpen(unsupported);

    // The lock other serial programs take (flock on the open node), taken
    // before anything touches the line: a port another program holds is
    // refused with nothing sent and its settings as they were. The
    // descriptor keeps the lock for as long as the port is open.
    const QByteArray path = QFile::encodeName(target.path);
    do
        m_lockFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (m_lockFd < 0 && errno == EINTR);
    if (m_lockFd < 0) {
        const int error = errno;
        if (error == EBUSY)
            m_port.failInUse();
        m_port.failOpen(errorText(error, ErrorSubject::Device));
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        releaseLock();
        if (error == EWOULDBLOCK)
            m_port.failInUse();
        m_port.failOpen(errorText(error, ErrorSubject::Device));
    }

    // A pseudo-terminal carries no parity and always 8 data bits: its driver
    // drops them, and a setting it dropped would make the next opening fail.
    // The port still reports the settings it was given.
    const bool ptySlave = target.ptySlave;
    m_serial->setPortName(target.path);
    m_serial->setBaudRate(settings.baud);
    m_serial->setDataBits(ptySlave ? QSerialPort::Data8 : QSerialPort::DataBits(settings.dataBits));
    m_serial->setParity(ptySlave ? QSerialPort::NoParity : toQt(settings.parity));
    m_serial->setStopBits(QSerialPort::StopBits(settings.stopBits));
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    m_serial->clearError();
    if (!m_serial->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_serial->error();
        QString why = reason();
        m_serial->clearError();
        if (error == QSerialPort::UnsupportedOperationError && !ptySlave) {
            if (const QString setting = refusedLineSetting(m_lockFd, settings.baud, settings.dataBits,
                                                           settings.parity, settings.stopBits);
                !setting.isEmpty())
                why = refusedText(setting);
        }
        releaseLock();
        // The node itself opened for reading and writing above: what the port
        // object refuses for want of permission is the lock file of another
        // program on Qt's port object.
        if (error == QSerialPort::PermissionError)
            m_port.failInUse();
        m_port.failOpen(why);
    }
    // A pseudo-terminal keeps what the other end sent while the port was
    // closed, and a UART's driver may hold bytes from before the opening;
    // neither belongs to this opening (a stale ACK would answer the next
    // command).
    ::tcflush(int(m_serial->handle()), TCIFLUSH);
    m_pty = ptySlave;
    if (const QString refused = modemRefusal(settings.dtr, settings.rts); !refused.isEmpty()) {
        close();
        m_port.failOpen(refused);
    }
}

void TtyLine::releaseLock()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

void TtyLine::close()
{
    // Closing drops what was not sent: a UART's driver would otherwise hold
    // the close until its queue has drained at the line's speed.
    if (!m_pty && m_serial->isOpen())
        ::tcflush(int(m_serial->handle()), TCOFLUSH);
    // The port object puts back the settings the node had before it was
    // opened. A pseudo-terminal still holds what was written and not yet
    // taken by the other end, which would then take it at those settings;
    // so the settings in force stay, as they do on a UART's node.
    termios inForce {};
    const bool keep = m_pty && m_serial->isOpen() && m_lockFd >= 0
                      && ::tcgetattr(int(m_serial->handle()), &inForce) == 0;
    m_serial->close();
    if (keep)
        ::tcsetattr(m_lockFd, TCSANOW, &inForce);
    // With the last descriptor the lock goes, and the node is let go: an
    // adapter that was pulled out can come back under its old name.
    releaseLock();
    m_serial->clearError();
}

// ---- line settings and modem lines ------------------------------------------

// A setting the driver does not take is named; any other failure gives the
// system's reason.
void TtyLine::apply(LineSetting setting, const LineSettings &settings)
{
    const QString what = settingName(setting, settings);
    bool ok = false;
    switch (setting) {
    case LineSetting::Baud:
        ok = settings.baud > 0 && m_serial->setBaudRate(settings.baud);
        break;
    case LineSetting::Parity:
        ok = m_serial->setParity(toQt(settings.parity));
        break;
    case LineSetting::DataBits:
        ok = validDataBits(settings.dataBits) && m_serial->setDataBits(QSerialPort::DataBits(settings.dataBits));
        break;
    case LineSetting::StopBits:
        ok = validStopBits(settings.stopBits) && m_serial->setStopBits(QSerialPort::StopBits(settings.stopBits));
        break;
    }
    if (ok)
        return;
    const QSerialPort::SerialPortError error = m_serial->error();
    const QString why = reason();
    m_serial->clearError();
    if (error == QSerialPort::UnsupportedOperationError)
        m_port.failIO(refusedText(what));
    m_port.failIO(what + QStringLiteral(" nelze nastavit: ") + why);
}

// A pseudo-terminal has no modem lines; on a UART DTR and RTS follow the
// settings (the driver raises both when the node is opened). Returns what
// went wrong, or an empty text.
QString TtyLine::modemRefusal(bool dtr, bool rts)
{
    if (m_pty)
        return QString();
    QString refused;
    if (!m_serial->setDataTerminalReady(dtr))
        refused = QStringLiteral("DTR nelze nastavit: ") + reason();
    else if (!m_serial->setRequestToSend(rts))
        refused = QStringLiteral("RTS nelze nastavit: ") + reason();
    m_serial->clearError();
    return refused;
}

void TtyLine::setModemLines(bool dtr, bool rts)
{
    if (const QString refused = modemRefusal(dtr, rts); !refused.isEmpty())
        m_port.failIO(refused);
}

// ---- moving bytes and line faults ----------------------------------------------

void TtyLine::write(const char *data, int count)
{
    if (m_serial->write(data, count) != count) {
        const QString why = reason();
        m_serial->clearError();
        m_port.failIO(QStringLiteral("zápis selhal: ") + why);
    }
}

qint64 TtyLine::bytesToWrite() const
{
    return m_serial->bytesToWrite();
}

qint64 TtyLine::driverQueue() const
{
    if (!m_serial->isOpen() || m_pty)
        return 0;
    int queued = 0;
    if (::ioctl(m_serial->handle(), TIOCOUTQ, &queued) != 0)
        return 0;
    return std::max(queued, 0);
}

// The port object sleeps in poll() until the line has something or the time
// is up; its bytes come in through onReadyRead() meanwhile, and the bytes
// queued for sending go out too.
bool TtyLine::waitForReadable(int msecs)
{
    const bool got = m_serial->waitForReadyRead(msecs);
    if (!got && m_serial->isOpen())
        m_serial->clearError();
    return got;
}

void TtyLine::onReadyRead()
{
    if (!m_serial->isOpen())
        return;
    const QByteArray chunk = m_serial->readAll();
    if (!chunk.isEmpty())
        m_port.received(chunk);
}

// A line that went away makes the port object report an error on every pass
// of the event loop while the node stays open; the port closes the line on
// the first.
void TtyLine::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError
        && error != QSerialPort::WriteError)
        return;
    m_port.lineFault(reason());
}

void TtyLine::onBytesWritten()
{
    if (m_serial->bytesToWrite() == 0)
        m_port.handedOver();
}

} // namespace orv
