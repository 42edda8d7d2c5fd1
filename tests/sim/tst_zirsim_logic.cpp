// The device's behaviour on a clock of the test's own, where timing edges can
// be hit exactly.

#include "sim/zirlogic.h"

#include <QtTest>

using namespace orv::sim;

// Drives ZirLogic with made-up microsecond times, so no test has to wait and a deadline can be
// checked both one microsecond early and exactly on time. A test hands bytes to receive(), asks
// nextDeadline() when something is due, calls advance() to let it happen and takeOutput() for the
// bytes that are out by then. The times given to one device must not go backwards. A test that
// needs a device builds its own, so no state passes between tests, and a slot ending in _data
// supplies the rows for the slot it is named after.
class TestZirLogic : public QObject {
    Q_OBJECT

private slots:
    // A line runs up to and including the first CR, and takes one LF with it when that follows at
    // once. "CR CR LF" therefore gives 2: the byte after the first CR is another CR, so the line
    // ends there.
    void currentLine_data()
    {
        QTest::addColumn<QByteArray>("memory");
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("no CR: all of it") << QByteArray("abc") << 3;
        QTest::newRow("CR LF") << QByteArray("ab\r\ncd") << 4;
        // The CR at index 3 ends the line and the LF at index 2 lies inside it, so the length is
        // 4.
        QTest::newRow("LF CR: the LF is text") << QByteArray("ab\n\rcd") << 4;
        QTest::newRow("CR alone") << QByteArray("ab\rcd") << 3;
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\n") << 2;
        QTest::newRow("CR at the end") << QByteArray("ab\r") << 3;
        QTest::newRow("LF before CR LF") << QByteArray("a\nb\r\nc") << 5;
    }

    void currentLine()
    {
        QFETCH(QByteArray, memory);
        QFETCH(int, length);
        QCOMPARE(currentLineLength(memory), length);
    }

    // Each row gives bytes with their arrival times and the moment the one preloaded line must go
    // out. The wait is 300 ms and starts when the ACK to an STX is out, so an ACK held back by 100
    // ms moves the line from 300 to 400 ms.
    void commandWindow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<qint64>>("timesMs");   // when each byte arrives
        QTest::addColumn<int>("lateAckMs");
        QTest::addColumn<qint64>("lineAtMs");         // -1: no line is sent

