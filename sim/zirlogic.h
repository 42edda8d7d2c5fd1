#pragma once
// The behaviour of a ZIR device, without any input or output of its own.
//
// ZirLogic is fed the bytes that reach the device together with the line
// settings (baud rate and stop bits) in force when they arrived, and the time
// on a monotonic clock in microseconds. It answers by queueing bytes to send,
// each with the time at which it is due, and reports everything it does as
// events. ZirDevice (zirdevice.h) runs it on a pseudo-terminal; tests can run
// it on a clock of their own.
//
// The device's two lines:
//  - the service link, fixed by the interface: RS 232 at 9600 baud with 2 stop
//    bits, RS 485 at 1200 baud with 1 stop bit. Bytes at these settings are
//    commands.
//  - the data line, set by the last good configuration block (1200 baud with
//    2 stop bits before one). Bytes at these settings are stored in memory.
//  Bytes at any other settings are line errors and are dropped. Where both
//  lines have the same settings, commands win.
//
// Commands on the service link:
//  - STX (0x02): answered with ACK. A command byte that follows within 300 ms
//    of that ACK is handled; otherwise the device sends its current line
//    (emptying, below). Another STX in that time restarts the wait, an ACK
//    ends it and is taken as an emptying ACK.
//  - CmdConfig (0x44): ACK, then the 176-byte configuration block.
//  - CmdInsertMode (0xF4, model 02): ACK, then one byte 0 to 3.
//  - CmdSetClock (0xF2, model 02): ACK, then the 7-byte BCD clock block.
//  - CmdReadClock (0xF3, model 02): ACK, then the 7-byte BCD clock block.
//  Command bytes are handled whether or not an STX came first. Model 01 does
//  not answer the three clock and insert commands. A block that stops coming
//  for a second is dropped as incomplete.
//
// Emptying: the current line is the stored bytes up to and including the next
// CR and a LF that directly follows it (all of the memory when it holds no CR).
// An ACK drops the line last sent from memory and sends the next one; an ACK
// when no line is waiting for its acknowledgement sends the current line. An STX
// sends the current line again after its 300 ms, so a lost ACK loses no line.
// With an empty memory nothing is sent.
//
// Pacing (DeviceOptions::pace): what the device sends leaves it no faster than
// its UART would put it on the service link: each byte is due when its last
// stop bit would have gone out (11 bits a byte on both interfaces: 8N2 at 9600
// baud, 8E1 at 1200). The 300 ms after an ACK run from the moment that ACK has
// gone out.
//
// Feed (DeviceOptions::feed): the memory is kept topped up with numbered test
// lines, "NNNN" + the Windows-1250 text of testLine() + "NNNN" + CR LF, 56
// bytes, numbered from 0001 and on past 9999 by the count modulo 10000 (0000
// follows 9999), so that an emptying never runs dry. Lines are added while the
// memory holds fewer than FeedAheadLines lines' worth of bytes and a whole line
// still fits within the capacity.
//
// Garbage (DeviceOptions::garbage, or setGarbage() at any time): a device
// that misbehaves, for trying a program out on what a field device may send.
// Once it has received a byte it sends bursts of random bytes (any value, CR,
// LF, ACK and STX included; mostly short, now and then long) at random
// moments. Each ACK it owes is sent on time, behind random bytes, twice, late
// (up to 2.5 s), not at all, or replaced by random bytes; a clock block is
// sent whole, cut short, as 7 random bytes, with more bytes behind it, or
// late; a line is sent whole, in pieces with pauses between them, late, or
// behind random bytes. Only what is sent is garbled: the device handles what
// it receives as it always does, so a garbled answer is one lost on the wire.
// The choices come from the seed; the moments from the clock, so a run on a
// real line is not repeated exactly. Every queued piece of output is counted
// by its offset in the device's output stream ("at" of the events), so that
// what went out can be told apart from what a hang-up dropped.

#include "sim/zirblocks.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <initializer_list>
#include <random>

namespace orv::sim {

class ZirLogic {
public:
    using EventSink = std::function<void(QJsonObject)>;

