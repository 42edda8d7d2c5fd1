// zirctl on a port on the network: each command against a simulated device
// behind a real server (ser2net's RFC 2217 and raw TCP accepters, pyserial's
// example RFC 2217 server) on 127.0.0.1 gives the device the same bytes at
// the same line settings as on a local pseudo-terminal; the failures of an
// address, a connection and a busy server; an emptying through a server
// killed and started again.

#include "netservers.h"
#include "testutil.h"
#include "wire.h"
#include "zirctlrun.h"
#include "sim/zirdevice.h"

#include <QTest>

#include <QElapsedTimer>

#include <csignal>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using orv::sim::testLine;
using orvtest::Accepter;

enum class Server { Ser2netRfc2217, PyserialRfc2217, Ser2netRaw };

} // namespace

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(orvtest::Accepter)

namespace {

// A server of `kind` in front of `device` (a link the device keeps pointing
// at its pseudo-terminal); a raw accepter keeps `rawSettings` on its port.
struct Remote {
    Remote(Server kind, const QString &device, const QString &rawSettings)
    {
        switch (kind) {
        case Server::Ser2netRfc2217:
            ser2net = std::make_unique<orvtest::Ser2net>(device, orvtest::documentedSer2netConfig());
            break;
        case Server::Ser2netRaw:
            ser2net = std::make_unique<orvtest::Ser2net>(device, orvtest::ser2netConfig(Accepter::Raw, rawSettings));
            break;
        case Server::PyserialRfc2217:
            pyserial = std::make_unique<orvtest::PyserialServer>(device);
            break;
        }
    }
    orvtest::ServerProcess &server() { return ser2net ? static_cast<orvtest::ServerProcess &>(*ser2net) : *pyserial; }
    QString address(Server kind) const
    {
        return kind == Server::Ser2netRaw ? ser2net->raw() : ser2net ? ser2net->rfc2217() : pyserial->rfc2217();
    }
    std::unique_ptr<orvtest::Ser2net> ser2net;
    std::unique_ptr<orvtest::PyserialServer> pyserial;
};

// ser2net's settings (9600n82) in the words of the program's messages.
QString rawSettingsInWords(const QString &settings)
{
    const QChar parity = settings.at(settings.size() - 3);
    return QStringLiteral("%1 Bd, %2 datových bitů, %3, %4")
        .arg(settings.chopped(3), settings.at(settings.size() - 2),
             parity == u'n' ? QStringLiteral("bez parity") : QStringLiteral("parita sudá"),
             settings.endsWith(u'1') ? QStringLiteral("1 stop bit") : QStringLiteral("2 stop bity"));
}

// What one run of zirctl did to a device.
struct Run {
    Result result;
    orvtest::Wire wire;
    QStringList blocks;
    QByteArray memory;
    QByteArray capture;
    qint64 acked = 0;
};

// A listener on 127.0.0.1 that takes connections and never says a word;
// or, `full`, one whose queue of connections a first one has filled, so
// that the system answers no further one at all, as a host that is away.
class SilentListener {
public:
    explicit SilentListener(bool full = false)
    {
        m_fd = orvtest::loopbackSocket(m_port, full ? 0 : 4);
        if (full) {
            m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = orvtest::loopbackAddress(m_port);
            if (::connect(m_filler, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
                qWarning("the listener's queue was not filled");
        }
    }
    ~SilentListener()
    {
        ::close(m_fd);
        if (m_filler >= 0)
            ::close(m_filler);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// A TCP relay on 127.0.0.1 to `target` that holds every piece of bytes for
// `delayMs` each way: a network with a round trip of twice that.
class SlowRelay {
public:
    SlowRelay(quint16 target, int delayMs) : m_target(target), m_delay(delayMs)
    {
        m_listener = orvtest::loopbackSocket(m_port, 4);
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            qFatal("no pipe");
        m_thread = std::thread([this] { run(); });
    }
    ~SlowRelay()
    {
        [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    quint16 port() const { return m_port; }

private:
    struct Held {
        qint64 dueMs;
        int to;
        QByteArray bytes;
    };
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        int client = -1, server = -1;
        std::deque<Held> held;
        for (;;) {
            std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            if (client >= 0)
                fds.push_back({client, POLLIN, 0});
            if (server >= 0)
                fds.push_back({server, POLLIN, 0});
            const int timeout = held.empty() ? -1 : int(std::max<qint64>(0, held.front().dueMs - clock.elapsed()));
            if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0)
                continue;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                // One connection at a time: a new one replaces the last.
                for (int fd : {client, server})
                    if (fd >= 0)
                        ::close(fd);
                held.clear();
                client = accepted;
                server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in a = orvtest::loopbackAddress(m_target);
                if (::connect(server, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
                    ::close(client);
                    ::close(server);
                    client = server = -1;
                }
                continue;
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                const int other = fds[i].fd == client ? server : client;
                if (n <= 0) {
                    ::shutdown(other, SHUT_WR);
                    continue;
                }
                held.push_back({clock.elapsed() + m_delay, other, QByteArray(buffer, n)});
            }
            while (!held.empty() && held.front().dueMs <= clock.elapsed()) {
                const Held &h = held.front();
                [[maybe_unused]] const ssize_t n = ::send(h.to, h.bytes.constData(), size_t(h.bytes.size()), MSG_NOSIGNAL);
                held.pop_front();
            }
        }
        for (int fd : {client, server})
            if (fd >= 0)
                ::close(fd);
    }

    const quint16 m_target;
    const int m_delay;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace

class TestZirctlRemote : public QObject {
    Q_OBJECT

    // zirctl in a folder of its own on a device of its own: started with
    // `args` (@DIR@ its folder) on the port `port`, and what it did.
    struct Bench {
        explicit Bench(orv::sim::DeviceOptions options, const QByteArray &source)
            : device((options.linkPath = z.path(QStringLiteral("zir")), options))
        {
            if (!source.isEmpty())
                orvtest::writeFile(z.path(QStringLiteral("zdroj.txt")), source);
        }
        QString link() const { return z.path(QStringLiteral("zir")); }
        void start(const QString &port, const QStringList &args)
        {
            QStringList all{QStringLiteral("--port"), port};
            for (const QString &arg : args)
                all << QString(arg).replace(QStringLiteral("@DIR@"), z.dir.path());
            z.start(all);
        }
        Run finish()
        {
            Run run;
            run.result = z.finish();
            device.stop();
            run.wire = orvtest::received(device);
            run.blocks = orvtest::blocks(device);
            run.memory = device.memory();
            run.acked = device.counters().linesAcked;
            QFile capture(z.path(QStringLiteral("zir.cap")));
            if (capture.open(QIODevice::ReadOnly))
                run.capture = capture.readAll();
            return run;
        }
        Zirctl z;
        orv::sim::ZirDevice device;
    };

private slots:
    void initTestCase()
    {
        if (!orvtest::serversInstalled())
            QFAIL("ser2net and python3-serial are needed (scripts/test.sh installs them)");
    }

    void sameBytesAtTheSameSettingsAsOnAPty_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("rs485");
        QTest::addColumn<QString>("rawSettings"); // ser2net's own, for the raw accepter
        QTest::addColumn<QByteArray>("preload");
        QTest::addColumn<QByteArray>("source");   // zdroj.txt in zirctl's folder
        // IAC (0xFF) among them: doubled on the connection, one on the wire.
        const QByteArray lines = testLine(1) + "\xff\xff line \xff\r\n" + testLine(3);
        const QByteArray file = QByteArray("první\r\n\xff\xfe\r\n") + QByteArray(100, 'x') + "\nkonec";
        const struct {
            const char *name;
            Server server;
        } servers[] = {{"ser2net RFC 2217", Server::Ser2netRfc2217},
                       {"pyserial RFC 2217", Server::PyserialRfc2217},
                       {"ser2net raw", Server::Ser2netRaw}};
        for (const auto &[name, server] : servers) {
            const auto row = [&](const char *command) -> QTestData & { return QTest::addRow("%s: %s", name, command); };
            row("configure, RS 232") << server << QStringList{"configure", "--speed", "19200", "--parity", "odd"} << false
                                     << "9600n82" << QByteArray() << QByteArray();
            row("configure, RS 485") << server << QStringList{"--interface", "rs485", "configure", "--stop", "1"} << true
                                     << "1200e81" << QByteArray() << QByteArray();
            row("set-clock") << server << QStringList{"set-clock", "05-06-24 09:05:03"} << false << "9600n82"
                             << QByteArray() << QByteArray();
            row("read-clock") << server << QStringList{"read-clock"} << false << "9600n82" << QByteArray() << QByteArray();
            // The device's data line before it is configured is the fill's
            // default: 1200 Bd, 8 bits, no parity, 2 stop bits.
            row("fill from a file") << server << QStringList{"fill", "--file", "@DIR@/zdroj.txt"} << false << "1200n82"
                                    << QByteArray() << file;
            row("empty --capture") << server << QStringList{"empty", "--capture", "@DIR@/zir.cap"}
                                   << false << "9600n82" << lines << QByteArray();
        }
    }
    void sameBytesAtTheSameSettingsAsOnAPty()
    {
        QFETCH(Server, server);
        QFETCH(QStringList, args);
        QFETCH(bool, rs485);
        QFETCH(QString, rawSettings);
        QFETCH(QByteArray, preload);
        QFETCH(QByteArray, source);
        orv::sim::DeviceOptions options;
        options.interface = rs485 ? orv::sim::Interface::Rs485 : orv::sim::Interface::Rs232;
        options.clock = QDateTime(QDate(2024, 6, 5), QTime(9, 5, 3), Qt::UTC);
        options.preload = preload;

        // The two at once: an emptying ends a poll's time after its last line.
        Bench near(options, source), away(options, source);
        const std::unique_ptr<Remote> remote = std::make_unique<Remote>(server, away.link(), rawSettings);
        QVERIFY2(remote->server().start(), remote->server().output().constData());
        near.start(near.link(), args);
        away.start(remote->address(server), args);
        // An emptying is stopped once the device has nothing left, rather
        // than a poll's time after its last line.
        const bool emptying = args.first() == QLatin1String("empty");
        if (emptying) {
            QTRY_VERIFY_WITH_TIMEOUT(near.device.memory().isEmpty() && away.device.memory().isEmpty(), 20000);
            ::kill(pid_t(near.z.process.processId()), SIGINT);
            ::kill(pid_t(away.z.process.processId()), SIGINT);
        }
        const Run local = near.finish();
        const Run far = away.finish();
        const int done = emptying ? 130 : 0;
        QCOMPARE(local.result.status, done);
        QVERIFY2(far.result.status == done, qPrintable(far.result.err + QString::fromUtf8(remote->server().output())));
        QVERIFY(!local.wire.bytes.isEmpty());
        QCOMPARE(far.wire.bytes.toHex(' '), local.wire.bytes.toHex(' '));
        QCOMPARE(far.wire.settings, local.wire.settings);
        QStringList seen(far.wire.settings.begin(), far.wire.settings.end());
        seen.sort();
        qInfo("the same %lld bytes at %s on the pty as on a local one", qint64(far.wire.bytes.size()),
              qPrintable(seen.join(QStringLiteral(", "))));
        QCOMPARE(far.wire.lines, local.wire.lines);
        QCOMPARE(far.blocks, local.blocks);
        QCOMPARE(far.memory, local.memory);
        QCOMPARE(far.capture, local.capture);
        QCOMPARE(far.acked, local.acked);
        // The clock runs on between the two runs.
        QCOMPARE(far.result.out.left(16), local.result.out.left(16));
        if (server == Server::Ser2netRaw) {
            // What the server's port must have, said once, before the bytes.
            QCOMPARE(far.result.err.count(QStringLiteral("nastavení linky nepřenáší")), 1);
            QVERIFY2(far.result.err.contains(QStringLiteral("zirctl: Port %1: spojení socket:// nastavení linky nepřenáší; "
                                                            "server musí mít nastaveno %2.\n")
                                                 .arg(remote->address(server), rawSettingsInWords(rawSettings))),
                     qPrintable(far.result.err));
        } else {
            QCOMPARE(far.result.err, local.result.err);
        }
    }

    // A fill of test lines on the data line goes as on a pty, and no faster
    // than the wire: stopped, the device has what was sent.
    void fillOfTestLinesOnTheDataLine_data()
    {
        QTest::addColumn<Server>("server");
        QTest::newRow("ser2net") << Server::Ser2netRfc2217;
        QTest::newRow("pyserial") << Server::PyserialRfc2217;
    }
    void fillOfTestLinesOnTheDataLine()
    {
        QFETCH(Server, server);
        Zirctl z;
        orv::sim::DeviceOptions options;
        options.linkPath = z.path(QStringLiteral("zir"));
        options.pace = true;
        orv::sim::ZirDevice device(options);
        Remote remote(server, options.linkPath, QString());
        QVERIFY(remote.server().start());
        const QString port = remote.address(server);
        QCOMPARE(z.run({"--port", port, "configure", "--speed", "19200", "--stop", "1"}).status, 0);
        z.start({"--port", port, "fill", "--speed", "19200", "--stop", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(device.memory().size() >= 10 * 56, 10000);
        ::kill(pid_t(z.process.processId()), SIGKILL);
        z.finish();
        QByteArray expected;
        for (int n = 1; n <= 200; ++n)
            expected += testLine(n);
        const QByteArray stored = device.memory();
        QVERIFY(expected.startsWith(stored));
        const orvtest::Wire wire = orvtest::received(device);
        QCOMPARE(wire.settings, (QSet<QString>{"9600/2", "19200/1"}));
    }

    void addressesThatCannotBeReached_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("com2");   // ORVELIN_COM2, when not empty
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no port") << QStringList{"--port", "rfc2217://127.0.0.1", "read-clock"} << QString() << 2
                                 << "zirctl: neplatná adresa portu „rfc2217://127.0.0.1“: v adrese chybí číslo portu za "
                                    "dvojtečkou\n";
        QTest::newRow("IPv6 without brackets") << QStringList{"--port", "socket://::1:2217", "empty"} << QString() << 2
                                               << "zirctl: neplatná adresa portu „socket://::1:2217“: adresa IPv6 se píše";
        QTest::newRow("another kind") << QStringList{"--port", "telnet://pi:23", "configure"} << QString() << 2
                                      << "zirctl: neplatná adresa portu „telnet://pi:23“: neznámý druh adresy";
        QTest::newRow("a malformed address of COM2") << QStringList{"read-clock"} << "rfc2217://pi:99999" << 2
                                                     << "zirctl: neplatná adresa portu COM2 „rfc2217://pi:99999“ z proměnné "
                                                        "ORVELIN_COM2: „99999“ není číslo portu";
        QTest::newRow("nothing listens") << QStringList{"--port", "rfc2217://127.0.0.1:@FREE@", "read-clock"} << QString()
                                         << 3
                                         << "zirctl: Port rfc2217://127.0.0.1:@FREE@ nelze otevřít: server spojení odmítl "
                                            "(na portu nic neposlouchá).\n";
        QTest::newRow("nothing listens, COM2") << QStringList{"empty", "--capture", "@DIR@/c"} << "socket://[::1]:@FREE@"
                                               << 3
                                               << "zirctl: Port COM2 (socket://[::1]:@FREE@) nelze otevřít: server spojení "
                                                  "odmítl (na portu nic neposlouchá).\n";
        QTest::newRow("a name that does not resolve")
            << QStringList{"--port", "rfc2217://zir.invalid:2217", "read-clock"} << QString() << 3
            << "zirctl: Port rfc2217://zir.invalid:2217 nelze otevřít: počítač „zir.invalid“ nelze najít";
        QTest::newRow("a server that says nothing") << QStringList{"--port", "rfc2217://127.0.0.1:@SILENT@", "read-clock"}
                                                    << QString() << 3
                                                    << "zirctl: Port rfc2217://127.0.0.1:@SILENT@ nelze otevřít: server "
                                                       "neodpověděl do 5 s na vyjednání RFC 2217";
        QTest::newRow("a host that does not answer") << QStringList{"--port", "socket://127.0.0.1:@AWAY@", "empty"}
                                                     << QString() << 3
                                                     << "zirctl: Port socket://127.0.0.1:@AWAY@ nelze otevřít: počítač "
                                                        "127.0.0.1:@AWAY@ neodpověděl do 4 s.\n";
    }
    void addressesThatCannotBeReached()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, com2);
        QFETCH(QString, message);
        Zirctl z;
        SilentListener silent, away(true);
        // One port nothing listens on, and the silent one, for the row's texts.
        const QString free = QString::number(orvtest::freeLoopbackPort());
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@FREE@"), free)
                .replace(QStringLiteral("@SILENT@"), QString::number(silent.port()))
                .replace(QStringLiteral("@AWAY@"), QString::number(away.port()))
                .replace(QStringLiteral("@DIR@"), z.dir.path());
        };
        for (QString &arg : args)
            arg = fill(arg);
        message = fill(message);
        if (!com2.isEmpty())
            z.mapCom2(fill(com2));
        const Result r = z.run(args);
        QTEST(r.status, "status");
        QVERIFY2(r.err.startsWith(message), qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), r.status == 2 ? 2 : 1);
        QVERIFY(!QFile::exists(z.path("c")));
    }

    // ser2net serves one client: a second is told the port is in use, and
    // sends nothing to the device.
    void busyServer_data()
    {
        QTest::addColumn<Accepter>("accepter");
        QTest::newRow("RFC 2217") << Accepter::Rfc2217;
        QTest::newRow("raw") << Accepter::Raw;
    }
    void busyServer()
    {
        QFETCH(Accepter, accepter);
        Zirctl z;
        orv::sim::DeviceOptions options;
        options.linkPath = z.path(QStringLiteral("zir"));
        orv::sim::ZirDevice device(options);
        orvtest::Ser2net server(options.linkPath, orvtest::ser2netConfig(accepter));
        QVERIFY(server.start());
        const QString address = accepter == Accepter::Raw ? server.raw() : server.rfc2217();
        // The first client: an emptying that polls on.
        z.start({"--port", address, "empty", "--quiet-polls", "100"});
        QVERIFY(device.waitForEvent(QStringLiteral("command"), 10000));
        const qint64 before = device.counters().received;
        Zirctl second;
        const Result r = second.run({"--port", address, "read-clock"});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QStringLiteral("zirctl: Port %1 nelze otevřít: port používá jiný program.\n").arg(address));
        QCOMPARE(device.counters().received, before);
        ::kill(pid_t(z.process.processId()), SIGINT);
        QCOMPARE(z.finish().status, 130);
    }

