// Emptying through the window as fast as it goes: the simulator answers at
// once (no pacing) and keeps its memory topped up with numbered lines; capture
// on, the pane painted per line, offscreen. zirctl empties a simulator of its
// own the same way in the same run, into a capture file beside the window's,
// with the same journal and the same syncs: what a line costs without a
// window. The window's own work per line shows in the ratio. The syncs' time
// moves with what else the machine writes, so the two take turns, eight each in
// alternation (the window's between "Přeruš" and "Pokračuj", zirctl's a
// process each ended by Ctrl+C), and what the machine does meanwhile falls on
// both alike.
//
//  - lines per second of the window over zirctl's; target at least 0.9;
//  - processor time per line of the window process over zirctl's (each
//    simulator runs in a process of its own); target at most 1.5;
//  - peak memory (the window process's maximum resident set) and its ratio to
//    the resident set once the window was open.
//
//   bench_empty_unpaced [seconds]     (default 10 each, in turns of an eighth,
//                                      every turn after 0.5 s of warming up)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "serial/comport.h"
#include "app/form1.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

#ifndef ORVELIN_ZIRCTL
#error "ORVELIN_ZIRCTL must name the command-line program"
#endif

using namespace orvbench;

namespace {

// Turns each of the window and zirctl, taken in alternation, and the time
// each turn runs before it is measured.
constexpr int Turns = 8;
constexpr int WarmMs = 500;

struct Emptying {
    qint64 lines = 0;
    double wall = 0;
    double cpu = 0;
    double rate() const { return wall > 0 ? double(lines) / wall : 0; }
    double cpuPerLineUs() const { return lines > 0 ? cpu * 1e6 / double(lines) : 0; }
};

qint64 linesAcked(const QJsonObject &state)
{
    return state.value(QStringLiteral("counters")).toObject().value(QStringLiteral("linesAcked")).toInteger(-1);
}

// `zirctl empty --capture` on a simulator of its own, one process a turn,
// measured as the window is: its lines counted by the device, its processor
// time by the system.
class ZirctlTurns {
public:
    explicit ZirctlTurns(const Env &env) : m_env(env), m_sim(env, {QStringLiteral("--feed")}, QStringLiteral("zirsim-zirctl"))
    {
    }
    bool ok() const { return m_sim.ok() && m_why.isEmpty(); }
    const QString &why() const { return m_why; }
    const Emptying &measured() const { return m_measured; }

    void turn(int msecs)
    {
        if (!ok())
            return;
        const QString capture = m_env.path(QStringLiteral("ZIRCTL-%1.CAP").arg(++m_turns));
        QProcess zirctl;
        zirctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        zirctl.setStandardOutputFile(QProcess::nullDevice());
        zirctl.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        zirctl.start(QStringLiteral(ORVELIN_ZIRCTL), {QStringLiteral("--port"), m_sim.slave(), QStringLiteral("empty"),
                                                      QStringLiteral("--capture"), capture});
        if (!zirctl.waitForStarted(5000)) {
            m_why = QStringLiteral("zirctl did not start");
            return;
        }
        const qint64 pid = zirctl.processId();
        QThread::msleep(WarmMs);
        const qint64 acked0 = linesAcked(m_sim.state());
        const double cpu0 = cpuSecondsOf(pid);
        const qint64 wall0 = nowNs();
        QThread::msleep(qulonglong(msecs));
        const qint64 acked1 = linesAcked(m_sim.state());
        const double cpu1 = cpuSecondsOf(pid);
        const qint64 wall1 = nowNs();
        // Ctrl+C ends an emptying at once; the line on its way stays in the
        // device and comes first in the next turn.
        ::kill(pid_t(pid), SIGINT);
        if (!zirctl.waitForFinished(10000))
            zirctl.kill();
        // Whole lines; the LF of the last one may have stayed behind.
        const qint64 size = QFileInfo(capture).size();
        const qint64 captured = (size + 55) / 56;
        m_captured += captured;
        if (size < captured * 56 - 1 || acked0 < 0 || acked1 <= acked0 || cpu0 < 0 || cpu1 < cpu0 || zirctl.exitStatus() != QProcess::NormalExit) {
            m_why = QStringLiteral("zirctl: %1 lines acknowledged by the device in a turn, exit status %2")
                        .arg(acked1 - acked0)
                        .arg(zirctl.exitCode());
            return;
        }
        m_measured.lines += acked1 - acked0;
        m_measured.cpu += cpu1 - cpu0;
        m_measured.wall += double(wall1 - wall0) / 1e9;
    }

