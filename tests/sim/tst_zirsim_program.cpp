// The zirsim program: started as the README starts it, talked to through
// QSerialPort as the program under test talks to it, ended by signals.

#include "slaveline.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Starts zirsim and returns the slave path it prints first.
QString startSim(QProcess &process, const QStringList &args)
{
    process.start(QStringLiteral(ZIRSIM_PATH), args);
    // An empty result means that the program did not start or printed nothing in time. Callers
    // check the path before they use it.
    if (!process.waitForStarted(5000))
        return {};
    QElapsedTimer timer;
    timer.start();
    // canReadLine() holds out for a whole line, so a path that arrives in two pieces is not cut.
    while (!process.canReadLine() && timer.elapsed() < 5000)
        process.waitForReadyRead(100);
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// The process must still be running: otherwise processId() is 0, and kill() with 0 signals the
// caller's own process group, the test included.
void sendSignal(const QProcess &process, int sig)
{
    ::kill(pid_t(process.processId()), sig);
}

// A file that is missing or holds no JSON object gives an empty object, so a test can poll for a
// state that has not been written yet.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Collects bytes until count are there or the time is up. On a timeout it returns what did arrive,
// so the caller's comparison fails with those bytes on show. It never takes more than count, which
// leaves later bytes for the next call.
QByteArray readFrom(QSerialPort &port, qsizetype count, int msecs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < count && timer.elapsed() < msecs) {
        // Buffered bytes are looked for first, as waitForReadyRead() reports only new ones and
        // could sit out its 50 ms beside data that is already there.
        if (port.bytesAvailable() || port.waitForReadyRead(50))
            out += port.read(count - out.size());
    }
    return out;
}

} // namespace

