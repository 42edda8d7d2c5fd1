// Emptying through the window at 9600 baud, against the simulator pacing what
// it takes and what it sends as a UART would, and keeping its memory topped
// up with numbered 56-byte lines; capture on, the pane painted per line.
//
//  - Efficiency: lines acknowledged per second over the wire's limit. A line
//    takes 56 × 11 bits and its ACK 11 bits at 9600 baud 8N2: 64.17 ms +
//    1.15 ms. Target: at least 0.97. Measured on the device's own clock, from
//    its acknowledgements, after the first two seconds.
//  - Also shown: the same rate as a share of the line rate in bytes, and how
//    long the window takes from the line end's event to the ACK being queued.
//    The window sends the ACK on the CR, while the LF is still on the wire,
//    and the ACK travels the other way meanwhile: the device may start the
//    next line straight after the LF, so the bytes' share can reach 1 and the
//    lines' rate 57/56 of its limit.
//
//  - Each line is on stable storage, in the capture file and the journal,
//    before its ACK (fdatasync, the default). With "nosync" the run has
//    [files] sync=false in its orvelin.conf and shows only the turnaround, to
//    set beside the one with syncing.
//  - With "rfc2217" COM2 is the simulator behind ser2net on 127.0.0.1
//    (RFC 2217, the documented ser2net.yaml), syncing on: the rate, a line's
//    cycle and the window's turnaround over the network, to set beside the
//    local ones. A socket takes what is written at once, so the turnaround
//    ends where the ACK is handed to it.
//
//   bench_empty_paced [seconds] [nosync|rfc2217]    (default 15, after 2 s of warming up)

#include "benchsupport.h"
#include "netservers.h"

#include "app/appsetup.h"
#include "serial/comport.h"
#include "app/form1.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

using namespace orvbench;

