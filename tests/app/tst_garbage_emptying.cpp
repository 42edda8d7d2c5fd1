// Emptying a device that sends garbage, on the real window with a capture
// file: for each seed the device holds lines of random lengths with CR and LF
// anywhere, sends bursts of random bytes at random moments and garbles its
// answers; on some seeds it hangs up and comes back in the middle, on others
// the emptying is paused and continued. Afterwards the window still runs the
// emptying, no box opened on top of another, and the capture file holds
// exactly what the emptying keeps of the bytes received, every line the
// device had acknowledged among them.

#include "garbage.h"

#include "widgets/filedialog.h"
#include "sim/zirdevice.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <thread>

using orv::FileDialog;
using orv::sim::ZirDevice;
using namespace orvtest;

namespace {

// Memory content: random bytes with CR and LF at random places, lines of
// random lengths, now and then a long one; it ends with a line end.
QByteArray randomContent(std::mt19937 &random)
{
    std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
    const int lines = std::uniform_int_distribution<int>(8, 40)(random);
    QByteArray out;
    for (int i = 0; i < lines; ++i) {
        const int length = percent(random) < 6 ? std::uniform_int_distribution<int>(200, 1500)(random)
                                               : std::uniform_int_distribution<int>(0, 90)(random);
        for (int j = 0; j < length; ++j) {
            const int p = percent(random);
            out += p < 2 ? '\n' : p < 4 ? '\r' : char(byte(random));
        }
        out += percent(random) < 70 ? QByteArray("\r\n") : QByteArray("\r");
    }
    return out;
}

} // namespace

class TestGarbageEmptying : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { orv::prepareApplication(); }

    void emptying_data()
    {
        // Every fourth seed hangs up (see the plan below).
        seedRows({1, 2, 3, 4});
    }

    void emptying()
    {
        QFETCH(quint32, seed);
        Dice dice(seed);

        // The plan of this seed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        orv::sim::DeviceOptions options = garbageDevice(seed, dir, dice);
        options.preload = randomContent(dice.engine);
        const bool hangUp = seed % 4 == 0;
        const int garbageMs = dice.between(500, 2500);
        const int hangUpAtMs = dice.between(50, garbageMs - 100), returnAfterMs = dice.between(50, 1500);
        const bool pauses = !hangUp && dice.chance(50);

        ZirDevice device(options);
        qputenv("ORVELIN_COM2", QFile::encodeName(options.linkPath));
        FormFixture f;
        Boxes boxes(seed);
        f.create();
        f.control<QTabWidget>("PageControl1")->setCurrentIndex(1);
        const QString capture = QDir::current().absoluteFilePath(QStringLiteral("zir.cap"));
        FileDialog::setResponder([&](const QString &) { return std::optional<QString>(capture); });
        f.control<QCheckBox>("CheckBox4")->setChecked(true);
        auto *pause = f.control<QPushButton>("Button6");
        auto *resume = f.control<QPushButton>("Button7");

        QTest::mouseClick(f.control<QPushButton>("Button5"), Qt::LeftButton);
        QCOMPARE(f.control<QLabel>("Label4")->text(), QStringLiteral("Ukladám do souboru ") + capture);

        // The device misbehaves for a while; the technician may pause and go on.
        std::jthread hangUpLater;
        if (hangUp)
            hangUpLater = std::jthread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(hangUpAtMs));
                device.hangUp(returnAfterMs);
            });
        QElapsedTimer garbage;
        garbage.start();
        while (garbage.elapsed() < garbageMs) {
            runFor(dice.between(20, 300));
            if (pauses && !boxes.open() && dice.chance(30)) {
                QTest::mouseClick(pause, Qt::LeftButton);
                runFor(dice.between(0, 400));
                QTest::mouseClick(resume, Qt::LeftButton);
            }
        }
        device.setGarbage(false);
        if (hangUp) {
            // The fault is told, once, and the device comes back.
            QVERIFY(runUntil([&] { return device.waitForEvent("hangup", 0).has_value(); }, 3000));
            QVERIFY(runUntil([&] { return boxes.shown.size() >= 2 && !device.hungUp(); }, 5000));
        }

        // The sound device then gives up the rest, paced at up to 1.15 ms a
        // byte; after a hang-up the emptying asks again at its next poll.
        const int drainMs = 8000 + 2 * int(options.preload.size()) + (hangUp ? 12000 : 0);
        if (!runUntil([&] { return device.memory().isEmpty(); }, drainMs)) {
            showLastEvents(device, 40);
            QFAIL(qPrintable(QStringLiteral("%1 bytes left in the device").arg(device.memory().size())));
        }
        // A late answer has gone out too.
        QVERIFY(runUntil([&] { return !device.hasOutput(); }, 5000));
        const Written w = written(device);
        QVERIFY2(w.error.isEmpty(), qPrintable(w.error));
        QCOMPARE(w.hungUp, hangUp);
        QFile file(capture);
        QByteArray content;
        qint64 receivedBefore = 0;
        std::optional<QString> wrong;
        runUntil(
            [&] {
                if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
                    return false;
                file.seek(0);
                content = file.readAll();
                return !(wrong = checkCapture(content, w, &receivedBefore));
            },
            3000);
        if (wrong)
            QFAIL(qPrintable(*wrong));
        int lost = 0;
        if (const auto why = checkAckedLines(content, w, receivedBefore, &lost))
            QFAIL(qPrintable(*why));

        QCOMPARE(boxes.stacked, 0);
        QStringList expected{QStringLiteral("Je správně zasunutý propojovací káblík ?")};
        if (hangUp) {
            QCOMPARE(boxes.shown.size(), 2);
            QCOMPARE(boxes.shown[1].kind, orv::Messages::Kind::Error);
            QVERIFY2(boxes.shown[1].text.contains(QLatin1String("COM2")), qPrintable(boxes.shown[1].text));
        } else {
            QCOMPARE(boxes.texts(), expected);
        }
        QVERIFY(pause->isEnabled()); // still running

        qInfo("seed %u: %lld bytes written, %lld in the file, %lld lines acknowledged%s", seed,
              qint64(w.before.size() + w.after.size()), qint64(content.size()), qint64(w.acked.size()),
              hangUp ? qPrintable(QStringLiteral(", hang-up: %1 of %2 bytes before it received, %3 acknowledged "
                                                 "lines lost on the line")
                                      .arg(receivedBefore)
                                      .arg(w.before.size())
                                      .arg(lost))
                     : "");

        // "Zruš" ends it and leaves the file as it was.
        QTest::mouseClick(f.control<QPushButton>("Button8"), Qt::LeftButton);
        QVERIFY(f.control<QPushButton>("Button5")->isEnabled());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        FileDialog::setResponder({});
    }

    void cleanup() { qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2"); }
};

QTEST_MAIN(TestGarbageEmptying)
#include "tst_garbage_emptying.moc"
