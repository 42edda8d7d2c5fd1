// The command exchange with the device on a real pseudo-terminal, the tick
// deadline with its wrap, and the encodings of the blocks.

#include "testutil.h"
#include "link/exchange.h"
#include "ports/comnodes.h"
#include "pty/pty.h"
#include "core/ticks.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace orv;

namespace {

// A device of the test's own: answers each byte it reads with `answer`
// after `delayMs`, from a thread, so that the GUI thread can block in the wait.
class Peer {
public:
    Peer() { qputenv("ORVELIN_COM1", pty.slavePath().toLocal8Bit()); }
    ~Peer()
    {
        if (thread.joinable())
            thread.join();
    }
    void answerOnce(QByteArray answer, int delayMs)
    {
        thread = std::thread([this, answer, delayMs] {
            if (pty.read(1, 3000).isEmpty())
                return;
            if (delayMs)
                QThread::msleep(delayMs);
            pty.write(answer);
        });
    }
    orv::sim::Pty pty;
    std::thread thread;
};

std::unique_ptr<ComPort> openPort()
{
    auto port = std::make_unique<ComPort>();
    port->setTarget(orv::comPortTarget(1));
    port->setBaud(9600);
    port->setStopBits(2);
    port->setOpen(true);
    return port;
}

} // namespace

class TestExchange : public QObject {
    Q_OBJECT
private slots:
    void init() { orvtest::unmapPorts(); }

