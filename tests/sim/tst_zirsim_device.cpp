// The simulated ZIR device, driven through the slave side of its
// pseudo-terminal as the PC drives a real one.

#include "slaveline.h"
#include "sim/zirdevice.h"

#include <QElapsedTimer>

#include <ctime>
#include <QtTest>

#include <stdexcept>

using namespace orv::sim;

namespace {

// A byte array rather than a char, so that it compares directly with what exchange() returns and
// can be joined to an expected line, as in Ack + testLine(2).
const QByteArray Ack(1, zir::ACK);

// Builds a block the device accepts when the arguments are in range. Bytes 0 to 4 carry the
// settings, 5 to 174 stay at the 0x01 fill and byte 175 is the end mark 0xFF. The arguments are
// codes, not plain values: in the tests below speed 7 stands for 19200 baud and data 1 for 8 bits,
// data 0 for 7. Nothing is checked here, so that the refusal rows can pass codes out of range.
QByteArray configBlock(int speed, int parity, int stop, int data, char sync = 0x0D)
{
    QByteArray block(zir::ConfigBlockSize, 0x01);
    block[0] = char(speed);
    block[1] = char(parity);
    block[2] = char(stop);
    block[3] = char(data);
    block[4] = sync;
    block[175] = char(0xFF);
    return block;
}

// Packs two decimal digits into a byte, tens in the high half: 24 gives 2 * 16 + 4 = 0x24. Values
// from 0 to 99 fit. The calendar is not checked, so month 13 or minute 60 goes through as 0x13 or
// 0x60 for the device to refuse.
QByteArray bcdBlock(std::initializer_list<int> values)
{
    QByteArray block;
    for (int v : values)
        block.append(char((v / 10) * 16 + v % 10));
    return block;
}

// A device and the PC's end of its line, set to the service link.
struct Rig {
    explicit Rig(const DeviceOptions &options = {})
        : device(options)
        , line(device.slavePath())
    {
        // The service link depends on the interface: the rows of lineByBaudAndStopBits take
        // commands at 9600 baud with 2 stop bits on RS-232, and at 1200 with 1 on RS-485. A test
        // that wants to store data must switch the line itself.
        const LineKey service = serviceLine(options.interface);
        line.setLine(service.baud, service.stopBits);
    }

    // Sends the bytes and returns up to `count` bytes of answer.
    QByteArray exchange(const QByteArray &bytes, qsizetype count, int msecs = 2000)
    {
        // The read ends as soon as `count` bytes are in, or with fewer when the time is up. Asking
        // for one byte more than expected therefore also shows that nothing follows, at the price
        // of waiting the full `msecs`.
        line.send(bytes);
        return line.read(count, msecs);
    }
    QByteArray exchange(char byte, qsizetype count, int msecs = 2000)
    {
        return exchange(QByteArray(1, byte), count, msecs);
    }

    // Waits until the device has taken `total` bytes in all.
    bool taken(qint64 total, int msecs = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        // The count runs from the start of the device and takes in bytes that were not stored,
        // such as line errors and overflow. A test that has already sent a command or a block must
        // add those bytes to `total`.
        while (device.counters().received < total) {
            if (timer.elapsed() > msecs)
                return false;
            QTest::qSleep(2);
        }
        return true;
    }

    // Must stay declared before `line`: members are initialised in this order, and the line opens
    // the path the device gives. Destruction runs the other way, so the PC's end is closed while
    // the device still exists.
    ZirDevice device;
    SlaveLine line;
};

// Processor time of the whole process, the test's own thread included, in milliseconds. Time spent
// asleep or blocked in poll() adds nothing, so a large growth over a quiet stretch means that some
// thread is spinning.
qint64 cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The text is day-month-year with two digits each, then the time. A year of 99 is 2099, as
// clockRunsOn() relies on.
DeviceOptions withClock(const char *text)
{
    DeviceOptions options;
    options.clock = parseClockText(QString::fromLatin1(text));
    return options;
}

} // namespace

class TestZirDevice : public QObject {
    Q_OBJECT

private slots:
    // Commands ---------------------------------------------------------------

