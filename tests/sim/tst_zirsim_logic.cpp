// The device's behaviour on a clock of the test's own, where timing edges can
// be hit exactly.

#include "zirlogic.h"

#include <QtTest>

using namespace orv::sim;

class TestZirLogic : public QObject {
    Q_OBJECT

private slots:
    void currentLine_data()
    {
        QTest::addColumn<QByteArray>("memory");
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("no CR: all of it") << QByteArray("abc") << 3;
        QTest::newRow("CR LF") << QByteArray("ab\r\ncd") << 4;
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

    void commandWindow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<qint64>>("timesMs");   // when each byte arrives
        QTest::addColumn<int>("lateAckMs");
        QTest::addColumn<qint64>("lineAtMs");         // -1: no line is sent

        const QByteArray stx(1, zir::STX);
        QTest::newRow("no command") << stx << QList<qint64>{0} << 0 << qint64(300);
        QTest::newRow("command just in time") << stx + zir::CmdReadClock << QList<qint64>{0, 299} << 0 << qint64(-1);
        QTest::newRow("command too late") << stx + zir::CmdReadClock << QList<qint64>{0, 301} << 0 << qint64(300);
        QTest::newRow("second STX restarts the wait") << stx + stx << QList<qint64>{0, 200} << 0 << qint64(500);
        QTest::newRow("other byte keeps the wait") << stx + 'x' << QList<qint64>{0, 100} << 0 << qint64(300);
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
        auto runTo = [&](qint64 us) {
            for (qint64 due; (due = logic.nextDeadline()) >= 0 && due <= us;) {
                logic.advance(due);
                logic.takeOutput(due);
            }
        };
        for (int i = 0; i < bytes.size(); ++i) {
            runTo(timesMs[i] * 1000);
            logic.receive(bytes.mid(i, 1), service, timesMs[i] * 1000);
        }
        if (lineAtMs < 0) {
            runTo(10'000'000);
            QCOMPARE(logic.counters().linesSent, 0);
            return;
        }
        if (lineAtMs > timesMs.last()) {
            runTo(lineAtMs * 1000 - 1);
            QCOMPARE(logic.counters().linesSent, 0);
        }
        runTo(lineAtMs * 1000);
        QCOMPARE(logic.counters().linesSent, 1);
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
        QCOMPARE(logic.takeOutput(49'999), QByteArray());
        QCOMPARE(logic.nextDeadline(), 50'000);
        QCOMPARE(logic.takeOutput(50'000), QByteArray("\x06\x05\x06\x24\x09\x05\x03\x00", 8));
    }

    // Bits on the wire per byte, which set the pace.
    void bitsPerByte_data()
    {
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
        QCOMPARE(orv::sim::bitsPerByte(Interface(iface), data, LineKey{baud, stop}), bits);
    }
};

QTEST_GUILESS_MAIN(TestZirLogic)
#include "tst_zirsim_logic.moc"
