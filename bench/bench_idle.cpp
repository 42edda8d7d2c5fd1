// How much processor time the window takes while it is open and idle: the time
// field follows the PC clock, nothing else happens. Target: under 1 % of one
// core. Prints the figure and exits 1 when the target is missed. Headless,
// in a private working folder, every port on a node that does not exist.
//
//   bench_idle [seconds]     (default 10)

#include "app/appsetup.h"
#include "benchsupport.h"
#include "app/form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    orvbench::Env env;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::prepareApplication();
    orv::TForm1 form;
    form.show();

    using orvbench::cpuSeconds;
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
    std::fprintf(stderr, "idle window: %.3f s of processor time in %.1f s: %.2f %% of one core (target < 1 %%)\n",
                 cpu, double(wall.elapsed()) / 1000.0, percent);
    orvbench::row(QStringLiteral("idle window (the time field following the clock): CPU / one core (%1 s)").arg(seconds),
                  QStringLiteral("%1 %").arg(percent, 0, 'f', 2), QStringLiteral("< 1 %"), percent < 1.0);
    return percent < 1.0 ? 0 : 1;
}
