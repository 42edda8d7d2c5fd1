#pragma once
// Failures of Orvelin are exceptions that carry a message text, in the manner of
// the window framework the program was first designed for: a handler either
// catches a named failure and shows a fixed message, or lets it reach the
// application's default error display (see application.h).

#include <QString>
#include <exception>

namespace orv {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The serial port cannot be opened: the node does not exist, is in use, is not a
// serial port, is the system console, and the like. The reason is the part of
// the message after the port's name, for a list of ports that names the port
// itself.
class EOpenComm : public Exception {
public:
    explicit EOpenComm(QString message, QString reason = QString())
        : Exception(std::move(message)), m_reason(std::move(reason))
    {
    }
    const QString &reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};

// Another program holds the port (its lock, or the port itself open for its
// own use): nothing was sent and the line was left as it was.
class EPortInUse : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};

// A transmission error on an open port: no room in the transmit buffer, a write
// the driver refused, a line that went away.
class ESerialIO : public Exception {
public:
    using Exception::Exception;
};

} // namespace orv
