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
        QTest::newRow("a relative folder: from orvelin.conf's folder") << QByteArray("[journal]\nfolder=vyber\n") << true
                                                                       << "config/orvelin/vyber" << true;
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
    // stays, and so do links and files of names the journal does not make:
    // a user's own capture put there, another program's nightly captures in
    // a folder the journal shares, another emptying's capture file.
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
        const QStringList others{"moje-mereni-2019.cap", "zir-2024-01-01.cap", "2019-01-01_00-00-00.cap.old",
                                 "2019-01-01_00-00-00x.cap", "x2019-01-01_00-00-00.cap"};
        for (const QString &name : others)
            sparseFile(folder + '/' + name, 900 * MiB, 100);

        // 1500 MiB of journal: the two oldest that no one writes go.
        QCOMPARE(orv::trimJournal(folder, qint64(1) << 30),
                 (QStringList{"2021-01-01_00-00-00.cap", "2022-01-01_00-00-00.cap"}));
        QVERIFY(QFileInfo::exists(running.fileName()));
        QVERIFY(QFileInfo::exists(folder + "/notes.txt"));
        QVERIFY(QFileInfo(folder + "/0000-link.cap").isSymLink());
        for (const QString &name : others)
            QVERIFY2(QFileInfo::exists(folder + '/' + name), qPrintable(name));
        QCOMPARE(orv::trimJournal(folder, qint64(1) << 30), QStringList());

        // Once it has ended, the next emptying's start may remove it.
        running.close();
        Journal next;
        next.begin({true, folder}, QDateTime::currentDateTime(), 700 * MiB);
        QVERIFY(!QFileInfo::exists(running.fileName()));
        QVERIFY(QFileInfo::exists(folder + "/2023-01-01_00-00-00.cap"));
        QVERIFY(QFileInfo::exists(folder + "/2024-01-01_00-00-00.cap"));
    }

    // An emptying that runs long trims as its file grows, not only at its
    // start: every other journal file goes once the running one alone is
    // over the limit, and the running one never, however old; a file that
    // another emptying holds locked stays too.
    void trimmedWhileAnEmptyingRunsLong()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        constexpr qint64 KiB = 1 << 10, Limit = 1024 * KiB;
        sparseFile(folder + "/2021-01-01_00-00-00.cap", 300 * KiB, 2000);
        sparseFile(folder + "/2022-01-01_00-00-00.cap", 300 * KiB, 3000);
        sparseFile(folder + "/moje-mereni-2019.cap", 300 * KiB, 1000);
        Journal other; // another emptying's, still written
        other.begin({true, folder, false}, QDateTime(QDate(2020, 1, 1), QTime(0, 0, 0)), qint64(1) << 40);
        other.write("held");
        sparseFile(other.fileName(), 300 * KiB, 1000);

        Journal running;
        running.begin({true, folder, false}, QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0)), Limit);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 4); // 900 KiB of journal: under the limit
        const QByteArray piece(Limit / Journal::TrimShare, 'x');
        running.write(piece);
        QVERIFY(QFileInfo::exists(folder + "/2021-01-01_00-00-00.cap"));
        for (int i = 0; i < 7; ++i) // 1012 KiB: the oldest no one holds goes
            running.write(piece);
        QVERIFY(!QFileInfo::exists(folder + "/2021-01-01_00-00-00.cap"));
        QVERIFY(QFileInfo::exists(folder + "/2022-01-01_00-00-00.cap"));
        // The running file made the oldest of all: it stays.
        const timespec times[2] = {{1, 0}, {1, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(running.fileName()).constData(), times, 0), 0);
        for (int i = 0; i < Journal::TrimShare + 8; ++i)
            running.write(piece);
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 (QStringList{other.fileName().section('/', -1), "2025-01-01_00-00-00.cap", "moje-mereni-2019.cap"}));
        QCOMPARE(QFileInfo(running.fileName()).size(), (Journal::TrimShare + 16) * piece.size());
    }

    // A link on the journal folder's path is followed only when it and the
    // folder it leads to are the user's (or root's) and no one else may write
    // there: another user's link in a shared folder must not lead the
    // journal into a third user's folder, to write or trim there. Refused,
    // the journal says which link and why, and touches nothing.
    void linkOnTheFolderPath_data()
    {
        QTest::addColumn<bool>("linkOfAnother");
        QTest::addColumn<bool>("targetOfAnother");
        QTest::addColumn<bool>("groupOfAnother");
        QTest::addColumn<int>("targetMode");
        QTest::addColumn<QString>("refusal"); // empty: followed
        const QString open = "odkaz @ vede do složky, do které smějí zapisovat i jiní uživatelé";
        QTest::newRow("own link to a private folder") << false << false << false << 0700 << QString();
        QTest::newRow("own link to a folder the user's group may write") << false << false << false << 0770 << QString();
        QTest::newRow("own link to a folder others may write") << false << false << false << 0777 << open;
        QTest::newRow("own link to a folder another group may write") << false << false << true << 0770 << open;
        QTest::newRow("another user's link") << true << true << false << 0700 << "odkaz @ patří jinému uživateli";
        QTest::newRow("own link to another user's folder") << false << true << false << 0700
                                                           << "odkaz @ vede do složky jiného uživatele";
    }
    void linkOnTheFolderPath()
    {
        QFETCH(bool, linkOfAnother);
        QFETCH(bool, targetOfAnother);
        QFETCH(bool, groupOfAnother);
        QFETCH(int, targetMode);
        QFETCH(QString, refusal);
        if ((linkOfAnother || targetOfAnother || groupOfAnother) && ::geteuid() != 0)
            QSKIP("needs root to give a link and a folder to another user or group");
        constexpr uid_t Other = 54321;
        QTemporaryDir dir;
        // /shared/zir, which every user may write, and the victim's folder
        // of captures, with files of the journal's names.
        const QString shared = dir.filePath("shared/zir");
        const QString victim = dir.filePath("victim/caps");
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        constexpr qint64 MiB = 1 << 20;
        sparseFile(victim + "/2020-01-01_00-00-00.cap", 900 * MiB, 1000);
        sparseFile(victim + "/2021-01-01_00-00-00.cap", 900 * MiB, 2000);
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), mode_t(targetMode)), 0);
        const QString link = shared + "/vyber";
        QVERIFY(QFile::link(victim, link));
        if (linkOfAnother)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), Other, Other), 0);
        if (targetOfAnother || groupOfAnother)
            QCOMPARE(::chown(QFile::encodeName(victim).constData(), targetOfAnother ? Other : ::geteuid(), Other), 0);

        Journal journal;
        const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
        try {
            journal.begin({true, link}, start);
            journal.write("line\r\n");
            QVERIFY2(refusal.isEmpty(), "the link was followed");
        } catch (const orv::Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Složku deníku %1 nelze použít: %2").arg(link, refusal.replace('@', link)));
        }
        const QStringList kept = QDir(victim).entryList(QDir::Files);
        if (refusal.isEmpty()) {
            // Followed: written and trimmed there, as in a folder of its own.
            QCOMPARE(kept, (QStringList{"2021-01-01_00-00-00.cap", "2026-01-02_03-04-05.cap"}));
            QCOMPARE(readAll(journal.fileName()), QByteArray("line\r\n"));
        } else {
            QCOMPARE(kept, (QStringList{"2020-01-01_00-00-00.cap", "2021-01-01_00-00-00.cap"}));
        }
        // The trim on its own follows the same rule.
        if (!refusal.isEmpty())
            QCOMPARE(orv::trimJournal(link, 0), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
