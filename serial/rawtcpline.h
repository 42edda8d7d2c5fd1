#pragma once
// A serial port behind a server that passes the bytes alone
// (socket://HOST:PORT): the server keeps the line settings of its port, and
// none can be sent. The settings the port is given still pace what it sends
// (netline.h); the first bytes written at settings not yet told are preceded
// by a note to the user of the settings the server's port must have, once
// for each set of settings on the same address.
//
// A server that hangs up on a second client does so at once: the opening
// waits a moment for that (a few times what connecting took, a tenth of a
// second at least) before it counts as done.

#include "serial/netline.h"

#include <optional>

namespace orv {

class RawTcpLine final : public NetLine {
public:
    explicit RawTcpLine(LinePort &port) : NetLine(port) {}

    void apply(LineSetting setting, const LineSettings &settings) override;
    void setModemLines(bool, bool) override {}

protected:
    void begin(const LineSettings &settings, qint64 connectMs) override;
    void take(const QByteArray &bytes) override { deliver(bytes); }
    QByteArray encode(const char *data, int count) override;

private:
    LineSettings m_settings;
    QString m_toldNode;                     // the address the note was given for
    std::optional<LineSettings> m_told;     // the settings it named
};

} // namespace orv
