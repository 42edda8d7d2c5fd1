#pragma once
// What the benchmarks share: a private working folder and a headless, safe
// environment, the simulator as a process of its own (so that the processor
// time and memory measured are the window's alone), the window driven by
// clicks, and the figures printed as rows of one table.
//
// Every benchmark prints its figures as Markdown table rows,
//   | what is measured | figure | target | ok, MISSED or - |
// which bench/run collects into one table, and exits 1 when a target is
// missed or the run went wrong.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <ctime>

#include "testutil.h"

class QWidget;

namespace orv {
class ComPort;
class TForm1;
} // namespace orv

namespace orvbench {

// Processor time of this process (user and system, all threads), seconds.
double cpuSeconds();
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
// The p-th percentile (0 to 100), nearest rank; 0 for no values.
double percentile(std::vector<double> values, double p);
double median(std::vector<double> values);

// One row of the table. `ok` empty: a figure without a target.
void row(const QString &what, const QString &figure, const QString &target, std::optional<bool> ok);
// A run that went wrong: said on stderr, and as a row, so that it cannot be
// missed in the table.
void failure(const QString &what, const QString &why);

// Made before QApplication: a private working folder (the window reads and
// writes its settings file there), the offscreen platform, a private runtime
// folder, and all four ports pointing at nodes that do not exist.
class Env {
public:
    Env();
    QString path(const QString &name) const;
    // Points COM2, the window's port by default, at `node`; the other three
    // stay on nodes that do not exist. Before the window is created.
    static void mapCom2(const QString &node);

private:
    QTemporaryDir m_dir;
};

// zirsim as a child process. Its state (counters, data line, memory) is read
// through --state and SIGUSR1, its events through --log.
class Zirsim {
public:
    // `args` are zirsim's options; --state is added.
    Zirsim(const Env &env, const QStringList &args, const QString &name = QStringLiteral("zirsim"));
    ~Zirsim();
    bool ok() const { return !m_slave.isEmpty(); }
    QString slave() const { return m_slave; }
    // The state as the device has it now; empty when it did not come.
    QJsonObject state(int timeoutMs = 3000);
    // Ends the device; returns the state written at exit.
    QJsonObject stop();
    // Events of the --log file of kind `ev` (all when empty), in order.
    static QList<QJsonObject> events(const QString &logPath, const QString &ev = QString());

private:
    QProcess m_process;
    QString m_statePath;
    QString m_slave;
    bool m_stopped = false;
};

// The main window, as the program opens it, with its message boxes and file
// dialog answered in advance.
class Window {
public:
    // `captureFile`: the name the file dialog gives when asked.
    explicit Window(const QString &captureFile = QString());
    ~Window();
    orv::TForm1 &form() { return *m_form; }
    QWidget *control(const char *name) const;
    template <class T>
    T *control(const char *name) const { return static_cast<T *>(control(name)); }
    orv::ComPort *port() const;
    void click(const char *name);
    void choose(const char *group, int item);
    void setChecked(const char *box, bool on);
    // The page "Naplň / Vyber".
    void showTransferPage();
    // The message boxes shown so far, texts only.
    QStringList messages() const { return m_messages; }

private:
    std::unique_ptr<orv::TForm1> m_form;
    QStringList m_messages;
};

// Watches the serial port object inside a ComPort: calls `onRead` or
// `onWrite` whenever the event loop is about to deliver the event of its read
// or write notifier, that is, just before the port object reads what has
// arrived or writes what is queued. Installed on the application.
class PortWatch : public QObject {
public:
    PortWatch(orv::ComPort *port, std::function<void()> onRead, std::function<void()> onWrite);
    ~PortWatch() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject *m_serial;
    std::function<void()> m_onRead, m_onWrite;
};

// Runs the event loop as the program does (the idle handler runs whenever it
// is about to wait) for `msecs`; nothing else wakes it.
void runFor(int msecs);
// Runs it until `done` holds, looking every `everyMs`, for at most `msecs`.
using orvtest::runUntil;

// The simulator and the window joined on COM2, the window on the page
// "Naplň / Vyber"; with a capture file, "Ukladat do souboru" ticked and the
// file dialog answering its name, so that "Vyber z ZIR" captures into it.
class Rig {
public:
    Rig(const Env &env, const QStringList &simArgs, const QString &captureFile = QString());
    // False when the simulator did not start; there is no window then.
    bool ok() const { return m_window != nullptr; }
    Zirsim &sim() { return m_sim; }
    Window &window() { return *m_window; }

private:
    Zirsim m_sim;
    std::unique_ptr<Window> m_window;
};

// `before` runs as each event of the port object (a trigger event, a look at
// the transmit buffer) is about to be handled, before any receiver of it.
void beforeEachPortEvent(orv::ComPort *port, std::function<void()> before);
// `after` runs after the window has handled a line end from the device (the
// data trigger), in the same event.
void afterEachLine(orv::ComPort *port, std::function<void()> after);

} // namespace orvbench
