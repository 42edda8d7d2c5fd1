// "Nastav" and "Prečti z ZIR" on the real window against a device that sends
// garbage: bursts of random bytes at random moments, ACKs on time, late,
// twice, behind random bytes or not at all, clock blocks cut short, random or
// late; on some seeds the device hangs up at a random moment and comes back.
// After every click the program has shown one of the outcomes it may show,
// one box at a time, with the button enabled and the idle handler attached;
// at the end, with the garbage over, both work as on a sound device.

#include "garbage.h"

#include "widgets/application.h"
#include "setup/datetext.h"
#include "core/formatsettings.h"
#include "widgets/maskedit.h"
#include "pty/pty.h"
#include "widgets/statusbar.h"
#include "sim/zirdevice.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <sys/ioctl.h>
#include <termios.h>

#include <thread>

using orv::Messages;
using orv::sim::ZirDevice;
using namespace orvtest;

namespace {

const QString Reminder = QStringLiteral("Je správně zasunutý propojovací káblík ?");
const QString NoAnswer = QStringLiteral("Chybná komunikace.");
const QString BadDate = QStringLiteral("Invalid argument to date encode.");
const QString BadTime = QStringLiteral("Invalid argument to time encode.");

bool portFault(const Messages::Record &r)
{
    return r.kind == Messages::Kind::Error && r.text.contains(QLatin1String("COM2"));
}

// Bytes the window has written that the device has not read yet: they wait
// on the master side of the device's pseudo-terminal, which this process
// holds. -1 when that is not found.
int unreadByDevice(const ZirDevice &device)
{
    bool ok = false;
    const unsigned number = QFileInfo(device.slavePath()).fileName().toUInt(&ok);
    if (!ok)
        return -1;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const int fd = name.toInt();
        unsigned ptn = 0;
        if (::ioctl(fd, TIOCGPTN, &ptn) != 0 || ptn != number)
            continue;
        int waiting = 0;
        return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
    }
    return -1;
}

// Whether the device is taking a block: its last command that asks for one
// has been followed neither by the block nor by its refusal (which comes once
// the bytes have stopped for a second). A command the device does not answer
// starts no block.
bool takingBlock(const ZirDevice &device)
{
    bool inside = false;
    for (const QJsonObject &e : device.events()) {
        const QString ev = e.value(QStringLiteral("ev")).toString();
        if (ev == QStringLiteral("command")) {
            const QString cmd = e.value(QStringLiteral("cmd")).toString();
            inside = cmd == QStringLiteral("CONFIG") || cmd == QStringLiteral("SETCLOCK")
                     || cmd == QStringLiteral("INSERT");
        } else if (ev == QStringLiteral("block") || ev == QStringLiteral("refused")
                   || ev == QStringLiteral("ignored")) {
            inside = false;
        }
    }
    return inside;
}

} // namespace

