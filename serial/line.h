#pragma once
// One kind of line under a ComPort: what one opening of it does to the line
// itself, below the rules every kind shares. The port (comport_p.h) keeps the
// settings and their rules, the buffers, the triggers, the events and the
// waits; a line opens its target with the settings in force, puts a changed
// setting into effect, moves bytes, and tells the port what happens on it
// through the LinePort it was made with. Which kind a target is, is chosen in
// one place (linekind.h).
//
// A line object may serve several openings one after another; each open()
// finds the target anew, and close() leaves nothing of that opening behind.

#include "serial/comport.h"

#include <QByteArray>
#include <QString>

namespace orv {

// The line settings of a port, as stored and put on the line.
struct LineSettings {
    qint32 baud = 19200;
    Parity parity = Parity::None;
    quint16 dataBits = 8;
    quint16 stopBits = 1;
    bool dtr = false;
    bool rts = false;
};

// One of the settings that are put on an open line one at a time.
enum class LineSetting { Baud, Parity, DataBits, StopBits };

inline bool validDataBits(quint16 bits) { return bits >= 5 && bits <= 8; }
// The bits one byte takes on the wire: start bit, data bits, parity bit,
// stop bits.
inline int bitsPerByte(const LineSettings &s) { return 1 + s.dataBits + (s.parity == Parity::None ? 0 : 1) + s.stopBits; }
inline bool validStopBits(quint16 bits) { return bits == 1 || bits == 2; }

// The port as a line sees it: the failures it throws, in the port's words
// and with the port named as its messages name it, and what the line tells
// it. The calls come on the port's thread, inside the line's own handling of
// its events or inside waitForReadable().
class LinePort {
public:
    // EOpenComm: the target cannot be opened, for `reason` (in words).
    [[noreturn]] virtual void failOpen(const QString &reason) const = 0;
    // EPortInUse: another program holds the target.
    [[noreturn]] virtual void failInUse() const = 0;
    // ESerialIO: `what` went wrong on the open line.
    [[noreturn]] virtual void failIO(const QString &what) const = 0;

    // Bytes have come in, in the order they came.
    virtual void received(const QByteArray &bytes) = 0;
    // The line holds nothing more that was written and not handed on
    // (bytesToWrite() is 0); the driver's queue may still hold some.
    virtual void handedOver() = 0;
    // The line has failed (it went away, its other end hung up), for
    // `reason` in words; may be told many times for one failure. The port
    // closes the line from inside this call.
    virtual void lineFault(const QString &reason) = 0;
    // Something the user must know of the line that is no failure, in words
    // (the settings a server must have that cannot be sent to it).
    virtual void note(const QString &text) = 0;

    // The object the line's own Qt objects belong to: they live in the
    // port's object tree, and go with it.
    virtual QObject *owner() const = 0;

protected:
    ~LinePort() = default;
};

class Line {
public:
    virtual ~Line() = default;

    // Opens `node` (the target's node as found for this opening) with
    // `settings` in force, DTR and RTS included, and nothing received before
    // the opening left to read. Throws the port's open failures
    // (LinePort::failOpen, failInUse) with the reason in words; nothing is
    // left open then.
    virtual void open(const QString &node, const LineSettings &settings) = 0;
    virtual bool isOpen() const = 0;
    // Ends the opening: what was not sent and what was not read are dropped.
    virtual void close() = 0;

    // Whether the line carries parity and data bits. Where it does not,
    // the port stores them and reports them but puts them on no line.
    virtual bool carriesParityAndDataBits() const = 0;
    // Puts `setting`, as it is in `settings`, into effect on the open line;
    // a value the other end does not take is named (LinePort::failIO).
    virtual void apply(LineSetting setting, const LineSettings &settings) = 0;
    // Puts DTR and RTS into effect on the open line (LinePort::failIO when
    // one is refused).
    virtual void setModemLines(bool dtr, bool rts) = 0;

    // Takes all of `count` bytes for sending or fails (LinePort::failIO).
    virtual void write(const char *data, int count) = 0;
    // The bytes written and not yet handed on by the line itself.
    virtual qint64 bytesToWrite() const = 0;
    // The bytes handed on and not yet gone out (a UART's driver queue); 0
    // where the line cannot see them.
    virtual qint64 driverQueue() const = 0;
    // Sleeps until the line has something to read or `msecs` have passed,
    // without the event loop; what comes in meanwhile is told to the port.
    // False when nothing came.
    virtual bool waitForReadable(int msecs) = 0;
};

} // namespace orv
