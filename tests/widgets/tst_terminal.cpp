// The terminal pane as a widget: the rows of the page that fit its height in
// view, and painting only what changed. The text itself is the screen
// model's (tests/models).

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
    // The view is as high as the pane, also when the pane was sized while
    // hidden (no resize event has come yet), and follows the row being
    // written.
    void viewFollowsTheRowBeingWritten()
    {
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        QCOMPARE(pane.visibleRowCount(), 15);

        pane.write(numberedLines(1, 3));
        QCOMPARE(pane.visibleRows().mid(0, 4), (QStringList{"line 1", "line 2", "line 3", ""}));
        pane.write(numberedLines(4, 30));
        QCOMPARE(pane.model().cursorRow(), 24);
        QCOMPARE(pane.visibleRows().size(), 15);
        QCOMPARE(pane.visibleRows().first(), QStringLiteral("line 17"));
        pane.write("partial");
        QCOMPARE(pane.visibleRows().last(), QStringLiteral("partial"));
        QCOMPARE(pane.visibleText().section(QLatin1Char('\n'), -1), QStringLiteral("partial"));

        // Taller: more rows of the page above the one being written.
        pane.resize(400, 216 + 5 * 14);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCOMPARE(pane.visibleRowCount(), 20);
        QCOMPARE(pane.visibleRows().first(), QStringLiteral("line 12"));
        QCOMPARE(pane.visibleRows().last(), QStringLiteral("partial"));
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