class TestGarbageSetup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { orv::prepareApplication(); }
    void cleanup() { qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2"); }

    // A line that goes away while a box is open is told after that box has
    // closed, not on top of it, and once.
    void aFaultOfTheLineWaitsForTheOpenBox()
    {
        orv::sim::Pty pty;
        qputenv("ORVELIN_COM2", pty.slavePath().toLocal8Bit());
        std::jthread device([&] {
            if (!pty.read(1, 5000).isEmpty())
                pty.write(QByteArray::fromHex("06" "01132400000000")); // month 0x13
        });
        FormFixture f;
        f.create();
        QList<Messages::Record> shown;
        int open = 0, stacked = 0;
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r;
            stacked += open++ > 0 ? 1 : 0;
            if (shown.size() == 1) {
                device.join();
                pty.closeMaster();
            }
            runFor(300);
            --open;
            return Messages::Answer::Ok;
        });
        QTest::mouseClick(f.control<QPushButton>("Button2"), Qt::LeftButton);
        QVERIFY(runUntil([&] { return shown.size() >= 2 && open == 0; }, 3000));
        runFor(200);
        QCOMPARE(stacked, 0);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].text, BadDate);
        QVERIFY2(portFault(shown[1]), qPrintable(shown[1].text));
    }

    void setupAndClockRead_data()
    {
        // Every third seed hangs up (see the plan below).
        seedRows({1, 2, 3});
    }

    void setupAndClockRead()
    {
        QFETCH(quint32, seed);
        Dice dice(seed);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        orv::sim::DeviceOptions options = garbageDevice(seed, dir, dice);
        const bool hangUp = seed % 3 == 0;
        const int hangUpAtMs = dice.between(100, 5000), returnAfterMs = dice.between(50, 1500);
        const int clicks = dice.between(3, 5);

        ZirDevice device(options);
        qputenv("ORVELIN_COM2", QFile::encodeName(options.linkPath));
        FormFixture f;
        Boxes boxes(seed);
        f.create();
        auto *nastav = f.control<QPushButton>("Button3");
        auto *readClock = f.control<QPushButton>("Button2");
        auto *date = f.control<orv::MaskEdit>("MaskEdit2");
        auto *time = f.control<orv::MaskEdit>("MaskEdit3");
        auto *status = f.control<orv::StatusBar>("StatusBar1");

        std::jthread hangUpLater;
        if (hangUp)
            hangUpLater = std::jthread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(hangUpAtMs));
                device.hangUp(returnAfterMs);
            });
        QStringList outcomes;
        for (int click = 0; click < clicks; ++click) {
            runFor(dice.between(0, 300));
            const qsizetype from = boxes.shown.size();
            if (dice.chance(50)) {
                const bool config = dice.chance(70), clock = !config || dice.chance(50);
                f.control<QCheckBox>("CheckBox1")->setChecked(config);
                f.control<QCheckBox>("CheckBox2")->setChecked(clock);
                const QDate day = QDate(2000, 1, 1).addDays(dice.between(0, 36524));
                f.setClockFields(orv::dateToText(day), orv::timeToText(QTime(0, 0).addSecs(dice.between(0, 86399))));
                const int beeps = Messages::beepCount();
                QTest::mouseClick(nastav, Qt::LeftButton);

                QVERIFY2(boxes.texts(from).value(0) == Reminder, qPrintable(boxes.texts(from).join(" | ")));
                const QString done = config ? QStringLiteral("Konfigurace vyslána.") : QStringLiteral("Datum a čas vyslán.");
                const QString shown = status->panelText(2);
                QVERIFY2(shown.isEmpty() || shown == done, qPrintable(shown));
                QCOMPARE(Messages::beepCount(), beeps + (shown.isEmpty() ? 0 : 1));
                for (qsizetype i = from + 1; i < boxes.shown.size(); ++i) {
                    const Messages::Record &r = boxes.shown[i];
                    QVERIFY2((r.kind == Messages::Kind::Plain && r.text == NoAnswer) || portFault(r), qPrintable(r.text));
                    if (r.text == NoAnswer)
                        QVERIFY(shown.isEmpty());
                }
                outcomes << QStringLiteral("Nastav: ") + (boxes.texts(from + 1).isEmpty() ? shown : boxes.texts(from + 1).join(" + "));
            } else {
                const QString dateBefore = date->text(), timeBefore = time->text();
                QTest::mouseClick(readClock, Qt::LeftButton);
                const QStringList said = boxes.texts(from);
                // One outcome; a fault of the line may be told after it.
                QVERIFY2(std::all_of(boxes.shown.begin() + std::min(from + 1, boxes.shown.size()), boxes.shown.end(),
                                     portFault),
                         qPrintable(said.join(" | ")));
                const Messages::Kind kind = said.isEmpty() ? Messages::Kind::Plain : boxes.shown[from].kind;
                if (said.isEmpty()) {
                    QVERIFY2(orv::textToDate(date->text()), qPrintable(date->text()));
                    QVERIFY2(orv::textToTime(time->text()), qPrintable(time->text()));
                } else if ((said[0] == NoAnswer && kind == Messages::Kind::Plain)
                           || (said[0] == BadDate && kind == Messages::Kind::Error)) {
                    QCOMPARE(date->text(), dateBefore);
                    QCOMPARE(time->text(), timeBefore);
                } else if (said[0] == BadTime && kind == Messages::Kind::Error) {
                    QVERIFY2(orv::textToDate(date->text()), qPrintable(date->text()));
                    QCOMPARE(time->text(), timeBefore);
                } else {
                    QVERIFY2(portFault(boxes.shown[from]), qPrintable(said[0]));
                }
                outcomes << QStringLiteral("Prečti: ") + (said.isEmpty() ? date->text() + QLatin1Char(' ') + time->text() : said.join(" + "));
            }
            QCOMPARE(boxes.stacked, 0);
            QVERIFY(nastav->isEnabled());
            QVERIFY(readClock->isEnabled());
            QVERIFY(orv::Application::instance().hasIdleHandler());
        }
        if (hangUpLater.joinable())
            hangUpLater.join();
        QVERIFY(runUntil([&] { return !device.hungUp(); }, 3000));

        // The garbage over, the device has read all the window sent, is done
        // with any block it was taking (the bytes of a block the program sent
        // on an ACK of garbage may have started another; one cut short is
        // refused after a second) and has sent its last late answer: then
        // the window works as on a sound device. Seen twice in a row, as the
        // device's thread reads bytes a moment before it handles them. The
        // limit only catches a device that never settles.
        device.setGarbage(false);
        int settled = 0;
        QVERIFY(runUntil([&] {
            const bool quiet = unreadByDevice(device) == 0 && !takingBlock(device) && !device.hasOutput();
            settled = quiet ? settled + 1 : 0;
            return settled >= 2;
        }, 10 * int(orv::sim::zir::BlockTimeoutUs / 1000)));
        const qsizetype from = boxes.shown.size(), mark = device.eventCount();
        f.control<QCheckBox>("CheckBox1")->setChecked(true);
        f.control<QCheckBox>("CheckBox2")->setChecked(true);
        f.setClockFields(QStringLiteral("05-06-24"), QStringLiteral("09:05:03"));
        QTest::mouseClick(nastav, Qt::LeftButton);
        if (boxes.texts(from) != QStringList{Reminder})
            showLastEvents(device, 40);
        QVERIFY2(boxes.texts(from) == QStringList{Reminder}, qPrintable(boxes.texts(from).join(" | ")));
        QCOMPARE(status->panelText(2), QStringLiteral("Konfigurace vyslána."));
        QVERIFY(device.waitForEvent(
            [](const QJsonObject &e) { return e["ev"] == "block" && e["kind"] == "clock"; }, 2000, mark));
        QTest::mouseClick(readClock, Qt::LeftButton);
        QVERIFY2(boxes.texts(from) == QStringList{Reminder}, qPrintable(boxes.texts(from).join(" | ")));
        QCOMPARE(date->text(), QStringLiteral("05-06-24"));
        QVERIFY2(time->text().startsWith(QStringLiteral("09:05:0")), qPrintable(time->text()));
        QCOMPARE(boxes.stacked, 0);
        qInfo("seed %u%s: %s", seed, hangUp ? " (hang-up)" : "", qPrintable(outcomes.join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(TestGarbageSetup)
#include "tst_garbage_setup.moc"
