// The serial port layer, with a pseudo-terminal as the device on the other end.

#include "testutil.h"
#include "lockholder.h"
#include "serial/comport.h"
#include "ports/comnodes.h"
#include "serial/porterrors.h"
#include "serial/ttyline.h"
#include "core/exception.h"
#include "core/systemerror.h"
#include "link/exchange.h"
#include "pty/pty.h"
#include "core/ticks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

using orv::ComPort;
using orv::Parity;
using orv::sim::Pty;

using orvtest::LockHolder;
using orvtest::mapPort;
using orvtest::missingNode;
using orvtest::peerGets;

namespace {

// Received bytes as the event log shows them: CR as "|".
QString shown(const QByteArray &bytes)
{
    // Latin-1 turns each byte into exactly one character. Only CR is replaced: a line feed stays
    // as it is, as the expected logs in removeTrigger() show.
    return QString::fromLatin1(bytes).replace(QLatin1Char('\r'), QLatin1Char('|'));
}

// The device number identifies a terminal whatever path or link leads to it. It is 0 when the node
// cannot be examined, so take it while the node still exists.
dev_t deviceOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_rdev : dev_t(0);
}

// Descriptors of this process that are open on the device `device`; they are
// found also after the node has gone.
int descriptorsOn(dev_t device)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links to whatever is open. Without QDir::System those that lead to devices
    // would be filtered out.
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        struct stat st {};
        // stat() follows the /proc link to the open file itself, not to a path, which is why a
        // vanished node does not matter. The descriptor used for listing the directory is no
        // character device and is not counted.
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 && S_ISCHR(st.st_mode))
            count += st.st_rdev == device;
    }
    return count;
}


