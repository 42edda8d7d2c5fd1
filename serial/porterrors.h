#pragma once
// The serial port's failures in the user's words, in one place: the errors
// of the port object, a node that cannot be a serial port, the line settings
// and the settings the driver or the other end does not take. Built on the
// system's errors in words (core/systemerror.h), so that the same fault reads
// the same whichever step found it.

#include "serial/line.h"

#include <QSerialPort>
#include <QString>

namespace orv {

struct PortNode;

// The line settings in the words of the messages: "rychlost 1200 Bd",
// "parita sudá", "7 datových bitů", "2 stop bity".
QString baudName(qint32 baud);
QString parityName(Parity parity);
QString dataBitsName(quint16 bits);
QString stopBitsName(quint16 bits);
// One setting of `settings` by the words above.
QString settingName(LineSetting setting, const LineSettings &settings);

// A line setting the driver or the other end would not take:
// "ovladač portu odmítl nastavení „parita sudá“".
QString refusedText(const QString &setting);

// Why `settings` cannot be put on any line (a count of data or stop bits, or
// a speed, that no line has), or an empty text.
QString unsupportedSettingText(const LineSettings &settings);

// A system error in the user's words (core/systemerror.h) by the system's
// text of it (strerror), which is all the port object hands over. An error
// the words do not know keeps the system's text, without its full stop.
QString systemErrorText(const QString &text);

// The reason, in words, why the port object (QSerialPort) refused something,
// from its error and its text of it.
QString portObjectReason(QSerialPort::SerialPortError error, const QString &errorString);

// Why the node cannot be opened as a serial port, or an empty text.
QString refusalText(const PortNode &node);

// ---- a port on the network (netaddress.h) -------------------------------------

// The line settings as a whole: "9600 Bd, 8 datových bitů, bez parity,
// 2 stop bity".
QString lineSettingsText(const LineSettings &settings);
// Why the name `host` gave no address: getaddrinfo()'s error, with the errno
// value it left for a system error.
QString lookupFailureText(const QString &host, int lookupError, int systemError);
// The name `host` was not looked up, or no connection made to `where`,
// within `seconds`.
QString lookupTimeoutText(const QString &host, int seconds);
QString connectTimeoutText(const QString &where, int seconds);
// The server ended the connection.
QString serverClosedText();
// A setting the server did not confirm within `seconds`, or answered with
// another value ("1200 Bd" asked, `answered` given).
QString unconfirmedText(const QString &setting, int seconds);
QString serverRefusedText(const QString &setting, const QString &answered);
// The server does not speak RFC 2217: it refused the COM port option, or did
// not answer the client's offer of it within `seconds`.
QString noComPortOptionText();
QString noNegotiationText(int seconds);
// A server without line settings (socket://): the settings it must have.
QString rawSettingsText(const LineSettings &settings);

} // namespace orv
