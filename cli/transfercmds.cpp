// fill and empty: the window's transfers on a page made of files and the
// console.

#include "cli/clicommon.h"

#include "core/systemerror.h"
#include "storage/fileio.h"
#include "link/exchange.h"
#include "transfer/fillpump.h"
#include "core/ticks.h"
#include "transfer/transferlink.h"
#include "transfer/transferpage.h"
#include "transfer/transfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::cli {

namespace {

// Whether standard output and standard error are one terminal: a progress
// line there would be drawn over the lines of an emptying.
bool outputSharesTheTerminal()
{
    struct stat out {}, err {};
    return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &out) == 0
           && ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// "m:ss", or "h:mm:ss" from an hour on.
QString duration(qint64 seconds)
{
    const auto two = [](qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

// The page of a transfer run from the command line: the lines of an emptying
// are shown on standard output unless they go to a capture file (the
// transfer's line recorder writes that), messages go to standard error,
// and the counters to a progress line when standard error is a terminal (not
// while an emptying writes its lines to the same terminal), which ends in a
// summary.
//
// A fill's progress counts what the device can have taken: a byte handed to
// the port is counted once its time on the wire has passed, as the port sends
// what it is given one byte after another at the line's speed. What the
// operating system has taken says nothing: a pseudo-terminal, or a driver's
// queue, takes many kilobytes at once.
class ConsolePage : public TransferPage {
public:
    ConsolePage(const Request &request, const Choices &choices, bool emptying)
        : m_request(request), m_choices(choices), m_emptying(emptying), m_fromFile(request.file.has_value()),
          m_progress(::isatty(STDERR_FILENO) == 1 && !(emptying && !request.capture && outputSharesTheTerminal()))
    {
        m_clock.start();
        // An emptying's time and rate run from its start: the first line
        // takes its time on the wire too.
        if (emptying)
            m_firstMs = 0;
    }

    void writePane(const QByteArray &bytes) override
    {
        if (!m_emptying)
            return; // a fill's echo has no place on a console
        if (m_request.capture) {
            // A line the capture file did not take is no line emptied; the
            // capture ends with it.
            if (m_recorder && !m_recorder->capturing())
                return;
        } else if (const int error = writeAll(STDOUT_FILENO, bytes.constData(), std::size_t(bytes.size()))) {
            fail(Failure::CaptureFile);
            throw ECaptureWrite(
                QStringLiteral("Na standardní výstup nelze zapisovat: %1").arg(errorText(error, ErrorSubject::File)));
        }
        // Written just before its ACK: a line with text is one acknowledged.
        if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != '\r' && c != '\n'; })) {
            ++m_lines;
            m_lastMs = m_clock.elapsed();
        }
        m_bytes += bytes.size();
        showProgress(false);
    }
    void clearPane() override {}
    // A fill's gauge follows the wire, not the count handed to the port.
    void setGauge(int) override {}
    int capacityIndex() const override { return m_choices.capacityIndex; }
    bool fillFromFile() const override { return m_fromFile; }
    void untickFillFromFile() override { m_fromFile = false; }
    bool saveToFile() const override { return m_request.capture.has_value(); }
    void setCaption(const QString &) override {}
    void showMessage(const QString &text, Failure failure) override
    {
        endProgress();
        complain(text);
        fail(failure);
    }
    void showError(const QString &message, Failure failure) override
    {
        endProgress();
        complain(message + QLatin1Char('.'));
        fail(failure);
    }
    void halted(bool) override { m_halted = true; }
    // A problem of the file, not of the port: the line is named, and the
    // fill goes on with the next one.
    void lineTooLong(qint64 lineNumber) override
    {
        endProgress();
        complain(QStringLiteral("řádek %1 souboru %2 je i s koncem řádku delší, než vysílací buffer pojme; "
                                "nebyl odeslán")
                     .arg(lineNumber)
                     .arg(m_request.file ? m_request.file->text : QString()));
        fail(Failure::SourceFile);
    }

