// The settings file "wconfig.cfg": 44 bytes, loaded and saved without a word.

#include "settings/settings.h"
#include "settingsrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::TSavedSettings;

namespace {

QByteArray defaultsBytes()
{
    const TSavedSettings s;
    return QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size);
}

// A record as a file would hold it.
const auto record = orvtest::settingsRecord;

void writeFile(const QByteArray &bytes)
{
    QFile f(QString::fromLatin1(orv::SettingsFileName));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile()
{
    QFile f(QString::fromLatin1(orv::SettingsFileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray bytesOf(const TSavedSettings &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size);
}

// A record unlike the built-in defaults in every field.
TSavedSettings changedRecord()
{
    TSavedSettings s;
    for (int i = 0; i < TSavedSettings::IndexCount; ++i)
        s.setIndex(TSavedSettings::Index(i), 3 - i);
    s.setSyncText(QStringLiteral("1A"));
    s.setConfigFlag(false);
    return s;
}

QStringList entries()
{
    return QDir::current().entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

struct stat statOf(const char *name)
{
    struct stat st {};
    ::lstat(name, &st);
    return st;
}

constexpr uid_t Nobody = 65534;

// Runs `body` in a child process, as the user nobody when `asNobody`, and
// returns whether it succeeded. Nothing of the test framework runs there.
bool inChild(bool asNobody, const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }
    void cleanup()
    {
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);
        m_dir.reset();
    }

    void builtInDefaults()
    {
        const TSavedSettings s;
        QCOMPARE(defaultsBytes(),
                 record({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "0D" "\x01\x01" "\0\0\0", 8)));
        QCOMPARE(s.syncText(), QStringLiteral("0D"));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");    // empty: no file
        QTest::addColumn<QByteArray>("expected"); // the record after loading

        const QByteArray full = record({3, 1, 2, 0, 6, 0, 2, 0, 3}, QByteArray("\x01" "1A" "\x00\x01" "\xAA\xBB\xCC", 8));
        QTest::newRow("no file") << QByteArray() << defaultsBytes();
        QTest::newRow("whole record") << full << full;
        QTest::newRow("20 bytes: the first five fields")
            << record({3, 1, 2, 0, 5}, {}) << record({3, 1, 2, 0, 5}, {}) + defaultsBytes().mid(20);
        QTest::newRow("50 bytes: the first 44 count") << full + QByteArray(6, 'x') << full;
        QTest::newRow("indexes out of range stay as they are")
            << record({7, -1, 9, 5, 9, -3, 4, 2, 8}, defaultsBytes().mid(36))
            << record({7, -1, 9, 5, 9, -3, 4, 2, 8}, defaultsBytes().mid(36));
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        if (!file.isEmpty())
            writeFile(file);
        TSavedSettings s;
        orv::LoadSettings(s);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size), expected);
    }

    void fieldsReadBack()
    {
        writeFile(record({0, 1, 3, 0, 4, 0, 1, 0, 2}, QByteArray("\x05" "1A" "\x02\x00" "\0\0\0", 8)));
        TSavedSettings s;
        orv::LoadSettings(s);
        QCOMPARE(s.index(TSavedSettings::Port), 0);
        QCOMPARE(s.index(TSavedSettings::Speed), 4);
        QCOMPARE(s.index(TSavedSettings::InsertMode), 2);
        // A length above 2 takes no more than the record's two characters.
        QCOMPARE(s.syncText(), QStringLiteral("1A"));
        QVERIFY(s.configFlag()); // a boolean byte of 2 reads as true
        QVERIFY(!s.clockFlag());
    }

    void saveCarriesOverWhatItDoesNotSet()
    {
        writeFile(record({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "1A" "\x02\x01" "\xAA\xBB\xCC", 8)) + "tail");
        TSavedSettings s;
        orv::LoadSettings(s);
        s.setConfigFlag(s.configFlag());
        s.setSyncText(QStringLiteral("7"));
        orv::SaveSettings(s);
        const QByteArray saved = readFile();
        QCOMPARE(saved.size(), 44);
        QCOMPARE(saved.mid(36), QByteArray("\x01" "7A" "\x01\x01" "\xAA\xBB\xCC", 8));

        orv::SaveSettings(s);
        QCOMPARE(readFile(), saved);
        QCOMPARE(entries(), QStringList{"wconfig.cfg"}); // nothing left beside it
    }

    // Wherever a new file can be made, the save makes one and renames it over
    // the name, whatever the old file holds: a short file, a long one and one
    // with a second name (a hard link, which keeps the old bytes) alike. Only
    // a file that cannot be replaced is ever written in place.
    void saveReplacesTheFileItFinds_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("secondName");
        const QByteArray full = record({3, 1, 2, 0, 5, 0, 2, 0, 3}, QByteArray("\x01" "7A" "\x00\x01" "\xAA\xBB\xCC", 8));
        QTest::newRow("a 44-byte file") << full << false;
        QTest::newRow("a 20-byte file") << full.left(20) << false;
        QTest::newRow("an empty file") << QByteArray() << false;
        QTest::newRow("a 50-byte file") << full + "tail!!" << false;
        QTest::newRow("a 44-byte file with a second name") << full << true;
        QTest::newRow("a 20-byte file with a second name") << full.left(20) << true;
    }
    void saveReplacesTheFileItFinds()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, secondName);
        writeFile(before);
        if (secondName)
            QVERIFY(::link(orv::SettingsFileName, "other.cfg") == 0);
        const struct stat old = statOf(orv::SettingsFileName);

        orv::SaveSettings(changedRecord());
        const struct stat now = statOf(orv::SettingsFileName);
        QVERIFY2(now.st_ino != old.st_ino, "the file was written in place, not replaced");
        QCOMPARE(qint64(now.st_size), qint64(TSavedSettings::Size));
        QCOMPARE(readFile(), bytesOf(changedRecord()));
        QCOMPARE(qint64(now.st_nlink), qint64(1));
        if (secondName) {
            QFile other(QStringLiteral("other.cfg"));
            QVERIFY(other.open(QIODevice::ReadOnly));
            QCOMPARE(other.readAll(), before);
            QCOMPARE(statOf("other.cfg").st_ino, old.st_ino);
        }
        QCOMPARE(entries(), secondName ? (QStringList{"other.cfg", "wconfig.cfg"}) : QStringList{"wconfig.cfg"});
    }

    // Reading needs no right to write: a read-only file holds the settings
    // the device was set up with; only saving leaves it alone.
    void readOnlyFileIsLoadedButNotReplaced()
    {
        const QByteArray file = record({3, 1, 2, 0, 5, 0, 2, 0, 3}, defaultsBytes().mid(36));
        writeFile(file);
        QVERIFY(::chmod(orv::SettingsFileName, 0444) == 0);
        TSavedSettings s;
        QVERIFY(orv::LoadSettings(s));
        QCOMPARE(bytesOf(s), file);
        s.setIndex(TSavedSettings::Port, 2);
        orv::SaveSettings(s);
        QCOMPARE(readFile(), file);
    }

    // A name that leads to no plain file is not even opened: a terminal could
    // block start-up or become the program's terminal. Saving leaves it alone.
    void namesOfNoPlainFileAreNotOpened_data()
    {
        QTest::addColumn<QString>("node"); // "fifo" or "terminal"
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("a pipe of that name") << "fifo" << false;
        QTest::newRow("a link to a pipe") << "fifo" << true;
        QTest::newRow("a link to a terminal") << "terminal" << true;
    }
    void namesOfNoPlainFileAreNotOpened()
    {
        QFETCH(QString, node);
        QFETCH(bool, viaLink);
        QByteArray path;
        int master = -1;
        if (node == QLatin1String("fifo")) {
            path = viaLink ? "pipe" : orv::SettingsFileName;
            QVERIFY(::mkfifo(path.constData(), 0644) == 0);
        } else {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
            path = ::ptsname(master);
        }
        if (viaLink)
            QVERIFY(::symlink(path.constData(), orv::SettingsFileName) == 0);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, path.constData(), IN_OPEN) >= 0);

        TSavedSettings s;
        orv::LoadSettings(s);
        QCOMPARE(bytesOf(s), defaultsBytes());
        orv::SaveSettings(changedRecord());

        char events[256];
        const ssize_t n = ::read(watch, events, sizeof events);
        const int readErrno = errno;
        ::close(watch);
        if (master >= 0)
            ::close(master);
        QVERIFY2(n < 0 && readErrno == EAGAIN, "the node was opened");
        const struct stat named = statOf(orv::SettingsFileName);
        QVERIFY(viaLink ? S_ISLNK(named.st_mode) : S_ISFIFO(named.st_mode));
    }

    // The name is replaced, never written through: a link becomes a plain
    // file, and the file it led to is not touched. Loading reads through it.
    void saveReplacesALinkNotItsTarget_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("a link to a plain file") << true;
        QTest::newRow("a link that leads nowhere") << false;
    }
    void saveReplacesALinkNotItsTarget()
    {
        QFETCH(bool, targetExists);
        const QByteArray old = record({3, 1, 2, 0, 5, 0, 2, 0, 3}, defaultsBytes().mid(36));
        if (targetExists) {
            QFile target(QStringLiteral("real.cfg"));
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(old);
            target.close();
            QVERIFY(::chmod("real.cfg", 0604) == 0);
        }
        QVERIFY(::symlink("real.cfg", orv::SettingsFileName) == 0);
        TSavedSettings loaded;
        orv::LoadSettings(loaded);
        QCOMPARE(bytesOf(loaded), targetExists ? old : defaultsBytes());

        const mode_t oldMask = ::umask(022);
        orv::SaveSettings(changedRecord());
        ::umask(oldMask);
        const struct stat named = statOf(orv::SettingsFileName);
        QVERIFY(S_ISREG(named.st_mode));
        QCOMPARE(readFile(), bytesOf(changedRecord()));
        QCOMPARE(int(named.st_mode & 07777), targetExists ? 0604 : 0644);
        if (targetExists) {
            QFile target(QStringLiteral("real.cfg"));
            QVERIFY(target.open(QIODevice::ReadOnly));
            QCOMPARE(target.readAll(), old);
            QCOMPARE(int(statOf("real.cfg").st_mode & 07777), 0604);
        }
        QCOMPARE(entries(), targetExists ? (QStringList{"real.cfg", "wconfig.cfg"}) : QStringList{"wconfig.cfg"});
    }

    // The file written before the rename is always made anew: a link planted
    // under a name the save might use is never followed.
    void plantedTemporaryLinkIsNotFollowed()
    {
        QFile victim(QStringLiteral("victim"));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
        victim.close();
        QVERIFY(::chmod("victim", 0600) == 0);
        QVERIFY(::symlink("victim", "wconfig.cfg.tmp") == 0);
        writeFile(defaultsBytes());
        orv::SaveSettings(changedRecord());
        QCOMPARE(readFile(), bytesOf(changedRecord()));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep me"));
        QCOMPARE(int(statOf("victim").st_mode & 07777), 0600);
        QCOMPARE(entries(), (QStringList{"victim", "wconfig.cfg", "wconfig.cfg.tmp"}));
    }

    // A new file gets what the umask allows; a replaced file keeps its mode.
    void permissions_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("existingMode"); // 0: no file yet
        QTest::addColumn<int>("expected");
        QTest::newRow("new file, umask 022") << 022 << 0 << 0644;
        QTest::newRow("new file, umask 077") << 077 << 0 << 0600;
        QTest::newRow("new file, umask 0") << 0 << 0 << 0666;
        QTest::newRow("replaced file, umask 077") << 077 << 0664 << 0664;
    }
    void permissions()
    {
        QFETCH(int, mask);
        QFETCH(int, existingMode);
        QFETCH(int, expected);
        if (existingMode) {
            writeFile(defaultsBytes());
            QVERIFY(::chmod(orv::SettingsFileName, mode_t(existingMode)) == 0);
        }
        const mode_t oldMask = ::umask(mode_t(mask));
        orv::SaveSettings(changedRecord());
        ::umask(oldMask);
        QCOMPARE(readFile(), bytesOf(changedRecord()));
        QCOMPARE(int(statOf(orv::SettingsFileName).st_mode & 07777), expected);
    }

    void replacedFileKeepsItsOwner()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make a file of another user");
        writeFile(defaultsBytes());
        QVERIFY(::chown(orv::SettingsFileName, Nobody, Nobody) == 0);
        QVERIFY(::chmod(orv::SettingsFileName, 0640) == 0);
        orv::SaveSettings(changedRecord());
        QCOMPARE(readFile(), bytesOf(changedRecord()));
        const struct stat st = statOf(orv::SettingsFileName);
        QCOMPARE(st.st_uid, Nobody);
        QCOMPARE(st.st_gid, gid_t(Nobody));
        QCOMPARE(int(st.st_mode & 07777), 0640);
    }

    // In a folder anyone may write, another user's file is loaded, and saved
    // only when this user may write the file itself, and stays its owner's.
    void fileOfAnotherUser_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("writable");
        QTest::newRow("the user may not write it") << 0644 << false;
        QTest::newRow("anyone may write it") << 0666 << true;
    }
    void fileOfAnotherUser()
    {
        QFETCH(int, mode);
        QFETCH(bool, writable);
        if (::geteuid() != 0)
            QSKIP("needs root to make a file of another user");
        const QByteArray old = record({3, 1, 2, 0, 5, 0, 2, 0, 3}, defaultsBytes().mid(36));
        writeFile(old);
        QVERIFY(::chmod(orv::SettingsFileName, mode_t(mode)) == 0);
        QVERIFY(::chmod(".", 0777) == 0);

        QVERIFY(inChild(true, [&] {
            TSavedSettings s;
            orv::LoadSettings(s);
            orv::SaveSettings(changedRecord());
            return bytesOf(s) == old;
        }));
        QCOMPARE(readFile(), writable ? bytesOf(changedRecord()) : old);
        const struct stat st = statOf(orv::SettingsFileName);
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(int(st.st_mode & 07777), mode);
        QCOMPARE(entries(), QStringList{"wconfig.cfg"});
    }

    // A save that fails leaves the file as it was or writes it whole: never a
    // damaged or empty file, and no file where there was none. Where no new
    // file can be made, a file of at least 44 bytes is overwritten in place.
    void failedSaveLeavesNoDamage_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<bool>("asLink");       // the name is a link to a file holding `before`
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<int>("sizeLimit");     // 0: none
        QTest::addColumn<bool>("written");

        const QByteArray full = record({3, 1, 2, 0, 5, 0, 2, 0, 3}, QByteArray("\x01" "7A" "\x00\x01" "\xAA\xBB\xCC", 8));
        const QByteArray longer = full + "tail!!";
        const QByteArray shorter = full.left(20);
        QTest::newRow("size limit, 44-byte file") << full << false << true << 20 << false;
        QTest::newRow("size limit, 50-byte file") << longer << false << true << 20 << false;
        QTest::newRow("size limit, no file") << QByteArray() << false << true << 20 << false;
        QTest::newRow("unwritable folder, 44-byte file") << full << false << false << 0 << true;
        QTest::newRow("unwritable folder, 50-byte file") << longer << false << false << 0 << true;
        QTest::newRow("unwritable folder, 20-byte file") << shorter << false << false << 0 << false;
        QTest::newRow("unwritable folder, no file") << QByteArray() << false << false << 0 << false;
        QTest::newRow("unwritable folder, link to a 50-byte file") << longer << true << false << 0 << false;
        QTest::newRow("unwritable folder and size limit") << longer << false << false << 20 << false;
    }
    void failedSaveLeavesNoDamage()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, asLink);
        QFETCH(bool, folderWritable);
        QFETCH(int, sizeLimit);
        QFETCH(bool, written);

        // Root ignores the folder's permissions: the save then runs as nobody,
        // on a file of nobody's.
        const bool asNobody = !folderWritable && ::geteuid() == 0;
        const char *fileName = asLink ? "real.cfg" : orv::SettingsFileName;
        if (!before.isEmpty()) {
            QFile f(QString::fromLatin1(fileName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
            f.close();
            if (asNobody)
                QVERIFY(::chown(fileName, Nobody, Nobody) == 0);
        }
        if (asLink)
            QVERIFY(::symlink("real.cfg", orv::SettingsFileName) == 0);
        const QStringList entriesBefore = entries();
        if (!folderWritable)
            QVERIFY(::chmod(".", 0555) == 0);

        QVERIFY(inChild(asNobody, [&] {
            if (sizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit = {rlim_t(sizeLimit), rlim_t(sizeLimit)};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return false;
            }
            orv::SaveSettings(changedRecord());
            return true;
        }));
        QVERIFY(::chmod(".", 0700) == 0);

        QFile f(QString::fromLatin1(fileName));
        if (before.isEmpty() && !written)
            QVERIFY(!f.exists());
        else
            QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), written ? bytesOf(changedRecord()) : before);
        QCOMPARE(entries(), entriesBefore);
        if (asLink)
            QVERIFY(S_ISLNK(statOf(orv::SettingsFileName).st_mode));
    }

    // A save killed at any moment leaves the old file or the new one, whole.
    void killedSaveLeavesAWholeFile()
    {
        TSavedSettings first = changedRecord();
        TSavedSettings second;
        second.setIndex(TSavedSettings::Speed, 6);
        writeFile(bytesOf(first));
        for (int round = 0; round < 20; ++round) {
            int pipeFds[2];
            QVERIFY(::pipe(pipeFds) == 0);
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            if (pid == 0) {
                ::close(pipeFds[0]);
                for (int i = 0;; ++i) {
                    orv::SaveSettings(i % 2 ? first : second);
                    if (::write(pipeFds[1], "s", 1) != 1)
                        ::_exit(1);
                }
            }
            ::close(pipeFds[1]);
            // Let it finish a few saves so that the kill falls somewhere within one.
            char c;
            for (int saves = 0; saves < round % 4 + 1; ++saves)
                QVERIFY(::read(pipeFds[0], &c, 1) == 1);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(pipeFds[0]);
            const QByteArray now = readFile();
            QVERIFY2(now == bytesOf(first) || now == bytesOf(second), qPrintable(QString::number(round)));
        }
    }

    // A folder where not even root can make a file: the save gives up
    // without a word, and the program goes on.
    void saveIntoUnwritableDirectoryIsSilent()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY(QDir::setCurrent(QStringLiteral("/proc")));
        QVERIFY_THROWS_NO_EXCEPTION(orv::SaveSettings(changedRecord()));
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
