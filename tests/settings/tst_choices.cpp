// The user's choices and the settings record: what the window shows for a
// saved record (the hold rule), what a save writes back, and a model switch.

#include "settings/choices.h"
#include "settingsrecord.h"

#include <QTest>

#include <climits>
#include <cstring>

using orv::Choices;
using orv::TSavedSettings;

namespace orv {

// Spelled out when a comparison fails.
char *toString(const Choices &c)
{
    const QString text = QStringLiteral("COM%1 if%2 cap%3 model%4 speed%5 data%6 parity%7 stop%8 insert%9")
                             .arg(c.port)
                             .arg(c.interfaceIndex)
                             .arg(c.capacityIndex)
                             .arg(c.model)
                             .arg(c.speedIndex)
                             .arg(c.dataIndex)
                             .arg(c.parityIndex)
                             .arg(c.stopIndex)
                             .arg(c.insertMode)
                         + QStringLiteral(" sync\"%1\" config%2 clock%3")
                               .arg(c.syncText)
                               .arg(int(c.sendConfig))
                               .arg(int(c.sendClock));
    return qstrdup(text.toUtf8().constData());
}

} // namespace orv

namespace {

TSavedSettings recordOf(const QByteArray &bytes)
{
    TSavedSettings s;
    std::memcpy(s.bytes().data(), bytes.constData(), std::size_t(TSavedSettings::Size));
    return s;
}

QByteArray bytesOf(const TSavedSettings &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size);
}

// port, interface, capacity, model, speed, data, parity, stop, insert; then
// "0D", both flags ticked and zero padding.
QByteArray record(std::initializer_list<qint32> indexes,
                  const QByteArray &tail = QByteArray("\x02" "0D\x01\x01\0\0\0", 8))
{
    return orvtest::settingsRecord(indexes, tail);
}

// The record before a save: ZIR 01 on COM4, "7B", padding that is not zero.
QByteArray before()
{
    return record({3, 1, 2, 0, 5, 0, 2, 0, 3}, QByteArray("\x02" "7B\x01\x00\xAA\xBB\xCC", 8));
}

} // namespace

