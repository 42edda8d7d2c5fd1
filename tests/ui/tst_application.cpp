// The application's idle handler and default error display.

#include "application.h"
#include "exception.h"
#include "messages.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

using orv::Application;
using orv::Messages;

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and data row. The handler and the responder are
    // shared by the whole process and capture locals of the test by reference, so they must be
    // gone before the next event loop runs.
    void cleanup()
    {
        Application::instance().setOnIdle({});
        Messages::setResponder({});
    }

    void idleHandlerRunsWhenTheLoopWaits()
    {
        int calls = 0;
        // Leaving done false asks for another call, so this handler keeps being called for as long
        // as a loop runs.
        Application::instance().setOnIdle([&](bool &done) {
            QVERIFY(done); // comes in true
            ++calls;
            done = false;
        });
        // Installing asks for a call; a loop about to wait makes more.
        QTRY_VERIFY(calls >= 1);
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        // Taken just before the loop starts, so the check below counts calls made in this loop and
        // not the one that installing brought.
        const int before = calls;
        loop.exec();
        QVERIFY(calls > before);
        // The last call left done false, so another call is still wanted.
        QVERIFY(Application::instance().idleWanted());

        // An empty handler detaches the old one; 50 ms of a running loop must then add no call.
        Application::instance().setOnIdle({});
        const int detached = calls;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(calls, detached);
    }

    void idleSoonWakesTheHandler()
    {
        int calls = 0;
        // This handler leaves done true and so asks for nothing more by itself; the later call has
        // to come from idleSoon.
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
        // Takes the place of the message box: the record is kept for the checks and the answer
        // returned at once.
        Messages::setResponder([&](const Messages::Record &r) {
            shown << r;
            return Messages::Answer::Ok;
        });
        bool after = false;
        // handle must catch both kinds of exception and show them. Control then reaches the line
        // after the call, which the flag confirms.
        Application::handle([&] {
            if (ownException)
                throw orv::EOpenComm(QStringLiteral("Port COM3 (/dev/ttyS2) nelze otevřít: zařízení neexistuje"));
            throw std::runtime_error("Invalid argument to date encode");
        });
        after = true;
        QVERIFY(after);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, Messages::Kind::Error);
        QCOMPARE(shown[0].caption, QStringLiteral("Orvelin"));
        // Neither thrown text ends with a full stop; the display adds it, for the program's own
        // exceptions and for standard ones alike.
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
        // Only the first call throws. A second call shows that a failure leaves the handler
        // installed.
        Application::instance().setOnIdle([&](bool &) {
            if (++calls == 1)
                throw orv::ESerialIO(QStringLiteral("v odesílací frontě není místo"));
        });
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("v odesílací frontě není místo."));
        Application::instance().idleSoon();
        QTRY_VERIFY(calls >= 2);
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
