// An emptying that waits for a device that never answers: the window sends
// STX at the start, again after 19 ticks and then every 192 ticks, and has
// nothing else to do. Processor time of the window process as a share of one
// core. Target: under 1 %.
//
//   bench_empty_silent [seconds]     (default 12: the first poll and the
//                                     start of the second)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "app/form1.h"

#include <QApplication>

#include <cstdio>

using namespace orvbench;

int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    orv::prepareApplication();

    const QString what = QStringLiteral("emptying a silent device");
    Rig rig(env, {QStringLiteral("--silent")});
    if (!rig.ok()) {
        failure(what, QStringLiteral("the simulator did not start"));
        return 1;
    }
    Zirsim &sim = rig.sim();
    Window &w = rig.window();
    runFor(500);

    w.click("Button5");
    runFor(200);
    const double cpu0 = cpuSeconds();
    const qint64 wall0 = nowNs();
    runFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpu0;
    const double wall = double(nowNs() - wall0) / 1e9;
    w.click("Button8");
    const qint64 received =
        sim.stop().value(QStringLiteral("counters")).toObject().value(QStringLiteral("received")).toInteger();

    // STX at the start and the poll 19 ticks later.
    const bool polled = received >= 2;
    if (!polled)
        failure(what, QStringLiteral("the device received %1 bytes, not the two polls").arg(received));
    const double percent = 100.0 * cpu / wall;
    std::fprintf(stderr, "emptying a silent device: %lld polls, %.3f s of processor time in %.1f s: %.2f %% of one core\n",
                 received, cpu, wall, percent);
    const bool ok = polled && percent < 1.0;
    row(QStringLiteral("emptying waiting for a silent device: CPU / one core (%1 s)").arg(seconds),
        QStringLiteral("%1 %").arg(percent, 0, 'f', 2), QStringLiteral("< 1 %"), ok);
    return ok ? 0 : 1;
}
