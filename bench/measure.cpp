#include "measure.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

// Valgrind's client requests are a few no-op instructions when the program
// runs natively; without the header (no valgrind installed) there is nothing
// to count with.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORVBENCH_CALLGRIND 1
#endif

namespace orvbench {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command's name, in parentheses, may hold blanks: fields are counted
    // after its closing one. utime and stime are the 14th and 15th fields.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

namespace {
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
} // namespace

long rssKb() { return statusKb("VmRSS"); }
long peakRssKb() { return statusKb("VmHWM"); }

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {
// schedstat: "time run, time waited on a run queue, times run", in ns.
bool readSchedstat(int fd, qint64 &run, qint64 &queued)
{
    char text[96];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = 0;
    unsigned long long r = 0, q = 0;
    if (std::sscanf(text, "%llu %llu", &r, &q) != 2)
        return false;
    run = qint64(r);
    queued = qint64(q);
    return true;
}
} // namespace

ThreadClock::ThreadClock()
{
    pthread_getcpuclockid(pthread_self(), &m_cpuClock);
    const QByteArray path = "/proc/self/task/" + QByteArray::number(qint64(::gettid())) + "/schedstat";
    m_schedstat = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A kernel without the scheduler's statistics gives zeros.
    qint64 run = 0, queued = 0;
    if (m_schedstat >= 0 && (!readSchedstat(m_schedstat, run, queued) || run == 0)) {
        ::close(m_schedstat);
        m_schedstat = -1;
    }
}

ThreadClock::~ThreadClock()
{
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

ThreadClock::Sample ThreadClock::sample() const
{
    Sample s;
    s.wallNs = nowNs();
    timespec ts{};
    clock_gettime(m_cpuClock, &ts);
    s.runNs = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    // The time run by schedstat is only brought up to date when the thread
    // leaves a core; the processor clock above is exact.
    qint64 run = 0;
    if (m_schedstat >= 0)
        readSchedstat(m_schedstat, run, s.queuedNs);
    return s;
}

TimeSplit ThreadClock::split(const Sample &from, const Sample &to) const
{
    TimeSplit t;
    const double wall = double(to.wallNs - from.wallNs) / 1e6;
    t.runningMs = std::min(wall, double(to.runNs - from.runNs) / 1e6);
    t.queuedMs = std::min(wall - t.runningMs, double(to.queuedNs - from.queuedNs) / 1e6);
    t.otherMs = std::max(0.0, wall - t.runningMs - t.queuedMs);
    return t;
}

QString ThreadClock::parts() const
{
    return knowsRunQueue() ? QStringLiteral("running / waiting for a core / sleeping or blocked")
                           : QStringLiteral("running / not running (this kernel keeps no run-queue time)");
}

QString ThreadClock::shares(const TimeSplit &sum) const
{
    const double total = sum.runningMs + sum.queuedMs + sum.otherMs;
    auto percent = [&](double part) { return QString::number(total > 0 ? 100 * part / total : 0, 'f', 0); };
    if (!knowsRunQueue())
        return QStringLiteral("%1 / %2 %").arg(percent(sum.runningMs), percent(sum.queuedMs + sum.otherMs));
    return QStringLiteral("%1 / %2 / %3 %").arg(percent(sum.runningMs), percent(sum.queuedMs), percent(sum.otherMs));
}

QString ThreadClock::times(const TimeSplit &t) const
{
    if (!knowsRunQueue())
        return QStringLiteral("%1 / %2 ms").arg(t.runningMs, 0, 'f', 3).arg(t.queuedMs + t.otherMs, 0, 'f', 3);
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(t.runningMs, 0, 'f', 3)
        .arg(t.queuedMs, 0, 'f', 3)
        .arg(t.otherMs, 0, 'f', 3);
}

void countInstructions(bool on)
{
#ifdef ORVBENCH_CALLGRIND
    static bool counting = false;
    if (on != counting) {
        CALLGRIND_TOGGLE_COLLECT;
        counting = on;
    }
#else
    (void)on;
#endif
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * double(values.size()));
    const auto index = std::clamp<std::size_t>(std::size_t(std::max(rank, 1.0)) - 1, 0, values.size() - 1);
    return values[index];
}

double median(std::vector<double> values) { return percentile(std::move(values), 50); }

} // namespace orvbench