    // The server killed in the middle of an emptying and started again:
    // zirctl waits for it, goes on, and every line the device saw
    // acknowledged is in the capture file, in order.
    void serverKilledAndRestartedDuringAnEmptying_data()
    {
        QTest::addColumn<Server>("server");
        QTest::newRow("ser2net") << Server::Ser2netRfc2217;
        QTest::newRow("pyserial") << Server::PyserialRfc2217;
    }
    void serverKilledAndRestartedDuringAnEmptying()
    {
        QFETCH(Server, server);
        constexpr int Lines = 30;
        Zirctl z;
        orv::sim::DeviceOptions options;
        options.linkPath = z.path(QStringLiteral("zir"));
        options.pace = true;
        for (int n = 1; n <= Lines; ++n)
            options.preload += testLine(n);
        orv::sim::ZirDevice device(options);
        Remote remote(server, options.linkPath, QString());
        QVERIFY(remote.server().start());
        const QString capture = z.path(QStringLiteral("zir.cap"));
        z.start({"--port", remote.address(server), "empty", "--capture", capture, "--reconnect", "60"});
        QString err;
        const auto said = [&](const QString &text) {
            err += QString::fromUtf8(z.process.readAllStandardError());
            return err.contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(device.counters().linesAcked >= 5, 20000);
        remote.server().kill();
        QVERIFY(QTest::qWaitFor([&] { return said(QStringLiteral("čekám na port")); }, 20000));
        QVERIFY2(err.contains(QStringLiteral("linka selhala: ")), qPrintable(err));
        const qint64 ackedWhileAway = device.counters().linesAcked;
        QVERIFY(remote.server().restart());
        QTRY_VERIFY_WITH_TIMEOUT(device.memory().isEmpty(), 30000);
        ::kill(pid_t(z.process.processId()), SIGINT);
        const Result r = z.finish();
        QCOMPARE(r.status, 130);
        QCOMPARE(device.counters().linesAcked, Lines);
        QVERIFY(ackedWhileAway < Lines);
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray got = file.readAll();
        qsizetype at = 0;
        for (int n = 1; n <= Lines; ++n) {
            at = got.indexOf(testLine(n), at);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("line %1 missing").arg(n)));
        }
    }

