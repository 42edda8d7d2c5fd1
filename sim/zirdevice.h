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
// holds 18 to 20 KB before the writer has to wait.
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
// All accessors may be called from any thread. Events are JSON objects, each
// with "t" (microseconds on a monotonic clock since the device started) and
// "ev" (the kind of event); zirsim --help lists their fields.

#include "pty.h"
#include "zirlogic.h"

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

    // The slave's device node, for the program under test to open.
    const QString &slavePath() const { return m_slavePath; }
    // Ends the device's thread; the pseudo-terminal stays until destruction.
    void stop();
    // The master was closed by DeviceOptions::hangupAfter.
    bool hungUp() const { return m_hungUp; }

    QByteArray memory() const;
    QDateTime clock() const;
    DataLine dataLine() const;
    bool configured() const;
    int syncChar() const;
    int insertMode() const;
    Counters counters() const;
    // Memory, clock, data line, insert mode and counters, as zirsim --state
    // writes them; `slave` and `hungUp` are added.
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
    qsizetype readChunk(qsizetype limit, qint64 now);
    void flushOutput();
    void hangUp(qint64 now);

    Pty m_pty;
    QString m_slavePath;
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
    qint64 m_received = 0;

    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_hungUp{false};
    std::thread m_thread;
};

} // namespace orv::sim
