// zirctl empty end to end: into a capture file and to standard output, the
// journal beside them, and the ways an emptying stops (the quiet polls, a
// signal, a full file, a reader gone, a port that cannot be opened) without
// losing a line the device deleted.

#include "zirctlrun.h"
#include "serial/comport.h"
#include "testutil.h"
#include "wire.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

class TestZirctlEmpty : public QObject {
    Q_OBJECT
private slots:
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

    // A reader that takes nothing for a while: a pipe of one page no one
    // reads. The line that finds no room in it is not acknowledged while it
    // waits, so the lines the device saw acknowledged are never more than the
    // pipe holds; once the reader reads again, all of them come, in order.
    void noLineIsAcknowledgedBeforeItIsHandedOn()
    {
        constexpr int Lines = 100;
        orv::sim::DeviceOptions options;
        for (int n = 1; n <= Lines; ++n)
            options.preload += testLine(n);
        orv::sim::ZirDevice device(options);
        Zirctl z;
        z.mapCom2(device.slavePath());
        int pipeFds[2];
        QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
        const int reader = pipeFds[0], writer = pipeFds[1];
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) >= 4096);
        z.process.setStandardOutputFile(QProcess::nullDevice());
        z.process.setChildProcessModifier([writer] { ::dup2(writer, STDOUT_FILENO); });
        z.start({"empty"});
        ::close(writer);

        // The device has sent the line that does not fit and waits for its
        // ACK: nothing changes for a while.
        orv::sim::Counters seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = device.counters()).linesSent > 1 && [&] {
            QTest::qWait(300);
            const orv::sim::Counters now = device.counters();
            return now.linesSent == seen.linesSent && now.linesAcked == seen.linesAcked;
        }(), 20000);
        int inPipe = 0;
        QVERIFY(::ioctl(reader, FIONREAD, &inPipe) == 0);
        // Each line in the pipe with the CR that ended it (its LF goes with
        // the next line).
        QVERIFY2(seen.linesAcked * 56 - 1 <= inPipe,
                 qPrintable(QStringLiteral("%1 lines acknowledged, %2 bytes in the pipe: a line was acknowledged "
                                           "before zirctl had handed it on")
                                .arg(seen.linesAcked)
                                .arg(inPipe)));
        QCOMPARE(seen.linesSent, seen.linesAcked + 1);

        QByteArray got;
        char buffer[4096];
        const auto take = [&] {
            ssize_t n;
            while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
        };
        QVERIFY(::fcntl(reader, F_SETFL, O_NONBLOCK) == 0);
        QTRY_VERIFY_WITH_TIMEOUT((take(), device.counters().linesAcked == Lines), 20000);
        ::kill(pid_t(z.process.processId()), SIGINT);
        const Result r = z.finish();
        ::fcntl(reader, F_SETFL, 0);
        take();
        ::close(reader);
        QCOMPARE(r.status, 130);
        QByteArray expected;
        for (int n = 1; n <= Lines; ++n)
            expected += testLine(n);
        QCOMPARE(got, expected);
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

QTEST_GUILESS_MAIN(TestZirctlEmpty)
#include "tst_zirctl_empty.moc"