// Processor time the calling thread has used, in ms.
qint64 threadCpuMs()
{
    // This clock counts the calling thread alone, so work done by a device thread does not distort
    // the figure. Fractions of a millisecond are cut off.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Lets the event loop deliver whatever has been posted, so that a test can
// see that nothing more comes.
void settle()
{
    // One pass is not enough, since handling a posted event can post another. processEvents() does
    // not wait, so a timer that is still running is not covered.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// What is in force on the line, as the device's end of the pseudo-terminal
// sees it: the baud rate and the stop bits, and the odd-parity bit. The pty
// driver forces 8 data bits and clears the parity enable bit, but would keep
// the odd-parity bit; the port puts no parity and no data bits on a pty at
// all (a pty that was left with parity refuses the next opening), so no
// parity may show here whatever the port was asked for. Parity, 7 data bits
// and the modem lines (a pty has none) are seen on real UARTs by the test bed
// (tests/vm).
struct InForce {
    Pty::LineSettings line;
    bool oddParity = false;
    bool operator==(const InForce &) const = default;
};

char *toString(const InForce &f)
{
    return QTest::toString(QStringLiteral("%1 Bd, %2 stop bits%3")
                               .arg(f.line.baud)
                               .arg(f.line.stopBits)
                               .arg(f.oddParity ? QStringLiteral(", odd parity") : QString()));
}

InForce inForce(const Pty &pty)
{
    termios tio{};
    const bool odd = tcgetattr(pty.masterFd(), &tio) == 0 && (tio.c_cflag & PARODD);
    return {pty.lineSettings(), odd};
}

// Sets the terminal's speed and stop bits through the master, behind the
// port's back.
void setLineBehindPortsBack(const Pty &pty, speed_t speed, bool twoStopBits)
{
    termios tio{};
    // The present attributes are read first so that only speed and stop bits change. On Linux a
    // call on the master acts on the settings that the slave side sees.
    QCOMPARE(tcgetattr(pty.masterFd(), &tio), 0);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (twoStopBits)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    QCOMPARE(tcsetattr(pty.masterFd(), TCSANOW, &tio), 0);
}

// A port (COM2 unless told otherwise) with a pseudo-terminal behind it.
struct Line {
    Pty pty;
    ComPort port;
    explicit Line(int number = 2)
    {
        mapPort(number, pty.slavePath());
        port.setTarget(orv::comPortTarget(number));
    }
};

// Writes the port's events into a log: "a2:AB" for a data-available event
// with Count 2 whose handler read A and B, "d:cr" for the data trigger named
// "cr", "t:poll" for the timer trigger named "poll".
struct Recorder {
    // The handlers installed below hold a pointer to this Recorder, so it has to stay where it is
    // for as long as the port delivers events.
    ComPort &port;
    QStringList log;
    // Trigger handle to the name used in the log. An event with a handle not entered here is
    // logged as "?".
    QHash<quint16, QString> names;
    bool readAvail = true;          // the avail handler reads Count bytes
    // The exception is thrown after the event has been logged, so the log shows that the handler
    // was reached.
    bool throwInAvail = false;
    // Runs inside the first data-available event after it is set, once that event is in the log;
    // tests use it to play a handler that takes long.
    std::function<void()> onceInAvail;
    // Runs at the end of each timer event and gets the trigger's name.
    std::function<void(const QString &)> afterTimer;
    // Handlers running at this moment. A maxDepth of 1 at the end of a test proves that no handler
    // was entered while another was still running.
    int depth = 0;
    int maxDepth = 0;

    // Counts a handler in and out. The destructor also runs when the handler throws, so depth
    // stays right with throwInAvail.
    struct Enter {
        Recorder &r;
        explicit Enter(Recorder &r) : r(r) { r.maxDepth = std::max(r.maxDepth, ++r.depth); }
        ~Enter() { --r.depth; }
    };

    explicit Recorder(ComPort &p) : port(p)
    {
        QObject::connect(&port, &ComPort::triggerAvail, [this](quint16 count) {
            Enter e(*this);
            QByteArray got;
            if (readAvail) {
                got.resize(count);
                if (!port.getBlock(got.data(), count))
                    got = "?";
            }
            log << QStringLiteral("a%1:%2").arg(count).arg(shown(got));
            if (onceInAvail)
                std::exchange(onceInAvail, nullptr)();
            if (throwInAvail)
                throw std::runtime_error("handler failed");
        });
        QObject::connect(&port, &ComPort::triggerData, [this](quint16 handle) {
            Enter e(*this);
            log << QStringLiteral("d:") + names.value(handle, QStringLiteral("?"));
        });
        QObject::connect(&port, &ComPort::triggerTimer, [this](quint16 handle) {
            Enter e(*this);
            const QString name = names.value(handle, QStringLiteral("?"));
            log << QStringLiteral("t:") + name;
            if (afterTimer)
                afterTimer(name);
        });
    }
    quint16 addData(const QString &name, const QByteArray &pattern, bool ignoreCase = false)
    {
        const quint16 handle = port.addDataTrigger(pattern, ignoreCase);
        names.insert(handle, name);
        return handle;
    }
    quint16 addTimer(const QString &name)
    {
        const quint16 handle = port.addTimerTrigger();
        names.insert(handle, name);
        return handle;
    }
    QString text() const { return log.join(QLatin1Char(' ')); }
};

} // namespace

class TestComPort : public QObject {
    Q_OBJECT

private slots:
    void init();

    // Settings
    void settingTakesEffectOnOpenPort_data();
    void settingTakesEffectOnOpenPort();
    void equalValueLeavesPortAlone_data();
    void equalValueLeavesPortAlone();
    void closedPortStoresAndOpensWithStoredSettings();
    void explicitNodeOverTheNumber();
    void newNumberReopensOnOtherPort();
    void newNumberThatCannotOpenLeavesPortClosed();

    // Opening
    void openErrors_data();
    void openErrors();
    void opensOnFirstUse_data();
    void opensOnFirstUse();
    void openingDropsWhatCameBefore_data();
    void openingDropsWhatCameBefore();
    void portHeldByAnotherProgramIsRefusedUntouched_data();
    void portHeldByAnotherProgramIsRefusedUntouched();
    void ownLockIsSeenByOtherPrograms();
    void ptyOpensEveryTimeWhateverTheParity_data();
    void ptyOpensEveryTimeWhateverTheParity();
    void refusedLineSettingIsNamed_data();
    void refusedLineSettingIsNamed();

    // Sending and receiving
    void bytesReachPeerInOrder();
    void sendThatDoesNotFitIsRefusedWhole_data();
    void sendThatDoesNotFitIsRefusedWhole();
    void receivedBytesAreReadOldestFirst();
    void answerAwaitedWithoutEventLoop();
    void waitSleepsUntilItsDeadline_data();
    void waitSleepsUntilItsDeadline();
    void drainedOnceWhenEverythingHasLeft();

    // Events
    void eventOrder_data();
    void eventOrder();
    void exceptionInHandlerIsDropped();
    void eventsAreNotNested();
    void timerTrigger_data();
    void timerTrigger();
    void removeTrigger();
    void eventsHeldDuringWait_data();
    void eventsHeldDuringWait();
    void countsAboveTheLimitAreReportedInTurn();
    void fullCountLeftUnreadWaitsForTheReader();
    void triggersOutliveReopening_data();
    void triggersOutliveReopening();
    void timerFiresWhileClosedAndItsSendReopens();
    void closeWithdrawsEventsOfDroppedBytesOnly();

    // Faults
    void systemErrorsInWords_data();
    void systemErrorsInWords();
    void hangUpClosesPortAndReportsOnce_data();
    void hangUpClosesPortAndReportsOnce();
    void hangUpDuringExchangeIsOneErrorAndPortReopens();
};

// No test may reach a real serial port, also when run by hand.
void TestComPort::init()
{
    // Runs before each test and each table row, so a mapping made by one does not reach the next.
    // Tests then map the numbers they need.
    for (int n = 1; n <= 4; ++n)
        mapPort(n, missingNode(n));
}

// ---- settings ---------------------------------------------------------------

enum class Setting { Baud, StopBits, Parity, DataBits, Dtr, Rts, ComNumber };
// Lets the enum be a column of a test table; the same goes for the enums further down.
Q_DECLARE_METATYPE(Setting)

static void apply(ComPort &port, Setting setting, int value)
{
    switch (setting) {
    case Setting::Baud: port.setBaud(value); break;
    case Setting::StopBits: port.setStopBits(quint16(value)); break;
    case Setting::Parity: port.setParity(Parity(value)); break;
    case Setting::DataBits: port.setDataBits(quint16(value)); break;
    case Setting::Dtr: port.setDtr(value != 0); break;
    case Setting::Rts: port.setRts(value != 0); break;
    case Setting::ComNumber: port.setTarget(orv::comPortTarget(value)); break;
    }
}

// The COM number a port is on, 0 when it is on no COM number.
static int comNumberOf(const ComPort &port)
{
    const QString &name = port.target().name;
    return name.startsWith(QLatin1String("COM")) ? name.mid(3).toInt() : 0;
}

static int read(const ComPort &port, Setting setting)
{
    switch (setting) {
    case Setting::Baud: return port.baud();
    case Setting::StopBits: return port.stopBits();
    case Setting::Parity: return int(port.parity());
    case Setting::DataBits: return port.dataBits();
    case Setting::Dtr: return port.dtr();
    case Setting::Rts: return port.rts();
    case Setting::ComNumber: return comNumberOf(port);
    }
    return -1;
}

void TestComPort::settingTakesEffectOnOpenPort_data()
{
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<int>("value");
    QTest::addColumn<InForce>("seen");   // by the device, once set

    QTest::newRow("baud") << Setting::Baud << 1200 << InForce{{1200, 1}};
    QTest::newRow("stop bits") << Setting::StopBits << 2 << InForce{{19200, 2}};
    // None of these is put on a pty (see InForce); the port goes on.
    QTest::newRow("odd parity") << Setting::Parity << int(Parity::Odd) << InForce{{19200, 1}};
    QTest::newRow("even parity") << Setting::Parity << int(Parity::Even) << InForce{{19200, 1}};
    QTest::newRow("7 data bits") << Setting::DataBits << 7 << InForce{{19200, 1}};
    QTest::newRow("DTR") << Setting::Dtr << 1 << InForce{{19200, 1}};
    QTest::newRow("RTS") << Setting::Rts << 1 << InForce{{19200, 1}};
}

void TestComPort::settingTakesEffectOnOpenPort()
{
    QFETCH(Setting, setting);
    QFETCH(int, value);
    QFETCH(InForce, seen);

    Line line;
    line.port.setOpen(true);
    QCOMPARE(inForce(line.pty), (InForce{{19200, 1}}));

    apply(line.port, setting, value);

    QCOMPARE(inForce(line.pty), seen);
    // The port keeps what it was asked for also where the pty refused it: a
    // UART's next opening takes it.
    QCOMPARE(read(line.port, setting), value);
    QVERIFY(line.port.isOpen());
    line.port.putString("ok");
    QCOMPARE(peerGets(line.pty, 2), QByteArray("ok"));
}

void TestComPort::equalValueLeavesPortAlone_data()
{
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<int>("value");

    // These are the values a new port holds, as closedPortStoresAndOpensWithStoredSettings()
    // checks; the number is the one Line uses by default.
    QTest::newRow("baud") << Setting::Baud << 19200;
    QTest::newRow("stop bits") << Setting::StopBits << 1;
    QTest::newRow("parity") << Setting::Parity << int(Parity::None);
    QTest::newRow("data bits") << Setting::DataBits << 8;
    QTest::newRow("DTR") << Setting::Dtr << 0;
    QTest::newRow("RTS") << Setting::Rts << 0;
    QTest::newRow("port number") << Setting::ComNumber << 2;
}

// Applying a value again, or reopening the port, would put the terminal's
// speed back to what the port holds and drop the unread bytes.
void TestComPort::equalValueLeavesPortAlone()
{
    QFETCH(Setting, setting);
    QFETCH(int, value);

    Line line;
    line.port.setOpen(true);
    // Two marks show whether the port was touched: an unread byte, which reopening would drop, and
    // line settings of 300 baud and 2 stop bits, which differ from the port's own 19200 and 1.
    line.pty.write("x");
    QTRY_COMPARE(line.port.charReady(), 1);
    setLineBehindPortsBack(line.pty, B300, true);

    apply(line.port, setting, value);

    QCOMPARE(line.pty.lineSettings(), (Pty::LineSettings{300, 2}));
    QVERIFY(line.port.isOpen());
    QCOMPARE(line.port.charReady(), 1);
}

void TestComPort::closedPortStoresAndOpensWithStoredSettings()
{
    Line line;
    ComPort &port = line.port;
    QCOMPARE(port.baud(), 19200);
    QCOMPARE(port.parity(), Parity::None);
    QCOMPARE(port.dataBits(), quint16(8));
    QCOMPARE(port.stopBits(), quint16(1));
    QVERIFY(!port.dtr() && !port.rts());
    QCOMPARE(port.outSize(), 4096);
    QVERIFY(ComPort().target().name.isEmpty());

    const InForce before = inForce(line.pty);
    port.setBaud(1200);
    port.setStopBits(2);
    port.setParity(Parity::Odd);
    port.setDataBits(7);
    QVERIFY(!port.isOpen());
    QCOMPARE(inForce(line.pty), before);

    port.setOpen(true);
    QCOMPARE(inForce(line.pty), (InForce{{1200, 2}}));   // no parity on a pty
    QCOMPARE(port.parity(), Parity::Odd);
    QCOMPARE(port.dataBits(), quint16(7));   // no trace on a pty (see InForce)

    port.setOpen(false);
    QVERIFY(!port.isOpen());
    QCOMPARE(descriptorsOn(deviceOf(line.pty.slavePath())), 1);   // the pty's own
}

void TestComPort::newNumberReopensOnOtherPort()
{
    Pty three;   // outlives the port that ends up on it
    mapPort(3, three.slavePath());
    Line two(2);
    two.port.setOpen(true);
    two.port.setBaud(9600);

    two.port.setTarget(orv::comPortTarget(3));

    QVERIFY(two.port.isOpen());
    QCOMPARE(three.lineSettings().baud, 9600);
    two.port.putChar('z');
    QCOMPARE(peerGets(three, 1), QByteArray("z"));
    // COM2 has been let go: another port object can have it.
    ComPort other;
    other.setTarget(orv::comPortTarget(2));
    other.setOpen(true);
}

// A node named directly (a command line's --port /dev/ttyUSB0) is opened
// whatever the port number, and messages name it alone.
void TestComPort::explicitNodeOverTheNumber()
{
    Pty device;
    orv::ComPort port;
    port.setTarget({QStringLiteral("/nonexistent/orvelin-usb"), {}});
    try {
        port.setOpen(true);
        QFAIL("no EOpenComm");
    } catch (const orv::EOpenComm &e) {
        QCOMPARE(e.message(), QStringLiteral("Port /nonexistent/orvelin-usb nelze otevřít: zařízení neexistuje"));
    }
    port.setTarget({device.slavePath(), {}});
    port.putChar('x');
    QCOMPARE(peerGets(device, 1), QByteArray("x"));
    QVERIFY(port.target().findNode == nullptr);
}

void TestComPort::newNumberThatCannotOpenLeavesPortClosed()
{
    Pty four;   // outlives the port that ends up on it
    Line line;
    line.port.setOpen(true);

    try {
        line.port.setTarget(orv::comPortTarget(4));
        QFAIL("no EOpenComm");
    } catch (const orv::EOpenComm &e) {
        QCOMPARE(e.message(), QStringLiteral("Port COM4 (%1) nelze otevřít: zařízení neexistuje").arg(missingNode(4)));
    }
    QVERIFY(!line.port.isOpen());
    QCOMPARE(line.port.target().name, QStringLiteral("COM4"));

    // The next operation that needs the port tries again.
    mapPort(4, four.slavePath());
    line.port.putChar('q');
    QVERIFY(line.port.isOpen());
    QCOMPARE(peerGets(four, 1), QByteArray("q"));
}

// ---- opening ----------------------------------------------------------------

enum class Node { Missing, DevNull, RegularFile, InUse, None };
Q_DECLARE_METATYPE(Node)

void TestComPort::openErrors_data()
{
    QTest::addColumn<Node>("node");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("reason");   // after "Port COMn (node) nelze otevřít: "

    QTest::newRow("missing node") << Node::Missing << 1 << "zařízení neexistuje";
    QTest::newRow("/dev/null") << Node::DevNull << 3 << "zařízení není sériový port";
    QTest::newRow("regular file") << Node::RegularFile << 3 << "zařízení není sériový port";
    QTest::newRow("in use") << Node::InUse << 3 << "port používá jiný program";
    QTest::newRow("no port") << Node::None << 0 << "není zvolen žádný port";
    QTest::newRow("port 5") << Node::None << 5 << "port nemá přiřazené zařízení";
}

void TestComPort::openErrors()
{
    QFETCH(Node, node);
    QFETCH(int, number);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    Pty pty;
    ComPort holder;
    QString path = missingNode(number);
    switch (node) {
    case Node::Missing:
    case Node::None:
        break;
    case Node::DevNull:
        path = QStringLiteral("/dev/null");
        break;
    case Node::RegularFile: {
        path = dir.filePath(QStringLiteral("port"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    case Node::InUse:
        path = pty.slavePath();
        mapPort(1, path);
        holder.setTarget(orv::comPortTarget(1));
        holder.setOpen(true);
        break;
    }
    if (node != Node::None)
        mapPort(number, path);
    const QString expected = number == 0 ? QStringLiteral("Port nelze otevřít: %1").arg(reason)
        : node == Node::None
        ? QStringLiteral("Port COM%1 nelze otevřít: %2").arg(number).arg(reason)
        : QStringLiteral("Port COM%1 (%2) nelze otevřít: %3").arg(number).arg(path, reason);

    ComPort port;
    if (number != 0)
        port.setTarget(orv::comPortTarget(number));
    // Opening by hand and opening on first use fail alike.
    for (const auto &open : {std::function<void()>([&] { port.setOpen(true); }),
                             std::function<void()>([&] { port.putChar('x'); })}) {
        try {
            open();
            QFAIL("no EOpenComm");
        } catch (const orv::EOpenComm &e) {
            QCOMPARE(e.message(), expected);
        }
        QVERIFY(!port.isOpen());
    }
}

// tio and picocom lock a port with flock(); a port they hold is refused at
// once, before anything is sent or the line is set.
void TestComPort::portHeldByAnotherProgramIsRefusedUntouched_data()
{
    QTest::addColumn<bool>("qtLock");
    // tio and picocom take flock() on the node; a program on Qt's port object
    // takes its lock file (and sets TIOCEXCL, which root passes by).
    QTest::newRow("flock") << false;
    QTest::newRow("Qt's lock file") << true;
}

void TestComPort::portHeldByAnotherProgramIsRefusedUntouched()
{
    QFETCH(bool, qtLock);
    Line line;
    setLineBehindPortsBack(line.pty, B300, true);
    std::unique_ptr<LockHolder> other;
    QSerialPort qtPort;
    if (qtLock) {
        qtPort.setPortName(line.pty.slavePath());
        QVERIFY(qtPort.open(QIODevice::ReadWrite));
        setLineBehindPortsBack(line.pty, B300, true);
    } else {
        other = std::make_unique<LockHolder>(line.pty.slavePath());
        QVERIFY(other->held());
    }
    line.port.setBaud(9600);

    for (const auto &open : {std::function<void()>([&] { line.port.setOpen(true); }),
                             std::function<void()>([&] { line.port.putChar('x'); })}) {
        try {
            open();
            QFAIL("no EPortInUse");
        } catch (const orv::EPortInUse &e) {
            QCOMPARE(e.message(), QStringLiteral("Port COM2 (%1) nelze otevřít: port používá jiný program")
                                      .arg(line.pty.slavePath()));
            QCOMPARE(e.reason(), QStringLiteral("port používá jiný program"));
        }
        QVERIFY(!line.port.isOpen());
    }
    QCOMPARE(line.pty.lineSettings(), (Pty::LineSettings{300, 2}));
    QCOMPARE(line.pty.readUntilQuiet(50, 200), QByteArray());
}

void TestComPort::ownLockIsSeenByOtherPrograms()
{
    Line line;
    const QString slave = line.pty.slavePath();
    QCOMPARE(orvtest::lockFromAnotherProcess(slave), 0);
    line.port.setOpen(true);
    QCOMPARE(orvtest::lockFromAnotherProcess(slave), EWOULDBLOCK);
    line.port.setOpen(false);
    QCOMPARE(orvtest::lockFromAnotherProcess(slave), 0);
}

void TestComPort::ptyOpensEveryTimeWhateverTheParity_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("RS 485 service link, 1200/8/E/1") << 1200 << int(Parity::Even) << 8 << 1;
    QTest::newRow("a data line, 2400/7/O/2") << 2400 << int(Parity::Odd) << 7 << 2;
}

// The pty driver drops parity and data bits; a setting it dropped must not
// make the next opening fail.
void TestComPort::ptyOpensEveryTimeWhateverTheParity()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    Line line;
    ComPort &port = line.port;
    port.setBaud(baud);
    port.setParity(Parity(parity));
    port.setDataBits(quint16(dataBits));
    port.setStopBits(quint16(stopBits));
    for (char n = '0'; n <= '9'; ++n) {
        port.putChar(n);
        QCOMPARE(peerGets(line.pty, 1), QByteArray(1, n));
        QCOMPARE(line.pty.lineSettings(), (Pty::LineSettings{baud, stopBits}));
        port.setOpen(false);
    }
    QCOMPARE(port.parity(), Parity(parity));
    QCOMPARE(port.dataBits(), quint16(dataBits));
}

void TestComPort::refusedLineSettingIsNamed_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<QString>("refused");
    QTest::newRow("every setting taken") << 1200 << 8 << int(Parity::None) << QString();
    QTest::newRow("even parity") << 1200 << 8 << int(Parity::Even) << "parita sudá";
    QTest::newRow("odd parity") << 9600 << 8 << int(Parity::Odd) << "parita lichá";
    QTest::newRow("7 data bits") << 9600 << 7 << int(Parity::None) << "7 datových bitů";
    QTest::newRow("a speed with no code of its own") << 1234 << 8 << int(Parity::None) << "rychlost 1234 Bd";
}

// The pty driver does not take parity or 7 data bits, as a UART driver may
// not take a setting: the one refused is found, and the node keeps its own.
void TestComPort::refusedLineSettingIsNamed()
{
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    Pty pty;
    setLineBehindPortsBack(pty, B300, true);
    const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const QString refused = orv::refusedLineSetting(fd, baud, quint16(dataBits), Parity(parity), 1);
    ::close(fd);
    QTEST(refused, "refused");
    QCOMPARE(pty.lineSettings(), (Pty::LineSettings{300, 2}));
}

enum class Use { PutChar, PutString, PutBlock, GetChar, GetBlock, WaitForData, AddDataTrigger,
                 AddTimerTrigger, OutBuffFree, OutBuffUsed, CharReady, RemoveTrigger };
Q_DECLARE_METATYPE(Use)

void TestComPort::opensOnFirstUse_data()
{
    QTest::addColumn<Use>("use");
    QTest::addColumn<bool>("opens");

    QTest::newRow("putChar") << Use::PutChar << true;
    QTest::newRow("putString") << Use::PutString << true;
    QTest::newRow("putBlock") << Use::PutBlock << true;
    QTest::newRow("getChar") << Use::GetChar << true;
    QTest::newRow("getBlock") << Use::GetBlock << true;
    QTest::newRow("waitForData") << Use::WaitForData << true;
    QTest::newRow("addDataTrigger") << Use::AddDataTrigger << true;
    QTest::newRow("addTimerTrigger") << Use::AddTimerTrigger << true;
    QTest::newRow("outBuffFree") << Use::OutBuffFree << false;
    QTest::newRow("outBuffUsed") << Use::OutBuffUsed << false;
    QTest::newRow("charReady") << Use::CharReady << false;
    QTest::newRow("removeTrigger") << Use::RemoveTrigger << false;
}

void TestComPort::opensOnFirstUse()
{
    QFETCH(Use, use);
    QFETCH(bool, opens);

    Line line;
    ComPort &port = line.port;
    char buf[4];
    try {
        switch (use) {
        case Use::PutChar: port.putChar('x'); break;
        case Use::PutString: port.putString("x"); break;
        case Use::PutBlock: port.putBlock("x", 1); break;
        case Use::GetChar: port.getChar(); break;
        case Use::GetBlock: QVERIFY(!port.getBlock(buf, 1)); break;
        case Use::WaitForData: QVERIFY(!port.waitForData(0)); break;
        case Use::AddDataTrigger: QVERIFY(port.addDataTrigger("\r", false) != 0); break;
        case Use::AddTimerTrigger: QVERIFY(port.addTimerTrigger() != 0); break;
        case Use::OutBuffFree: QCOMPARE(port.outBuffFree(), port.outSize()); break;
        case Use::OutBuffUsed: QCOMPARE(port.outBuffUsed(), 0); break;
        case Use::CharReady: QCOMPARE(port.charReady(), 0); break;
        case Use::RemoveTrigger: port.removeTrigger(1); break;
        }
    } catch (const orv::ESerialIO &) {
        // getChar on an empty buffer
        QVERIFY(use == Use::GetChar);
    }
    QCOMPARE(port.isOpen(), opens);
    // The pty's own, and an open port's two: the line and the lock.
    QCOMPARE(descriptorsOn(deviceOf(line.pty.slavePath())), opens ? 3 : 1);
}

// ---- sending and receiving --------------------------------------------------

void TestComPort::bytesReachPeerInOrder()
{
    Line line;
    ComPort &port = line.port;
    QSignalSpy drained(&port, &ComPort::transmitDrained);

    port.putChar('1');
    port.putString("234");
    // An empty string queues nothing and is no error.
    port.putString("");
    port.putBlock("56789", 5);
    port.putChar('\0');
    // 1 + 3 + 0 + 5 + 1 bytes. They are all still queued because no event loop has run since the
    // first send: the put calls fill the buffer and the writing follows later.
    QCOMPARE(port.outBuffUsed(), 10);
    QCOMPARE(port.outBuffFree(), port.outSize() - 10);

    // The length of 10 takes in the literal's closing zero byte, which stands for the '\\0' sent
    // last. Zero bytes must pass like any other.
    QCOMPARE(peerGets(line.pty, 10), QByteArray("123456789", 10));
    // Several sends in a row make one signal, as the buffer runs empty only once.
    QTRY_COMPARE(drained.count(), 1);
    QCOMPARE(port.outBuffFree(), port.outSize());
}

void TestComPort::sendThatDoesNotFitIsRefusedWhole_data()
{
    QTest::addColumn<int>("outSize");
    QTest::addColumn<int>("waiting");   // sent before and not yet written
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("refused");

    QTest::newRow("fills the buffer") << 16 << 0 << 16 << false;
    QTest::newRow("one byte too many") << 16 << 0 << 17 << true;
    // 64 - 40 leaves 24 bytes, so 24 just fit and the 25 of the next row do not.
    QTest::newRow("fills what is left") << 64 << 40 << 24 << false;
    QTest::newRow("more than is left") << 64 << 40 << 25 << true;
    QTest::newRow("empty string") << 16 << 0 << 0 << false;
    // More than the pseudo-terminal takes in at once, so it waits in the buffer.
    QTest::newRow("large, more than is left") << 65536 << 60000 << 5537 << true;
    // 60000 + 5536 is exactly 65536; the row above asks for one byte more.
    QTest::newRow("large, fills what is left") << 65536 << 60000 << 5536 << false;
}

void TestComPort::sendThatDoesNotFitIsRefusedWhole()
{
    QFETCH(int, outSize);
    QFETCH(int, waiting);
    QFETCH(int, size);
    QFETCH(bool, refused);

    Line line;
    ComPort &port = line.port;
    port.setOutSize(outSize);
    QByteArray first(waiting, 'w');
    // A running alphabet shows lost or swapped bytes, which a string of equal letters would hide.
    // The second send is all 's', so any part of it that slipped through would show as well.
    for (int i = 0; i < waiting; ++i)
        first[i] = char('a' + i % 26);
    const QByteArray second(size, 's');
    QSignalSpy drained(&port, &ComPort::transmitDrained);

    // No event loop runs between the two sends, so the first one still occupies the buffer when
    // the second asks for room.
    port.putString(first);
    try {
        port.putString(second);
        QVERIFY(!refused);
    } catch (const orv::ESerialIO &e) {
        QVERIFY(refused);
        QCOMPARE(e.message(), QStringLiteral("Port COM2 (%1): v odesílací frontě není místo").arg(line.pty.slavePath()));
    }

    const QByteArray expected = refused ? first : first + second;
    QCOMPARE(peerGets(line.pty, int(expected.size())), expected);
    QTRY_COMPARE(port.outBuffFree(), outSize);
    // In two rows, "one byte too many" and "empty string", nothing is ever queued, so there is no
    // drain to signal.
    if (!expected.isEmpty())
        QTRY_COMPARE(drained.count(), 1);
    // Nothing of a refused send follows later.
    port.putChar('M');
    QCOMPARE(peerGets(line.pty, 1), QByteArray("M"));
}

void TestComPort::receivedBytesAreReadOldestFirst()
{
    Line line;
    ComPort &port = line.port;
    port.setOpen(true);
    line.pty.write("hello");
    QTRY_COMPARE(port.charReady(), 5);

    char buf[8] = {};
    // Six bytes are asked for and five are there: the call fails and takes none of them, as the
    // next check shows.
    QVERIFY(!port.getBlock(buf, 6));
    QCOMPARE(port.charReady(), 5);
    QCOMPARE(port.getChar(), 'h');
    QVERIFY(port.getBlock(buf, 4));
    QCOMPARE(QByteArray(buf, 4), QByteArray("ello"));
    QCOMPARE(port.charReady(), 0);
    // An empty buffer has no character to return, so getChar() throws instead of giving some
    // default value.
    QVERIFY_THROWS_EXCEPTION(orv::ESerialIO, port.getChar());
}

// ---- events -----------------------------------------------------------------

void TestComPort::eventOrder_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("readAvail");
    QTest::addColumn<QList<QByteArray>>("chunks");
    // Each entry repeats the whole log so far, not just what the latest chunk added.
    QTest::addColumn<QStringList>("logs");     // the log once each chunk is handled

    using B = QList<QByteArray>;
    // The bytes before a match are reported first (AB), then the match, and the matched bytes come
    // with the next count: 3 for CR, C and D. The last CR has nothing after it and is reported
    // alone.
    QTest::newRow("CR, one read") << QByteArray("\r") << false << true << B{"AB\rCD\r"}
                                  << QStringList{"a2:AB d:p a3:|CD d:p a1:|"};
    QTest::newRow("CR, reads split") << QByteArray("\r") << false << true << B{"AB", "\rCD", "\r"}
                                     << QStringList{"a2:AB", "a2:AB d:p a3:|CD", "a2:AB d:p a3:|CD d:p a1:|"};
    // Nothing precedes the match, so there is no event with a count of 0.
    QTest::newRow("CR first") << QByteArray("\r") << false << true << B{"\rA"}
                              << QStringList{"d:p a2:|A"};
    // The O is reported at once, not held back as a possible start of a match. When K completes
    // the pattern the trigger comes before the K is reported.
    QTest::newRow("pattern split across reads") << QByteArray("OK") << false << true << B{"xO", "Ky"}
                                                << QStringList{"a2:xO", "a2:xO d:p a2:Ky"};
    QTest::newRow("ignoring case") << QByteArray("ok") << true << true << B{"aOkbOK"}
                                   << QStringList{"a1:a d:p a3:Okb d:p a2:OK"};
    // The first "Ok" is no match here, so the bytes up to the real one come in a single count of
    // 4.
    QTest::newRow("case matters") << QByteArray("ok") << false << true << B{"aOkbok"}
                                  << QStringList{"a4:aOkb d:p a2:ok"};
    // The handler reads nothing, so counts include what was left: 2, then 3. Before the CR there
    // is no further count, since those 3 bytes have been reported already; afterwards all 5 are.
    QTest::newRow("left unread, reported again with more") << QByteArray("\r") << false << false
                                                           << B{"AB", "C", "\rD"}
                                                           << QStringList{"a2:", "a2: a3:", "a2: a3: d:p a5:"};
}

