// Where the lines of an emptying are kept: the capture file byte for byte
// beside the journal, what the capture file refuses to be created as, a write
// that fails, and one read of orvelin.conf for each emptying.

#include "testutil.h"

#include "core/exception.h"
#include "transfer/linerecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using orv::LineRecorder;
using orvtest::fileBytes;
using orvtest::FileSizeLimit;
using orvtest::PrivateHome;
using orvtest::writeFile;

// The message of what `write` throws, nothing when it throws nothing.
template <class Write>
std::optional<QString> failureOf(Write &&write)
{
    try {
        write();
    } catch (const orv::Exception &e) {
        return e.message();
    }
    return std::nullopt;
}

class TestLineRecorder : public QObject {
    Q_OBJECT
private slots:
    void captureAndJournalHoldEveryByteRecorded()
    {
        PrivateHome home;
        QTemporaryDir dir;
        const QString first = dir.filePath("first.cap");
        const QString second = dir.filePath("second.cap");
        writeFile(first, "old contents");

        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);

        LineRecorder recorder;
        recorder.openCapture(first); // an existing file is emptied
        QVERIFY(recorder.capturing());
        QCOMPARE(fileBytes(first), QByteArray());
        recorder.beginJournal();
        QCOMPARE(failureOf([&] { recorder.record(all.left(100)); }), std::nullopt);
        QCOMPARE(failureOf([&] { recorder.record(all.mid(100)); }), std::nullopt);
        // The capture file keeps what the pane shows: LF, CR and the bytes
        // from 31 up; the journal every byte.
        QCOMPARE(fileBytes(first), orv::paneBytes(all));
        QCOMPARE(orv::paneBytes(all), QByteArray("\n\r") + all.mid(31));

        recorder.openCapture(second); // a new name starts the new file at once
        QCOMPARE(fileBytes(second), QByteArray());
        recorder.record("line 2\r\n");
        recorder.closeCapture();
        recorder.record("after capture");
        QCOMPARE(fileBytes(first), orv::paneBytes(all));
        QCOMPARE(fileBytes(second), QByteArray("line 2\r\n"));
        QCOMPARE(home.journal(), all + "line 2\r\nafter capture");

        // Opened again under the same name: emptied again.
        recorder.openCapture(second);
        QCOMPARE(fileBytes(second), QByteArray());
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
        PrivateHome home;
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