    // The recorder of the transfer that runs on this page, whose capture
    // file the emptying's lines go to.
    void setRecorder(const LineRecorder &recorder) { m_recorder = &recorder; }
    bool haltedByFault() const { return m_halted; }
    int failedStatus() const { return m_failedStatus; }

    // A fill's line handed to the port, which sends a byte each `msPerByte`.
    void queued(int bytes, double msPerByte)
    {
        const double now = double(m_clock.elapsed());
        if (m_firstMs < 0)
            m_firstMs = qint64(now);
        m_msPerByte = msPerByte;
        m_wireEndMs = std::max(m_wireEndMs, now) + bytes * msPerByte;
        m_lineEnds.push_back(m_wireEndMs);
        m_bytes += bytes;
    }
    // What a fill is expected to send in all: the capacity, or a smaller
    // file; and the capacity, the gauge's scale.
    void setFillTarget(qint64 bytes, qint64 capacity)
    {
        m_target = bytes;
        m_capacity = capacity;
    }

    // The progress line, at most five times a second, and only on a terminal.
    void showProgress(bool force)
    {
        if (!m_progress || (!force && m_shown.isValid() && m_shown.elapsed() < 200))
            return;
        m_shown.start();
        const qint64 bytes = done();
        if (!m_emptying) {
            // Lines and the gauge follow the wire as the bytes do.
            const double now = double(m_clock.elapsed());
            while (!m_lineEnds.empty() && m_lineEnds.front() <= now) {
                m_lineEnds.pop_front();
                ++m_lines;
            }
            m_percent = int(std::clamp<qint64>(m_capacity >= 100 ? bytes / (m_capacity / 100) : 0, 0, 100));
        }
        QString text;
        if (m_emptying) {
            text = QStringLiteral("\rVybráno %1, %2 B, %3 B/s").arg(lineCount(m_lines)).arg(bytes).arg(rate(bytes));
        } else {
            text = QStringLiteral("\rNaplněno %1 B, %2, %3 %, %4 B/s")
                       .arg(bytes)
                       .arg(lineCount(m_lines))
                       .arg(m_percent)
                       .arg(rate(bytes));
            if (m_msPerByte > 0 && m_target > bytes)
                text += QStringLiteral(", zbývá %1").arg(duration(qint64(double(m_target - bytes) * m_msPerByte / 1000 + 0.5)));
        }
        std::fputs((text + QStringLiteral("\x1b[K")).toUtf8().constData(), stderr);
        m_progressShown = true;
    }
    // The progress line, ended; on a terminal a summary stays in its place.
    void finishProgress()
    {
        m_lines += qint64(m_lineEnds.size());
        m_lineEnds.clear();
        if (m_progress) {
            // An emptying's time runs to its last line, not through the quiet
            // polls that ended it.
            const qint64 endMs = m_emptying && m_lastMs >= 0 ? m_lastMs : m_clock.elapsed();
            const qint64 seconds = m_firstMs < 0 ? 0 : (endMs - m_firstMs + 500) / 1000;
            const QString text = m_emptying ? QStringLiteral("\rVybráno %1, %2 B za %3, %4 B/s\x1b[K\n")
                                                  .arg(lineCount(m_lines))
                                                  .arg(m_bytes)
                                                  .arg(duration(seconds))
                                                  .arg(rate(m_bytes, endMs))
                                            : QStringLiteral("\rNaplněno %1 B, %2 za %3, %4 B/s\x1b[K\n")
                                                  .arg(m_bytes)
                                                  .arg(lineCount(m_lines))
                                                  .arg(duration(seconds))
                                                  .arg(rate(m_bytes));
            std::fputs(text.toUtf8().constData(), stderr);
        }
        m_progressShown = false;
    }
    void endProgress()
    {
        if (m_progressShown)
            std::fputs("\n", stderr);
        m_progressShown = false;
    }

private:
    // Bytes done: of an emptying, written before their ACK; of a fill, those
    // whose time on the wire has passed.
    qint64 done() const
    {
        if (m_emptying || m_msPerByte <= 0)
            return m_bytes;
        const double backlog = std::max(0.0, m_wireEndMs - double(m_clock.elapsed())) / m_msPerByte;
        return std::max<qint64>(0, m_bytes - qint64(std::ceil(backlog)));
    }
    qint64 rate(qint64 bytes, qint64 endMs = -1) const
    {
        if (endMs < 0)
            endMs = m_clock.elapsed();
        if (m_firstMs < 0)
            return 0;
        const double seconds = std::max(0.001, double(endMs - m_firstMs) / 1000.0);
        return qint64(double(bytes) / seconds + 0.5);
    }
    // The exit status of the failure, unless one came before it; a file
    // failure says more than what failed around it, and is kept over the rest.
    void fail(Failure failure)
    {
        const int status = exitStatus(failure);
        if (!m_failedStatus || status == FileFailed)
            m_failedStatus = status;
    }
    const Request &m_request;
    const Choices &m_choices;
    const bool m_emptying;
    bool m_fromFile;
    const bool m_progress;
    bool m_progressShown = false;
    QElapsedTimer m_clock;
    QElapsedTimer m_shown;
    const LineRecorder *m_recorder = nullptr;
    qint64 m_bytes = 0;    // written (emptying) or handed to the port (fill)
    qint64 m_lines = 0;
    qint64 m_firstMs = -1; // when a fill's first line went, or an emptying started, on m_clock
    qint64 m_lastMs = -1;  // when the last line of an emptying went
    // A fill's wire: when what was handed to the port will have left it.
    double m_msPerByte = 0;
    double m_wireEndMs = 0;
    std::deque<double> m_lineEnds; // when each line not yet counted leaves it
    qint64 m_target = 0;
    qint64 m_capacity = 0;
    int m_percent = 0;
    bool m_halted = false;
    int m_failedStatus = 0;
};

