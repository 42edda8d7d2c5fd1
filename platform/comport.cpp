#include "comport.h"

#include "exception.h"
#include "ticks.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace orv {

namespace {

constexpr int DefaultBaud = 19200;
constexpr int DefaultBufferSize = 4096;
// The longest timer a trigger can be armed for: one turn of the 31-bit
// millisecond counter, in ticks.
constexpr qint32 MaxTimerTicks = 39045157;
// The longest pause between two looks at the driver's transmit queue of a
// UART once the port object has handed it everything. The next look comes
// when the bytes queued should have left at the line's speed, sooner than
// this for a short queue, so that the next line follows the last without a
// gap on the wire.
constexpr int DrainPollMaxMs = 10;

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

QString parityName(Parity p)
{
    switch (p) {
    case Parity::None: return QStringLiteral("žádná");
    case Parity::Odd: return QStringLiteral("lichá");
    case Parity::Even: return QStringLiteral("sudá");
    case Parity::Mark: return QStringLiteral("mark");
    case Parity::Space: return QStringLiteral("space");
    }
    return QString();
}

bool validDataBits(quint16 bits) { return bits >= 5 && bits <= 8; }
bool validStopBits(quint16 bits) { return bits == 1 || bits == 2; }

// The reason, in words the user reads, why the port object refused something.
// Every error of the port object and of the system is put into words here.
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

// The device nodes that are the kernel's active consoles, as the kernel names
// them, and the devices behind them.
struct ConsoleInfo {
    QStringList paths;
    QList<dev_t> devices;
};

ConsoleInfo activeConsoles()
{
    ConsoleInfo info;
    QStringList names{QStringLiteral("console")};
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    if (active.open(QIODevice::ReadOnly))
        names += QString::fromLatin1(active.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const QString path = QStringLiteral("/dev/") + name;
        info.paths << path;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode))
            info.devices << st.st_rdev;
    }
    return info;
}

