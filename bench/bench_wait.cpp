// How much processor time a wait for an acknowledgement takes when the device
// never answers: the exchange blocks on the port for its 36 ticks. Target:
// under 2 % of one core. Prints the figure and exits 1 when the target is
// missed.
//
//   bench_wait [waits]     (default 5, about 2 s each)

#include "benchsupport.h"
#include "link/exchange.h"
#include "ports/comnodes.h"
#include "pty/pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    orvbench::Env env;
    QCoreApplication app(argc, argv);
    const int waits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // A device that never answers: a pseudo-terminal nobody reads.
    orv::sim::Pty silent;
    orvbench::Env::mapCom2(silent.slavePath());
    orv::ComPort port;
    port.setTarget(orv::comPortTarget(2));
    port.setBaud(9600);
    port.setStopBits(2);
    port.setOpen(true);

    using orvbench::cpuSeconds;
    const double startCpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    int failed = 0;
    for (int i = 0; i < waits; ++i) {
        try {
            orv::SendMsgWaitAnsw(port, orv::STX, orv::ACK, orv::AnswerTicks);
        } catch (const orv::ESendMsgWaitAnsw &) {
            ++failed;
        }
        silent.readAvailable();
    }
    const double cpu = cpuSeconds() - startCpu;
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double percent = 100.0 * cpu / seconds;
    std::fprintf(stderr,
                 "wait that times out: %d waits of 36 ticks (%d timed out), %.3f s of processor time in %.1f s: "
                 "%.2f %% of one core (target < 2 %%)\n",
                 waits, failed, cpu, seconds, percent);
    const bool ok = percent < 2.0 && failed == waits;
    orvbench::row(QStringLiteral("a wait for an ACK that times out (%1 × 36 ticks): CPU / one core").arg(waits),
                  QStringLiteral("%1 %").arg(percent, 0, 'f', 2), QStringLiteral("< 2 %"), ok);
    return ok ? 0 : 1;
}
