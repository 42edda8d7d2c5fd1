#pragma once
// The socket part of the network lines (rfc2217line.h, rawtcpline.h): one TCP
// connection to a serial port's server, on the port's thread.
//
//  - Connecting: the name is looked up and each of its addresses tried in
//    turn, all within one deadline, so that a name that does not resolve, a
//    refused connection or a host that does not answer is told within a few
//    seconds, with the reason in words (porterrors.h).
//  - No Nagle delay: an ACK of one byte leaves at once.
//  - Keepalive: a connection whose other end has gone without a word (a
//    cable pulled, a server switched off) is noticed within seconds, while
//    idle and while bytes wait for the server's acknowledgement.
//  - Bytes are taken whole: what the system does not take at once waits
//    here and goes out from the event loop, or from inside a wait.
//  - Received bytes, the end of the connection and its failure are told
//    through the handlers, from the event loop or from inside a wait; after
//    the failure is told the socket is closed.

#include "serial/netaddress.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

class QObject;
class QSocketNotifier;

namespace orv {

class NetSocket {
public:
    struct Handlers {
        std::function<void(const QByteArray &bytes)> received;
        // Everything sent has been handed to the system.
        std::function<void()> handedOver;
        // The connection ended or failed, for `reason` in words; told once.
        std::function<void(const QString &reason)> failed;
    };

    // The socket's notifiers live under `owner`.
    NetSocket(QObject *owner, Handlers handlers);
    ~NetSocket();
    NetSocket(const NetSocket &) = delete;
    NetSocket &operator=(const NetSocket &) = delete;

    // Connects to `address` before `deadline`. An empty text on success;
    // otherwise why not, in words, and nothing is left open.
    QString connectTo(const NetAddress &address, QDeadlineTimer deadline);
    bool isOpen() const { return m_fd >= 0; }
    // Drops what was not sent, and the connection.
    void close();

    // Takes `bytes` for sending; 0, or the errno value of a send that failed.
    int send(const QByteArray &bytes);
    // Bytes taken and not yet handed to the system.
    qint64 pending() const { return m_out.size(); }
    // Bytes the system holds that the other end has not acknowledged.
    qint64 unacknowledged() const;

    // Sleeps until something comes or `msecs` have passed, sending what waits
    // meanwhile; what comes is told through the handlers. False when nothing
    // came.
    bool waitForReadable(int msecs);

private:
    // Reads what has come; false when nothing had.
    bool readAll();
    void flush();
    void fail(const QString &reason);
    void updateWriteNotifier();

    Handlers m_handlers;
    // Under the port's object, named "netline", holding the notifiers: where
    // a benchmark finds them.
    QObject *m_holder;
    int m_fd = -1;
    QByteArray m_out;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};

} // namespace orv