int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 15;
    const bool sync = !(argc > 2 && std::strcmp(argv[2], "nosync") == 0);
    const bool network = argc > 2 && std::strcmp(argv[2], "rfc2217") == 0;
    constexpr int WarmUpMs = 2000;
    orv::prepareApplication();
    if (!sync) {
        QDir().mkpath(env.path(QStringLiteral("config/orvelin")));
        QFile conf(env.path(QStringLiteral("config/orvelin/orvelin.conf")));
        if (!conf.open(QIODevice::WriteOnly) || conf.write("[files]\nsync=false\n") < 0)
            return 1;
    }
    const QString syncing = sync ? QStringLiteral("syncing on") : QStringLiteral("sync=false");

    const QString what = network ? QStringLiteral("emptying at 9600 Bd, paced, over RFC 2217")
                                 : QStringLiteral("emptying at 9600 Bd, paced");
    const QString log = env.path(QStringLiteral("zir.log"));
    const QString capture = env.path(QStringLiteral("ZIR.CAP"));
    std::unique_ptr<orvtest::Ser2net> server;
    const auto behindSer2net = [&](const QString &node) {
        server = std::make_unique<orvtest::Ser2net>(node, orvtest::documentedSer2netConfig());
        return server->start() ? server->rfc2217() : QString();
    };
    Rig rig(env, {QStringLiteral("--pace"), QStringLiteral("--feed"), QStringLiteral("--log"), log}, capture,
            network ? std::function<QString(const QString &)>(behindSer2net) : nullptr);
    if (!rig.ok()) {
        failure(what, network ? QStringLiteral("the simulator or ser2net did not start")
                              : QStringLiteral("the simulator did not start"));
        return 1;
    }
    Zirsim &sim = rig.sim();
    Window &w = rig.window();

    // The window's turnaround: from the moment the event loop picks up the
    // bytes that end a line (the port's read notifier) to the moment it
    // writes the ACK (its write notifier), and within that, from the line
    // end's event to the ACK being queued.
    orv::ComPort *port = w.port();
    qint64 readAt = -1, lineReadAt = -1, eventAt = -1, eventReadAt = -1;
    double handling = -1;
    bool ackQueued = false;
    std::vector<double> turnaroundMs, handlingMs;
    NotifierWatch watch(port, [&] { readAt = nowNs(); }, [&] {
        if (ackQueued && lineReadAt >= 0)
            turnaroundMs.push_back(double(nowNs() - lineReadAt) / 1e6);
        ackQueued = false;
    });
    // Every event of the port starts a measurement; the first bytes it
    // queues end it; it counts when the event was a line end's.
    beforeEachPortEvent(port, [&] {
        eventAt = nowNs();
        eventReadAt = readAt;
        handling = -1;
    });
    qint64 queuedAt = -1;
    QObject::connect(port, &orv::ComPort::queued, [&](int) {
        if (eventAt >= 0 && handling < 0) {
            handling = double(nowNs() - eventAt) / 1e6;
            queuedAt = nowNs();
        }
    });
    afterEachLine(port, [&] {
        if (handling < 0)
            return;
        handlingMs.push_back(handling);
        lineReadAt = eventReadAt;
        // On the network the ACK is on the socket once it is queued.
        if (network && lineReadAt >= 0)
            turnaroundMs.push_back(double(queuedAt - lineReadAt) / 1e6);
        ackQueued = !network;
    });

    w.click("Button5");
    runFor(WarmUpMs + seconds * 1000);
    w.click("Button6");
    runFor(300);
    const QJsonObject counters = sim.stop().value(QStringLiteral("counters")).toObject();

    const QList<QJsonObject> acked = Zirsim::events(log, QStringLiteral("acked"));
    qint64 firstUs = -1, lastUs = -1, lines = 0;
    if (!acked.isEmpty()) {
        const qint64 start = acked.first().value(QStringLiteral("t")).toInteger() + qint64(WarmUpMs) * 1000;
        for (const QJsonObject &e : acked) {
            const qint64 t = e.value(QStringLiteral("t")).toInteger();
            if (t < start)
                continue;
            if (firstUs < 0)
                firstUs = t;
            else
                ++lines;
            lastUs = t;
        }
    }
    if (lines < 10) {
        failure(what, QStringLiteral("only %1 lines were acknowledged").arg(lines));
        return 1;
    }
    const double rate = double(lines) * 1e6 / double(lastUs - firstUs);
    const double byteMs = 11.0 * 1000.0 / 9600.0;
    const double limit = 1000.0 / (57 * byteMs);
    const double ratio = rate / limit;
    const double byteShare = rate * 56 / (9600.0 / 11.0);
    const double cycleMs = 1000.0 / rate;

    // Every acknowledged line is in the capture file.
    QFile file(capture);
    const QByteArray captured = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const qint64 linesAcked = counters.value(QStringLiteral("linesAcked")).toInteger();
    // Each line goes to the file with its CR.
    const qint64 linesCaptured = captured.count('\r');
    const bool captureOk = linesCaptured == linesAcked || linesCaptured == linesAcked + 1;
    if (!captureOk)
        failure(what, QStringLiteral("the capture holds %1 lines, the device had %2 acknowledged")
                          .arg(linesCaptured)
                          .arg(linesAcked));

    const double wireMs = 56 * byteMs;
    const double turnaround = median(turnaroundMs);
    std::fprintf(stderr,
                 "emptying paced: %lld lines in %.2f s: %.3f lines/s (limit %.3f), %.2f ms a line (wire %.2f ms); "
                 "window turnaround (line end read to ACK written): median %.3f ms, 99th %.3f ms, max %.3f ms; "
                 "line end event to ACK queued: median %.3f ms, 99th %.3f ms\n",
                 lines, double(lastUs - firstUs) / 1e6, rate, limit, cycleMs, wireMs, turnaround,
                 percentile(turnaroundMs, 99), percentile(turnaroundMs, 100), median(handlingMs),
                 percentile(handlingMs, 99));
    const bool ok = captureOk && ratio >= 0.97;
    const QString turnaroundRow = QStringLiteral("%1 / %2 ms").arg(turnaround, 0, 'f', 3).arg(percentile(turnaroundMs, 99), 0, 'f', 3);
    const QString cycleRow = QStringLiteral("%1 = %2 + %3 + %4 ms")
                                 .arg(cycleMs, 0, 'f', 2)
                                 .arg(wireMs, 0, 'f', 2)
                                 .arg(turnaround, 0, 'f', 2)
                                 .arg(cycleMs - wireMs - turnaround, 0, 'f', 2);
    if (network) {
        row(QStringLiteral("emptying at 9600 Bd 8N2, paced, over RFC 2217 (ser2net on 127.0.0.1), syncing on: lines per "
                           "second / wire limit"),
            QStringLiteral("%1 (%2 lines/s)").arg(ratio, 0, 'f', 3).arg(rate, 0, 'f', 2), QStringLiteral("≥ 0.97"), ok);
        row(QStringLiteral("emptying over RFC 2217: a line's cycle = wire time + window's turnaround (median) + the rest "
                           "(ser2net's, the simulator's and the system's latency)"),
            cycleRow,
            QString(), std::nullopt);
        row(QStringLiteral("emptying over RFC 2217, syncing on: window's turnaround, line end read → ACK on the socket "
                           "(pane painted, capture and journal written and synced), median / 99th"),
            turnaroundRow, QString(), std::nullopt);
        return ok ? 0 : 1;
    }
    if (!sync) {
        row(QStringLiteral("emptying, paced, sync=false: window's turnaround, line end read → ACK written (pane painted, "
                           "capture and journal written, not synced), median / 99th"),
            turnaroundRow, QString(), std::nullopt);
        return captureOk ? 0 : 1;
    }
    row(QStringLiteral("emptying at 9600 Bd 8N2, paced, %1: lines per second / wire limit (%2 lines/s)")
            .arg(syncing)
            .arg(limit, 0, 'f', 2),
        QStringLiteral("%1 (%2 lines/s)").arg(ratio, 0, 'f', 3).arg(rate, 0, 'f', 2), QStringLiteral("≥ 0.97"), ok);
    row(QStringLiteral("emptying, paced: bytes per second / line rate (at most 1: the ACK goes out while the LF is "
                       "still on the wire)"),
        QString::number(byteShare, 'f', 3), QString(), std::nullopt);
    row(QStringLiteral("emptying, paced: a line's cycle = wire time + window's turnaround (median) + the rest "
                       "(simulator's and system's latency)"),
        cycleRow,
        QString(), std::nullopt);
    row(QStringLiteral("emptying, paced, syncing on: window's turnaround, line end read → ACK written (pane painted, "
                       "capture and journal written and synced), median / 99th"),
        turnaroundRow, QString(), std::nullopt);
    return ok ? 0 : 1;
}
