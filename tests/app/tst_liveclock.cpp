// The live clock reads the local time once a second, however often the idle
// handler asks, and wakes the loop when the next second begins.

#include "app/liveclock.h"

#include <QSignalSpy>
#include <QTest>

class TestLiveClock : public QObject {
    Q_OBJECT
private slots:
    void readsOnceASecondAndWakesForTheNext()
    {
        int reads = 0;
        // 10 ms before a second begins.
        const QDateTime late(QDate(2026, 3, 1), QTime(23, 59, 59, 990));
        orv::LiveClock clock([&] {
            ++reads;
            return reads == 1 ? late : late.addMSecs(20);
        });
        QSignalSpy woken(&clock, &orv::LiveClock::secondBegun);

        QCOMPARE(clock.newSecond(), std::optional<QDateTime>(late));
        // The idle passes of an emptying, several to a line.
        for (int pass = 0; pass < 1000; ++pass)
            QCOMPARE(clock.newSecond(), std::nullopt);
        QCOMPARE(reads, 1);

        QVERIFY(woken.wait(1000));
        const std::optional<QDateTime> next = clock.newSecond();
        QVERIFY(next);
        QCOMPARE(next->date(), QDate(2026, 3, 2));
        QCOMPARE(reads, 2);
        QCOMPARE(clock.newSecond(), std::nullopt);
    }
};

QTEST_MAIN(TestLiveClock)
#include "tst_liveclock.moc"
