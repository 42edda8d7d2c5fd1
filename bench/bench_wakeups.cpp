// How often the idle window wakes while other programs make and close
// pseudo-terminals: the window open with COM2 on a pseudo-terminal of its own
// (the other three ports on nodes that do not exist), and beside it a thread
// that opens a new pseudo-terminal and closes it again five times a second, as
// terminal emulators, ssh sessions and serial tools do on a busy machine. The
// figure is the number of times the window's thread was woken from its sleep
// (the kernel's count of its voluntary context switches) a second. The time
// field follows the clock and wakes it once a second; nothing else should.
// Target: at most 1.5 a second.
//
//   bench_wakeups [seconds]     (default 10, after 1 s of settling)

#include "app/appsetup.h"
#include "app/form1.h"
#include "benchsupport.h"
#include "pty/pty.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// The voluntary context switches of the calling thread so far.
long wakeUps()
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(::gettid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}

// Opens a pseudo-terminal and closes it again every 200 ms until stopped:
// each makes its node in /dev/pts and removes it.
class PtyChurn {
public:
    PtyChurn()
        : m_thread([this] {
              using namespace std::chrono_literals;
              while (!m_stop) {
                  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                  if (master >= 0) {
                      ::grantpt(master);
                      ::unlockpt(master);
                      ++m_made;
                  }
                  std::this_thread::sleep_for(100ms);
                  if (master >= 0)
                      ::close(master);
                  std::this_thread::sleep_for(100ms);
              }
          })
    {
    }
    ~PtyChurn()
    {
        m_stop = true;
        m_thread.join();
    }
    int made() const { return m_made; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_made{0};
    std::thread m_thread;
};

} // namespace

int main(int argc, char *argv[])
{
    orvbench::Env env;
    orv::sim::Pty line;
    orvbench::Env::mapCom2(line.slavePath());
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::prepareApplication();
    orv::TForm1 form;
    form.show();

    PtyChurn churn;
    orvbench::runFor(1000);
    const int made0 = churn.made();
    const long woken0 = wakeUps();
    const qint64 wall0 = orvbench::nowNs();
    orvbench::runFor(seconds * 1000);
    const long woken = wakeUps() - woken0;
    const double wall = double(orvbench::nowNs() - wall0) / 1e9;
    const int made = churn.made() - made0;

    const double perSecond = double(woken) / wall;
    const bool ok = woken0 >= 0 && made > 0 && perSecond <= 1.5;
    std::fprintf(stderr,
                 "wake-ups: the window's thread woke %ld times in %.1f s (%.2f a second) while %d pseudo-terminals "
                 "were made and closed beside it (target at most 1.5 a second)\n",
                 woken, wall, perSecond, made);
    orvbench::row(QStringLiteral("idle window, COM2 on a pty, another program making and closing 5 ptys a second: "
                                 "wake-ups of the window's thread a second (%1 s)")
                      .arg(seconds),
                  QString::number(perSecond, 'f', 2), QStringLiteral("≤ 1.5"), ok);
    return ok ? 0 : 1;
}