    void encodings_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("argument");
        QTest::addColumn<int>("result");
        QTest::newRow("hex digit 0") << "hex" << int('0') << 0;
        QTest::newRow("hex digit F") << "hex" << int('F') << 15;
        QTest::newRow("hex digit Z, no check") << "hex" << int('Z') << 35;
        QTest::newRow("hex digit a, no case folding") << "hex" << int('a') << 42;
        QTest::newRow("hex digit blank wraps") << "hex" << int(' ') << 0xF0;
        QTest::newRow("to BCD 0") << "tobcd" << 0 << 0x00;
        QTest::newRow("to BCD 59") << "tobcd" << 59 << 0x59;
        QTest::newRow("to BCD 99") << "tobcd" << 99 << 0x99;
        QTest::newRow("to BCD 100") << "tobcd" << 100 << 0xA0;
        QTest::newRow("to BCD 255") << "tobcd" << 255 << 0x95;
        QTest::newRow("from BCD 0x59") << "frombcd" << 0x59 << 59;
        QTest::newRow("from BCD 0x99") << "frombcd" << 0x99 << 99;
        QTest::newRow("from BCD 0x1A") << "frombcd" << 0x1A << 20;
        QTest::newRow("from BCD 0xFF") << "frombcd" << 0xFF << 165;
    }
    void encodings()
    {
        QFETCH(QString, function);
        QFETCH(int, argument);
        const auto a = std::uint8_t(argument);
        const int got = function == "hex" ? HexDigitValue(a) : function == "tobcd" ? ByteToBcd(a) : BcdToByte(a);
        QTEST(got, "result");
    }

    void hexPairs()
    {
        QCOMPARE(HexPairToByte("0D"), std::uint8_t(0x0D));
        QCOMPARE(HexPairToByte("FF"), std::uint8_t(0xFF));
        QCOMPARE(HexPairToByte("9Z"), std::uint8_t(0xB3));
        QCOMPARE(HexPairToByte("1AX"), std::uint8_t(0x1A)); // only two characters count
    }

    void tickDeadlineAcrossTheWrap_data()
    {
        QTest::addColumn<quint32>("startMs");
        QTest::addColumn<quint32>("nowMs");
        QTest::addColumn<bool>("expired");
        const quint32 top = 0x7FFFFFFFu; // the counter's last value before it wraps
        QTest::newRow("just started") << 1000u << 1000u << false;
        QTest::newRow("36 ticks later, same tick count + 36") << 55u * 100 << 55u * 136 + 54 << false;
        QTest::newRow("first tick past the end") << 55u * 100 << 55u * 137 << true;
        QTest::newRow("before the wrap, not yet") << top - 100 << top << false;
        QTest::newRow("wrapped, still inside") << top - 100 << 500u << false;
        QTest::newRow("wrapped, run out") << top - 100 << 3000u << true;
    }
    void tickDeadlineAcrossTheWrap()
    {
        QFETCH(quint32, startMs);
        QFETCH(quint32, nowMs);
        std::uint32_t counter = startMs;
        const TickDeadline deadline(36, [&] { return counter; });
        counter = nowMs;
        QTEST(deadline.expired(), "expired");
        if (!deadline.expired())
            QVERIFY(deadline.remainingMs() >= 1 && deadline.remainingMs() <= 37 * TickMs);
    }

    void answeredExchanges_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QByteArray>("leftOver");
        QTest::newRow("ACK at once") << QByteArray("\x06") << 0 << QByteArray();
        QTest::newRow("other bytes before the ACK are dropped") << QByteArray("\x15\x02junk\x06") << 0 << QByteArray();
        QTest::newRow("a late ACK") << QByteArray("\x06") << 800 << QByteArray();
        QTest::newRow("bytes after the ACK stay for the next reader") << QByteArray("\x06\x05\x06\x24") << 0
                                                                     << QByteArray("\x05\x06\x24");
    }
    void answeredExchanges()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, delayMs);
        QFETCH(QByteArray, leftOver);
        Peer peer;
        auto port = openPort();
        peer.answerOnce(answer, delayMs);
        SendMsgWaitAnsw(*port, STX, ACK, AnswerTicks);
        if (!leftOver.isEmpty())
            QVERIFY(port->waitForBytes(int(leftOver.size()), 1000));
        QByteArray rest(port->charReady(), '\0');
        QVERIFY(port->getBlock(rest.data(), int(rest.size())));
        QCOMPARE(rest, leftOver);
    }

    void noAnswerFailsAfter36TicksAndALateAckAnswersTheNext()
    {
        Peer peer;
        auto port = openPort();
        QElapsedTimer timer;
        timer.start();
        try {
            SendMsgWaitAnsw(*port, CmdReadClock, ACK, AnswerTicks);
            QFAIL("the exchange succeeded without an answer");
        } catch (const ESendMsgWaitAnsw &e) {
            QCOMPARE(e.message(), QStringLiteral("Chybná komunikace."));
        }
        // 36 ticks end no sooner than TickMs * 37 - (TickMs - 1) ms after the start.
        QVERIFY2(timer.elapsed() >= orv::TickMs * 37 - (orv::TickMs - 1), qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(peer.pty.read(1, 1000), QByteArray("\xF3"));

        // The device's ACK comes after the time-out; it stays in the receive
        // buffer and answers the next command before the device has seen it.
        peer.pty.write("\x06");
        QVERIFY(port->waitForData(1000));
        SendMsgWaitAnsw(*port, STX, ACK, AnswerTicks);
        QCOMPARE(port->charReady(), 0);
    }

    // The timer is looked at after every byte that is not the answer: junk
    // that is read once the time is up ends the wait, and an ACK behind it
    // stays for the next exchange.
    void timeUpAfterJunkLeavesTheAckBehindIt()
    {
        Peer peer;
        auto port = openPort();
        peer.pty.write(QByteArray("x\x06"));
        QTRY_COMPARE(port->charReady(), 2);
        // The start of the wait is at 0 ms; every later look finds 2 ticks gone.
        int looks = 0;
        const auto counter = [&looks]() -> std::uint32_t { return looks++ == 0 ? 0 : 2 * orv::TickMs; };
        QVERIFY_THROWS_EXCEPTION(ESendMsgWaitAnsw, SendMsgWaitAnsw(*port, STX, ACK, 1, counter));
        QCOMPARE(port->charReady(), 1);
        SendMsgWaitAnsw(*port, STX, ACK, AnswerTicks);
        QCOMPARE(port->charReady(), 0);
    }

    void sendBlockSendsTheLeadingBytes()
    {
        Peer peer;
        auto port = openPort();
        Block block;
        for (int i = 0; i < BlockSize; ++i)
            block[i] = std::uint8_t(i);
        SendBlock(*port, block, 7);
        // The port writes in the background, from the event loop.
        QByteArray sent;
        QTRY_COMPARE((sent += peer.pty.readAvailable()), QByteArray("\x00\x01\x02\x03\x04\x05\x06", 7));
        QCOMPARE(peer.pty.read(1, 200), QByteArray());
    }

    void wireTime()
    {
        ComPort port;
        port.setBaud(1200);
        port.setParity(Parity::Even);
        port.setStopBits(1);
        port.setDataBits(8);
        QCOMPARE(port.wireTimeMs(7), 65); // 7 bytes of 11 bits at 1200 baud: 64.2 ms
        port.setBaud(9600);
        port.setParity(Parity::None);
        port.setStopBits(2);
        QCOMPARE(port.wireTimeMs(56), 65); // 56 bytes of 11 bits at 9600 baud: 64.2 ms
    }
};

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