// Whether `canonicalPath` is one of the kernel's active consoles. Looks only at
// names and device numbers; the node is not opened.
bool isConsole(const QString &canonicalPath)
{
    const ConsoleInfo consoles = activeConsoles();
    if (consoles.paths.contains(canonicalPath))
        return true;
    struct stat st {};
    if (::stat(QFile::encodeName(canonicalPath).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        return consoles.devices.contains(st.st_rdev);
    return false;
}

// Whether the node can be a serial port at all, told from the file and the
// kernel's device tree without opening it: a missing node, a file that is no
// device and a device of another kind (such as /dev/null) are refused before
// the port object takes its lock file or opens anything. Returns the reason
// for a refusal, or an empty text. Pseudo-terminals have no entry in the
// device tree and pass.
QString nodeRefusal(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        return reasonText(error == ENOENT || error == ENOTDIR ? QSerialPort::DeviceNotFoundError
                                                              : QSerialPort::UnknownError,
                          QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!S_ISCHR(st.st_mode))
        return reasonText(QSerialPort::UnsupportedOperationError, QString());
    const QString subsystem = QFileInfo(QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                            .arg(major(st.st_rdev))
                                            .arg(minor(st.st_rdev)))
                                  .canonicalFilePath();
    if (!subsystem.isEmpty() && !subsystem.endsWith(QStringLiteral("/tty")))
        return reasonText(QSerialPort::UnsupportedOperationError, QString());
    return QString();
}

// Whether the node is the slave side of a pseudo-terminal (Unix 98 ptys have
// the majors 136 to 143).
bool isPtySlave(const QString &canonicalPath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(canonicalPath).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned int maj = major(st.st_rdev);
        if (maj >= 136 && maj <= 143)
            return true;
    }
    return canonicalPath.startsWith(QStringLiteral("/dev/pts/"));
}

char foldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

// What the port keeps beside the QSerialPort.
//
// The received stream is counted in absolute byte positions from the moment
// the port was opened: `readPos` is the position of the oldest unread byte,
// `recvPos` the end of what has arrived, and `rx` holds the bytes between
// them. The receive buffer keeps everything that arrives, however much; the
// stored inSize() does not cut it.
//
// Events wait in `pending` in the order in which they arose. A data trigger's
// event sits at the position where its pattern starts, a timer's at the end
// of the stream when it expired. Before an event is delivered, the unread
// bytes in front of its position are reported by a data-available event;
// `reportedTo` marks how far the stream has been reported that way, so that
// bytes a handler leaves unread are not reported again until more arrive.
class ComPortPrivate {
public:
    explicit ComPortPrivate(ComPort *q) : q(q) {}

    struct DataTrigger {
        QByteArray pattern;         // case-folded already when ignoreCase
        bool ignoreCase = false;
        qint64 searchFrom = 0;      // a match may not start before this
    };
    struct Pending {
        enum Kind { Data, Timer } kind;
        quint16 handle;
        qint64 pos;
    };

    ComPort *q;
    QSerialPort *port = nullptr;

    // Settings.
    quint16 comNumber = 0;
    qint32 baud = DefaultBaud;
    Parity parity = Parity::None;
    quint16 dataBits = 8;
    quint16 stopBits = 1;
    bool dtr = false;
    bool rts = false;
    int inSize = DefaultBufferSize;
    int outSize = DefaultBufferSize;
    bool autoOpen = true;

    // The open port.
    bool open = false;
    bool pty = false;
    QString node;                   // the node named in messages
    bool faulted = false;           // a line fault is being handled

    // Receiving and events.
    QByteArray rx;
    qint64 readPos = 0;
    qint64 recvPos = 0;
    qint64 reportedTo = 0;
    QByteArray history;             // the last bytes received, for patterns split across reads
    std::map<quint16, DataTrigger> dataTriggers;
    std::map<quint16, QTimer *> timerTriggers;
    quint16 lastHandle = 0;
    std::deque<Pending> pending;
    bool deliveryPosted = false;
    bool delivering = false;
    int waiting = 0;
    QString waitFault;              // a line fault that ended the current wait
    QString explicitNode;           // a node named directly, over the port number's

    // Transmitting.
    bool drainPosted = false;
    bool wroteSinceDrain = false;
    QTimer *drainPoll = nullptr;

    QString configuredNode() const
    {
        return explicitNode.isEmpty() ? ComPort::deviceNode(comNumber) : explicitNode;
    }
    QString portLabel() const
    {
        if (!explicitNode.isEmpty())
            return QStringLiteral("Port ") + (open ? node : explicitNode);
        const QString label = QStringLiteral("Port COM%1").arg(comNumber);
        const QString shown = open ? node : ComPort::deviceNode(comNumber);
        return shown.isEmpty() ? label : label + QStringLiteral(" (") + shown + QLatin1Char(')');
    }
    [[noreturn]] void failOpen(const QString &reason) const
    {
        throw EOpenComm(portLabel() + QStringLiteral(" nelze otevřít: ") + reason);
    }
    [[noreturn]] void failIO(const QString &what) const
    {
        throw ESerialIO(portLabel() + QStringLiteral(": ") + what);
    }
    QString portReason() const { return reasonText(port->error(), port->errorString()); }

    void openPort();
    void closePort();
    void ensureOpen();
    QString applyModemLines();
    void applyLineSetting(bool ok, const QString &what, bool ptyMayRefuse);
    // Stores a line setting and, on an open port, puts it into effect. A
    // setting the port refuses leaves the value in effect stored.
    template <class T>
    void changeLine(T &stored, T value, const std::function<bool()> &apply, const QString &what,
                    bool ptyMayRefuse)
    {
        if (value == stored)
            return;
        const T previous = stored;
        stored = value;
        if (!open)
            return;
        try {
            applyLineSetting(apply(), what, ptyMayRefuse);
        } catch (...) {
            stored = previous;
            throw;
        }
    }

    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void onBytesWritten();
    void postDrainCheck();
    int driverQueue() const;
    int wireMs(int count) const;

    void findPatterns(qint64 chunkStart);
    void schedule();
    bool hasPending() const;
    void deliverOne();
    void dropPending(quint16 handle);
    quint16 newHandle();
};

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
    const QString canonical = QFileInfo(configured).canonicalFilePath();
    const QString target = canonical.isEmpty() ? configured : canonical;
    if (isConsole(target))
        failOpen(QStringLiteral("zařízení je systémová konzole"));
    const QString refused = nodeRefusal(target);
    if (!refused.isEmpty())
        failOpen(refused);
    if (!validDataBits(dataBits))
        failOpen(QStringLiteral("nepodporovaný počet datových bitů %1").arg(dataBits));
    if (!validStopBits(stopBits))
        failOpen(QStringLiteral("nepodporovaný počet stop bitů %1").arg(stopBits));
    if (baud <= 0)
        failOpen(QStringLiteral("nepodporovaná rychlost %1 Bd").arg(baud));

    port->setPortName(target);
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
    pty = isPtySlave(target);
    open = true;
    faulted = false;
    rx.clear();
    history.clear();
    readPos = recvPos = reportedTo = 0;
    const QString modemRefused = applyModemLines();
    if (!modemRefused.isEmpty()) {
        closePort();
        failOpen(modemRefused);
    }
}

