#pragma once
// A serial port behind a server that speaks RFC 2217 (rfc2217://HOST:PORT):
// the line settings travel on the connection with the data, in Telnet's
// COM-PORT-OPTION (telnetcodec.h).
//
//  - Opening: BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION
//    are negotiated; then DTR, RTS, the speed, data bits, parity, stop bits
//    and no flow control are set, the server is told to send no line or
//    modem state notifications (the link uses neither), and its buffer of
//    what the device sent before is purged. A server that refuses the
//    option, does not answer, or does not confirm one of the line settings
//    within a time-out fails the opening, the setting named.
//  - DTR and RTS are asked for but never waited for: a server that cannot
//    set them on its port (ser2net on a pseudo-terminal says nothing to
//    them) leaves them as they are, and the job goes on.
//  - A setting changed on the open line is sent once the bytes written
//    before it have had their time on the wire (servers put a change into
//    effect when it comes, whatever they still hold: pyserial's server even
//    before the data that came with it), and waited for: once apply()
//    returns, the server has put it into effect, so the next byte written
//    goes at the new setting. Not confirmed within the time-out, or
//    confirmed with another value, it is refused by name, as a driver
//    refuses one.
//  - Notifications of the line and modem state that a server sends all the
//    same are read and left aside.

#include "serial/netline.h"
#include "serial/telnetcodec.h"

#include <map>

namespace orv {

class Rfc2217Line final : public NetLine {
public:
    explicit Rfc2217Line(LinePort &port) : NetLine(port) {}

    void apply(LineSetting setting, const LineSettings &settings) override;
    void setModemLines(bool dtr, bool rts) override;

protected:
    void begin(const LineSettings &settings, qint64 connectMs) override;
    void take(const QByteArray &bytes) override;
    QByteArray encode(const char *data, int count) override;

private:
    // A command whose answer is awaited: the command, the value asked for,
    // and the setting in words.
    struct Request {
        ComPortCommand command;
        QByteArray value;
        QString name;
    };
    static Request request(LineSetting setting, const LineSettings &settings);
    // Sends the requests and waits for their answers; why they do not
    // confirm them, or an empty text. On a connection that ends meanwhile,
    // empty too: the end is the line's fault, told on its own.
    QString settle(const QList<Request> &requests);

    TelnetCodec m_codec;
    // The last time the server took to answer, in ms.
    double m_roundTripMs = 0;
    // The latest answer to each command awaited; for SET-CONTROL, to the
    // flow control only.
    std::map<ComPortCommand, QByteArray> m_answers;
};

} // namespace orv
