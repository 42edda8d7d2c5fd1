// The serial port on a port on the network: line settings that reach the
// device before the next byte, behind ser2net and pyserial's RFC 2217
// server; a server that does not confirm a setting (a scripted one: the
// real ones confirm all but DTR and RTS); the pace of a fill on a socket
// that takes megabytes; a server that goes away.

#include "netservers.h"
#include "testutil.h"
#include "wire.h"
#include "serial/comport.h"
#include "core/exception.h"
#include "sim/zirdevice.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using orv::ComPort;

namespace {

// An RFC 2217 server of the test's own on 127.0.0.1, for what no real one
// does: it agrees to every option and confirms every command by sending it
// back, except the command `command` with one of the one-byte `values`
// (any value when there are none): that one it answers with `answer`, or
// not at all when `answer` is empty. Its data bytes are kept.
class ScriptedServer {
public:
    ScriptedServer(quint8 command, QByteArray values, QByteArray answer)
        : m_command(command), m_values(std::move(values)), m_answer(std::move(answer))
    {
        m_listener = orvtest::loopbackSocket(m_port, 4);
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            qFatal("no pipe");
        m_clock.start();
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    QString address() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port); }
    QByteArray data() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    // When (ms since the server started) the last data byte came, and each
    // COM-PORT-OPTION command with its number.
    qint64 lastDataMs() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastDataMs;
    }
    QList<std::pair<qint64, quint8>> commands() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    bool wait(int fd)
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        return ::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN);
    }
    void serve()
    {
        while (wait(m_listener)) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const QByteArray agree = QByteArray::fromHex("fffd00fffb00fffd03fffb03fffd2c");
            [[maybe_unused]] ssize_t n = ::send(fd, agree.constData(), size_t(agree.size()), MSG_NOSIGNAL);
            QByteArray in;
            char buffer[4096];
            while (wait(fd)) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                in += QByteArray(buffer, got);
                answer(fd, in);
            }
            ::close(fd);
        }
    }
    // Reads what is whole in `in`: negotiation (already agreed to),
    // COM-PORT-OPTION commands (answered by the script) and data.
    void answer(int fd, QByteArray &in)
    {
        qsizetype i = 0;
        while (i < in.size()) {
            const auto byte = quint8(in.at(i));
            if (byte != 0xff) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_data += in.at(i++);
                m_lastDataMs = m_clock.elapsed();
                continue;
            }
            if (i + 1 >= in.size())
                break;
            const auto verb = quint8(in.at(i + 1));
            if (verb == 0xff) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_data += char(0xff);
                i += 2;
            } else if (verb >= 0xfb) {
                if (i + 2 >= in.size())
                    break;
                i += 3;
            } else if (verb == 0xfa) {
                const qsizetype end = in.indexOf(QByteArray::fromHex("fff0"), i);
                if (end < 0)
                    break;
                const QByteArray sb = in.mid(i + 2, end - i - 2); // option, command, value
                i = end + 2;
                if (sb.size() < 2 || quint8(sb.at(0)) != 44)
                    continue;
                const auto command = quint8(sb.at(1));
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_commands.append({m_clock.elapsed(), command});
                }
                QByteArray value = sb.mid(2);
                const bool scripted = command == m_command
                                      && (m_values.isEmpty() || (value.size() == 1 && m_values.contains(value.at(0))));
                if (scripted && m_answer.isEmpty())
                    continue;
                if (scripted)
                    value = m_answer;
                const QByteArray reply = QByteArray::fromHex("fffa2c") + char(command + 100) + value + QByteArray::fromHex("fff0");
                [[maybe_unused]] ssize_t n = ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            } else {
                i += 2;
            }
        }
        in.remove(0, i);
    }

    const quint8 m_command;
    const QByteArray m_values;
    const QByteArray m_answer;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QByteArray m_data;
    qint64 m_lastDataMs = -1;
    QList<std::pair<qint64, quint8>> m_commands;
    QElapsedTimer m_clock;
    std::thread m_thread;
};

enum class Server { Ser2net, Pyserial };

std::unique_ptr<orvtest::ServerProcess> serverFor(Server kind, const QString &device)
{
    if (kind == Server::Ser2net)
        return std::make_unique<orvtest::Ser2net>(device, orvtest::ser2netConfig(orvtest::Accepter::Rfc2217));
    return std::make_unique<orvtest::PyserialServer>(device);
}

QString addressOf(const orvtest::ServerProcess &server)
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
}