    ZirLogic(const DeviceOptions &options, qint64 nowUs, EventSink sink = {});

    // Bytes that reached the device at `settings`.
    void receive(const QByteArray &bytes, LineKey settings, qint64 nowUs);
    // Runs the timers that are due.
    void advance(qint64 nowUs);
    // The bytes due to be sent by `nowUs`, in order.
    QByteArray takeOutput(qint64 nowUs);
    // The next time advance() or takeOutput() has work, or -1.
    qint64 nextDeadline() const;
    // Whether bytes are queued that have not been taken yet.
    bool hasOutput() const { return !m_output.empty(); }
    // Bits per byte on the wire at these settings, for pacing.
    int bitsPerByte(LineKey settings) const;

    const QByteArray &memory() const { return m_memory; }
    QDateTime clock(qint64 nowUs) const;
    const DataLine &dataLine() const { return m_data; }
    bool configured() const { return m_configured; }
    int syncChar() const { return m_sync; }
    int insertMode() const { return m_insertMode; }
    const Counters &counters() const { return m_counters; }
    const DeviceOptions &options() const { return m_options; }
    // Garbage on or off from now on (see above); the event "garbage" names
    // the seed in use.
    void setGarbage(bool on, qint64 nowUs);
    // Memory, clock, data line, insert mode and counters.
    QJsonObject state(qint64 nowUs) const;

private:
    enum class Phase { Idle, Window, Payload };

    void handleService(char byte, qint64 nowUs);
    void handleCommand(char byte, qint64 nowUs);
    void finishPayload(qint64 nowUs);
    void store(const QByteArray &bytes, qint64 nowUs);
    qint64 sendAck(qint64 nowUs);
    void sendLine(qint64 nowUs, bool repeat);
    qint64 queue(QByteArray bytes, qint64 dueUs);
    qint64 lastDue(qint64 nowUs) const;
    qint64 wireUs(qint64 bytes) const;
    void topUp(qint64 nowUs);
    QByteArray randomBytes(int count, char excluded1, char excluded2);
    QByteArray anyBytes(int count);
    int pick(std::initializer_list<int> weights);
    qint64 randomUs(int minMs, int maxMs);
    qint64 garbledAck(qint64 dueUs, qint64 nowUs);
    void garbageBurst(qint64 nowUs);
    void queueLine(const QByteArray &line, qint64 nowUs);
    void emitGarbage(const char *what, const QByteArray &bytes, qint64 atOffset, qint64 nowUs);
    void emitEvent(QJsonObject event);

    DeviceOptions m_options;
    EventSink m_sink;
    quint32 m_seed;                 // the one given, or the one picked at random
    std::mt19937 m_random;
    bool m_garbage = false;
    qint64 m_nextBurstUs = -1;      // the next burst of garbage; -1: none planned

    QByteArray m_memory;
    DataLine m_data;
    bool m_configured = false;
    int m_sync = 0x0D;
    int m_insertMode = 0;
    QDateTime m_clockBase;          // naive date and time, kept as UTC
    qint64 m_clockBaseUs = 0;

    Phase m_phase = Phase::Idle;
    qint64 m_windowEndUs = 0;
    char m_payloadCommand = 0;
    int m_payloadSize = 0;
    QByteArray m_payload;
    qint64 m_payloadLastUs = 0;
    qsizetype m_outstanding = 0;    // bytes of the line sent and not yet acknowledged

    // Bytes to send from `startUs` on: all at once, or paced one by one.
    struct Pending {
        qint64 startUs;
        QByteArray bytes;
        qsizetype taken = 0;
    };
    std::deque<Pending> m_output;
    qint64 m_queued = 0;            // bytes queued since the start: the offset of the next one
    qint64 m_wireFreeUs = 0;        // when the last byte queued will have gone out, paced
    qint64 m_wireBitsUs = 0;        // bits a byte times 1e6: wire time of n bytes is n * this / baud
    int m_wireBaud = 0;
    Counters m_counters;
};

} // namespace orv::sim
