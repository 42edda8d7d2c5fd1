// The port watch's word from the kernel: a change that names a watched path
// is told, and what happens beside it in the same folder is not, with the
// pseudo-terminals other programs make in /dev/pts above all.
//
// The kernel queues an event in the call that causes it, so a change made
// here is waiting once the call returns: one pass of the event loop delivers
// it, and a pass that tells nothing means there was nothing to tell.

#include "ports/pathwatch.h"
#include "pty/pty.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the watch told in one pass of the event loop.
int toldNow(QSignalSpy &told)
{
    told.clear();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return int(told.count());
}

void makeFile(const QString &path) { orvtest::writeFile(path, "x"); }

} // namespace

class TestPathWatch : public QObject {
    Q_OBJECT
private slots:
    // A node that is there is watched itself: new and removed names beside it
    // tell nothing; its permissions, its removal and a link put in its place
    // tell.
    void aNodeThatIsThere()
    {
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("ttyX"));
        makeFile(node);
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({node}, {}, {});
        QCOMPARE(watch.watched(), QStringList{node});

        makeFile(dir.filePath(QStringLiteral("ttyY")));
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("ttyY"))));
        QCOMPARE(toldNow(told), 0);

        QCOMPARE(::chmod(QFile::encodeName(node).constData(), 0600), 0);
        QCOMPARE(toldNow(told), 1);

        orvtest::relink(dir.filePath(QStringLiteral("other")), node + QStringLiteral(".new"));
        QCOMPARE(::rename(QFile::encodeName(dir.filePath(QStringLiteral("other"))).constData(),
                          QFile::encodeName(node).constData()),
                 0);
        QCOMPARE(toldNow(told), 1);
        // Now the link is there, and it is watched itself, not what it names.
        watch.watch({node}, {}, {});
        makeFile(node + QStringLiteral(".new"));
        QCOMPARE(toldNow(told), 0);
        QVERIFY(QFile::remove(node));
        QCOMPARE(toldNow(told), 1);
    }

    // A watch is on a file, not on its name: a node replaced while something
    // still holds the file it was (an open port) is watched anew at the next
    // watch(), and what then happens to the new file tells.
    void aNodeReplacedWhileHeld()
    {
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("ttyX"));
        makeFile(node);
        const int held = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({node}, {}, {});
        makeFile(node + QStringLiteral(".new"));
        QCOMPARE(::rename(QFile::encodeName(node + QStringLiteral(".new")).constData(),
                          QFile::encodeName(node).constData()),
                 0);
        QCOMPARE(toldNow(told), 1);
        watch.watch({node}, {}, {});
        QCOMPARE(::chmod(QFile::encodeName(node).constData(), 0600), 0);
        QCOMPARE(toldNow(told), 1);
        ::close(held);
    }

    // When the kernel loses count of its events, the word that a watch was
    // given up may be among them: every watch goes, it is told, and the next
    // watch() makes them anew.
    void eventsLost()
    {
        QTemporaryDir dir;
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({}, {}, {dir.path()});
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limit.open(QIODevice::ReadOnly));
        const int queued = limit.readAll().trimmed().toInt();
        QVERIFY(queued > 0);
        if (queued > 100000)
            QSKIP("the kernel keeps too many events here to lose them in a test");
        // Each new file is two events (made, closed after writing).
        for (int i = 0; i <= queued / 2; ++i)
            makeFile(dir.filePath(QString::number(i)));
        QCOMPARE(toldNow(told), 1);
        QCOMPARE(watch.watched(), QStringList());
        watch.watch({}, {}, {dir.path()});
        QCOMPARE(watch.watched(), QStringList{dir.path()});
        makeFile(dir.filePath(QStringLiteral("more")));
        QCOMPARE(toldNow(told), 1);
    }

    // A node that is not there is watched by its name, in the nearest folder
    // above it that is there; other names there tell nothing.
    void aNodeThatIsNotThere_data()
    {
        QTest::addColumn<QString>("below");
        QTest::newRow("in a folder that is there") << QStringLiteral("zir3");
        QTest::newRow("in folders still to be made") << QStringLiteral("serial/by-id/zir3");
    }
    void aNodeThatIsNotThere()
    {
        QFETCH(QString, below);
        QTemporaryDir dir;
        const QString node = dir.filePath(below);
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({node}, {}, {});
        QCOMPARE(watch.watched(), QStringList{dir.path()});

        makeFile(dir.filePath(QStringLiteral("zir4")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
        QCOMPARE(toldNow(told), 0);

        if (below.contains(QLatin1Char('/')))
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(node).path()));
        else
            makeFile(node);
        QCOMPARE(toldNow(told), 1);
    }

    // The INI file is watched by its name in its folder: replaced whole or
    // written in place, it tells; a file beside it does not.
    void aFileByItsName()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("orvelin.conf"));
        makeFile(ini);
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({}, {ini}, {});

        makeFile(dir.filePath(QStringLiteral("other.conf")));
        QCOMPARE(toldNow(told), 0);
        orvtest::writeFile(ini, "[ports]\n");
        QCOMPARE(toldNow(told), 1);
        makeFile(ini + QStringLiteral(".tmp"));
        QCOMPARE(::rename(QFile::encodeName(ini + QStringLiteral(".tmp")).constData(), QFile::encodeName(ini).constData()),
                 0);
        QVERIFY(toldNow(told) >= 1);
    }

    // Where adapters show up, every new name tells.
    void aFolderOfEveryName()
    {
        QTemporaryDir dir;
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({}, {}, {dir.path()});
        makeFile(dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0")));
        QCOMPARE(toldNow(told), 1);
    }

    // The window's own port on a pseudo-terminal: other programs opening and
    // closing theirs tell nothing, and its permissions still do.
    void pseudoTerminalsOfOthers()
    {
        orv::sim::Pty ours;
        orv::PathWatch watch;
        QSignalSpy told(&watch, &orv::PathWatch::changed);
        watch.watch({ours.slavePath()}, {}, {});
        // The node itself, not the folder every new pseudo-terminal shows in.
        QCOMPARE(watch.watched(), QStringList{ours.slavePath()});
        for (int i = 0; i < 5; ++i) {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(master >= 0);
            QCOMPARE(::grantpt(master), 0);
            QCOMPARE(::unlockpt(master), 0);
            ::close(master);
        }
        QCOMPARE(toldNow(told), 0);

        const QByteArray slave = QFile::encodeName(ours.slavePath());
        struct stat st {};
        QCOMPARE(::stat(slave.constData(), &st), 0);
        QCOMPARE(::chmod(slave.constData(), (st.st_mode & 07777) ^ 0020), 0);
        QCOMPARE(toldNow(told), 1);
        ::chmod(slave.constData(), st.st_mode & 07777);
    }
};

QTEST_GUILESS_MAIN(TestPathWatch)
#include "tst_pathwatch.moc"
