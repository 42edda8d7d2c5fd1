// A fill of test lines at 19200 baud through the window, against the simulator
// taking bytes no faster than the wire carries them.
//
//  - Efficiency: the bytes per second the device takes, over the line rate
//    (19200 baud at 10 bits a byte, 8N1). No target: a pseudo-terminal
//    buffers 18 to 20 KB, so a line sent late only lowers this figure when
//    it is later than its own wire time; it watches the simulator's pacing.
//  - Turnaround: from the transmit buffer draining to the next line being
//    queued, through the window's own path (the drain wakes the idle
//    handler, whose fill step echoes the line into the pane and queues it).
//    On a UART this time is the gap on the wire, so these rows carry the
//    verdict. Targets: median under 1 ms, 99th percentile under 5 ms. The
//    drain is taken as the moment the port object began the write that
//    handed its last byte to the driver (a little early, so the gap is if
//    anything overstated), or the port's transmitDrained signal if that
//    comes first. Each gap is split into the GUI thread running, waiting for
//    a core, and sleeping or blocked (see ThreadClock).
//  - The fill waiting at the capacity: processor time of the window process,
//    as a share of one core. Target: under 1 %.
//
// The data line is set to 19200 8N1 on the device by "Nastav" first, as a
// technician would. The capacity is " 64 kB": 1171 lines of 56 bytes, about
// 34 s on the wire.
//
//   bench_fill [seconds of waiting at the capacity]     (default 10)

#include "benchsupport.h"

#include "app/appsetup.h"
#include "serial/comport.h"
#include "app/form1.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QSerialPort>
#include <QTimer>

#include <cstdio>

using namespace orvbench;