        LineRecorder recorder;
        try {
            recorder.openCapture(name);
            QFAIL("the capture file was opened");
        } catch (const orv::Exception &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Soubor %1 nelze vytvořit: ").arg(name)), qPrintable(e.message()));
        }
        QVERIFY(!recorder.capturing());
        recorder.beginJournal();
        QCOMPARE(failureOf([&] { recorder.record("not captured"); }), std::nullopt);
        QCOMPARE(fileBytes(target), QByteArray("keep me"));
        QVERIFY(!QFile::exists(dir.filePath("made-through-the-link")));
    }

    // A capture file that another emptying writes (its capture file, or the
    // journal it runs) is refused before anything in it is emptied; once that
    // emptying has let it go, it is taken, and held in turn.
    void captureHeldByAnotherEmptyingIsRefused_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::newRow("another emptying's capture file") << false;
        QTest::newRow("another emptying's running journal") << true;
    }
    void captureHeldByAnotherEmptyingIsRefused()
    {
        QFETCH(bool, journal);
        PrivateHome home;
        QTemporaryDir dir;
        LineRecorder other;
        QString name = dir.filePath("same.cap");
        if (journal) {
            other.beginJournal();
            other.record("0001 the other's line\r\n");
            name = other.journal().fileName();
        } else {
            other.openCapture(name);
            other.beginJournal();
            other.record("0001 the other's line\r\n");
        }
        LineRecorder recorder;
        const std::optional<QString> failure = failureOf([&] { recorder.begin(orv::FileName(name)); });
        QCOMPARE(failure, QStringLiteral("Soubor %1 nelze vytvořit: soubor je zamčený: zapisuje do něj jiné "
                                         "vyprazdňování nebo jiný program").arg(name));
        QVERIFY(!recorder.capturing());
        QCOMPARE(fileBytes(name), QByteArray("0001 the other's line\r\n"));

        if (journal)
            other.closeJournal();
        else
            other.closeCapture();
        recorder.begin(orv::FileName(name));
        QVERIFY(recorder.capturing());
        QCOMPARE(fileBytes(name), QByteArray());
        QVERIFY_THROWS_EXCEPTION(orv::Exception, other.openCapture(name));
    }

    // A capture file left open (its box unticked before "Zruš") goes on
    // taking what the pane shows, the lines of the next emptying without a
    // capture of its own too; a new capture file takes its place.
    void captureLeftOpenTakesTheNextEmptying()
    {
        PrivateHome home;
        QTemporaryDir dir;
        LineRecorder recorder;
        recorder.begin(orv::FileName(dir.filePath("left.cap")));
        recorder.record("first\r");
        recorder.begin(std::nullopt);
        QVERIFY(recorder.capturing());
        recorder.record("\nsecond\r");
        QCOMPARE(fileBytes(dir.filePath("left.cap")), QByteArray("first\r\nsecond\r"));
        recorder.begin(orv::FileName(dir.filePath("new.cap")));
        recorder.record("\nthird\r");
        QCOMPARE(fileBytes(dir.filePath("left.cap")), QByteArray("first\r\nsecond\r"));
        QCOMPARE(fileBytes(dir.filePath("new.cap")), QByteArray("\nthird\r"));
    }

    void newNameThatCannotBeCreatedEndsCapture()
    {
        PrivateHome home;
        QTemporaryDir dir;
        LineRecorder recorder;
        recorder.openCapture(dir.filePath("good.cap"));
        recorder.beginJournal();
        recorder.record("kept");
        QVERIFY_THROWS_EXCEPTION(orv::Exception, recorder.openCapture(dir.filePath("missing/bad.cap")));
        QVERIFY(!recorder.capturing());
        recorder.record(" not captured");
        QCOMPARE(fileBytes(dir.filePath("good.cap")), QByteArray("kept"));
    }

    // The capture file holds more than the journal (a fill's echo went into
    // it), so that under a file size limit it alone cannot take the line:
    // the line is in the journal, the capture file ends with its last whole
    // write, and the capture is over.
    void failedCaptureWriteIsReportedAndEndsCapture()
    {
        PrivateHome home;
        QTemporaryDir dir;
        const QString name = dir.filePath("ZIR.CAP");
        LineRecorder recorder;
        recorder.openCapture(name);
        recorder.beginJournal();
        const QByteArray echo(60, 'e');
        const QByteArray line = QByteArray(54, 'a') + "\r\n";
        std::optional<QString> failure;
        {
            FileSizeLimit limit(100);
            QCOMPARE(failureOf([&] { recorder.capture(echo); }), std::nullopt);
            failure = failureOf([&] { recorder.record(line); }); // only part of it fits under the limit
        }
        QVERIFY(failure);
        QVERIFY2(failure->startsWith(QStringLiteral("Do souboru %1 nelze zapisovat: ").arg(name))
                     && failure->endsWith(QStringLiteral("; ukládání do souboru je vypnuto")),
                 qPrintable(*failure));
        QVERIFY(!recorder.capturing());
        QCOMPARE(fileBytes(name), echo);
        QCOMPARE(home.journal(), line);
        // The capture is off now: later lines neither fail nor reach it.
        QCOMPARE(failureOf([&] { recorder.record(line); }), std::nullopt);
        QCOMPARE(failureOf([&] { recorder.capture(line); }), std::nullopt);
        QCOMPARE(fileBytes(name), echo);
        QCOMPARE(home.journal(), line + line);
    }

    // orvelin.conf is read once for an emptying, when its capture file is
    // opened or else when its journal begins; the next emptying reads it
    // anew, as does one whose start was given up.
    void settingsReadOncePerEmptying()
    {
        PrivateHome home;
        QTemporaryDir dir;
        const auto journalIn = [&](const QString &folder) {
            home.writeConfig("[journal]\nfolder=" + QFile::encodeName(home.path(folder)) + "\n");
        };
        const auto journalFolder = [](const LineRecorder &recorder) {
            return QFileInfo(recorder.journal().fileName()).dir().dirName();
        };
        LineRecorder recorder;
        journalIn("first");
        recorder.openCapture(dir.filePath("zir.cap"));
        journalIn("second");
        recorder.beginJournal();
        recorder.record("line\r");
        QCOMPARE(journalFolder(recorder), QStringLiteral("first"));

        recorder.beginJournal();
        recorder.record("line\r");
        QCOMPARE(journalFolder(recorder), QStringLiteral("second"));

        recorder.openCapture(dir.filePath("zir.cap"));
        recorder.forgetSettings();
        journalIn("third");
        recorder.beginJournal();
        recorder.record("line\r");
        QCOMPARE(journalFolder(recorder), QStringLiteral("third"));
    }
};

QTEST_GUILESS_MAIN(TestLineRecorder)
#include "tst_linerecorder.moc"