// SIGINT and SIGTERM reach the event loop through a pipe.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int fill(ComPort &port, const Request &request, const Choices &choices, const DataLineSources &sources)
{
    ConsolePage page(request, choices, false);
    Transfer transfer(port, page);
    applyProfile(port, DataProfile, choices);
    transfer.chooseSource([&] { return request.file; });
    if (request.file && !page.fillFromFile())
        return page.failedStatus(); // the message is out; no test lines in its place
    // A device set up for other line settings stores nothing: once the port
    // is open, the settings go out first, and where they came from.
    port.setOpen(true);
    complain(dataLineText(choices, sources));
    qint64 target = capacityBytes(choices.capacityIndex);
    if (request.file) {
        struct stat st {};
        if (::stat(request.file->native.constData(), &st) == 0)
            target = std::min<qint64>(target, st.st_size);
    }
    page.setFillTarget(target, capacityBytes(choices.capacityIndex));
    transfer.startFill();

    QEventLoop loop;
    FillPump pump(transfer);
    attachTransfer(transfer, port, &loop,
                   {
                       // What the device may send on the data line is left
                       // unread: a fill from here does not count it.
                       .avail = [](quint16) {},
                       .wakeFill = [&] { pump.wake(); },
                       .lineFault =
                           [&](const QString &message) {
                               page.showError(message, Failure::Port);
                               loop.quit();
                           },
                   });
    const double msPerByte = port.wireTimeMs(10000) / 10000.0;
    QObject::connect(&port, &ComPort::queued, &loop, [&](int bytes) { page.queued(bytes, msPerByte); });
    // The end: the capacity reached or the file ended, and everything sent
    // has left the port; or a fault stopped the fill.
    const auto check = [&] {
        page.showProgress(false);
        if (page.haltedByFault() || (transfer.fillDone() && port.outBuffUsed() == 0))
            loop.quit();
    };
    QObject::connect(&port, &ComPort::transmitDrained, &loop, check, Qt::QueuedConnection);
    // A step that sent nothing (the file ended) leaves no drain to wait for,
    // and the progress moves with the wire meanwhile.
    QTimer settle;
    QObject::connect(&settle, &QTimer::timeout, &loop, check);
    settle.start(100);
    pump.start();
    loop.exec();
    pump.stop();
    // The last bytes handed to a UART may still be in its transmitter.
    if (!page.haltedByFault())
        delayTicks(std::uint32_t(port.wireTimeMs(16) / TickMs + 2));
    page.finishProgress();
    return page.failedStatus() ? page.failedStatus() : Done;
}