void TestComPort::eventOrder()
{
    QFETCH(QByteArray, pattern);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, readAvail);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, logs);

    Line line;
    Recorder rec(line.port);
    rec.readAvail = readAvail;
    rec.addData(QStringLiteral("p"), pattern, ignoreCase);
    for (int i = 0; i < chunks.size(); ++i) {
        // The next chunk is written only after the log shows the previous one, so two chunks
        // cannot merge into one read.
        line.pty.write(chunks[i]);
        QTRY_COMPARE(rec.text(), logs[i]);
    }
    QCOMPARE(rec.maxDepth, 1);
}

void TestComPort::exceptionInHandlerIsDropped()
{
    Line line;
    Recorder rec(line.port);
    // Stays on for the whole test, so each data-available handler fails. The data trigger must
    // still fire, the rest must still be reported, and a later byte must arrive as usual.
    rec.throwInAvail = true;
    rec.addData(QStringLiteral("cr"), "\r");

    line.pty.write("AB\r");
    QTRY_COMPARE(rec.text(), QStringLiteral("a2:AB d:cr a1:|"));
    line.pty.write("C");
    QTRY_COMPARE(rec.text(), QStringLiteral("a2:AB d:cr a1:| a1:C"));
}

// A handler that opens a modal dialog runs a nested event loop; no other event
// may reach a handler until it returns.
void TestComPort::eventsAreNotNested()
{
    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    rec.addData(QStringLiteral("cr"), "\r");
    const quint16 timer = rec.addTimer(QStringLiteral("t"));
    rec.onceInAvail = [&] {
        // 0 ticks lets the timer expire at once, so that a timer event is waiting too while the
        // dialog is open.
        port.setTimerTrigger(timer, 0, true);
        line.pty.write("\rC");
        QEventLoop dialog;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            // Two unread bytes mean that CR and C have arrived. A log of more than one entry means
            // an event got through, and then the dialog must end too, or a failing test would
            // hang.
            if (port.charReady() == 2 || rec.log.size() > 1)
                dialog.quit();
        });
        poll.start(1);
        dialog.exec();
        // A few more passes for whatever was posted meanwhile.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(rec.text(), QStringLiteral("a2:AB"));
    };

    line.pty.write("AB");
    // The first event plus the three that were held back: timer, CR and the two unread bytes.
    QTRY_COMPARE(rec.log.size(), 4);
    QCOMPARE(rec.maxDepth, 1);
    // The timer may have expired before or after the bytes came.
    const QStringList after = rec.log.mid(1);
    QCOMPARE(QSet<QString>(after.begin(), after.end()),
             (QSet<QString>{QStringLiteral("t:t"), QStringLiteral("d:cr"), QStringLiteral("a2:|C")}));
    // Whatever the timer did, the match must be reported before the bytes that contain it.
    QVERIFY(after.indexOf(QStringLiteral("d:cr")) < after.indexOf(QStringLiteral("a2:|C")));
}

