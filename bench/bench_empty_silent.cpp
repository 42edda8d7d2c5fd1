// An emptying that waits for a device that never answers: the window sends
// STX at the start, again after 19 ticks and then every 192 ticks, and has
// nothing else to do. Processor time of the window process as a share of one
// core (target: under 1 %), and the polls as the device got them, on its own
// clock: the gap after the first STX 19 ticks, every later one 192 (target:
// each within two ticks of that, and a gap of 192 ticks seen in a run long
// enough for it).
//
//   bench_empty_silent [seconds]     (default 12: the first poll and the
//                                     start of the second)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "app/form1.h"

#include <QApplication>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

using namespace orvbench;

namespace {

// The polls as the device is to see them, written down here rather than
// taken from the program, so that a wrong number there shows.
constexpr double TickMs = 55;
constexpr double FirstGapTicks = 19;
constexpr double GapTicks = 192;
constexpr double SlackTicks = 2;

} // namespace

int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    orv::prepareApplication();

    const QString what = QStringLiteral("emptying a silent device");
    const QString log = env.path(QStringLiteral("zir.log"));
    Rig rig(env, {QStringLiteral("--silent"), QStringLiteral("--log"), log});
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
    sim.stop();

    // Every byte the window sent is an STX; the gaps between them in ticks.
    QList<double> gaps;
    qint64 polls = 0, others = 0, lastUs = -1;
    for (const QJsonObject &e : Zirsim::events(log, QStringLiteral("rx"))) {
        for (const QString &byte : e.value(QStringLiteral("bytes")).toString().split(' ', Qt::SkipEmptyParts)) {
            if (byte != QLatin1String("02")) {
                ++others;
                continue;
            }
            const qint64 t = e.value(QStringLiteral("t")).toInteger();
            if (lastUs >= 0)
                gaps << double(t - lastUs) / 1000.0 / TickMs;
            lastUs = t;
            ++polls;
        }
    }
    // A run too short for the second poll sees the first gap alone.
    const bool secondPollDue = seconds * 1000 + 200 > (FirstGapTicks + GapTicks + SlackTicks) * TickMs + 100;
    QStringList shown;
    bool gapsRight = gaps.size() >= (secondPollDue ? 2 : 1) && others == 0;
    for (qsizetype i = 0; i < gaps.size(); ++i) {
        shown << QString::number(gaps[i], 'f', 1);
        gapsRight = gapsRight && std::abs(gaps[i] - (i == 0 ? FirstGapTicks : GapTicks)) <= SlackTicks;
    }
    const double percent = 100.0 * cpu / wall;
    std::fprintf(stderr,
                 "emptying a silent device: %lld STX (%lld other bytes), gaps %s ticks; %.3f s of processor time in "
                 "%.1f s: %.2f %% of one core\n",
                 polls, others, qPrintable(shown.join(QStringLiteral(", "))), cpu, wall, percent);
    row(QStringLiteral("emptying waiting for a silent device: CPU / one core (%1 s)").arg(seconds),
        QStringLiteral("%1 %").arg(percent, 0, 'f', 2), QStringLiteral("< 1 %"), percent < 1.0);
    row(QStringLiteral("emptying waiting for a silent device: polls the device got (%1 s), gaps between them in "
                       "ticks of 55 ms")
            .arg(seconds),
        QStringLiteral("%1 STX, gaps %2").arg(polls).arg(shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", "))),
        QStringLiteral("19, then 192 each (± 2)"), gapsRight);
    return percent < 1.0 && gapsRight ? 0 : 1;
}