int empty(ComPort &port, const Request &request, const Choices &choices)
{
    ConsolePage page(request, choices, true);
    Transfer transfer(port, page);
    page.setRecorder(transfer.recorder());
    transfer.chooseCapture([&] { return request.capture; });
    applyProfile(port, LinkProfile, choices);
    // The port first: when it cannot be opened, an earlier capture file of
    // the name stays as it was; it may hold the only copy of lines the device
    // has deleted.
    port.setOpen(true);
    if (!transfer.openCapture())
        return page.failedStatus();

    QEventLoop loop;
    bool interrupted = false;
    // --reconnect: a failed line (the device hung up, the adapter was pulled
    // out) does not end the emptying. The polls go on as in the window, and
    // the first STX that finds the node opens it again (a stable name is
    // looked up anew); without the port for the time given, it ends.
    QTimer reconnectLimit;
    reconnectLimit.setSingleShot(true);
    QString lineLost;
    QObject::connect(&reconnectLimit, &QTimer::timeout, &loop, [&] {
        if (port.isOpen())
            return;
        page.showError(lineLost, Failure::Port);
        loop.quit();
    });
    attachTransfer(transfer, port, &loop,
                   {
                       // What is no line (bytes without a line end past any
                       // device's memory) stops the emptying as it comes.
                       .avail =
                           [&](quint16 count) {
                               transfer.TriggerAvail(count);
                               if (page.haltedByFault())
                                   loop.quit();
                           },
                       .lineDone =
                           [&] {
                               if (interrupted || page.haltedByFault())
                                   loop.quit();
                           },
                       // The poll that would follow the Nth silent one is not
                       // sent; polls for a port that is away are not silent,
                       // nor is the quiet wait before an STX a poll.
                       .pollDue =
                           [&] {
                               if (transfer.settling() || transfer.silentPolls() + 1 < request.quietPolls
                                   || (reconnectLimit.isActive() && !port.isOpen()))
                                   return true;
                               transfer.stopEmpty();
                               loop.quit();
                               return false;
                           },
                       .lineFault =
                           [&](const QString &message) {
                               if (request.reconnect) {
                                   lineLost = message;
                                   reconnectLimit.start(*request.reconnect * 1000);
                                   page.endProgress();
                                   complain(QStringLiteral("%1; čekám na port nejvýše %2 s.")
                                                .arg(message)
                                                .arg(*request.reconnect));
                                   return;
                               }
                               page.showError(message, Failure::Port);
                               loop.quit();
                           },
                   });

    // Ctrl+C: nothing more is acknowledged or written; a line on its way
    // stays in the device, which sends it again to the next emptying.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        char byte;
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        interrupted = true;
        transfer.stopEmpty();
        // A moment that lets in the line end of the line written last: its
        // CR has been received (it set off the line), but the bytes from the
        // CR on reach the line buffer in an event of their own, still to come.
        grace.start(100);
    });

    transfer.startEmpty();
    loop.exec();
    transfer.stopEmpty();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // The line end of the last line that was shown completes the output.
    transfer.finishEmpty();
    page.finishProgress();
    transfer.cancel();
    if (page.failedStatus())
        return page.failedStatus();
    return interrupted ? 130 : Done;
}

} // namespace orv::cli
