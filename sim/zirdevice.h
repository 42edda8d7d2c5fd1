#pragma once
// A ZIR device on a pseudo-terminal, running on a thread of its own.
//
// ZirDevice opens a pseudo-terminal (see pty.h: the slave is in raw mode and a
// slave descriptor of the device's own stays open, so a program may close and
// reopen the port) and plays a ZIR device on its master side: ZirLogic
// (zirlogic.h) gives the behaviour. A std::thread waits on the master with
// poll() and answers at once, also while the thread that uses the slave is
// blocked, for instance in a synchronous wait for an acknowledgement.
//
// Every chunk of bytes taken from the master is handed over with the line
// settings (baud rate and stop bits) read through the master just before it
// was read: that is how the device tells the service link from the data line.
// A program that changes the settings of the slave while bytes written at the
// old settings have not been taken yet may see them taken at the new ones.
//
// With DeviceOptions::pace the device takes bytes no faster than the wire
// would carry them at the settings in force (start bit, data bits, parity bit
// if any, stop bits); what it does not take waits in the pseudo-terminal, which
// holds 18 to 20 KB before the writer has to wait. What it sends is paced by
// ZirLogic at the service link's rate; the thread writes each byte when it is
// due and keeps taking input meanwhile.
//
// Hanging up: DeviceOptions::hangupAfter, or hangUp() at any moment, closes the
// master; the slave's user sees the line go away and the node vanishes. With a
// return time the device comes back after it on a new pseudo-terminal, with its
// memory, clock, settings and counters as they were; DeviceOptions::linkPath,
// a symbolic link the device keeps pointing at its slave, is then re-pointed,
// so a program that opens the link finds the device on the same node again.
//
// In a test, one device per test:
//
//     orv::sim::DeviceOptions options;
//     options.preload = "0001 first line\r\n";
//     orv::sim::ZirDevice device(options);
//     qputenv("ORVELIN_COM1", device.slavePath().toLocal8Bit());
//     ...
//     QTRY_COMPARE(device.memory(), QByteArray());
//     QVERIFY(device.waitForEvent("block", 2000));
//
// With garbage on (DeviceOptions::garbage or setGarbage(), see zirlogic.h)
// every write to the line is an event "tx" with the bytes written and "at",
// their offset in the device's output stream: what went out, as against what
// a hang-up dropped. A device with garbage on that comes back from a hang-up
// stays quiet until it has received a byte: whatever it would send before
// that goes nowhere, as on a line nobody listens to.
//
// All accessors may be called from any thread. Events are JSON objects, each
// with "t" (microseconds on a monotonic clock since the device started) and
// "ev" (the kind of event); zirsim --help lists their fields.

#include "pty/pty.h"
#include "sim/zirlogic.h"

#include <QFile>
#include <QJsonObject>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orv::sim {

class ZirDevice {
public:
    // Opens the pseudo-terminal and starts the device. Throws
    // std::runtime_error when the pseudo-terminal or the log file cannot be
    // opened.
    explicit ZirDevice(const DeviceOptions &options = {});
    ~ZirDevice();
    ZirDevice(const ZirDevice &) = delete;
    ZirDevice &operator=(const ZirDevice &) = delete;

    // The slave's device node, for the program under test to open; a new one
    // after the device has come back from a hang-up.
    QString slavePath() const;
    // Ends the device's thread; the pseudo-terminal and the link stay until
    // destruction.
    void stop();
    // The master is closed (DeviceOptions::hangupAfter or hangUp()) and the
    // device has not come back yet.
    bool hungUp() const { return m_hungUp; }
    // Closes the master now; with `returnAfterMs` of 0 or more the device comes
    // back after that many ms. Events "hangup" and "return" tell when.
    void hangUp(int returnAfterMs = -1);
    // Garbage on or off from now on.
    void setGarbage(bool on);

    // Whether the device has bytes to send that have not been written to the
    // line yet (a late answer, say).
    bool hasOutput() const;

    QByteArray memory() const;
    QDateTime clock() const;
    DataLine dataLine() const;
    bool configured() const;
    int syncChar() const;
    int insertMode() const;
    Counters counters() const;
    // Memory, clock, data line, insert mode and counters, as zirsim --state
    // writes them; `slave` (the current one) and `hungUp` are added.
    QJsonObject state() const;
    bool writeState(const QString &path) const;

    // Events, numbered from 0 since the start; `from` skips the earlier ones.
    // Only the latest 200,000 are kept.
    QList<QJsonObject> events(qsizetype from = 0) const;
    qsizetype eventCount() const;
    // Waits up to `msecs` for an event numbered `from` or later that matches;
    // returns the first one.
    std::optional<QJsonObject> waitForEvent(const std::function<bool(const QJsonObject &)> &match,
                                            int msecs, qsizetype from = 0) const;
    // The same for the first event of kind `ev`.
    std::optional<QJsonObject> waitForEvent(const QString &ev, int msecs, qsizetype from = 0) const;

private:
    qint64 nowUs() const;
    void run();
    void addEvent(QJsonObject event);
    // Reads up to `limit` bytes at the settings in force; returns how many.
    // Takes up to `limit` bytes from the line; `known` is the line's
    // settings when the caller has just read them.
    qsizetype readChunk(qsizetype limit, qint64 now, std::optional<LineKey> known = std::nullopt);
    // Wakes the device's thread from its wait.
    void wake();
    void flushOutput();
    void closeLine(qint64 now, int returnAfterMs);
    void comeBack(qint64 now);
    // Points the link at the current slave; an error text, or empty.
    QString pointLink();

    std::unique_ptr<Pty> m_pty;     // replaced by the device's thread alone
    QString m_slavePath;            // guarded by m_mutex
    const DeviceOptions m_options;
    const std::chrono::steady_clock::time_point m_start;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_eventAdded;
    std::unique_ptr<ZirLogic> m_logic;
    std::deque<QJsonObject> m_events;
    qsizetype m_eventsDropped = 0;
    QFile m_log;

    // Used by the device's thread alone.
    QByteArray m_output;
    qint64 m_taken = 0;             // bytes taken from the logic: the offset of the end of m_output
    bool m_quiet = false;           // back from a hang-up with garbage on, not yet spoken to
    qint64 m_received = 0;
    qint64 m_hangupAt = -1;         // received bytes that make the device hang up; -1: never
    qint64 m_returnAtUs = -1;       // when a hung-up device comes back; -1: never

    // A hang-up asked for by hangUp(): NoRequest, or the return time in ms
    // (-1: none).
    static constexpr int NoRequest = -2;
    std::atomic<int> m_hangupRequest{NoRequest};

    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_hungUp{false};
    std::atomic<bool> m_logWrites{false};   // garbage has been on: writes are events
    std::atomic<bool> m_unwritten{false};   // m_output holds bytes
    std::thread m_thread;
};

} // namespace orv::sim