// Closing ends everything that belongs to this opening of the port: the bytes
// received and not read, the bytes not yet sent, and the data-available and
// data-trigger events of those bytes. The triggers belong to the port object
// and stay: data triggers look at the next opening's stream from its start,
// and timers run on and their expiries, delivered or not, are kept.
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
    rx.clear();
    history.clear();
    readPos = recvPos = reportedTo = 0;
    for (auto &[handle, t] : dataTriggers)
        t.searchFrom = 0;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const Pending &p) { return p.kind == Pending::Data; }),
                  pending.end());
    // The stream positions start again at 0; a timer's expiry stays in front
    // of whatever the next opening receives.
    for (Pending &p : pending)
        p.pos = 0;
    drainPoll->stop();
    wroteSinceDrain = false;
}

void ComPortPrivate::ensureOpen()
{
    if (open)
        return;
    if (!autoOpen)
        failIO(QStringLiteral("port není otevřen"));
    openPort();
}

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

// ---- receiving --------------------------------------------------------------

// Takes everything the port object has read. While waitForData() blocks this
// runs inside the wait, so it only buffers and queues; the events are
// delivered from the event loop.
void ComPortPrivate::onReadyRead()
{
    if (!open)
        return;
    const QByteArray chunk = port->readAll();
    if (chunk.isEmpty())
        return;
    const qint64 chunkStart = recvPos;
    rx += chunk;
    recvPos += chunk.size();
    findPatterns(chunkStart);
    schedule();
}