// The settings the device saw each of its received bytes at: "9600/2".
QStringList settingsOfEachByte(const orv::sim::ZirDevice &device)
{
    QStringList each;
    for (const QJsonObject &e : device.events()) {
        if (e.value(QStringLiteral("ev")).toString() != QStringLiteral("rx"))
            continue;
        const QString at = QStringLiteral("%1/%2").arg(e.value(QStringLiteral("baud")).toInt()).arg(e.value(QStringLiteral("stop")).toInt());
        for (qsizetype n = QByteArray::fromHex(e.value(QStringLiteral("bytes")).toString().toLatin1()).size(); n > 0; --n)
            each << at;
    }
    return each;
}

} // namespace

Q_DECLARE_METATYPE(Server)

class TestNetLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        orvtest::keepOffRealPorts();
        if (!orvtest::serversInstalled())
            QFAIL("ser2net and python3-serial are needed (scripts/test.sh installs them)");
    }

    void servers_data()
    {
        QTest::addColumn<Server>("server");
        QTest::newRow("ser2net") << Server::Ser2net;
        QTest::newRow("pyserial") << Server::Pyserial;
    }

    // The service link and the data line by turns, as "Nastav" and a fill
    // change them on an open port: each byte written after the setters have
    // returned reaches the device at the new settings.
    void settingsReachTheDeviceBeforeTheNextByte_data() { servers_data(); }
    void settingsReachTheDeviceBeforeTheNextByte()
    {
        QFETCH(Server, server);
        QTemporaryDir dir;
        orv::sim::DeviceOptions options;
        options.linkPath = dir.filePath(QStringLiteral("zir"));
        orv::sim::ZirDevice device(options);
        const auto remote = serverFor(server, options.linkPath);
        QVERIFY(remote->start());
        ComPort port;
        port.setTarget({addressOf(*remote), {}});
        port.setBaud(9600);
        port.setStopBits(2);
        port.setOpen(true);
        QStringList expected;
        for (int i = 0; i < 6; ++i) {
            const bool data = i % 2;
            port.setBaud(data ? 1200 : 9600);
            port.setStopBits(data ? 1 : 2);
            port.putChar('a');
            expected << (data ? QStringLiteral("1200/1") : QStringLiteral("9600/2"));
            // Taken before the next change, which would otherwise find it
            // still in the pseudo-terminal, as on a local one.
            QVERIFY(QTest::qWaitFor([&] { return settingsOfEachByte(device).size() == expected.size(); }, 5000));
        }
        QCOMPARE(settingsOfEachByte(device), expected);
    }

    // Nothing more than the line on its way and the next is queued ahead
    // of the device: a port that has drained has put its bytes on the wire
    // at the settings in force, whatever the socket took.
    void aFillRunsNoFurtherAheadThanALine_data() { servers_data(); }
    void aFillRunsNoFurtherAheadThanALine()
    {
        QFETCH(Server, server);
        QTemporaryDir dir;
        orv::sim::DeviceOptions options;
        options.linkPath = dir.filePath(QStringLiteral("zir"));
        options.pace = true;
        orv::sim::ZirDevice device(options);
        const auto remote = serverFor(server, options.linkPath);
        QVERIFY(remote->start());
        ComPort port;
        port.setTarget({addressOf(*remote), {}});
        port.setBaud(2400);
        port.setStopBits(1);
        const QByteArray line = orv::sim::testLine(1);
        qint64 sent = 0;
        QList<qint64> behind;
        QObject::connect(&port, &ComPort::transmitDrained, &port, [&] {
            behind << sent - device.counters().received;
            if (behind.size() < 6) {
                port.putString(line);
                sent += line.size();
            }
        });
        port.putString(line);
        sent += line.size();
        QVERIFY(orvtest::runUntil([&] { return behind.size() == 6; }, 10000));
        for (const qint64 bytes : behind)
            QVERIFY2(bytes <= line.size(), qPrintable(QStringLiteral("%1 bytes ahead of the device").arg(bytes)));
    }

    // Bytes written just before a change of the speed are not overtaken by
    // it: the change goes once they have had their time on the wire (4 bytes
    // at 300 Bd 8N1 take 133 ms), whatever the server does with the two.
    void aChangeWaitsForTheBytesBeforeIt()
    {
        ScriptedServer server(0, {}, {});
        ComPort port;
        port.setTarget({server.address(), {}});
        port.setBaud(300);
        port.setOpen(true);
        const qsizetype before = server.commands().size();
        port.putString("abcd");
        port.setBaud(9600);
        QCOMPARE(server.data(), QByteArray("abcd"));
        const QList<std::pair<qint64, quint8>> commands = server.commands().mid(before);
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands.at(0).second, quint8(1));
        QVERIFY2(commands.at(0).first - server.lastDataMs() >= 120,
                 qPrintable(QStringLiteral("%1 ms after the data").arg(commands.at(0).first - server.lastDataMs())));
    }

    void aServerThatGoesAwayIsOneLineFault()
    {
        QTemporaryDir dir;
        orv::sim::DeviceOptions options;
        options.linkPath = dir.filePath(QStringLiteral("zir"));
        orv::sim::ZirDevice device(options);
        orvtest::Ser2net server(options.linkPath, orvtest::ser2netConfig(orvtest::Accepter::Rfc2217));
        QVERIFY(server.start());
        ComPort port;
        port.setTarget({server.rfc2217(), {}});
        port.setOpen(true);
        QSignalSpy faults(&port, &ComPort::lineFault);
        server.kill();
        QVERIFY(faults.wait(5000));
        QCOMPARE(faults.at(0).at(0).toString(),
                 QStringLiteral("Port %1: linka selhala: server ukončil spojení").arg(server.rfc2217()));
        QVERIFY(!port.isOpen());
        try {
            port.putChar('x');
            QFAIL("a server that is away opened");
        } catch (const orv::EOpenComm &e) {
            QVERIFY2(e.reason().startsWith(QStringLiteral("server spojení odmítl")), qPrintable(e.message()));
        }
        QVERIFY(server.restart());
        port.putChar('y');
        QVERIFY(QTest::qWaitFor([&] { return orvtest::received(device).bytes == "y"; }, 5000));
        QCOMPARE(faults.size(), 1);
    }

    // A setting not confirmed within the time-out, or confirmed with another
    // value, is named as a refused one is; one of DTR and RTS is not waited
    // for.
    void settingsTheServerDoesNotConfirm_data()
    {
        QTest::addColumn<int>("command");       // RFC 2217's number
        QTest::addColumn<QByteArray>("values"); // of it, scripted; none: all
        QTest::addColumn<QByteArray>("answer"); // to them; none: no answer
        QTest::addColumn<bool>("atOpening");    // else changed on the open port
        QTest::addColumn<QString>("reason");    // empty: no failure
        const QByteArray any, none;
        QTest::newRow("parity, not confirmed at the opening")
            << 3 << any << none << true << "Port @ nelze otevřít: server nepotvrdil nastavení „parita sudá“ do 2 s";
        QTest::newRow("the speed, answered with another")
            << 1 << any << QByteArray::fromHex("00002580") << true
            << "Port @ nelze otevřít: server odmítl nastavení „rychlost 1200 Bd“ (odpověděl „rychlost 9600 Bd“)";
        QTest::newRow("the purge") << 12 << any << none << true
                                   << "Port @ nelze otevřít: server nepotvrdil nastavení „vyprázdnění přijatých dat na "
                                      "serveru“ do 2 s";
        QTest::newRow("stop bits, not confirmed on the open port")
            << 4 << QByteArray("\x02") << none << false << "Port @: server nepotvrdil nastavení „2 stop bity“ do 2 s";
        QTest::newRow("data bits, answered with another on the open port")
            << 2 << QByteArray("\x07") << QByteArray("\x08") << false
            << "Port @: server odmítl nastavení „7 datových bitů“ (odpověděl „8 datových bitů“)";
        // SET-CONTROL's answer to the flow control comes; to DTR and RTS on
        // (8 and 11) none does.
        QTest::newRow("DTR and RTS") << 5 << QByteArray("\x08\x0b") << none << true << QString();
    }
    void settingsTheServerDoesNotConfirm()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, values);
        QFETCH(QByteArray, answer);
        QFETCH(bool, atOpening);
        QFETCH(QString, reason);
        ScriptedServer server(quint8(command), values, answer);
        reason.replace(QLatin1Char('@'), server.address());
        ComPort port;
        port.setTarget({server.address(), {}});
        port.setBaud(1200);
        port.setParity(orv::Parity::Even);
        port.setDtr(true);
        port.setRts(true);
        if (!atOpening) {
            port.setOpen(true);
            QVERIFY(port.isOpen());
        }
        try {
            if (atOpening) {
                port.setOpen(true);
            } else {
                port.setStopBits(2);
                port.setDataBits(7);
            }
            QVERIFY2(reason.isEmpty(), "no failure");
        } catch (const orv::Exception &e) {
            QCOMPARE(e.message(), reason);
            QCOMPARE(bool(dynamic_cast<const orv::EOpenComm *>(&e)), atOpening);
        }
        // A refused setting leaves the one in force, and the port open.
        if (!atOpening) {
            QVERIFY(port.isOpen());
            QCOMPARE(command == 4 ? port.stopBits() : port.dataBits(), command == 4 ? quint16(1) : quint16(8));
        } else {
            QCOMPARE(port.isOpen(), reason.isEmpty());
        }
        if (port.isOpen()) {
            port.putString("ok\xff");
            QVERIFY(QTest::qWaitFor([&] { return server.data() == "ok\xff"; }, 5000));
        }
    }
};

QTEST_GUILESS_MAIN(TestNetLine)
#include "tst_netline.moc"
