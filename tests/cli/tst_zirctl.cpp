// zirctl end to end: each command run as a program against a simulated ZIR
// device on a pseudo-terminal, with the bytes on the wire and the line
// settings they went at, the output and the exit status.

#include "cli/clicommon.h"
#include "serial/comport.h"
#include "pty/pty.h"
#include "lockholder.h"
#include "settingsrecord.h"
#include "testutil.h"
#include "wire.h"
#include "sim/zirdevice.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Drives the program from outside and checks both ends of the line. A test creates a simulated
// device in its own process, points a COM port variable at the device's node, runs the program
// through the helper and gets back exit status and output. Port mappings and files have to be in
// place before the start, because the environment is handed over at that moment. What the device
// recorded (commands, blocks, line settings, memory, counters) is then compared with what the
// program said. Where the device may still be taking in bytes after the program has exited, the
// check is retried for a while.
struct Result {
    // Stays -1 when the program ran out of time or crashed, so neither can pass for an exit status
    // the tests expect.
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
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    }
    // What the journal of emptyings holds, its files by name.
    QList<QByteArray> journal() const
    {
        QList<QByteArray> files;
        const QDir folder(path(QStringLiteral("data/orvelin/vyber")));
        for (const QString &name : folder.entryList({QStringLiteral("*.cap")}, QDir::Files, QDir::Name)) {
            QFile f(folder.filePath(name));
            files << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)"));
        }
        return files;
    }
    void mapCom2(const QString &node) { env.insert(QStringLiteral("ORVELIN_COM2"), node); }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Returns once the program is running, so a test can watch the device or send a signal before
    // it calls finish(). It returns void because QVERIFY leaves the function with a plain return.
    void start(const QStringList &args)
    {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(ZIRCTL_PATH), args);
        QVERIFY(process.waitForStarted());
    }
    // Waits for the end and collects the output. QVERIFY can't be used in a function that returns
    // a value, so a timeout shows as the untouched Result: status -1 and empty output.
    Result finish(int msecs = 60000)
    {
        Result r;
        if (!process.waitForFinished(msecs))
            return r;
        // After a crash exitCode() means nothing, so it is replaced by -1.
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Reading empties the buffer, so the bytes are kept and the text is made from them. Tests
        // on transferred data compare the bytes, which decoding as UTF-8 could change.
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
        // 170 bytes 01 and a closing ff follow the five setting bytes, which makes a block of 176
        // bytes.
        const QString fill = QString("01").repeated(170) + "ff";
        // In the setting bytes 07 goes with 19200 and the first 02 with odd parity; the saved 9600
        // and even parity of the settings file test give 06 and 01 in the same places. The insert
        // block has its own command, F4.
        QTest::newRow("configure on ZIR 02: block and insert mode")
            << 2 << QStringList{"configure", "--speed", "19200", "--parity", "odd", "--insert", "both"}
            << QByteArray("\x02\x44\xF4") << QStringList{head + "070202010d" + fill, "insert:03"}
            << "Konfigurace vyslána.\n";
        // ZIR 01 gets neither the F4 command nor an insert block. The choices show in the block: 1
        // stop bit as 01, 7 data bits as 00 and the sync value 1a as the last byte before the
        // fill.
        QTest::newRow("configure on ZIR 01: no insert mode")
            << 1 << QStringList{"--model", "01", "configure", "--stop", "1", "--data", "7", "--sync", "1a"}
            << QByteArray("\x02\x44") << QStringList{head + "030001001a" + fill} << "Konfigurace vyslána.\n";
        // The clock block carries the digits of the text in pairs, in the order given, with 00
        // added: 05-06-24 09:05:03 becomes 05 06 24 09 05 03 00.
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
        // The settings are a set, so this also proves that no byte arrived at another speed. The
        // commands go at 9600 baud with 2 stop bits even when the block being sent asks for 19200.
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"9600/2"});
    }

    void choicesComeFromTheSavedSettingsAndTheFileStaysAsItIs()
    {
        orv::sim::DeviceOptions options;
        options.interface = orv::sim::Interface::Rs485;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        // The device is on COM3 and COM2 stays unmapped: the run succeeds only if the port is
        // taken from the saved settings.
        z.env.insert(QStringLiteral("ORVELIN_COM3"), device.slavePath());
        // COM3, RS 485, 128 kB, ZIR 02, 9600, 8 bits, Sudá, 1 stop, Čas; "0D"
        const QByteArray saved =
            orvtest::settingsRecord({2, 1, 1, 1, 5, 1, 1, 0, 2}, QByteArray("\x02" "0D\x01\x00\xAA\xBB\xCC", 8));
        // The program is given no path; it finds the file because the temporary directory is its
        // working directory.
        QFile file(z.path("wconfig.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved);
        file.close();
        // Taken after close(), which flushes the write; earlier, the test's own writing could
        // change the time.
        const QDateTime before = QFileInfo(file).lastModified();

        const Result r = z.run({"configure"});
        QCOMPARE(r.status, 0);
        // The saved choices arrive in the block: 9600 as 06, even parity as 01, 1 stop bit as 01,
        // 8 data bits as 01, and the text "0D" as the byte 0d.
        QTRY_COMPARE(orvtest::blocks(device),
                     (QStringList{"config:060101010d" + QString("01").repeated(170) + "ff", "insert:02"}));
        // The saved 9600 is content of the block, not the speed it is sent at: the command itself
        // goes at 1200 baud.
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"1200/1"});
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both the bytes and the modification time are compared, since rewriting the file with
        // equal content would pass the first check.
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
        // The last digit of the seconds is left open because time passes between the device's
        // start and the reading: 03 to 09 are accepted.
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
        QTest::newRow("a wait of less than no time") << QStringList{"empty", "--reconnect", "-1"} << false << 2
                                                     << "zirctl: neplatná hodnota „-1“ volby --reconnect";
        QTest::newRow("a wait that is no number") << QStringList{"empty", "--reconnect", "abc"} << false << 2
                                                  << "zirctl: neplatná hodnota „abc“ volby --reconnect";
        QTest::newRow("a wait for another command") << QStringList{"read-clock", "--reconnect"} << false << 2
                                                    << "zirctl: příkaz read-clock nezná volbu --reconnect";
        QTest::newRow("a capture file that cannot be made") << QStringList{"empty", "--capture", "/nonexistent/z.cap"}
                                                            << false << 4 << "zirctl: Soubor /nonexistent/z.cap nelze vytvořit";
        QTest::newRow("an empty capture name") << QStringList{"empty", "--capture", ""} << false << 2
                                               << "zirctl: volba --capture potřebuje jméno souboru";
        QTest::newRow("an empty source name") << QStringList{"fill", "--file", ""} << false << 2
                                              << "zirctl: volba --file potřebuje jméno souboru";
        QTest::newRow("an empty clock text is not --now") << QStringList{"set-clock", ""} << false << 2
                                                          << "zirctl: „“ není datum a čas";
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
        if (silentDevice) {
            const bool configure = args.contains("configure");
            QCOMPARE(orvtest::received(device).bytes.left(1), configure ? QByteArray("\x02") : QByteArray("\xF3"));
            // What was tried, and what to look at.
            QCOMPARE(r.err.count('\n'), 2);
            QVERIFY2(r.err.contains(QStringLiteral("\nzirctl: na příkaz 0x%1 nepřišlo do 2 s potvrzení (ACK); zkontrolujte "
                                                   "model ZIR a rozhraní (RS 232/RS 485), kabel a zda port nedrží jiný program\n")
                                        .arg(configure ? "02" : "F3")),
                     qPrintable(r.err));
        } else {
            QCOMPARE(r.err.count('\n'), r.status == 2 ? 2 : 1); // a usage error points to the help
        }
    }

    void czechCounts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 řádků";
        QTest::newRow("1") << qint64(1) << "1 řádek";
        QTest::newRow("2") << qint64(2) << "2 řádky";
        QTest::newRow("4") << qint64(4) << "4 řádky";
        QTest::newRow("5") << qint64(5) << "5 řádků";
        QTest::newRow("11") << qint64(11) << "11 řádků";
        QTest::newRow("21") << qint64(21) << "21 řádků";
        QTest::newRow("200") << qint64(200) << "200 řádků";
    }
    void czechCounts()
    {
        QFETCH(qint64, count);
        QTEST(orv::cli::lineCount(count), "text");
    }

    // Before it sends anything, a fill says at which line settings it fills
    // and where they came from.
    void fillSaysItsLineSettings_data()
    {
        QTest::addColumn<bool>("savedFile");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("line");
        QTest::newRow("the window's defaults")
            << false << QStringList{}
            << "zirctl: plním datovou linkou 1200 Bd, 8 bitů, bez parity, 2 stop bity (výchozí, wconfig.cfg zde není)";
        QTest::newRow("wconfig.cfg") << true << QStringList{}
                                     << "zirctl: plním datovou linkou 9600 Bd, 7 bitů, sudá parita, 1 stop bit (ze souboru "
                                        "wconfig.cfg)";
        QTest::newRow("an option over wconfig.cfg")
            << true << QStringList{"--speed", "2400", "--stop", "2"}
            << "zirctl: plním datovou linkou 2400 Bd, 7 bitů, sudá parita, 2 stop bity (rychlost, stop bity z příkazové "
               "řádky; data, parita ze souboru wconfig.cfg)";
    }
    void fillSaysItsLineSettings()
    {
        QFETCH(bool, savedFile);
        QFETCH(QStringList, options);
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        // COM2, RS 232, 64 kB, ZIR 02, 9600, 7 bits, Sudá, 1 stop, Nic
        if (savedFile)
            orvtest::writeFile(z.path("wconfig.cfg"), orvtest::settingsRecord({1, 0, 0, 1, 5, 0, 1, 0, 0},
                                                                            QByteArray("\x02" "0D\x01\x00\0\0\0", 8)));
        orvtest::writeFile(z.path("one.txt"), "one\n");
        const Result r = z.run(QStringList{"fill", "--file", z.path("one.txt")} + options);
        QCOMPARE(r.status, 0);
        QFETCH(QString, line);
        QCOMPARE(r.err, line + '\n');
    }

    // The progress of a fill on a terminal against a device that takes bytes
    // at the wire's pace: what it shows after a second is what the wire can
    // have carried, not what the pseudo-terminal swallowed at once.
    void fillProgressFollowsTheWire()
    {
        orv::sim::DeviceOptions options;
        options.pace = true;
        orv::sim::ZirDevice device(options);
        orv::sim::Pty terminal;
        Zirctl z;
        z.mapCom2(device.slavePath());
        z.process.setStandardErrorFile(terminal.slavePath());
        // The device's data line at 9600 8N1 first, so that it stores what
        // the fill sends.
        QCOMPARE(z.run({"configure", "--speed", "9600", "--stop", "1"}).status, 0);
        z.start({"fill", "--speed", "9600", "--stop", "1", "--capacity", "64k"});
        // The settings line, then the progress from the first line on.
        QByteArray shown = terminal.read(1, 5000);
        QVERIFY(!shown.isEmpty());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000)
            shown += terminal.read(1 << 16, int(1000 - clock.elapsed()));
        const qint64 received = device.counters().received;
        const qint64 stored = device.memory().size();
        z.process.kill();
        z.process.waitForFinished();
        const QByteArray last = shown.mid(shown.lastIndexOf('\r') + 1);
        const QRegularExpression form(QStringLiteral("^Naplněno (\\d+) B, (\\d+ řád[a-zůy]+), (\\d+) %, (\\d+) B/s, zbývá "
                                                     "(\\d+):(\\d\\d)\\x1b\\[K$"));
        const QRegularExpressionMatch m = form.match(QString::fromUtf8(last));
        QVERIFY2(m.hasMatch(), last.constData());
        const double wire = 9600.0 / 10; // bytes a second at 9600 8N1
        const double rate = m.captured(4).toDouble();
        const qint64 bytes = m.captured(1).toLongLong();
        const qint64 left = m.captured(5).toLongLong() * 60 + m.captured(6).toLongLong();
        QVERIFY2(std::abs(rate - wire) <= 0.2 * wire, qPrintable(QString::fromUtf8(last)));
        // Never more than the device can have taken (give or take a line the
        // simulator reads in one piece), and no less than half of it.
        QVERIFY2(stored > 0 && stored <= received, qPrintable(QString::number(stored)));
        QVERIFY2(bytes <= received + 2 * 56 && 2 * bytes >= received,
                 qPrintable(QStringLiteral("%1; the device took %2").arg(QString::fromUtf8(last)).arg(received)));
        QVERIFY2(std::abs(double(left) - (65535.0 - double(bytes)) / wire) <= 5, qPrintable(QString::fromUtf8(last)));
        // The lines and the percent go with the bytes, not ahead of them.
        const qint64 lines = m.captured(2).section(' ', 0, 0).toLongLong();
        QVERIFY2(lines * 56 <= bytes && bytes < (lines + 1) * 56, qPrintable(QString::fromUtf8(last)));
        QCOMPARE(m.captured(3).toLongLong(), bytes / 655);
    }

    // The emptying's summary on a terminal: the lines and bytes written, in
    // the time from its start, at a rate the wire can carry; one line too.
    void emptySummaryTellsTheTruth_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 1;
        QTest::newRow("ten lines") << 10;
    }
    void emptySummaryTellsTheTruth()
    {
        QFETCH(int, lines);
        orv::sim::DeviceOptions options;
        options.pace = true;
        for (int n = 1; n <= lines; ++n)
            options.preload += testLine(n);
        orv::sim::ZirDevice device(options);
        orv::sim::Pty terminal;
        Zirctl z;
        z.mapCom2(device.slavePath());
        z.process.setStandardErrorFile(terminal.slavePath());
        const Result r = z.run({"empty", "--capture", z.path("zir.cap"), "--quiet-polls", "1"});
        QCOMPARE(r.status, 0);
        const QByteArray shown = terminal.readUntilQuiet(200, 5000);
        const QByteArray last = shown.mid(shown.lastIndexOf('\r') + 1).trimmed();
        const QRegularExpression form(QStringLiteral("^Vybráno (\\d+) řád[a-zůy]+, (\\d+) B za (\\d+):(\\d\\d), (\\d+) B/s\\x1b\\[K$"));
        const QRegularExpressionMatch m = form.match(QString::fromUtf8(last));
        QVERIFY2(m.hasMatch(), last.constData());
        QCOMPARE(m.captured(1).toInt(), lines);
        QCOMPARE(m.captured(2).toInt(), lines * 56);
        const double wire = 9600.0 / 11; // bytes a second at 9600 8N2
        QVERIFY2(m.captured(5).toDouble() <= wire, last.constData());
    }

    // File names are bytes: a name that is no valid UTF-8 reaches the file
    // system unchanged.
    void fileNamesAreBytes()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLine(1);
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QByteArray folder = QFile::encodeName(z.dir.path());
        const int fd = ::open((folder + "/src\xff.txt").constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "abc\n", 4), 4);
        ::close(fd);
        z.process.setProcessEnvironment(z.env);
        z.process.setWorkingDirectory(z.dir.path());
        z.process.start(QStringLiteral("/bin/bash"),
                        {"-c",
                         QStringLiteral("\"$0\" fill --file $'src\\xff.txt' && \"$0\" empty --capture $'cap\\xfe.txt' "
                                        "--quiet-polls 1"),
                         QStringLiteral(ZIRCTL_PATH)});
        QVERIFY(z.process.waitForFinished(60000));
        QCOMPARE(z.process.exitCode(), 0);
        QFile capture;
        const int cap = ::open((folder + "/cap\xfe.txt").constData(), O_RDONLY);
        QVERIFY(cap >= 0);
        QVERIFY(capture.open(cap, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(capture.readAll(), testLine(1) + "abc\n\r");
        // Names the temporary folder cannot spell to remove them.
        ::unlink((folder + "/src\xff.txt").constData());
        ::unlink((folder + "/cap\xfe.txt").constData());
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

    // The device hangs up during an emptying: zirctl waits for the port (a
    // link the device points at its new node when it comes back) and goes
    // on, or gives up after the time; with --reconnect 0 it ends at once.
    void emptyThroughAHangUp_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<int>("status");
        QTest::newRow("--reconnect 0") << QStringList{"--reconnect", "0"} << true << false << 3;
        QTest::newRow("by default, the device comes back") << QStringList{} << true << true << 130;
        QTest::newRow("--reconnect, the device stays away") << QStringList{"--reconnect", "1"} << false << true << 3;
    }
    void emptyThroughAHangUp()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, comesBack);
        QFETCH(bool, waits);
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
        if (comesBack && waits) {
            QTRY_VERIFY_WITH_TIMEOUT(device.memory().isEmpty(), 30000);
            ::kill(pid_t(z.process.processId()), SIGINT);
        }
        const Result r = z.finish();
        QTEST(r.status, "status");
        QVERIFY2(r.err.contains(QStringLiteral("linka selhala")), qPrintable(r.err));
        QCOMPARE(r.err.contains(QStringLiteral("čekám na port")), waits);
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
        QCOMPARE(device.counters().linesAcked, comesBack && waits ? 12 : 4);
    }

    void fillUpToTheCapacity()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        // The device's data line before it is configured: 1200 baud, 2 stop
        // bits, which are the window's first choices too.
        const Result r = z.run({"fill", "--capacity", "64k"});
        QCOMPARE(r.err, QStringLiteral("zirctl: plním datovou linkou 1200 Bd, 8 bitů, bez parity, 2 stop bity (výchozí, "
                                       "wconfig.cfg zde není)\n"));
        QCOMPARE(r.status, 0);
        QByteArray expected;
        for (int n = 1; n <= 1171; ++n)
            expected += testLine(n);
        QTRY_COMPARE(device.memory().size(), expected.size());
        QCOMPARE(device.memory(), expected);
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{"1200/2"});
    }

    // CR LF, LF (as Linux writes text files) and mixed line ends: line by
    // line, each line's text followed by LF and CR.
    void fillFromAFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("CR LF, an empty line, Ctrl-Z")
            << QByteArray("abc\r\n\r\nline\r\nlast\x1aignored") << QByteArray("abc\n\r\n\rline\n\rlast\n\r");
        QByteArray seq, seqStored;
        for (int n = 1; n <= 2000; ++n) {
            seq += QByteArray::number(n) + '\n';
            seqStored += QByteArray::number(n) + "\n\r";
        }
        QTest::newRow("seq 1 2000") << seq << seqStored;
        QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\n\ne") << QByteArray("a\n\rb\n\rc\n\rd\n\r\n\re\n\r");
    }
    void fillFromAFile()
    {
        QFETCH(QByteArray, content);
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        orvtest::writeFile(z.path("zdroj.txt"), content);
        const Result r = z.run({"fill", "--file", z.path("zdroj.txt")});
        QCOMPARE(r.status, 0);
        QTEST(device.memory(), "stored");
    }

    // A line still too long for the transmit buffer is a problem of the
    // file: its number, status 4, and the lines around it go.
    void fillWithALineTooLong()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        orvtest::writeFile(z.path("zdroj.txt"), "one\n" + QByteArray(5000, 'x') + "\nthree\n");
        const Result r = z.run({"fill", "--file", z.path("zdroj.txt")});
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains(QStringLiteral("zirctl: řádek 2 souboru %1 je i s koncem řádku delší").arg(z.path("zdroj.txt"))),
                 qPrintable(r.err));
        QCOMPARE(device.memory(), QByteArray("one\n\rthree\n\r"));
    }

    // Only a plain file is a fill source: a FIFO or a device is refused at
    // once, without waiting for a writer or reading without end.
    void fillSourceThatIsNoPlainFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("a FIFO") << "@fifo";
        QTest::newRow("an endless device") << "/dev/zero";
    }
    void fillSourceThatIsNoPlainFile()
    {
        QFETCH(QString, source);
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QString fifo = z.path("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        source.replace("@fifo", fifo);
        const Result r = z.run({"fill", "--file", source}, 10000);
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err, QStringLiteral("zirctl: Chyba otvírání souboru %1\n").arg(source));
        QCOMPARE(device.counters().received, 0);
    }

    // A file of tens of MB without a line end: one line too long for the
    // transmit buffer, read in pieces, never held whole; nothing is sent, and
    // the line is named as a problem of the file.
    void fillOfAHugeLineKeepsMemoryFlat()
    {
        constexpr qint64 Size = 40 << 20;
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QString small = z.path("small.txt");
        orvtest::writeFile(small, "a\r\n");
        QCOMPARE(z.run({"fill", "--file", small}).status, 0);
        rusage before {};
        ::getrusage(RUSAGE_CHILDREN, &before);

        const QString huge = z.path("huge.txt");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'x');
            for (qint64 written = 0; written < Size; written += block.size())
                QCOMPARE(f.write(block), block.size());
        }
        const Result r = z.run({"fill", "--file", huge, "--capacity", "512k"});
        rusage after {};
        ::getrusage(RUSAGE_CHILDREN, &after);
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains(QStringLiteral("řádek 1 souboru %1").arg(huge)), qPrintable(r.err));
        QCOMPARE(device.memory(), QByteArray("a\n\r"));
        // Peak resident memory of the largest child so far, in KiB.
        const long grown = after.ru_maxrss - before.ru_maxrss;
        qInfo("zirctl fill of a %lld MB line: peak %ld KiB resident, %ld KiB more than a fill of one short line",
              Size >> 20, after.ru_maxrss, grown);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: there the
        // resident memory says nothing of what the program holds.
        QVERIFY2(grown < 8 * 1024, qPrintable(QString::number(grown)));