enum class TimerCase { FiresOnce, Rearmed, Disarmed, Removed };
Q_DECLARE_METATYPE(TimerCase)

// Timer "a" and a second timer "s" whose event shows that time has passed.
void TestComPort::timerTrigger_data()
{
    QTest::addColumn<TimerCase>("timerCase");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("aFiresAfterMs");   // at the earliest

    QTest::newRow("fires once") << TimerCase::FiresOnce << "t:a t:s" << 2 * orv::TickMs;
    QTest::newRow("armed anew") << TimerCase::Rearmed << "t:s t:a" << 6 * orv::TickMs;
    QTest::newRow("disarmed") << TimerCase::Disarmed << "t:s" << 0;
    QTest::newRow("removed") << TimerCase::Removed << "t:s" << 0;
}

void TestComPort::timerTrigger()
{
    QFETCH(TimerCase, timerCase);
    QFETCH(QString, log);
    QFETCH(int, aFiresAfterMs);

    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    const quint16 a = rec.addTimer(QStringLiteral("a"));
    const quint16 s = rec.addTimer(QStringLiteral("s"));
    QVERIFY(a != 0 && s != 0 && a != s);
    QElapsedTimer clock;
    qint64 aFiredAt = -1;
    rec.afterTimer = [&](const QString &name) {
        if (name == QLatin1String("a"))
            aFiredAt = clock.elapsed();
        else if (timerCase == TimerCase::Rearmed)
            port.setTimerTrigger(a, 4, true);
    };

    clock.start();
    switch (timerCase) {
    case TimerCase::FiresOnce:
        // "s" comes 3 ticks after "a". A timer that repeated would fire again at 4 ticks and spoil
        // the log.
        port.setTimerTrigger(a, 2, true);
        port.setTimerTrigger(s, 5, true);
        break;
    case TimerCase::Rearmed:
        port.setTimerTrigger(a, 4, true);
        port.setTimerTrigger(s, 2, true);
        break;
    case TimerCase::Disarmed:
        port.setTimerTrigger(a, 2, true);
        port.setTimerTrigger(s, 4, true);
        // With false as the last argument the timer stops, whatever the delay says. "s" fires 2
        // ticks after "a" would have.
        port.setTimerTrigger(a, 2, false);
        break;
    case TimerCase::Removed:
        port.setTimerTrigger(a, 2, true);
        port.setTimerTrigger(s, 4, true);
        port.removeTrigger(a);
        break;
    }
    QTRY_COMPARE(rec.text(), log);
    // Two milliseconds are allowed for rounding between the timer and the clock.
    if (aFiresAfterMs > 0)
        QVERIFY2(aFiredAt >= aFiresAfterMs - 2, qPrintable(QString::number(aFiredAt)));
    else
        QCOMPARE(aFiredAt, -1);
}

