// Start-up to the first painted window: from the moment the process is
// started to the end of the first paint of the main window. The child process
// does what the program's entry does (the application, its set-up, the
// window, show) and reports the moment its first paint has finished, on the
// system's monotonic clock. The same is measured for a bare Qt window in the
// same run, started the same way, the floor that Qt itself sets on this
// machine; the ratio of the two is the figure. The bare window is a fair
// one: a label and five buttons with their text, so that it too loads the
// fonts any window with text pays for.
//
// Headless (offscreen) by default, without a target; with `xcb`, on the X
// display in DISPLAY (bench/run gives it one from xvfb-run, and a session bus
// from dbus-run-session, as a desktop has), where a window is mapped and
// exposed as on a desktop. Target under X: at most 1.25.
//
//   bench_startup [runs] [xcb]     (default 9 of each; the medians are reported)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "app/form1.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace orvbench;

namespace {

// Notes the end of the first paint of `window`: the paint events of one
// repaint are delivered together, so a zero timer started at the first one
// fires once the whole window has been painted.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *window, QString outFile) : m_window(window), m_outFile(std::move(outFile)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            QTimer::singleShot(0, [this] {
                QFile out(m_outFile);
                if (out.open(QIODevice::WriteOnly))
                    out.write(QByteArray::number(nowNs()));
                out.close();
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    QString m_outFile;
    bool m_seen = false;
};

int child(int argc, char *argv[], bool bare, const QString &outFile)
{
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    if (bare) {
        window = std::make_unique<QWidget>();
        window->resize(452, 387);
        auto *label = new QLabel(QStringLiteral("Stav linky"), window.get());
        label->move(16, 16);
        for (int i = 0; i < 5; ++i) {
            auto *button = new QPushButton(QStringLiteral("Tlačítko %1").arg(i + 1), window.get());
            button->setGeometry(16 + 84 * i, 330, 75, 25);
        }
    } else {
        orv::prepareApplication();
        window = std::make_unique<orv::TForm1>();
    }
    FirstPaint watch(window.get(), outFile);
    app.installEventFilter(&watch);
    window->show();
    return app.exec();
}

// Starts this program as a child; returns the ms from the start to its first
// paint, or -1.
double startOnce(const char *self, const char *kind, const QString &outFile)
{
    QFile::remove(outFile);
    const QByteArray out = outFile.toLocal8Bit();
    char *args[] = {const_cast<char *>(self), const_cast<char *>("--child"), const_cast<char *>(kind),
                    const_cast<char *>(out.constData()), nullptr};
    const qint64 start = nowNs();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    QFile in(outFile);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !in.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 painted = in.readAll().toLongLong(&ok);
    return ok ? double(painted - start) / 1e6 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv, std::strcmp(argv[2], "bare") == 0, QString::fromLocal8Bit(argv[3]));

    // This program, by a path that does not depend on the working folder.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::fprintf(stderr, "cannot find this program\n");
        return 1;
    }
    Env env;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const bool x11 = argc > 2 && std::strcmp(argv[2], "xcb") == 0;
    if (x11) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            failure(QStringLiteral("start-up under X"), QStringLiteral("no X display (run it under xvfb-run)"));
            return 1;
        }
        // The children start on the X display; Env chose the headless one.
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    const QString outFile = env.path(QStringLiteral("painted"));
    std::vector<double> window, bare;
    for (int i = 0; i < runs; ++i) {
        window.push_back(startOnce(self, "window", outFile));
        bare.push_back(startOnce(self, "bare", outFile));
    }
    const bool ok = std::none_of(window.begin(), window.end(), [](double v) { return v < 0; })
                    && std::none_of(bare.begin(), bare.end(), [](double v) { return v < 0; });
    if (!ok) {
        failure(QStringLiteral("start-up"), QStringLiteral("a child did not paint its window"));
        return 1;
    }
    const double w = median(window), b = median(bare);
    std::fprintf(stderr, "start-up to the first paint (%s), %d runs: window median %.1f ms (min %.1f, max %.1f); "
                 "bare Qt window median %.1f ms (min %.1f, max %.1f)\n",
                 x11 ? "X" : "headless", runs, w, percentile(window, 0), percentile(window, 100), b,
                 percentile(bare, 0), percentile(bare, 100));
    if (!x11) {
        row(QStringLiteral("start-up to the first painted window (headless, median of %1) / bare Qt window with a "
                           "label and five buttons")
                .arg(runs),
            QStringLiteral("%1 ms / %2 ms = %3").arg(w, 0, 'f', 0).arg(b, 0, 'f', 0).arg(w / b, 0, 'f', 2), QString(),
            std::nullopt);
        return 0;
    }
    const bool met = w / b <= 1.25;
    row(QStringLiteral("start-up to the first painted window under Xvfb (median of %1) / bare Qt window with a label "
                       "and five buttons")
            .arg(runs),
        QStringLiteral("%1 ms / %2 ms = %3").arg(w, 0, 'f', 1).arg(b, 0, 'f', 1).arg(w / b, 0, 'f', 2),
        QStringLiteral("≤ 1.25"), met);
    return met ? 0 : 1;
}
