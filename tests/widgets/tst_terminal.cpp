// The terminal pane as a widget: the rows of the page that fit its height in
// view, and painting only what changed. The text itself is the screen
// model's (tests/models).

#include "widgets/terminal.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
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

        // A line that makes the view scroll paints the row that came in at
        // the foot; the rows above are moved, not painted again.
        pane.write(numberedLines(3, 15));
        pane.paintNow();
        pane.painted.clear();
        pane.write("\r\nscrolled");
        pane.paintNow();
        QCOMPARE(pane.painted, QList<QRegion>{QRegion(pane.pageRowRect(15))});
        QCOMPARE(pane.visibleRows().last(), QStringLiteral("scrolled"));

        // So does the page's own scroll, once the cursor is at its foot.
        pane.write(numberedLines(17, 40));
        pane.paintNow();
        pane.painted.clear();
        pane.write("\r\nat the foot");
        pane.paintNow();
        QCOMPARE(pane.painted, QList<QRegion>{QRegion(pane.pageRowRect(24))});
        QCoreApplication::processEvents();
    }

    // Painted piece by piece, each piece at once, the pane shows what it
    // shows when it is drawn whole: the rows moved by scrolls land where the
    // text is, through the view's scroll, the page's, a full buffer, rows
    // that wrap, a clearing and a view that shrinks.
    void piecesPaintedAtOnceShowTheWholePane_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("shrinkAfter");
        const auto lineByLine = [](int first, int last) {
            QByteArrayList pieces;
            for (int n = first; n <= last; ++n)
                pieces << "\nline " + QByteArray::number(n) + "\r";
            return pieces;
        };
        QTest::newRow("the view scrolls") << lineByLine(1, 20) << -1;
        QTest::newRow("the page scrolls, the buffer fills") << lineByLine(1, 230) << -1;
        QTest::newRow("several rows at once") << QByteArrayList{numberedLines(1, 14), numberedLines(15, 17) + "x",
                                                                numberedLines(18, 22)}
                                              << -1;
        QTest::newRow("rows that wrap") << QByteArrayList{numberedLines(1, 13), QByteArray(130, 'w'), "\r\nend",
                                                          QByteArray(170, 'v')}
                                        << -1;
        QTest::newRow("cleared and written again") << (lineByLine(1, 30) << QByteArray() << lineByLine(31, 50)) << -1;
        QTest::newRow("a view that shrinks") << lineByLine(1, 40) << 20;
    }
    void piecesPaintedAtOnceShowTheWholePane()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, shrinkAfter);
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCoreApplication::processEvents();
        for (int i = 0; i < pieces.size(); ++i) {
            if (pieces.at(i).isEmpty())
                pane.clear();
            else
                pane.write(pieces.at(i));
            pane.paintNow();
            if (i == shrinkAfter) {
                pane.resize(400, 216 - 5 * 14);
                QCoreApplication::processEvents();
            }
        }
        const QImage shown = pane.screen()->grabWindow(pane.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), whole.size());
        QVERIFY(shown == whole);
    }


    // Every byte the pane can show, in the window's font, drawn as the text
    // layout draws it, the characters the font lacks and the soft hyphen
    // among them.
    void rowsDrawnAsTheTextLayoutDraws()
    {
        orv::Terminal pane;
        placeAsOnTheWindow(pane);
        QFont fixed(QStringLiteral("Liberation Mono"));
        fixed.setPixelSize(11);
        fixed.setStyleHint(QFont::TypeWriter);
        pane.setFont(fixed);
        // The bytes shown as pictures of control characters or that the code
        // page leaves undefined, a row of them; the soft hyphen among letters;
        // every other byte in rows of 50; a line of the device.
        const QByteArray apart("\x81\x83\x88\x90\x98\x7f\xad");
        QByteArray controls = apart.left(6), plain;
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20 && b != '\r' && b != '\n')
                controls += char(b);
            else if (b >= 0x20 && !apart.contains(char(b)))
                plain += char(b);
        }
        QByteArray bytes = controls + "\r\nab\xad" "cd\xad\xadxyz\r\n";
        for (qsizetype at = 0; at < plain.size(); at += 50)
            bytes += plain.mid(at, 50) + "\r\n";
        pane.write(bytes + "0001**Testovac\xed sekvence pro testov\xe1n\xed ZIR 01/02**0001");
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        const QImage shown = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QFontMetrics metrics(fixed);
        const int baseline = (pane.cellHeight() - metrics.height()) / 2 + metrics.ascent();
        for (int row = 0; row < 8; ++row) {
            const QRect area = pane.pageRowRect(row);
            QImage drawn(area.size(), QImage::Format_RGB32);
            drawn.fill(pane.palette().color(QPalette::Base));
            QPainter painter(&drawn);
            painter.setFont(fixed);
            painter.setPen(pane.palette().color(QPalette::Text));
            painter.drawText(QPointF(2, baseline), pane.model().pageRowText(row));
            painter.end();
            QVERIFY2(shown.copy(area) == drawn, qPrintable(pane.model().pageRowText(row)));
        }
    }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
