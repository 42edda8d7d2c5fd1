#pragma once
// A serial port on the network, named by an address in the form other serial
// tools take (pyserial's URLs): rfc2217://HOST:PORT, a port behind a server
// that speaks Telnet with the COM port option (RFC 2217), the line settings
// travelling with the data; socket://HOST:PORT, the bytes alone over TCP, the
// server keeping its own line settings. HOST is a name, an IPv4 address or an
// IPv6 address in brackets ([::1]); PORT is 1 to 65535.
//
// This is the one place that reads such an address: the port tells the kind
// of line by it (linekind.h), zirctl refuses a malformed one as wrong usage,
// and what looks at nodes without opening them (the port watch) leaves
// addresses alone.

#include <QString>

#include <optional>

namespace orv {

struct NetAddress {
    enum class Kind {
        Rfc2217,    // rfc2217://
        Raw,        // socket://
    };
    Kind kind = Kind::Rfc2217;
    QString host;   // as written, without the brackets of an IPv6 address
    quint16 port = 0;
};

// Whether `node` is written as an address ("something://") rather than a
// device node; it may still be a malformed one.
bool isNetworkAddress(const QString &node);

// The address `text` stands for; nothing when it is no well-formed address
// of a kind the port knows, and then `error` (when given) says why in words.
std::optional<NetAddress> parseNetAddress(const QString &text, QString *error = nullptr);

// "127.0.0.1:2217", "[::1]:2217": the host and port as written in the address.
QString hostAndPort(const NetAddress &address);

} // namespace orv
