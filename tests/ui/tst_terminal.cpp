// The terminal pane: rows as a terminal shows them, and capture into a file.

#include "exception.h"
#include "terminal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

} // namespace

class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("lines ended CR LF") << QByteArray("0001 first\r\n0002 second\r\n")
                                           << QStringList{"0001 first", "0002 second", ""};
        QTest::newRow("LF CR, as file lines go out") << QByteArray("abc\n\r\n\r") << QStringList{"abc", "", ""};
        QTest::newRow("CR alone writes over") << QByteArray("abcdef\rXY") << QStringList{"XYcdef"};
        QTest::newRow("Windows-1250 text") << QByteArray("Testovac\xed sekvence") << QStringList{"Testovací sekvence"};
        QTest::newRow("past the last column wraps") << QByteArray(82, 'x') << QStringList{QString(80, 'x'), "xx"};
    }
    void rows()
    {
        QFETCH(QByteArray, written);
        QFETCH(QStringList, rows);
        orv::Terminal pane;
        pane.setPageSize(25, 80);
        pane.write(written);
        QCOMPARE(pane.rows().mid(0, rows.size()), rows);
    }

    void scrollsAtTheFootOfThePage()
    {
        orv::Terminal pane;
        pane.setPageSize(3, 10);
        pane.write("1\r\n2\r\n3\r\n4");
        QCOMPARE(pane.rows(), (QStringList{"2", "3", "4"}));
        pane.clear();
        pane.write("x");
        QCOMPARE(pane.rows(), (QStringList{"x", "", ""}));
    }

    void captureHoldsWhatThePaneWasGiven()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("first.cap");
        const QString second = dir.filePath("second.cap");
        QFile old(first);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();

        orv::Terminal pane;
        pane.write("before ");
        pane.setCaptureFile(first);
        pane.setCapture(true); // an existing file is emptied
        QCOMPARE(fileBytes(first), QByteArray());
        pane.write("line 1\r\n");
        QCOMPARE(fileBytes(first), QByteArray("line 1\r\n"));

        pane.setCaptureFile(second); // a new name while on starts the new file
        pane.write("line 2\r\n");
        pane.setCapture(false);
        pane.write("after");
        QCOMPARE(fileBytes(first), QByteArray("line 1\r\n"));
        QCOMPARE(fileBytes(second), QByteArray("line 2\r\n"));
    }

    void fileThatCannotBeCreatedLeavesCaptureOff()
    {
        orv::Terminal pane;
        pane.setCaptureFile(QStringLiteral("/nonexistent/folder/ZIR.CAP"));
        QVERIFY_THROWS_EXCEPTION(orv::Exception, pane.setCapture(true));
        QVERIFY(!pane.capture());
    }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
