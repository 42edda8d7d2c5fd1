// zirctl end to end: each command run as a program against a simulated ZIR
// device on a pseudo-terminal, with the bytes on the wire and the line
// settings they went at, the output and the exit status.

#include "lockholder.h"
#include "settingsrecord.h"
#include "testutil.h"
#include "wire.h"
#include "zirdevice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

struct Result {
    int status = -1;
    QString out;
    QString err;
    QByteArray outBytes; // standard output as the program wrote it
};

class Zirctl {
public:
    Zirctl()
    {
        QVERIFY(dir.isValid());
        env = QProcessEnvironment::systemEnvironment();
        for (int n = 1; n <= 4; ++n)
            env.insert(QStringLiteral("ORVELIN_COM%1").arg(n), QStringLiteral("/nonexistent/orvelin-com%1").arg(n));
        env.insert(QStringLiteral("ORVELIN_ADAPTERS"), QString());
    }
    void mapCom2(const QString &node) { env.insert(QStringLiteral("ORVELIN_COM2"), node); }
    QString path(const QString &name) const { return dir.filePath(name); }

    void start(const QStringList &args)
    {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(ZIRCTL_PATH), args);
        QVERIFY(process.waitForStarted());
    }
    Result finish(int msecs = 60000)
    {
        Result r;
        if (!process.waitForFinished(msecs))
            return r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.outBytes = process.readAllStandardOutput();
        r.out = QString::fromUtf8(r.outBytes);
        r.err = QString::fromUtf8(process.readAllStandardError());
        return r;
    }
    Result run(const QStringList &args, int msecs = 60000)
    {
        start(args);
        return finish(msecs);
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
    QProcess process;
};

using orv::sim::testLine;
using orv::sim::Pty;

} // namespace

