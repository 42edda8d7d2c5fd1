// The long run: the window empties a simulator that keeps sending numbered
// lines, paced at 9600 baud as a real device would, with capture on, for an
// hour (or as long as asked). Every few minutes and at the end it prints:
//
//  - memory: the window process's resident set at the start of the emptying
//    and now. Accepted: at no report more than 2 MiB above what it was after
//    the first minute (the pane keeps a fixed number of rows, the capture goes
//    straight to the file, so nothing should grow with the lines);
//  - the capture: every line in the file is checked against the device's
//    numbered lines, in order (0001, 0002, ..., 9999, 0000, 0001, ...), none
//    missing, none doubled, and at the end the number of lines is compared
//    with the lines the device saw acknowledged;
//  - responsiveness: every 2 s a click on "Nuluj čítač" arrives from outside
//    the GUI thread (posted as a user's click would be) and the time until the
//    button's handler has run is measured. Accepted: every click within
//    100 ms; the 99th percentile and the maximum are reported, and where the
//    GUI thread's time went meanwhile (running, waiting for a core, sleeping
//    or blocked).
//
// Exits 1 when one of these is missed.
//
//   bench_longrun [minutes] [minutes between reports]     (default 60 and 5)
//
// scripts/longrun.sh builds and runs it.

#include "benchsupport.h"

#include "app/appsetup.h"
#include "serial/comport.h"
#include "app/form1.h"
#include "sim/zirlogic.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace orvbench;

namespace {

// Checks the capture file as it grows: the lines' texts, each ended by CR LF
// before the next one, must be the device's numbered lines in order.
class CaptureCheck {
public:
    explicit CaptureCheck(QString path) : m_path(std::move(path)) {}

    // Reads what was added since the last call; with `final`, the text after
    // the last line end is a whole line too.
    void update(bool final)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        file.seek(m_read);
        const QByteArray added = file.readAll();
        m_read += added.size();
        m_pending += added;
        qsizetype from = 0;
        for (;;) {
            const qsizetype end = m_pending.indexOf("\r\n", from);
            if (end < 0)
                break;
            check(m_pending.mid(from, end - from));
            from = end + 2;
        }
        m_pending.remove(0, from);
        if (final && !m_pending.isEmpty()) {
            // The last line ends at its CR; its LF would come with the next.
            if (m_pending.endsWith('\r'))
                m_pending.chop(1);
            check(m_pending);
            m_pending.clear();
        }
    }
    qint64 lines() const { return m_lines; }
    qint64 errors() const { return m_errors; }
    QString firstError() const { return m_firstError; }

private:
    static QByteArray text(qint64 number) { return orv::sim::testLine(number).chopped(2); }

    void check(const QByteArray &line)
    {
        const qint64 expected = m_lines + 1;
        if (line == text(expected)) {
            ++m_lines;
            return;
        }
        // Out of step: name the fault, then follow the device's numbering from
        // the line found, so that one fault is counted once.
        QString what;
        if (m_lines > 0 && line == text(m_lines)) {
            what = QStringLiteral("line %1 doubled").arg(m_lines);
        } else {
            qint64 found = -1;
            for (qint64 n = expected + 1; n <= expected + 100 && found < 0; ++n) {
                if (line == text(n))
                    found = n;
            }
            if (found > 0) {
                what = QStringLiteral("lines %1 to %2 missing").arg(expected).arg(found - 1);
                m_lines = found;
            } else {
                what = QStringLiteral("line %1 is not the device's: \"%2\"")
                           .arg(expected)
                           .arg(QString::fromLatin1(line.left(80)));
                ++m_lines;
            }
        }
        if (m_errors++ == 0)
            m_firstError = what;
    }

    QString m_path;
    qint64 m_read = 0;
    QByteArray m_pending;
    qint64 m_lines = 0;
    qint64 m_errors = 0;
    QString m_firstError;
};

