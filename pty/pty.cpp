#include "pty/pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace orv::sim {

namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int baudOf(speed_t speed)
{
    switch (speed) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Pty::Pty()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        fail("grantpt/unlockpt");
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0)
        fail("ptsname_r");
    m_slavePath = QString::fromLocal8Bit(name);

    termios tio{};
    if (tcgetattr(m_master, &tio) != 0)
        fail("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(m_master, TCSANOW, &tio) != 0)
        fail("tcsetattr");

    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        fail("open slave");
    const int flags = fcntl(m_master, F_GETFL);
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
}

Pty::~Pty()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

Pty::LineSettings Pty::lineSettings() const
{
    LineSettings s;
    termios tio{};
    if (m_master < 0 || tcgetattr(m_master, &tio) != 0)
        return s;
    s.baud = baudOf(cfgetospeed(&tio));
    s.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

QByteArray Pty::readAvailable()
{
    QByteArray out;
    if (m_master < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return out;
}

bool Pty::waitReadable(int msecs) const
{
    if (m_master < 0)
        return false;
    pollfd p{m_master, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, msecs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

QByteArray Pty::read(int count, int msecs)
{
    QByteArray out;
    const qint64 deadline = nowMs() + msecs;
    while (out.size() < count) {
        const qint64 left = deadline - nowMs();
        if (left <= 0 || !waitReadable(int(left)))
            break;
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, std::min<qsizetype>(sizeof buf, count - out.size()));
        if (n > 0)
            out.append(buf, int(n));
    }
    return out;
}

QByteArray Pty::readUntilQuiet(int quietMs, int maxMs)
{
    QByteArray out;
    const qint64 deadline = nowMs() + maxMs;
    while (nowMs() < deadline) {
        if (!waitReadable(quietMs))
            break;
        out += readAvailable();
    }
    return out;
}

void Pty::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            fail("write to pseudo-terminal");
        }
    }
}

void Pty::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

} // namespace orv::sim
