#pragma once
// The master side of a pseudo-terminal, for the device simulator and for tests
// that need a peer on a real serial device node.
//
// The slave is put into raw mode through the master and a slave descriptor of
// our own is kept open, so that a program can close and reopen the slave
// without the terminal falling back to cooked mode or hanging up. A
// pseudo-terminal hides parity and data bits from the master, but shows the
// baud rate and the stop bits the slave's user has set.

#include <QByteArray>
#include <QString>

namespace orv::sim {

class Pty {
public:
    Pty();                                // throws std::runtime_error on failure
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    int masterFd() const { return m_master; }
    const QString &slavePath() const { return m_slavePath; }

    struct LineSettings {
        int baud = 0;       // 0 when the speed has no standard number
        int stopBits = 1;
        bool operator==(const LineSettings &) const = default;
    };
    // The line settings the slave's user has set, as the master sees them.
    LineSettings lineSettings() const;

    // Reads whatever waits now, without blocking.
    QByteArray readAvailable();
    // Waits up to `msecs` for bytes to read; true when some wait.
    bool waitReadable(int msecs) const;
    // Reads until `count` bytes have come or `msecs` have passed.
    QByteArray read(int count, int msecs);
    // Reads everything that arrives until the line has been quiet for `quietMs`.
    QByteArray readUntilQuiet(int quietMs, int maxMs = 10000);
    // Writes all bytes, waiting while the pseudo-terminal is full.
    void write(const QByteArray &bytes);

    // Closes the master: the slave's user sees the line go away.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace orv::sim