    // Every line the device saw acknowledged is in a capture file, each whole,
    // and at most one more a turn (the line that was on its way at Ctrl+C).
    void finish()
    {
        const qint64 acked = linesAcked(m_sim.stop());
        if (ok() && (m_captured < acked || m_captured > acked + m_turns))
            m_why = QStringLiteral("zirctl: %1 lines acknowledged by the device, %2 captured")
                        .arg(acked)
                        .arg(m_captured);
    }

private:
    const Env &m_env;
    Zirsim m_sim;
    int m_turns = 0;
    qint64 m_captured = 0;
    Emptying m_measured;
    QString m_why;
};

} // namespace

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

    // One turn of the window: emptying from `start` ("Vyprázdni" or
    // "Pokračuj") to "Přeruš".
    Emptying window;
    const auto windowTurn = [&](const char *start, int msecs) {
        w.click(start);
        runFor(WarmMs);
        const double cpu0 = cpuSeconds();
        const qint64 lines0 = lines, wall0 = nowNs();
        countInstructions(true);
        runFor(msecs);
        countInstructions(false);
        window.cpu += cpuSeconds() - cpu0;
        window.lines += lines - lines0;
        window.wall += double(nowNs() - wall0) / 1e9;
        w.click("Button6");
        // The line on its way arrives while paused, as it does between a
        // technician's two clicks, and "Pokračuj" acknowledges it.
        runFor(200);
    };
    ZirctlTurns cli(env);
    for (int turn = 0; turn < Turns; ++turn) {
        windowTurn(turn == 0 ? "Button5" : "Button7", seconds * 1000 / Turns);
        cli.turn(seconds * 1000 / Turns);
    }
    cli.finish();
    const long rssEnd = rssKb(), peak = peakRssKb();
    const qint64 acked = linesAcked(sim.stop());
    if (!cli.ok()) {
        failure(what, cli.why());
        return 1;
    }
    const Emptying &z = cli.measured();

    const qint64 captured = QFileInfo(capture).size();
    // Each line is 54 characters of text and its CR LF; the last line's LF
    // stays behind until the next line. A line that arrives after "Přeruš" is
    // shown and captured without its ACK, which "Pokračuj" sends.
    const bool ok = window.lines > 0 && lines >= acked && lines <= acked + 1 && captured == lines * 56 - 1;
    if (!ok)
        failure(what, QStringLiteral("%1 lines shown, %2 acknowledged by the device, capture %3 bytes")
                          .arg(lines)
                          .arg(acked)
                          .arg(captured));
    const double cpu = window.cpu, wall = window.wall;
    std::fprintf(stderr,
                 "emptying unpaced, the window: %lld lines in %.2f s: %.0f lines/s, %.3f s of processor time: %.0f us "
                 "a line, %.0f %% of one core; resident %ld KiB with the window open, %ld KiB at the end, peak %ld KiB\n",
                 window.lines, wall, window.rate(), cpu, window.cpuPerLineUs(), 100 * cpu / wall, rssOpen, rssEnd, peak);
    std::fprintf(stderr,
                 "emptying unpaced, zirctl: %lld lines in %.2f s: %.0f lines/s, %.3f s of processor time: %.0f us a "
                 "line, %.0f %% of one core\n",
                 z.lines, z.wall, z.rate(), z.cpu, z.cpuPerLineUs(), 100 * z.cpu / z.wall);

    const double rateRatio = window.rate() / z.rate();
    const double cpuRatio = window.cpuPerLineUs() / z.cpuPerLineUs();
    const bool rateOk = ok && rateRatio >= 0.9;
    const bool cpuOk = ok && cpuRatio <= 1.5;
    row(QStringLiteral("emptying, unpaced, capture and journal synced, pane painted per line: lines per second, "
                       "window / zirctl"),
        QStringLiteral("%1 / %2 = %3").arg(window.rate(), 0, 'f', 0).arg(z.rate(), 0, 'f', 0).arg(rateRatio, 0, 'f', 2),
        QStringLiteral("≥ 0.9"), rateOk);
    row(QStringLiteral("emptying, unpaced: processor time per line, window / zirctl (CPU / wall %1 % / %2 %)")
            .arg(100 * cpu / wall, 0, 'f', 0)
            .arg(100 * z.cpu / z.wall, 0, 'f', 0),
        QStringLiteral("%1 / %2 µs = %3")
            .arg(window.cpuPerLineUs(), 0, 'f', 0)
            .arg(z.cpuPerLineUs(), 0, 'f', 0)
            .arg(cpuRatio, 0, 'f', 2),
        QStringLiteral("≤ 1.5"), cpuOk);
    row(QStringLiteral("peak memory of the window (max RSS, unpaced emptying) / RSS with the window open"),
        QStringLiteral("%1 MiB / %2 MiB = %3")
            .arg(double(peak) / 1024, 0, 'f', 1)
            .arg(double(rssOpen) / 1024, 0, 'f', 1)
            .arg(double(peak) / double(rssOpen), 0, 'f', 2),
        QString(), std::nullopt);
    return rateOk && cpuOk ? 0 : 1;
}
