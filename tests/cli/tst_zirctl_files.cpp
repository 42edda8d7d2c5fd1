// zirctl and what must never be lost, end to end: the settings it cannot
// read are said and stop it, a capture file another emptying holds and a
// journal folder a link leads astray are refused before anything is sent,
// what the device sends that is no line or no clock is said for what it is.

#include "zirctlrun.h"

#include "pty/pty.h"
#include "settingsrecord.h"
#include "testutil.h"
#include "wire.h"
#include "sim/zirdevice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using orvtest::fileBytes;

namespace {

// zirctl with the settings file and the journal folder of its home at hand.
class ZirctlHome : public Zirctl {
public:
    QString configPath() const { return path(QStringLiteral("config/orvelin/orvelin.conf")); }
    QString journalFolder() const { return path(QStringLiteral("data/orvelin/vyber")); }
    void writeConfig(const QByteArray &text) const
    {
        QDir().mkpath(path(QStringLiteral("config/orvelin")));
        orvtest::writeFile(configPath(), text);
    }
};

using orv::sim::Pty;

} // namespace

class TestZirctlFiles : public QObject {
    Q_OBJECT
private slots:
    // orvelin.conf maps the COM ports and moves the journal: one that cannot
    // be read stops every command with its name and the reason, before the
    // port is touched, rather than falling back to a default node that may
    // be another device.
    void unreadableSettingsFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder") << "folder" << "je to složka";
        QTest::newRow("10 MB") << "large" << "soubor je větší než 1 MiB, soubor nastavení to není";
        QTest::newRow("mode 000") << "mode 000" << "přístup odepřen";
    }
    void unreadableSettingsFile()
    {
        QFETCH(QString, kind);
        if (kind == "mode 000" && ::geteuid() == 0)
            QSKIP("root reads a file of mode 000");
        orv::sim::ZirDevice device;
        ZirctlHome z;
        z.mapCom2(device.slavePath());
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(z.configPath()));
        } else {
            z.writeConfig(kind == "large" ? QByteArray(10 << 20, '#') : QByteArray("[ports]\nCOM2=/dev/ttyS1\n"));
            if (kind == "mode 000")
                QCOMPARE(::chmod(QFile::encodeName(z.configPath()).constData(), 0), 0);
        }
        for (const QStringList &args : {QStringList{"configure"}, QStringList{"empty"}, QStringList{"ports"}}) {
            const Result r = z.run(args);
            QCOMPARE(r.status, 4);
            QFETCH(QString, reason);
            QCOMPARE(r.err, QStringLiteral("zirctl: Soubor %1 nelze přečíst: %2.\n").arg(z.configPath(), reason));
        }
        QCOMPARE(orvtest::received(device).bytes, QByteArray());
    }

    // A read-only wconfig.cfg holds the settings the device was set up with:
    // a fill goes at them. One that cannot be read at all is said to be so,
    // not to be missing.
    void settingsFileIsReadWheneverItCanBe_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("wire");
        QTest::newRow("read-only") << "read-only"
                                   << "4800 Bd, 7 bitů, lichá parita, 1 stop bit (ze souboru wconfig.cfg)" << "4800/1";
        QTest::newRow("a folder in its place")
            << "folder" << "1200 Bd, 8 bitů, bez parity, 2 stop bity (výchozí, wconfig.cfg nelze přečíst)" << "1200/2";
    }
    void settingsFileIsReadWheneverItCanBe()
    {
        QFETCH(QString, kind);
        orv::sim::ZirDevice device;
        ZirctlHome z;
        z.mapCom2(device.slavePath());
        const QString saved = z.path("wconfig.cfg");
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(saved));
        } else {
            // COM2, RS 232, 64 kB, ZIR 02, 4800, 7 bits, Lichá, 1 stop, Nic
            orvtest::writeFile(saved, orvtest::settingsRecord({1, 0, 0, 1, 4, 0, 2, 0, 0},
                                                              QByteArray("\x02" "0D\x01\x00\0\0\0", 8)));
            QCOMPARE(::chmod(QFile::encodeName(saved).constData(), 0444), 0);
        }
        orvtest::writeFile(z.path("one.txt"), "one\n");
        const Result r = z.run({"fill", "--file", z.path("one.txt")});
        QCOMPARE(r.status, 0);
        QFETCH(QString, said);
        QCOMPARE(r.err, QStringLiteral("zirctl: plním datovou linkou %1\n").arg(said));
        QTRY_COMPARE(orvtest::received(device).bytes, QByteArray("one\n\r"));
        QFETCH(QString, wire);
        QCOMPARE(orvtest::received(device).settings, QSet<QString>{wire});
    }

    // Two emptyings into one file, or a capture named like the journal file
    // another emptying writes: the second is refused before it sends
    // anything, and the file keeps the first one's lines.
    void captureHeldByAnotherEmptying_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::newRow("the same capture file") << false;
        QTest::newRow("the other's running journal") << true;
    }
    void captureHeldByAnotherEmptying()
    {
        QFETCH(bool, journal);
        orv::sim::DeviceOptions options;
        options.feed = true;
        options.pace = true;
        orv::sim::ZirDevice first(options);
        orv::sim::ZirDevice second;
        ZirctlHome a, b;
        b.env = a.env; // one user: the same settings and journal
        const QString capture = a.path("same.cap");
        a.start({"--port", first.slavePath(), "empty", "--capture", capture, "--quiet-polls", "100"});
        QVERIFY(first.waitForEvent(QStringLiteral("acked"), 10000));
        const QString held = journal ? a.journalFolder() + '/' + QDir(a.journalFolder()).entryList(QDir::Files).value(0)
                                     : capture;
        const Result r = b.run({"--port", second.slavePath(), "empty", "--capture", held});
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err, QStringLiteral("zirctl: Soubor %1 nelze vytvořit: soubor je zamčený: zapisuje do něj jiné "
                                       "vyprazdňování nebo jiný program.\n")
                            .arg(held));
        QCOMPARE(orvtest::received(second).bytes, QByteArray());

        ::kill(pid_t(a.process.processId()), SIGINT);
        QCOMPARE(a.finish().status, 130);
        const qint64 acked = first.counters().linesAcked;
        QVERIFY(acked >= 1);
        QByteArray lines;
        for (int n = 1; n <= acked; ++n)
            lines += testLine(n);
        QCOMPARE(fileBytes(held), lines);
    }

    // [journal] folder= a link that leads into a folder others may write:
    // refused with the folder and the reason before anything is sent, and an
    // earlier capture file of the name left as it was.
    void journalFolderLinkRefused()
    {
        orv::sim::DeviceOptions options;
        options.preload = testLine(1);
        orv::sim::ZirDevice device(options);
        ZirctlHome z;
        const QString open = z.path("open"), link = z.path("vyber");
        QVERIFY(QDir().mkpath(open));
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        QVERIFY(QFile::link(open, link));
        z.writeConfig("[journal]\nfolder=" + QFile::encodeName(link) + "\n");
        const QByteArray earlier = "0001 a line the device no longer has\r\n";
        orvtest::writeFile(z.path("c.cap"), earlier);
        const Result r = z.run({"--port", device.slavePath(), "empty", "--capture", z.path("c.cap")});
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err, QStringLiteral("zirctl: Složku deníku %1 nelze použít: odkaz %1 vede do složky, do které smějí "
                                       "zapisovat i jiní uživatelé.\n")
                            .arg(link));
        QCOMPARE(orvtest::received(device).bytes, QByteArray());
        QCOMPARE(fileBytes(z.path("c.cap")), earlier);
        QVERIFY(QDir(open).isEmpty());
    }

    // A device that sends bytes and never a line end: past the largest
    // memory a device has, zirctl stops with one message and status 1,
    // having acknowledged nothing, and does not wait for the device to stop.
    void endlessLine()
    {
        Pty peer;
        ZirctlHome z;
        z.start({"--port", peer.slavePath(), "empty"});
        QCOMPARE(peer.read(1, 10000), QByteArray("\x02"));
        // The device sends as fast as the pseudo-terminal takes it, until
        // zirctl has ended.
        std::atomic<bool> done = false;
        std::thread device([&] {
            QByteArray bytes = QByteArray(1, '\x06') + QByteArray(16383, 'x');
            while (!done) {
                if (::write(peer.masterFd(), bytes.constData(), size_t(bytes.size())) < 0 && errno == EAGAIN) {
                    pollfd p{peer.masterFd(), POLLOUT, 0};
                    ::poll(&p, 1, 20);
                }
                bytes.fill('x');
            }
        });
        const Result r = z.finish();
        done = true;
        device.join();
        QVERIFY(!peer.readAvailable().contains('\x06'));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QStringLiteral("zirctl: ZIR poslal přes 512 kB bez konce řádku, víc, než pojme jeho paměť, takže "
                                       "to není řádek; vyprazdňování je zastaveno a nic z toho nebylo potvrzeno.\n"));
    }

    // The clock block that comes short, or holds no date: said in Czech for
    // what it is (the window keeps its own message).
    void clockThatIsNone_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("message");
        QTest::newRow("three bytes of seven") << QByteArray("\x05\x06\x24", 3)
                                              << "ZIR na čtení hodin poslal jen 3 z 7 bajtů; hodiny nelze přečíst.";
        QTest::newRow("no date") << QByteArray("\x45\x13\x99\x25\x61\x61\x00", 7)
                                 << "ZIR poslal hodiny, které nejsou platným datem a časem (bajty 45 13 99 25 61 61 00).";
    }
    void clockThatIsNone()
    {
        QFETCH(QByteArray, block);
        Pty peer;
        ZirctlHome z;
        z.start({"--port", peer.slavePath(), "read-clock"});
        QCOMPARE(peer.read(1, 10000), QByteArray("\xF3"));
        peer.write("\x06" + block);
        const Result r = z.finish();
        QCOMPARE(r.status, 1);
        QFETCH(QString, message);
        QCOMPARE(r.err, QStringLiteral("zirctl: ") + message + '\n');
    }
};

QTEST_GUILESS_MAIN(TestZirctlFiles)
#include "tst_zirctl_files.moc"
