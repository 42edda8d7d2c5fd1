// Device set-up without a window: the two blocks, the date and time rules,
// the decoding of the device's clock, and the exchanges against a simulated
// ZIR device on a real pseudo-terminal.

#include "testutil.h"
#include "setup/configure.h"
#include "setup/datetext.h"
#include "setup/deviceclock.h"
#include "core/formatsettings.h"
#include "link/profiles.h"
#include "wire.h"
#include "sim/zirdevice.h"

#include <QTest>

using namespace orv;

namespace {

// Copies the first count bytes and renders them as lower-case hex, so a failed comparison prints
// readable text; count must not exceed the size of the block.
QByteArray hex(const Block &block, int count)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()), count).toHex();
}

// The expected configuration block: the head that depends on the choices, 170 bytes of 0x01 and a
// closing 0xFF. With the five-byte heads used here that makes 5 + 170 + 1 = 176 bytes, and hex()
// of ConfigBlockSize bytes must match it in length too.
QByteArray configBlockHex(const QByteArray &head)
{
    return (head + QByteArray(170, '\x01') + QByteArray(1, '\xFF')).toHex();
}

// COM2 with the form's first data line: 1200 baud, 8 bits, no parity, 2 stop.
Choices onCom2(int interfaceIndex = 0)
{
    return Choices{.port = 2, .interfaceIndex = interfaceIndex, .speedIndex = 2, .dataIndex = 1, .parityIndex = 0,
                   .stopIndex = 1};
}

} // namespace