// Looks for every data trigger's pattern in the bytes from `chunkStart` on,
// including matches that began in bytes received before.
void ComPortPrivate::findPatterns(qint64 chunkStart)
{
    qsizetype longest = 1;
    for (const auto &[handle, t] : dataTriggers)
        longest = std::max(longest, t.pattern.size());

    // The bytes from `windowStart` to recvPos: the tail kept from earlier
    // reads, then the unread bytes of this read (all of them are still in rx).
    const QByteArray window = history + rx.right(recvPos - chunkStart);
    const qint64 windowStart = chunkStart - history.size();

    std::vector<Pending> found;
    for (auto &[handle, t] : dataTriggers) {
        const qsizetype len = t.pattern.size();
        qint64 pos = std::max({t.searchFrom, windowStart, chunkStart - len + 1});
        while (pos + len <= recvPos) {
            const char *at = window.constData() + (pos - windowStart);
            bool match = true;
            for (qsizetype i = 0; i < len && match; ++i)
                match = (t.ignoreCase ? foldCase(at[i]) : at[i]) == t.pattern[i];
            if (match) {
                found.push_back({Pending::Data, handle, pos});
                t.searchFrom = pos + len;
                pos += len;
            } else {
                ++pos;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Pending &a, const Pending &b) { return a.pos < b.pos; });
    pending.insert(pending.end(), found.begin(), found.end());

    history = window.right(std::min<qsizetype>(longest - 1, window.size()));
}

// ---- events -----------------------------------------------------------------

bool ComPortPrivate::hasPending() const
{
    return !pending.empty() || std::max(reportedTo, readPos) < recvPos;
}

void ComPortPrivate::schedule()
{
    if (deliveryPosted || !hasPending())
        return;
    deliveryPosted = true;
    QMetaObject::invokeMethod(q, [this] {
        deliveryPosted = false;
        deliverOne();
    }, Qt::QueuedConnection);
}

// Delivers the next event, one per pass of the event loop. Nothing is
// delivered while a handler runs (a modal dialog in a handler runs a nested
// loop) or while waitForData() blocks; the event waits until they are over.
void ComPortPrivate::deliverOne()
{
    if (delivering || waiting > 0 || !hasPending())
        return;

    enum { None, Avail, Data, Timer } kind = None;
    quint16 value = 0;
    while (kind == None && hasPending()) {
        const qint64 next = pending.empty() ? recvPos : pending.front().pos;
        if (std::max(reportedTo, readPos) < next) {
            // Unread bytes in front of the next event that were not reported
            // yet, with those reported before and left unread.
            kind = Avail;
            // A count holds at most 65535; what lies beyond is reported by
            // the next data-available event.
            const qint64 count = std::min<qint64>(next - readPos, 0xFFFF);
            value = quint16(count);
            reportedTo = readPos + count;
        } else if (!pending.empty()) {
            const Pending p = pending.front();
            pending.pop_front();
            kind = p.kind == Pending::Data ? Data : Timer;
            value = p.handle;
        }
    }

    if (kind == None) {
        schedule();
        return;
    }
    QPointer<ComPort> alive(q);
    delivering = true;
    try {
        if (kind == Avail)
            emit q->triggerAvail(value);
        else if (kind == Data)
            emit q->triggerData(value);
        else
            emit q->triggerTimer(value);
    } catch (...) {
        // An exception that escapes a receiver ends that event and nothing more.
    }
    if (!alive)
        return;
    delivering = false;
    schedule();
}

void ComPortPrivate::dropPending(quint16 handle)
{
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [handle](const Pending &p) { return p.handle == handle; }),
                  pending.end());
}

quint16 ComPortPrivate::newHandle()
{
    do {
        ++lastHandle;
    } while (lastHandle == 0 || dataTriggers.count(lastHandle) || timerTriggers.count(lastHandle));
    return lastHandle;
}

// ---- line faults ------------------------------------------------------------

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

// How long `count` bytes take on the wire at the current line settings, in
// ms, rounded up.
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

// ---- ComPort ----------------------------------------------------------------

ComPort::ComPort(QObject *parent)
    : QObject(parent), d(std::make_unique<ComPortPrivate>(this))
{
    d->port = new QSerialPort(this);
    d->drainPoll = new QTimer(this);
    d->drainPoll->setSingleShot(true);
    d->drainPoll->setTimerType(Qt::PreciseTimer);
    connect(d->drainPoll, &QTimer::timeout, this, [this] { d->postDrainCheck(); });
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->onReadyRead(); });
    connect(d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { d->onError(e); });
    connect(d->port, &QSerialPort::bytesWritten, this, [this] { d->onBytesWritten(); });
}

ComPort::~ComPort()
{
    d->closePort();
}

