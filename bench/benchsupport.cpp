#include "benchsupport.h"

#include "serial/comport.h"
#include "widgets/filedialog.h"
#include "app/form1.h"
#include "widgets/messages.h"
#include "widgets/radiogroup.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef ORVELIN_ZIRSIM
#error "ORVELIN_ZIRSIM must name the simulator program"
#endif

namespace orvbench {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

namespace {
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the match cover the whole field name. From "VmRSS:   5120 kB" the key is cut
    // off, the blanks are trimmed and the part before the next space gives 5120.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    // The same -1 stands for an unreadable status file and for a field that is not in it.
    return -1;
}
} // namespace

long rssKb() { return statusKb("VmRSS"); }
long peakRssKb() { return statusKb("VmHWM"); }

qint64 nowNs()
{
    timespec ts{};
    // The monotonic clock is shared by the processes of the machine and is not moved by clock
    // changes, so a moment noted in a child can be subtracted from one noted in its parent.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {
// schedstat: "time run, time waited on a run queue, times run", in ns.
bool readSchedstat(int fd, qint64 &run, qint64 &queued)
{
    char text[96];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = 0;
    unsigned long long r = 0, q = 0;
    if (std::sscanf(text, "%llu %llu", &r, &q) != 2)
        return false;
    run = qint64(r);
    queued = qint64(q);
    return true;
}
} // namespace

ThreadClock::ThreadClock()
{
    pthread_getcpuclockid(pthread_self(), &m_cpuClock);
    const QByteArray path = "/proc/self/task/" + QByteArray::number(qint64(::gettid())) + "/schedstat";
    m_schedstat = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A kernel without the scheduler's statistics gives zeros.
    qint64 run = 0, queued = 0;
    if (m_schedstat >= 0 && (!readSchedstat(m_schedstat, run, queued) || run == 0)) {
        ::close(m_schedstat);
        m_schedstat = -1;
    }
}

ThreadClock::~ThreadClock()
{
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

ThreadClock::Sample ThreadClock::sample() const
{
    Sample s;
    s.wallNs = nowNs();
    timespec ts{};
    clock_gettime(m_cpuClock, &ts);
    s.runNs = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    // The time run by schedstat is only brought up to date when the thread
    // leaves a core; the processor clock above is exact.
    qint64 run = 0;
    if (m_schedstat >= 0)
        readSchedstat(m_schedstat, run, s.queuedNs);
    return s;
}

TimeSplit ThreadClock::split(const Sample &from, const Sample &to) const
{
    TimeSplit t;
    const double wall = double(to.wallNs - from.wallNs) / 1e6;
    t.runningMs = std::min(wall, double(to.runNs - from.runNs) / 1e6);
    t.queuedMs = std::min(wall - t.runningMs, double(to.queuedNs - from.queuedNs) / 1e6);
    t.otherMs = std::max(0.0, wall - t.runningMs - t.queuedMs);
    return t;
}

QString ThreadClock::parts() const
{
    return knowsRunQueue() ? QStringLiteral("running / waiting for a core / sleeping or blocked")
                           : QStringLiteral("running / not running (this kernel keeps no run-queue time)");
}

QString ThreadClock::shares(const TimeSplit &sum) const
{
    const double total = sum.runningMs + sum.queuedMs + sum.otherMs;
    auto percent = [&](double part) { return QString::number(total > 0 ? 100 * part / total : 0, 'f', 0); };
    if (!knowsRunQueue())
        return QStringLiteral("%1 / %2 %").arg(percent(sum.runningMs), percent(sum.queuedMs + sum.otherMs));
    return QStringLiteral("%1 / %2 / %3 %").arg(percent(sum.runningMs), percent(sum.queuedMs), percent(sum.otherMs));
}

QString ThreadClock::times(const TimeSplit &t) const
{
    if (!knowsRunQueue())
        return QStringLiteral("%1 / %2 ms").arg(t.runningMs, 0, 'f', 3).arg(t.queuedMs + t.otherMs, 0, 'f', 3);
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(t.runningMs, 0, 'f', 3)
        .arg(t.queuedMs, 0, 'f', 3)
        .arg(t.otherMs, 0, 'f', 3);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With five values, p = 50 gives 2.5, rounded up to rank 3, index 2. Rank 0, which p = 0
    // gives, is raised to 1 before the subtraction, as an unsigned 0 - 1 would wrap round; p = 0
    // is thus the minimum and p = 100 the maximum.
    const double rank = std::ceil(p / 100.0 * double(values.size()));
    const auto index = std::clamp<std::size_t>(std::size_t(std::max(rank, 1.0)) - 1, 0, values.size() - 1);
    return values[index];
}

// For an even count this is the lower of the two middle values, not their mean: of four values it
// is the second.
double median(std::vector<double> values) { return percentile(std::move(values), 50); }

void row(const QString &what, const QString &figure, const QString &target, std::optional<bool> ok)
{
    const QString verdict = !ok ? QStringLiteral("-") : *ok ? QStringLiteral("ok") : QStringLiteral("MISSED");
    std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(figure),
                qPrintable(target.isEmpty() ? QStringLiteral("-") : target), qPrintable(verdict));
    // Standard output is buffered in blocks when it goes to a file or pipe; flushing keeps a
    // finished row even if the benchmark dies later.
    std::fflush(stdout);
}

