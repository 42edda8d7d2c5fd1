// How much processor time the window takes while it is open and idle: the time
// field follows the PC clock, nothing else happens. Target: under 1 % of one
// core. Prints the figure and exits 1 when the target is missed.
//
//   bench_idle [seconds]     (default 10)

#include "appsetup.h"
#include "form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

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
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::prepareApplication();
    orv::TForm1 form;
    form.show();

    double startCpu = 0;
    QElapsedTimer wall;
    // Let start-up settle before measuring.
    QTimer::singleShot(1000, [&] {
        startCpu = cpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, [&] { app.quit(); });
    });
    app.exec();

    const double cpu = cpuSeconds() - startCpu;
    const double percent = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
    std::printf("idle window: %.3f s of processor time in %.1f s: %.2f %% of one core (target < 1 %%)\n", cpu,
                double(wall.elapsed()) / 1000.0, percent);
    return percent < 1.0 ? 0 : 1;
}