QString ComPort::deviceNode(int comNumber)
{
    if (comNumber < 1 || comNumber > 4)
        return QString();
    const QByteArray variable = "ORVELIN_COM" + QByteArray::number(comNumber);
    const QString mapped = qEnvironmentVariable(variable.constData());
    if (!mapped.isEmpty())
        return mapped;
    return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
}

void ComPort::setExplicitNode(const QString &node) { d->explicitNode = node; }
QString ComPort::explicitNode() const { return d->explicitNode; }

quint16 ComPort::comNumber() const { return d->comNumber; }

void ComPort::setComNumber(quint16 number)
{
    if (number == d->comNumber)
        return;
    const bool wasOpen = d->open;
    d->closePort();
    d->comNumber = number;
    if (wasOpen)
        d->openPort();
}

qint32 ComPort::baud() const { return d->baud; }

void ComPort::setBaud(qint32 baud)
{
    d->changeLine(d->baud, baud, [&] { return baud > 0 && d->port->setBaudRate(baud); },
                  QStringLiteral("rychlost %1 Bd").arg(baud), false);
}

Parity ComPort::parity() const { return d->parity; }

void ComPort::setParity(Parity parity)
{
    d->changeLine(d->parity, parity, [&] { return d->port->setParity(toQt(parity)); },
                  QStringLiteral("parita %1").arg(parityName(parity)), true);
}

quint16 ComPort::dataBits() const { return d->dataBits; }

void ComPort::setDataBits(quint16 bits)
{
    d->changeLine(d->dataBits, bits,
                  [&] { return validDataBits(bits) && d->port->setDataBits(QSerialPort::DataBits(bits)); },
                  QStringLiteral("počet datových bitů %1").arg(bits), validDataBits(bits));
}

quint16 ComPort::stopBits() const { return d->stopBits; }

void ComPort::setStopBits(quint16 bits)
{
    d->changeLine(d->stopBits, bits,
                  [&] { return validStopBits(bits) && d->port->setStopBits(QSerialPort::StopBits(bits)); },
                  QStringLiteral("počet stop bitů %1").arg(bits), false);
}

bool ComPort::dtr() const { return d->dtr; }

void ComPort::setDtr(bool on)
{
    if (on == d->dtr)
        return;
    d->dtr = on;
    if (d->open) {
        const QString refused = d->applyModemLines();
        if (!refused.isEmpty())
            d->failIO(refused);
    }
}

bool ComPort::rts() const { return d->rts; }

void ComPort::setRts(bool on)
{
    if (on == d->rts)
        return;
    d->rts = on;
    if (d->open) {
        const QString refused = d->applyModemLines();
        if (!refused.isEmpty())
            d->failIO(refused);
    }
}

int ComPort::inSize() const { return d->inSize; }
int ComPort::outSize() const { return d->outSize; }
void ComPort::setInSize(int bytes) { d->inSize = bytes; }
void ComPort::setOutSize(int bytes) { d->outSize = bytes; }
bool ComPort::autoOpen() const { return d->autoOpen; }
void ComPort::setAutoOpen(bool on) { d->autoOpen = on; }

bool ComPort::isOpen() const { return d->open; }

void ComPort::setOpen(bool open)
{
    if (open)
        d->openPort();
    else
        d->closePort();
}

void ComPort::putChar(char byte)
{
    putBlock(&byte, 1);
}

void ComPort::putString(const QByteArray &bytes)
{
    putBlock(bytes.constData(), int(bytes.size()));
}

void ComPort::putBlock(const char *data, int count)
{
    d->ensureOpen();
    if (count <= 0)
        return;
    if (count > outBuffFree())
        d->failIO(QStringLiteral("v odesílací frontě není místo"));
    if (d->port->write(data, count) != count) {
        const QString reason = d->portReason();
        d->port->clearError();
        d->failIO(QStringLiteral("zápis selhal: ") + reason);
    }
    d->wroteSinceDrain = true;
    emit queued(count);
}

int ComPort::outBuffFree() const
{
    return std::max(0, d->outSize - outBuffUsed());
}

