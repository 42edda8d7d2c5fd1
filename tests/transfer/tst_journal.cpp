// The journal of emptyings as a file of its own: its folder from the
// settings file, a file made anew at the first bytes and never through a
// link, and the oldest files removed over the limit, never a running one.

#include "testutil.h"

#include "core/exception.h"
#include "storage/fileio.h"
#include "storage/inifile.h"
#include "transfer/journal.h"
#include "settings/programconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using orv::Journal;
using orv::JournalSettings;

namespace {

// A file of `size` bytes that takes no room on the disk, last changed at
// `changed` (seconds since the epoch).
void sparseFile(const QString &path, qint64 size, qint64 changed)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::ftruncate(fd, size), 0);
    const timespec times[2] = {{changed, 0}, {changed, 0}};
    QCOMPARE(::futimens(fd, times), 0);
    ::close(fd);
}

mode_t mode(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void settings_data()
    {
        QTest::addColumn<QByteArray>("config"); // null: no settings file
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("folder"); // relative to the test's home
        QTest::addColumn<bool>("sync");      // [files] sync=, for the journal and the capture file
        QTest::newRow("no settings file") << QByteArray() << true << "data/orvelin/vyber" << true;
        QTest::newRow("other sections only") << QByteArray("[ports]\nx=1\n") << true << "data/orvelin/vyber" << true;
        QTest::newRow("turned off") << QByteArray("[journal]\nenabled=false\n") << false << "data/orvelin/vyber"
                                    << true;
        QTest::newRow("turned off, as people write it") << QByteArray("[journal]\r\nenabled = no\r\n") << false
                                                        << "data/orvelin/vyber" << true;
        QTest::newRow("a word that is no yes or no leaves it on") << QByteArray("[journal]\nenabled=maybe\n") << true
                                                                  << "data/orvelin/vyber" << true;
        QTest::newRow("moved") << QByteArray("[journal]\nfolder=@/elsewhere\n") << true << "elsewhere" << true;
        QTest::newRow("no syncing") << QByteArray("[files]\nsync=false\n") << true << "data/orvelin/vyber" << false;
        QTest::newRow("syncing, as people write it") << QByteArray("[files]\nsync = Yes\n") << true
                                                     << "data/orvelin/vyber" << true;
        QTest::newRow("a word that is no yes or no keeps syncing") << QByteArray("[files]\nsync=sometimes\n") << true
                                                                   << "data/orvelin/vyber" << true;
    }
    void settings()
    {
        orvtest::PrivateHome home;
        QFETCH(QByteArray, config);
        if (!config.isNull())
            home.writeConfig(config.replace('@', QFile::encodeName(home.path("."))));
        const JournalSettings s = orv::journalSettings();
        QTEST(s.enabled, "enabled");
        QFETCH(QString, folder);
        QCOMPARE(QDir::cleanPath(s.folder), home.path(folder));
        QTEST(s.sync, "sync");
        QTEST(orv::syncWanted(orv::IniFile::read(orv::programIniPath())), "sync");
        QCOMPARE(orv::programIniPath(), home.path("config/orvelin/orvelin.conf"));
    }

    void fileIsMadeAtTheFirstBytesNamedByTheStart()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("a/vyber");
        const QDateTime start(QDate(2026, 12, 16), QTime(21, 5, 33));
        const mode_t saved = ::umask(027);
        Journal journal;
        journal.begin({true, folder}, start);
        journal.write({});
        QVERIFY(!QFileInfo::exists(folder)); // nothing came: no file, no folder
        journal.write("0001 line");
        journal.write("\r\n0002 line");
        ::umask(saved);
        const QString name = folder + "/2026-12-16_21-05-33.cap";
        QCOMPARE(journal.fileName(), name);
        QCOMPARE(readAll(name), QByteArray("0001 line\r\n0002 line"));
        QCOMPARE(mode(folder), mode_t(0700));
        QCOMPARE(mode(dir.filePath("a")), mode_t(0700));
        QCOMPARE(mode(name), mode_t(0640)); // as the umask allows

        // A second emptying in the same second gets a file of its own.
        Journal second;
        second.begin({true, folder}, start);
        second.write("x");
        QCOMPARE(second.fileName(), folder + "/2026-12-16_21-05-33_2.cap");
        QCOMPARE(readAll(name), QByteArray("0001 line\r\n0002 line"));

        // Off: nothing is written.
        Journal off;
        off.begin({false, dir.filePath("off")}, start);
        off.write("y");
        QVERIFY(!QFileInfo::exists(dir.filePath("off")));
    }

    void neverWritesThroughALink()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("vyber");
        QVERIFY(QDir().mkpath(folder));
        const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
        const QString target = dir.filePath("precious.txt");
        orvtest::writeFile(target, "keep me");
        QVERIFY(QFile::link(target, folder + "/2026-01-02_03-04-05.cap"));
        QVERIFY(QFile::link(dir.filePath("nowhere"), folder + "/2026-01-02_03-04-05_2.cap"));
        Journal journal;
        journal.begin({true, folder}, start);
        journal.write("line");
        QCOMPARE(journal.fileName(), folder + "/2026-01-02_03-04-05_3.cap");
        QCOMPARE(readAll(target), QByteArray("keep me"));
        QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
        QCOMPARE(readAll(journal.fileName()), QByteArray("line"));
    }

    void failuresNameTheFileAndTheReason()
    {
        QTemporaryDir dir;
        orvtest::writeFile(dir.filePath("plain"), "x");
        Journal journal;
        journal.begin({true, dir.filePath("plain/vyber")}, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        try {
            journal.write("line");
            QFAIL("written under a plain file");
        } catch (const orv::Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Soubor %1/plain/vyber/2026-01-02_03-04-05.cap nelze vytvořit: část "
                                                 "cesty není složka")
                                      .arg(dir.path()));
        }

        // A write that fails leaves the file with the last whole write.
        Journal full;
        full.begin({true, dir.filePath("full")});
        full.write(QByteArray(60, 'a'));
        {
            orvtest::FileSizeLimit limit(100);
            QVERIFY_THROWS_EXCEPTION(orv::ECaptureWrite, full.write(QByteArray(60, 'b')));
        }
        QCOMPARE(readAll(full.fileName()), QByteArray(60, 'a'));
    }

    // A line is on stable storage before it counts as written: a sync that
    // fails is a failed write, and the file is cut back to its last whole
    // write. A pipe takes the bytes but cannot be synced.
    void aSyncThatFailsIsAFailedWrite()
    {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        qint64 size = 0;
        QCOMPARE(orv::appendWhole(pipeFds[1], size, "line\r\n", true), EINVAL);
        QCOMPARE(size, qint64(0));
        QCOMPARE(orv::appendWhole(pipeFds[1], size, "line\r\n", false), 0);
        QCOMPARE(size, qint64(6));
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);

        QTemporaryDir dir;
        const QString path = dir.filePath("f.cap");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        size = 0;
        QCOMPARE(orv::appendWhole(fd, size, "one\r\n", true), 0);
        QCOMPARE(orv::appendWhole(fd, size, "two\r\n", true), 0);
        QCOMPARE(size, qint64(10));
        {
            orvtest::FileSizeLimit limit(12);
            QCOMPARE(orv::appendWhole(fd, size, "three\r\n", true), EFBIG);
        }
        ::close(fd);
        QCOMPARE(readAll(path), QByteArray("one\r\ntwo\r\n"));
        QCOMPARE(orv::syncFolderOf(QFile::encodeName(path)), 0);
        QCOMPARE(orv::syncFolderOf(QFile::encodeName(dir.filePath("gone/f.cap"))), ENOENT);
    }

    // Over the limit the oldest go first; a file an emptying still writes
    // stays, and so do links and files that are no journal's.
    void oldestRemovedOverTheLimit()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        constexpr qint64 MiB = 1 << 20;
        Journal running;
        running.begin({true, folder}, QDateTime(QDate(2020, 1, 1), QTime(0, 0, 0)));
        running.write(QByteArray(10, 'r'));
        sparseFile(running.fileName(), 300 * MiB, 1000); // the oldest of all
        sparseFile(folder + "/2021-01-01_00-00-00.cap", 300 * MiB, 2000);
        sparseFile(folder + "/2022-01-01_00-00-00.cap", 300 * MiB, 3000);
        sparseFile(folder + "/2023-01-01_00-00-00.cap", 300 * MiB, 4000);
        sparseFile(folder + "/2024-01-01_00-00-00.cap", 300 * MiB, 5000);
        sparseFile(folder + "/notes.txt", 900 * MiB, 500);
        QVERIFY(QFile::link(folder + "/notes.txt", folder + "/0000-link.cap"));

        // 1500 MiB of journal: the two oldest that no one writes go.
        QCOMPARE(orv::trimJournal(folder, qint64(1) << 30),
                 (QStringList{"2021-01-01_00-00-00.cap", "2022-01-01_00-00-00.cap"}));
        QVERIFY(QFileInfo::exists(running.fileName()));
        QVERIFY(QFileInfo::exists(folder + "/notes.txt"));
        QVERIFY(QFileInfo(folder + "/0000-link.cap").isSymLink());
        QCOMPARE(orv::trimJournal(folder, qint64(1) << 30), QStringList());

        // Once it has ended, the next emptying's start may remove it.
        running.close();
        Journal next;
        next.begin({true, folder}, QDateTime::currentDateTime(), 700 * MiB);
        QVERIFY(!QFileInfo::exists(running.fileName()));
        QVERIFY(QFileInfo::exists(folder + "/2023-01-01_00-00-00.cap"));
        QVERIFY(QFileInfo::exists(folder + "/2024-01-01_00-00-00.cap"));
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