    // The PC's full set-up on model 02, then the clock read back.
    void fullSetUpAndClockReadBack()
    {
        // The start time is far from the one set below, so the read-back cannot match unless the
        // block was really taken. The preloaded line gives the device something to send, without
        // which the check for silence at the end would prove nothing.
        DeviceOptions options = withClock("01-01-20 00:00:00");
        options.preload = testLine(1);
        Rig rig(options);
        QVERIFY(rig.line.isOpen());

        QCOMPARE(rig.exchange(zir::STX, 1), Ack);
        // The pause has to stay below the 300 ms after which an STX with no command starts the
        // emptying.
        QTest::qWait(165); // the PC pauses 3 ticks before the command
        QCOMPARE(rig.exchange(zir::CmdConfig, 1), Ack);
        QVERIFY(rig.line.send(configBlock(7, 2, 2, 1, 0x0D)));
        QCOMPARE(rig.exchange(zir::CmdInsertMode, 1), Ack);
        QVERIFY(rig.line.send(char(3)));
        QCOMPARE(rig.exchange(zir::CmdSetClock, 1), Ack);
        // Day, month, year, hour, minute, second and a closing zero: 5 June 2024, 09:05:03.
        QVERIFY(rig.line.send(bcdBlock({5, 6, 24, 9, 5, 3, 0})));
        // send() returns once the bytes are handed to the line, which may be before the device has
        // acted on them. Without this wait the checks below would race with the device.
        QVERIFY(rig.device.waitForEvent(
            [](const QJsonObject &e) { return e["ev"] == "block" && e["kind"] == "clock"; }, 2000));

        const DataLine data = rig.device.dataLine();
        QCOMPARE(data.baud(), 19200);
        QCOMPARE(data.parity, 2);
        QCOMPARE(data.stopBits, 2);
        QCOMPARE(data.dataBits, 8);
        QCOMPARE(rig.device.syncChar(), 0x0D);
        QCOMPARE(rig.device.insertMode(), 3);

        // Eight bytes: the ACK, then seven in the order of the block that sets the clock.
        const QByteArray reply = rig.exchange(zir::CmdReadClock, 8);
        QCOMPARE(reply.size(), 8);
        QCOMPARE(reply.left(6), QByteArray("\x06\x05\x06\x24\x09\x05", 6));
        // The clock runs on between setting and reading, so the second may have turned from 3 to
        // 4.
        QVERIFY2(reply[6] == 0x03 || reply[6] == 0x04, reply.toHex().constData());
        QCOMPARE(reply[7], '\0');

        // A command followed the STX, so the device did not start emptying.
        QVERIFY(rig.line.readFor(400).isEmpty());
        // The 400 ms of silence before this outlast the 300 ms window, so a device that had missed
        // the command would have sent its preloaded line by now.
        QCOMPARE(rig.device.counters().linesSent, 0);
    }

    // Each refused row breaks one thing in an otherwise good block, so a failure points at the
    // check concerned. The accepted rows sit near the limits, such as the last second of 2099.
    void blocks_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<char>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("accepted");

        auto config = [](const char *name, int model, QByteArray block, bool ok) {
            QTest::newRow(name) << model << zir::CmdConfig << block << ok;
        };
        config("config 19200 even 1 stop 7 bits", 2, configBlock(7, 1, 1, 0, 0x0A), true);
        // Together with the 9600 row below this brackets the limit of model 01: speed code 5 is
        // taken, code 6 is refused, though model 02 takes codes up to 7.
        config("config 4800 on model 01", 1, configBlock(5, 0, 2, 1), true);
        config("config speed 0", 2, configBlock(0, 0, 1, 1), false);
        config("config speed 8", 2, configBlock(8, 0, 1, 1), false);
        config("config 9600 on model 01", 1, configBlock(6, 0, 1, 1), false);
        config("config parity 3", 2, configBlock(3, 3, 1, 1), false);
        config("config stop 0", 2, configBlock(3, 0, 0, 1), false);
        config("config stop 3", 2, configBlock(3, 0, 3, 1), false);
        config("config data 2", 2, configBlock(3, 0, 1, 2), false);
        // The fill is tested at both its ends, bytes 5 and 174, and the end mark after it. The
        // block is rebuilt before each change; otherwise the earlier fault would remain and cause
        // the refusal by itself.
        QByteArray block = configBlock(3, 0, 1, 1);
        block[5] = 0x00;
        config("config fill byte 5", 2, block, false);
        block = configBlock(3, 0, 1, 1);
        block[174] = 0x02;
        config("config fill byte 174", 2, block, false);
        block = configBlock(3, 0, 1, 1);
        block[175] = char(0xFE);
        config("config end mark", 2, block, false);

        // The clock rows use model 2, because model 1 ignores the command and would send neither a
        // "block" nor a "refused" event.
        auto clock = [](const char *name, QByteArray block, bool ok) {
            QTest::newRow(name) << 2 << zir::CmdSetClock << block << ok;
        };
        clock("clock 29-02-24", bcdBlock({29, 2, 24, 12, 0, 0, 0}), true);
        clock("clock 31-12-99 23:59:59", bcdBlock({31, 12, 99, 23, 59, 59, 0}), true);
        // The same day and month as the first clock row, but 2023 is no leap year, so the device
        // has to look at the year as well.
        clock("clock 29-02-23", bcdBlock({29, 2, 23, 12, 0, 0, 0}), false);
        clock("clock 31-04-24", bcdBlock({31, 4, 24, 12, 0, 0, 0}), false);
        clock("clock day 0", bcdBlock({0, 4, 24, 12, 0, 0, 0}), false);
        clock("clock month 13", bcdBlock({1, 13, 24, 12, 0, 0, 0}), false);
        clock("clock hour 24", bcdBlock({1, 1, 24, 24, 0, 0, 0}), false);
        clock("clock minute 60", bcdBlock({1, 1, 24, 12, 60, 0, 0}), false);
        // Written out by hand because bcdBlock() cannot give a low digit above 9, and 0x1A has a
        // low digit of 10. The length is passed because the literal contains zero bytes.
        clock("clock not BCD", QByteArray("\x1A\x01\x24\x12\x00\x00\x00", 7), false);

