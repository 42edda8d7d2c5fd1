// zirctl configure, set-clock and read-clock end to end: each run as a
// program against a simulated ZIR device on a pseudo-terminal, with the bytes
// on the wire and the line settings they went at, the output and the exit
// status; the choices taken from wconfig.cfg, and a port another program
// holds.

#include "zirctlrun.h"
#include "lockholder.h"
#include "settingsrecord.h"
#include "testutil.h"
#include "wire.h"

#include <QTest>

class TestZirctlSetup : public QObject {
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
};

QTEST_GUILESS_MAIN(TestZirctlSetup)
#include "tst_zirctl_setup.moc"