void failure(const QString &what, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(why));
    // The false verdict prints as MISSED. The process is not ended here: the exit status is left
    // to the caller.
    row(what, QStringLiteral("run failed: ") + why, QString(), false);
}

// ---- Env ----------------------------------------------------------------------

Env::Env()
{
    if (!m_dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        std::exit(1);
    }
    QDir::setCurrent(m_dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    // What the programs keep in the user's folders (the journal of every
    // emptying among it) goes to this run's own folder, not the real home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    // No port list from the system either.
    qputenv("ORVELIN_ADAPTERS", "");
    mapCom2(QString());
}

QString Env::path(const QString &name) const { return m_dir.filePath(name); }

void Env::mapCom2(const QString &node)
{
    orvtest::unmapPorts();
    if (!node.isEmpty())
        orvtest::mapPort(2, node);
}

// ---- Zirsim -------------------------------------------------------------------

Zirsim::Zirsim(const Env &env, const QStringList &args, const QString &name)
    : m_statePath(env.path(name + QStringLiteral(".state")))
{
    // Errors of the simulator show up on the benchmark's own stderr, while its standard output
    // stays readable here for the line with the terminal path.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator ends with the benchmark, also when the benchmark is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral(ORVELIN_ZIRSIM), args + QStringList{QStringLiteral("--state"), m_statePath});
    // On this return m_slave stays empty, which is what ok() reports as a failed start.
    if (!m_process.waitForStarted(5000))
        return;
    QByteArray first;
    // The line may arrive in pieces, so reading goes on until a newline is seen; the 5 s limit
    // applies to each wait, not to the sum.
    while (!first.contains('\n') && m_process.waitForReadyRead(5000))
        first += m_process.readAll();
    m_slave = QString::fromLocal8Bit(first.left(first.indexOf('\n')).trimmed());
}

Zirsim::~Zirsim() { stop(); }

QJsonObject Zirsim::state(int timeoutMs)
{
    // An ended process has the id 0, and kill() with 0 would signal the benchmark's own process
    // group.
    if (m_stopped || m_process.state() != QProcess::Running)
        return {};
    // An earlier state file must go first, because the wait below takes the mere existence of the
    // file as the answer.
    QFile::remove(m_statePath);
    ::kill(pid_t(m_process.processId()), SIGUSR1);
    // Written through a temporary file and renamed: once it is there it is whole.
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1'000'000;
    // This sleeps without running the event loop, so the window handles nothing while the state is
    // awaited. After a timeout the file is missing, the open fails and the result is empty.
    while (!QFile::exists(m_statePath) && nowNs() < deadline)
        QThread::usleep(500);
    QFile file(m_statePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject Zirsim::stop()
{
    if (m_stopped)
        return {};
    // Set before anything can fail, so that a second call, such as the destructor's after an
    // explicit stop, returns at once.
    m_stopped = true;
    if (m_process.state() == QProcess::NotRunning)
        return {};
    QFile::remove(m_statePath);
    m_process.terminate();
    // A device that ignores SIGTERM for 10 s is killed and leaves no state. After a normal end the
    // file can be read without polling, since its writer has already exited.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return {};
    }
    QFile file(m_statePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QList<QJsonObject> Zirsim::events(const QString &logPath, const QString &ev)
{
    QList<QJsonObject> out;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return out;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        // Cheap filter first: the log of a long run holds many events.
        if (!ev.isEmpty() && !line.contains("\"" + ev.toLatin1() + "\""))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // The text filter also passes lines that hold the word in another field, so the parsed
        // "ev" decides. With an empty `ev`, a line that does not parse is added as an empty
        // object.
        if (ev.isEmpty() || event.value(QStringLiteral("ev")).toString() == ev)
            out.append(event);
    }
    return out;
}

// ---- Window -------------------------------------------------------------------

Window::Window(const QString &captureFile)
{
    // Installed before the form exists, so a box raised during its construction is answered too.
    // The cable question is recorded like the others but kept off stderr.
    orv::Messages::setResponder([this](const orv::Messages::Record &record) {
        m_messages << record.text;
        if (record.text != QStringLiteral("Je správně zasunutý propojovací káblík ?"))
            std::fprintf(stderr, "message: %s\n", qPrintable(record.text));
        return orv::Messages::Answer::Ok;
    });
    orv::FileDialog::setResponder([captureFile](const QString &) -> std::optional<QString> {
        if (captureFile.isEmpty())
            return std::nullopt;
        return captureFile;
    });
    m_form = std::make_unique<orv::TForm1>();
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get()))
        std::fprintf(stderr, "the window was not exposed\n");
}

Window::~Window()
{
    // The form goes first, while its boxes can still be answered. The responders are cleared next,
    // since the message one holds `this`.
    m_form.reset();
    orv::Messages::setResponder({});
    orv::FileDialog::setResponder({});
}

QWidget *Window::control(const char *name) const
{
    auto *w = m_form->findChild<QWidget *>(QLatin1String(name));
    // A wrong name is a mistake in the benchmark, so it aborts. The template overload casts
    // without a check: the caller must name a control that really is a T.
    if (!w)
        qFatal("no control %s", name);
    return w;
}

orv::ComPort *Window::port() const
{
    auto *p = m_form->findChild<orv::ComPort *>(QStringLiteral("ApdComPort1"));
    if (!p)
        qFatal("no port");
    return p;
}

void Window::click(const char *name)
{
    auto *button = control<QAbstractButton>(name);
    // The click is sent all the same, but a disabled button ignores it; the message explains why
    // nothing followed.
    if (!button->isEnabled())
        std::fprintf(stderr, "%s is disabled\n", name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void Window::choose(const char *group, int item)
{
    QTest::mouseClick(control<orv::RadioGroup>(group)->button(item), Qt::LeftButton);
}

void Window::setChecked(const char *box, bool on)
{
    auto *check = control<QCheckBox>(box);
    // A click toggles the box, so it is sent only when the state differs. Clicking also runs the
    // handlers a user's click would.
    if (check->isChecked() != on)
        QTest::mouseClick(check, Qt::LeftButton);
}

void Window::showTransferPage() { control<QTabWidget>("PageControl1")->setCurrentIndex(1); }

// ---- PortWatch ----------------------------------------------------------------

PortWatch::PortWatch(orv::ComPort *port, std::function<void()> onRead, std::function<void()> onWrite)
    : m_serial(port->findChild<QSerialPort *>()), m_onRead(std::move(onRead)), m_onWrite(std::move(onWrite))
{
    if (!m_serial)
        qFatal("the port has no serial port object");
    // Needs an existing application object, and the watch must be destroyed before it.
    QCoreApplication::instance()->installEventFilter(this);
}

PortWatch::~PortWatch() { QCoreApplication::instance()->removeEventFilter(this); }

bool PortWatch::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the events of the whole application, so the cheap type test comes first to
    // disturb the measurement little.
    if (event->type() != QEvent::SockAct)
        return false;
    auto *notifier = qobject_cast<QSocketNotifier *>(watched);
    if (!notifier || notifier->parent() != m_serial)
        return false;
    if (notifier->type() == QSocketNotifier::Read && m_onRead)
        m_onRead();
    else if (notifier->type() == QSocketNotifier::Write && m_onWrite)
        m_onWrite();
    // False lets the event go on to the notifier; true would swallow it and stall the port.
    return false;
}

// ---- the event loop -----------------------------------------------------------

void runFor(int msecs)
{
    QEventLoop loop;
    // For longer times Qt would choose a coarse timer, which may be 5 % off: half a second in a 10
    // s run.
    QTimer::singleShot(msecs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- the emptying rig ---------------------------------------------------------

Rig::Rig(const Env &env, const QStringList &simArgs, const QString &captureFile)
    : m_sim(env, simArgs)
{
    if (!m_sim.ok())
        return;
    // The window's port finds its node through the environment, so the mapping has to stand before
    // the window is made.
    Env::mapCom2(m_sim.slave());
    m_window = std::make_unique<Window>(captureFile);
    m_window->showTransferPage();
    if (!captureFile.isEmpty())
        m_window->setChecked("CheckBox4", true);
}

namespace {

// The port object hands its events to the event loop as posted calls to
// itself; a filter on the object sees each one before it runs.
class PortEventFilter : public QObject {
public:
    PortEventFilter(orv::ComPort *port, std::function<void()> before)
        : QObject(port), m_before(std::move(before))
    {
        port->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            m_before();
        return false;
    }

private:
    std::function<void()> m_before;
};

} // namespace

void beforeEachPortEvent(orv::ComPort *port, std::function<void()> before)
{
    new PortEventFilter(port, std::move(before));
}

void afterEachLine(orv::ComPort *port, std::function<void()> after)
{
    // Connected after the window's own receiver, so it runs after it.
    QObject::connect(port, &orv::ComPort::triggerData, port, [after = std::move(after)](quint16) { after(); });
}

} // namespace orvbench
