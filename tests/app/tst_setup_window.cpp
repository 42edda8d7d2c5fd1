// "Nastav", the clock panel and the field checks, clicked on the real window
// against a simulated ZIR device on a pseudo-terminal.

#include "formfixture.h"
#include "settingsrecord.h"
#include "testutil.h"
#include "wire.h"

#include "widgets/application.h"
#include "core/exception.h"
#include "core/formatsettings.h"
#include "widgets/maskedit.h"
#include "pty/pty.h"
#include "widgets/radiogroup.h"
#include "widgets/statusbar.h"
#include "sim/zirdevice.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

#include <thread>

using orv::Messages;
using orvtest::FormFixture;

namespace {

// Later opens of COM2 go to `node`. A test calls this before FormFixture::create(), because
// start-up already probes the ports and disables those it cannot open.
void mapCom2(const QString &node)
{
    orvtest::mapPort(2, node);
}

// An absent or unreadable file gives an empty array, so callers compare the size with 44 before
// they index into the bytes.
QByteArray savedFile()
{
    QFile f(QStringLiteral("wconfig.cfg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the little-endian 32-bit number at byte field * 4. Field 4 is bytes 16 to 19, where 06 00
// 00 00 gives 6. The array must reach at least field * 4 + 4 bytes.
qint32 savedIndex(const QByteArray &file, int field)
{
    qint32 v = 0;
    // Runs from the high byte down, so each shift makes room for the next lower one. The quint8
    // cast keeps a byte of 0x80 or more from being sign-extended over the bits already collected.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(file[field * 4 + i]);
    return v;
}

// A device of the test's own on a pty: answers the first byte it reads with
// `answer`, from a thread, while the window blocks in its wait.
class ScriptedDevice {
public:
    // The thread starts in the constructor body, when `pty` already exists, and takes its own copy
    // of `answer`. Declare the object before the form, so that COM2 is mapped when the form starts
    // and the pty outlives the form.
    explicit ScriptedDevice(QByteArray answer)
    {
        mapCom2(pty.slavePath());
        thread = std::thread([this, answer] {
            // One byte from the window is enough to trigger the whole answer. An empty `answer`
            // still reads but writes nothing, which is how a silent device is played.
            if (!pty.read(1, 5000).isEmpty() && !answer.isEmpty())
                pty.write(answer);
        });
    }
    // Destroying a std::thread that was not joined ends the program. The join happens while `pty`
    // is still alive, because members are destroyed after this body; it may wait until the read
    // gives up.
    ~ScriptedDevice() { thread.join(); }
    orv::sim::Pty pty;
    std::thread thread;
};

} // namespace

class TestSetupWindow : public QObject {
    Q_OBJECT

    void choose(FormFixture &f, const char *group, int item)
    {
        // A real click on the item's button, so the choice takes the same path through the
        // window's handlers as a user's.
        QTest::mouseClick(f.control<orv::RadioGroup>(group)->button(item), Qt::LeftButton);
    }

private slots:
    void initTestCase() { orv::prepareApplication(); }
    // Runs after every test and every data row, also after a failed one, so the next test does not
    // find COM2 pointing at a pty that is gone.
    void cleanup() { mapCom2(QStringLiteral("/nonexistent/orvelin-com2")); }

    void nastavSendsConfigurationInsertModeAndClock()
    {
        orv::sim::ZirDevice device;
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        choose(f, "RadioGroup4", 6); // 19200
        choose(f, "RadioGroup6", 2); // Lichá
        choose(f, "RadioGroup8", 3); // Dat+čas
        // Without a settings file both boxes start ticked.
        QVERIFY(f.control<QCheckBox>("CheckBox1")->isChecked());
        QVERIFY(f.control<QCheckBox>("CheckBox2")->isChecked());
        // Sent as packed decimal digits, day first: 05 06 24 09 05 03, followed by a 00 byte, as
        // the clock block below expects.
        f.setClockFields(QStringLiteral("05-06-24"), QStringLiteral("09:05:03"));

        // While the set-up runs, the window keeps handling messages in its
        // pauses, the idle handler is away and the button disabled.
        bool sampled = false, idleDuringRun = true, buttonDuringRun = true;
        // The timer can fire only if events are processed inside the click handler, since nothing
        // else runs the event loop before QVERIFY(sampled). Both flags start at the failing value
        // true, so a sample that was never taken cannot pass.
        QTimer::singleShot(60, [&] {
            sampled = true;
            idleDuringRun = orv::Application::instance().hasIdleHandler();
            buttonDuringRun = f.control<QPushButton>("Button3")->isEnabled();
        });
        // The count runs on across set-ups, so only the difference is compared: one beep for a
        // successful run, none in silentDevice().
        const int beeps = Messages::beepCount();
        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);

        QVERIFY(sampled);
        QVERIFY(!idleDuringRun);
        QVERIFY(!buttonDuringRun);
        // The cable question as the single entry also shows that no error was reported.
        QCOMPARE(f.texts(), QStringList{"Je správně zasunutý propojovací káblík ?"});
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(2), QStringLiteral("Konfigurace vyslána."));
        QCOMPARE(Messages::beepCount(), beeps + 1);
        QVERIFY(f.control<QPushButton>("Button3")->isEnabled());
        QVERIFY(orv::Application::instance().hasIdleHandler());

        const QString config = QStringLiteral("config:070202010d") + QString("01").repeated(170) + "ff";
        // The device handles its input apart from the window, so the blocks are awaited. In the
        // configuration, 07 is speed choice 6 plus one, the next 02 is parity choice 2 and 0d is
        // the Synchro value. 170 bytes of 01 and a closing ff follow.
        QTRY_COMPARE(orvtest::blocks(device), (QStringList{config, "insert:03", "clock:05062409050300"}));
        const orvtest::Wire wire = orvtest::received(device);
        // A set with one entry: the whole exchange ran at the link's own 9600 with 2 stop bits,
        // not at the 19200 chosen for the data.
        QCOMPARE(wire.settings, QSet<QString>{"9600/2"});
        QVERIFY(wire.bytes.startsWith("\x02\x44"));

        const QByteArray saved = savedFile();
        // 44 bytes: nine 4-byte indexes (36), a length byte with two Synchro characters (3), two
        // flag bytes and three more bytes.
        QCOMPARE(saved.size(), 44);
        QCOMPARE(savedIndex(saved, 4), 6);  // speed
        QCOMPARE(savedIndex(saved, 6), 2);  // parity
        QCOMPARE(savedIndex(saved, 8), 3);  // insert mode
        // The literal is split because "\x020D" would be read as one long hex escape. 02 is the
        // length of the text "0D".
        QCOMPARE(saved.mid(36, 3), QByteArray("\x02" "0D"));
        QCOMPARE(saved.mid(39, 2), QByteArray("\x01\x01"));
    }

    // A transfer's message posted while the cable reminder is open (a fill
    // that fails meanwhile) waits until the set-up's exchanges and pauses are
    // over: it opens with every command already on the wire, none held back.
    void postedMessageWaitsUntilTheSetupIsOver()
    {
        orv::sim::ZirDevice device;
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        f.setClockFields(QStringLiteral("05-06-24"), QStringLiteral("09:05:03"));
        const int poster = 0;
        QByteArray commandsWhenShown;
        bool shown = false;
        Messages::setResponder([&](const Messages::Record &r) {
            if (r.text == QStringLiteral("Je správně zasunutý propojovací káblík ?")) {
                Messages::postMessage(QStringLiteral("Chyba při komunikaci."), &poster);
            } else if (r.text == QStringLiteral("Chyba při komunikaci.")) {
                shown = true;
                commandsWhenShown = orvtest::commands(device);
            }
            return Messages::Answer::Ok;
        });
        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);
        QVERIFY(orvtest::runUntil([&] { return shown; }));
        QCOMPARE(commandsWhenShown, QByteArray("\x02\x44\xF4\xF2"));
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(2), QStringLiteral("Konfigurace vyslána."));
        QTRY_COMPARE(orvtest::blocks(device).size(), 3);
    }

    void nastavVariants_data()
    {
        // `model` is the item index in RadioGroup3, so 0 is ZIR 01 and 1 is ZIR 02.
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("config");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<QByteArray>("wire");    // what the device received, blocks included
        QTest::addColumn<QString>("status");
        // "19200" is chosen before the switch to ZIR 01, which moves it to
        // "  4800": speed byte 5.
        const QByteArray config01 = QByteArray("\x02\x44") + QByteArray("\x05\x00\x02\x01\x0D", 5)
                                    + QByteArray(170, '\x01') + QByteArray(1, '\xFF');
        // config01 passes the length 5 explicitly, because its second byte is zero and would
        // otherwise end the string. The stream ends at FF: this model gets neither an insert mode
        // nor a clock block.
        QTest::newRow("configuration only on ZIR 01 after 19200: 4800, no insert mode")
            << 0 << true << false << config01 << "Konfigurace vyslána.";
        // F2 and seven clock bytes are the entire stream. The time is entered as " 9:05:03", so
        // the row also shows that a leading space is sent as hour 09.
        QTest::newRow("clock only: no STX") << 1 << false << true
                                            << QByteArray::fromHex("f2" "05062409050300") << "Datum a čas vyslán.";
    }
    void nastavVariants()
    {
        QFETCH(int, model);
        QFETCH(bool, config);
        QFETCH(bool, clock);
        orv::sim::DeviceOptions options;
        // The simulator numbers its models from 1, the radio group from 0.
        options.model = model + 1;
        orv::sim::ZirDevice device(options);
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        // The speed has to be chosen before the model: ZIR 01 leaves five speeds, so button 6
        // would no longer exist after the switch.
        choose(f, "RadioGroup4", 6); // 19200
        choose(f, "RadioGroup3", model);
        auto *configBox = f.control<QCheckBox>("CheckBox1");
        auto *clockBox = f.control<QCheckBox>("CheckBox2");
        // A click toggles, so it is made only where the state differs. On ZIR 01 the model switch
        // has already unticked and disabled the clock box, and no click is needed there.
        if (configBox->isChecked() != config)
            QTest::mouseClick(configBox, Qt::LeftButton);
        if (clockBox->isChecked() != clock)
            QTest::mouseClick(clockBox, Qt::LeftButton);
        f.setClockFields(QStringLiteral("05-06-24"), QStringLiteral(" 9:05:03"));

        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);
        QTEST(f.control<orv::StatusBar>("StatusBar1")->panelText(2), "status");
        QFETCH(QByteArray, wire);
        // Compares the whole stream received, not just the parsed blocks, so a missing or
        // additional byte in front of or between them shows up.
        QTRY_COMPARE(orvtest::received(device).bytes, wire);
    }

    // A record saved with ZIR 01 and "Datum a čas" ticked: "Nastav" sends
    // the configuration alone, which a ZIR 01 answers, and says so.
    void zir01WithTheClockSavedTicked()
    {
        orv::sim::DeviceOptions options;
        options.model = 1;
        orv::sim::ZirDevice device(options);
        mapCom2(device.slavePath());
        FormFixture f;
        f.writeSettings(orvtest::settingsRecord({1, 0, 0, 0, 4, 1, 0, 1, 0}, QByteArray("\x02" "0D\x01\x01\0\0\0", 8)));
        f.create();
        QVERIFY(f.control<QCheckBox>("CheckBox2")->isChecked());
        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);
        QCOMPARE(f.texts(), QStringList{"Je správně zasunutý propojovací káblík ?"});
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(2), QStringLiteral("Konfigurace vyslána."));
        QTRY_COMPARE(orvtest::received(device).bytes.size(), 2 + 176);
        QCOMPARE(orvtest::commands(device), QByteArray("\x02\x44"));
    }

    void silentDevice()
    {
        orv::sim::DeviceOptions options;
        options.silent = true;
        orv::sim::ZirDevice device(options);
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        const int beeps = Messages::beepCount();
        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);

        // No answer is reported as a plain message, not as an error with an exception's text;
        // compare the kinds in deviceHangsUpDuringTheSetup().
        QCOMPARE(f.texts(), (QStringList{"Je správně zasunutý propojovací káblík ?", "Chybná komunikace."}));
        QCOMPARE(f.shown.at(1).record.kind, Messages::Kind::Plain);
        // The window stops after the unanswered STX and sends no part of the configuration.
        QCOMPARE(orvtest::received(device).bytes, QByteArray("\x02"));
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(2), QString());
        QCOMPARE(Messages::beepCount(), beeps);
        QVERIFY(f.control<QPushButton>("Button3")->isEnabled());
        QVERIFY(orv::Application::instance().hasIdleHandler());
        QCOMPARE(savedFile().size(), 44); // saved even though the exchange failed
    }

    void invalidDateEndsTheSetupWithoutSaving()
    {
        orv::sim::ZirDevice device;
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        // The box starts ticked, so this click clears it and leaves the clock as the only thing to
        // send.
        QTest::mouseClick(f.control<QCheckBox>("CheckBox1"), Qt::LeftButton); // clock only
        QVERIFY(f.control<QCheckBox>("CheckBox2")->isChecked());
        // The text fits the field's mask, and only the conversion to a date finds that 31 February
        // does not exist.
        f.setClockFields(QStringLiteral("31-02-24"), QStringLiteral("09:05:03"));
        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);

        QCOMPARE(f.texts(), (QStringList{"Je správně zasunutý propojovací káblík ?",
                                              "'31-02-24' is not a valid date."}));
        QCOMPARE(f.shown.at(1).record.kind, Messages::Kind::Error);
        QVERIFY(f.control<QPushButton>("Button3")->isEnabled());
        QVERIFY(orv::Application::instance().hasIdleHandler());
        QVERIFY(!QFile::exists(QStringLiteral("wconfig.cfg")));
        // The date is converted before the first byte goes out, so the device has seen nothing at
        // all.
        QCOMPARE(orvtest::received(device).bytes, QByteArray());
    }

    void readClockFromTheDevice()
    {
        orv::sim::DeviceOptions options;
        options.clock = QDateTime(QDate(2024, 6, 5), QTime(9, 5, 3), Qt::UTC);
        orv::sim::ZirDevice device(options);
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        auto *time = f.control<orv::MaskEdit>("MaskEdit3");
        QTest::mouseClick(f.control<QPushButton>("Button2"), Qt::LeftButton);
        QCOMPARE(f.control<orv::MaskEdit>("MaskEdit2")->text(), QStringLiteral("05-06-24"));
        QVERIFY2(time->text().startsWith(QStringLiteral("09:05:0")), qPrintable(time->text()));
        // A screen reader hears what was read, as a status message.
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->message(),
                 QStringLiteral("Přečteno z ZIR: 05-06-24 ") + time->text());
        // The time field no longer follows the PC clock.
        const QString shown = time->text();
        QTest::qWait(1200);
        QCOMPARE(time->text(), shown);

        // "Prečti z PC" puts the PC's date and time back and follows again.
        QTest::mouseClick(f.control<QPushButton>("Button1"), Qt::LeftButton);
        QCOMPARE(f.control<orv::MaskEdit>("MaskEdit2")->text(), orv::dateToText(QDate::currentDate()));
        QTRY_VERIFY_WITH_TIMEOUT(time->text() != shown && time->text() == orv::timeToText(QTime::currentTime()), 2500);
    }

    void readClockFailures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("dateShown");
        // After the leading 06 come day, month, year, then the time, two decimal digits to a byte:
        // 01 13 24 is day 1, month 13.
        QTest::newRow("month 0x13") << QByteArray::fromHex("06" "01132400000000")
                                    << "Invalid argument to date encode." << false;
        QTest::newRow("hour 0x24: the date is shown") << QByteArray::fromHex("06" "05062424000000")
                                                      << "Invalid argument to time encode." << true;
        // Three valid date bytes are not enough: a short answer leaves the date field untouched.
        QTest::newRow("fewer than 7 bytes") << QByteArray::fromHex("06" "050624")
                                            << "Invalid argument to date encode." << false;
        QTest::newRow("a silent device") << QByteArray() << "Chybná komunikace." << false;
    }
    void readClockFailures()
    {
        QFETCH(QByteArray, answer);
        ScriptedDevice device(answer);
        FormFixture f;
        f.create();
        auto *date = f.control<orv::MaskEdit>("MaskEdit2");
        auto *time = f.control<orv::MaskEdit>("MaskEdit3");
        // Recognisable values that none of the answers contain, so an untouched field can be told
        // from a rewritten one.
        f.setClockFields(QStringLiteral("01-01-25"), QStringLiteral("11:11:11"));
        QTest::mouseClick(f.control<QPushButton>("Button2"), Qt::LeftButton);

        QFETCH(QString, message);
        QCOMPARE(f.texts(), QStringList{message});
        QCOMPARE(f.shown.at(0).record.kind, answer.isEmpty() ? Messages::Kind::Plain : Messages::Kind::Error);
        QFETCH(bool, dateShown);
        // The date field is written before the time is converted. With hour 24 the new date
        // 05-06-24 therefore stands beside the old time 11:11:11.
        QCOMPARE(date->text(), dateShown ? QStringLiteral("05-06-24") : QStringLiteral("01-01-25"));
        QCOMPARE(time->text(), QStringLiteral("11:11:11"));
    }

    // What stops the live clock, and what only holds it while the time field
    // has the focus. The clock writes the field once a second: a field left
    // alone for two of them has stopped.
    void liveClock_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("follows");
        QTest::newRow("Tab through it") << "through" << true;
        QTest::newRow("moving in it") << "move" << true;
        QTest::newRow("typing a digit") << "type" << false;
        QTest::newRow("typing what is there") << "retype" << false;
        QTest::newRow("erasing") << "erase" << false;
        QTest::newRow("a click") << "click" << false;
        QTest::newRow("typing into the date") << "date" << false;
    }
    void liveClock()
    {
        QFETCH(QString, how);
        FormFixture f;
        f.create();
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        auto *date = f.control<orv::MaskEdit>("MaskEdit2");
        auto *time = f.control<orv::MaskEdit>("MaskEdit3");
        date->setFocus();
        if (how == QLatin1String("date")) {
            date->setCursorPosition(0);
            QTest::keyClick(date, date->text().at(0).toLatin1());
        } else if (how == QLatin1String("click")) {
            QTest::mouseClick(time, Qt::LeftButton);
        } else {
            QTest::keyClick(date, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), time);
            // The field stands still while it has the focus.
            QSignalSpy held(time, &orv::MaskEdit::changed);
            QVERIFY(!held.wait(2200));
            // Typed at the first position, the tens of the hour: 0 and 1 make
            // a time whatever the next digit is.
            if (how == QLatin1String("move"))
                QTest::keyClick(time, Qt::Key_Right);
            else if (how == QLatin1String("type"))
                QTest::keyClick(time, time->text().at(0) == QLatin1Char('0') ? '1' : '0');
            else if (how == QLatin1String("retype"))
                QTest::keyClick(time, time->text().at(0).toLatin1());
            else if (how == QLatin1String("erase"))
                QTest::keyClick(time, Qt::Key_Delete);
        }
        f.control<QPushButton>("Button1")->setFocus(); // the field is left
        const QString left = time->text();
        QSignalSpy changed(time, &orv::MaskEdit::changed);
        QTEST(changed.wait(2200), "follows");
        if (changed.isEmpty())
            QCOMPARE(time->text(), left);
    }

    // While the time field follows the PC clock, the date field follows the
    // PC's date: a date left from the day before is today's within a second.
    void liveClockKeepsTheDate()
    {
        FormFixture f;
        f.create();
        auto *date = f.control<orv::MaskEdit>("MaskEdit2");
        date->setText(QStringLiteral("01-01-20"));
        QSignalSpy changed(date, &orv::MaskEdit::changed);
        QVERIFY(changed.wait(2200));
        QCOMPARE(date->text(), orv::dateToText(QDate::currentDate()));
    }

    void leavingAFieldThatIsNoDateOrTime_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("31 February") << "MaskEdit2" << "31-02-24" << "Opravte zadání datumu.";
        QTest::newRow("hour 25") << "MaskEdit3" << "25:00:00" << "Opravte zadání času.";
    }
    void leavingAFieldThatIsNoDateOrTime()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        FormFixture f;
        f.create();
        // The temporary byte array lives until the end of this full expression, so the pointer
        // stays valid for the call.
        auto *edit = f.control<orv::MaskEdit>(field.toLatin1().constData());
        // On the time field the click also stops the live clock, which would otherwise overwrite
        // the typed digits.
        QTest::mouseClick(edit, Qt::LeftButton);
        // The click may have put the cursor anywhere in the text, and typing has to begin at the
        // first digit.
        edit->setCursorPosition(0);
        // The mask supplies the separators, so only digits are typed: "31-02-24" becomes 310224.
        QTest::keyClicks(edit, QString(text).remove(QLatin1Char('-')).remove(QLatin1Char(':')));
        QCOMPARE(edit->text(), text);
        QTest::keyClick(edit, Qt::Key_Tab);
        QFETCH(QString, message);
        QCOMPARE(f.texts(), QStringList{message});
        QCOMPARE(f.shown.at(0).record.kind, Messages::Kind::Plain);
        // The refused field takes the focus back and keeps the wrong text, so the user can correct
        // it.
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(edit->text(), text);
    }

    void aClickOnAButtonDoesNotLeaveAFieldThatRefuses()
    {
        FormFixture f;
        f.create();
        auto *date = f.control<orv::MaskEdit>("MaskEdit2");
        QTest::mouseClick(date, Qt::LeftButton);
        date->setCursorPosition(0);
        QTest::keyClicks(date, QStringLiteral("310224"));
        // "Prečti z PC" would overwrite the date field if its handler ran.
        QTest::mouseClick(f.control<QPushButton>("Button1"), Qt::LeftButton);
        // One message only: the field's check fires when the click tries to move the focus, and
        // the button's own handler does not run.
        QCOMPARE(f.texts(), QStringList{"Opravte zadání datumu."});
        QCOMPARE(date->text(), QStringLiteral("31-02-24"));
        QCOMPARE(QApplication::focusWidget(), date);
    }

    void deviceHangsUpDuringTheSetup()
    {
        orv::sim::DeviceOptions options;
        options.hangupAfter = 1; // after the STX
        orv::sim::ZirDevice device(options);
        mapCom2(device.slavePath());
        FormFixture f;
        f.create();
        QTest::mouseClick(f.control<QPushButton>("Button3"), Qt::LeftButton);
        QTRY_VERIFY(device.hungUp());
        // A second report of the same fault would be a queued event by now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The cable question and one error; a third entry would mean the same fault had been
        // reported twice.
        QCOMPARE(f.shown.size(), 2);
        QCOMPARE(f.shown.at(1).record.kind, Messages::Kind::Error);
        QVERIFY2(f.shown.at(1).record.text.contains(QStringLiteral("COM2")), qPrintable(f.shown.at(1).record.text));
        QVERIFY(f.control<QPushButton>("Button3")->isEnabled());
        QVERIFY(orv::Application::instance().hasIdleHandler());
        // Unlike silence, which still ends in a saved file, the error breaks off the set-up before
        // the settings are written.
        QVERIFY(!QFile::exists(QStringLiteral("wconfig.cfg")));
    }

    void startUpEndsAtAFailingStepAndTheWindowStillAppears()
    {
        // The settings must be written before create(), which reads them. The length 8 given below
        // keeps the three trailing zero bytes in the array.
        FormFixture f;
        // COM2, ZIR 02 at "  1200", 8 bits, 2 stop; Synchro "1A"; both boxes ticked.
        f.writeSettings(orvtest::settingsRecord({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "1A\x01\x01\0\0\0", 8)));
        // Deliberately different from the "dd-MM-yy" that start-up installs, so the check below
        // can tell whether that step ran.
        orv::formatSettings() = {QStringLiteral("d.M.yyyy"), QLatin1Char('.'), QStringLiteral("H:mm:ss"),
                                 QLatin1Char(':')};
        // The Synchro question fails, as a handler that cannot finish would.
        Messages::setResponder([&](const Messages::Record &r) {
            // The responder fills f.shown itself, because f.texts() reads the messages from there.
            // Only questions throw; the error report that follows must get its Ok.
            f.shown.append({r, false});
            if (r.kind == Messages::Kind::Question)
                throw orv::Exception(QStringLiteral("Otázku nelze zobrazit"));
            return Messages::Answer::Ok;
        });
        f.create();
        // The exception's text is shown with a full stop added.
        QCOMPARE(f.texts(), (QStringList{"Je zadaná hodnota synchro znaku správná ?", "Otázku nelze zobrazit."}));
        QVERIFY(f.form->isVisible());
        // Nothing after the failing step ran: neither the formats, nor the idle
        // handler, nor the port probe, nor the status line.
        QCOMPARE(orv::formatSettings().shortDateFormat, QStringLiteral("d.M.yyyy"));
        QVERIFY(!orv::Application::instance().hasIdleHandler());
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(0), QString());
        // COM1 has no device, so a port probe would have disabled this button.
        QVERIFY(f.control<QRadioButton>("RadioButton1")->isEnabled());
        QVERIFY(f.control<QCheckBox>("CheckBox1")->isChecked());
        QVERIFY(!f.control<QCheckBox>("CheckBox2")->isChecked()); // the clock flag was not shown
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TestSetupWindow)
#include "tst_setup_window.moc"
