// Start-up of the main window: the saved settings shown in the controls, the
// handlers that showing them runs, the port probe and the status line.

#include "formfixture.h"
#include "settingsrecord.h"

#include "serial/comport.h"
#include "core/formatsettings.h"
#include "widgets/gauge.h"
#include "widgets/maskedit.h"
#include "sim/zirdevice.h"
#include "widgets/radiogroup.h"
#include "widgets/statusbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

using orvtest::FormFixture;

namespace {

// port, interface, capacity, model, speed, data, parity, stop, insert; synchro; flags
QByteArray settingsFile(std::array<qint32, 9> indexes, const QByteArray &sync = "0D", bool config = true,
                        bool clock = true)
{
    // Builds the 44-byte record: nine 4-byte indexes (36), length byte, two characters, two flags
    // and three zero bytes.
    QByteArray b;
    for (qint32 v : indexes)
        b += orvtest::le32(v);
    // The length byte takes the uncut size, so `sync` must not be longer than the two characters
    // stored after it.
    b += char(sync.size());
    // Pads with spaces and cuts to two characters, so the flags stay at bytes 39 and 40: "A" is
    // stored as length 1 and "A ".
    b += (sync + "  ").left(2);
    b += char(config ? 1 : 0);
    b += char(clock ? 1 : 0);
    b += QByteArray(3, '\0');
    return b;
}

// Gives the caption of the first checked port button, or an empty string when none is checked,
// which fails a comparison with any port name.
QString checkedPort(FormFixture &f)
{
    for (const char *name : {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4"})
        if (f.control<QRadioButton>(name)->isChecked())
            return f.control<QRadioButton>(name)->text();
    return {};
}

// Gives the caption rather than the index, so a test sees which list is in place, leading spaces
// included. An index below 0 means no choice and must not reach at().
QString chosen(FormFixture &f, const char *group)
{
    auto *g = f.control<orv::RadioGroup>(group);
    return g->itemIndex() < 0 ? QString() : g->items().at(g->itemIndex());
}

} // namespace

// There is no cleanup() here: a test that points ORVELIN_COM2 or ORVELIN_COM3 at a simulated
// device has to put the variable back itself.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { orv::prepareApplication(); }

    void noSettingsFileShowsBuiltInDefaults()
    {
        FormFixture f;
        f.create();
        QCOMPARE(checkedPort(f), QStringLiteral("COM2"));
        const QStringList shown{chosen(f, "RadioGroup1"), chosen(f, "RadioGroup2"), chosen(f, "RadioGroup3"),
                                chosen(f, "RadioGroup4"), chosen(f, "RadioGroup5"), chosen(f, "RadioGroup6"),
                                chosen(f, "RadioGroup7"), chosen(f, "RadioGroup8")};
        // Exact captions; the leading spaces belong to the item texts.
        QCOMPARE(shown, (QStringList{"RS 232", " 64 kB", "ZIR 02", "  1200", "8 bitů", "Žádná", "2 stop", "Nic"}));
        QCOMPARE(f.control<orv::MaskEdit>("MaskEdit1")->text(), QStringLiteral("0D"));
        QVERIFY(f.control<QCheckBox>("CheckBox1")->isChecked());
        QVERIFY(f.control<QCheckBox>("CheckBox2")->isChecked());
        QVERIFY(f.control<QPushButton>("Button3")->isEnabled());
        // The default Synchro "0D" is the value that raises no question, so start-up stays silent.
        QVERIFY(f.shown.isEmpty());

        auto *status = f.control<orv::StatusBar>("StatusBar1");
        // Panel 0 is the link to the device, whose parameters follow from the interface alone.
        // Panel 1 is built from the speed, data, parity and stop choices.
        QCOMPARE(status->panelText(0), QStringLiteral("PC-ZIR COM2 9600/8/N/2"));
        QCOMPARE(status->panelText(1), QStringLiteral("PC-PbU COM2 1200/8/N/2"));
        QCOMPARE(status->panelText(2), QString());

        // The date and time fields, in the formats start-up installs.
        const QString date = f.control<orv::MaskEdit>("MaskEdit2")->text();
        // Yesterday counts too, since midnight may pass between start-up and this check.
        QVERIFY2(date == QDate::currentDate().toString(QStringLiteral("dd-MM-yy"))
                     || date == QDate::currentDate().addDays(-1).toString(QStringLiteral("dd-MM-yy")),
                 qPrintable(date));
        QVERIFY(QTime::fromString(f.control<orv::MaskEdit>("MaskEdit3")->text(), QStringLiteral("hh:mm:ss")).isValid());
    }

    void savedSettingsShown_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("choices"); // interface, model, speed, data, parity, stop
        QTest::addColumn<int>("speedItems");
        QTest::addColumn<QString>("linkStatus");
        QTest::addColumn<QString>("dataStatus");
        QTest::addColumn<bool>("clockTicked");
        QTest::addColumn<bool>("clockEnabled");
        QTest::addColumn<bool>("nastavEnabled");

        const QString link232 = "PC-ZIR COM2 9600/8/N/2";
        // Saved speed 6 is beyond the five speeds of ZIR 01 and becomes the last of them, index 4.
        // This works only if the model is applied before the speed.
        QTest::newRow("model 01 cuts the speeds before the speed is shown")
            << settingsFile({1, 0, 0, 0, 6, 1, 0, 1, 0}, "0D", true, false) << "COM2"
            << QStringList{"RS 232", "ZIR 01", "  4800", "8 bitů", "Žádná", "2 stop"} << 5 << link232
            << "PC-PbU COM2 4800/8/N/2" << false << false << true;
        // Only 0 to 3 name a port. A number outside falls back to COM2, not to the nearest port,
        // unlike the model and speed indexes, which are cut to the last item.
        QTest::newRow("port 7 keeps COM2") << settingsFile({7, 0, 0, 1, 2, 1, 0, 1, 0}) << "COM2"
                                           << QStringList{"RS 232", "ZIR 02", "  1200", "8 bitů", "Žádná", "2 stop"}
                                           << 7 << link232 << "PC-PbU COM2 1200/8/N/2" << true << true << true;
        QTest::newRow("port -1 keeps COM2") << settingsFile({-1, 0, 0, 1, 2, 1, 0, 1, 0}) << "COM2"
                                            << QStringList{"RS 232", "ZIR 02", "  1200", "8 bitů", "Žádná", "2 stop"}
                                            << 7 << link232 << "PC-PbU COM2 1200/8/N/2" << true << true << true;
        // The model list ends at index 1 and the speed list at 6, so 5 and 9 are brought down to
        // "ZIR 02" and "19200".
        QTest::newRow("model 5 is the last model, speed 9 the last speed")
            << settingsFile({1, 0, 0, 5, 9, 1, 0, 1, 0}) << "COM2"
            << QStringList{"RS 232", "ZIR 02", "19200", "8 bitů", "Žádná", "2 stop"} << 7 << link232
            << "PC-PbU COM2 19200/8/N/2" << true << true << true;
        // RS 485 changes the device link to 1200/8/E/1, while the data line shows the saved
        // choices: speed 6, data 0, parity 2, stop 0.
        QTest::newRow("RS 485 on COM3, 19200 7 bits odd 1 stop")
            << settingsFile({2, 1, 0, 1, 6, 0, 2, 0, 0}) << "COM3"
            << QStringList{"RS 485", "ZIR 02", "19200", "7 bitů", "Lichá", "1 stop"} << 7
            << "PC-ZIR COM3 1200/8/E/1" << "PC-PbU COM3 19200/7/O/1" << true << true << true;
        // Parity index 1 is "Sudá" and shows E; index 2, in the row above, is "Lichá" and shows O.
        QTest::newRow("even parity shows E") << settingsFile({0, 0, 0, 1, 5, 1, 1, 0, 0}) << "COM1"
                                             << QStringList{"RS 232", "ZIR 02", "  9600", "8 bitů", "Sudá", "1 stop"}
                                             << 7 << "PC-ZIR COM1 9600/8/N/2" << "PC-PbU COM1 9600/8/E/1" << true
                                             << true << true;
        // A negative index is skipped, not cut to 0: the speed stays at "  1200", which is item 2,
        // where item 0 would read 300.
        QTest::newRow("negative indexes keep the design choice")
            << settingsFile({1, -1, -1, -1, -5, -1, -1, -1, -1}, "0D", true, true) << "COM2"
            << QStringList{"RS 232", "ZIR 02", "  1200", "8 bitů", "Žádná", "2 stop"} << 7 << link232
            << "PC-PbU COM2 1200/8/N/2" << true << true << true;
        // "Nastav" needs at least one ticked box. The clock box itself stays enabled, so the user
        // can tick it again.
        QTest::newRow("both flags 0 disable Nastav")
            << settingsFile({1, 0, 0, 1, 2, 1, 0, 1, 0}, "0D", false, false) << "COM2"
            << QStringList{"RS 232", "ZIR 02", "  1200", "8 bitů", "Žádná", "2 stop"} << 7 << link232
            << "PC-PbU COM2 1200/8/N/2" << false << true << false;
        // The saved flag ticks the box although ZIR 01 has disabled it, and that tick alone keeps
        // "Nastav" enabled. A model switch by mouse unticks the box instead, see modelSwitch().
        QTest::newRow("model 01 with the clock flag: ticked but disabled")
            << settingsFile({1, 0, 0, 0, 2, 1, 0, 1, 0}, "0D", false, true) << "COM2"
            << QStringList{"RS 232", "ZIR 01", "  1200", "8 bitů", "Žádná", "2 stop"} << 5 << link232
            << "PC-PbU COM2 1200/8/N/2" << true << false << true;
    }
    void savedSettingsShown()
    {
        QFETCH(QByteArray, file);
        FormFixture f;
        // Has to come before create(), which reads the file while it builds the window.
        f.writeSettings(file);
        f.create();

        QTEST(checkedPort(f), "port");
        const QStringList choices{chosen(f, "RadioGroup1"), chosen(f, "RadioGroup3"), chosen(f, "RadioGroup4"),
                                  chosen(f, "RadioGroup5"), chosen(f, "RadioGroup6"), chosen(f, "RadioGroup7")};
        QTEST(choices, "choices");
        // Five speeds for ZIR 01, seven for ZIR 02.
        QTEST(f.control<orv::RadioGroup>("RadioGroup4")->count(), "speedItems");
        QTEST(f.control<orv::StatusBar>("StatusBar1")->panelText(0), "linkStatus");
        QTEST(f.control<orv::StatusBar>("StatusBar1")->panelText(1), "dataStatus");
        QTEST(f.control<QCheckBox>("CheckBox2")->isChecked(), "clockTicked");
        QTEST(f.control<QCheckBox>("CheckBox2")->isEnabled(), "clockEnabled");
        QTEST(f.control<QPushButton>("Button3")->isEnabled(), "nastavEnabled");
        // Every row uses Synchro "0D", so no question is due, and an index out of range is
        // corrected without a message.
        QVERIFY(f.shown.isEmpty());
    }

