// Enter presses a button as Space does: once, when the key is let go.

#include "widgets/pushbutton.h"

#include <QSignalSpy>
#include <QTest>

class TestPushButton : public QObject {
    Q_OBJECT
private slots:
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
        QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << 0;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        orv::PushButton button("Nastav");
        QSignalSpy clicked(&button, &QPushButton::clicked);
        const auto k = Qt::Key(key);
        const auto m = Qt::KeyboardModifiers(modifiers);
        QTest::sendKeyEvent(QTest::Press, &button, k, QString(), m);
        // Down, not yet clicked, as a held Space leaves it.
        QCOMPARE(clicked.size(), 0);
        // Held down: the repeats press nothing more.
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, k, m, QString(), true);
            QApplication::sendEvent(&button, &repeat);
            QKeyEvent repeatUp(QEvent::KeyRelease, k, m, QString(), true);
            QApplication::sendEvent(&button, &repeatUp);
        }
        QCOMPARE(clicked.size(), 0);
        QTest::sendKeyEvent(QTest::Release, &button, k, QString(), m);
        QTEST(int(clicked.size()), "clicks");
    }
};

QTEST_MAIN(TestPushButton)
#include "tst_pushbutton.moc"