void TestComPort::removeTrigger()
{
    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    const quint16 cr = rec.addData(QStringLiteral("cr"), "\r");
    const quint16 lf = rec.addData(QStringLiteral("lf"), "\n");
    QVERIFY(cr != 0 && lf != 0 && cr != lf);

    // Handle 0 and a handle never given out are ignored, and so is removing the same trigger
    // twice. None of this may disturb "lf".
    port.removeTrigger(0);
    port.removeTrigger(quint16(cr + lf + 100));
    port.removeTrigger(cr);
    port.removeTrigger(cr);
    // CR no longer splits the stream, so A, CR and B are reported together as 3 bytes; the line
    // feed still does.
    line.pty.write("A\rB\nC");
    QTRY_COMPARE(rec.text(), QStringLiteral("a3:A|B d:lf a2:\nC"));

    // A closed port drops the trigger too, and stays closed.
    port.setOpen(false);
    port.removeTrigger(lf);
    port.removeTrigger(lf);
    QVERIFY(!port.isOpen());
    rec.log.clear();
    port.setOpen(true);
    // With both triggers gone the four bytes come as one count, without any data event.
    line.pty.write("D\nE\r");
    QTRY_COMPARE(rec.text(), QStringLiteral("a4:D\nE|"));
}

enum class WaitCase { BytesWaiting, ReaderTakesSome, ReaderTakesAll, NothingComes };
Q_DECLARE_METATYPE(WaitCase)