        // Mode 0 is also what a fresh device reports, so for this row it is the "block" event, not
        // the mode, that shows the block was taken.
        QTest::newRow("insert 0") << 2 << zir::CmdInsertMode << QByteArray(1, 0) << true;
        QTest::newRow("insert 3") << 2 << zir::CmdInsertMode << QByteArray(1, 3) << true;
        QTest::newRow("insert 4") << 2 << zir::CmdInsertMode << QByteArray(1, 4) << false;
    }

    // Each block is acknowledged at its command, then taken or refused; a
    // refused block changes nothing and the device takes commands again.
    void blocks()
    {
        QFETCH(int, model);
        QFETCH(char, command);
        QFETCH(QByteArray, payload);
        QFETCH(bool, accepted);

        DeviceOptions options = withClock("01-01-20 00:00:00");
        options.model = model;
        options.seed = 1;
        Rig rig(options);
        // Kept for the refused clock rows, where the clock must simply have run on from here.
        const QDateTime before = rig.device.clock();

        QCOMPARE(rig.exchange(command, 1), Ack);
        QVERIFY(rig.line.send(payload));
        // Waits for either outcome, so that a wrong decision fails at once in the comparison
        // below, with both names shown, rather than as a timeout.
        const auto event = rig.device.waitForEvent(
            [](const QJsonObject &e) { return e["ev"] == "block" || e["ev"] == "refused"; }, 2000);
        QVERIFY(event);
        QCOMPARE((*event)["ev"].toString(), accepted ? QString("block") : QString("refused"));

        if (command == zir::CmdConfig) {
            QCOMPARE(rig.device.configured(), accepted);
            const DataLine data = rig.device.dataLine();
            // After a refusal the defaults must stand: speed code 3, 2 stop bits, 8 data bits and
            // sync 0x0D. Several refused rows use speed code 3 themselves, so there this line
            // cannot tell the two cases apart; the stop bits can, as no refused row asks for 2.
            QCOMPARE(data.speedCode, accepted ? int(payload[0]) : 3);
            QCOMPARE(data.stopBits, accepted ? int(payload[2]) : 2);
            QCOMPARE(data.dataBits, accepted && !payload[3] ? 7 : 8);
            QCOMPARE(rig.device.syncChar(), accepted ? int(payload[4]) : 0x0D);
        } else if (command == zir::CmdSetClock) {
            const QDateTime expected = accepted ? clockFromBlock(payload) : before;
            // The device's clock keeps moving during the test, hence the tolerance of one second
            // either way.
            QVERIFY2(qAbs(rig.device.clock().secsTo(expected)) <= 1,
                     qPrintable(clockText(rig.device.clock())));
        } else {
            QCOMPARE(rig.device.insertMode(), accepted ? int(payload[0]) : 0);
        }
        QCOMPARE(rig.device.counters().refused, accepted ? 0 : 1);
        // An ACK here shows that the device is back to waiting for commands and does not take the
        // STX as a leftover byte of the block.
        QCOMPARE(rig.exchange(zir::STX, 1), Ack);
    }

    // A block that stops coming is dropped, and the device takes commands again.
    void blockCutShort()
    {
        Rig rig;
        QCOMPARE(rig.exchange(zir::CmdConfig, 1), Ack);
        // The first 100 bytes are good, so the refusal can come only from the rest staying away.
        // Nothing more may be sent before the event arrives, or it would count towards the block.
        QVERIFY(rig.line.send(configBlock(7, 0, 1, 1).left(100)));
        const auto refused = rig.device.waitForEvent("refused", 3000);
        QVERIFY(refused);
        QVERIFY((*refused)["reason"].toString().contains("incomplete"));
        QVERIFY(!rig.device.configured());
        QCOMPARE(rig.exchange(zir::STX, 1), Ack);
    }

    void model01IgnoresClockAndInsert_data()
    {
        QTest::addColumn<char>("command");
        QTest::newRow("set clock") << zir::CmdSetClock;
        QTest::newRow("read clock") << zir::CmdReadClock;
        QTest::newRow("insert mode") << zir::CmdInsertMode;
    }

    void model01IgnoresClockAndInsert()
    {
        QFETCH(char, command);
        DeviceOptions options;
        options.model = 1;
        Rig rig(options);
        rig.line.send(command);
        // The event has to come first: silence alone would also be seen if the device had not yet
        // read the byte.
        QVERIFY(rig.device.waitForEvent("ignored", 2000));
        QVERIFY(rig.line.readFor(100).isEmpty());
        QCOMPARE(rig.exchange(zir::STX, 1), Ack);
    }

    // The clock runs on in real time, over the turn of the two-digit year.
    void clockRunsOn()
    {
        Rig rig(withClock("31-12-99 23:59:59"));
        // The device starts one second before this moment. Year 99 must go on to 2100, not back to
        // 2000, although both show as 00 in the reply below.
        const QDateTime newYear(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.clock() >= newYear, 3000);
        const QByteArray reply = rig.exchange(zir::CmdReadClock, 8);
        QCOMPARE(reply.left(6), QByteArray("\x06\x01\x01\x00\x00\x00", 6));
        // Reading the clock takes a moment after midnight, so second 1 is accepted as well as 0.
        QVERIFY(reply[6] <= 0x01);
    }

    // Lines ------------------------------------------------------------------

    void lineByBaudAndStopBits_data()
    {
        QTest::addColumn<int>("iface");
        QTest::addColumn<QByteArray>("config");   // block sent first, if any
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("expected");    // command, stored, error

        const int rs232 = int(Interface::Rs232), rs485 = int(Interface::Rs485);
        QTest::newRow("rs232 service") << rs232 << QByteArray() << 9600 << 2 << "command";
        QTest::newRow("rs232 data before config") << rs232 << QByteArray() << 1200 << 2 << "stored";
        QTest::newRow("rs232 9600 1 stop") << rs232 << QByteArray() << 9600 << 1 << "error";
        QTest::newRow("rs232 1200 1 stop") << rs232 << QByteArray() << 1200 << 1 << "error";
        QTest::newRow("rs485 service") << rs485 << QByteArray() << 1200 << 1 << "command";
        QTest::newRow("rs485 data before config") << rs485 << QByteArray() << 1200 << 2 << "stored";
        QTest::newRow("rs485 9600 2 stop") << rs485 << QByteArray() << 9600 << 2 << "error";
        QTest::newRow("configured 19200 1 stop") << rs232 << configBlock(7, 0, 1, 1) << 19200 << 1 << "stored";
        QTest::newRow("old data line after config") << rs232 << configBlock(7, 0, 1, 1) << 1200 << 2 << "error";
        // Here the data line is configured to the very settings of the service link. The service
        // link wins, so the STX is answered and nothing is stored.
        QTest::newRow("data line on service settings") << rs232 << configBlock(6, 0, 2, 1) << 9600 << 2 << "command";
        QTest::newRow("rs485 configured 300 1 stop") << rs485 << configBlock(1, 1, 1, 0) << 300 << 1 << "stored";
    }

    void lineByBaudAndStopBits()
    {
        QFETCH(int, iface);
        QFETCH(QByteArray, config);
        QFETCH(int, baud);
        QFETCH(int, stopBits);
        QFETCH(QString, expected);

        DeviceOptions options;
        options.interface = Interface(iface);
        Rig rig(options);
        // Bytes the device has counted before the test data: the command and its block, if a
        // configuration is sent. taken() needs them because its count is not reset.
        qint64 sent = 0;
        if (!config.isEmpty()) {
            QCOMPARE(rig.exchange(zir::CmdConfig, 1), Ack);
            QVERIFY(rig.line.send(config));
            QVERIFY(rig.device.waitForEvent("block", 2000));
            sent = 1 + config.size();
        }

        QVERIFY(rig.line.setLine(baud, stopBits));
        if (expected == "command") {
            QCOMPARE(rig.exchange(zir::STX, 1), Ack);
            QVERIFY(rig.device.memory().isEmpty());
            return;
        }
        // The literal is split because A and B are hex digits and would otherwise be read as part
        // of the \x02 escape. It makes five bytes: 0x02, A, B, CR and LF.
        QVERIFY(rig.line.send(QByteArray("\x02" "AB\r\n")));
        QVERIFY(rig.taken(sent + 5));
        const Counters c = rig.device.counters();
        if (expected == "stored") {
            QCOMPARE(rig.device.memory(), QByteArray("\x02" "AB\r\n"));
            QCOMPARE(c.lineErrors, 0);
        } else {
            QVERIFY(rig.device.memory().isEmpty());
            QCOMPARE(c.lineErrors, 5);
        }
        // Waits past the 300 ms after which a device that took the STX as a command would send a
        // line. An ACK would show up here too.
        QVERIFY(rig.line.readFor(350).isEmpty()); // the STX was no command
    }

    void capacityOverflow()
    {
        DeviceOptions options;
        options.capacity = 100;
        options.preload = QByteArray(60, 'p');
        Rig rig(options);
        // The data line of a device that has not been configured, so that the bytes are stored and
        // not taken as commands.
        QVERIFY(rig.line.setLine(1200, 2));
        QByteArray data;
        for (int i = 0; i < 50; ++i)
            data.append(char('a' + i % 26));
        QVERIFY(rig.line.send(data));
        QVERIFY(rig.taken(50));
        // 60 of the 100 bytes are filled already, so the first 40 of the 50 sent fit and the last
        // 10 are counted as overflow. What was stored before is not overwritten.
        QCOMPARE(rig.device.memory(), QByteArray(60, 'p') + data.left(40));
        QCOMPARE(rig.device.counters().overflow, 10);
        QVERIFY(rig.device.waitForEvent("overflow", 0));
    }

    // Emptying ---------------------------------------------------------------

    void emptyingWithAckAndRepeatedStx()
    {
        DeviceOptions options;
        // Three kinds of ending: CR LF, LF CR, and none for the last line. The pair has to be kept
        // together in either order, or the second line would come back a byte short.
        options.preload = "0001 first\r\n0002 second\n\r0003 last";
        Rig rig(options);

        // STX with no command after it: ACK, then after 300 ms the first line.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(rig.exchange(zir::STX, 1), Ack);
        QCOMPARE(rig.line.read(12, 2000), QByteArray("0001 first\r\n"));
        // The timer was started before the STX went out, so it can only overstate the wait; a
        // value under 300 ms means the device did not leave the full window.
        QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());

        // The ACK is lost: the next STX sends the same line again.
        QCOMPARE(rig.exchange(zir::STX, 13, 2000), Ack + "0001 first\r\n");
        QCOMPARE(rig.exchange(zir::ACK, 13), QByteArray("0002 second\n\r"));
        QCOMPARE(rig.exchange(zir::ACK, 9), QByteArray("0003 last"));
        // A line leaves the memory when it is acknowledged, not when it is sent. Two ACKs have
        // removed two lines; the third has been sent but is still held.
        QCOMPARE(rig.device.memory(), QByteArray("0003 last"));
        QCOMPARE(rig.device.counters().linesAcked, 2);

        // Events are numbered from the start of the device; passing this mark limits the search to
        // those recorded after this point.
        const qsizetype mark = rig.device.eventCount();
        rig.line.send(zir::ACK);
        QVERIFY(rig.device.waitForEvent("empty", 2000, mark));
        QVERIFY(rig.device.memory().isEmpty());
        QCOMPARE(rig.exchange(zir::STX, 2, 800), Ack); // nothing but the ACK
    }

    // An ACK with no line waiting for it sends the current line.
    void ackWithoutOutstandingLine()
    {
        DeviceOptions options;
        options.preload = "a\r\nb\r\n";
        Rig rig(options);
        // The first ACK finds no line outstanding, so it sends "a" without removing anything, as
        // the memory shows. The second one acknowledges that line and brings the next.
        QCOMPARE(rig.exchange(zir::ACK, 3), QByteArray("a\r\n"));
        QCOMPARE(rig.device.memory(), QByteArray("a\r\nb\r\n"));
        QCOMPARE(rig.exchange(zir::ACK, 3), QByteArray("b\r\n"));
    }

    // What the PC fills on the data line comes back, line by line, on the
    // service link.
    void fillThenEmpty()
    {
        Rig rig;
        QCOMPARE(rig.exchange(zir::CmdConfig, 1), Ack);
        QVERIFY(rig.line.send(configBlock(7, 0, 1, 1)));
        QVERIFY(rig.device.waitForEvent("block", 2000));

        QVERIFY(rig.line.setLine(19200, 1));
        const QByteArray lines = testLine(1) + testLine(2) + testLine(3);
        QVERIFY(rig.line.send(lines));
        // The line settings must not change before the last byte is stored: the device tells data
        // from commands by them, and bytes still on their way would be judged by the new ones.
        QTRY_COMPARE(rig.device.memory().size(), lines.size());

        QVERIFY(rig.line.setLine(9600, 2));
        // 57 bytes are the ACK and one 56-byte line; mid(1) drops the ACK. The later lines come
        // without one.
        QByteArray emptied = rig.exchange(zir::STX, 57).mid(1);
        emptied += rig.exchange(zir::ACK, 56);
        emptied += rig.exchange(zir::ACK, 56);
        QCOMPARE(emptied, lines);
        rig.line.send(zir::ACK);
        QTRY_VERIFY(rig.device.memory().isEmpty());
    }

    // Pacing: 4 KB at 19200 baud, 8 data bits, no parity, 1 stop bit take at
    // least 4096 * 10 / 19200 s. How close to that the device keeps is the
    // benchmark's (bench_fill, bytes taken per second); the limit here only
    // catches a device that stops taking bytes.
    void pacingIsNeverFasterThanTheWire()
    {
        DeviceOptions options;
        options.pace = true;
        Rig rig(options);
        QCOMPARE(rig.exchange(zir::CmdConfig, 1), Ack);
        QVERIFY(rig.line.send(configBlock(7, 0, 1, 1)));
        QVERIFY(rig.device.waitForEvent("block", 3000));

        QVERIFY(rig.line.setLine(19200, 1));
        const QByteArray data(4096, 'x');
        QElapsedTimer timer;
        timer.start();
        QVERIFY(rig.line.send(data));
        const qint64 wireMs = 4096 * 10 * 1000 / 19200; // 2133
        QTRY_COMPARE_WITH_TIMEOUT(rig.device.memory().size(), data.size(), 10 * wireMs);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= wireMs, QByteArray::number(elapsed).constData());
    }

    void pacedEmptying_data()
    {
        QTest::addColumn<bool>("pace");
        QTest::newRow("paced") << true;
        QTest::newRow("not paced") << false;
    }

    // Four 56-byte lines at 9600 baud, 8N2, take 4 * 64.2 ms on the wire:
    // paced, never less. Without pacing they come as fast as the
    // pseudo-terminal carries them; how fast is measured by the unpaced
    // emptying of bench/, as a bound here would be a timed check.
    void pacedEmptying()
    {
        QFETCH(bool, pace);
        DeviceOptions options;
        options.pace = pace;
        options.preload = testLine(1) + testLine(2) + testLine(3) + testLine(4);
        Rig rig(options);
        QElapsedTimer timer;
        timer.start();
        QByteArray emptied;
        for (int i = 0; i < 4; ++i)
            emptied += rig.exchange(zir::ACK, 56);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(emptied, options.preload);
        const qint64 wireMs = 4 * 56 * 11 * 1000 / 9600; // 256
        if (pace)
            QVERIFY2(elapsed >= wireMs, QByteArray::number(elapsed).constData());
    }

    // While a long line goes out at the wire's pace the device still takes
    // what comes, and waits rather than spins.
    void pacedOutputKeepsTakingInput()
    {
        DeviceOptions options;
        options.pace = true;
        options.preload = QByteArray(600, 'a'); // no CR: one line, 687.5 ms at 9600 8N2
        Rig rig(options);
        const qint64 cpuBefore = cpuMs();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(rig.line.send(zir::ACK));
        QByteArray line = rig.line.read(1, 2000);
        QCOMPARE(line, QByteArray("a"));

        QVERIFY(rig.line.send('x'));
        const auto ignored = rig.device.waitForEvent("ignored", 2000);
        QVERIFY(ignored);
        const auto sent = rig.device.waitForEvent("line", 0);
        QVERIFY(sent);
        const qint64 lateness = (*ignored)["t"].toInteger() - (*sent)["t"].toInteger();
        QVERIFY2(lateness < 687'500, QByteArray::number(lateness).constData());

        line += rig.line.read(599, 3000);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(line, options.preload);
        QVERIFY2(elapsed >= 687, QByteArray::number(elapsed).constData());
        // A device that spins while it waits takes about all of that time on
        // a core; one that waits takes about 50 ms (a wake-up a byte, here
        // and in the reader). The limit is ten times that and only catches
        // the spin.
        const qint64 cpu = cpuMs() - cpuBefore;
        QVERIFY2(cpu < elapsed * 3 / 4, qPrintable(QStringLiteral("%1 ms of processor in %2 ms").arg(cpu).arg(elapsed)));
    }

    // Faults -----------------------------------------------------------------

    void silentDeviceNeverAnswers()
    {
        DeviceOptions options;
        options.silent = true;
        options.preload = "line\r\n";
        Rig rig(options);
        QVERIFY(rig.line.send(QByteArray("\x02\xF3\x44\x06", 4)));
        QVERIFY(rig.taken(4));
        QVERIFY(rig.line.readFor(500).isEmpty());
        // Silence concerns the answers alone: on the data line the device still stores what comes,
        // behind the preloaded line.
        QVERIFY(rig.line.setLine(1200, 2));
        QVERIFY(rig.line.send(QByteArray("data")));
        QTRY_COMPARE(rig.device.memory(), QByteArray("line\r\ndata"));
    }

    void junkBeforeEachAck()
    {
        DeviceOptions options = withClock("05-06-24 09:05:03");
        options.junk = 5;
        options.seed = 7;
        Rig rig(options);
        // Five junk bytes, then the ACK.
        const QByteArray reply = rig.exchange(zir::STX, 6);
        QCOMPARE(reply.size(), 6);
        QCOMPARE(reply.right(1), Ack);
        // The junk must not contain an ACK, or a reader looking for the first one would stop too
        // early.
        QVERIFY(!reply.left(5).contains(zir::ACK));
        QVERIFY(!reply.left(5).contains(zir::CR));
        // The clock block still follows its ACK.
        const QByteArray clock = rig.exchange(zir::CmdReadClock, 13);
        QCOMPARE(clock.mid(5, 6), QByteArray("\x06\x05\x06\x24\x09\x05", 6));
    }

    void lateAck()
    {
        DeviceOptions options;
        options.lateAckMs = 400;
        options.preload = "line\r\n";
        Rig rig(options);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(rig.exchange(zir::STX, 1), Ack);
        // The ACK itself is held back for 400 ms, longer than the 300 ms window for a command. If
        // that window ran from the STX, it would be over before the PC had its answer.
        QVERIFY2(timer.elapsed() >= 400, QByteArray::number(timer.elapsed()).constData());
        // The window for a command runs from the late ACK.
        QCOMPARE(rig.exchange(zir::CmdReadClock, 8, 2000).left(1), Ack);
        QVERIFY(rig.line.readFor(400).isEmpty());
        QCOMPARE(rig.device.counters().linesSent, 0);
    }

    void hangupAfterBytes()
    {
        DeviceOptions options;
        options.hangupAfter = 10;
        Rig rig(options);
        QVERIFY(rig.line.setLine(1200, 2));
        // Fifteen bytes against a limit of ten: the first ten must be stored and the other five
        // lost with the line.
        rig.line.send(QByteArray("0123456789abcde"));
        QVERIFY(rig.line.waitHangup(3000));
        QVERIFY(rig.device.hungUp());
        QCOMPARE(rig.device.memory(), QByteArray("0123456789"));
        QVERIFY(rig.device.waitForEvent("hangup", 0));
    }

    // A hang-up while an answer is due leaves the device quiet, not spinning.
    void hangupInTheMiddleOfAnExchange()
    {
        DeviceOptions options;
        // The STX is itself the byte that triggers the hang-up, so the device loses the line just
        // when it owes an ACK.
        options.hangupAfter = 1;
        Rig rig(options);
        rig.line.send(QByteArray(1, zir::STX));
        QVERIFY(rig.line.waitHangup(3000));
        // Spinning, the device's thread would take about all of these 400 ms
        // on a core; waiting, it takes under 2 ms. The limit only catches a
        // spin.
        const qint64 before = cpuMs();
        // A thread that spun would use close to 400 ms of processor time here; the limit of 200 ms
        // lies halfway.
        QTest::qSleep(400);
        QVERIFY2(cpuMs() - before < 200, "the device's thread keeps the processor busy after a hang-up");
    }

    void hangUpAndComeBack_data()
    {
        QTest::addColumn<bool>("onRequest");
        QTest::newRow("after bytes") << false;
        QTest::newRow("on request") << true;
    }

    // The device hangs up and comes back on a new pseudo-terminal behind the
    // same link, holding what it held; the line that was out when it hung up
    // comes again on the next STX.
    void hangUpAndComeBack()
    {
        QFETCH(bool, onRequest);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("zir");
        DeviceOptions options;
        options.preload = testLine(1) + testLine(2);
        options.linkPath = link;
        if (!onRequest) {
            options.hangupAfter = 2;
            options.returnAfterMs = 100;
        }
        {
            ZirDevice device(options);
            const QString first = device.slavePath();
            QCOMPARE(QFileInfo(link).symLinkTarget(), first);
            {
                SlaveLine line(link);
                QVERIFY(line.setLine(9600, 2));
                QVERIFY(line.send(zir::ACK));
                QCOMPARE(line.read(56, 2000), testLine(1));
                QVERIFY(line.send(zir::ACK));
                if (onRequest) {
                    QVERIFY(device.waitForEvent("acked", 2000));
                    device.hangUp(100);
                }
                QVERIFY(line.waitHangup(3000));
                QVERIFY(device.hungUp());
            }
            const auto back = device.waitForEvent("return", 3000);
            QVERIFY(back);
            QVERIFY(!device.hungUp());
            const QString second = device.slavePath();
            QCOMPARE((*back)["slave"].toString(), second);
            QVERIFY(second != first);
            QCOMPARE(QFileInfo(link).symLinkTarget(), second);

            // Opened through the link again, which now leads to the new pseudo-terminal. The new
            // one comes up without the test's settings, so the line is set once more.
            SlaveLine line(link);
            QVERIFY(line.isOpen());
            QVERIFY(line.setLine(9600, 2));
            QVERIFY(line.send(zir::STX));
            QCOMPARE(line.read(57, 2000), Ack + testLine(2));
            const qsizetype mark = device.eventCount();
            QVERIFY(line.send(zir::ACK));
            QVERIFY(device.waitForEvent("empty", 2000, mark));
            QVERIFY(!device.hungUp()); // it hangs up once
            // One line acknowledged before the hang-up and one after it: the counters carry over,
            // as the memory does.
            QCOMPARE(device.counters().linesAcked, 2);
            QVERIFY(device.memory().isEmpty());
        }
        // The device went out of scope just above and has to take its link with it.
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // A file where the link should go is left alone.
    void linkNeverReplacesAFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("zir");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        DeviceOptions options;
        options.linkPath = path;
        // The constructor has to fail rather than run without the link, as a caller would
        // otherwise open the plain file in place of a device.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ZirDevice{options});
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }

    // With garbage on, the "tx" events hold what was written to the line, in
    // offsets without a gap, and the line reads them in order; back from a
    // hang-up the device stays quiet until it is spoken to, so that nothing
    // goes to a line nobody has opened.
    void garbageWrites()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DeviceOptions options;
        options.garbage = true;
        options.seed = 9;
        options.linkPath = dir.filePath("zir");
        for (int n = 1; n <= 20; ++n)
            options.preload += testLine(n);
        ZirDevice device(options);
        // The bytes of the "tx" events from event `from` on, up to a
        // "return"; empty when their offsets leave a gap.
        auto written = [&](qsizetype from) {
            QByteArray bytes;
            qint64 next = -1;
            for (const QJsonObject &e : device.events(from)) {
                if (e["ev"] == "return")
                    break;
                if (e["ev"] != "tx")
                    continue;
                if (next >= 0 && e["at"].toInteger() != next)
                    return QByteArray();
                const QByteArray chunk = QByteArray::fromHex(e["bytes"].toString().toLatin1());
                next = e["at"].toInteger() + chunk.size();
                bytes += chunk;
            }
            return bytes;
        };

        // What a line that hangs up got is what the device wrote, or the
        // first part of it.
        QByteArray received;
        {
            SlaveLine line(options.linkPath);
            QVERIFY(line.setLine(9600, 2));
            QVERIFY(line.readFor(300).isEmpty()); // not spoken to yet
            // STX and ACK by turns, starting with STX. What comes back is unpredictable with
            // garbage on, so the bytes are collected for a fixed time and not compared with an
            // expected answer.
            for (int i = 0; i < 6; ++i) {
                QVERIFY(line.send(i % 2 ? zir::ACK : zir::STX));
                received += line.readFor(150);
            }
            device.hangUp(200);
            QVERIFY(line.waitHangup(3000));
        }
        QVERIFY(device.waitForEvent("return", 3000));
        // Taken after the "return" event, since written() stops at one and would otherwise give
        // nothing for the new line.
        const qsizetype back = device.eventCount();
        QVERIFY(!received.isEmpty());
        // A prefix and not an equal: bytes the device wrote shortly before the hang-up may not
        // have been read by then.
        QVERIFY(written(0).startsWith(received));

        SlaveLine line(options.linkPath);
        QVERIFY(line.setLine(9600, 2));
        QVERIFY(line.readFor(300).isEmpty());
        QVERIFY(line.send(zir::STX));
        const QByteArray after = line.readFor(800);
        QVERIFY(!after.isEmpty());
        QVERIFY(written(back).startsWith(after));

        // Garbage off: the sound device's answers.
        device.setGarbage(false);
        const qsizetype mark = device.eventCount();
        QVERIFY(line.send(zir::CmdReadClock));
        const auto clock = device.waitForEvent(
            [](const QJsonObject &e) { return e["ev"] == "send" && e["what"] == "clock"; }, 2000, mark);
        QVERIFY(clock);
        QVERIFY(!clock->contains("garbled"));
        // Watches for another 300 ms, from the same mark, that neither a garbled answer nor stray
        // garbage is recorded after the switch-off.
        QVERIFY(!device.waitForEvent(
            [](const QJsonObject &e) { return e["ev"] == "garble" || e["what"] == "garbage"; }, 300, mark));
    }

    void noiseWhileEmptying()
    {
        DeviceOptions options;
        options.noise = true;
        options.seed = 3;
        const QByteArray lines = testLine(1) + testLine(2) + testLine(3);
        options.preload = lines;
        Rig rig(options);

        QByteArray received;
        // Reads a byte at a time so as to stop right at the end of the line. A larger read could
        // swallow what follows it, and endsWith() would then not match.
        auto readThrough = [&](const QByteArray &line) {
            QElapsedTimer timer;
            timer.start();
            while (!received.endsWith(line) && timer.elapsed() < 2000)
                received += rig.line.read(1, 100);
            return received.endsWith(line);
        };
        rig.line.send(zir::STX);
        QVERIFY(readThrough(testLine(1)));
        rig.line.send(zir::ACK);
        QVERIFY(readThrough(testLine(2)));
        rig.line.send(zir::ACK);
        QVERIFY(readThrough(testLine(3)));

        // Noise came before each line, and never a CR of its own.
        QVERIFY(received.startsWith(Ack));
        // One CR for each of the three lines. A CR within the noise would look like the end of a
        // line to the PC.
        QCOMPARE(received.count('\r'), 3);
        // The ACK, the three lines and at least one byte of noise for each line: with 56-byte
        // lines, 1 + 168 + 3 = 172 bytes or more.
        QVERIFY(received.size() >= 1 + lines.size() + 3);
        QCOMPARE(rig.device.counters().linesSent, 3);
    }
};

QTEST_GUILESS_MAIN(TestZirDevice)
#include "tst_zirsim_device.moc"
