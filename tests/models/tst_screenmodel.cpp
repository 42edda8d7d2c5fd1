// The terminal pane's screen without the pane: rows as a terminal shows them,
// the view that follows the row being written, the buffer's last rows,
// clearing, what changed for the next paint, and what screen readers are told.

#include "models/screenmodel.h"

#include <QTest>

using orv::ScreenChanges;
using orv::ScreenModel;

namespace {

QByteArray numberedLines(int first, int last)
{
    QByteArray bytes;
    for (int n = first; n <= last; ++n)
        bytes += "line " + QByteArray::number(n) + "\r\n";
    return bytes;
}

// The screen as the window's pane has it: 200 rows of 80 columns, a page of
// 25, and 15 rows of 57 columns in view.
void placeAsOnTheWindow(ScreenModel &screen)
{
    screen.setBufferSize(200, 80, 25);
    screen.setDisplayColumns(57);
    screen.setViewRows(15);
    screen.moveView();
}

} // namespace

class TestScreenModel : public QObject {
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
        ScreenModel screen;
        screen.write(written);
        QCOMPARE(screen.rows().mid(0, rows.size()), rows);
    }

    void viewFollowsTheRowBeingWritten()
    {
        ScreenModel screen;
        placeAsOnTheWindow(screen);

        screen.write(numberedLines(1, 3));
        QCOMPARE(screen.visibleRows().mid(0, 4), (QStringList{"line 1", "line 2", "line 3", ""}));

        // Past the foot of the view, then past the foot of the page: the row
        // being written stays the last in view.
        screen.write(numberedLines(4, 30));
        QCOMPARE(screen.cursorRow(), 24);
        QCOMPARE(screen.visibleRows().first(), QStringLiteral("line 17"));
        QCOMPARE(screen.visibleRows().last(), QString());
        screen.write("partial");
        QCOMPARE(screen.visibleRows().last(), QStringLiteral("partial"));

        // Only the shown columns are in view; the row holds all 80.
        screen.write("\r" + QByteArray(80, 'y'));
        QCOMPARE(screen.visibleRows().last(), QString(57, 'y'));
        QCOMPARE(screen.rows().last(), QString(80, 'y'));

        // A taller view shows more of the page above the row being written.
        screen.setViewRows(20);
        screen.moveView();
        QCOMPARE(screen.visibleRows().size(), 20);
        QCOMPARE(screen.visibleRows().first(), QStringLiteral("line 12"));
        QCOMPARE(screen.visibleRows().last(), QString(57, 'y'));
    }

    void bufferKeepsItsLast200Rows()
    {
        ScreenModel screen;
        placeAsOnTheWindow(screen);
        screen.write(numberedLines(1, 230));
        const QStringList rows = screen.rows();
        QCOMPARE(rows.size(), 200);
        QCOMPARE(rows.first(), QStringLiteral("line 32"));
        QCOMPARE(rows.at(198), QStringLiteral("line 230"));
        QCOMPARE(rows.last(), QString());
        // The rows that were dropped and reused come back blank.
        screen.write("z");
        QCOMPARE(screen.rows().last(), QStringLiteral("z"));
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
        ScreenModel screen;
        placeAsOnTheWindow(screen);
        if (lines)
            screen.write(numberedLines(1, lines) + "unfinished");
        screen.clear();
        QCOMPARE(screen.visibleRows(), QStringList(15, QString()));
        QCOMPARE(screen.cursorRow(), 0);
        QCOMPARE(screen.cursorColumn(), 0);
        if (lines) {
            const QStringList rows = screen.rows();
            QVERIFY(rows.contains(QStringLiteral("line %1").arg(lines)));
            QVERIFY(rows.contains(QStringLiteral("unfinished")));
        }
        screen.write("again\r\nnext");
        QCOMPARE(screen.visibleRows().mid(0, 3), (QStringList{"again", "next", ""}));
    }

    // What the widget on top paints next: the rows in view whose text
    // changed, after a scroll of what stays in view, with the rows that came
    // in at the foot; or the whole view.
    void changesNameWhatToPaint_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("scrolled");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("text on one row") << QByteArray() << QByteArray("0001 first") << false << 0 << QList<int>{0};
        QTest::newRow("a line end changes no text") << QByteArray("0001 first") << QByteArray("\r\n") << false << 0
                                                    << QList<int>{};
        QTest::newRow("the same text again") << QByteArray("abc") << QByteArray("\rabc") << false << 0 << QList<int>{};
        QTest::newRow("text on two rows") << QByteArray() << QByteArray("a\r\nb") << false << 0 << QList<int>{0, 1};
        QTest::newRow("the view scrolls") << numberedLines(1, 14) << QByteArray("\r\nscrolled") << false << 1
                                          << QList<int>{15};
        QTest::newRow("rows written, then the view scrolls")
            << numberedLines(1, 13) << QByteArray("13th\r\n14th\r\nscrolled\r\n") << false << 2
            << QList<int>{13, 14, 15, 16};
        QTest::newRow("the page scrolls") << numberedLines(1, 24) << QByteArray("\r\n") << false << 1
                                          << QList<int>{24};
        QTest::newRow("a scroll of the whole view") << numberedLines(1, 10) << numberedLines(11, 40) << true << 0
                                                    << QList<int>{};
        QTest::newRow("text that wraps") << QByteArray() << QByteArray(82, 'x') << false << 0 << QList<int>{0, 1};
    }
    void changesNameWhatToPaint()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, written);
        ScreenModel screen;
        placeAsOnTheWindow(screen);
        screen.write(before);
        screen.takeChanges();
        screen.write(written);
        const ScreenChanges changes = screen.takeChanges();
        QTEST(changes.all, "all");
        QTEST(changes.scrolled, "scrolled");
        QTEST(changes.rows, "rows");
        QVERIFY(screen.takeChanges().isEmpty());
    }

    // A screen reader that applies every change it is told of to the text it
    // read first ends with the text in view, through writes, overwrites,
    // wraps, scrolls and clearing.
    void screenReaderChangesAddUpToTheView()
    {
        ScreenModel screen;
        placeAsOnTheWindow(screen);
        QString mirror;
        QList<orv::ViewTextChange> changes;
        const auto follow = [&](const QByteArray &bytes) {
            const QString before = screen.visibleText();
            const qint64 top = screen.firstVisibleLine();
            if (bytes.isEmpty())
                screen.clear();
            else
                screen.write(bytes);
            changes = orv::viewTextChanges(before, top, screen.visibleText(), screen.firstVisibleLine());
            for (const orv::ViewTextChange &c : std::as_const(changes)) {
                QCOMPARE(mirror.mid(c.position, c.removed.size()), c.removed);
                mirror.replace(c.position, c.removed.size(), c.inserted);
            }
            QCOMPARE(mirror, screen.visibleText());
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
};

QTEST_APPLESS_MAIN(TestScreenModel)
#include "tst_screenmodel.moc"