// Runs the real executable, a separate process for each test, and reaches the device through its
// pseudo terminal. What the tests see is the replies on the line, the exit code, and the state and
// log files. They share only the directory m_dir. A test that fails halfway leaves no simulator
// behind, because the QProcess destructor kills a child that is still running.
class TestZirsimProgram : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before the other tests and skips them if it fails, as they keep their
    // files in m_dir.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // The run command: the slave path first, a link to it, a port that can be
    // closed and opened again, the state on SIGUSR1 and the log at the end.
    void runAsTheReadmeRunsIt()
    {
        const QString link = m_dir.filePath("zir");
        const QString log = m_dir.filePath("run.log");
        const QString state = m_dir.filePath("run.json");
        const QString preload = m_dir.filePath("preload.txt");
        {
            // The inner block closes the file, so its contents are written out before zirsim is
            // started and reads them.
            QFile file(preload);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("0001 first\r\n0002 second\r\n");
        }
        QProcess sim;
        const QString slave = startSim(sim, {"--link", link, "--log", log, "--state", state,
                                             "--preload", preload});
        QVERIFY2(QRegularExpression("^/dev/pts/\\d+$").match(slave).hasMatch(), qPrintable(slave));
        QCOMPARE(QFileInfo(link).symLinkTarget(), slave);

        QSerialPort port;
        // The port is opened through the link, with the 9600 baud and two stop bits of the RS-232
        // service line.
        port.setPortName(link);
        port.setBaudRate(9600);
        port.setStopBits(QSerialPort::TwoStop);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        // The STX gets an ACK, and as no command follows within the wait, the first line goes out:
        // 1 + 12 bytes make 13. The expected text is split after \x06 because the digits behind it
        // would otherwise be read as part of the escape.
        port.write("\x02", 1);
        QCOMPARE(readFrom(port, 13, 2000), QByteArray("\x06" "0001 first\r\n"));
        port.close();

        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        // This ACK confirms the first line and fetches the second, so the device has kept its
        // place while the port was closed.
        port.write("\x06", 1);
        QCOMPARE(readFrom(port, 13, 2000), QByteArray("0002 second\r\n"));
        port.write("\x06", 1);
        // The memory is now empty and no reply follows, so there is no read that would push this
        // byte out. The wait does it instead.
        port.waitForBytesWritten(1000);

        // Each SIGUSR1 writes the state anew, until it shows the last ACK taken.
        auto freshState = [&] {
            sendSignal(sim, SIGUSR1);
            return readJson(state);
        };
        // The signal may be handled before the ACK is read, so each attempt asks for a new state.
        // The default of -1 keeps a missing file or key from passing as an empty memory.
        QTRY_COMPARE(freshState().value("memoryBytes").toInt(-1), 0);
        const QJsonObject s = readJson(state);
        QCOMPARE(s["slave"].toString(), slave);
        QCOMPARE(s["counters"].toObject()["linesAcked"].toInt(), 2);
        QCOMPARE(s["dataLine"].toObject()["baud"].toInt(), 1200);
        port.close();

        sendSignal(sim, SIGTERM);
        QVERIFY(sim.waitForFinished(5000));
        // Death by the signal would show as CrashExit. NormalExit with code 0 means that zirsim
        // caught it and left by itself.
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        // exists() follows the link and is false for one that points nowhere, so isSymLink() is
        // needed to see that the link itself is gone.
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.size() > 3);
        // Splitting a log that ends in a newline leaves an empty last element, which shows that
        // the final entry is complete. The loop below stops short of it.
        QCOMPARE(lines.last(), QByteArray());
        qint64 lastT = -1;
        QStringList kinds;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QJsonParseError error;
            const QJsonObject e = QJsonDocument::fromJson(lines[i], &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, lines[i].constData());
            // Times may repeat but must not go back.
            QVERIFY2(e["t"].toInteger(-1) >= lastT, lines[i].constData());
            lastT = e["t"].toInteger();
            kinds << e["ev"].toString();
            // Bytes are logged with the settings of the port they came through, and those settings
            // are what make them service traffic.
            if (e["ev"] == "rx") {
                QCOMPARE(e["baud"].toInt(), 9600);
                QCOMPARE(e["stop"].toInt(), 2);
                QCOMPARE(e["line"].toString(), QString("service"));
            }
        }
        QCOMPARE(kinds.first(), QString("start"));
        QCOMPARE(kinds.last(), QString("stop"));
        QCOMPARE(kinds.count("line"), 2);
        QCOMPARE(kinds.count("acked"), 2);
    }

    void endsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void endsCleanlyOnSignal()
    {
        QFETCH(int, sig);
        // The signal number is part of the file name, so the second row cannot read the state left
        // by the first.
        const QString state = m_dir.filePath(QStringLiteral("end%1.json").arg(sig));
        QProcess sim;
        QVERIFY(!startSim(sim, {"--state", state}).isEmpty());
        sendSignal(sim, sig);
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        // No SIGUSR1 is sent here, so the state comes from the way out, with 02 as the default
        // model.
        QCOMPARE(readJson(state).value("model").toString(), QString("02"));
    }

    // The device options reach the device.
    void optionsReachTheDevice()
    {
        const QString state = m_dir.filePath("options.json");
        const QString preload = m_dir.filePath("sixteen.txt");
        {
            QFile file(preload);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("0123456789abcdef");
        }
        QProcess sim;
        const QString slave = startSim(sim, {"--model", "01", "--interface", "rs485", "--capacity", "8",
                                             "--preload", preload, "--clock", "05-06-24 09:05:03",
                                             "--junk", "2", "--late-ack", "300", "--state", state});
        QVERIFY(!slave.isEmpty());
        SlaveLine line(slave);
        // The RS-485 service line runs at 1200 baud with one stop bit, unlike the 9600 and two of
        // RS-232.
        QVERIFY(line.setLine(1200, 1));
        // The timer starts before the STX is sent, so the measured time cannot come out shorter
        // than the device's own delay.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(line.send(zirStx()));
        const QByteArray reply = line.read(3, 3000);
        QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());
        // Two junk bytes go ahead of the ACK, which makes three.
        QCOMPARE(reply.size(), 3);
        QCOMPARE(reply[2], '\x06');

        sendSignal(sim, SIGUSR1);
        // The signal is handled in the other process in its own time, so the file has to be waited
        // for.
        QTRY_VERIFY(QFileInfo::exists(state));
        const QJsonObject s = readJson(state);
        QCOMPARE(s["model"].toString(), QString("01"));
        QCOMPARE(s["interface"].toString(), QString("rs485"));
        // Of the sixteen preloaded bytes the first eight fit; the other eight are dropped and
        // counted as overflow.
        QCOMPARE(s["memoryText"].toString(), QString("01234567"));
        QCOMPARE(s["counters"].toObject()["overflow"].toInt(), 8);
        // The clock runs on from 09:05:03 during the test, and the prefix gives it room until
        // 09:09:59.
        QVERIFY2(s["clock"].toString().startsWith("05-06-24 09:0"), qPrintable(s["clock"].toString()));
        sendSignal(sim, SIGTERM);
        QVERIFY(sim.waitForFinished(5000));
    }

    // Several rows sit one past a limit, such as 16777217 where 16777216 is the most. Values like
    // 4294967297 would turn into 1 if cut to 32 bits, so they show that the range is checked on
    // the full number.
    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("model 03") << QStringList{"--model", "03"};
        QTest::newRow("interface rs422") << QStringList{"--interface", "rs422"};
        QTest::newRow("capacity 0") << QStringList{"--capacity", "0"};
        QTest::newRow("capacity 16777217") << QStringList{"--capacity", "16777217"};
        QTest::newRow("capacity 12abc") << QStringList{"--capacity", "12abc"};
        QTest::newRow("junk -1") << QStringList{"--junk", "-1"};
        QTest::newRow("junk 4097") << QStringList{"--junk", "4097"};
        QTest::newRow("junk 4294967297") << QStringList{"--junk", "4294967297"};
        QTest::newRow("junk 50000000") << QStringList{"--junk", "50000000"};
        QTest::newRow("late-ack 4294967296") << QStringList{"--late-ack", "4294967296"};
        QTest::newRow("late-ack 60001") << QStringList{"--late-ack", "60001"};
        QTest::newRow("late-ack 1.5") << QStringList{"--late-ack", "1.5"};
        // The equals sign passes an empty value, unlike the later row in which the value is
        // missing altogether.
        QTest::newRow("late-ack empty") << QStringList{"--late-ack="};
        QTest::newRow("hangup-after 10^12 + 1") << QStringList{"--hangup-after", "1000000000001"};
        QTest::newRow("hangup-after 20 digits") << QStringList{"--hangup-after", "99999999999999999999"};
        QTest::newRow("seed 4294967296") << QStringList{"--seed", "4294967296"};
        QTest::newRow("seed -1") << QStringList{"--seed", "-1"};
        QTest::newRow("seed 0x10") << QStringList{"--seed", "0x10"};
        QTest::newRow("return-after 600001")
            << QStringList{"--hangup-after", "1", "--return-after", "600001"};
        QTest::newRow("return-after without hang-up") << QStringList{"--return-after", "100"};
        QTest::newRow("clock 31-02") << QStringList{"--clock", "31-02-24 10:00:00"};
        QTest::newRow("clock without time") << QStringList{"--clock", "05-06-24"};
        QTest::newRow("missing preload") << QStringList{"--preload", m_dir.filePath("none.txt")};
        QTest::newRow("missing value") << QStringList{"--late-ack"};
        QTest::newRow("unknown option") << QStringList{"--baud", "9600"};
    }

    void badOptions()
    {
        QFETCH(QStringList, args);
        QProcess sim;
        sim.start(QStringLiteral(ZIRSIM_PATH), args);
        // An option that was accepted would leave zirsim running and fail this wait. Standard
        // output must stay empty, because its first line is taken for the slave path.
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(sim.readAllStandardOutput().isEmpty());
        const QByteArray error = sim.readAllStandardError();
        QVERIFY(error.startsWith("zirsim: "));
        QCOMPARE(error.count('\n'), 1);
    }

    // The largest value of each number is taken, not cut.
    void largestValuesAreTaken()
    {
        const QString state = m_dir.filePath("largest.json");
        QProcess sim;
        QVERIFY(!startSim(sim, {"--capacity", "16777216", "--junk", "4096", "--late-ack", "60000",
                                "--hangup-after", "1000000000000", "--return-after", "600000",
                                "--seed", "4294967295", "--state", state}).isEmpty());
        sendSignal(sim, SIGTERM);
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
        // Only the capacity is read back. For the other values the test shows that zirsim starts
        // with them and ends normally.
        QCOMPARE(readJson(state)["capacity"].toInteger(), 16777216);
    }

    // With --feed the device empties numbered test lines without end, and the
    // state has the counters a long run reads.
    void feedAndCounters()
    {
        const QString state = m_dir.filePath("feed.json");
        QProcess sim;
        const QString slave = startSim(sim, {"--feed", "--state", state});
        QVERIFY(!slave.isEmpty());
        SlaveLine line(slave);
        QVERIFY(line.setLine(9600, 2));
        QByteArray emptied;
        // Each line is read in full before the next ACK is sent. The first ACK has nothing to
        // confirm, so six of them fetch six lines and confirm five.
        for (int i = 0; i < 6; ++i) {
            QVERIFY(line.send(char(0x06)));
            emptied += line.read(56, 2000);
        }
        for (int n = 1; n <= 6; ++n) {
            const QByteArray number = QByteArray::number(n).rightJustified(4, '0');
            // The accented letters are written as their single Windows-1250 bytes, so line n
            // starts at offset (n - 1) * 56.
            QCOMPARE(emptied.mid((n - 1) * 56, 56),
                     number + "**Testovac\xED sekvence pro testov\xE1n\xED ZIR 01/02**" + number + "\r\n");
        }
        sendSignal(sim, SIGTERM);
        QVERIFY(sim.waitForFinished(5000));
        const QJsonObject counters = readJson(state)["counters"].toObject();
        QCOMPARE(counters["linesSent"].toInt(), 6);
        QCOMPARE(counters["linesAcked"].toInt(), 5);
        QCOMPARE(counters["received"].toInt(), 6);
        QCOMPARE(counters["generated"].toInt(), 9);
        QCOMPARE(readJson(state)["memoryBytes"].toInt(), 4 * 56);
    }

    // Hang up and come back behind the same link: the program's port sees the
    // line fail, and opened again through the link it finds the device.
    void hangUpAndReturnBehindTheLink()
    {
        const QString link = m_dir.filePath("zir-return");
        QProcess sim;
        const QString first = startSim(sim, {"--link", link, "--hangup-after", "1", "--return-after", "200"});
        QVERIFY(!first.isEmpty());
        QSerialPort port;
        port.setPortName(link);
        port.setBaudRate(9600);
        port.setStopBits(QSerialPort::TwoStop);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        // The spy is in place before the STX is written, so an error that comes at once is not
        // missed.
        QSignalSpy failed(&port, &QSerialPort::errorOccurred);
        port.write("\x02", 1);
        // QTRY_VERIFY keeps the event loop running, which the port needs to notice that the line
        // has gone.
        QTRY_VERIFY(!failed.isEmpty());
        port.close();

        // A link that is absent has an empty target, which also differs from the first path, so
        // the new target must exist too. A new QFileInfo on each attempt avoids cached answers.
        QTRY_VERIFY(QFileInfo(link).symLinkTarget() != first && QFileInfo::exists(link));
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.write("\x02", 1);
        QCOMPARE(readFrom(port, 1, 2000), QByteArray("\x06"));
        port.close();

        sendSignal(sim, SIGTERM);
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void helpNamesEveryOption()
    {
        QProcess sim;
        sim.start(QStringLiteral(ZIRSIM_PATH), {"--help"});
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
        const QByteArray help = sim.readAllStandardOutput();
        // The list is kept by hand, so a new option is covered only once it is added here.
        for (const char *option : {"--model", "--interface", "--capacity", "--preload", "--clock", "--pace",
                                   "--link", "--silent", "--junk", "--late-ack", "--hangup-after", "--noise",
                                   "--seed", "--log", "--state", "--feed", "--return-after", "--garbage"})
            QVERIFY2(help.contains(option), option);
    }

private:
    static QByteArray zirStx() { return QByteArray(1, 0x02); }

    // The directory and its files are removed when the test object is destroyed. Tests use
    // different file names in it, so none reads another's leftovers.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestZirsimProgram)
#include "tst_zirsim_program.moc"
