// Opening a plain file so that nothing planted at its name is opened in its
// place, and replacing a file whole.

#include "storage/plainfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestPlainFile : public QObject {
    Q_OBJECT
private slots:
    void opens_data();
    void opens();
    void replaceKeepsTheModeAndLeavesNoTemporary();
    void failedReplaceLeavesTheOldFile();
};

enum class Thing { File, Folder, Fifo, LinkToFile, Missing, DevNull };
Q_DECLARE_METATYPE(Thing)
Q_DECLARE_METATYPE(orv::Links)

void TestPlainFile::opens_data()
{
    QTest::addColumn<Thing>("thing");
    QTest::addColumn<int>("flags");
    QTest::addColumn<orv::Links>("links");
    QTest::addColumn<int>("error"); // 0: it opens

    QTest::newRow("file") << Thing::File << O_RDONLY << orv::Links::Refuse << 0;
    QTest::newRow("folder") << Thing::Folder << O_RDONLY << orv::Links::Follow << EISDIR;
    QTest::newRow("FIFO, not waited for") << Thing::Fifo << O_RDONLY << orv::Links::Follow << ENXIO;
    QTest::newRow("/dev/null") << Thing::DevNull << O_RDWR << orv::Links::Follow << ENXIO;
    QTest::newRow("link followed") << Thing::LinkToFile << O_RDWR << orv::Links::Follow << 0;
    QTest::newRow("link refused") << Thing::LinkToFile << O_WRONLY << orv::Links::Refuse << ELOOP;
    QTest::newRow("missing") << Thing::Missing << O_RDONLY << orv::Links::Refuse << ENOENT;
    QTest::newRow("missing, made") << Thing::Missing << (O_WRONLY | O_CREAT) << orv::Links::Refuse << 0;
}

void TestPlainFile::opens()
{
    QFETCH(Thing, thing);
    QFETCH(int, flags);
    QFETCH(orv::Links, links);
    QFETCH(int, error);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    QString path = dir.filePath(QStringLiteral("name"));
    switch (thing) {
    case Thing::File: path = file; break;
    case Thing::Folder: QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("name"))); break;
    case Thing::Fifo: QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
    case Thing::LinkToFile: QVERIFY(QFile::link(file, path)); break;
    case Thing::Missing: break;
    case Thing::DevNull: path = QStringLiteral("/dev/null"); break;
    }

    struct stat st {};
    errno = 0;
    const int fd = orv::openPlainFile(QFile::encodeName(path), flags, links, &st);
    if (error) {
        QCOMPARE(fd, -1);
        QCOMPARE(errno, error);
        return;
    }
    QVERIFY2(fd >= 0, strerror(errno));
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

void TestPlainFile::replaceKeepsTheModeAndLeavesNoTemporary()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("orvelin.conf")));
    QCOMPARE(orv::replaceFile(path, "old\n", {.mode = 0640, .owner = {}}), 0);
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    QCOMPARE(before.st_mode & 07777, mode_t(0640));

    QCOMPARE(orv::replaceFile(path, "new\n", {.mode = 0600, .owner = {}}), 0);
    QFile f(QFile::decodeName(path));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("new\n"));
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QVERIFY(after.st_ino != before.st_ino); // a new file, renamed over the name
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("orvelin.conf")});
}

void TestPlainFile::failedReplaceLeavesTheOldFile()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("wconfig.cfg"));
    const QByteArray path = QFile::encodeName(name);
    QCOMPARE(orv::replaceFile(path, "old", {}), 0);
    // A folder in which no new file can be made.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    const int error = orv::replaceFile(path, "new", {});
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    if (::geteuid() == 0)
        QSKIP("root makes files in any folder");
    QCOMPARE(error, EACCES);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
}

QTEST_APPLESS_MAIN(TestPlainFile)
#include "tst_plainfile.moc"