class TestSetup : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test. The settings are global and nothing here puts them back,
    // so the conversions in the later tests all work under them.
    void initTestCase()
    {
        // The formats the window installs while it exists.
        formatSettings() = programFormats();
    }
    // Qt Test calls this before each test function and again before each data row. The exchange
    // tests set ORVELIN_COM2 with qputenv, which changes the environment of the whole process and
    // not just of one test.
    void init() { orvtest::unmapPorts(); }

    void configBlock_data()
    {
        QTest::addColumn<Choices>("choice");
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("19200, Lichá, 2 stop, 8 bitů, 0D")
            << Choices{.speedIndex = 6, .dataIndex = 1, .parityIndex = 2, .stopIndex = 1, .syncText = "0D"}
            << QByteArray("\x07\x02\x02\x01\x0D");
        QTest::newRow("300, Sudá, 1 stop, 7 bitů, 1A")
            << Choices{.speedIndex = 0, .dataIndex = 0, .parityIndex = 1, .stopIndex = 0, .syncText = "1A"}
            << QByteArray("\x01\x01\x01\x00\x1A", 5);
        QTest::newRow("a synchro of 9Z is taken unchecked")
            << Choices{.speedIndex = 2, .dataIndex = 1, .parityIndex = 0, .stopIndex = 1, .syncText = "9Z"}
            << QByteArray("\x03\x00\x02\x01\xB3", 5);
    }
    void configBlock()
    {
        QFETCH(Choices, choice);
        QFETCH(QByteArray, head);
        Block block;
        block.fill(0xEE);
        buildConfigBlock(block, choice);
        QCOMPARE(hex(block, ConfigBlockSize), configBlockHex(head));
    }

    void clockBlock_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QByteArray>("bytes");
        // Two decimal digits per byte, in the order day, month, year, hour, minute, second, then a
        // zero byte. The digits are read as hex: second 3 is 0x03, and 59 in the next row is 0x59,
        // not 0x3B.
        QTest::newRow("5 June 2024 9:05:03") << QDate(2024, 6, 5) << QTime(9, 5, 3) << QByteArray("05062409050300");
        QTest::newRow("1999 gives 99") << QDate(1999, 12, 31) << QTime(23, 59, 59) << QByteArray("31129923595900");
        QTest::newRow("2000 gives 00") << QDate(2000, 1, 1) << QTime(0, 0, 0) << QByteArray("01010000000000");
    }
    void clockBlock()
    {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        Block block;
        block.fill(0xEE);
        buildClockBlock(block, date, time);
        // QTEST fetches the column "bytes" itself and compares it with the result, so no QFETCH is
        // needed for it.
        QTEST(hex(block, ClockBlockSize), "bytes");
        QCOMPARE(block[ClockBlockSize], std::uint8_t(0xEE)); // only the first 7 bytes
    }

    void dateRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date"); // invalid: no date
        // Must stay the same as the year that dateRules() passes to textToDate, since the rows
        // with only two numbers expect it.
        const int y = 2026;              // the current year of these cases
        QTest::newRow("the field's form") << "05-06-24" << QDate(2024, 6, 5);
        QTest::newRow("blanks before numbers and separators") << " 5- 6 -24" << QDate(2024, 6, 5);
        QTest::newRow("a separator and blanks may end it") << "05-06-24-  " << QDate(2024, 6, 5);
        QTest::newRow("two numbers: this year") << "5-6" << QDate(y, 6, 5);
        QTest::newRow("two numbers and a separator") << "5-6-" << QDate(y, 6, 5);
        QTest::newRow("four-digit year as it is") << "05-06-1999" << QDate(1999, 6, 5);
        // The century comes from the current year passed in, with no window reaching back: in
        // 2026, "99" is 2099 and not 1999.
        QTest::newRow("two-digit year in this century") << "31-12-99" << QDate(2099, 12, 31);
        QTest::newRow("leap day of a leap year") << "29-02-24" << QDate(2024, 2, 29);
        QTest::newRow("leap day of 2000") << "29-02-00" << QDate(2000, 2, 29);
        QTest::newRow("no leap day in 2023") << "29-02-23" << QDate();
        QTest::newRow("31 February") << "31-02-24" << QDate();
        QTest::newRow("month 13") << "01-13-24" << QDate();
        QTest::newRow("day 0") << "00-01-24" << QDate();
        // What an edit mask leaves when nothing has been typed: separators with blanks alone do
        // not count as numbers, so there is no date.
        QTest::newRow("the empty field") << "  -  -  " << QDate();
        QTest::newRow("one number") << "5" << QDate();
        QTest::newRow("another separator") << "05/06/24" << QDate();
        QTest::newRow("something after the year") << "05-06-24x" << QDate();
        QTest::newRow("four numbers") << "05-06-24-1" << QDate();
        QTest::newRow("empty") << "" << QDate();
    }
    void dateRules()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        const auto got = textToDate(text, 2026);
        // A text that is refused comes back without a value; value_or turns that into the invalid
        // QDate the rows use for "no date", and two invalid dates compare equal.
        QCOMPARE(got.value_or(QDate()), date);
    }

    void timeRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QTime>("time");
        QTest::newRow("the field's form") << "09:05:03" << QTime(9, 5, 3);
        QTest::newRow("a blank for the first digit") << " 9:05:03" << QTime(9, 5, 3);
        // Parts left out count as zero, so an hour alone is a valid time.
        QTest::newRow("hour alone") << "9" << QTime(9, 0, 0);
        QTest::newRow("hour and minutes") << "23:59" << QTime(23, 59, 0);
        QTest::newRow("blanks may end it") << "12:30:00  " << QTime(12, 30, 0);
        QTest::newRow("hour 24") << "24:00:00" << QTime();
        QTest::newRow("minute 60") << "12:60:00" << QTime();
        QTest::newRow("second 60") << "12:00:60" << QTime();
        // Unlike a date, a time may not end in a separator.
        QTest::newRow("a separator at the end") << "12:" << QTime();
        QTest::newRow("four parts") << "12:00:00:00" << QTime();
        QTest::newRow("the empty field") << "  :  :  " << QTime();
        QTest::newRow("letters") << "ab:cd:ef" << QTime();
    }
    void timeRules()
    {
        QFETCH(QString, text);
        QFETCH(QTime, time);
        // As with the dates, a refused text becomes the null QTime that the rows give for "no
        // time".
        QCOMPARE(textToTime(text).value_or(QTime()), time);
    }

    void conversionErrors()
    {
        try {
            parseDate(QStringLiteral("31-02-24"));
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.message(), QStringLiteral("'31-02-24' is not a valid date"));
        }
        try {
            parseTime(QStringLiteral("25:00:00"));
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.message(), QStringLiteral("'25:00:00' is not a valid time"));
        }
    }

    void clockDecoding_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("date");  // empty: the date fails
        QTest::addColumn<QString>("time");  // empty: the time fails
        QTest::newRow("a good block") << QByteArray::fromHex("05062409050300") << "05-06-24" << "09:05:03";
        // Year 00 has to be taken as 2000, which is a leap year; 1900 was not, and 29 February
        // would fail.
        QTest::newRow("29-02-00 is a date") << QByteArray::fromHex("29020012000000") << "29-02-00" << "12:00:00";
        // The byte 0x13 reads as the decimal number 13, so there is no such month. The time bytes
        // are decoded separately and still give midnight.
        QTest::newRow("month 0x13") << QByteArray::fromHex("01132400000000") << "" << "00:00:00";
        QTest::newRow("hour 0x24") << QByteArray::fromHex("05062424000000") << "05-06-24" << "";
        // Day 0 and month 0 are no date, while hour, minute and second 0 are a valid time.
        QTest::newRow("the zero block") << QByteArray(7, '\0') << "" << "00:00:00";
    }
    void clockDecoding()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, date);
        QFETCH(QString, time);
        ClockBytes bytes;
        // copy_n does not look at the length of the source, so each row must supply at least seven
        // bytes.
        std::copy_n(reinterpret_cast<const std::uint8_t *>(block.constData()), 7, bytes.begin());
        // Runs one decoder and accepts either the expected text or, where that is empty, the
        // expected error. The test macros return only from this lambda, so the time is still
        // checked after the date has failed.
        const auto check = [](auto decode, const QString &expected, const QString &error) {
            try {
                QCOMPARE(decode(), expected);
            } catch (const EConvertError &e) {
                // An exception where a text was expected fails here and prints the message of that
                // exception.
                QVERIFY2(expected.isEmpty(), qPrintable(e.message()));
                QCOMPARE(e.message(), error);
            }
        };
        check([&] { return dateToText(clockBlockDate(bytes)); }, date, QStringLiteral("Invalid argument to date encode"));
        check([&] { return timeToText(clockBlockTime(bytes)); }, time, QStringLiteral("Invalid argument to time encode"));
    }

    // The exchanges of a set-up, on the wire of a simulated device.
    void setupOnTheWire_data()
    {
        QTest::addColumn<bool>("config");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("commands"); // command bytes in order, without the blocks
        QTest::addColumn<QStringList>("blocks");
        const QString config = QStringLiteral("config:") + configBlockHex("\x07\x02\x02\x01\x0D");
        QTest::newRow("both on ZIR 02") << true << true << 1 << QByteArray("\x02\x44\xF4\xF2")
                                        << QStringList{config, "insert:03", "clock:05062409050300"};
        QTest::newRow("configuration only on ZIR 02") << true << false << 1 << QByteArray("\x02\x44\xF4")
                                                      << QStringList{config, "insert:03"};
        QTest::newRow("configuration only on ZIR 01: no insert mode")
            << true << false << 0 << QByteArray("\x02\x44")
            << QStringList{QStringLiteral("config:") + configBlockHex("\x05\x02\x02\x01\x0D")};
        QTest::newRow("clock only: no STX") << false << true << 1 << QByteArray("\xF2")
                                            << QStringList{"clock:05062409050300"};
        // A ZIR 01 has no clock: a clock ticked for it (a saved record) sends
        // nothing of it.
        QTest::newRow("both on ZIR 01: no clock")
            << true << true << 0 << QByteArray("\x02\x44")
            << QStringList{QStringLiteral("config:") + configBlockHex("\x05\x02\x02\x01\x0D")};
    }
    void setupOnTheWire()
    {
        QFETCH(bool, config);
        QFETCH(bool, clock);
        QFETCH(int, model);
        sim::DeviceOptions options;
        options.model = model + 1;
        sim::ZirDevice device(options);
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());

        ComPort port;
        applyProfile(port, LinkProfile,
                     Choices{.port = 2, .interfaceIndex = 0, .speedIndex = 6, .dataIndex = 1, .parityIndex = 2,
                             .stopIndex = 1});
        // "19200" on ZIR 02, "  4800", the last speed there is, on ZIR 01.
        const Choices choice{.model = model, .speedIndex = model == 0 ? 4 : 6, .dataIndex = 1, .parityIndex = 2,
                             .stopIndex = 1, .insertMode = 3, .syncText = "0D", .sendConfig = config,
                             .sendClock = clock};
        SetupRequest request{choice, "05-06-24", " 9:05:03"};
        QList<std::uint32_t> pauses;
        sendSetup(port, request, [&](std::uint32_t ticks) { pauses << ticks; });
        QCOMPARE(pauses, config ? QList<std::uint32_t>{3} : QList<std::uint32_t>{});

        QFETCH(QStringList, blocks);
        QTRY_COMPARE(orvtest::blocks(device), blocks);
        const orvtest::Wire wire = orvtest::received(device);
        QCOMPARE(wire.settings, QSet<QString>{"9600/2"});
        QTEST(orvtest::commands(device), "commands");
    }

    // The window answers its controls during the pause after STX: what it
    // shows after the pause decides the insert mode and the clock, while the
    // configuration block goes as it was built before.
    void changesDuringThePause_data()
    {
        QTest::addColumn<bool>("keepConfig"); // "Konfiguraci" still ticked after the pause
        QTest::addColumn<QStringList>("blocks");
        const QString config = QStringLiteral("config:") + configBlockHex("\x07\x02\x02\x01\x0D");
        QTest::newRow("clock ticked, insert mode and speed changed")
            << true << QStringList{config, "insert:02", "clock:05062409050300"};
        QTest::newRow("configuration unticked too: no insert mode")
            << false << QStringList{config, "clock:05062409050300"};
    }
    void changesDuringThePause()
    {
        QFETCH(bool, keepConfig);
        sim::ZirDevice device;
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        ComPort port;
        applyProfile(port, LinkProfile, onCom2());
        SetupRequest shown{Choices{.model = 1, .speedIndex = 6, .dataIndex = 1, .parityIndex = 2, .stopIndex = 1,
                                   .insertMode = 3, .syncText = "0D", .sendConfig = true, .sendClock = false},
                           "05-06-24", " 9:05:03"};
        sendSetup(port, [&] { return shown; }, [&](std::uint32_t) {
            shown.choices.sendConfig = keepConfig;
            shown.choices.sendClock = true;
            shown.choices.insertMode = 2;
            shown.choices.speedIndex = 0;
        });
        QFETCH(QStringList, blocks);
        QTRY_COMPARE(orvtest::blocks(device), blocks);
    }

    void silentDeviceHearsOnlyTheFirstCommand()
    {
        sim::DeviceOptions options;
        options.silent = true;
        sim::ZirDevice device(options);
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        ComPort port;
        applyProfile(port, LinkProfile, onCom2());
        const Choices both{.model = 1, .insertMode = 0, .sendConfig = true, .sendClock = true};
        SetupRequest request{both, "05-06-24", "09:05:03"};
        QVERIFY_THROWS_EXCEPTION(ESendMsgWaitAnsw, sendSetup(port, request, {}));
        QCOMPARE(orvtest::received(device).bytes, QByteArray("\x02"));
    }

    void badDateEndsTheSetupAfterTheConfiguration()
    {
        sim::ZirDevice device;
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        ComPort port;
        applyProfile(port, LinkProfile, onCom2());
        const Choices both{.model = 1, .insertMode = 0, .sendConfig = true, .sendClock = true};
        SetupRequest request{both, "31-02-24", "09:05:03"};
        try {
            sendSetup(port, request, {});
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.message(), QStringLiteral("'31-02-24' is not a valid date"));
        }
        QTRY_COMPARE(orvtest::blocks(device).size(), 2); // configuration and insert mode went out
    }

    void clockReadOnBothInterfaces_data()
    {
        QTest::addColumn<int>("interfaceIndex");
        QTest::newRow("RS 232, 9600 baud") << 0;
        QTest::newRow("RS 485, 1200 baud") << 1;
    }
    void clockReadOnBothInterfaces()
    {
        QFETCH(int, interfaceIndex);
        sim::DeviceOptions options;
        options.interface = interfaceIndex ? sim::Interface::Rs485 : sim::Interface::Rs232;
        options.clock = QDateTime(QDate(2024, 6, 5), QTime(9, 5, 3), Qt::UTC);
        options.pace = true; // the clock bytes take their wire time behind the ACK
        sim::ZirDevice device(options);
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        ComPort port;
        applyProfile(port, LinkProfile, onCom2(interfaceIndex));
        const ClockBytes block = readClockBlock(port);
        QCOMPARE(dateToText(clockBlockDate(block)), QStringLiteral("05-06-24"));
        const QTime time = clockBlockTime(block);
        QVERIFY2(time >= QTime(9, 5, 3) && time <= QTime(9, 5, 6), qPrintable(time.toString()));
    }

    void clockReadFromASilentDevice()
    {
        sim::DeviceOptions options;
        options.silent = true;
        sim::ZirDevice device(options);
        qputenv("ORVELIN_COM2", device.slavePath().toLocal8Bit());
        ComPort port;
        applyProfile(port, LinkProfile, onCom2());
        QVERIFY_THROWS_EXCEPTION(ESendMsgWaitAnsw, readClockBlock(port));
    }
};

// Builds a main with a QCoreApplication, so the tests need no display. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSetup)
#include "tst_setup.moc"
