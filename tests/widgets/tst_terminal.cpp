// The terminal pane: rows as a terminal shows them, what screen readers are
// told, painting only what changed, and capture into a file byte for byte,
// with its failures.

#include "testutil.h"
#include "core/exception.h"
#include "widgets/terminal.h"

#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using orvtest::FileSizeLimit;

using orvtest::writeFile;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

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

    void captureHoldsEveryByteWritten()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("first.cap");
        const QString second = dir.filePath("second.cap");
        writeFile(first, "old contents");

        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);

        orv::Terminal pane;
        pane.write("before capture ");
        pane.setCaptureFile(first);
        QVERIFY(!pane.capture());
        pane.setCapture(true); // an existing file is emptied
        QVERIFY(pane.capture());
        QCOMPARE(fileBytes(first), QByteArray());
        pane.write(all.left(100));
        pane.write(all.mid(100));
        QCOMPARE(fileBytes(first), all);

        pane.setCaptureFile(second); // a new name while on starts the new file at once
        QCOMPARE(fileBytes(second), QByteArray());
        pane.write("line 2\r\n");
        pane.setCapture(false);
        pane.write("after capture");
        QCOMPARE(fileBytes(first), all);
        QCOMPARE(fileBytes(second), QByteArray("line 2\r\n"));

        // Switched on again under the same name: emptied again.
        pane.setCapture(true);
        QCOMPARE(fileBytes(second), QByteArray());
        pane.setCapture(false);

        pane.setCaptureFile(QString(300, QLatin1Char('n')));
        QCOMPARE(pane.captureFile().size(), 255);
    }

    void captureRefusesWhatIsNotAFileItCanCreate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("link to nowhere") << "dangling link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device node") << "device";
        QTest::newRow("folder that does not exist") << "missing folder";
    }
    void captureRefusesWhatIsNotAFileItCanCreate()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        writeFile(target, "keep me");
        QString name = dir.filePath("ZIR.CAP");
        if (kind == "link")
            QVERIFY(QFile::link(target, name));
        else if (kind == "dangling link")
            QVERIFY(QFile::link(dir.filePath("made-through-the-link"), name));
        else if (kind == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir(dir.path()).mkdir("ZIR.CAP"));
        else if (kind == "device")
            name = QStringLiteral("/dev/null");
        else
            name = dir.filePath("no/such/folder/ZIR.CAP");

        orv::Terminal pane;
        pane.setCaptureFile(name);
        try {
            pane.setCapture(true);
            QFAIL("capture was switched on");
        } catch (const orv::Exception &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Soubor %1 nelze vytvořit: ").arg(name)), qPrintable(e.message()));
        }
        QVERIFY(!pane.capture());
        pane.write("not captured");
        QCOMPARE(fileBytes(target), QByteArray("keep me"));
        QVERIFY(!QFile::exists(dir.filePath("made-through-the-link")));
    }

    void newNameThatCannotBeCreatedEndsCapture()
    {
        QTemporaryDir dir;
        orv::Terminal pane;
        pane.setCaptureFile(dir.filePath("good.cap"));
        pane.setCapture(true);
        pane.write("kept");
        QVERIFY_THROWS_EXCEPTION(orv::Exception, pane.setCaptureFile(dir.filePath("missing/bad.cap")));
        QVERIFY(!pane.capture());
        pane.write(" not captured");
        QCOMPARE(fileBytes(dir.filePath("good.cap")), QByteArray("kept"));
    }

    void failedCaptureWriteIsReportedAndEndsCapture()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("ZIR.CAP");
        orv::Terminal pane;
        pane.setCaptureFile(name);
        pane.setCapture(true);
        const QByteArray line = QByteArray(54, 'a') + "\r\n";
        QString message;
        {
            FileSizeLimit limit(100);
            pane.write(line);
            try {
                pane.write(line); // only part of it fits under the limit
            } catch (const orv::ECaptureWrite &e) {
                message = e.message();
            }
        }
        QVERIFY2(message.startsWith(QStringLiteral("Do souboru %1 nelze zapisovat: ").arg(name)), qPrintable(message));
        QVERIFY(!pane.capture());
        // The file ends with the last whole write; the pane shows both lines.
        QCOMPARE(fileBytes(name), line);
        QCOMPARE(pane.rows().mid(0, 3), (QStringList{QString(54, 'a'), QString(54, 'a'), ""}));
        // Capture is off now: later writes neither fail nor reach the file.
        pane.write(line);
        QCOMPARE(fileBytes(name), line);
    }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