int ComPort::wireTimeMs(int count) const { return d->wireMs(count); }

int ComPort::outBuffUsed() const
{
    if (!d->open)
        return 0;
    const qint64 used = d->port->bytesToWrite() + d->driverQueue();
    return int(std::min<qint64>(used, std::numeric_limits<int>::max()));
}

int ComPort::charReady() const
{
    return int(d->rx.size());
}

char ComPort::getChar()
{
    d->ensureOpen();
    if (d->rx.isEmpty())
        d->failIO(QStringLiteral("v přijímací frontě není žádný znak"));
    const char byte = d->rx.front();
    d->rx.remove(0, 1);
    ++d->readPos;
    return byte;
}

bool ComPort::getBlock(char *data, int count)
{
    d->ensureOpen();
    if (count <= 0)
        return true;
    if (d->rx.size() < count)
        return false;
    std::copy_n(d->rx.constData(), count, data);
    d->rx.remove(0, count);
    d->readPos += count;
    return true;
}

bool ComPort::waitForData(int msecs)
{
    return waitForBytes(1, msecs);
}

bool ComPort::waitForBytes(int count, int msecs)
{
    d->ensureOpen();
    count = std::max(count, 1);
    if (d->rx.size() >= count)
        return true;
    // The port object sleeps in poll() until the line has something or the
    // time is up; its bytes come in through onReadyRead() meanwhile, and the
    // bytes queued for sending go out too.
    ++d->waiting;
    d->waitFault.clear();
    const QDeadlineTimer deadline(std::max(msecs, 0));
    do {
        const bool got = d->port->waitForReadyRead(int(deadline.remainingTime()));
        if (!d->open)
            break;
        if (!got)
            d->port->clearError();
        if (d->rx.size() >= count)
            break;
    } while (!deadline.hasExpired());
    --d->waiting;
    d->schedule();
    if (!d->waitFault.isEmpty())
        throw ESerialIO(std::exchange(d->waitFault, QString()));
    return d->rx.size() >= count;
}

quint16 ComPort::addDataTrigger(const QByteArray &pattern, bool ignoreCase)
{
    d->ensureOpen();
    if (pattern.isEmpty())
        d->failIO(QStringLiteral("spouštěč potřebuje neprázdný vzor"));
    ComPortPrivate::DataTrigger trigger;
    trigger.ignoreCase = ignoreCase;
    trigger.pattern = pattern;
    if (ignoreCase)
        std::transform(trigger.pattern.begin(), trigger.pattern.end(), trigger.pattern.begin(), foldCase);
    // Only what arrives from now on can set the trigger off.
    trigger.searchFrom = d->recvPos;
    const quint16 handle = d->newHandle();
    d->dataTriggers.emplace(handle, trigger);
    return handle;
}

quint16 ComPort::addTimerTrigger()
{
    d->ensureOpen();
    const quint16 handle = d->newHandle();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, handle] {
        d->pending.push_back({ComPortPrivate::Pending::Timer, handle, d->recvPos});
        d->schedule();
    });
    d->timerTriggers.emplace(handle, timer);
    return handle;
}

void ComPort::setTimerTrigger(quint16 handle, qint32 ticks, bool activate)
{
    const auto it = d->timerTriggers.find(handle);
    if (it == d->timerTriggers.end())
        return;
    // Arming anew or disarming also withdraws an expiry not yet delivered.
    it->second->stop();
    d->dropPending(handle);
    if (activate)
        it->second->start(std::clamp(ticks, 0, MaxTimerTicks) * TickMs);
}

void ComPort::removeTrigger(quint16 handle)
{
    if (d->dataTriggers.erase(handle) == 0) {
        const auto it = d->timerTriggers.find(handle);
        if (it == d->timerTriggers.end())
            return;
        delete it->second;
        d->timerTriggers.erase(it);
    }
    d->dropPending(handle);
}

} // namespace orv
