#pragma once
// The serial port of the main window: the behaviour the program relies on,
// over a line of the kind the port's node names (line.h; the kinds are told
// apart in linekind.h): a node of this machine (ttyline.h), or an address of
// a port on the network, rfc2217://HOST:PORT or socket://HOST:PORT
// (netaddress.h, netline.h).
//
//  - The port: the object is given which port to open (a PortTarget): a name
//    for messages and a way to find the port's node at each opening, so that
//    a stable name (/dev/serial/by-id) follows its adapter. Which node a COM
//    number stands for is not the port's business (ports/comnodes.h).
//  - Settings: a value equal to the current one does nothing; on a closed port a
//    value is only stored; on an open port a new baud rate, parity, data bits or
//    stop bits take effect at once, and a new port closes the port and opens
//    it again on the new one.
//  - Open on first use: sending, receiving and adding a trigger open a closed
//    port with the settings stored at that moment; asking for the free space of
//    the transmit buffer does not. Each opening starts with an empty receive
//    buffer: what the driver holds from before it (a pseudo-terminal keeps what
//    the other end sent while the port was closed) is dropped.
//  - Buffers: a transmit buffer of outSize() bytes; a send that does not fit is
//    refused whole with ESerialIO. Received bytes are kept in a receive buffer,
//    however many arrive, and read oldest first. Closing drops both.
//  - Triggers: data triggers on a byte pattern and timer triggers counted in
//    ticks (TickMs, ticks.h), each known by a non-zero 16-bit handle. They
//    belong to the port object, not to one opening of the port: they stay
//    across a close and a reopening, a new target and a line fault, and
//    their handles stay valid. A data trigger looks for its pattern in the
//    stream of the current opening only. An armed timer runs on while the
//    port is closed and its event is delivered all the same.
//  - Events: the signals triggerAvail, triggerData and triggerTimer reach
//    their receivers on the GUI thread, one event at a time, every receiver
//    of an event running to its end before the next event is delivered; an
//    exception that escapes a receiver is dropped. Which event comes next,
//    and with what count, follows the rules in triggerengine.h.
//    While waitForData() blocks, events are held back and delivered afterwards.
//    Closing withdraws the data-available and data-trigger events of the bytes
//    it drops; timer expiries not yet delivered stay.
//  - Locking: an opening takes the lock other serial programs take, flock()
//    on the node, before anything touches the line, and holds it until the
//    port closes. A port another program holds is refused at once with
//    EPortInUse, nothing sent and its line settings untouched. On the
//    network, a server that hangs up on a second client is the same.
//  - Pseudo-terminals carry no parity and always 8 data bits: there parity
//    and data bits are stored and reported but not put on the line, so that
//    every opening works whatever the settings.
//  - Errors: EOpenComm when the port cannot be opened, ESerialIO for everything
//    that goes wrong on an open port. Every message names the port, its device
//    node and the reason in the user's words; a line setting the driver does
//    not take is named ("parita sudá", "7 datových bitů"), and so is one a
//    server on the network does not confirm.
//  - Line faults (the device hangs up, an adapter is pulled, the connection
//    to a server ends) close the port and
//    are reported once: thrown as ESerialIO from waitForData()/waitForBytes()
//    when they happen inside that wait, and through lineFault otherwise. The
//    next operation that needs the port opens it again, on the node its
//    name stands for then (a /dev/serial/by-id name follows its adapter).
//
// Which nodes are refused before anything is opened (the kernel's active
// console among them) is told in portnode.h.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

enum class Parity { None, Odd, Even, Mark, Space };

class ComPortPrivate;

// Which port a ComPort opens. Two targets of the same name are the same port.
struct PortTarget {
    // How messages name the port: "COM2" gives "Port COM2 (/dev/pts/3)".
    QString name;
    // The node the port stands for now, asked at each opening and for
    // messages; an empty text when none is assigned. Unset: the name is the
    // node itself, and messages name the node alone ("Port /dev/ttyUSB0").
    std::function<QString()> findNode;
};

