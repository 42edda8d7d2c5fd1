// Emptying through the window as fast as it goes: the simulator answers at
// once (no pacing) and keeps its memory topped up with numbered lines; capture
// on, the pane painted per line, offscreen. No target: it shows what the
// window's own work per line costs.
//
//  - lines per second, and processor time of the window process per line
//    (the simulator runs in a process of its own);
//  - peak memory (the window process's maximum resident set) and its ratio to
//    the resident set once the window was open.
//
//   bench_empty_unpaced [seconds]     (default 10, after 1 s of warming up)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "serial/comport.h"
#include "app/form1.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

using namespace orvbench;

int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::prepareApplication();

    const QString what = QStringLiteral("emptying, unpaced");
    const QString capture = env.path(QStringLiteral("ZIR.CAP"));
    Rig rig(env, {QStringLiteral("--feed")}, capture);
    if (!rig.ok()) {
        failure(what, QStringLiteral("the simulator did not start"));
        return 1;
    }
    Zirsim &sim = rig.sim();
    Window &w = rig.window();
    runFor(500);
    const long rssOpen = rssKb();

    orv::ComPort *port = w.port();
    qint64 lines = 0;
    afterEachLine(port, [&] { ++lines; });

    w.click("Button5");
    runFor(1000);
    const double cpu0 = cpuSeconds();
    const qint64 lines0 = lines, wall0 = nowNs();
    runFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpu0;
    const qint64 count = lines - lines0;
    const double wall = double(nowNs() - wall0) / 1e9;
    w.click("Button6");
    const long rssEnd = rssKb(), peak = peakRssKb();
    const QJsonObject counters = sim.stop().value(QStringLiteral("counters")).toObject();

    const qint64 acked = counters.value(QStringLiteral("linesAcked")).toInteger();
    const qint64 captured = QFileInfo(capture).size();
    // Each line is 54 characters of text and its CR LF; the last line's LF
    // stays behind until the next line.
    const bool ok = count > 0 && lines >= acked && lines <= acked + 1 && captured == lines * 56 - 1;
    if (!ok)
        failure(what, QStringLiteral("%1 lines shown, %2 acknowledged by the device, capture %3 bytes")
                          .arg(lines)
                          .arg(acked)
                          .arg(captured));

    const double rate = double(count) / wall;
    const double cpuPerLineUs = count > 0 ? cpu * 1e6 / double(count) : 0;
    std::fprintf(stderr,
                 "emptying unpaced: %lld lines in %.2f s: %.0f lines/s, %.3f s of processor time: %.0f us a line, "
                 "%.0f %% of one core; resident %ld KiB with the window open, %ld KiB at the end, peak %ld KiB\n",
                 count, wall, rate, cpu, cpuPerLineUs, 100 * cpu / wall, rssOpen, rssEnd, peak);
    row(QStringLiteral("emptying, unpaced, capture on, pane painted per line: lines per second"),
        QString::number(rate, 'f', 0), QString(), ok ? std::nullopt : std::optional<bool>(false));
    row(QStringLiteral("emptying, unpaced: window's processor time per line (CPU / wall %1 %)")
            .arg(100 * cpu / wall, 0, 'f', 0),
        QStringLiteral("%1 µs").arg(cpuPerLineUs, 0, 'f', 0), QString(), std::nullopt);
    row(QStringLiteral("peak memory of the window (max RSS, unpaced emptying) / RSS with the window open"),
        QStringLiteral("%1 MiB / %2 MiB = %3")
            .arg(double(peak) / 1024, 0, 'f', 1)
            .arg(double(rssOpen) / 1024, 0, 'f', 1)
            .arg(double(peak) / double(rssOpen), 0, 'f', 2),
        QString(), std::nullopt);
    return ok ? 0 : 1;
}