class TestChoices : public QObject {
    Q_OBJECT
private slots:
    void heldIndex_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("held");
        QTest::newRow("an item") << 1 << 4 << 2 << 1;
        QTest::newRow("the first item") << 0 << 4 << 2 << 0;
        QTest::newRow("the last item") << 3 << 4 << 2 << 3;
        QTest::newRow("one past the end: the last") << 4 << 4 << 2 << 3;
        QTest::newRow("far past the end: the last") << INT_MAX << 7 << 2 << 6;
        QTest::newRow("-1 keeps the item shown") << -1 << 4 << 2 << 2;
        QTest::newRow("far below keeps the item shown") << INT_MIN << 2 << 1 << 1;
    }
    void heldIndex()
    {
        QFETCH(int, saved);
        QFETCH(int, count);
        QFETCH(int, shown);
        QTEST(orv::heldIndex(saved, count, shown), "held");
    }

    // What the window shows for a record, after the window's design state.
    void fromSettings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Choices>("shown");
        QTest::addColumn<Choices>("expected");
        const Choices design;

        // The built-in record differs from the design in two places: " 64 kB"
        // and "Datum a čas" ticked.
        QTest::newRow("built-in defaults")
            << bytesOf(TSavedSettings()) << design
            << Choices{.port = 2, .capacityIndex = 0, .sendConfig = true, .sendClock = true};
        QTest::newRow("every field in range")
            << record({3, 1, 3, 1, 6, 0, 2, 0, 3}, QByteArray("\x02" "1A\x00\x00\xAA\xBB\xCC", 8)) << design
            << Choices{.port = 4, .interfaceIndex = 1, .capacityIndex = 3, .model = 1, .speedIndex = 6,
                       .dataIndex = 0, .parityIndex = 2, .stopIndex = 0, .insertMode = 3, .syncText = "1A",
                       .sendConfig = false, .sendClock = false};
        QTest::newRow("past the end: the last items; port 7 keeps the port shown")
            << record({7, 2, 9, 5, 9, 2, 3, 2, 4}) << design
            << Choices{.port = 2, .interfaceIndex = 1, .capacityIndex = 3, .model = 1, .speedIndex = 6,
                       .dataIndex = 1, .parityIndex = 2, .stopIndex = 1, .insertMode = 3, .sendClock = true};
        QTest::newRow("negative: what is shown")
            << record({-1, -1, -1, -1, -5, -1, -1, -1, -1})
            << Choices{.port = 3, .interfaceIndex = 1, .capacityIndex = 1, .model = 1, .speedIndex = 5,
                       .dataIndex = 0, .parityIndex = 1, .stopIndex = 0, .insertMode = 2}
            << Choices{.port = 3, .interfaceIndex = 1, .capacityIndex = 1, .model = 1, .speedIndex = 5,
                       .dataIndex = 0, .parityIndex = 1, .stopIndex = 0, .insertMode = 2, .sendClock = true};
        QTest::newRow("ZIR 01 cuts the speeds before the speed is held")
            << record({1, 0, 0, 0, 6, 1, 0, 1, 0}) << design
            << Choices{.capacityIndex = 0, .model = 0, .speedIndex = 4, .sendClock = true};
        QTest::newRow("ZIR 01 moves a speed shown beyond its five")
            << record({1, 0, 0, 0, -1, 1, 0, 1, 0}) << Choices{.speedIndex = 6}
            << Choices{.capacityIndex = 0, .model = 0, .speedIndex = 4, .sendClock = true};
        QTest::newRow("a synchro text of length 0")
            << record({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x00" "1A\x01\x01\0\0\0", 8)) << design
            << Choices{.capacityIndex = 0, .syncText = "", .sendClock = true};
        QTest::newRow("a length above 2 takes the two characters")
            << record({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x07" "1A\x02\x01\0\0\0", 8)) << design
            << Choices{.capacityIndex = 0, .syncText = "1A", .sendClock = true};
    }
    void fromSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(Choices, shown);
        QTEST(orv::choicesFromSettings(recordOf(file), shown), "expected");
    }

    // A save writes the choices and keeps every byte they do not own.
    void storeChoices_data()
    {
        QTest::addColumn<Choices>("choices");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("every field")
            << Choices{.port = 1, .interfaceIndex = 0, .capacityIndex = 3, .model = 1, .speedIndex = 6,
                       .dataIndex = 1, .parityIndex = 1, .stopIndex = 1, .insertMode = 2, .syncText = "1A",
                       .sendConfig = false, .sendClock = true}
            << record({0, 0, 3, 1, 6, 1, 1, 1, 2}, QByteArray("\x02" "1A\x00\x01\xAA\xBB\xCC", 8));
        QTest::newRow("no port chosen keeps the saved port")
            << Choices{.port = 0}
            << record({3, 0, 2, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "0D\x01\x00\xAA\xBB\xCC", 8));
        QTest::newRow("a short synchro keeps the character after it")
            << Choices{.syncText = "5"}
            << record({1, 0, 2, 1, 2, 1, 0, 1, 0}, QByteArray("\x01" "5B\x01\x00\xAA\xBB\xCC", 8));
        QTest::newRow("a long synchro keeps two characters")
            << Choices{.syncText = "0DX"}
            << record({1, 0, 2, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "0D\x01\x00\xAA\xBB\xCC", 8));
    }
    void storeChoices()
    {
        QFETCH(Choices, choices);
        QFETCH(QByteArray, expected);
        TSavedSettings saved = recordOf(before());
        orv::storeChoices(choices, saved);
        QCOMPARE(bytesOf(saved), expected);
        // What was saved is what is shown again.
        if (choices.port != 0 && choices.syncText.size() <= 2)
            QCOMPARE(orv::choicesFromSettings(saved), choices);
    }

    void chooseModel_data()
    {
        QTest::addColumn<Choices>("before");
        QTest::addColumn<int>("model");
        QTest::addColumn<Choices>("after");
        QTest::newRow("ZIR 01: the last of five speeds, no clock")
            << Choices{.model = 1, .speedIndex = 6, .sendClock = true} << 0
            << Choices{.model = 0, .speedIndex = 4, .sendClock = false};
        QTest::newRow("ZIR 01 keeps a speed it has")
            << Choices{.model = 1, .speedIndex = 3, .sendClock = false} << 0
            << Choices{.model = 0, .speedIndex = 3, .sendClock = false};
        QTest::newRow("back to ZIR 02: the clock ticked, the speed kept")
            << Choices{.model = 0, .speedIndex = 4, .sendClock = false} << 1
            << Choices{.model = 1, .speedIndex = 4, .sendClock = true};
        QTest::newRow("the model already chosen changes nothing")
            << Choices{.model = 1, .speedIndex = 6, .sendClock = false} << 1
            << Choices{.model = 1, .speedIndex = 6, .sendClock = false};
    }
    void chooseModel()
    {
        QFETCH(Choices, before);
        QFETCH(int, model);
        orv::chooseModel(before, model);
        QTEST(before, "after");
    }
};

QTEST_GUILESS_MAIN(TestChoices)
#include "tst_choices.moc"
