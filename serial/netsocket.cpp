// One TCP connection: looking the name up and connecting within a deadline,
// the socket's options, sending what the system takes and keeping the rest,
// reading from the event loop or inside a wait, and the end of the
// connection.

#include "serial/netsocket.h"

#include "core/systemerror.h"
#include "serial/porterrors.h"

#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

namespace orv {

namespace {

// A connection that has gone quiet is asked after 2 s, then every second;
// three questions unanswered end it. Bytes the other end has not
// acknowledged for 5 s end it too, so that a line written into a dead
// connection is noticed while the next poll is still due.
constexpr int KeepIdleS = 2;
constexpr int KeepIntervalS = 1;
constexpr int KeepCount = 3;
constexpr unsigned UnacknowledgedMs = 5000;

int secondsOf(qint64 ms)
{
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

// The addresses of a name, looked up on a thread of its own so that a name
// server that does not answer costs no more than the deadline; a lookup the
// deadline gave up on ends on its own and frees what it found.
struct Lookup {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    int error = 0;
    int systemError = 0;
    addrinfo *result = nullptr;
    ~Lookup()
    {
        if (result)
            ::freeaddrinfo(result);
    }
};

std::shared_ptr<Lookup> lookUp(const NetAddress &address, QDeadlineTimer deadline)
{
    auto lookup = std::make_shared<Lookup>();
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    std::thread([lookup, host, port] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const int error = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
        const int systemError = errno;
        const std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->error = error;
        lookup->systemError = systemError;
        lookup->result = error == 0 ? found : nullptr;
        lookup->done = true;
        lookup->doneChanged.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    lookup->doneChanged.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())),
                                 [&] { return lookup->done; });
    return lookup->done ? lookup : nullptr;
}

void setOption(int fd, int level, int name, int value)
{
    // An option the system lacks leaves the connection as it is.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// Connects `fd` to `address` before `deadline`: 0, or the errno value of
// the failure (ETIMEDOUT when the deadline passed).
int connectOne(int fd, const addrinfo &address, QDeadlineTimer deadline)
{
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int n = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ETIMEDOUT;
        break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

} // namespace

NetSocket::NetSocket(QObject *owner, Handlers handlers)
    : m_handlers(std::move(handlers)), m_holder(new QObject(owner))
{
    m_holder->setObjectName(QStringLiteral("netline"));
}

NetSocket::~NetSocket()
{
    close();
    delete m_holder;
}

QString NetSocket::connectTo(const NetAddress &address, QDeadlineTimer deadline)
{
    close();
    const qint64 allowedMs = deadline.remainingTime();
    const std::shared_ptr<Lookup> lookup = lookUp(address, deadline);
    if (!lookup)
        return lookupTimeoutText(address.host, secondsOf(allowedMs));
    if (lookup->error != 0)
        return lookupFailureText(address.host, lookup->error, lookup->systemError);

    // Each address of the name in turn (a name may stand for ::1 and
    // 127.0.0.1, and a server listen on one of them); the reason told is
    // the first address's, unless a later one timed out.
    int firstError = 0;
    for (const addrinfo *a = lookup->result; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            firstError = firstError ? firstError : errno;
            continue;
        }
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepIdleS);
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepIntervalS);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepCount);
        setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, int(UnacknowledgedMs));
        const int error = connectOne(fd, *a, deadline);
        if (error == 0) {
            m_fd = fd;
            break;
        }
        ::close(fd);
        if (!firstError || error == ETIMEDOUT)
            firstError = error;
        if (deadline.hasExpired())
            break;
    }
    if (m_fd < 0) {
        if (firstError == ETIMEDOUT)
            return connectTimeoutText(QStringLiteral("počítač %1").arg(hostAndPort(address)), secondsOf(allowedMs));
        return errorText(firstError ? firstError : EADDRNOTAVAIL, ErrorSubject::Device);
    }

    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, m_holder);
    QObject::connect(m_readNotifier, &QSocketNotifier::activated, m_holder, [this] { readAll(); });
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, m_holder);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated, m_holder, [this] { flush(); });
    return QString();
}

void NetSocket::close()
{
    // The notifiers may be the ones whose signal runs now: they go once it
    // has returned.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = m_writeNotifier = nullptr;
    if (m_fd >= 0) {
        // What came and was not read is dropped first: a socket closed with
        // bytes unread ends the connection with a reset, and a server may
        // then drop what it had not yet handed to its port, the last bytes
        // sent among them.
        char buffer[4096];
        for (int pieces = 0; pieces < 256 && ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++pieces) {
        }
        ::close(m_fd);
    }
    m_fd = -1;
    m_out.clear();
}

int NetSocket::send(const QByteArray &bytes)
{
    if (m_fd < 0)
        return ENOTCONN;
    m_out += bytes;
    while (!m_out.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0) {
            // The failure itself is read from the connection, where the
            // port hears of it as a fault of the line.
            const int error = errno;
            m_out.clear();
            updateWriteNotifier();
            return error;
        }
        m_out.remove(0, n);
    }
    updateWriteNotifier();
    if (m_out.isEmpty() && m_handlers.handedOver)
        m_handlers.handedOver();
    return 0;
}

qint64 NetSocket::unacknowledged() const
{
    int queued = 0;
    if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &queued) != 0)
        return 0;
    return std::max(queued, 0);
}

void NetSocket::flush()
{
    if (m_fd >= 0 && !m_out.isEmpty())
        send(QByteArray());
}

void NetSocket::updateWriteNotifier()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
}

void NetSocket::fail(const QString &reason)
{
    close();
    if (m_handlers.failed)
        m_handlers.failed(reason);
}

bool NetSocket::readAll()
{
    bool got = false;
    char buffer[16384];
    while (m_fd >= 0) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            fail(n == 0 ? serverClosedText() : errorText(errno, ErrorSubject::Device));
            return true;
        }
        got = true;
        if (m_handlers.received)
            m_handlers.received(QByteArray(buffer, n));
    }
    return got;
}

bool NetSocket::waitForReadable(int msecs)
{
    const QDeadlineTimer deadline(std::max(msecs, 0));
    while (m_fd >= 0) {
        pollfd p{m_fd, short(POLLIN | (m_out.isEmpty() ? 0 : POLLOUT)), 0};
        const int n = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (p.revents & POLLOUT)
            flush();
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && readAll())
            return true;
        if (deadline.hasExpired())
            return false;
    }
    return false;
}

} // namespace orv
