#pragma once
// What a ZIR device takes and sends on its lines, apart from how it behaves:
// the command bytes, the device's limits, the settings of its two lines, the
// configuration and clock blocks, the clock texts and the numbered test
// lines. The behaviour is ZirLogic's (zirlogic.h).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orv::sim {

namespace zir {
inline constexpr char ACK = 0x06;
inline constexpr char STX = 0x02;
inline constexpr char CmdConfig = 0x44;
inline constexpr char CmdSetClock = char(0xF2);
inline constexpr char CmdReadClock = char(0xF3);
inline constexpr char CmdInsertMode = char(0xF4);
inline constexpr char CR = 0x0D;
inline constexpr char LF = 0x0A;

inline constexpr int ConfigBlockSize = 176;
inline constexpr int ClockBlockSize = 7;
inline constexpr qint64 CommandWindowUs = 300'000;   // STX to command byte
inline constexpr qint64 BlockTimeoutUs = 1'000'000;  // gap that drops a block
inline constexpr qsizetype DefaultCapacity = 262140;

// Bounds of the options: wide enough for any test, narrow enough that no value
// costs more memory or time than a test run has.
inline constexpr qsizetype MaxCapacity = 16 * 1024 * 1024;
inline constexpr int MaxJunk = 4096;                   // bytes before each ACK
inline constexpr int MaxLateAckMs = 60'000;
inline constexpr qint64 MaxHangupAfter = 1'000'000'000'000;
inline constexpr int MaxReturnAfterMs = 600'000;

inline constexpr int TestLineSize = 56;
inline constexpr int FeedAheadLines = 4;
} // namespace zir

enum class Interface { Rs232, Rs485 };

// Settings of a line as the master of a pseudo-terminal sees them.
struct LineKey {
    int baud = 0;
    int stopBits = 1;
    bool operator==(const LineKey &) const = default;
};

// The data line as the configuration block sets it.
struct DataLine {
    int speedCode = 3;      // 1 to 7: 300, 600, 1200, 2400, 4800, 9600, 19200
    int parity = 0;         // 0 none, 1 even, 2 odd
    int dataBits = 8;       // 7 or 8
    int stopBits = 2;
    int baud() const;
    LineKey key() const { return {baud(), stopBits}; }
};

struct DeviceOptions {
    int model = 2;                      // 1 or 2
    Interface interface = Interface::Rs232;
    qsizetype capacity = zir::DefaultCapacity;
    QByteArray preload;                 // memory content at start
    QDateTime clock;                    // device clock at start; invalid: the PC's local time
    bool pace = false;                  // take and send bytes no faster than the wire carries them
    bool feed = false;                  // keep the memory topped up with numbered test lines
    // Faults.
    bool silent = false;                // never answers on the service link
    int junk = 0;                       // other bytes sent before each ACK
    int lateAckMs = 0;                  // delay of each ACK and what follows it
    qint64 hangupAfter = -1;            // close the master after this many received bytes
    int returnAfterMs = -1;             // after a hang-up, come back on a new pseudo-terminal
    bool noise = false;                 // random bytes (no CR) before each line sent
    bool garbage = false;               // sends garbage: random bursts, garbled answers (above)
    quint32 seed = 0;                   // for junk, noise and garbage; 0 picks one at random
    QString logPath;                    // JSON lines of events, empty for none
    QString linkPath;                   // a symbolic link kept pointing at the slave, empty for none
};

struct Counters {
    qint64 received = 0;    // every byte taken from the line
    qint64 commands = 0;    // bytes on the service link
    qint64 stored = 0;      // bytes stored from the data line
    qint64 overflow = 0;    // data bytes dropped because the memory was full
    qint64 lineErrors = 0;  // bytes at neither line's settings
    qint64 ignored = 0;     // service bytes that are no command, or not answered
    qint64 refused = 0;     // blocks refused
    qint64 linesSent = 0;
    qint64 linesAcked = 0;
    qint64 generated = 0;   // test lines added by the feed
};

// Line settings of the service link for an interface.
LineKey serviceLine(Interface iface);
// Bits on the wire for one byte: start, data, parity if any, stop.
int bitsPerByte(Interface iface, const DataLine &data, LineKey settings);

// Why a configuration block is refused, or nothing when it is good.
std::optional<QString> checkConfigBlock(const QByteArray &block, int model);
// Why a clock block is refused, or nothing when it is good.
std::optional<QString> checkClockBlock(const QByteArray &block);
QDateTime clockFromBlock(const QByteArray &block);     // block must be good
QByteArray clockToBlock(const QDateTime &time);
// The current line at the head of `memory`: its length in bytes.
qsizetype currentLineLength(const QByteArray &memory);
// "dd-mm-yy hh:mm:ss", years 2000 to 2099; invalid when the text is not one.
QDateTime parseClockText(const QString &text);
QString clockText(const QDateTime &time);
// Test line `number` as the feed makes it: 56 bytes, the number modulo 10000.
QByteArray testLine(qint64 number);

// Bytes as the event log shows them: hexadecimal pairs apart; one byte as
// two hexadecimal digits.
QString hexBytes(const QByteArray &bytes);
QString hexByte(char byte);
// The device's clock knows no time zone: a date and time kept as UTC.
QDateTime naiveDateTime(const QDate &date, const QTime &time);

} // namespace orv::sim