#endif
    }

    // A line of more bytes than the level counter holds, then a short one:
    // the count stays at its top, past the capacity, so the short line is not
    // sent. (A sparse file, which takes no room on the disk.)
    void aLineOfGigabytesDoesNotWrapTheCount()
    {
        orv::sim::ZirDevice device;
        Zirctl z;
        z.mapCom2(device.slavePath());
        const QString huge = z.path("huge.txt");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize((qint64(1) << 31) + 4096));
            QVERIFY(f.seek(f.size()));
            QCOMPARE(f.write("\nabc\n"), 5);
        }
        const Result r = z.run({"fill", "--file", huge, "--capacity", "64k"}, 120000);
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains(QStringLiteral("řádek 1 souboru %1").arg(huge)), qPrintable(r.err));
        QCOMPARE(device.memory(), QByteArray());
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
        // The device has two lines and then nothing more, so a single quiet poll is enough to end
        // the run and keeps the test short.
        const Result r = z.run({"empty", "--capture", capture.fileName(), "--quiet-polls", "1"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        // With a capture file the lines go there and standard output stays empty; the interrupted
        // run below has no file and gets them on standard output.
        QCOMPARE(r.out, QString());
        QVERIFY(capture.open(QIODevice::ReadOnly));
        QCOMPARE(capture.readAll(), testLine(1) + testLine(2));
        // The device drops a line once it is acknowledged, so empty memory and a count of 2 belong
        // together.
        QCOMPARE(device.memory(), QByteArray());
        QCOMPARE(device.counters().linesAcked, 2);
    }

    // To standard output, the journal keeps the same bytes; a device with
    // nothing to give leaves no journal file.
    void emptyToStandardOutputIsJournaled()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLine(1) + testLine(2);
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        const Result r = z.run({"empty", "--quiet-polls", "1"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.outBytes, testLine(1) + testLine(2));
        QCOMPARE(z.journal(), QList<QByteArray>{r.outBytes});

        const Result again = z.run({"empty", "--quiet-polls", "1"});
        QCOMPARE(again.status, 0);
        QCOMPARE(again.outBytes, QByteArray());
        QCOMPARE(z.journal().size(), 1);
    }

    // An emptying that cannot open its port leaves an earlier capture file
    // of the name byte for byte as it was: it may be the only copy of lines
    // the device has deleted.
    void earlierCaptureSurvivesAPortThatCannotBeOpened_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("a node that does not exist") << false;
        QTest::newRow("a port another program holds") << true;
    }
    void earlierCaptureSurvivesAPortThatCannotBeOpened()
    {
        QFETCH(bool, held);
        orv::sim::ZirDevice device;
        Zirctl z;
        orv::ComPort holder;
        if (held) {
            holder.setTarget({device.slavePath(), {}});
            holder.setOpen(true);
        }
        const QByteArray earlier = "0001 a line the device no longer has\r\n";
        orvtest::writeFile(z.path("c.txt"), earlier);
        const QString node = held ? device.slavePath() : QStringLiteral("/nonexistent/orvelin-usb");
        const Result r = z.run({"--port", node, "empty", "--capture", z.path("c.txt")});
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.startsWith(QStringLiteral("zirctl: Port %1 nelze otevřít").arg(node)), qPrintable(r.err));
        QFile file(z.path("c.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
        QCOMPARE(orvtest::received(device).bytes, QByteArray());
    }

    // zirctl empty killed in the middle of a line and started again at once,
    // over and over: the new run lets the rest of that line go by, and every
    // line the device deleted is in some run's output, whole.
    void killedAndRestartedEmptyingLosesNoLine()
    {
        constexpr int Runs = 20;
        orv::sim::DeviceOptions options;
        for (int n = 1; n <= 3 * Runs; ++n)
            options.preload += testLine(n);
        options.pace = true;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        QByteArray outputs;
        int cut = 0; // runs killed while a line was on the wire
        for (int run = 0; run < Runs; ++run) {
            const qint64 from = device.eventCount();
            z.start({"empty", "--quiet-polls", "100"});
            // Killed as soon as the line after its first acknowledged one
            // has started on the wire.
            const auto acked = device.waitForEvent(QStringLiteral("acked"), 10000, from);
            QVERIFY(acked);
            QVERIFY(device.waitForEvent(QStringLiteral("line"), 10000, device.eventCount()));
            ::kill(pid_t(z.process.processId()), SIGKILL);
            QVERIFY(z.process.waitForFinished());
            outputs += z.process.readAllStandardOutput();
            cut += device.hasOutput();
        }
        // The last run, to its end: what the others left in the device.
        z.start({"empty"});
        QVERIFY(device.waitForEvent(QStringLiteral("empty"), 20000, device.eventCount()));
        ::kill(pid_t(z.process.processId()), SIGINT);
        const Result last = z.finish();
        QCOMPARE(last.status, 130);
        outputs += last.outBytes;
        device.stop();
        const qint64 acked = device.counters().linesAcked;
        QCOMPARE(acked, 3 * Runs);
        QCOMPARE(device.memory(), QByteArray());
        QStringList lost;
        for (qint64 n = 1; n <= acked; ++n)
            if (!outputs.contains(testLine(n).chopped(1)))
                lost << QString::number(n);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 runs (%2 cut in a line), %3 lines acknowledged, lost: %4")
                                                .arg(Runs).arg(cut).arg(acked).arg(lost.join(' '))));
        qInfo("%d runs killed, %d of them while a line was on the wire; %lld lines acknowledged, none lost", Runs, cut,
              acked);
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
        // zirctl itself turns the limit's signal into a failed write.
        z.process.setChildProcessModifier([] {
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
        QCOMPARE(file.readAll(), testLine(1).chopped(1));
    }

    // SIGINT or SIGTERM: the output holds every line the device deleted and
    // nothing else, and ends with a whole line.
    void interruptedEmptyingEndsWithAWholeLine_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void interruptedEmptyingEndsWithAWholeLine()
    {
        QFETCH(int, signal);
        orv::sim::DeviceOptions options;
        options.feed = true;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        z.start({"empty"});
        QTRY_VERIFY(device.counters().linesAcked >= 20);
        ::kill(pid_t(z.process.processId()), signal);
        const Result r = z.finish();
        QCOMPARE(r.status, 130);
        const qint64 acked = device.counters().linesAcked;
        QByteArray expected;
        for (int n = 1; n <= acked; ++n)
            expected += testLine(n);
        QCOMPARE(r.outBytes.size(), expected.size());
        QCOMPARE(r.outBytes, expected);
        QCOMPARE(z.journal(), QList<QByteArray>{expected});
    }

    // A reader that goes away (zirctl empty | head -n 3): a message and
    // status 4, and the line that could not be written is not acknowledged.
    void closedPipeStopsTheEmptying()
    {
        orv::sim::DeviceOptions options;
        options.feed = true;
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        z.process.setProcessEnvironment(z.env);
        z.process.setWorkingDirectory(z.dir.path());
        z.process.start(QStringLiteral("/bin/bash"),
                        {"-c", QStringLiteral("\"$0\" empty | head -n 3; exit ${PIPESTATUS[0]}"), QStringLiteral(ZIRCTL_PATH)});
        const Result r = z.finish();
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err, QStringLiteral("zirctl: Na standardní výstup nelze zapisovat: čtenář už skončil.\n"));
        QCOMPARE(r.outBytes, testLine(1) + testLine(2) + testLine(3));
        // Every line acknowledged was written before its ACK; the journal
        // has them all, and the line that found the pipe closed is one the
        // device still has.
        const qint64 acked = device.counters().linesAcked;
        const QList<QByteArray> journal = z.journal();
        QCOMPARE(journal.size(), 1);
        for (qint64 n = 1; n <= acked; ++n)
            QVERIFY(journal.first().contains(testLine(n).chopped(1)));
        QVERIFY(journal.first().contains(testLine(acked + 1).chopped(1)));
    }
};

// Runs with a QCoreApplication, so no display is needed; the retrying checks still get the event
// loop they process while waiting.
QTEST_GUILESS_MAIN(TestZirctl)
#include "tst_zirctl.moc"