// The bytes are written before the wait, so the port receives them inside it.
void TestComPort::eventsHeldDuringWait_data()
{
    QTest::addColumn<WaitCase>("waitCase");
    QTest::addColumn<QString>("log");   // delivered after the wait

    QTest::newRow("bytes waiting") << WaitCase::BytesWaiting << "a2:AB d:cr a1:|";
    // The count is worked out when the event is delivered, not when the bytes arrive: with A
    // already taken, one byte is left before the CR.
    QTest::newRow("reader takes one") << WaitCase::ReaderTakesSome << "a1:B d:cr a1:|";
    // The match is reported even though its bytes have been read. Nothing is left unread, so there
    // is no data-available event.
    QTest::newRow("reader takes all") << WaitCase::ReaderTakesAll << "d:cr";
    QTest::newRow("nothing comes, timer expires") << WaitCase::NothingComes << "t:t";
}

void TestComPort::eventsHeldDuringWait()
{
    QFETCH(WaitCase, waitCase);
    QFETCH(QString, log);

    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    rec.addData(QStringLiteral("cr"), "\r");
    const quint16 timer = rec.addTimer(QStringLiteral("t"));

    if (waitCase == WaitCase::NothingComes) {
        // One tick is 55 ms, so the timer expires well inside the 300 ms wait, and yet its event
        // must not come before the wait is over.
        port.setTimerTrigger(timer, 1, true);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!port.waitForData(300));
        QVERIFY(clock.elapsed() >= 295);
    } else {
        line.pty.write("AB\r");
        QVERIFY(port.waitForData(2000));
        QCOMPARE(port.charReady(), 3);
    }
    // The wait received the bytes or saw the timer expire without calling a handler. Delivery
    // begins with the event loop in QTRY_COMPARE below.
    QCOMPARE(rec.text(), QString());

    char buf[3];
    // Reading between the wait and the event loop is the point of these two rows; it decides what
    // is left to report.
    if (waitCase == WaitCase::ReaderTakesSome)
        QCOMPARE(port.getChar(), 'A');
    if (waitCase == WaitCase::ReaderTakesAll)
        QVERIFY(port.getBlock(buf, 3));
    QTRY_COMPARE(rec.text(), log);
}

// ---- what an opening starts with --------------------------------------------

enum class Stale { BeforeFirstOpening, WhileClosed, OnNewNumber };
Q_DECLARE_METATYPE(Stale)

// A pseudo-terminal keeps what the device sent while the port was closed; an
// acknowledgement from then must not answer the next command.
void TestComPort::openingDropsWhatCameBefore_data()
{
    QTest::addColumn<Stale>("stale");
    QTest::newRow("before the first opening") << Stale::BeforeFirstOpening;
    QTest::newRow("while closed") << Stale::WhileClosed;
    QTest::newRow("on the port a new number opens") << Stale::OnNewNumber;
}

void TestComPort::openingDropsWhatCameBefore()
{
    QFETCH(Stale, stale);

    Pty three;
    mapPort(3, three.slavePath());
    Line line;
    ComPort &port = line.port;
    Pty *device = &line.pty;
    const QByteArray ack(1, orv::ACK);
    switch (stale) {
    case Stale::BeforeFirstOpening:
        line.pty.write(ack);
        break;
    case Stale::WhileClosed:
        port.setOpen(true);
        port.setOpen(false);
        line.pty.write(ack);
        break;
    case Stale::OnNewNumber:
        port.setOpen(true);
        three.write(ack);
        port.setTarget(orv::comPortTarget(3));
        QVERIFY(port.isOpen());
        device = &three;
        break;
    }

    // The device keeps silent.
    QVERIFY_THROWS_EXCEPTION(orv::ESendMsgWaitAnsw, orv::SendMsgWaitAnsw(port, orv::STX, orv::ACK, 2));
    QCOMPARE(peerGets(*device, 1), QByteArray(1, orv::STX));
    // What it sends once the port is open is received as ever.
    device->write(ack);
    orv::SendMsgWaitAnsw(port, orv::STX, orv::ACK, 36);
}

// ---- the blocking wait and the drain ----------------------------------------

void TestComPort::waitSleepsUntilItsDeadline_data()
{
    QTest::addColumn<QByteArray>("sent");   // by the device before the wait
    QTest::addColumn<int>("count");

    QTest::newRow("silent line") << QByteArray() << 1;
    QTest::newRow("fewer bytes than asked for") << QByteArray("ab") << 3;
}

