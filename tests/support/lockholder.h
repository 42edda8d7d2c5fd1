#pragma once
// Another program beside the one under test that locks a serial port as tio
// and picocom do: flock(LOCK_EX | LOCK_NB) on the open node, from a process
// of its own (a lock held by a second descriptor of the same process would
// say less).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvtest {

// A child process that opens `node`, takes the lock and holds it until the
// object goes.
class LockHolder {
public:
    explicit LockHolder(const QString &node)
    {
        const QByteArray path = QFile::encodeName(node);
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(release[1]);
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = ::write(ready[1], &held, 1);
            char byte;
            n = ::read(release[0], &byte, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char held = 'n';
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
        m_release = release[1];
    }
    ~LockHolder()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

// What flock(LOCK_EX | LOCK_NB) on `node` gives another process: 0, or its
// errno (EWOULDBLOCK when someone holds the lock); -1 when it cannot open it.
inline int lockFromAnotherProcess(const QString &node)
{
    const QByteArray path = QFile::encodeName(node);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            ::_exit(255);
        ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

} // namespace orvtest
