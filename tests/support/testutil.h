#pragma once
// Small helpers that tests of several areas share.

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QString>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace orvtest {

// The node a COM port points at when no test gives it one: a path that does
// not exist, so that no test opens a real port.
inline QString missingNode(int number)
{
    return QStringLiteral("/nonexistent/orvelin-com%1").arg(number);
}

// Points COM`number` at `node` (ORVELIN_COMn).
inline void mapPort(int number, const QString &node)
{
    const QByteArray name = "ORVELIN_COM" + QByteArray::number(number);
    qputenv(name.constData(), QFile::encodeName(node));
}

// No run of the program's code may open a real serial port: a COM port not
// mapped yet points at a node that does not exist, and Qt's port discovery,
// which opens every UART node (the kernel's console among them), is kept
// away unless a test lists ports of its own. The same rule for scripts is
// scripts/safe-env.sh, for the suite tests/CMakeLists.txt.
inline void keepOffRealPorts()
{
    for (int n = 1; n <= 4; ++n) {
        const QByteArray name = "ORVELIN_COM" + QByteArray::number(n);
        if (qEnvironmentVariableIsEmpty(name.constData()))
            mapPort(n, missingNode(n));
    }
    if (!qEnvironmentVariableIsSet("ORVELIN_ADAPTERS"))
        qputenv("ORVELIN_ADAPTERS", "");
}

// Points all four ports at nodes that do not exist, whatever they pointed
// at: no port is found.
inline void unmapPorts()
{
    for (int n = 1; n <= 4; ++n)
        mapPort(n, missingNode(n));
    keepOffRealPorts();
}

// Writes `bytes` to the file `path`, made or emptied.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// What the file `path` holds; "<none>" when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Points the link `link` at `target`, replacing what was there.
inline void relink(const QString &link, const QString &target)
{
    QFile::remove(link);
    if (!QFile::link(target, link))
        qFatal("cannot link %s", qPrintable(link));
}

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at folders of the test's own for
// one scope: the settings file the program reads there, and the journal of
// emptyings it writes there.
class PrivateHome {
public:
    PrivateHome() : m_config(qgetenv("XDG_CONFIG_HOME")), m_data(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    }
    ~PrivateHome()
    {
        qputenv("XDG_CONFIG_HOME", m_config);
        qputenv("XDG_DATA_HOME", m_data);
    }
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // orvelin.conf with `text`.
    void writeConfig(const QByteArray &text) const
    {
        QDir().mkpath(path(QStringLiteral("config/orvelin")));
        writeFile(path(QStringLiteral("config/orvelin/orvelin.conf")), text);
    }
    QString journalFolder() const { return path(QStringLiteral("data/orvelin/vyber")); }
    // The journal's files, oldest name first.
    QStringList journalFiles() const
    {
        return QDir(journalFolder()).entryList({QStringLiteral("*.cap")}, QDir::Files | QDir::System, QDir::Name);
    }
    // What the one journal file holds; null when there is none or more.
    QByteArray journal() const
    {
        const QStringList files = journalFiles();
        if (files.size() != 1)
            return {};
        QFile f(QDir(journalFolder()).filePath(files.first()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() + "" : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_config;
    QByteArray m_data;
};

// Runs the event loop as the program does (so that the idle handler runs
// whenever it is about to wait), until `done` holds or `msecs` have passed,
// looking every `everyMs`. QTRY_ waits sleep between passes of the loop,
// which would set the pace of a long exchange.
inline bool runUntil(const std::function<bool()> &done, int msecs = 10000, int everyMs = 5)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(everyMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// What a peer on the master side of a pseudo-terminal receives; the event
// loop runs meanwhile, since the port writes from it.
template <class Pty>
QByteArray peerGets(Pty &pty, int count, int msecs = 5000)
{
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        got += pty.readAvailable();
        return got.size() >= count;
    }, msecs);
    return got;
}

// Lowers the process's file size limit for one scope; a write past it then
// fails with EFBIG, as on a full disk, instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace orvtest
