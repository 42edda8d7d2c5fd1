// The window, its status line, the gauge and the terminal pane as a screen
// reader meets them, and the gauge as the eye does.

#include "formfixture.h"
#include "widgets/gauge.h"
#include "widgets/statusbar.h"
#include "widgets/terminal.h"

#include "widgets/filedialog.h"
#include "widgets/messages.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

namespace {

// The captions of the buttons of the next modal dialog of type T, which is
// then closed with its escape key.
template <class T>
void closeNextDialog(QStringList *captions)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, captions] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (const QAbstractButton *button : dialog->template findChildren<QAbstractButton *>())
            if (button->isVisible() && !button->text().isEmpty())
                *captions << button->text();
        poll->deleteLater();
        dialog->reject();
    });
    poll->start(10);
}

QAccessibleInterface *accessible(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

} // namespace

class TestWindowControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        orv::prepareApplication();
    }

    // The system's file dialog speaks Czech as the rest of the program does;
    // the message boxes keep the buttons they are designed with.
    void dialogsSpeakCzechAndBoxesKeepTheirButtons()
    {
        QStringList dialog, plain, question;
        closeNextDialog<QFileDialog>(&dialog);
        QCOMPARE(orv::FileDialog::getOpenFileName(nullptr, QString()), std::nullopt);
        QVERIFY2(dialog.contains(QStringLiteral("Zrušit")), qPrintable(dialog.join(QLatin1Char('|'))));
        QVERIFY(!dialog.contains(QStringLiteral("Cancel")));

        QVERIFY(!orv::Messages::hasResponder());
        closeNextDialog<QMessageBox>(&plain);
        orv::Messages::showMessage(QStringLiteral("Je správně zasunutý propojovací káblík ?"));
        QCOMPARE(plain, QStringList{QStringLiteral("OK")});
        closeNextDialog<QMessageBox>(&question);
        QCOMPARE(orv::Messages::ask(QStringLiteral("Varování"), QStringLiteral("Je zadaná hodnota synchro znaku správná ?")),
                 orv::Messages::Answer::Cancel);
        question.sort();
        QCOMPARE(question, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
    }

    void windowReadsAsAWindow()
    {
        orvtest::FormFixture f;
        f.create();
        QAccessibleInterface *window = accessible(f.form.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Orvelin"));
        // A page of the tab control is no window; other kinds of window keep
        // their own role.
        QCOMPARE(accessible(f.control<QWidget>("TabSheet1"))->role(), QAccessible::Client);
        QDialog dialog;
        QCOMPARE(accessible(&dialog)->role(), QAccessible::Dialog);
    }

    void statusLineReadsAsAStatusBarOfThreePanels()
    {
        orvtest::FormFixture f;
        f.create();
        auto *status = f.control<orv::StatusBar>("StatusBar1");
        status->setPanelText(2, QStringLiteral("Hotovo"));
        QAccessibleInterface *bar = accessible(status);
        QCOMPARE(bar->role(), QAccessible::StatusBar);
        QCOMPARE(bar->childCount(), 3);
        const int lefts[] = {0, 150, 300};
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *panel = bar->child(i);
            QCOMPARE(panel->role(), QAccessible::StaticText);
            QCOMPARE(panel->text(QAccessible::Name), status->panelText(i));
            // The first two panels and the gap after each take the width the
            // design gives; the last runs to the bar's right edge.
            QCOMPARE(panel->rect().left() - bar->rect().left(), lefts[i]);
            if (i < 2)
                QCOMPARE(panel->rect().width() + 2, 150);
            else
                QCOMPARE(panel->rect().right(), bar->rect().right());
        }
        QVERIFY(bar->child(0)->text(QAccessible::Name).startsWith(QStringLiteral("PC-ZIR ")));
        QCOMPARE(bar->child(2)->text(QAccessible::Name), QStringLiteral("Hotovo"));
    }

    void gaugeReadsAsAProgressBarWithItsValue_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("shown");
        QTest::newRow("below 0") << -5 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("within") << 37 << 37;
        QTest::newRow("100") << 100 << 100;
        QTest::newRow("above 100") << 150 << 100;
    }
    void gaugeReadsAsAProgressBarWithItsValue()
    {
        QFETCH(int, set);
        QFETCH(int, shown);
        orvtest::FormFixture f;
        f.create(false);
        auto *gauge = f.control<orv::Gauge>("Gauge1");
        gauge->setProgress(set);
        QCOMPARE(gauge->progress(), shown);
        QAccessibleInterface *iface = accessible(gauge);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface *value = iface->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), shown);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);
    }

    void gaugeBarIsNavyAndItsPercentageReadable()
    {
        orvtest::FormFixture f;
        f.create();
        f.control<QTabWidget>("PageControl1")->setCurrentIndex(1);
        auto *gauge = f.control<orv::Gauge>("Gauge1");
        gauge->setProgress(50);
        const QImage image = gauge->grab().toImage();
        const int middle = image.height() / 2;
        const QColor bar = image.pixelColor(image.width() / 4, middle);
        QVERIFY2(bar.red() < 32 && bar.green() < 32 && bar.blue() >= 0x70 && bar.blue() <= 0xa0,
                 qPrintable(bar.name()));
        // "50%" sits across the end of the bar: light where it is over the
        // bar, dark where it is over the empty part.
        bool lightOnBar = false;
        bool darkBeside = false;
        const int centre = image.width() / 2;
        for (int y = 2; y < image.height() - 2; ++y) {
            for (int x = centre - 20; x < centre + 20; ++x) {
                const QColor c = image.pixelColor(x, y);
                const bool overBar = x < centre - 2;
                const bool overEmpty = x > centre + 2;
                if (overBar && c.lightness() > 200)
                    lightOnBar = true;
                if (overEmpty && c.lightness() < 100)
                    darkBeside = true;
            }
        }
        QVERIFY(lightOnBar);
        QVERIFY(darkBeside);
    }

    void terminalTextIsReadable()
    {
        orvtest::FormFixture f;
        f.create();
        f.control<QTabWidget>("PageControl1")->setCurrentIndex(1);
        auto *pane = f.control<orv::Terminal>("ApdTerminal1");
        QAccessibleInterface *iface = accessible(pane);
        QCOMPARE(iface->role(), QAccessible::Terminal);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Terminál"));
        QVERIFY(iface->state().readOnly);
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 0);

        pane->write("0001 Testovac\xed\r\n0002 druh\xfd\r\n");
        const QString shown = QStringLiteral("0001 Testovací\n0002 druhý");
        QCOMPARE(text->characterCount(), shown.size());
        QCOMPARE(text->text(0, text->characterCount()), shown);
        QCOMPARE(text->cursorPosition(), shown.size());
        int start = -1;
        int end = -1;
        QCOMPARE(text->textAtOffset(16, QAccessible::LineBoundary, &start, &end), QStringLiteral("0002 druhý"));

        // The second row's first character lies on the pane, one row below the
        // first row's, and is found again at its place.
        const QRect first = text->characterRect(0);
        const QRect second = text->characterRect(15);
        QVERIFY(pane->rect().translated(pane->mapToGlobal(QPoint())).contains(second));
        QCOMPARE(second.top() - first.top(), 14);
        QCOMPARE(text->offsetAtPoint(second.center()), 15);
    }
};

QTEST_MAIN(TestWindowControls)
#include "tst_windowcontrols.moc"