    // A round trip of 60 ms breaks no exchange: the waits keep their ticks.
    void aRoundTripOfTensOfMilliseconds()
    {
        Zirctl z;
        orv::sim::DeviceOptions options;
        options.linkPath = z.path(QStringLiteral("zir"));
        options.clock = QDateTime(QDate(2024, 6, 5), QTime(9, 5, 3), Qt::UTC);
        options.preload = testLine(1) + testLine(2);
        options.pace = true;
        orv::sim::ZirDevice device(options);
        orvtest::Ser2net server(options.linkPath, orvtest::documentedSer2netConfig());
        QVERIFY(server.start());
        SlowRelay relay(server.port(), 30);
        const QString port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(relay.port());
        Result r = z.run({"--port", port, "configure", "--speed", "19200"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(orvtest::blocks(device).size(), 2);
        r = z.run({"--port", port, "read-clock"});
        QVERIFY2(r.status == 0 && r.out.startsWith(QStringLiteral("05-06-24 09:05:0")), qPrintable(r.err + r.out));
        z.start({"--port", port, "empty", "--capture", z.path(QStringLiteral("zir.cap"))});
        QTRY_VERIFY_WITH_TIMEOUT(device.counters().linesAcked == 2, 10000);
        ::kill(pid_t(z.process.processId()), SIGINT);
        QCOMPARE(z.finish().status, 130);
        QFile capture(z.path(QStringLiteral("zir.cap")));
        QVERIFY(capture.open(QIODevice::ReadOnly));
        QCOMPARE(capture.readAll(), testLine(1) + testLine(2));
    }

    // The set-up the README shows is the one the tests run.
    void theReadmeShowsTheTestedSer2netYaml()
    {
        QFile yaml(QStringLiteral(ORVELIN_SOURCE_DIR "/docs/ser2net.yaml"));
        QFile readme(QStringLiteral(ORVELIN_SOURCE_DIR "/README.md"));
        QVERIFY(yaml.open(QIODevice::ReadOnly) && readme.open(QIODevice::ReadOnly));
        QVERIFY(readme.readAll().contains("```yaml\n" + yaml.readAll() + "```\n"));
    }

    // zirctl ports names each address, its kind and whether it answers.
    void portsShowsAddresses()
    {
        Zirctl z;
        orv::sim::DeviceOptions options;
        options.linkPath = z.path(QStringLiteral("zir"));
        orv::sim::ZirDevice device(options);
        orvtest::Ser2net server(options.linkPath, orvtest::documentedSer2netConfig());
        QVERIFY(server.start());
        const QString refused = QStringLiteral("socket://127.0.0.1:%1").arg(orvtest::freeLoopbackPort());
        z.env.insert(QStringLiteral("ORVELIN_COM1"), server.rfc2217());
        z.mapCom2(refused);
        const Result r = z.run({"ports"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("COM1  %1  odpovídá\n"
                                                 "      Port v síti přes RFC 2217 (nastavení linky jde s daty)\n"
                                                 "      určen proměnnou ORVELIN_COM1\n"
                                                 "COM2  %2  nelze otevřít: server spojení odmítl (na portu nic neposlouchá)\n"
                                                 "      Port v síti, jen data (nastavení linky má server)\n"
                                                 "      určen proměnnou ORVELIN_COM2\n")
                                      .arg(server.rfc2217(), refused)),
                 qPrintable(r.out));
        // Whether it answers is asked of the server; the device hears nothing.
        QCOMPARE(device.counters().received, 0);
    }
};

QTEST_GUILESS_MAIN(TestZirctlRemote)
#include "tst_zirctl_remote.moc"