void TestComPort::waitSleepsUntilItsDeadline()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, count);

    Line line;
    ComPort &port = line.port;
    port.setOpen(true);
    line.pty.write(sent);
    const int msecs = 400;

    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuMs();
    QVERIFY(!port.waitForBytes(count, msecs));
    const qint64 cpu = threadCpuMs() - cpuBefore;
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(port.charReady(), sent.size());
    // Never before its deadline; the upper limit only catches a wait that
    // does not end.
    QVERIFY2(elapsed >= msecs - 1 && elapsed < 10 * msecs, qPrintable(QString::number(elapsed)));
    // A wait that polls without sleeping takes about as much processor time
    // as it lasts; one that sleeps, next to none (under a ms). The limit only
    // catches the first.
    QVERIFY2(cpu < msecs / 4, qPrintable(QStringLiteral("%1 ms of processor time").arg(cpu)));
}

// The fill sends its next line on this signal: it must not come while bytes
// still wait to be written, and must come once when the last has gone.
void TestComPort::drainedOnceWhenEverythingHasLeft()
{
    Line line;
    ComPort &port = line.port;
    port.setOutSize(65536);
    // One entry per signal, holding the free space at that moment. 65536, the whole buffer, proves
    // that nothing was waiting when the signal came.
    QList<int> freeWhenDrained;
    QObject::connect(&port, &ComPort::transmitDrained, &port,
                     [&] { freeWhenDrained << port.outBuffFree(); });
    port.setOpen(true);
    settle();
    QVERIFY(freeWhenDrained.isEmpty());   // nothing was sent

    port.putString("abc");
    QTRY_COMPARE(freeWhenDrained, QList<int>{65536});
    QCOMPARE(peerGets(line.pty, 3), QByteArray("abc"));

    // More than the pseudo-terminal takes in: the rest waits until the device
    // reads.
    const QByteArray big(40000, 'b');
    port.putString(big);
    settle();
    // The terminal is full and the device has not read, so part of the 40000 bytes is still
    // queued. The signal count must not have moved.
    QVERIFY(port.outBuffUsed() > 0);
    QCOMPARE(freeWhenDrained.size(), 1);
    QCOMPARE(peerGets(line.pty, int(big.size())).size(), big.size());
    QTRY_COMPARE(freeWhenDrained.size(), 2);
    QCOMPARE(freeWhenDrained.last(), 65536);
    // Gives a second, surplus signal the chance to turn up before the count is checked.
    settle();
    QCOMPARE(freeWhenDrained.size(), 2);
}

// ---- triggers and reopening -------------------------------------------------

enum class Reopen { CloseAndOpen, NewNumber, AfterLineFault };
Q_DECLARE_METATYPE(Reopen)

void TestComPort::triggersOutliveReopening_data()
{
    QTest::addColumn<Reopen>("how");
    QTest::newRow("closed and opened") << Reopen::CloseAndOpen;
    QTest::newRow("new port number") << Reopen::NewNumber;
    QTest::newRow("after a line fault") << Reopen::AfterLineFault;
}

void TestComPort::triggersOutliveReopening()
{
    QFETCH(Reopen, how);

    Pty three;
    mapPort(3, three.slavePath());
    Pty replacement;   // the device on COM2 once the first has hung up
    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    QSignalSpy fault(&port, &ComPort::lineFault);
    const quint16 ok = rec.addData(QStringLiteral("ok"), "OK");
    const quint16 timer = rec.addTimer(QStringLiteral("t"));
    // The old stream has a match and ends with the first half of another.
    line.pty.write("xxOKxO");
    QTRY_COMPARE(rec.text(), QStringLiteral("a2:xx d:ok a4:OKxO"));
    rec.log.clear();

    Pty *device = &line.pty;
    switch (how) {
    case Reopen::CloseAndOpen:
        port.setOpen(false);
        port.setOpen(true);
        break;
    case Reopen::NewNumber:
        port.setTarget(orv::comPortTarget(3));
        device = &three;
        break;
    case Reopen::AfterLineFault:
        line.pty.closeMaster();
        QTRY_COMPARE(fault.count(), 1);
        mapPort(2, replacement.slavePath());
        port.setOpen(true);
        device = &replacement;
        break;
    }
    QVERIFY(port.isOpen());

    // The new stream is searched from its start and on its own.
    device->write("KOK");
    QTRY_COMPARE(rec.text(), QStringLiteral("a1:K d:ok a2:OK"));
    // The handles the program holds still work.
    port.setTimerTrigger(timer, 0, true);
    QTRY_COMPARE(rec.text(), QStringLiteral("a1:K d:ok a2:OK t:t"));
    port.removeTrigger(ok);
    device->write("OK");
    QTRY_COMPARE(rec.text(), QStringLiteral("a1:K d:ok a2:OK t:t a2:OK"));
}

// The emptying's poll timer sends STX from its handler; the send opens the port.
void TestComPort::timerFiresWhileClosedAndItsSendReopens()
{
    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    const quint16 poll = rec.addTimer(QStringLiteral("poll"));
    rec.afterTimer = [&](const QString &) { port.putChar(orv::STX); };
    // addTimer() has opened the port, so the timer is armed on an open port and must go on running
    // when it is closed below.
    port.setTimerTrigger(poll, 1, true);
    port.setOpen(false);

    QTRY_COMPARE(rec.text(), QStringLiteral("t:poll"));
    QVERIFY(port.isOpen());
    QCOMPARE(peerGets(line.pty, 1), QByteArray(1, orv::STX));
}

// Events wait while a handler shows a modal box; closing the port in it drops
// the events of the bytes it drops, but not a timer's expiry.
void TestComPort::closeWithdrawsEventsOfDroppedBytesOnly()
{
    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    rec.addData(QStringLiteral("cr"), "\r");
    const quint16 timer = rec.addTimer(QStringLiteral("t"));
    rec.onceInAvail = [&] {
        port.setTimerTrigger(timer, 0, true);
        line.pty.write("\rC");
        // Waits until both bytes are received but unread; settle() then gives the events every
        // chance to be queued before the port closes.
        QVERIFY(QTest::qWaitFor([&] { return port.charReady() == 2; }, 5000));
        settle();
        port.setOpen(false);
    };

    line.pty.write("AB");
    // CR and C are gone with the close, so neither a match nor a count may follow. The timer does
    // not depend on received bytes and still reports.
    QTRY_COMPARE(rec.text(), QStringLiteral("a2:AB t:t"));
    settle();
    QCOMPARE(rec.text(), QStringLiteral("a2:AB t:t"));
}

// ---- faults -----------------------------------------------------------------

enum class FaultAt { EventLoop, WaitForData, WaitForBytes };
Q_DECLARE_METATYPE(FaultAt)

void TestComPort::hangUpClosesPortAndReportsOnce_data()
{
    QTest::addColumn<FaultAt>("at");
    QTest::newRow("event loop") << FaultAt::EventLoop;
    QTest::newRow("waitForData") << FaultAt::WaitForData;
    QTest::newRow("waitForBytes") << FaultAt::WaitForBytes;
}