class TestZirctl : public QObject {
    Q_OBJECT
private slots:
    void setupCommands_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QString>("out");
        const QString head = QStringLiteral("config:");
        const QString fill = QString("01").repeated(170) + "ff";
        QTest::newRow("configure on ZIR 02: block and insert mode")
            << 2 << QStringList{"configure", "--speed", "19200", "--parity", "odd", "--insert", "both"}
            << QByteArray("\x02\x44\xF4") << QStringList{head + "070202010d" + fill, "insert:03"}
            << "Konfigurace vyslána.\n";
        QTest::newRow("configure on ZIR 01: no insert mode")
            << 1 << QStringList{"--model", "01", "configure", "--stop", "1", "--data", "7", "--sync", "1a"}
            << QByteArray("\x02\x44") << QStringList{head + "030001001a" + fill} << "Konfigurace vyslána.\n";
        QTest::newRow("set-clock with a date and time")
            << 2 << QStringList{"set-clock", "05-06-24 09:05:03"} << QByteArray("\xF2")
            << QStringList{"clock:05062409050300"} << "Datum a čas vyslán.\n";
    }
    void setupCommands()
    {
        QFETCH(int, model);
        orv::sim::DeviceOptions options;
        options.model = model;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        QFETCH(QStringList, args);
        const Result r = z.run(args);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QTEST(r.out, "out");
        QTEST(orvtest::commands(device), "commands");
        QTEST(orvtest::blocks(device), "blocks");
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"9600/2"});
    }

    void choicesComeFromTheSavedSettingsAndTheFileStaysAsItIs()
    {
        orv::sim::DeviceOptions options;
        options.interface = orv::sim::Interface::Rs485;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.env.insert(QStringLiteral("ORVELIN_COM3"), device.slavePath());
        // COM3, RS 485, 128 kB, ZIR 02, 9600, 8 bits, Sudá, 1 stop, Čas; "0D"
        const QByteArray saved =
            orvtest::settingsRecord({2, 1, 1, 1, 5, 1, 1, 0, 2}, QByteArray("\x02" "0D\x01\x00\xAA\xBB\xCC", 8));
        QFile file(z.path("wconfig.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved);
        file.close();
        const QDateTime before = QFileInfo(file).lastModified();

        const Result r = z.run({"configure"});
        QCOMPARE(r.status, 0);
        QTRY_COMPARE(orvtest::blocks(device),
                     (QStringList{"config:060101010d" + QString("01").repeated(170) + "ff", "insert:02"}));
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"1200/1"});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), saved);
        QCOMPARE(QFileInfo(file).lastModified(), before);
    }

    void readClock_data()
    {
        QTest::addColumn<int>("interfaceIndex");
        QTest::newRow("RS 232") << 0;
        QTest::newRow("RS 485") << 1;
    }
    void readClock()
    {
        QFETCH(int, interfaceIndex);
        orv::sim::DeviceOptions options;
        options.interface = interfaceIndex ? orv::sim::Interface::Rs485 : orv::sim::Interface::Rs232;
        options.clock = QDateTime(QDate(2024, 6, 5), QTime(9, 5, 3), Qt::UTC);
        options.pace = true;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        const Result r = z.run({"--interface", interfaceIndex ? "rs485" : "rs232", "read-clock"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("05-06-24 09:05:0")) && r.out.endsWith('\n'), qPrintable(r.out));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("silentDevice");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // the start of what standard error says
        QTest::newRow("a silent device") << QStringList{"configure"} << true << 1
                                         << "zirctl: Chybná komunikace.";
        QTest::newRow("a silent device, reading the clock") << QStringList{"read-clock"} << true << 1
                                                            << "zirctl: Chybná komunikace.";
        QTest::newRow("a missing node") << QStringList{"--port", "/nonexistent/orvelin-usb", "read-clock"} << false
                                        << 3 << "zirctl: Port /nonexistent/orvelin-usb nelze otevřít: zařízení neexistuje.";
        QTest::newRow("a missing COM port") << QStringList{"--port", "com4", "configure"} << false << 3
                                            << "zirctl: Port COM4 (/nonexistent/orvelin-com4) nelze otevřít";
        QTest::newRow("no command") << QStringList{} << false << 2 << "zirctl: chybí příkaz";
        QTest::newRow("an unknown command") << QStringList{"format"} << false << 2 << "zirctl: neznámý příkaz „format“";
        QTest::newRow("a bad speed") << QStringList{"configure", "--speed", "115200"} << false << 2
                                     << "zirctl: neplatná hodnota „115200“ volby --speed";
        QTest::newRow("an option of another command") << QStringList{"read-clock", "--file", "x"} << false << 2
                                                      << "zirctl: příkaz read-clock nezná volbu --file";
        QTest::newRow("ZIR 01 has no 19200") << QStringList{"--model", "01", "configure", "--speed", "19200"} << false
                                             << 2 << "zirctl: ZIR 01 nemá rychlost 19200";
        QTest::newRow("ZIR 01 has no clock") << QStringList{"--model", "01", "set-clock"} << false << 2
                                             << "zirctl: ZIR 01 nemá hodiny";
        QTest::newRow("a clock text that is none") << QStringList{"set-clock", "31-02-24 10:00:00"} << false << 2
                                                    << "zirctl: „31-02-24 10:00:00“ není datum a čas";
        QTest::newRow("a source file that cannot be read") << QStringList{"fill", "--file", "/nonexistent/zdroj.txt"}
                                                           << false << 4
                                                           << "zirctl: Chyba otvírání souboru /nonexistent/zdroj.txt";
        QTest::newRow("a fill on a port that cannot be opened") << QStringList{"--port", "com4", "fill"} << false << 3
                                                                << "zirctl: Port COM4 (/nonexistent/orvelin-com4) nelze otevřít";
        QTest::newRow("a wait of no time") << QStringList{"empty", "--reconnect", "0"} << false << 2
                                           << "zirctl: neplatná hodnota „0“ volby --reconnect";
        QTest::newRow("a wait for another command") << QStringList{"read-clock", "--reconnect"} << false << 2
                                                    << "zirctl: příkaz read-clock nezná volbu --reconnect";
        QTest::newRow("a capture file that cannot be made") << QStringList{"empty", "--capture", "/nonexistent/z.cap"}
                                                            << false << 4 << "zirctl: Soubor /nonexistent/z.cap nelze vytvořit";
    }
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, silentDevice);
        orv::sim::DeviceOptions options;
        options.silent = silentDevice;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        const Result r = z.run(args);
        QTEST(r.status, "status");
        QFETCH(QString, message);
        QVERIFY2(r.err.startsWith(message), qPrintable(r.err));
        if (silentDevice)
            QCOMPARE(orvtest::received(device).bytes.left(1), args.contains("configure") ? QByteArray("\x02") : QByteArray("\xF3"));
    }

    // What each COM number stands for, from the variables, the INI file and
    // an adapter seen for the first time, and the ports no number stands for.
    void portsListsTheFourNumbersAndTheOtherPorts()
    {
        Zirctl z;
        orv::sim::Pty free;
        orv::sim::Pty held;
        orv::sim::Pty adapterLine;
        z.mapCom2(free.slavePath());
        z.env.insert(QStringLiteral("ORVELIN_COM3"), held.slavePath());
        z.env.remove(QStringLiteral("ORVELIN_COM4"));
        z.env.insert(QStringLiteral("XDG_CONFIG_HOME"), z.path("config"));
        const QString ini = z.path("config/orvelin/orvelin.conf");
        const QString byId = z.path("usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
        orvtest::relink(byId, adapterLine.slavePath());
        const QString list = z.path("adapters.ini");
        orvtest::writeFile(list, "[" + adapterLine.slavePath().toUtf8() + "]\nby-id=" + byId.toUtf8()
                                     + "\nmanufacturer=FTDI\nproduct=FT232R USB UART\nserial=A12345\n"
                                       "vendor-id=0403\nproduct-id=6001\n"
                                       "[/dev/ttyUSB7]\nby-id=/dev/serial/by-id/usb-Prolific_PL2303_P1-if00-port0\n"
                                       "manufacturer=Prolific\nproduct=PL2303\nserial=P1\n");
        z.env.insert(QStringLiteral("ORVELIN_ADAPTERS"), list);
        orvtest::LockHolder other(held.slavePath());
        QVERIFY(other.held());

        const auto expected = [&](const QString &given) {
            return QStringLiteral("COM1  /nonexistent/orvelin-com1  nelze otevřít: zařízení neexistuje\n"
                                  "      určen proměnnou ORVELIN_COM1\n"
                                  "COM2  %1  volný\n"
                                  "      určen proměnnou ORVELIN_COM2\n"
                                  "COM3  %2  používá jiný program\n"
                                  "      určen proměnnou ORVELIN_COM3\n"
                                  "COM4  %3  volný\n"
                                  "      by-id %4\n"
                                  "      FTDI FT232R USB UART, sériové číslo A12345, USB 0403:6001\n"
                                  "      určen souborem %5%6\n"
                                  "\n"
                                  "Další sériové porty, bez čísla COM:\n"
                                  "/dev/ttyUSB7  Prolific PL2303, sériové číslo P1\n"
                                  "      by-id /dev/serial/by-id/usb-Prolific_PL2303_P1-if00-port0\n")
                .arg(free.slavePath(), held.slavePath(), adapterLine.slavePath(), byId, ini, given);
        };
        Result r = z.run({"ports"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, expected(QStringLiteral(", přidělen právě teď")));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "[ports]\nCOM4=" + byId.toUtf8() + "\n");

        // The adapter keeps its number.
        r = z.run({"ports"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, expected(QString()));
        // Nothing was sent to any of them.
        QCOMPARE(free.readAvailable() + adapterLine.readAvailable(), QByteArray());
    }

    // A port tio or picocom holds: refused before a byte goes out.
    void portHeldByAnotherProgram()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        orvtest::LockHolder other(device.slavePath());
        QVERIFY(other.held());
        const Result r = z.run({"read-clock"});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QStringLiteral("zirctl: Port COM2 (%1) nelze otevřít: port používá jiný program.\n")
                            .arg(device.slavePath()));
        QCOMPARE(device.counters().received, 0);
    }

    // RS 485 has even parity, which the pseudo-terminal drops: each run opens
    // the port anew, and each works.
    void rs485RunAfterRun()
    {
        orv::sim::DeviceOptions options;
        options.interface = orv::sim::Interface::Rs485;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        for (int i = 0; i < 10; ++i) {
            const Result r = z.run({"--interface", "rs485", "read-clock"});
            QVERIFY2(r.status == 0, qPrintable(r.err));
        }
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"1200/1"});
    }

    // The device hangs up during an emptying: without --reconnect zirctl ends
    // at once; with it, it waits for the port (a link the device points at its
    // new node when it comes back) and goes on, or gives up after the time.
    void emptyThroughAHangUp_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<int>("status");
        QTest::newRow("no --reconnect") << QStringList{} << true << 3;
        QTest::newRow("--reconnect, the device comes back") << QStringList{"--reconnect", "30"} << true << 130;
        QTest::newRow("--reconnect, the device stays away") << QStringList{"--reconnect", "1"} << false << 3;
    }
    void emptyThroughAHangUp()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, comesBack);
        Zirctl z;
        orv::sim::DeviceOptions device_options;
        for (int n = 1; n <= 12; ++n)
            device_options.preload += testLine(n);
        device_options.hangupAfter = 5; // STX and four ACKs
        device_options.returnAfterMs = comesBack ? 300 : -1;
        device_options.linkPath = z.path("zir");
        orv::sim::ZirDevice device(device_options);
        z.mapCom2(device_options.linkPath);
        const QString capture = z.path("zir.cap");
        z.start(QStringList{"empty", "--capture", capture} + options);
        if (comesBack && !options.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(device.memory().isEmpty(), 30000);
            ::kill(pid_t(z.process.processId()), SIGINT);
        }
        const Result r = z.finish();
        QTEST(r.status, "status");
        QVERIFY2(r.err.contains(QStringLiteral("linka selhala")), qPrintable(r.err));
        QCOMPARE(r.err.contains(QStringLiteral("čekám na port")), !options.isEmpty());
        // Every line the device saw acknowledged is in the file, in order;
        // a line cut off by the hang-up may come again whole.
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray got = file.readAll();
        qsizetype at = 0;
        for (int n = 1; n <= device.counters().linesAcked; ++n) {
            at = got.indexOf(testLine(n), at);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("line %1 missing").arg(n)));
        }
        QCOMPARE(device.counters().linesAcked, comesBack && !options.isEmpty() ? 12 : 4);
    }

    void fillUpToTheCapacity()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        // The device's data line before it is configured: 1200 baud, 2 stop
        // bits, which are the window's first choices too.
        const Result r = z.run({"fill", "--capacity", "64k"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QByteArray expected;
        for (int n = 1; n <= 1171; ++n)
            expected += testLine(n);
        QTRY_COMPARE(device.memory().size(), expected.size());
        QCOMPARE(device.memory(), expected);
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"1200/2"});
    }

    void fillFromAFile()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        QFile source(z.path("zdroj.txt"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("abc\r\n\r\nline\nwith LF\x1Aignored");
        source.close();
        const Result r = z.run({"fill", "--file", source.fileName()});
        QCOMPARE(r.status, 0);
        QTRY_COMPARE(device.memory(), QByteArray("abc\n\r\n\rline\nwith LF\n\r"));
    }

    void emptyIntoACaptureFileEndsAfterTheQuietPolls()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLine(1) + testLine(2);
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        QFile capture(z.path("ZIR.CAP"));
        QVERIFY(capture.open(QIODevice::WriteOnly));
        capture.write("old content that goes");
        capture.close();
        const Result r = z.run({"empty", "--capture", capture.fileName(), "--quiet-polls", "1"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString());
        QVERIFY(capture.open(QIODevice::ReadOnly));
        QCOMPARE(capture.readAll(), testLine(1) + testLine(2));
        QCOMPARE(device.memory(), QByteArray());
        QCOMPARE(device.counters().linesAcked, 2);
    }

    // The capture file takes the first line and not the second: the file's
    // status, and the device keeps the line the file lacks.
    void emptyIntoACaptureFileThatFillsUp()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLine(1) + testLine(2) + testLine(3);
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        z.process.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 100;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const QString capture = z.path("full.cap");
        const Result r = z.run({"empty", "--capture", capture, "--quiet-polls", "1"});
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.startsWith(QStringLiteral("zirctl: Do souboru %1 nelze zapisovat: ").arg(capture)), qPrintable(r.err));
        QCOMPARE(device.counters().linesAcked, 1);
        QCOMPARE(device.memory(), testLine(2) + testLine(3));
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), testLine(1).chopped(2));
    }

    void interruptedEmptyingLosesNoAcknowledgedLine()
    {
        orv::sim::DeviceOptions options;
        options.feed = true;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        z.start({"empty"});
        QTRY_VERIFY(device.counters().linesAcked >= 20);
        ::kill(pid_t(z.process.processId()), SIGINT);
        const Result r = z.finish();
        QCOMPARE(r.status, 130);
        const qint64 acked = device.counters().linesAcked;
        QByteArray expected;
        for (int n = 1; n <= acked; ++n)
            expected += testLine(n);
        // Every line the device dropped is on standard output, in order; a
        // line taken in after the interrupt was not acknowledged: the device
        // keeps it.
        QVERIFY2(r.outBytes.startsWith(expected), qPrintable(QString::number(r.outBytes.size()) + " acked " + QString::number(acked) + " tail " + QString::fromLatin1(r.outBytes.right(120).toHex(32)) + " err " + r.err));
        QVERIFY(r.outBytes.size() <= expected.size() + testLine(1).size());
        const QByteArray after = r.outBytes.mid(expected.size());
        QVERIFY(after.isEmpty() || (after.size() >= 54 && testLine(int(acked) + 1).startsWith(after)));
    }
};

QTEST_GUILESS_MAIN(TestZirctl)
#include "tst_zirctl.moc"
