#pragma once
// What a benchmark measures with: processor time, memory, the clocks, where
// a thread's time went, and percentiles.
#include <QString>

#include <ctime>
#include <vector>

namespace orvbench {

// Processor time of this process (user and system, all threads), seconds.
double cpuSeconds();
// The same of another process of this user, to the clock tick (10 ms here);
// negative when it cannot be read.
double cpuSecondsOf(qint64 pid);
// Resident memory of this process now, and its peak, in KiB.
long rssKb();
long peakRssKb();
// Monotonic clock, nanoseconds.
qint64 nowNs();
// Processor time of the calling thread, nanoseconds.
qint64 threadCpuNs();

// Where a thread's time went over a span of wall time: running on a core,
// runnable but waiting for a core (the machine's doing), and the rest, off
// the processor by its own doing (sleeping, or blocked in a call: the
// program's doing).
struct TimeSplit {
    double runningMs = 0, queuedMs = 0, otherMs = 0;
    TimeSplit &operator+=(const TimeSplit &o)
    {
        runningMs += o.runningMs;
        queuedMs += o.queuedMs;
        otherMs += o.otherMs;
        return *this;
    }
};

// Watches the thread that makes it: its processor clock, and the time it
// waited on the run queue as Linux keeps it (/proc/self/task/TID/schedstat).
// Samples may be taken from any thread. Where the kernel keeps no run-queue
// time, knowsRunQueue() is false and the split puts that wait with the rest.
class ThreadClock {
public:
    struct Sample {
        qint64 wallNs = 0, runNs = 0, queuedNs = 0;
    };
    ThreadClock();
    ~ThreadClock();
    ThreadClock(const ThreadClock &) = delete;
    ThreadClock &operator=(const ThreadClock &) = delete;
    bool knowsRunQueue() const { return m_schedstat >= 0; }
    Sample sample() const;
    TimeSplit split(const Sample &from, const Sample &to) const;
    // The parts a split is given in, "running / waiting for a core / sleeping
    // or blocked" (or two where the kernel keeps no run-queue time); a sum of
    // splits in those parts, as shares ("90 / 8 / 2 %"); one split, in ms.
    QString parts() const;
    QString shares(const TimeSplit &sum) const;
    QString times(const TimeSplit &split) const;

private:
    int m_schedstat = -1;
    clockid_t m_cpuClock{};
};
// Under callgrind (bench/callgrind-line runs a benchmark with
// --collect-atstart=no), instructions are counted only between
// countInstructions(true) and countInstructions(false): the spans a benchmark
// measures, so that the count divides by what it counted there. Nothing
// otherwise.
void countInstructions(bool on);

// The p-th percentile (0 to 100), nearest rank; 0 for no values.
double percentile(std::vector<double> values, double p);
double median(std::vector<double> values);

} // namespace orvbench