// Clicks that arrive from outside the GUI thread at fixed times, as a user's
// clicks would; the time from each click's arrival to its handler is kept.
class Clicker {
public:
    // Made on the GUI thread.
    Clicker(QPushButton *button, int everyMs) : m_button(button), m_everyMs(everyMs)
    {
        m_centre = QPointF(button->rect().center());
        m_global = QPointF(button->mapToGlobal(button->rect().center()));
        // Connected after the window's own handler, so this runs once the
        // handler has.
        QObject::connect(button, &QPushButton::clicked, button, [this] {
            const ThreadClock::Sample now = m_gui.sample();
            std::lock_guard lock(m_mutex);
            if (m_postedAt.exchange(-1) >= 0) {
                m_latencyMs.push_back(double(now.wallNs - m_posted.wallNs) / 1e6);
                m_splits.push_back(m_gui.split(m_posted, now));
            }
        });
        m_thread = std::thread([this] { run(); });
    }
    ~Clicker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    std::vector<double> latencies() const
    {
        std::lock_guard lock(m_mutex);
        return m_latencyMs;
    }
    // Where the GUI thread's time went within each click's latency: running,
    // waiting for a core (other work on the machine), or sleeping or blocked
    // (the program's own doing).
    const ThreadClock &guiClock() const { return m_gui; }
    std::vector<TimeSplit> splits() const
    {
        std::lock_guard lock(m_mutex);
        return m_splits;
    }
    // Clicks still unanswered when the next one was due.
    int unanswered() const { return m_unanswered; }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += std::chrono::milliseconds(m_everyMs);
            if (m_wake.wait_until(lock, next, [this] { return m_stop; }))
                return;
            if (m_postedAt.load() >= 0) {
                ++m_unanswered;
                continue;
            }
            m_posted = m_gui.sample();
            m_postedAt = m_posted.wallNs;
            const auto *device = QPointingDevice::primaryPointingDevice();
            QCoreApplication::postEvent(m_button, new QMouseEvent(QEvent::MouseButtonPress, m_centre, m_centre,
                                                                  m_global, Qt::LeftButton, Qt::LeftButton,
                                                                  Qt::NoModifier, device));
            QCoreApplication::postEvent(m_button, new QMouseEvent(QEvent::MouseButtonRelease, m_centre, m_centre,
                                                                  m_global, Qt::LeftButton, Qt::NoButton,
                                                                  Qt::NoModifier, device));
        }
    }

    QPushButton *const m_button;
    const int m_everyMs;
    QPointF m_centre, m_global;
    const ThreadClock m_gui;            // the thread that makes the clicker
    std::atomic<qint64> m_postedAt{-1};
    ThreadClock::Sample m_posted;       // under m_mutex
    std::atomic<int> m_unanswered{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<double> m_latencyMs;
    std::vector<TimeSplit> m_splits;
    std::thread m_thread;
};

QString mib(long kb) { return QString::number(double(kb) / 1024, 'f', 1); }

} // namespace

