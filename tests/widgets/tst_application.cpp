// The application's idle handler and default error display.

#include "widgets/application.h"
#include "core/exception.h"
#include "widgets/maskedit.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using orv::Application;
using orv::MaskEdit;
using orv::Messages;

namespace {

// A window with a field whose exit handler refuses, as the window's date and
// time checks do: it shows a message, puts the focus back and swallows the
// click that tried to leave. Then a button.
struct RefusingWindow {
    QWidget window;
    MaskEdit *field = new MaskEdit(&window);
    QPushButton *button = new QPushButton(QStringLiteral("Nastav"), &window);
    bool refuse = true;
    bool swallowFirst = false; // swallow before the message rather than after

    RefusingWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(button);
        QObject::connect(field, &MaskEdit::exited, field, [this] {
            if (!refuse)
                return;
            if (swallowFirst) {
                field->setFocus();
                Application::swallowPendingClick();
            }
            Messages::showMessage(QStringLiteral("Opravte zadání datumu."));
            if (!swallowFirst) {
                field->setFocus();
                Application::swallowPendingClick();
            }
        });
        window.show();
        window.activateWindow();
    }

    QPoint inWindow(QWidget *w) const { return w->mapTo(&window, w->rect().center()); }

    // A click as the platform delivers it, through the window.
    void click(QWidget *w) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow(w)); }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        Application::instance().setOnIdle({});
        Messages::setResponder({});
    }

    void idleHandlerRunsWhenTheLoopWaits()
    {
        int calls = 0;
        Application::instance().setOnIdle([&](bool &done) {
            QVERIFY(done); // comes in true
            ++calls;
            done = false;
        });
        // Installing asks for a call; a loop about to wait makes more.
        QTRY_VERIFY(calls >= 1);
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        const int before = calls;
        loop.exec();
        QVERIFY(calls > before);
        QVERIFY(Application::instance().idleWanted());

        Application::instance().setOnIdle({});
        const int detached = calls;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(calls, detached);
    }

    void idleSoonWakesTheHandler()
    {
        int calls = 0;
        Application::instance().setOnIdle([&](bool &) { ++calls; });
        QTRY_COMPARE(calls, 1);
        Application::instance().idleSoon();
        Application::instance().idleSoon(); // one wake-up for both
        QTRY_VERIFY(calls >= 2);
    }

    void failuresReachTheErrorDisplay_data()
    {
        QTest::addColumn<bool>("ownException");
        QTest::newRow("a failure of the program") << true;
        QTest::newRow("any other failure") << false;
    }
    void failuresReachTheErrorDisplay()
    {
        QFETCH(bool, ownException);
        QList<Messages::Record> shown;
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r;
            return Messages::Answer::Ok;
        });
        // The failure ends at the display: the caller goes on.
        QVERIFY_THROWS_NO_EXCEPTION(Application::handle([&] {
            if (ownException)
                throw orv::EOpenComm(QStringLiteral("Port COM3 (/dev/ttyS2) nelze otevřít: zařízení neexistuje"));
            throw std::runtime_error("Invalid argument to date encode");
        }));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, Messages::Kind::Error);
        QCOMPARE(shown[0].caption, QStringLiteral("Orvelin"));
        QCOMPARE(shown[0].text, ownException
                                    ? QStringLiteral("Port COM3 (/dev/ttyS2) nelze otevřít: zařízení neexistuje.")
                                    : QStringLiteral("Invalid argument to date encode."));
    }

    void failureOfTheIdleHandlerIsShownAndTheProgramGoesOn()
    {
        QList<Messages::Record> shown;
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r;
            return Messages::Answer::Ok;
        });
        int calls = 0;
        Application::instance().setOnIdle([&](bool &) {
            if (++calls == 1)
                throw orv::ESerialIO(QStringLiteral("v odesílací frontě není místo"));
        });
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("v odesílací frontě není místo."));
        Application::instance().idleSoon();
        QTRY_VERIFY(calls >= 2);
    }

    // Messages that no caller waits on never open on top of another box: they
    // come, in order, once the open one has closed.
    void postedMessagesWaitForTheOpenBox()
    {
        QStringList shown;
        int open = 0, deepest = 0;
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r.text;
            deepest = std::max(deepest, ++open);
            if (r.text == QStringLiteral("Je správně zasunutý propojovací káblík ?")) {
                Messages::postMessage(QStringLiteral("Chyba při komunikaci."));
                Messages::postError(QStringLiteral("Port COM2: linka selhala"));
            }
            --open;
            return Messages::Answer::Ok;
        });
        Messages::showMessage(QStringLiteral("Je správně zasunutý propojovací káblík ?"));
        QCOMPARE(shown.size(), 1);
        QTRY_COMPARE(shown, (QStringList{"Je správně zasunutý propojovací káblík ?", "Chyba při komunikaci.",
                                         "Port COM2: linka selhala."}));
        QCOMPARE(deepest, 1);
        // With no box open they are shown at once.
        Messages::postMessage(QStringLiteral("Chyba při čtení ze souboru."));
        QCOMPARE(shown.size(), 4);
    }

    void refusingHandlerSwallowsTheClick_data()
    {
        QTest::addColumn<bool>("throughWindow");
        QTest::newRow("events to the button") << false;
        QTest::newRow("events through the window") << true;
    }
    void refusingHandlerSwallowsTheClick()
    {
        QFETCH(bool, throughWindow);
        QStringList shown;
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r.text;
            return Messages::Answer::Ok;
        });
        RefusingWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        const auto clickButton = [&] {
            if (throughWindow)
                w.click(w.button);
            else
                QTest::mouseClick(w.button, Qt::LeftButton);
        };
        QSignalSpy clicked(w.button, &QPushButton::clicked);
        w.field->setFocus();

        clickButton();
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(shown, QStringList{QStringLiteral("Opravte zadání datumu.")});
        QVERIFY(w.field->hasFocus());
        QVERIFY(!w.button->isDown());

        w.refuse = false;
        clickButton();
        QCOMPARE(clicked.count(), 1);
        QVERIFY(w.button->hasFocus());
        clickButton();
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(shown.size(), 1);
    }

    // With no click pending when the field refuses, nothing later is lost.
    void laterInputIsNotSwallowed_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("a refusal on Tab") << "tab";
        QTest::newRow("a key into the field") << "key";
        QTest::newRow("a click into the field") << "click field";
    }
    void laterInputIsNotSwallowed()
    {
        QFETCH(QString, first);
        Messages::setResponder([](const Messages::Record &) { return Messages::Answer::Ok; });
        RefusingWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QSignalSpy clicked(w.button, &QPushButton::clicked);
        QSignalSpy fieldClicked(w.field, &MaskEdit::clicked);
        w.field->setFocus();

        if (first == QLatin1String("tab")) {
            QTest::keyClick(w.field, Qt::Key_Tab);
            QVERIFY(w.field->hasFocus());
        } else {
            Application::swallowPendingClick();
            if (first == QLatin1String("key")) {
                QTest::keyClick(w.field, Qt::Key_Right);
            } else {
                w.click(w.field);
                QCOMPARE(fieldClicked.count(), 1);
            }
        }
        w.refuse = false;
        w.click(w.button);
        QCOMPARE(clicked.count(), 1);
    }

    // A message box shown while the press moves the focus takes the release
    // into its modal loop; the clicks in the box are its own, and the next
    // click after it is whole.
    void releaseTakenByAMessageBox_data()
    {
        QTest::addColumn<bool>("swallowFirst");
        QTest::addColumn<bool>("closeWithEnter");
        QTest::newRow("swallowed after the box") << false << false;
        QTest::newRow("swallowed before the box, closed by a click") << true << false;
        QTest::newRow("swallowed before the box, closed with Enter") << true << true;
    }
    void releaseTakenByAMessageBox()
    {
        QFETCH(bool, swallowFirst);
        QFETCH(bool, closeWithEnter);
        RefusingWindow w;
        w.swallowFirst = swallowFirst;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QSignalSpy clicked(w.button, &QPushButton::clicked);
        w.field->setFocus();
        int boxes = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            ++boxes;
            QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, w.inWindow(w.button));
            if (closeWithEnter)
                QTest::keyClick(box, Qt::Key_Return);
            else
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        closer.start(0);
        QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, w.inWindow(w.button));
        closer.stop();
        QCOMPARE(boxes, 1);
        QCOMPARE(clicked.count(), 0);
        // The platform gives the window back its activation when the box
        // closes; the headless one leaves that to the test.
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QVERIFY(w.field->hasFocus());
        QVERIFY(!w.button->isDown());

        w.refuse = false;
        w.click(w.button);
        QCOMPARE(clicked.count(), 1);
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
