#pragma once
// What the serial port keeps behind its public class: the settings, the
// QSerialPort of the open line and what it does to the line (comport_unix.cpp),
// the receive side and its triggers (TriggerEngine), and the delivery of the
// events from the event loop (comport.cpp).

#include "serial/comport.h"
#include "serial/porterrors.h"
#include "core/exception.h"
#include "serial/triggerengine.h"

#include <QSerialPort>
#include <QString>

#include <functional>
#include <map>

class QTimer;

namespace orv {

inline QSerialPort::Parity toQt(Parity p)
{
    switch (p) {
    case Parity::None: return QSerialPort::NoParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

inline bool validDataBits(quint16 bits) { return bits >= 5 && bits <= 8; }
inline bool validStopBits(quint16 bits) { return bits == 1 || bits == 2; }

// Which of the line settings the open terminal `fd` does not take, tried one
// at a time over the settings it has, which are put back after each try: its
// name, or an empty text when it takes each of them.
QString refusedLineSetting(int fd, qint32 baud, quint16 dataBits, Parity parity, quint16 stopBits);

class ComPortPrivate {
public:
    explicit ComPortPrivate(ComPort *q) : q(q) {}

    ComPort *q;
    QSerialPort *port = nullptr;

    // Settings.
    PortTarget target;
    qint32 baud = 19200;
    Parity parity = Parity::None;
    quint16 dataBits = 8;
    quint16 stopBits = 1;
    bool dtr = false;
    bool rts = false;
    int outSize = 4096;

    // The open line.
    bool open = false;
    bool pty = false;
    int lockFd = -1;                // the node opened once more, holding its flock
    QString node;                   // the node named in messages
    bool faulted = false;           // a line fault is being handled

    // Receiving and events.
    TriggerEngine engine;
    std::map<quint16, QTimer *> timers;     // the clocks of the timer triggers
    bool deliveryPosted = false;
    bool delivering = false;
    int waiting = 0;                // waitForBytes() calls in progress
    QString waitFault;              // a line fault that ended the current wait

    // Transmitting.
    bool drainPosted = false;
    bool wroteSinceDrain = false;
    QTimer *drainPoll = nullptr;

    // Messages: the port as they name it, and the two kinds of failure.
    QString configuredNode() const;
    QString portLabel() const;
    [[noreturn]] void failOpen(const QString &reason) const
    {
        throw EOpenComm(portLabel() + QStringLiteral(" nelze otevřít: ") + reason, reason);
    }
    [[noreturn]] void failInUse() const
    {
        const QString reason = QStringLiteral("port používá jiný program");
        throw EPortInUse(portLabel() + QStringLiteral(" nelze otevřít: ") + reason, reason);
    }
    [[noreturn]] void failIO(const QString &what) const
    {
        throw ESerialIO(portLabel() + QStringLiteral(": ") + what);
    }
    // The port object's last error in words.
    QString portReason() const;

    // The line (comport_unix.cpp).
    void openPort();
    void closePort();
    void releaseLock();
    void ensureOpen() { if (!open) openPort(); }
    QString applyModemLines();
    void setModemLine(bool &stored, bool on);
    void applyLineSetting(bool ok, const QString &what);
    // Stores a line setting and, on an open port, puts it into effect. A
    // setting the port refuses leaves the value in effect stored. A setting a
    // pseudo-terminal does not carry (`ptyDrops`: parity, data bits) is only
    // stored there.
    template <class T>
    void changeLine(T &stored, T value, const std::function<bool()> &apply, const QString &what, bool ptyDrops)
    {
        if (value == stored)
            return;
        const T previous = stored;
        stored = value;
        if (!open || (pty && ptyDrops))
            return;
        try {
            applyLineSetting(apply(), what);
        } catch (...) {
            stored = previous;
            throw;
        }
    }
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    // Sleeps on the line until it has something to read or `msecs` have
    // passed; false when nothing came.
    bool waitOnLine(int msecs);
    int driverQueue() const;
    int wireMs(int count) const;
    void onBytesWritten();
    void postDrainCheck();

    // Events (comport.cpp).
    void schedule();
    void deliverOne();
};

} // namespace orv