        const QByteArray stx(1, zir::STX);
        // Qt Test wants each value in the exact type of its column, hence qint64(300) and the
        // spelled-out QList<qint64>.
        QTest::newRow("no command") << stx << QList<qint64>{0} << 0 << qint64(300);
        // At 299 ms the command falls inside the wait and cancels the line; at 301 ms the line has
        // already left at 300.
        QTest::newRow("command just in time") << stx + zir::CmdReadClock << QList<qint64>{0, 299} << 0 << qint64(-1);
        QTest::newRow("command too late") << stx + zir::CmdReadClock << QList<qint64>{0, 301} << 0 << qint64(300);
        QTest::newRow("second STX restarts the wait") << stx + stx << QList<qint64>{0, 200} << 0 << qint64(500);
        QTest::newRow("other byte keeps the wait") << stx + 'x' << QList<qint64>{0, 100} << 0 << qint64(300);
        // The ACK asks for the line directly, so it goes out at 100 ms and the rest of the wait is
        // dropped.
        QTest::newRow("ACK ends the wait") << stx + zir::ACK << QList<qint64>{0, 100} << 0 << qint64(100);
        QTest::newRow("wait counts from a late ACK") << stx << QList<qint64>{0} << 100 << qint64(400);
        QTest::newRow("command after a late ACK") << stx + zir::CmdReadClock << QList<qint64>{0, 350} << 100 << qint64(-1);
    }

    void commandWindow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<qint64>, timesMs);
        QFETCH(int, lateAckMs);
        QFETCH(qint64, lineAtMs);

        DeviceOptions options;
        options.preload = "line\r\n";
        options.lateAckMs = lateAckMs;
        ZirLogic logic(options, 0);
        const LineKey service = serviceLine(options.interface);
        // Stops at each deadline up to the given time instead of jumping there, so that every
        // event happens at its own moment. Output is taken at each stop too, because waiting
        // output also counts as a deadline. A negative deadline means that nothing is pending and
        // ends the loop.
        auto runTo = [&](qint64 us) {
            for (qint64 due; (due = logic.nextDeadline()) >= 0 && due <= us;) {
                logic.advance(due);
                logic.takeOutput(due);
            }
        };
        for (int i = 0; i < bytes.size(); ++i) {
            // Deadlines up to the byte's arrival are run first, so a line due at 300 ms is gone
            // before the byte of 301 ms is received.
            runTo(timesMs[i] * 1000);
            logic.receive(bytes.mid(i, 1), service, timesMs[i] * 1000);
        }
        if (lineAtMs < 0) {
            runTo(10'000'000);
            QCOMPARE(logic.counters().linesSent, 0);
            return;
        }
        // Looking just before the line makes sense only when it is due after the last byte. With
        // the ACK at 100 ms the line is due as that byte arrives, and with the command at 301 ms
        // it has left earlier.
        if (lineAtMs > timesMs.last()) {
            runTo(lineAtMs * 1000 - 1);
            QCOMPARE(logic.counters().linesSent, 0);
        }
        runTo(lineAtMs * 1000);
        QCOMPARE(logic.counters().linesSent, 1);
        // Ten seconds on, the count is still 1: a line that gets no ACK is not sent again by
        // itself.
        runTo(10'000'000);
        QCOMPARE(logic.counters().linesSent, 1);
    }

    // The ACK and the clock block come out in order and not before they are due.
    void lateOutputKeepsItsOrder()
    {
        DeviceOptions options;
        options.lateAckMs = 50;
        options.clock = parseClockText("05-06-24 09:05:03");
        ZirLogic logic(options, 0);
        logic.receive(QByteArray(1, zir::CmdReadClock), serviceLine(options.interface), 0);
        // The clock command comes at time 0 and the ACK is held for 50 ms. The clock block is
        // ready but must not overtake it, so one microsecond early there is nothing at all.
        QCOMPARE(logic.takeOutput(49'999), QByteArray());
        QCOMPARE(logic.nextDeadline(), 50'000);
        // After the ACK 0x06 come the date and time with two decimal digits in each byte, so 24
        // becomes 0x24. The length 8 is given because the last byte is zero, which a plain C
        // string would lose.
        QCOMPARE(logic.takeOutput(50'000), QByteArray("\x06\x05\x06\x24\x09\x05\x03\x00", 8));
    }

    // Paced, the device's bytes go out one by one at the service link's rate
    // (11 bits a byte), and the wait for a command runs from the end of the ACK.
    void pacedOutput_data()
    {
        QTest::addColumn<int>("iface");
        QTest::addColumn<qint64>("ackOutUs");
        QTest::addColumn<qint64>("lineWireUs");   // 56 bytes
        // Times are rounded up to a whole microsecond: 11 bits at 9600 baud take 1145.83, so 1146,
        // and 56 bytes take 64166.7, so 64167. The line is rounded once as a whole; 56 times 1146
        // would give 64176.
        QTest::newRow("rs232 9600") << int(Interface::Rs232) << qint64(1146) << qint64(64167);
        QTest::newRow("rs485 1200") << int(Interface::Rs485) << qint64(9167) << qint64(513334);
    }

    void pacedOutput()
    {
        QFETCH(int, iface);
        QFETCH(qint64, ackOutUs);
        QFETCH(qint64, lineWireUs);

        DeviceOptions options;
        options.interface = Interface(iface);
        options.pace = true;
        // Two lines are needed: the first goes out when the wait ends, the second when the first
        // is acknowledged.
        options.preload = testLine(1) + testLine(2);
        ZirLogic logic(options, 0);
        const LineKey service = serviceLine(options.interface);

        logic.receive(QByteArray(1, zir::STX), service, 0);
        // Even a single byte needs its time on the wire, so the ACK appears only when its eleventh
        // bit is out.
        QCOMPARE(logic.takeOutput(ackOutUs - 1), QByteArray());
        QCOMPARE(logic.nextDeadline(), ackOutUs);
        QCOMPARE(logic.takeOutput(ackOutUs), QByteArray(1, zir::ACK));

        const qint64 lineStart = ackOutUs + zir::CommandWindowUs;
        QCOMPARE(logic.nextDeadline(), lineStart);
        logic.advance(lineStart - 1);
        QCOMPARE(logic.counters().linesSent, 0);
        logic.advance(lineStart);
        // The line counts as sent once sending begins, although its last byte is out only
        // lineWireUs later.
        QCOMPARE(logic.counters().linesSent, 1);

        // Byte by byte: never a byte before its time, none held back after it.
        QByteArray line;
        qint64 deadlines = 0;
        // Each deadline must release exactly one byte, so the number of deadlines and the size of
        // the line grow together. The loop ends at -1, which shows that a line without its ACK
        // leaves nothing else pending.
        for (qint64 due; (due = logic.nextDeadline()) >= 0; ++deadlines) {
            QCOMPARE(logic.takeOutput(due - 1), QByteArray());
            line += logic.takeOutput(due);
            QCOMPARE(line.size(), deadlines + 1);
            // The last byte's time is the one compared, as rounding errors that add up from byte
            // to byte would show there.
            if (line.size() == zir::TestLineSize)
                QCOMPARE(due, lineStart + lineWireUs);
        }
        QCOMPARE(line, testLine(1));

        // A command that comes while a line is still going out is answered
        // after it: the ACK and the clock block wait for the line's last byte.
        auto wire = [&](qint64 bytes) { return (bytes * 11'000'000 + service.baud - 1) / service.baud; };
        QCOMPARE(wire(zir::TestLineSize), lineWireUs);
        // The ACK comes 1 ms after the first line has ended and starts the second at once. The
        // clock command follows 1 ms later, while that line is still on the wire.
        const qint64 ackAt = lineStart + lineWireUs + 1000;
        logic.receive(QByteArray(1, zir::ACK), service, ackAt);
        logic.receive(QByteArray(1, zir::CmdReadClock), service, ackAt + 1000);
        // Each piece starts where the one before it ends and is rounded up by itself, so three
        // durations are added. Converting all 64 bytes in one go would come out 1 us shorter at
        // 1200 baud.
        const qint64 lineEnd = ackAt + wire(56), ackEnd = lineEnd + wire(1), clockEnd = ackEnd + wire(7);
        QCOMPARE(logic.takeOutput(lineEnd - 1), testLine(2).left(55));
        // takeOutput() hands over only what is new since the last call: first 55 bytes, then the
        // one that completes the line.
        QCOMPARE(logic.takeOutput(ackEnd - 1), testLine(2).right(1));
        QCOMPARE(logic.takeOutput(ackEnd), QByteArray(1, zir::ACK));
        QCOMPARE(logic.takeOutput(clockEnd - 1).size(), 6);
        QCOMPARE(logic.takeOutput(clockEnd), QByteArray(1, 0x00));
        QCOMPARE(logic.nextDeadline(), -1);
    }

    // The feed's lines, in Windows-1250.
    void feedLineText()
    {
        // A Qt build may lack this code page, so the encoder is checked before use. It gives each
        // accented letter one byte, which makes 56 in all; in UTF-8 the three letters would bring
        // the line to 59.
        QStringEncoder encoder("windows-1250");
        QVERIFY(encoder.isValid());
        const QByteArray expected = encoder(
            QString::fromUtf8("0001**Testovací sekvence pro testování ZIR 01/02**0001\r\n"));
        QCOMPARE(testLine(1), expected);
        QCOMPARE(testLine(1).size(), zir::TestLineSize);
        QCOMPARE(testLine(123).left(4), QByteArray("0123"));
        QCOMPARE(testLine(9999).right(6), QByteArray("9999\r\n"));
        // The number is cut to its last four digits, so 10000 gives 0000 and 12345 gives 2345.
        QCOMPARE(testLine(10000).left(4), QByteArray("0000"));
        QCOMPARE(testLine(12345).left(4), QByteArray("2345"));
    }

    // The mark is 224 bytes, four lines of 56. A preload of 224 gets no line, while 223 gets a
    // whole one and ends at 279. A capacity of 111 has room for one line but not for the 112 bytes
    // of two.
    void feedTopsUpTo_data()
    {
        QTest::addColumn<int>("preload");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("generated");
        QTest::newRow("empty memory") << 0 << int(zir::DefaultCapacity) << zir::FeedAheadLines;
        QTest::newRow("preload past the mark") << 224 << int(zir::DefaultCapacity) << 0;
        QTest::newRow("preload just below it") << 223 << int(zir::DefaultCapacity) << 1;
        QTest::newRow("room for one line") << 0 << 111 << 1;
        QTest::newRow("no room for a line") << 0 << 55 << 0;
    }

    // At start the feed adds whole lines up to a few lines ahead, within the
    // capacity, after whatever the memory holds.
    void feedTopsUpTo()
    {
        QFETCH(int, preload);
        QFETCH(int, capacity);
        QFETCH(int, generated);
        DeviceOptions options;
        options.feed = true;
        options.capacity = capacity;
        options.preload = QByteArray(preload, 'p');
        QList<QJsonObject> events;
        // The callback goes in with the constructor because the first top-up happens there, and
        // its event is checked below.
        ZirLogic logic(options, 0, [&](QJsonObject e) { events.append(e); });
        QCOMPARE(logic.counters().generated, generated);
        QCOMPARE(logic.memory().size(), preload + generated * zir::TestLineSize);
        QCOMPARE(logic.memory().left(preload), QByteArray(preload, 'p'));
        if (generated > 0) {
            QCOMPARE(logic.memory().mid(preload, zir::TestLineSize), testLine(1));
            QCOMPARE(events.last()["ev"].toString(), QString("feed"));
            // One event covers the whole top-up, so its count is the number of lines added.
            QCOMPARE(events.last()["count"].toInt(), generated);
        }
    }

    // Emptying a fed device never runs dry, the lines come in order across the
    // wrap of the number, and the memory stays a few lines deep.
    void feedNeverRunsDry()
    {
        DeviceOptions options;
        options.feed = true;
        ZirLogic logic(options, 0);
        const LineKey service = serviceLine(options.interface);
        qint64 now = 0;
        qsizetype deepest = 0;
        for (qint64 n = 1; n <= 10'002; ++n) {
            logic.receive(QByteArray(1, zir::ACK), service, now);
            const QByteArray line = logic.takeOutput(now);
            if (line != testLine(n))
                QFAIL(qPrintable(QStringLiteral("line %1: %2").arg(n).arg(QString::fromLatin1(line))));
            deepest = std::max(deepest, logic.memory().size());
            now += 1000;
        }
        QCOMPARE(testLine(10'000).left(4), QByteArray("0000"));
        QCOMPARE(logic.counters().linesAcked, 10'001);
        QCOMPARE(logic.counters().linesSent, 10'002);
        QCOMPARE(logic.counters().generated, 10'001 + zir::FeedAheadLines);
        // The line just sent stays in memory until its ACK and is one of the four, so the depth
        // never passes 224 bytes.
        QCOMPARE(deepest, qsizetype(zir::FeedAheadLines * zir::TestLineSize));
        QCOMPARE(logic.state(now)["counters"].toObject()["generated"].toInteger(), 10'001 + zir::FeedAheadLines);
    }

    // A device that sends garbage: the choices come from the seed, every
    // piece of output sits at the offset its event names, and what the device
    // receives is handled exactly as by a sound device.
    void garbage()
    {
        // What one run leaves behind, copied out because the device itself ends with the lambda
        // that made it.
        struct Run {
            QByteArray output;
            QList<QJsonObject> events;
            QByteArray memory;
            DataLine data;
            qint64 acked = 0;
            bool quietAtFirst = false;
        };
        QByteArray block(zir::ConfigBlockSize, 0x01);
        block[0] = 7, block[1] = 2, block[2] = 1, block[3] = 0, block[4] = 0x0D, block[175] = char(0xFF);
        // Sixteen lines with different endings, one of them over 300 bytes long. The script sends
        // only twelve ACKs, so some lines remain for the memory comparison.
        QByteArray preload = "a\rbb\r\nccc\n\r" + QByteArray(300, 'z') + "\r";
        for (int n = 1; n <= 12; ++n)
            preload += testLine(n);
        // Plays one fixed script on a fresh device. Only garbage and seed vary, so a difference
        // between two runs comes from them.
        auto run = [&](bool garbage, quint32 seed) {
            DeviceOptions options;
            options.garbage = garbage;
            options.seed = seed;
            options.preload = preload;
            options.clock = parseClockText("05-06-24 09:05:03");
            Run r;
            ZirLogic logic(options, 0, [&](QJsonObject e) { r.events.append(e); });
            const LineKey service = serviceLine(options.interface);
            qint64 now = 0;
            auto runTo = [&](qint64 us) {
                // Output is joined in the order it comes, so a position in r.output is the offset
                // that an event gives as "at".
                for (qint64 due; (due = logic.nextDeadline()) >= 0 && due <= us;) {
                    logic.advance(due);
                    r.output += logic.takeOutput(due);
                }
                now = us;
            };
            // Nothing is sent before the device is spoken to.
            runTo(2'000'000);
            // Without a deadline nothing is planned either, so the silence would last beyond these
            // two seconds.
            r.quietAtFirst = r.output.isEmpty() && logic.nextDeadline() < 0;
            // Commands only (no STX window), 40 ms apart: lines, a block, clock reads.
            auto send = [&](const QByteArray &bytes) {
                logic.receive(bytes, service, now);
                runTo(now + 40'000);
            };
            for (int i = 0; i < 12; ++i)
                send(QByteArray(1, zir::ACK));
            send(zir::CmdConfig + block);
            for (int i = 0; i < 30; ++i)
                send(QByteArray(1, zir::CmdReadClock));
            // Five seconds let delayed pieces come out. Garbage is then switched off and the
            // device is run again, so that the output is complete when the results are copied.
            runTo(now + 5'000'000);
            logic.setGarbage(false, now);
            runTo(now + 5'000'000);
            r.memory = logic.memory();
            r.data = logic.dataLine();
            r.acked = logic.counters().linesAcked;
            return r;
        };

        const Run sound = run(false, 1);
        const Run first = run(true, 1);
        QVERIFY(first.quietAtFirst);
        QVERIFY(!first.output.isEmpty());
        QCOMPARE(run(true, 1).output, first.output);
        QVERIFY(run(true, 2).output != first.output);

        QCOMPARE(first.memory, sound.memory);
        QCOMPARE(first.acked, sound.acked);
        // The configuration was taken in spite of the garbage: 7 is the value written to the first
        // byte of the block.
        QCOMPARE(first.data.speedCode, 7);
        QCOMPARE(first.data.stopBits, 1);

        // Every piece of output is where its event says, and every kind of
        // garbage came up.
        QSet<QString> kinds;
        // Three sorts of event fill the set: "garble" names its kind in "what", garbage sent on
        // its own gives its reason in "why", and a spoiled clock block is entered with "clock " in
        // front.
        for (const QJsonObject &e : first.events) {
            const QString ev = e["ev"].toString();
            if (ev == "garble")
                kinds << e["what"].toString();
            if (ev == "send" && e["what"] == "garbage")
                kinds << e["why"].toString();
            if (ev == "send" && e.contains("garbled"))
                kinds << "clock " + e["garbled"].toString();
            if (!e.contains("at") || !e.contains("bytes"))
                continue;
            const QByteArray bytes = QByteArray::fromHex(e["bytes"].toString().toLatin1());
            QCOMPARE(first.output.mid(e["at"].toInteger(), bytes.size()), bytes);
        }
        // Seed 1 has to bring up all nine kinds within the script, so a change in the number or
        // order of random draws can make one of them go missing here.
        for (const char *kind : {"burst", "no ACK", "before an ACK", "in place of an ACK", "line in pieces",
                                 "clock cut short", "clock random", "clock bytes behind", "clock late"})
            QVERIFY2(kinds.contains(kind), qPrintable(QStringList(kinds.values()).join(", ")));
    }

    // Bits on the wire per byte, which set the pace.
    void bitsPerByte_data()
    {
        // A byte is one start bit, the data bits, a parity bit if there is parity, and the stop
        // bits: 8N2 is 1 + 8 + 2 = 11 and 7E2 is 1 + 7 + 1 + 2 = 11. Baud rate and stop bits
        // decide whether the service format or the data settings apply.
        QTest::addColumn<int>("iface");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("bits");
        const int rs232 = int(Interface::Rs232), rs485 = int(Interface::Rs485);
        QTest::newRow("rs232 service 8N2") << rs232 << 3 << 0 << 8 << 2 << 9600 << 2 << 11;
        QTest::newRow("rs485 service 8E1") << rs485 << 3 << 0 << 8 << 2 << 1200 << 1 << 11;
        QTest::newRow("data 8N1") << rs232 << 7 << 0 << 8 << 1 << 19200 << 1 << 10;
        QTest::newRow("data 7E2") << rs232 << 4 << 1 << 7 << 2 << 2400 << 2 << 11;
        QTest::newRow("data 7O1") << rs232 << 5 << 2 << 7 << 1 << 4800 << 1 << 10;
        // 4800 baud with one stop bit fits neither the RS-232 service line nor these data
        // settings, so 10 bits are used. The data settings alone would have given 11.
        QTest::newRow("neither line") << rs232 << 3 << 1 << 7 << 2 << 4800 << 1 << 10;
    }

    void bitsPerByte()
    {
        QFETCH(int, iface);
        QFETCH(int, speed);
        QFETCH(int, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(int, baud);
        QFETCH(int, stop);
        QFETCH(int, bits);
        const DataLine data{speed, parity, dataBits, stopBits};
        // The name is qualified because the slot of the same name would hide the function.
        QCOMPARE(orv::sim::bitsPerByte(Interface(iface), data, LineKey{baud, stop}), bits);
    }
};

QTEST_GUILESS_MAIN(TestZirLogic)
#include "tst_zirsim_logic.moc"
