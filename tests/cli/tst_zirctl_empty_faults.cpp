// zirctl empty through a device that hangs up and comes back or not, and
// zirctl itself killed in the middle of a line and started again: every line
// the device deleted is kept.

#include "zirctlrun.h"
#include "testutil.h"

#include <QTest>

#include <csignal>

class TestZirctlEmptyFaults : public QObject {
    Q_OBJECT
private slots:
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
};

QTEST_GUILESS_MAIN(TestZirctlEmptyFaults)
#include "tst_zirctl_empty_faults.moc"