// Outside a wait nobody waits for the fault, so it is signalled; inside one,
// the waiting caller gets it, and only that caller.
void TestComPort::hangUpClosesPortAndReportsOnce()
{
    QFETCH(FaultAt, at);

    Line line;
    ComPort &port = line.port;
    Recorder rec(port);
    rec.addData(QStringLiteral("cr"), "\r");
    QSignalSpy fault(&port, &ComPort::lineFault);
    const QString slave = line.pty.slavePath();
    const dev_t device = deviceOf(slave);
    const QString message = QStringLiteral("Port COM2 (%1): linka selhala: zařízení ukončilo spojení").arg(slave);

    line.pty.closeMaster();
    if (at == FaultAt::EventLoop) {
        QTRY_COMPARE(fault.count(), 1);
        QCOMPARE(fault.at(0).at(0).toString(), message);
    } else {
        // The wait ends on the fault, not at its deadline: the limit is a
        // third of the deadline, and catches only a wait that sleeps on.
        const int deadlineMs = 30'000;
        QElapsedTimer clock;
        clock.start();
        try {
            if (at == FaultAt::WaitForData)
                port.waitForData(deadlineMs);
            else
                port.waitForBytes(5, deadlineMs);
            QFAIL("no ESerialIO");
        } catch (const orv::ESerialIO &e) {
            QCOMPARE(e.message(), message);
        }
        QVERIFY2(clock.elapsed() < deadlineMs / 3, qPrintable(QString::number(clock.elapsed())));
    }
    QVERIFY(!port.isOpen());
    QCOMPARE(descriptorsOn(device), 1);   // the pty's own
    settle();
    QCOMPARE(fault.count(), at == FaultAt::EventLoop ? 1 : 0);
    QCOMPARE(rec.text(), QString());
}

// The device hangs up while a command waits for its acknowledgement: one
// error that names the port, and the next exchange opens the port again.
void TestComPort::hangUpDuringExchangeIsOneErrorAndPortReopens()
{
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("zir"));
    Pty first;
    QVERIFY(QFile::link(first.slavePath(), node));
    mapPort(2, node);
    ComPort port;
    port.setTarget(orv::comPortTarget(2));
    QSignalSpy fault(&port, &ComPort::lineFault);
    const auto exchange = [&]() -> QString {
        try {
            orv::SendMsgWaitAnsw(port, orv::STX, orv::ACK, orv::AnswerTicks);
            return QStringLiteral("ok");
        } catch (const orv::ESerialIO &e) {
            return QStringLiteral("ESerialIO: ") + e.message();
        } catch (const orv::Exception &e) {
            return QStringLiteral("other: ") + e.message();
        }
    };

    std::thread hangsUp([&] {
        if (first.read(1, 3000) == QByteArray(1, orv::STX))
            first.closeMaster();
    });
    QString result = exchange();
    hangsUp.join();
    QCOMPARE(result, QStringLiteral("ESerialIO: Port COM2 (%1): linka selhala: zařízení ukončilo spojení").arg(node));
    QVERIFY(!port.isOpen());
    settle();
    QCOMPARE(fault.count(), 0);

    Pty second;
    QVERIFY(QFile::remove(node));
    QVERIFY(QFile::link(second.slavePath(), node));
    std::thread answers([&] {
        if (second.read(1, 3000) == QByteArray(1, orv::STX))
            second.write(QByteArray(1, orv::ACK));
    });
    result = exchange();
    answers.join();
    QCOMPARE(result, QStringLiteral("ok"));
    QVERIFY(port.isOpen());
    settle();
    QCOMPARE(fault.count(), 0);
}

void TestComPort::systemErrorsInWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    // What a failing line brings when an adapter is pulled out, and what an
    // opening meets.
    QTest::newRow("EIO") << EIO << "chyba vstupu nebo výstupu zařízení";
    QTest::newRow("ENXIO") << ENXIO << "za uzlem není žádné zařízení";
    QTest::newRow("ENODEV") << ENODEV << "zařízení bylo odpojeno";
    QTest::newRow("EPIPE") << EPIPE << "spojení se zařízením bylo přerušeno";
    QTest::newRow("EBUSY") << EBUSY << "port používá jiný program";
    QTest::newRow("EACCES") << EACCES << "chybí oprávnění (skupina dialout)";
    // One the words do not know keeps the system's text.
    QTest::newRow("EPROTO") << EPROTO << QString::fromLocal8Bit(std::strerror(EPROTO));
}

// The port object hands over the system's text of an error, not its number.
void TestComPort::systemErrorsInWords()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    QCOMPARE(orv::errorText(error, orv::ErrorSubject::Device), words);
    QCOMPARE(orv::systemErrorText(QString::fromLocal8Bit(std::strerror(error))), words);
    QCOMPARE(orv::systemErrorText(QStringLiteral("Something odd happened.")), QStringLiteral("Something odd happened"));
}

// Creates an application object without a GUI: timers and event loops work and no display is
// needed.
QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"

// The command-and-answer exchange: a byte sent, then a blocking wait with no
// event loop, while the device answers from a thread of its own.
void TestComPort::answerAwaitedWithoutEventLoop()
{
    Line line;
    // Touches only the device's end of the line, while the main thread uses only the port. It
    // answers nothing but the expected command.
    std::thread device([&] {
        const QByteArray command = line.pty.read(1, 3000);
        if (command == QByteArray(1, 0x02))
            line.pty.write(QByteArray("x\x06", 2));
    });
    line.port.putChar(0x02);
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    // Each round waits 100 ms at most and takes one byte. The overall limit makes a missing answer
    // fail in the comparison below, not hang.
    while (got.size() < 2 && timer.elapsed() < 3000) {
        if (line.port.waitForData(100))
            got += line.port.getChar();
    }
    // Must come before the check, which could leave the function with the thread still running.
    device.join();
    QCOMPARE(got, QByteArray("x\x06", 2));
}

// A count holds at most 65535 bytes: the rest comes in a further event.
void TestComPort::countsAboveTheLimitAreReportedInTurn()
{
    Line line;
    line.port.setOpen(true);
    const QByteArray bytes(70000, 'z');
    std::thread device([&] { line.pty.write(bytes); });
    QList<int> counts;
    QObject::connect(&line.port, &ComPort::triggerAvail, [&](quint16 count) {
        counts << count;
        if (counts.size() == 1) {
            // Like a modal box in a handler: everything arrives meanwhile,
            // unread, and no event is delivered.
            QEventLoop wait;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (line.port.charReady() >= int(bytes.size()))
                    wait.quit();
            });
            poll.start(5);
            QTimer::singleShot(5000, &wait, &QEventLoop::quit);
            wait.exec();
            return;
        }
        QByteArray got(count, '\0');
        line.port.getBlock(got.data(), count);
    });
    const bool allRead = QTest::qWaitFor([&] { return counts.size() >= 3 && line.port.charReady() == 0; }, 8000);
    device.join();
    QVERIFY(allRead);
    QCOMPARE(counts.mid(1), (QList<int>{65535, 4465}));
}

// A handler that leaves a full count unread is not called again for those
// bytes, and the events behind them wait, until the reader takes the bytes.
void TestComPort::fullCountLeftUnreadWaitsForTheReader()
{
    Line line;
    Recorder rec(line.port);
    rec.readAvail = false;
    rec.addData(QStringLiteral("cr"), "\r");
    const QByteArray bytes = QByteArray(70000, 'z') + '\r';
    std::thread device([&] { line.pty.write(bytes); });
    const bool arrived = QTest::qWaitFor([&] { return line.port.charReady() == int(bytes.size()); }, 8000);
    device.join();
    QVERIFY(arrived);
    QTRY_COMPARE(rec.log.last(), QStringLiteral("a65535:"));
    const qsizetype reports = rec.log.size();
    settle();
    QCOMPARE(rec.log.size(), reports);

    QByteArray got(bytes.size(), '\0');
    QVERIFY(line.port.getBlock(got.data(), int(got.size())));
    QTRY_COMPARE(rec.log.mid(reports), QStringList{QStringLiteral("d:cr")});
    settle();
    QCOMPARE(rec.log.size(), reports + 1);
}