int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int reportMinutes = argc > 2 ? std::max(1, std::atoi(argv[2])) : (minutes <= 10 ? 1 : 5);
    constexpr long AcceptedGrowthKb = 2048;
    constexpr double AcceptedClickMs = 100;
    orv::prepareApplication();

    const QString capture = env.path(QStringLiteral("ZIR.CAP"));
    Rig rig(env, {QStringLiteral("--pace"), QStringLiteral("--feed")}, capture);
    if (!rig.ok()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    Zirsim &sim = rig.sim();
    Window &w = rig.window();

    orv::ComPort *port = w.port();
    qint64 shown = 0;
    afterEachLine(port, [&] { ++shown; });

    CaptureCheck check(capture);
    std::printf("long run: %d min of emptying at 9600 Bd (paced, fed), capture on; started %s\n", minutes,
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
    std::fflush(stdout);
    runFor(500);
    const long rssStart = rssKb();
    w.click("Button5");
    Clicker clicker(w.control<QPushButton>("Button9"), 2000);

    const qint64 start = nowNs();
    long rssFirstMinute = -1, rssHighest = rssStart;
    auto report = [&](const char *when) {
        rssHighest = std::max(rssHighest, rssKb());
        const double elapsedMin = double(nowNs() - start) / 60e9;
        const qint64 acked =
            sim.state().value(QStringLiteral("counters")).toObject().value(QStringLiteral("linesAcked")).toInteger();
        check.update(false);
        const std::vector<double> clicks = clicker.latencies();
        std::printf("%s %5.1f min: RSS %s MiB (start %s); lines shown %lld, acknowledged by the device %lld, "
                    "checked in the capture %lld, faults %lld; clicks %zu, 99th %.1f ms, max %.1f ms\n",
                    when, elapsedMin, qPrintable(mib(rssKb())), qPrintable(mib(rssStart)), shown, acked,
                    check.lines(), check.errors(), clicks.size(), percentile(clicks, 99), percentile(clicks, 100));
        std::fflush(stdout);
    };

    runFor(60'000);
    rssFirstMinute = rssKb();
    if (reportMinutes == 1 || minutes == 1)
        report("  ");
    for (int m = 2; m <= minutes; ++m) {
        runFor(60'000);
        if (m % reportMinutes == 0 && m != minutes)
            report("  ");
    }

    // "Přeruš": what is acknowledged is in the file; a line that arrives now
    // is shown and captured without its ACK.
    w.click("Button6");
    runFor(500);
    report("end");
    const long rssEnd = rssKb();
    const QJsonObject counters = sim.stop().value(QStringLiteral("counters")).toObject();
    check.update(true);
    const std::vector<double> clicks = clicker.latencies();

    const qint64 acked = counters.value(QStringLiteral("linesAcked")).toInteger();
    const qint64 sent = counters.value(QStringLiteral("linesSent")).toInteger();
    const bool captureOk = check.errors() == 0 && (check.lines() == acked || check.lines() == acked + 1)
                           && check.lines() == shown;
    // Measured at each report; the highest counts.
    const long growth = rssHighest - rssFirstMinute;
    const bool memoryOk = growth <= AcceptedGrowthKb;
    const double p99 = percentile(clicks, 99), worst = percentile(clicks, 100);
    const bool clicksOk = !clicks.empty() && worst <= AcceptedClickMs && clicker.unanswered() == 0;

    std::printf("\nlong run over %d min (%s):\n", minutes, qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
    std::printf("  memory: RSS %s MiB at the start, %s MiB after the first minute, %s MiB at the highest report, "
                "%s MiB at the end: %+ld KiB at most since the first minute (accepted: at most %+ld KiB) %s\n",
                qPrintable(mib(rssStart)), qPrintable(mib(rssFirstMinute)), qPrintable(mib(rssHighest)),
                qPrintable(mib(rssEnd)), growth, AcceptedGrowthKb, memoryOk ? "ok" : "MISSED");
    std::printf("  capture: %lld lines, all the device's numbered lines in order: %s; the device sent %lld lines "
                "(repeats included) and saw %lld acknowledged; the window showed %lld %s\n",
                check.lines(), check.errors() == 0 ? "yes" : qPrintable(QStringLiteral("no, %1 faults, first: %2")
                                                                             .arg(check.errors())
                                                                             .arg(check.firstError())),
                sent, acked, shown, captureOk ? "ok" : "MISSED");
    std::printf("  responsiveness: %zu clicks on \"Nuluj čítač\", answered in median %.2f ms, 99th percentile "
                "%.2f ms, max %.2f ms; unanswered when the next was due: %d (accepted: all within %.0f ms) %s\n",
                clicks.size(), median(clicks), p99, worst, clicker.unanswered(), AcceptedClickMs,
                clicksOk ? "ok" : "MISSED");
    // Where the GUI thread's time went while the clicks waited: all clicks
    // together, and the slowest click.
    const std::vector<TimeSplit> clickSplits = clicker.splits();
    TimeSplit allClicks;
    for (const TimeSplit &t : clickSplits)
        allClicks += t;
    const auto slowest = std::max_element(clicks.begin(), clicks.end());
    const ThreadClock &gui = clicker.guiClock();
    std::printf("    the GUI thread meanwhile, %s: %s of all the clicks' time; %s in the slowest click\n",
                qPrintable(gui.parts()), qPrintable(gui.shares(allClicks)),
                qPrintable(slowest == clicks.end() || clickSplits.size() < clicks.size()
                               ? QStringLiteral("-")
                               : gui.times(clickSplits[std::size_t(slowest - clicks.begin())])));
    std::printf("  lines per second: %.2f\n", double(shown) / (double(nowNs() - start) / 1e9));
    return captureOk && memoryOk && clicksOk ? 0 : 1;
}
