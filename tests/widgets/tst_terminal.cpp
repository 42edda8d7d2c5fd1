// The terminal pane: rows as a terminal shows them, what screen readers are
// told, and painting only what changed.

#include "widgets/terminal.h"

#include <QPaintEvent>
#include <QTest>

namespace {

QByteArray numberedLines(int first, int last)
{
    QByteArray bytes;
    for (int n = first; n <= last; ++n)
        bytes += "line " + QByteArray::number(n) + "\r\n";
    return bytes;
}

// The pane as the window places it: 400 x 216 with a 2-pixel frame gives 15
// rows of 14 pixels in view.
void placeAsOnTheWindow(orv::Terminal &pane)
{
    pane.setBufferSize(200, 80, 25);
    pane.setDisplayColumns(57);
    pane.setCellHeight(14);
    pane.resize(400, 216);
}

// Records the region of every paint.
class WatchedTerminal : public orv::Terminal {
public:
    QList<QRegion> painted;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        painted << event->region();
        orv::Terminal::paintEvent(event);
    }
};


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
        QTest::newRow("LF alone keeps the column") << QByteArray("ab\ncd") << QStringList{"ab", "  cd"};
        QTest::newRow("Windows-1250 text") << QByteArray("Testovac\xed sekvence pro testov\xe1n\xed")
                                           << QStringList{"Testovací sekvence pro testování"};
        QTest::newRow("Czech letters") << QByteArray("\x8a\x9a\xc8\xe8\xd8\xf8\x8e\x9e\xdd\xfd\xcc\xec\xd9\xf9\xd2\xf2\x8d\x9d")
                                       << QStringList{"ŠšČčŘřŽžÝýĚěŮůŇňŤť"};
        QTest::newRow("control bytes take a visible cell") << QByteArray("a\x1f\x1b" "b\x7f")
                                                         << QStringList{QStringLiteral("a\u241f\u241bb\u2421")};
        QTest::newRow("past the last column wraps") << QByteArray(82, 'x') << QStringList{QString(80, 'x'), "xx"};
    }
    void rows()
    {
        QFETCH(QByteArray, written);
        QFETCH(QStringList, rows);
        orv::Terminal pane;
        pane.write(written);
        QCOMPARE(pane.rows().mid(0, rows.size()), rows);
    }

    void viewFollowsTheRowBeingWritten()
    {
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        QCOMPARE(pane.visibleRowCount(), 15);

        pane.write(numberedLines(1, 3));
        QCOMPARE(pane.visibleRows().mid(0, 4), (QStringList{"line 1", "line 2", "line 3", ""}));

        // Past the foot of the view, then past the foot of the page: the row
        // being written stays the last in view.
        pane.write(numberedLines(4, 30));
        QCOMPARE(pane.cursorRow(), 24);
        QCOMPARE(pane.visibleRows().first(), QStringLiteral("line 17"));
        QCOMPARE(pane.visibleRows().last(), QString());
        pane.write("partial");
        QCOMPARE(pane.visibleRows().last(), QStringLiteral("partial"));

        // Only the shown columns are in view; the row holds all 80.
        pane.write("\r" + QByteArray(80, 'y'));
        QCOMPARE(pane.visibleRows().last(), QString(57, 'y'));
        QCOMPARE(pane.rows().last(), QString(80, 'y'));
    }

    void bufferKeepsItsLast200Rows()
    {
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        pane.write(numberedLines(1, 230));
        const QStringList rows = pane.rows();
        QCOMPARE(rows.size(), 200);
        QCOMPARE(rows.first(), QStringLiteral("line 32"));
        QCOMPARE(rows.at(198), QStringLiteral("line 230"));
        QCOMPARE(rows.last(), QString());
        // The rows that were dropped and reused come back blank.
        pane.write("z");
        QCOMPARE(pane.rows().last(), QStringLiteral("z"));
    }

    void clearMovesTheTextOutOfView_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("a few lines") << 3;
        QTest::newRow("past the view") << 20;
        QTest::newRow("past the page") << 40;
        QTest::newRow("nothing written") << 0;
    }
    void clearMovesTheTextOutOfView()
    {
        QFETCH(int, lines);
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        if (lines)
            pane.write(numberedLines(1, lines) + "unfinished");
        pane.clear();
        QCOMPARE(pane.visibleRows(), QStringList(15, QString()));
        QCOMPARE(pane.cursorRow(), 0);
        QCOMPARE(pane.cursorColumn(), 0);
        if (lines) {
            const QStringList rows = pane.rows();
            QVERIFY(rows.contains(QStringLiteral("line %1").arg(lines)));
            QVERIFY(rows.contains(QStringLiteral("unfinished")));
        }
        pane.write("again\r\nnext");
        QCOMPARE(pane.visibleRows().mid(0, 3), (QStringList{"again", "next", ""}));
    }

    // A screen reader that applies every change it is told of to the text it
    // read first ends with the text in view, through writes, overwrites,
    // wraps, scrolls and clearing.
    void screenReaderChangesAddUpToTheView()
    {
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        QString mirror;
        QList<orv::ViewTextChange> changes;
        const auto follow = [&](const QByteArray &bytes) {
            const QString before = pane.visibleText();
            const qint64 top = pane.firstVisibleLine();
            if (bytes.isEmpty())
                pane.clear();
            else
                pane.write(bytes);
            changes = orv::viewTextChanges(before, top, pane.visibleText(), pane.firstVisibleLine());
            for (const orv::ViewTextChange &c : std::as_const(changes)) {
                QCOMPARE(mirror.mid(c.position, c.removed.size()), c.removed);
                mirror.replace(c.position, c.removed.size(), c.inserted);
            }
            QCOMPARE(mirror, pane.visibleText());
        };

        follow("0001 first\r\n");
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().inserted, QStringLiteral("0001 first"));
        follow("0002 second\r\n");
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().position, 10);
        QCOMPARE(changes.first().inserted, QStringLiteral("\n0002 second"));
        follow("over\r");
        follow(QByteArray(100, 'w') + "\r\n");
        for (int n = 3; n <= 40; ++n) {
            follow(QByteArray("line ") + QByteArray::number(n) + "\r\n");
            // Once the view scrolls, a reader hears of the row that left and
            // the row that came, not of the whole view again.
            if (n > 20) {
                QCOMPARE(changes.size(), 2);
                QCOMPARE(changes.at(0).position, 0);
                QCOMPARE(changes.at(0).inserted, QString());
                QCOMPARE(changes.at(1).removed, QString());
                QCOMPARE(changes.at(1).inserted, QStringLiteral("\nline %1").arg(n));
            }
        }
        follow(QByteArray());
        QCOMPARE(mirror, QString());
        follow("after clearing");
        QCOMPARE(mirror, QStringLiteral("after clearing"));
    }

    void paintNowPaintsOnlyTheChangedRows()
    {
        WatchedTerminal pane;
        placeAsOnTheWindow(pane);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QTRY_VERIFY(!pane.painted.isEmpty());
        QCoreApplication::processEvents();
        pane.painted.clear();

        // Painted at once, without the event loop, and only the row written.
        pane.write("0001 first line");
        QVERIFY(pane.painted.isEmpty());
        pane.paintNow();
        QCOMPARE(pane.painted.size(), 1);
        QCOMPARE(pane.painted.first().boundingRect(), pane.pageRowRect(0));

        // A line end moves the cursor but changes no text of the rows above.
        pane.painted.clear();
        pane.write("\r\n0002 second line");
        pane.paintNow();
        QCOMPARE(pane.painted.size(), 1);
        QCOMPARE(pane.painted.first().boundingRect(), pane.pageRowRect(1));

        // Nothing changed: nothing painted.
        pane.painted.clear();
        pane.paintNow();
        pane.write("\r");
        pane.paintNow();
        QVERIFY(pane.painted.isEmpty());

        // A line that makes the view scroll repaints the view.
        pane.write(numberedLines(3, 15));
        pane.paintNow();
        pane.painted.clear();
        pane.write("\r\nscrolled");
        pane.paintNow();
        QCOMPARE(pane.painted.size(), 1);
        QVERIFY(pane.painted.first().contains(pane.contentsRect()));
        QCOMPARE(pane.visibleRows().last(), QStringLiteral("scrolled"));
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
