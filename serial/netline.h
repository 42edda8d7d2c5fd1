#pragma once
// What the two network lines share (rfc2217line.h, rawtcpline.h): the port's
// node is an address (netaddress.h), one opening is one TCP connection
// (netsocket.h), and bytes handed to the connection are not yet on the
// serial wire at the other end.
//
//  - Opening: the address is read, the connection made within a few seconds
//    and the kind's own start done (its negotiation, its settings), all
//    before open() returns. What the server sends during it is the device's
//    from before the opening and is dropped; a server that ends the
//    connection at once because another client has its port ("Port already
//    in use", as ser2net says) is a port in use.
//  - Pacing: a socket takes megabytes at once, so what waits to leave is
//    counted by the serial wire's time instead: every byte written is taken
//    to be on the wire once the bytes before it and it have had their time
//    at the line settings in force (driverQueue()), or later while the
//    system still holds it unacknowledged. A fill that sends its next line
//    when the port has drained then runs a line ahead of the wire at most.
//  - A connection that ends or fails is a fault of the line, as an adapter
//    pulled out is.

#include "serial/line.h"
#include "serial/netsocket.h"

#include <QElapsedTimer>

#include <functional>

namespace orv {

class NetLine : public Line {
public:
    explicit NetLine(LinePort &port);

    // Why `node` cannot be opened as a network line, found without
    // connecting: a malformed address, in words; empty when it may be tried.
    static QString refusal(const QString &node);

    void open(const QString &node, const LineSettings &settings) final;
    bool isOpen() const final { return m_socket.isOpen(); }
    void close() final;
    bool carriesParityAndDataBits() const final { return true; }
    void write(const char *data, int count) final;
    qint64 bytesToWrite() const final { return m_socket.pending(); }
    qint64 driverQueue() const final;
    bool waitForReadable(int msecs) final;

    // How long an opening may take to connect (the name looked up and the
    // connection made), how long the server has to answer a request, and
    // to answer the negotiation at the start: pyserial's example server
    // takes up to 3 s after a client has gone before it takes the next one.
    static constexpr int ConnectMs = 4000;
    static constexpr int AnswerMs = 2000;
    static constexpr int NegotiationMs = 5000;

protected:
    // The kind's start on the new connection, with `settings` to be in force
    // (LinePort::failOpen, failInUse on failure; the connection is closed by
    // the caller then). `connectMs` is what connecting took.
    virtual void begin(const LineSettings &settings, qint64 connectMs) = 0;
    // Bytes as they came off the connection.
    virtual void take(const QByteArray &bytes) = 0;
    // The line's bytes as they go on the connection; `settings` in force.
    virtual QByteArray encode(const char *data, int count) = 0;
    // Received line bytes, from take(): during the opening kept for what
    // they say of a busy server, and dropped; afterwards the port's.
    void deliver(const QByteArray &bytes);
    // Bytes of the kind's own protocol for the connection.
    void sendProtocol(const QByteArray &bytes);
    // The settings in force, for the wire's time.
    void setWireSettings(const LineSettings &settings);
    // Waits until what was written has had its time on the wire and half a
    // round trip to the server besides (`roundTripMs`), taking in what
    // comes meanwhile: bytes written before a setting changes go at the
    // settings they were written at, whenever the server puts the change
    // into effect.
    void letWrittenBytesLeave(double roundTripMs);
    // Waits for the server until `done` holds or `msecs` have passed, and
    // returns whether it holds. A connection that ends meanwhile fails an
    // opening (as a port in use when the server said so); on the open line
    // it is a fault of the line, told to the port on its own.
    bool await(const std::function<bool()> &done, int msecs);

    // Whether the server has sent anything since the connection was made.
    bool heardFromServer() const { return m_heard; }

    LinePort &m_port;
    NetSocket m_socket;
    QString m_node;             // the address of the current or last opening

private:
    double nowMs() const;

    bool m_opening = false;
    bool m_heard = false;
    QByteArray m_openingText;   // what a server said while the opening ran
    QString m_openingFailure;   // why the connection ended during the opening
    QElapsedTimer m_clock;
    double m_msPerByte = 1;
    double m_wireEndMs = 0;     // when the last byte written is off the wire
};

} // namespace orv
