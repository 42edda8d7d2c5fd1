#pragma once
// Real serial port servers in front of a simulated device, on 127.0.0.1 and
// a port picked free, for the tests of ports on the network: Debian's
// ser2net (RFC 2217 and raw TCP accepters), and pyserial's example RFC 2217
// server (from the documentation of Debian's python3-serial), run through
// rfc2217_server_on_pty.py, which keeps it on 127.0.0.1 and lets it serve a
// pseudo-terminal (see there). The programs are installed by
// scripts/test.sh.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvtest {

inline const QString Ser2netProgram = QStringLiteral("/usr/sbin/ser2net");
inline const QString PyserialServerExample =
    QStringLiteral("/usr/share/doc/python3-serial/examples/rfc2217_server.py");

// The address 127.0.0.1:`port`.
inline sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A TCP socket bound to 127.0.0.1 and a port the system picks, listening
// with a queue of `backlog` (a negative one: bound only); its port in
// `port`, 0 when it could not be had.
inline int loopbackSocket(quint16 &port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof address;
    port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && (backlog < 0 || ::listen(fd, backlog) == 0)
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    return fd;
}

// A TCP port on 127.0.0.1 that nothing listens on now, for a server that
// cannot be told to pick one itself.
inline quint16 freeLoopbackPort()
{
    quint16 port = 0;
    ::close(loopbackSocket(port, -1));
    return port;
}

// Whether something listens on 127.0.0.1:`port`, from the kernel's table of
// sockets: asked without connecting, which a server serving one client
// would count as a client.
inline bool listeningOn(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "sl local_address rem_address st ...", the address in hex as the
    // kernel keeps it, 0A for listening.
    const QByteArray wanted = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == wanted && fields.at(3) == "0A")
            return true;
    }
    return false;
}

// A server process on 127.0.0.1 and a free port. start() waits until it
// listens; kill() ends it at once, as a server that is switched off or
// crashes, and start() again brings it back on the same port.
class ServerProcess {
public:
    virtual ~ServerProcess() { kill(); }

    bool start()
    {
        // Another test may take the port picked between the pick and the
        // server's listening: a new one then, a few times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!m_port || attempt > 0)
                m_port = freeLoopbackPort();
            prepare();
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.start(program(), arguments());
            if (!m_process.waitForStarted())
                return false;
            if (QTest::qWaitFor([&] { return listeningOn(m_port) || m_process.state() != QProcess::Running; }, 10000)
                && listeningOn(m_port))
                return true;
            kill();
            if (m_restarting)
                return false;
        }
        return false;
    }
    // Ends the server at once; its connections end with it.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
        m_output += m_process.readAll();
    }
    // The server back on the same port.
    bool restart()
    {
        kill();
        m_restarting = true;
        const bool started = start();
        m_restarting = false;
        return started;
    }
    quint16 port() const { return m_port; }
    // What the server said, for a test's failure message.
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

protected:
    virtual QString program() const = 0;
    virtual QStringList arguments() const = 0;
    virtual void prepare() {}

    QTemporaryDir m_dir;

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_restarting = false;
    QByteArray m_output;
};

// ser2net's configuration of one connection of `accepter` on @DEVICE@ at
// `lineSettings` (ser2net's form: 9600n82), on 127.0.0.1 and @PORT@.
enum class Accepter { Rfc2217, Raw };
inline QString ser2netConfig(Accepter accepter, const QString &lineSettings = QStringLiteral("9600n82"))
{
    return QStringLiteral("connection: &zir\n"
                          "    accepter: %1tcp,127.0.0.1,@PORT@\n"
                          "    connector: serialdev,@DEVICE@,%2,local\n")
        .arg(accepter == Accepter::Rfc2217 ? QStringLiteral("telnet(rfc2217),") : QString(), lineSettings);
}

// The documentation's configuration (docs/ser2net.yaml, shown in the
// README), its device and its accepter's port as placeholders.
inline QString documentedSer2netConfig()
{
    QFile file(QStringLiteral(ORVELIN_SOURCE_DIR "/docs/ser2net.yaml"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll())
        .replace(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"), QStringLiteral("@DEVICE@"))
        .replace(QStringLiteral("127.0.0.1,2217"), QStringLiteral("127.0.0.1,@PORT@"));
}

// ser2net 4 in the foreground, with `config` on `device`.
class Ser2net : public ServerProcess {
public:
    Ser2net(const QString &device, const QString &config) : m_device(device), m_config(config) {}

    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port()); }
    QString raw() const { return QStringLiteral("socket://127.0.0.1:%1").arg(port()); }

protected:
    QString program() const override { return Ser2netProgram; }
    QStringList arguments() const override
    {
        return {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), m_dir.filePath(QStringLiteral("ser2net.yaml"))};
    }
    void prepare() override
    {
        QFile file(m_dir.filePath(QStringLiteral("ser2net.yaml")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QString(m_config)
                           .replace(QStringLiteral("@DEVICE@"), m_device)
                           .replace(QStringLiteral("@PORT@"), QString::number(port()))
                           .toUtf8());
    }

private:
    QString m_device;
    QString m_config;
};

// pyserial's example RFC 2217 server on `device`.
class PyserialServer : public ServerProcess {
public:
    explicit PyserialServer(const QString &device) : m_device(device) {}
    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port()); }

protected:
    // Debian's own Python, which has python3-serial (another python3 may
    // come first on PATH).
    QString program() const override { return QStringLiteral("/usr/bin/python3"); }
    QStringList arguments() const override
    {
        return {QStringLiteral(ORVELIN_SOURCE_DIR "/tests/support/rfc2217_server_on_pty.py"), PyserialServerExample,
                QStringLiteral("-p"), QString::number(port()), m_device};
    }

private:
    QString m_device;
};

// The servers' programs are there (scripts/test.sh installs them).
inline bool serversInstalled()
{
    return QFile::exists(Ser2netProgram) && QFile::exists(PyserialServerExample);
}

} // namespace orvtest