int main(int argc, char *argv[])
{
    Env env;
    QApplication app(argc, argv);
    const int waitSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::prepareApplication();

    constexpr int Baud = 19200;
    constexpr int BitsPerByte = 10; // start, 8 data, no parity, 1 stop
    constexpr int Capacity = 65535; // " 64 kB"
    constexpr qint64 FillBytes = 1171 * 56;

    const QString log = env.path(QStringLiteral("zir.log"));
    Zirsim sim(env, {QStringLiteral("--pace"), QStringLiteral("--log"), log});
    if (!sim.ok()) {
        failure(QStringLiteral("fill at 19200 Bd"), QStringLiteral("the simulator did not start"));
        return 1;
    }
    Env::mapCom2(sim.slave());
    Window w;

    // "Konfigurace ZIR": 19200 Bd, 8 data bits, no parity, 1 stop bit, sent
    // to the device with "Nastav".
    w.choose("RadioGroup4", 6);
    w.choose("RadioGroup5", 1);
    w.choose("RadioGroup6", 0);
    w.choose("RadioGroup7", 0);
    w.choose("RadioGroup2", 0);
    w.setChecked("CheckBox1", true);
    w.click("Button3");
    const QJsonObject line = sim.state().value(QStringLiteral("dataLine")).toObject();
    if (line.value(QStringLiteral("baud")).toInt() != Baud || line.value(QStringLiteral("stopBits")).toInt() != 1) {
        failure(QStringLiteral("fill at 19200 Bd"), QStringLiteral("the device's data line was not set to 19200 8N1"));
        return 1;
    }

    w.showTransferPage();
    orv::ComPort *port = w.port();
    bool filling = false;
    qint64 drainedAt = -1;
    qint64 queuedBytes = 0;
    std::vector<double> turnaroundMs;
    QEventLoop untilFull;
    // The moment the transmit buffer drained. On a pseudo-terminal the port
    // object hands a line to the driver in one write, made when the port's
    // write notifier fires; the idle handler then finds the buffer empty and
    // takes the next step before the port gets to announce the drain with
    // transmitDrained (which it then leaves out, the buffer being no longer
    // empty). So the drain is the delivery of the write notifier's event
    // after which nothing was left to write; transmitDrained counts too,
    // whichever comes first.
    auto *serial = port->findChild<QSerialPort *>();
    if (!serial) {
        failure(QStringLiteral("fill at 19200 Bd"), QStringLiteral("the port has no serial port object"));
        return 1;
    }
    qint64 writeActAt = -1;
    // Where the GUI thread's time went within each gap: running, waiting for
    // a core (other work on the machine), or sleeping or blocked (the
    // program's own doing).
    const ThreadClock gui;
    ThreadClock::Sample writeActSample, drainedSample;
    std::vector<TimeSplit> splits;
    NotifierWatch watch(port, {}, [&] {
        if (!filling)
            return;
        // The write before this one emptied the buffer.
        if (writeActAt >= 0 && drainedAt < 0 && serial->bytesToWrite() == 0) {
            drainedAt = writeActAt;
            drainedSample = writeActSample;
        }
        writeActSample = gui.sample();
        writeActAt = writeActSample.wallNs;
    });
    QObject::connect(port, &orv::ComPort::transmitDrained, [&] {
        if (filling && drainedAt < 0) {
            drainedSample = gui.sample();
            drainedAt = drainedSample.wallNs;
        }
    });
    QObject::connect(port, &orv::ComPort::queued, [&](int bytes) {
        if (!filling)
            return;
        const ThreadClock::Sample now = gui.sample();
        // A step is taken only on an empty buffer: the last write emptied it.
        if (drainedAt < 0 && writeActAt >= 0) {
            drainedAt = writeActAt;
            drainedSample = writeActSample;
        }
        writeActAt = -1;
        if (drainedAt >= 0) {
            turnaroundMs.push_back(double(now.wallNs - drainedAt) / 1e6);
            splits.push_back(gui.split(drainedSample, now));
        }
        drainedAt = -1;
        queuedBytes += bytes;
        if (queuedBytes >= Capacity)
            untilFull.quit();
    });

    filling = true;
    w.click("Button4");
    QTimer::singleShot(120'000, &untilFull, &QEventLoop::quit);
    if (queuedBytes < Capacity)
        untilFull.exec();
    if (queuedBytes != FillBytes) {
        failure(QStringLiteral("fill at 19200 Bd"),
                QStringLiteral("the fill queued %1 bytes, not %2").arg(queuedBytes).arg(FillBytes));
        return 1;
    }

    // Waiting at the capacity: the device still takes what the
    // pseudo-terminal holds, the window has nothing to send.
    runFor(200);
    const double cpu0 = cpuSeconds();
    const qint64 wall0 = nowNs();
    runFor(waitSeconds * 1000);
    const double waitCpu = cpuSeconds() - cpu0;
    const double waitWall = double(nowNs() - wall0) / 1e9;
    const bool leftAlone = queuedBytes == FillBytes;

    // Until the device has taken the last byte.
    qint64 stored = 0;
    runUntil([&] {
        stored = sim.state().value(QStringLiteral("counters")).toObject().value(QStringLiteral("stored")).toInteger();
        return stored >= FillBytes;
    }, 60'000, 250);
    const QJsonObject counters = sim.stop().value(QStringLiteral("counters")).toObject();

    // What the device took, byte by byte on its own clock: every chunk after
    // the first, over the time from the first to the last.
    const QList<QJsonObject> rx = Zirsim::events(log, QStringLiteral("rx"));
    qint64 firstUs = -1, lastUs = -1, bytesAfterFirst = 0;
    for (const QJsonObject &e : rx) {
        if (e.value(QStringLiteral("line")).toString() != QStringLiteral("data"))
            continue;
        const qint64 t = e.value(QStringLiteral("t")).toInteger();
        const qint64 n = (e.value(QStringLiteral("bytes")).toString().size() + 1) / 3;
        if (firstUs < 0)
            firstUs = t;
        else
            bytesAfterFirst += n;
        lastUs = t;
    }
    const double lineRate = double(Baud) / BitsPerByte;
    const double rate = lastUs > firstUs ? double(bytesAfterFirst) * 1e6 / double(lastUs - firstUs) : 0;
    const double efficiency = rate / lineRate;

    const bool complete = counters.value(QStringLiteral("stored")).toInteger() == FillBytes
                          && counters.value(QStringLiteral("lineErrors")).toInteger() == 0
                          && counters.value(QStringLiteral("overflow")).toInteger() == 0;
    if (!complete)
        failure(QStringLiteral("fill at 19200 Bd"),
                QStringLiteral("the device stored %1 of %2 bytes (line errors %3)")
                    .arg(counters.value(QStringLiteral("stored")).toInteger())
                    .arg(FillBytes)
                    .arg(counters.value(QStringLiteral("lineErrors")).toInteger()));

    const double med = median(turnaroundMs), p99 = percentile(turnaroundMs, 99);
    const double waitPercent = 100.0 * waitCpu / waitWall;
    // The gaps' split, all of them together and the slowest 1 % together.
    TimeSplit all, slowest;
    std::size_t slowCount = 0, worst = 0;
    for (std::size_t i = 0; i < turnaroundMs.size(); ++i) {
        all += splits[i];
        if (turnaroundMs[i] >= p99) {
            slowest += splits[i];
            ++slowCount;
        }
        if (turnaroundMs[i] > turnaroundMs[worst])
            worst = i;
    }
    std::fprintf(stderr,
                 "fill: %lld bytes in %.1f s taken at %.1f B/s of %.1f B/s; %zu drain-to-queue gaps, median %.3f ms, "
                 "99th %.3f ms, max %.3f ms (%s: %s); waiting at the capacity %.3f s of processor time in %.1f s\n",
                 qint64(bytesAfterFirst), double(lastUs - firstUs) / 1e6, rate, lineRate, turnaroundMs.size(), med,
                 p99, percentile(turnaroundMs, 100), qPrintable(gui.parts()),
                 qPrintable(splits.empty() ? QString() : gui.times(splits[worst])), waitCpu, waitWall);

    const bool medOk = complete && med < 1.0;
    const bool p99Ok = complete && p99 < 5.0;
    const bool waitOk = leftAlone && waitPercent < 1.0;
    row(QStringLiteral("fill at 19200 Bd 8N1: bytes taken per second / line rate (1920 B/s); no target, the pty's "
                       "18-20 KB hide a late line"),
        QString::number(efficiency, 'f', 3), QString(), std::nullopt);
    row(QStringLiteral("fill: transmit buffer drained → next line queued, median (%1 lines)").arg(turnaroundMs.size()),
        QStringLiteral("%1 ms").arg(med, 0, 'f', 3), QStringLiteral("< 1 ms"), medOk);
    row(QStringLiteral("fill: transmit buffer drained → next line queued, 99th percentile"),
        QStringLiteral("%1 ms (max %2 ms)").arg(p99, 0, 'f', 3).arg(percentile(turnaroundMs, 100), 0, 'f', 3),
        QStringLiteral("< 5 ms"), p99Ok);
    row(QStringLiteral("fill: the GUI thread in those gaps, %1; all gaps").arg(gui.parts()), gui.shares(all), QString(),
        std::nullopt);
    row(QStringLiteral("fill: the same in the slowest 1 % of gaps (%1 gaps)").arg(slowCount), gui.shares(slowest),
        QString(), std::nullopt);
    row(QStringLiteral("fill waiting at the capacity: CPU / one core (%1 s)").arg(waitSeconds),
        QStringLiteral("%1 %").arg(waitPercent, 0, 'f', 2), QStringLiteral("< 1 %"), waitOk);
    return complete && medOk && p99Ok && waitOk ? 0 : 1;
}