class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject *parent = nullptr);
    ~ComPort() override;

    // Why `node` cannot be opened as a serial port, found without opening it
    // (it is missing, the kernel's console, no serial device, a malformed
    // address; a server is not connected to), in the words of the open-port
    // errors; empty when it may be tried.
    static QString refusal(const QString &node);

    // Settings. The getters read the stored values back.
    const PortTarget &target() const;   // no name: no port chosen
    void setTarget(PortTarget target);
    qint32 baud() const;
    void setBaud(qint32 baud);
    Parity parity() const;
    void setParity(Parity parity);
    quint16 dataBits() const;
    void setDataBits(quint16 bits);
    quint16 stopBits() const;
    void setStopBits(quint16 bits);
    bool dtr() const;
    void setDtr(bool on);
    bool rts() const;
    void setRts(bool on);
    // The size of the transmit buffer in bytes, 4096 unless set: a send that
    // would take it beyond this is refused whole. Takes effect at the next send.
    int outSize() const;
    void setOutSize(int bytes);

    bool isOpen() const;
    // Opens with the stored settings (EOpenComm on failure) or closes.
    void setOpen(bool open);

    // Sending. Each call queues the bytes and returns at once; the bytes go out
    // in order in the background. ESerialIO when they do not fit.
    void putChar(char byte);
    void putString(const QByteArray &bytes);
    void putBlock(const char *data, int count);
    // Room left in the transmit buffer; outSize() exactly when nothing waits to
    // be written. Does not open the port.
    int outBuffFree() const;
    int outBuffUsed() const;
    // How long `count` bytes take on the wire at the current line settings,
    // in ms, rounded up.
    int wireTimeMs(int count) const;

    // Receiving.
    int charReady() const;              // bytes waiting in the receive buffer
    char getChar();                     // the oldest byte; ESerialIO when none waits
    // Takes `count` bytes when at least that many are waiting; otherwise takes
    // nothing and returns false.
    bool getBlock(char *data, int count);
    // Blocks the calling thread without handling window messages until at least
    // one received byte waits or `msecs` have passed; returns whether a byte
    // waits. The thread sleeps meanwhile; bytes queued for sending go out.
    // Events that arrive meanwhile are delivered after the wait. A line fault
    // during the wait closes the port and is thrown as ESerialIO.
    bool waitForData(int msecs);
    // The same until at least `count` bytes wait.
    bool waitForBytes(int count, int msecs);

    // Triggers. Handles are non-zero and unique while the port object lives.
    quint16 addDataTrigger(const QByteArray &pattern, bool ignoreCase);
    quint16 addTimerTrigger();
    // Arms (activate) the timer anew for `ticks` ticks, or disarms it. An armed
    // timer fires once and is then disarmed until armed again. Does not open
    // the port.
    void setTimerTrigger(quint16 handle, qint32 ticks, bool activate);
    // Drops the trigger and its events not yet delivered, whether the port is
    // open or closed; does not open the port. A handle that belongs to no
    // trigger changes nothing and raises nothing.
    void removeTrigger(quint16 handle);

signals:
    // The three trigger events, from the event loop (see above): `count`
    // received bytes wait unread in front of the next event; the data
    // trigger `handle` has seen its pattern; the timer trigger `handle` has
    // run out.
    void triggerAvail(quint16 count);
    void triggerData(quint16 handle);
    void triggerTimer(quint16 handle);
    // Everything queued for sending has left the transmit buffer (on a UART,
    // also the driver's queue): emitted once per drain, soon after the last
    // byte has gone, from the event loop.
    void transmitDrained();
    // Bytes have just been put into the transmit buffer (putChar, putString,
    // putBlock): emitted inside the call, after the bytes were taken. An
    // observation point for timing the program's turnaround.
    void queued(int bytes);
    // The open port failed outside any wait and was closed (the line went
    // away, say); reported once per failure with a message in the style of
    // ESerialIO. A fault inside waitForData()/waitForBytes() is thrown from
    // there instead.
    void lineFault(const QString &message);
    // Something the user must know of the line that is no failure, with the
    // port named as in the messages of failures: on a server that takes no
    // line settings (socket://), the settings its port must have. Told once
    // for each set of settings, inside the send (putChar, putString,
    // putBlock) that is the first at them, before its bytes go.
    void lineNote(const QString &message);

private:
    std::unique_ptr<ComPortPrivate> d;
};

} // namespace orv
