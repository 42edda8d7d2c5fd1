// An emptying of a device that sends bytes and never a line end, as fast as
// a pseudo-terminal carries them: past the largest memory a device has the
// emptying stops, and what keeps coming is read and dropped. The figures are
// the peak memory of the window over its memory before the emptying, while
// the device sends MEGABYTES; and the peak memory of zirctl emptying the
// same device, which ends once the bytes are no line. Targets: the window
// under 16 MiB above what it held before, zirctl under 64 MiB in all.
//
//   bench_empty_endless [megabytes]     (default 1024)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "app/form1.h"
#include "pty/pty.h"

#include <QApplication>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvbench;

namespace {

// Sends an ACK, then 'x' without end on the master of `pty`, until `stop`
// or `limit` bytes have gone; counts them in `sent`.
void flood(orv::sim::Pty &pty, const std::atomic<bool> &stop, qint64 limit, std::atomic<qint64> &sent)
{
    QByteArray bytes = QByteArray(1, '\x06') + QByteArray(65535, 'x');
    while (!stop && sent < limit) {
        const qint64 n = ::write(pty.masterFd(), bytes.constData(), size_t(std::min<qint64>(bytes.size(), limit - sent)));
        if (n > 0) {
            sent += n;
            bytes[0] = 'x';
        } else if (errno == EAGAIN || errno == EINTR) {
            pollfd p{pty.masterFd(), POLLOUT, 0};
            ::poll(&p, 1, 20);
        } else {
            return;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    orv::prepareApplication();
    bool ok = true;

    // The window.
    {
        const QString what = QStringLiteral("emptying a device without line ends: the window");
        orv::sim::Pty device;
        Env::mapCom2(device.slavePath());
        Window w;
        w.showTransferPage();
        runFor(300);
        const long before = std::max(peakRssKb(), rssKb());
        w.click("Button5");
        QByteArray asked;
        if (!runUntil([&] { return (asked += device.readAvailable()).contains('\x02'); }, 10000)) {
            failure(what, QStringLiteral("no STX came"));
            return 1;
        }
        std::atomic<bool> stop = false;
        std::atomic<qint64> sent = 0;
        const qint64 limit = megabytes << 20;
        const qint64 start = nowNs();
        std::thread writer([&] { flood(device, stop, limit, sent); });
        // The device writes no faster than the window reads.
        const bool taken = runUntil([&] { return sent >= limit; }, 120000, 20);
        stop = true;
        writer.join();
        runFor(500);
        const double seconds = double(nowNs() - start) / 1e9;
        const long peak = peakRssKb();
        const bool stopped = w.messages().contains(QStringLiteral(
            "ZIR poslal přes 512 kB bez konce řádku, víc, než pojme jeho paměť, takže to není řádek; vyprazdňování "
            "je zastaveno a nic z toho nebylo potvrzeno."));
        if (!taken || !stopped)
            failure(what, QStringLiteral("%1 MiB of %2 sent, %3").arg(sent >> 20).arg(megabytes).arg(stopped ? "stopped" : "not stopped"));
        const double grownMiB = double(peak - before) / 1024.0;
        std::fprintf(stderr, "window: %lld MiB sent in %.1f s (%.0f MiB/s); peak %.1f MiB, %.1f MiB before the emptying\n",
                     qint64(sent >> 20), seconds, double(sent >> 20) / seconds, peak / 1024.0, before / 1024.0);
        const bool windowOk = taken && stopped && grownMiB < 16;
        ok = ok && windowOk;
        row(QStringLiteral("emptying a device that sends %1 MiB without a line end (%2 s): window's peak memory over its "
                           "memory before")
                .arg(megabytes)
                .arg(seconds, 0, 'f', 1),
            QStringLiteral("+%1 MiB (%2 / %3 MiB)").arg(grownMiB, 0, 'f', 1).arg(peak / 1024.0, 0, 'f', 1).arg(before / 1024.0, 0, 'f', 1),
            QStringLiteral("< +16 MiB"), windowOk);
        w.click("Button8");
    }

    // zirctl, which ends at the stop; the device goes on sending until it
    // has.
    {
        const QString what = QStringLiteral("emptying a device without line ends: zirctl");
        orv::sim::Pty device;
        const pid_t child = ::fork();
        if (child == 0) {
            const QByteArray node = device.slavePath().toLocal8Bit();
            ::execl(ORVELIN_ZIRCTL, ORVELIN_ZIRCTL, "--port", node.constData(), "empty", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        std::atomic<bool> stop = false;
        std::atomic<qint64> sent = 0;
        if (device.read(1, 10000) != QByteArray(1, '\x02')) {
            failure(what, QStringLiteral("no STX came"));
            ::kill(child, SIGKILL);
            return 1;
        }
        std::thread writer([&] { flood(device, stop, qint64(1) << 40, sent); });
        int status = 0;
        rusage usage {};
        ::wait4(child, &status, 0, &usage);
        stop = true;
        writer.join();
        const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 1;
        if (!ended)
            failure(what, QStringLiteral("zirctl ended with status %1").arg(status));
        const double peakMiB = double(usage.ru_maxrss) / 1024.0;
        std::fprintf(stderr, "zirctl: ended with status %d after %lld KiB sent; peak %.1f MiB\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1, qint64(sent >> 10), peakMiB);
        const bool zirctlOk = ended && peakMiB < 64;
        ok = ok && zirctlOk;
        row(QStringLiteral("zirctl empty of the same device, ended by what is no line (status 1): peak memory"),
            QStringLiteral("%1 MiB").arg(peakMiB, 0, 'f', 1), QStringLiteral("< 64 MiB"), zirctlOk);
    }
    return ok ? 0 : 1;
}