    void synchroOtherThan0DAsksOnceBeforeTheWindowShows()
    {
        FormFixture f;
        f.writeSettings(settingsFile({1, 0, 0, 1, 2, 1, 0, 1, 0}, "1A"));
        f.create();
        QCOMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].record.kind, orv::Messages::Kind::Question);
        QCOMPARE(f.shown[0].record.caption, QStringLiteral("Varování"));
        QCOMPARE(f.shown[0].record.text, QStringLiteral("Je zadaná hodnota synchro znaku správná ?"));
        // The visibility was recorded when the question came up; by now the window is shown.
        QVERIFY(!f.shown[0].windowVisible);
        QCOMPARE(f.control<orv::MaskEdit>("MaskEdit1")->text(), QStringLiteral("1A"));
    }

    void probeDisablesPortsThatCannotBeOpened()
    {
        orv::sim::ZirDevice com2;
        // COM2 is the only port with a device behind it, so the probe must leave only its button
        // enabled.
        qputenv("ORVELIN_COM2", com2.slavePath().toLocal8Bit());
        FormFixture f;
        f.writeSettings(settingsFile({2, 0, 0, 1, 2, 1, 0, 1, 0}));
        f.create();
        // The probe has finished by the time create() returns. Putting the variable back before
        // the checks matters because a failing QVERIFY leaves the function at once.
        qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2");

        QVERIFY(!f.control<QRadioButton>("RadioButton1")->isEnabled());
        QVERIFY(f.control<QRadioButton>("RadioButton2")->isEnabled());
        // An absent port that is the saved choice stays checked and named.
        QVERIFY(!f.control<QRadioButton>("RadioButton3")->isEnabled());
        QVERIFY(f.control<QRadioButton>("RadioButton3")->isChecked());
        QVERIFY(!f.control<QRadioButton>("RadioButton4")->isEnabled());
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(0), QStringLiteral("PC-ZIR COM3 9600/8/N/2"));
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(1), QStringLiteral("PC-PbU COM3 1200/8/N/2"));
        QVERIFY(f.shown.isEmpty());
        // The probe only opens and closes the port: the device hears nothing.
        QCOMPARE(com2.counters().received, 0);
    }

    // A new port that cannot be opened while the port is open: the error
    // display names it, and the status line keeps what it showed.
    void portThatCannotOpenIsReportedAndTheStatusKept()
    {
        orv::sim::ZirDevice com2;
        orv::sim::ZirDevice com3;
        qputenv("ORVELIN_COM2", com2.slavePath().toLocal8Bit());
        // COM3 must exist during start-up, or the probe would disable its button and the click
        // below would do nothing.
        qputenv("ORVELIN_COM3", com3.slavePath().toLocal8Bit());
        FormFixture f;
        f.create();
        qputenv("ORVELIN_COM3", "/nonexistent/orvelin-com3"); // COM3 went away after start-up
        // The failure needs an open port: choosing another one then makes the window open it
        // straight away.
        f.control<orv::ComPort>("ApdComPort1")->setOpen(true);
        auto *status = f.control<orv::StatusBar>("StatusBar1");

        QTest::mouseClick(f.control<QRadioButton>("RadioButton3"), Qt::LeftButton);
        QCOMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].record.kind, orv::Messages::Kind::Error);
        QCOMPARE(f.shown[0].record.caption, QStringLiteral("Orvelin"));
        QVERIFY2(f.shown[0].record.text.contains(QLatin1String("COM3")), qPrintable(f.shown[0].record.text));
        QVERIFY(f.shown[0].record.text.endsWith(QLatin1Char('.')));
        // Both panels still name COM2, although the port itself ends up closed.
        QCOMPARE(status->panelText(0), QStringLiteral("PC-ZIR COM2 9600/8/N/2"));
        QCOMPARE(status->panelText(1), QStringLiteral("PC-PbU COM2 1200/8/N/2"));
        QVERIFY(!f.control<orv::ComPort>("ApdComPort1")->isOpen());
        // The form goes first, while COM2 still names a live device. COM3 already points at a
        // missing path and needs nothing more.
        f.form.reset();
        qputenv("ORVELIN_COM2", "/nonexistent/orvelin-com2");
    }

    void statusLineFollowsEveryChoice()
    {
        FormFixture f;
        f.create();
        auto *status = f.control<orv::StatusBar>("StatusBar1");
        const auto click = [&](const char *group, int item) {
            QTest::mouseClick(f.control<orv::RadioGroup>(group)->button(item), Qt::LeftButton);
        };
        // The interface alone switches panel 0 between 9600/8/N/2 and 1200/8/E/1.
        click("RadioGroup1", 1);
        QCOMPARE(status->panelText(0), QStringLiteral("PC-ZIR COM2 1200/8/E/1"));
        click("RadioGroup4", 6);
        click("RadioGroup5", 0);
        click("RadioGroup6", 2);
        click("RadioGroup7", 0);
        QCOMPARE(status->panelText(1), QStringLiteral("PC-PbU COM2 19200/7/O/1"));
        // The four data choices changed panel 1 only; the device link is unaffected by them.
        QCOMPARE(status->panelText(0), QStringLiteral("PC-ZIR COM2 1200/8/E/1"));
        click("RadioGroup1", 0);
        QCOMPARE(status->panelText(0), QStringLiteral("PC-ZIR COM2 9600/8/N/2"));
    }

    void modelSwitch()
    {
        FormFixture f;
        f.create();
        auto *speeds = f.control<orv::RadioGroup>("RadioGroup4");
        auto *clock = f.control<QCheckBox>("CheckBox2");
        QTest::mouseClick(speeds->button(6), Qt::LeftButton);
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(1), QStringLiteral("PC-PbU COM2 19200/8/N/2"));

        QTest::mouseClick(f.control<orv::RadioGroup>("RadioGroup3")->button(0), Qt::LeftButton);
        QCOMPARE(speeds->items().size(), 5);
        // Item 6 no longer exists, so the choice moves to the last one left, index 4, "  4800".
        QCOMPARE(speeds->itemIndex(), 4);
        // The box shrinks with its list: 99 for five items against 129 for seven, 15 for each
        // item.
        QCOMPARE(speeds->height(), 99);
        QVERIFY(!clock->isChecked());
        QVERIFY(!clock->isEnabled());
        for (const char *name : {"RadioGroup8", "Label3", "MaskEdit2", "MaskEdit3", "Button1", "Button2"})
            QVERIFY2(!f.control<QWidget>(name)->isEnabled(), name);
        // Moving the choice runs no handler: the status line keeps the old speed.
        QCOMPARE(f.control<orv::StatusBar>("StatusBar1")->panelText(1), QStringLiteral("PC-PbU COM2 19200/8/N/2"));

        // Without "Konfiguraci", unticking the clock box disabled "Nastav".
        QTest::mouseClick(f.control<QCheckBox>("CheckBox1"), Qt::LeftButton);
        QVERIFY(!f.control<QPushButton>("Button3")->isEnabled());

        QTest::mouseClick(f.control<orv::RadioGroup>("RadioGroup3")->button(1), Qt::LeftButton);
        QCOMPARE(speeds->items(), (QStringList{"    300", "    600", "  1200", "  2400", "  4800", " 9600", "19200"}));
        // The choice stays where the cut had moved it; the earlier 19200 is not restored.
        QCOMPARE(speeds->itemIndex(), 4);
        QCOMPARE(speeds->height(), 129);
        // Switching back to ZIR 02 ticks the clock box itself, and this enables "Nastav" again
        // although "Konfiguraci" is still unticked.
        QVERIFY(clock->isChecked());
        QVERIFY(clock->isEnabled());
        QVERIFY(f.control<QPushButton>("Button3")->isEnabled());
        for (const char *name : {"RadioGroup8", "Label3", "MaskEdit2", "MaskEdit3", "Button1", "Button2"})
            QVERIFY2(f.control<QWidget>(name)->isEnabled(), name);
        // The speeds put back keep their place in the focus order.
        QCOMPARE(speeds->button(4)->nextInFocusChain(), speeds->button(5));
        QCOMPARE(speeds->button(5)->nextInFocusChain(), speeds->button(6));
    }

    void synchroQuestionOnTyping()
    {
        FormFixture f;
        f.create();
        auto *synchro = f.control<orv::MaskEdit>("MaskEdit1");
        synchro->setFocus();
        synchro->setCursorPosition(0);
        // The answer is queued before typing, because the question comes up in the middle of
        // keyClicks().
        f.answers.push_back(orv::Messages::Answer::Cancel);
        QTest::keyClicks(synchro, QStringLiteral("0A"));
        QCOMPARE(synchro->text(), QStringLiteral("0A"));
        // Typing "0" over the "0" of "0D" changes nothing, so only the "A" leads to a question.
        QCOMPARE(f.shown.size(), 1);
        // Cancel does not restore the old value; it selects the text, so the next key replaces it.
        QCOMPARE(synchro->selectedText(), QStringLiteral("0A"));

        // Back to "0D" asks nothing.
        synchro->setText(QStringLiteral("0D"));
        QCOMPARE(f.shown.size(), 1);
    }

    void everyPageSwitchClearsTheThirdPanel()
    {
        FormFixture f;
        f.create();
        auto *status = f.control<orv::StatusBar>("StatusBar1");
        auto *pages = f.control<QTabWidget>("PageControl1");
        // The window opens on page 0, so going to 1 and then back to 0 makes both clicks real page
        // changes.
        for (int page : {1, 0}) {
            // Filled again before each click, so the second switch also has something to clear.
            status->setPanelText(2, QStringLiteral("Konfigurace vyslána."));
            QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(page).center());
            QCOMPARE(pages->currentIndex(), page);
            QCOMPARE(status->panelText(2), QString());
        }
    }

    void timeFieldFollowsThePcClock()
    {
        FormFixture f;
        f.create();
        auto *time = f.control<orv::MaskEdit>("MaskEdit3");
        const QString first = time->text();
        QTRY_VERIFY_WITH_TIMEOUT(time->text() != first, 2500);
        const QTime shown = QTime::fromString(time->text(), QStringLiteral("hh:mm:ss"));
        // The second condition covers midnight: 23:59:59 shown against 00:00:00 now is -86399
        // seconds, though only one has passed.
        QVERIFY(qAbs(shown.secsTo(QTime::currentTime())) <= 1 || qAbs(shown.secsTo(QTime::currentTime())) >= 86399);
    }

    void closingPutsTheDateAndTimeFormatsBack()
    {
        orv::formatSettings() = {QStringLiteral("d.M.yyyy"), QLatin1Char('.'), QStringLiteral("H:mm:ss"),
                                 QLatin1Char(':')};
        // A copy, not a reference: create() changes the shared settings, and a reference would
        // later be compared with itself.
        const orv::FormatSettings before = orv::formatSettings();
        FormFixture f;
        f.create();
        QCOMPARE(orv::formatSettings().shortDateFormat, QStringLiteral("dd-MM-yy"));
        QCOMPARE(orv::formatSettings().dateSeparator, QLatin1Char('-'));
        QTest::mouseClick(f.control<QPushButton>("BitBtn1"), Qt::LeftButton);
        QVERIFY(!f.form->isVisible());
        // Closing alone must restore the formats, since the form object still exists at this
        // point.
        QVERIFY(orv::formatSettings() == before);
    }
};

// As with any Q_OBJECT class defined in a .cpp file, the moc output is included after the class.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
