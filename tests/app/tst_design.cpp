// The window in its design state: every control at its place, with its caption
// and state, the window's frame, and the order in which Tab visits controls.

#include "formfixture.h"

#include "widgets/gauge.h"
#include "widgets/radiogroup.h"
#include "widgets/statusbar.h"
#include "widgets/terminal.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

namespace {

// Reads the caption through whichever of the four base types the widget has, trying the casts in
// turn. Check boxes and radio buttons count as QAbstractButton, so they need no case of their own.
QString caption(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    // A widget of none of these types gives a null string. QString compares null and empty as
    // equal, so this matches the rows that expect "".
    return {};
}

} // namespace

class TestDesign : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once, before the first test, so every window built below is created after
    // prepareApplication().
    void initTestCase() { orv::prepareApplication(); }

    // The row's name is also the object name by which controls() finds the widget. Places are
    // relative to the parent widget, so 8, 8 for Panel1 and for RadioGroup3 need not be the same
    // spot in the window.
    void controls_data()
    {
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        const auto row = [](const char *name, int x, int y, int w, int h, const QString &text, bool enabled = true) {
            QTest::newRow(name) << QRect(x, y, w, h) << text << enabled;
        };
        row("Label1", 8, 332, 79, 35, "Kelvo");
        // text() returns the ampersand that marks the shortcut letter, so the expected caption
        // must hold it too.
        row("BitBtn1", 362, 340, 75, 25, "&Zruš");
        // The bar ends at 368 + 19 = 387 and is 452 wide, which are the height and width
        // windowFrame() expects of the window.
        row("StatusBar1", 0, 368, 452, 19, "");
        row("PageControl1", 6, 8, 440, 320, "");
        row("Image1", 302, 8, 121, 113, "");
        row("Panel1", 8, 8, 97, 246, "");
        row("GroupBox1", 11, 8, 75, 83, "Port");
        row("RadioButton1", 12, 14, 57, 17, "COM1", false);
        row("RadioButton2", 12, 30, 57, 17, "COM2", false);
        row("RadioButton3", 12, 46, 57, 17, "COM3", false);
        row("RadioButton4", 12, 62, 57, 17, "COM4", false);
        row("RadioGroup1", 11, 96, 75, 49, "Rozhraní");
        row("RadioGroup2", 11, 152, 75, 81, "Kapacita");
        row("Panel2", 116, 8, 174, 246, "");
        row("RadioGroup3", 8, 8, 75, 49, "Zir");
        row("RadioGroup4", 8, 56, 75, 129, "Rychlost");
        row("RadioGroup5", 8, 185, 75, 49, "Data");
        row("RadioGroup6", 88, 8, 75, 65, "Parita");
        row("RadioGroup7", 88, 73, 75, 49, "Stop");
        row("MaskEdit1", 88, 130, 20, 21, "0D");
        row("RadioGroup8", 88, 153, 75, 81, "Vkládat");
        row("Panel3", 302, 128, 121, 126, "");
        row("Button1", 8, 56, 105, 25, "Prečti z PC");
        row("Button2", 8, 88, 105, 25, "Prečti z ZIR");
        row("Button3", 216, 262, 75, 25, "Nastav");
        row("ApdTerminal1", 16, 8, 400, 216, "", false);
        row("Gauge1", 144, 244, 279, 17, "");
        // The six buttons stand 72 pixels apart and are 63 wide, so the last ends at 360 + 63 =
        // 423, as does Gauge1 at 144 + 279. Button9 stands left of Button8, although focusOrder()
        // has Button8 come first.
        row("Button4", 0, 264, 63, 25, "Naplň");
        row("Button5", 72, 264, 63, 25, "Vyprázdni");
        row("Button6", 144, 264, 63, 25, "Přeruš", false);
        row("Button7", 216, 264, 63, 25, "Pokračuj", false);
        row("Button9", 288, 264, 63, 25, "Nuluj čítač");
        row("Button8", 360, 264, 63, 25, "Zruš", false);
    }
    void controls()
    {
        orvtest::FormFixture f;
        f.create(false);
        // Without this check a misspelt or renamed control would be a null pointer in the
        // comparisons below.
        QWidget *w = f.form->findChild<QWidget *>(QLatin1String(QTest::currentDataTag()));
        QVERIFY(w);
        QTEST(w->geometry(), "place");
        QTEST(caption(w), "text");
        // isEnabled() is also false when a parent widget is disabled, so a wrong value here may
        // come from the container.
        QTEST(w->isEnabled(), "enabled"); // no port opens here: the probe disables all four
    }

    // Labels and check boxes start at their design place and may be wider, for
    // the font; their captions are compared exactly.
    void captionsOfSelfSizingControls_data()
    {
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checked");
        QTest::newRow("Label2") << QPoint(112, 132) << "Synchro" << false;
        QTest::newRow("Label3") << QPoint(8, 8) << "Datum :      Čas :" << false;
        QTest::newRow("Label4") << QPoint(144, 228) << "" << false;
        // "checked" counts for the check box rows only: the cast to QAbstractButton fails for a
        // label, and its false is not compared.
        QTest::newRow("CheckBox1") << QPoint(320, 257) << "Konfiguraci" << true;
        QTest::newRow("CheckBox2") << QPoint(320, 274) << "Datum a čas" << true;
        QTest::newRow("CheckBox3") << QPoint(16, 228) << "Naplň ze souboru" << false;
        QTest::newRow("CheckBox4") << QPoint(16, 244) << "Ulož do souboru" << false;
    }
    void captionsOfSelfSizingControls()
    {
        orvtest::FormFixture f;
        f.create(false);
        QWidget *w = f.form->findChild<QWidget *>(QLatin1String(QTest::currentDataTag()));
        QVERIFY(w);
        // pos() leaves the size out, so a caption that is wider in another font does not fail the
        // test.
        QTEST(w->pos(), "place");
        QTEST(caption(w), "text");
        if (auto *box = qobject_cast<QAbstractButton *>(w))
            QTEST(box->isChecked(), "checked");
    }

    // Items are compared in order and with their leading spaces, so a reordered list fails as well
    // as a renamed item.
    void radioItems()
    {
        orvtest::FormFixture f;
        f.create(false);
        const auto items = [&](const char *name) { return f.control<orv::RadioGroup>(name)->items(); };
        QCOMPARE(items("RadioGroup1"), (QStringList{"RS 232", "RS 485"}));
        QCOMPARE(items("RadioGroup2"), (QStringList{" 64 kB", "128 kB", "256 kB", "512 kB"}));
        QCOMPARE(items("RadioGroup3"), (QStringList{"ZIR 01", "ZIR 02"}));
        // Each digit short of five is made up with two spaces: none before 19200, two before 1200,
        // four before 300. The order is that of DataLine::speedCode, 1 for 300 up to 7 for 19200.
        QCOMPARE(items("RadioGroup4"),
                 (QStringList{"    300", "    600", "  1200", "  2400", "  4800", "  9600", "19200"}));
        QCOMPARE(items("RadioGroup5"), (QStringList{"7 bitů", "8 bitů"}));
        // None, even, odd: the same order as DataLine::parity 0, 1 and 2.
        QCOMPARE(items("RadioGroup6"), (QStringList{"Žádná", "Sudá", "Lichá"}));
        QCOMPARE(items("RadioGroup7"), (QStringList{"1 stop", "2 stop"}));
        QCOMPARE(items("RadioGroup8"), (QStringList{"Nic", "Datum", "Čas", "Dat+čas"}));
    }

    // The model of the choices counts the items the window offers.
    void itemCountsOfTheChoices()
    {
        orvtest::FormFixture f;
        f.create(false);
        const auto count = [&](const char *name) { return f.control<orv::RadioGroup>(name)->count(); };
        QCOMPARE(count("RadioGroup1"), orv::InterfaceCount);
        QCOMPARE(count("RadioGroup2"), orv::CapacityCount);
        QCOMPARE(count("RadioGroup3"), orv::ModelCount);
        QCOMPARE(count("RadioGroup4"), orv::speedCount(orv::Zir02));
        QCOMPARE(count("RadioGroup5"), orv::DataCount);
        QCOMPARE(count("RadioGroup6"), orv::ParityCount);
        QCOMPARE(count("RadioGroup7"), orv::StopCount);
        QCOMPARE(count("RadioGroup8"), orv::InsertCount);
        f.control<orv::RadioGroup>("RadioGroup3")->setItemIndex(orv::Zir01);
        QCOMPARE(count("RadioGroup4"), orv::speedCount(orv::Zir01));
    }

    void windowFrame()
    {
        orvtest::FormFixture f;
        f.create();
        QCOMPARE(f.form->windowTitle(), QStringLiteral("Orvelin"));
        QCOMPARE(f.form->size(), QSize(452, 387));
        QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
        const Qt::WindowFlags flags = f.form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // The icon comes once the window has been painted.
        QTRY_VERIFY(!f.form->windowIcon().isNull());
        QVERIFY(f.form->windowIcon().availableSizes().contains(QSize(32, 32)));
        auto *pages = f.control<QTabWidget>("PageControl1");
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
        QCOMPARE(pages->tabText(0), QStringLiteral("Konfigurace ZIR"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Naplň / Vyber"));
        auto *status = f.control<orv::StatusBar>("StatusBar1");
        QCOMPARE(status->panelCount(), 3);
        QCOMPARE(f.control<QWidget>("MaskEdit2")->toolTip(), QStringLiteral("DD-MM-RR"));
        QCOMPARE(f.control<orv::Gauge>("Gauge1")->progress(), 0);
    }

    // The first two panels keep their widths; the last runs to the window's
    // right edge, so that the texts of "Nastav" can be read whole.
    void statusPanels()
    {
        orvtest::FormFixture f;
        f.create(false);
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        auto *status = f.control<orv::StatusBar>("StatusBar1");
        const auto *first = status->findChild<QLabel *>("StatusPanel0");
        const auto *second = status->findChild<QLabel *>("StatusPanel1");
        const auto *last = status->findChild<QLabel *>("StatusPanel2");
        QCOMPARE(first->width(), 148);
        QCOMPARE(second->width(), 148);
        QCOMPARE(last->mapTo(f.form.get(), QPoint(last->width(), 0)).x(), f.form->width());
        for (const QString &text : {QStringLiteral("Konfigurace vyslána."), QStringLiteral("Datum a čas vyslán.")}) {
            status->setPanelText(2, text);
            QVERIFY2(last->contentsRect().width() - last->indent() >= last->fontMetrics().horizontalAdvance(text),
                     qPrintable(text));
        }
    }

    void focusOrder()
    {
        orvtest::FormFixture f;
        f.create(false);
        // The design names in the order the focus chain visits them; radio
        // items count as their group. Which item of a group Tab stops at is
        // the checked one (tst_radiogroup, tst_keyboard_atspi).
        QStringList chain;
        QWidget *w = f.form.get();
        do {
            w = w->nextInFocusChain();
            if (w->focusPolicy() == Qt::NoFocus)
                continue;
            QString name = w->objectName();
            if (name.contains(QLatin1String("_Item")))
                name = name.section(QLatin1Char('_'), 0, 0);
            else if (qobject_cast<QTabBar *>(w) || qobject_cast<QTabBar *>(w->parentWidget()))
                name = QStringLiteral("PageControl1"); // the tab bar and its scroll buttons
            if (chain.isEmpty() || chain.last() != name)
                chain << name;
        } while (w != f.form.get());
        const QStringList expected{"BitBtn1",     "PageControl1", "RadioButton1", "RadioButton2", "RadioButton3",
                                   "RadioButton4", "RadioGroup1", "RadioGroup2",  "RadioGroup3",  "RadioGroup4",
                                   "RadioGroup5", "RadioGroup6",  "RadioGroup7",  "MaskEdit1",    "RadioGroup8",
                                   "MaskEdit2",   "MaskEdit3",    "Button1",      "Button2",      "Button3",
                                   "CheckBox1",   "CheckBox2",    "CheckBox3",    "CheckBox4",    "Button4",
                                   "Button5",     "Button6",      "Button7",      "Button8",      "Button9"};
        QCOMPARE(chain.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    }
};

// Creates the QApplication that widgets need before any test runs. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDesign)
#include "tst_design.moc"
