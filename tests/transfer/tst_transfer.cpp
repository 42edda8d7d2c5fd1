// Filling and emptying without a window, against the device simulator (or a
// pseudo-terminal of the test's own) on a real device node.

#include "testlines.h"
#include "testutil.h"
#include "fakepage.h"

#include "core/systemerror.h"
#include "serial/comport.h"
#include "link/exchange.h"
#include "transfer/fillpump.h"
#include "link/profiles.h"
#include "pty/pty.h"
#include "transfer/transfer.h"
#include "transfer/transferlink.h"
#include "sim/zirdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <thread>

using orv::ComPort;
using orv::Transfer;
using orv::sim::Pty;
using orv::sim::ZirDevice;

using orvtest::fileBytes;
using orvtest::testLines;
using orvtest::relink;
using orvtest::runUntil;
using orvtest::peerGets;

namespace {

// Sets a variable of the whole process, so the mapping outlives the test that made it. It has to
// be in place before the port opens. A test that needs to swap devices can call this again, or map
// COM2 to a link and move the link.
void mapCom2(const QString &node)
{
    orvtest::mapPort(2, node);
}

// The form's choices at their defaults: COM2, RS 232, 1200 baud, 8 bits, no
// parity, 2 stop bits.
orv::Choices formChoice()
{
    orv::Choices c;
    c.port = 2;
    c.interfaceIndex = 0;
    c.speedIndex = 2;
    c.dataIndex = 1;
    c.parityIndex = 0;
    c.stopIndex = 1;
    return c;
}

// Every byte the device has sent: lines, acknowledgements, junk.
qint64 bytesSent(const ZirDevice &device)
{
    // Adds up the hex dumps in the device's events. QByteArray::fromHex skips characters that are
    // not hex digits, so separators in a dump do not change the count.
    qint64 total = 0;
    for (const QJsonObject &e : device.events()) {
        const QString ev = e.value(QStringLiteral("ev")).toString();
        if (ev == QLatin1String("line") || ev == QLatin1String("send"))
            total += QByteArray::fromHex(e.value(QStringLiteral("bytes")).toString().toLatin1()).size();
    }
    return total;
}

// Counts the commands logged under the name `cmd`. Each comparison that holds adds one, as a bool
// converts to 1.
int commandsSeen(const ZirDevice &device, const QString &cmd)
{
    int n = 0;
    for (const QJsonObject &e : device.events())
        n += e.value(QStringLiteral("ev")).toString() == QLatin1String("command")
             && e.value(QStringLiteral("cmd")).toString() == cmd;
    return n;
}

// The transfer on a port, with a page that records and a driver as a program
// without a window has it: a fill step whenever the transmit buffer drains.
struct Rig {
    explicit Rig(int profile)
    {
        orv::applyProfile(port, profile, formChoice());
        orv::attachTransfer(transfer, port, &port,
                            {.wakeFill = [this] { pump.wake(); },
                             .lineFault = [this](const QString &message) { faults << message; }});
    }

    // Starts a fill that the pump keeps going. Tests that must know exactly which step comes next
    // call transfer.startFill() alone and take the steps themselves.
    void fill()
    {
        transfer.startFill();
        pump.start();
    }
    const orv::TransferState &state() const { return transfer.state(); }

