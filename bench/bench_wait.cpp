// How much processor time a wait for an acknowledgement takes when the device
// never answers: the exchange blocks on the port for its 36 ticks. Target:
// under 2 % of one core. Prints the figure and exits 1 when the target is
// missed.
//
//   bench_wait [waits]     (default 5, about 2 s each)

#include "exchange.h"
#include "pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int waits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // A device that never answers: a pseudo-terminal nobody reads.
    orv::sim::Pty silent;
    qputenv("ORVELIN_COM1", silent.slavePath().toLocal8Bit());
    for (int n = 2; n <= 4; ++n)
        qputenv(("ORVELIN_COM" + QByteArray::number(n)).constData(), "/nonexistent/orvelin-com");
    orv::ComPort port;
    port.setComNumber(1);
    port.setBaud(9600);
    port.setStopBits(2);
    port.setOpen(true);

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
    std::printf("wait that times out: %d waits of 36 ticks (%d timed out), %.3f s of processor time in %.1f s: "
                "%.2f %% of one core (target < 2 %%)\n",
                waits, failed, cpu, seconds, percent);
    return percent < 2.0 && failed == waits ? 0 : 1;
}
