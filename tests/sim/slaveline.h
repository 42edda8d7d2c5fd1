#pragma once
// The PC's end of the line in the simulator's tests: the slave side of the
// pseudo-terminal, opened and set up with plain termios calls as a serial
// program would.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class SlaveLine {
public:
    explicit SlaveLine(const QString &path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            termios tio{};
            tcgetattr(m_fd, &tio);
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~SlaveLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SlaveLine(const SlaveLine &) = delete;
    SlaveLine &operator=(const SlaveLine &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Sets the baud rate and the stop bits, as the PC's port would.
    bool setLine(int baud, int stopBits)
    {
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0)
            return false;
        const speed_t speed = baud == 300 ? B300 : baud == 600 ? B600 : baud == 1200 ? B1200
            : baud == 2400 ? B2400 : baud == 4800 ? B4800 : baud == 9600 ? B9600 : B19200;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (stopBits == 2)
            tio.c_cflag |= CSTOPB;
        else
            tio.c_cflag &= ~CSTOPB;
        return tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }

    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        QElapsedTimer timer;
        timer.start();
        while (done < bytes.size() && timer.elapsed() < 5000) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{m_fd, POLLOUT, 0};
                ::poll(&p, 1, 50);
            } else {
                return false;
            }
        }
        return done == bytes.size();
    }
    bool send(char byte) { return send(QByteArray(1, byte)); }

    // Reads until `count` bytes have come or `msecs` have passed.
    QByteArray read(qsizetype count, int msecs)
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (out.size() < count) {
            const qint64 left = msecs - timer.elapsed();
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[4096];
            const ssize_t n = ::read(m_fd, buf, size_t(std::min<qsizetype>(sizeof buf, count - out.size())));
            if (n > 0)
                out.append(buf, int(n));
        }
        return out;
    }

    // Everything that arrives within `msecs`.
    QByteArray readFor(int msecs) { return read(1 << 20, msecs); }

    // Whether the other end goes away within `msecs`; what arrives before it
    // is read and dropped.
    bool waitHangup(int msecs)
    {
        QElapsedTimer timer;
        timer.start();
        for (qint64 left; (left = msecs - timer.elapsed()) > 0;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            if (p.revents & POLLHUP)
                return true;
            if (p.revents & POLLNVAL)
                return false;
            char buf[256];
            if (::read(m_fd, buf, sizeof buf) < 0 && errno == EIO)
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
};
