// fill and empty: the window's transfers on a page made of files and the
// console.

#include "clicommon.h"

#include "fileio.h"
#include "exchange.h"
#include "fillpump.h"
#include "ticks.h"
#include "transferlink.h"
#include "transferpage.h"
#include "transfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::cli {

namespace {

// The page of a transfer run from the command line: the lines of an emptying
// go to the capture file or to standard output, messages to standard error,
// and the gauge and counters to a progress line when standard error is a
// terminal.
class ConsolePage : public TransferPage {
public:
    ConsolePage(const Request &request, const Choices &choices, bool emptying)
        : m_request(request), m_choices(choices), m_emptying(emptying),
          m_fromFile(request.file.has_value()), m_progress(::isatty(STDERR_FILENO) == 1)
    {
        m_clock.start();
    }

    std::optional<QString> writePane(const QByteArray &bytes) override
    {
        m_bytes += bytes.size();
        if (!m_emptying)
            return std::nullopt; // a fill's echo has no place on a console
        if (const std::optional<QString> failure = writeOut(bytes)) {
            // Counted also when the transfer does not show it (the last line
            // end of an emptying).
            fail(Failure::CaptureFile);
            return failure;
        }
        if (!bytes.isEmpty())
            ++m_lines;
        showProgress(false);
        return std::nullopt;
    }
    void clearPane() override {}
    std::optional<QString> startCapture(const QString &fileName) override
    {
        try {
            m_capture.open(fileName);
        } catch (const Exception &e) {
            return e.message();
        }
        return std::nullopt;
    }
    void stopCapture() override { m_capture.close(); }
    void setGauge(int percent) override { m_percent = std::clamp(percent, 0, 100); }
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

    bool haltedByFault() const { return m_halted; }
    int failedStatus() const { return m_failedStatus; }
    void countFilled(qint64 bytes) { m_bytes = bytes; }

    // The progress line: bytes, lines, percent of the capacity for a fill,
    // and the rate; at most a few times a second, and only on a terminal.
    void showProgress(bool force)
    {
        if (!m_progress || (!force && m_shown.isValid() && m_shown.elapsed() < 200))
            return;
        m_shown.start();
        const double seconds = std::max(0.001, double(m_clock.elapsed()) / 1000.0);
        QString text = m_emptying ? QStringLiteral("\rVybráno %1 B, %2 řádků").arg(m_bytes).arg(m_lines)
                                  : QStringLiteral("\rNaplněno %1 B, %2 řádků, %3 %").arg(m_bytes).arg(m_lines).arg(m_percent);
        text += QStringLiteral(", %1 B/s   ").arg(qint64(double(m_bytes) / seconds));
        std::fputs(text.toUtf8().constData(), stderr);
        m_progressShown = true;
    }
    void setFillLines(qint64 lines) { m_lines = lines; }
    void endProgress()
    {
        if (m_progressShown)
            std::fputs("\n", stderr);
        m_progressShown = false;
    }

private:
    // The exit status of the failure, unless one came before it; a file
    // failure says more than what failed around it, and is kept over the rest.
    void fail(Failure failure)
    {
        const int status = exitStatus(failure);
        if (!m_failedStatus || status == FileFailed)
            m_failedStatus = status;
    }
    // Bytes of an emptying to the capture file, or to standard output.
    std::optional<QString> writeOut(const QByteArray &bytes)
    {
        if (m_capture.isOpen()) {
            try {
                m_capture.write(bytes);
            } catch (const ECaptureWrite &e) {
                return e.message();
            }
            return std::nullopt;
        }
        if (const int error = writeAll(STDOUT_FILENO, bytes.constData(), std::size_t(bytes.size())))
            return QStringLiteral("Na standardní výstup nelze zapisovat: %1").arg(fileErrorText(error));
        return std::nullopt;
    }

    const Request &m_request;
    const Choices &m_choices;
    const bool m_emptying;
    bool m_fromFile;
    const bool m_progress;
    bool m_progressShown = false;
    QElapsedTimer m_clock;
    QElapsedTimer m_shown;
    CaptureFile m_capture;
    qint64 m_bytes = 0;
    qint64 m_lines = 0;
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

int fill(ComPort &port, const Request &request, const Choices &choices)
{
    ConsolePage page(request, choices, false);
    Transfer transfer(port, page);
    applyProfile(port, DataProfile, choices);
    transfer.chooseSource([&] { return request.file; });
    if (request.file && !page.fillFromFile())
        return page.failedStatus(); // the message is out; no test lines in its place
    transfer.startFill();

    QEventLoop loop;
    FillPump pump(transfer, port);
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
    // The end: the capacity reached or the file ended, and everything sent
    // has left the port; or a fault stopped the fill.
    const auto check = [&] {
        page.setFillLines(transfer.state().LineNo);
        page.countFilled(transfer.state().LevelCounter);
        page.showProgress(false);
        if (page.haltedByFault() || (transfer.fillDone() && port.outBuffUsed() == 0))
            loop.quit();
    };
    QObject::connect(&port, &ComPort::transmitDrained, &loop, check, Qt::QueuedConnection);
    // A step that sent nothing (the file ended) leaves no drain to wait for.
    QTimer settle;
    QObject::connect(&settle, &QTimer::timeout, &loop, check);
    settle.start(100);
    pump.start();
    loop.exec();
    pump.stop();
    // The last bytes handed to a UART may still be in its transmitter.
    if (!page.haltedByFault())
        DelayTicks(std::uint32_t(port.wireTimeMs(16) / TickMs + 2));
    page.setFillLines(transfer.state().LineNo - (transfer.state().FillActive ? 0 : 1));
    page.countFilled(transfer.state().LevelCounter);
    page.showProgress(true);
    page.endProgress();
    return page.failedStatus() ? page.failedStatus() : Done;
}

int empty(ComPort &port, const Request &request, const Choices &choices)
{
    ConsolePage page(request, choices, true);
    Transfer transfer(port, page);
    applyProfile(port, LinkProfile, choices);
    if (!transfer.chooseCapture([&] { return request.capture; }))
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
                       .lineDone =
                           [&] {
                               if (interrupted || page.haltedByFault())
                                   loop.quit();
                           },
                       // The poll that would follow the Nth silent one is not
                       // sent; polls for a port that is away are not silent.
                       .pollDue =
                           [&] {
                               if (transfer.silentPolls() + 1 < request.quietPolls
                                   || (reconnectLimit.isActive() && !port.isOpen()))
                                   return true;
                               transfer.pause();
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

    // Ctrl+C: nothing more is acknowledged; a line on its way is taken in
    // whole (the device keeps it, since it is not acknowledged) or left.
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
        transfer.pause();
        // A line under way (text after the last line end) gets the time
        // a long line needs on the wire. Otherwise the emptying ends after a
        // moment that lets in the line end of the line shown last: its CR has
        // been received (it set off the line), but the bytes from the CR on
        // reach the line buffer in an event of their own, still to come.
        grace.start(transfer.lineUnderWay() ? 2000 : 100);
    });

    transfer.startEmpty();
    loop.exec();
    transfer.pause();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // The line end of the last line that was shown completes the output.
    transfer.finishEmpty();
    page.showProgress(true);
    page.endProgress();
    transfer.cancel();
    if (page.failedStatus())
        return page.failedStatus();
    return interrupted ? 130 : Done;
}

} // namespace orv::cli
