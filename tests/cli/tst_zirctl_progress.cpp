// What zirctl fill and empty show on a terminal against a device paced as
// the wire: the fill's progress and the emptying's summary.

#include "zirctlrun.h"
#include "pty/pty.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

class TestZirctlProgress : public QObject {
    Q_OBJECT
private slots:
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
};

QTEST_GUILESS_MAIN(TestZirctlProgress)
#include "tst_zirctl_progress.moc"