    ComPort port;
    FakePage page;
    Transfer transfer{port, page};
    orv::FillPump pump{transfer};
    QStringList faults;
};


// Takes one fill step as soon as one is due.
bool step(Transfer &transfer)
{
    // The condition does the work itself: fillStep() returns false while no step is due, and
    // qWaitFor stops at the first true, so exactly one step is taken. The event loop runs between
    // the attempts, which lets the port drain. Gives false if no step came due in 5 seconds.
    return QTest::qWaitFor([&] { return transfer.fillStep(); }, 5000);
}


// The name is fixed, so a second call with the same directory replaces the first file. The bytes
// are written without text translation, which keeps the CR, LF and Ctrl-Z that the rows depend on.
QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("source.txt"));
    orvtest::writeFile(path, content);
    return path;
}

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row, so a mapping left by an
    // earlier test cannot point COM2 at a device that has since gone.
    void init() { mapCom2(QStringLiteral("/nonexistent/orvelin-com2")); }

    // --- Filling ---

    void fillOf64kBThenEmptyingCountsBackDown()
    {
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.capacity = 0;
        rig.fill();
        QVERIFY(runUntil([&] { return rig.transfer.fillDone(); }, 30000));

        const QByteArray expected = testLines(1, 1171);
        QTRY_COMPARE(device.counters().stored, qint64(expected.size()));
        QCOMPARE(device.memory(), expected);
        QCOMPARE(device.counters().lineErrors, 0);
        QCOMPARE(rig.page.pane, expected);
        QCOMPARE(rig.state().LineNo, 1171);
        QCOMPARE(rig.state().LevelCounter, 1171 * 56);
        QCOMPARE(rig.page.gauge.size(), 1171);
        QCOMPARE(rig.page.gauge.at(1168), 99);  // after line 1169
        QCOMPARE(rig.page.gauge.at(1169), 100); // after line 1170
        QCOMPARE(rig.page.gauge.last(), 100);
        // At the capacity the fill stays running and sends nothing more.
        QVERIFY(rig.state().FillActive);
        QVERIFY(!rig.transfer.fillStep());
        QCOMPARE(rig.state().LineNo, 1171);

        // The emptying counts down from what the fill counted.
        rig.pump.stop();
        rig.transfer.pause();
        orv::applyProfile(rig.port, orv::LinkProfile, formChoice());
        rig.page.pane.clear();
        rig.transfer.startEmpty();
        QVERIFY(runUntil([&] { return device.memory().isEmpty(); }, 60000));
        QTRY_COMPARE(rig.state().LevelCounter, 1171 * 56 - std::int32_t(bytesSent(device)));
        QCOMPARE(device.counters().linesAcked, 1171);
        // Each line shows with its CR and the previous line's LF in front of
        // it; the last line's LF waits for the next line.
        QCOMPARE(rig.page.pane, expected.chopped(1));
        QCOMPARE(rig.state().RxLine, QByteArray("\n"));
        QCOMPARE(rig.page.gauge.last(), 0);
    }

    void fillFromFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("echo"); // empty: the same as on the wire
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        QTest::newRow("a line and an empty line") << QByteArray("abc\r\n\r\n") << QByteArray("abc\n\r\n\r") << QByteArray() << 7 << 3 << none;
        QTest::newRow("LF lines, as Linux writes them")
            << QByteArray("one\ntwo\nthree\n") << QByteArray("one\n\rtwo\n\rthree\n\r") << QByteArray() << 17 << 4
            << none;
        QTest::newRow("CR LF, LF and CR mixed")
            << QByteArray("a\r\nb\nc\rd") << QByteArray("a\n\rb\n\rc\n\rd\n\r") << QByteArray() << 12 << 5 << none;
        QTest::newRow("Ctrl-Z in the middle")
            << QByteArray("abc\r\ndef\x1aghi\r\n") << QByteArray("abc\n\rdef\n\r") << QByteArray() << 10 << 3 << none;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << QByteArray() << 0 << 1 << none;
        QTest::newRow("a line too long for the transmit buffer")
            << "short\r\n" + QByteArray(5000, 'x') + "\r\nnext\r\n" << QByteArray("short\n\rnext\n\r")
            << "short\n\r" + QByteArray(5000, 'x') + "\n\rnext\n\r"
            << 7 + 5002 + 6 << 4 << QStringList{QStringLiteral("Chyba při komunikaci.")};
    }
    void fillFromFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, echo);
        QFETCH(int, level);
        QFETCH(int, steps);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        const QString path = writeFile(dir, content);
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.fromFile = true;
        rig.transfer.chooseSource([&] { return std::optional<QString>(path); });
        QCOMPARE(rig.page.caption, QStringLiteral("Plním ze souboru ") + path);
        rig.fill();

        QTRY_VERIFY(!rig.state().FillActive);
        QTRY_COMPARE(device.memory(), wire);
        // Counted and shown also when it cannot be sent.
        QCOMPARE(rig.page.pane, echo.isEmpty() ? wire : echo);
        QCOMPARE(rig.state().LevelCounter, level);
        QCOMPARE(rig.state().LineNo, steps);
        QCOMPARE(rig.page.gauge.size(), steps); // the step that finds the end sets it too
        QCOMPARE(rig.page.gauge.last(), level / 655);
        QCOMPARE(rig.page.messages, messages);
        QVERIFY(rig.page.errors.isEmpty());
        QVERIFY(!rig.page.fromFile);
        QVERIFY(!rig.transfer.sourceFile().isOpen());
        QCOMPARE(rig.transfer.state().ActiveFlag, orv::TransferKind::Fill);
    }

    // A file line too long to be sent is counted and shown a few pieces a
    // step, so that the window answers meanwhile; the line is counted to its
    // end however far past the capacity that takes the count, as one step of
    // it would, and then named once.
    void aLongLineIsCountedAFewPiecesAStep()
    {
        QTemporaryDir dir;
        const QByteArray longLine(100000, 'x');
        const QString path = writeFile(dir, longLine + "\r\nnext\r\n");
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.fromFile = true;
        rig.page.capacity = 1; // 128 kB: the line after it fits
        rig.transfer.chooseSource([&] { return std::optional<QString>(path); });
        rig.transfer.startFill();
        const int piece = rig.port.outSize() - 2;

        QVERIFY(rig.transfer.fillStep());
        QCOMPARE(rig.state().LevelCounter, orv::Transfer::LongLinePiecesPerStep * piece);
        QCOMPARE(rig.page.pane.size(), orv::Transfer::LongLinePiecesPerStep * piece);
        QVERIFY(!rig.transfer.fillDone());
        QVERIFY(rig.page.messages.isEmpty());

        rig.pump.start();
        QTRY_VERIFY(!rig.state().FillActive);
        QCOMPARE(rig.state().LevelCounter, longLine.size() + 2 + 6);
        QCOMPARE(rig.state().LineNo, 3);
        QCOMPARE(rig.page.pane, longLine + "\n\rnext\n\r");
        QTRY_COMPARE(device.memory(), QByteArray("next\n\r"));
        QCOMPARE(rig.page.messages, QStringList{QStringLiteral("Chyba při komunikaci.")});
    }

    // Unticked in the middle of such a line, the fill still reads the line to
    // its end, since the rest of it is no line of its own, and then goes on
    // with test lines.
    void untickedInTheMiddleOfALongLine()
    {
        QTemporaryDir dir;
        const int piece = orv::ComPort().outSize() - 2;
        const QByteArray longLine(orv::Transfer::LongLinePiecesPerStep * piece + 10, 'x');
        const QString path = writeFile(dir, longLine + "\r\nnext\r\n");
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.fromFile = true;
        rig.transfer.chooseSource([&] { return std::optional<QString>(path); });
        rig.transfer.startFill();
        QVERIFY(rig.transfer.fillStep());
        rig.page.fromFile = false;

        rig.pump.start();
        QTRY_VERIFY(rig.transfer.fillDone());
        QCOMPARE(rig.page.messages, QStringList{QStringLiteral("Chyba při komunikaci.")});
        // 64 kB: the long line and one test line reach the capacity.
        QTRY_COMPARE(device.memory(), orv::testLine(2));
        QCOMPARE(rig.state().LevelCounter, longLine.size() + 2 + orv::TestLineLength);
    }

    void sourceChoice_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("answer"); // empty: the dialog is cancelled
        QTest::addColumn<bool>("tickAfterStart");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QByteArray>("firstLine");
        const QString earlier = QStringLiteral("earlier caption");
        QTest::newRow("box unticked") << false << QString() << false << "Plním ZIR" << QStringList() << orv::testLine(1);
        QTest::newRow("dialog cancelled") << true << QString() << false << earlier << QStringList() << orv::testLine(1);
        QTest::newRow("file cannot be opened")
            << true << "/nonexistent/zir.txt" << false << earlier
            << QStringList{QStringLiteral("Chyba otvírání souboru /nonexistent/zir.txt")} << orv::testLine(1);
        QTest::newRow("ticked with no file open") << false << QString() << true << "Plním ZIR" << QStringList()
                                                  << orv::testLine(1);
        // Refused at once: no wait for a writer, no endless read.
        QTest::newRow("a FIFO") << true << "@fifo" << false << earlier
                                << QStringList{QStringLiteral("Chyba otvírání souboru @fifo")} << orv::testLine(1);
        QTest::newRow("a device") << true << "/dev/zero" << false << earlier
                                  << QStringList{QStringLiteral("Chyba otvírání souboru /dev/zero")} << orv::testLine(1);
    }
    void sourceChoice()
    {
        QFETCH(bool, ticked);
        QFETCH(QString, answer);
        QFETCH(bool, tickAfterStart);
        QFETCH(QString, caption);
        QFETCH(QStringList, messages);
        QFETCH(QByteArray, firstLine);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        answer.replace(QStringLiteral("@fifo"), fifo);
        messages.replaceInStrings(QStringLiteral("@fifo"), fifo);
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.caption = QStringLiteral("earlier caption");
        rig.page.fromFile = ticked;
        int asked = 0;
        rig.transfer.chooseSource([&]() -> std::optional<QString> {
            ++asked;
            if (answer.isEmpty())
                return std::nullopt;
            return answer;
        });
        QCOMPARE(asked, ticked ? 1 : 0);
        QCOMPARE(rig.page.caption, caption);
        QCOMPARE(rig.page.messages, messages);
        QVERIFY(!rig.page.fromFile);
        rig.transfer.startFill();
        rig.page.fromFile = tickAfterStart;
        QVERIFY(rig.transfer.fillStep());
        QTRY_COMPARE(device.memory(), firstLine);
        QVERIFY(rig.state().FillActive);
    }

    void switchingTheSourceDuringAFill()
    {
        QTemporaryDir dir;
        QByteArray content;
        for (int n = 1; n <= 20; ++n)
            content += "line " + QByteArray::number(n) + "\r\n";
        const QString path = writeFile(dir, content);
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.fromFile = true;
        rig.transfer.chooseSource([&] { return std::optional<QString>(path); });
        // The pump is left out, so the source changes between two known steps and the expected
        // bytes can be built up alongside.
        rig.transfer.startFill();
        QByteArray wire;
        for (int n = 1; n <= 10; ++n) {
            QVERIFY(step(rig.transfer));
            wire += "line " + QByteArray::number(n) + "\n\r";
        }
        // Unticked: test lines numbered by the step count.
        rig.page.fromFile = false;
        QVERIFY(step(rig.transfer));
        wire += orv::testLine(11);
        // Ticked again: the file goes on where it was left.
        rig.page.fromFile = true;
        QVERIFY(step(rig.transfer));
        wire += "line 11\n\r";
        QTRY_COMPARE(device.memory(), wire);
        QVERIFY(orv::testLine(11).startsWith("0011"));
    }

    void readFailureStopsTheFill()
    {
        // Opens, but the first read fails (nothing is mapped at address 0).
        if (!QFile(QStringLiteral("/proc/self/mem")).open(QIODevice::ReadOnly))
            QSKIP("/proc/self/mem cannot be opened here");
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        rig.page.fromFile = true;
        rig.transfer.chooseSource([] { return std::optional<QString>(QStringLiteral("/proc/self/mem")); });
        QVERIFY(rig.page.messages.isEmpty());
        QVERIFY(rig.transfer.sourceFile().isOpen());
        rig.transfer.startFill();
        // A step that ends in a read error still returns true, since it was taken; the later call
        // returns false because the fill is no longer active.
        QVERIFY(rig.transfer.fillStep());
        QCOMPARE(rig.page.messages, QStringList{QStringLiteral("Chyba při čtení ze souboru.")});
        QVERIFY(!rig.state().FillActive);
        QVERIFY(!rig.transfer.sourceFile().isOpen());
        QCOMPARE(rig.state().LevelCounter, 0);
        QVERIFY(!rig.transfer.fillStep());
        QCOMPARE(rig.page.messages.size(), 1);
        // The failure shows before anything is sent, so neither the level nor the device sees a
        // byte.
        QCOMPARE(device.counters().received, 0);
    }

    void portThatCannotBeOpenedStopsTheFillWithOneMessage()
    {
        Rig rig(orv::DataProfile); // COM2 names a node that does not exist
        rig.fill();
        QTRY_VERIFY(!rig.state().FillActive);
        QCOMPARE(rig.page.errors.size(), 1);
        QVERIFY2(rig.page.errors[0].contains(QLatin1String("COM2")), qPrintable(rig.page.errors[0]));
        QCOMPARE(rig.page.halts, 1);
        QVERIFY(rig.page.messages.isEmpty());
        // After the halt no step is taken until resume(), so the same error is not shown again and
        // again.
        QVERIFY(!rig.transfer.fillStep());
        QCOMPARE(rig.page.errors.size(), 1);

        // The device is there now: continuing opens the port.
        ZirDevice device;
        mapCom2(device.slavePath());
        rig.transfer.resume();
        QVERIFY(step(rig.transfer));
        QTRY_VERIFY(device.memory().startsWith(orv::testLine(2)));
        QCOMPARE(rig.page.errors.size(), 1);
        rig.transfer.pause();
    }

    void deviceHangsUpDuringAFillAndComesBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("zir"));
        orv::sim::DeviceOptions options;
        // The device hangs up after 168 bytes, the length of three test lines.
        options.hangupAfter = 3 * 56;
        auto first = std::make_unique<ZirDevice>(options);
        // COM2 is mapped to a link, not to the device's own node, so a second device can take the
        // first one's place without a new mapping.
        relink(link, first->slavePath());
        mapCom2(link);
        Rig rig(orv::DataProfile);
        rig.fill();
        QTRY_VERIFY(first->hungUp());
        QTRY_VERIFY(!rig.state().FillActive);
        // The port reported the fault; the fill adds no message of its own.
        QCOMPARE(rig.faults.size(), 1);
        QVERIFY(rig.page.errors.isEmpty());
        QVERIFY(rig.page.messages.isEmpty());
        QCOMPARE(rig.page.halts, 1);
        // This is the number of lines the fill has taken, which may exceed what the first device
        // received. Lines lost in the hang-up are not repeated: the second device starts at sent +
        // 1.
        const int sent = rig.state().LineNo;
        QVERIFY(sent >= 3);

        // Back on the same node: continuing goes on with the next line.
        ZirDevice second;
        relink(link, second.slavePath());
        rig.transfer.resume();
        rig.pump.start();
        QTRY_VERIFY(second.memory().size() >= 2 * 56);
        QVERIFY(second.memory().startsWith(orv::testLine(sent + 1) + orv::testLine(sent + 2)));
        QCOMPARE(rig.faults.size(), 1);
        QVERIFY(rig.page.errors.isEmpty());
        rig.transfer.pause();
    }

    // --- Emptying ---

    // The pane and the capture file keep LF, CR and the bytes from 31 up;
    // the journal every byte of the lines, a TAB as much as a letter. The
    // ACK that answers the STX is the protocol's, no byte of a line.
    void emptyingFiltersBytesAndCountsThemAll()
    {
        orvtest::PrivateHome home;
        orv::sim::DeviceOptions options;
        const QByteArray lines = QByteArray("A\x06" "B\x02" "C\x1b" "D\x1f" "E\r\n") + "teplota\t12.5\t13.7\r\n";
        options.preload = lines;
        ZirDevice device(options);
        mapCom2(device.slavePath());
        Rig rig(orv::LinkProfile);
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("zir.cap"));
        rig.page.toFile = true;
        rig.transfer.chooseCapture([&] { return std::optional<orv::FileName>(capture); });
        QVERIFY(rig.transfer.openCapture());
        rig.transfer.startEmpty();
        QTRY_VERIFY(device.memory().isEmpty());
        const QByteArray shown = QByteArray("ABCD\x1f" "E\r\nteplota12.513.7\r");
        QTRY_COMPARE(rig.page.pane, shown);
        QTRY_COMPARE(rig.state().LevelCounter, -std::int32_t(bytesSent(device)));
        QCOMPARE(bytesSent(device), 1 + lines.size()); // the ACK of the STX, then the lines
        QCOMPARE(commandsSeen(device, QStringLiteral("STX")), 1);
        QCOMPARE(device.counters().linesAcked, 2);
        QCOMPARE(rig.page.gauge, (QList<int>{0, 0}));
        QCOMPARE(rig.state().RxLine, QByteArray("\n"));
        QCOMPARE(fileBytes(capture), shown);
        QCOMPARE(home.journal(), lines.chopped(1));
        rig.transfer.cancel();
    }

    // A device that sends bytes without a line end, past the largest memory
    // a device has: no line. The emptying stops with one message and
    // acknowledges nothing; what keeps coming is read and dropped, the line
    // buffer never past the limit, and no journal file made of it.
    void endlessLineStopsTheEmptying()
    {
        orvtest::PrivateHome home;
        Pty peer;
        mapCom2(peer.slavePath());
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QCOMPARE(peerGets(peer, 1), QByteArray(1, orv::STX));
        // The peer writes from a thread of its own while the port reads on
        // this one, as fast as the pseudo-terminal takes them.
        qsizetype longest = 0;
        const auto send = [&](const QByteArray &bytes) {
            const std::int32_t target = rig.state().LevelCounter - std::int32_t(bytes.size());
            std::thread writer([&] { peer.write(bytes); });
            QVERIFY(runUntil([&] {
                longest = std::max(longest, rig.state().RxLine.size());
                return rig.state().LevelCounter <= target;
            }));
            writer.join();
        };
        send(QByteArray(1, orv::ACK) + QByteArray(Transfer::LongestLine, 'x'));
        QVERIFY(rig.page.errors.isEmpty()); // as long as a line can be
        send(QByteArray(3 * Transfer::LongestLine, 'y') + "\r\n");
        QCOMPARE(rig.page.errors,
                 QStringList{QStringLiteral("ZIR poslal přes 512 kB bez konce řádku, víc, než pojme jeho paměť, takže "
                                            "to není řádek; vyprazdňování je zastaveno a nic z toho nebylo potvrzeno")});
        QCOMPARE(rig.page.halts, 1);
        QVERIFY(rig.page.haltedForGood);
        QVERIFY(!rig.state().EmptyActive);
        QVERIFY2(longest <= Transfer::LongestLine + 65535, qPrintable(QString::number(longest)));
        QCOMPARE(rig.state().LevelCounter, -std::int32_t(1 + 4 * Transfer::LongestLine + 2));
        QVERIFY(rig.page.pane.isEmpty());
        QCOMPARE(peerGets(peer, 1, 300), QByteArray());
        QVERIFY(home.journalFiles().isEmpty());
        rig.transfer.resume(); // nothing to continue
        QCOMPARE(peerGets(peer, 1, 300), QByteArray());
        rig.transfer.cancel();
    }

    // A journal folder that cannot be used (a link to a folder others may
    // write) halts the emptying before its first STX, with one message.
    void journalFolderRefusedBeforeTheFirstPoll()
    {
        orvtest::PrivateHome home;
        QVERIFY(QDir().mkpath(home.path("open")));
        QCOMPARE(::chmod(QFile::encodeName(home.path("open")).constData(), 0777), 0);
        QVERIFY(QFile::link(home.path("open"), home.path("vyber")));
        home.writeConfig("[journal]\nfolder=" + QFile::encodeName(home.path("vyber")) + "\n");
        Pty peer;
        mapCom2(peer.slavePath());
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QCOMPARE(rig.page.errors,
                 QStringList{QStringLiteral("Složku deníku %1 nelze použít: odkaz %1 vede do složky, do které smějí "
                                            "zapisovat i jiní uživatelé")
                                 .arg(home.path("vyber"))});
        QVERIFY(rig.page.haltedForGood);
        QVERIFY(!rig.state().EmptyActive);
        QCOMPARE(peerGets(peer, 1, 300), QByteArray());
        rig.transfer.cancel();
    }

    void lineWhilePausedIsShownWithoutAck()
    {
        Pty peer;
        mapCom2(peer.slavePath());
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QCOMPARE(peerGets(peer, 1), QByteArray(1, orv::STX));
        peer.write("one\r");
        QTRY_COMPARE(rig.page.pane, QByteArray("one\r"));
        QCOMPARE(peerGets(peer, 1), QByteArray(1, orv::ACK));

        rig.transfer.pause();
        peer.write("\ntwo\r");
        QTRY_COMPARE(rig.page.pane, QByteArray("one\r\ntwo\r"));
        QTRY_COMPARE(rig.port.outBuffUsed(), 0);
        QCOMPARE(peerGets(peer, 1, 200), QByteArray());

        rig.transfer.resume();
        QCOMPARE(peerGets(peer, 1), QByteArray(1, orv::ACK));
        rig.transfer.cancel();
    }

    // The one test that waits for the long poll time (192 ticks, 10.6 s):
    // once after a silent poll, once after an acknowledged line.
    void silenceIsPolledAndALostLineComesBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("zir"));
        auto peer = std::make_unique<Pty>();
        relink(link, peer->slavePath());
        mapCom2(link);
        Rig rig(orv::LinkProfile);
        QElapsedTimer clock;
        clock.start();
        rig.transfer.startEmpty();
        QCOMPARE(peerGets(*peer, 1), QByteArray(1, orv::STX));
        const qint64 first = clock.elapsed();
        // No answer: asked again about 19 ticks later.
        QCOMPARE(peerGets(*peer, 1, 3000), QByteArray(1, orv::STX));
        const qint64 second = clock.elapsed();
        QVERIFY2(second - first >= 19 * orv::TickMs - 10, qPrintable(QString::number(second - first)));
        QVERIFY2(second - first < 192 * orv::TickMs, qPrintable(QString::number(second - first)));
        QCOMPARE(rig.transfer.silentPolls(), 1);
        // Still no answer: from then on every 192 ticks.
        QCOMPARE(peerGets(*peer, 1, 13000), QByteArray(1, orv::STX));
        const qint64 third = clock.elapsed();
        QVERIFY2(third - second >= 192 * orv::TickMs - 10, qPrintable(QString::number(third - second)));
        QCOMPARE(rig.transfer.silentPolls(), 2);

        peer->write("0001 first\r\n");
        QCOMPARE(peerGets(*peer, 1), QByteArray(1, orv::ACK));
        const qint64 acked = clock.elapsed();
        QCOMPARE(rig.transfer.silentPolls(), 0);

        // The line goes away, and the device comes back on the same node.
        peer->closeMaster();
        QTRY_COMPARE(rig.faults.size(), 1);
        orv::sim::DeviceOptions options;
        options.preload = "0002 second\r\n";
        ZirDevice device(options);
        relink(link, device.slavePath());
        peer.reset();

        // The next poll reopens the port and the emptying goes on.
        QVERIFY(runUntil([&] { return device.counters().commands >= 1; }, 13000));
        const qint64 polled = clock.elapsed();
        QVERIFY2(polled - acked >= 192 * orv::TickMs - 10, qPrintable(QString::number(polled - acked)));
        QTRY_VERIFY(device.memory().isEmpty());
        QTRY_COMPARE(rig.page.pane, QByteArray("0001 first\r\n0002 second\r"));
        QCOMPARE(device.counters().linesAcked, 1);
        QCOMPARE(rig.faults.size(), 1);
        rig.transfer.cancel();
    }

    // A capture file that cannot take a line (the file size limit stands for
    // a full disk): one message, and the device keeps that line and the ones
    // after it.
    void captureThatFailsStopsAcknowledging()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 3);
        ZirDevice device(options);
        mapCom2(device.slavePath());
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("zir.cap"));
        Rig rig(orv::LinkProfile);
        rig.page.toFile = true;
        rig.transfer.chooseCapture([&] { return std::optional<orv::FileName>(capture); });
        QVERIFY(rig.transfer.openCapture());
        {
            orvtest::FileSizeLimit limit(100); // the first line fits, the second does not
            rig.transfer.startEmpty();
            QTRY_COMPARE(rig.page.errors.size(), 1);
        }
        QCOMPARE(rig.page.errors[0], QStringLiteral("Do souboru %1 nelze zapisovat: %2; ukládání do souboru je vypnuto")
                                         .arg(capture, orv::errorText(EFBIG, orv::ErrorSubject::File)));
        QCOMPARE(rig.page.halts, 1);
        QVERIFY(!rig.state().EmptyActive);
        QTRY_COMPARE(device.counters().linesAcked, 1);
        QCOMPARE(device.memory(), testLines(2, 3));
        QCOMPARE(fileBytes(capture), testLines(1, 1).chopped(1));

        // This emptying cannot go on; the device keeps the line.
        QVERIFY(rig.page.haltedForGood);
        rig.transfer.resume();
        QVERIFY(!rig.state().EmptyActive);
        QTRY_COMPARE(rig.port.outBuffUsed(), 0);
        QCOMPARE(commandsSeen(device, QStringLiteral("ACK")), 1);

        // A new emptying asks for it again.
        rig.transfer.cancel();
        rig.transfer.startEmpty();
        QVERIFY(runUntil([&] { return device.memory().isEmpty(); }, 5000));
        QCOMPARE(device.counters().linesAcked, 3);
        QCOMPARE(rig.page.pane.count("0002**Testovac"), 2);
        QCOMPARE(rig.page.errors.size(), 1);
        rig.transfer.cancel();
    }

    // The emptying before was closed while the device was in the middle of a
    // line (a program killed, a window restarted): the rest of that line goes
    // by, the device sends it again, and each run shows whole lines only, each
    // with its CR, the runs together every line the device deleted. A line
    // longer than a test line takes longer than one to go by.
    void restartInTheMiddleOfALineLosesNoLine_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("lines");
        QTest::newRow("test lines") << orv::TestLineLength << 40;
        QTest::newRow("lines of 400 bytes") << 400 << 12;
    }
    void restartInTheMiddleOfALineLosesNoLine()
    {
        QFETCH(int, length);
        QFETCH(int, lines);
        const auto line = [length](int n) {
            if (length == orv::TestLineLength)
                return orv::testLine(n);
            const QByteArray number = QByteArray::number(n).rightJustified(4, '0');
            return number + QByteArray(length - 10, char('a' + n % 26)) + number + "\r\n";
        };
        const auto linesFrom = [&](int first, int count) {
            QByteArray bytes;
            for (int n = first; n < first + count; ++n)
                bytes += line(n);
            return bytes;
        };
        orv::sim::DeviceOptions options;
        options.preload = linesFrom(1, lines);
        options.pace = true;
        ZirDevice device(options);
        mapCom2(device.slavePath());
        const auto linesSent = [&](qsizetype from) {
            int n = 0;
            for (const QJsonObject &e : device.events(from))
                n += e.value(QStringLiteral("ev")).toString() == QLatin1String("line");
            return n;
        };
        QList<QByteArray> panes;
        int cut = 0;
        for (int run = 0; run < 6; ++run) {
            const qsizetype from = device.eventCount();
            const qint64 ackedBefore = device.counters().linesAcked;
            auto rig = std::make_unique<Rig>(orv::LinkProfile);
            rig->transfer.startEmpty();
            QVERIFY(runUntil([&] { return device.counters().linesAcked > ackedBefore; }, 10000));
            // The line after the one acknowledged is on its way.
            const int acked = int(device.counters().linesAcked - ackedBefore);
            QVERIFY(runUntil([&] { return linesSent(from) > acked; }, 5000, 1));
            cut += device.hasOutput();
            panes << rig->page.pane;
            rig.reset(); // the port closes with the line on the wire
        }
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QVERIFY(runUntil([&] { return device.memory().isEmpty(); }, 30000));
        panes << rig.page.pane;
        rig.transfer.cancel();

        QByteArray all;
        for (const QByteArray &pane : panes) {
            const int first = pane.left(4).toInt();
            const int count = int((pane.size() + 1) / length);
            QVERIFY2(first >= 1 && pane == linesFrom(first, count).chopped(1),
                     qPrintable(QString::fromLatin1(pane.left(80))));
            all += pane;
        }
        for (int n = 1; n <= lines; ++n)
            QVERIFY2(all.contains(line(n).chopped(1)), qPrintable(QString::number(n)));
        QCOMPARE(device.counters().linesAcked, lines);
        QVERIFY2(cut > 0, "no run was closed in the middle of a line");
    }

    // Paused during the quiet wait, the emptying asks for nothing, also
    // while the rest of a line sent before goes on arriving; continued, it
    // sends no ACK (the device would delete the line it sent before) but
    // the STX once the line is quiet.
    void pausedDuringTheQuietWait()
    {
        Pty peer;
        mapCom2(peer.slavePath());
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QVERIFY(rig.transfer.settling());
        rig.transfer.pause();
        for (int i = 1; i <= 4; ++i) {
            peer.write("tail\r\n");
            QVERIFY(runUntil([&] { return rig.state().LevelCounter == -6 * i; }));
        }
        QCOMPARE(peerGets(peer, 1, 300), QByteArray());
        QVERIFY(rig.transfer.settling());
        QVERIFY(rig.page.pane.isEmpty());

        rig.transfer.resume();
        QCOMPARE(peerGets(peer, 1), QByteArray(1, orv::STX));
        QVERIFY(!rig.transfer.settling());
        rig.transfer.cancel();
    }

    // Without a capture file the journal holds every line acknowledged, as a
    // capture file would; an emptying that brings nothing leaves no file.
    void journalKeepsWhatAnEmptyingWithoutCaptureReceived()
    {
        orvtest::PrivateHome home;
        {
            ZirDevice empty;
            mapCom2(empty.slavePath());
            Rig rig(orv::LinkProfile);
            rig.transfer.startEmpty();
            // Answered with its ACK, then nothing until the next poll.
            QVERIFY(runUntil([&] { return rig.transfer.silentPolls() == 1; }, 5000));
            rig.transfer.cancel();
            QVERIFY(!QFileInfo::exists(home.journalFolder()));
        }
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 3);
        ZirDevice device(options);
        mapCom2(device.slavePath());
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QVERIFY(runUntil([&] { return device.counters().linesAcked == 3; }));
        QCOMPARE(home.journal(), testLines(1, 3).chopped(1));
        QCOMPARE(home.journal(), rig.page.pane);
        QCOMPARE(rig.transfer.journal().fileName(), home.journalFolder() + QLatin1Char('/') + home.journalFiles().first());
        rig.transfer.cancel();
        QCOMPARE(home.journalFiles().size(), 1);
    }

    // A journal that cannot be written stops the acknowledging as a capture
    // file does: one message naming the file, and the device keeps the lines.
    void journalThatCannotBeWrittenStopsAcknowledging()
    {
        orvtest::PrivateHome home;
        orvtest::writeFile(home.path("plain"), "a file, not a folder");
        home.writeConfig("[journal]\nfolder=" + QFile::encodeName(home.path("plain/vyber")) + "\n");
        orv::sim::DeviceOptions options;
        options.preload = testLines(1, 3);
        ZirDevice device(options);
        mapCom2(device.slavePath());
        Rig rig(orv::LinkProfile);
        rig.transfer.startEmpty();
        QTRY_COMPARE(rig.page.errors.size(), 1);
        QVERIFY2(rig.page.errors[0].startsWith(QStringLiteral("Soubor %1/").arg(home.path("plain/vyber")))
                     && rig.page.errors[0].endsWith(QStringLiteral(".cap nelze vytvořit: část cesty není složka")),
                 qPrintable(rig.page.errors[0]));
        QVERIFY(rig.page.haltedForGood);
        QTRY_COMPARE(rig.port.outBuffUsed(), 0);
        QCOMPARE(commandsSeen(device, QStringLiteral("ACK")), 0);
        QCOMPARE(device.memory(), testLines(1, 3));
        rig.transfer.cancel();
    }

    // --- Control ---

    void cancelReturnsThePageToIdle()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "a\r\nb\r\n");
        ZirDevice device;
        mapCom2(device.slavePath());
        Rig rig(orv::DataProfile);
        // Cancelling before any emptying removes triggers that were never set.
        rig.page.fromFile = true;
        rig.page.toFile = true;
        rig.transfer.chooseSource([&] { return std::optional<QString>(path); });
        rig.transfer.startFill();
        QVERIFY(rig.transfer.fillStep());
        rig.transfer.cancel();
        QVERIFY(!rig.state().FillActive);
        QCOMPARE(rig.page.clears, 1);
        QCOMPARE(rig.page.caption, QString());
        QVERIFY(!rig.page.fromFile);
        QVERIFY(!rig.transfer.sourceFile().isOpen());
        // The one step sent "a" with LF CR, which is 3 bytes.
        QCOMPARE(rig.state().LevelCounter, 3); // kept, and the gauge too
        QCOMPARE(rig.page.gauge.size(), 1);

        // The same file again, from its first line.
        rig.page.fromFile = true;
        rig.transfer.chooseSource([&] { return std::optional<QString>(path); });
        QVERIFY(rig.page.messages.isEmpty());
        rig.transfer.startFill();
        QVERIFY(step(rig.transfer));
        // The second "a" shows that the file was opened afresh; a reading position kept from
        // before the cancel would have given "b".
        QTRY_COMPARE(device.memory(), QByteArray("a\n\ra\n\r"));

        rig.transfer.resetCounter();
        QCOMPARE(rig.state().LevelCounter, 0);
        QCOMPARE(rig.page.gauge.last(), 0);
    }
};

// The guiless main creates a QCoreApplication, which gives the port and timers their event loop
// without needing a display. The moc output is included after the class because Q_OBJECT is used
// in a source file, where the generated code needs the full definition.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
