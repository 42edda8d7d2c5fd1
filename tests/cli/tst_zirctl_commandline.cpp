// zirctl's command line end to end: what each wrong use and each failure
// says and the exit status it ends with, the counts in Czech words, and file
// names as bytes.

#include "zirctlrun.h"
#include "cli/clicommon.h"
#include "testutil.h"
#include "wire.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class TestZirctlCommandLine : public QObject {
    Q_OBJECT
private slots:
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
};

QTEST_GUILESS_MAIN(TestZirctlCommandLine)
#include "tst_zirctl_commandline.moc"
