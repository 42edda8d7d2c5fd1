#pragma once
// The local line: a device node of this machine (a UART, a USB adapter, the
// slave side of a pseudo-terminal) through QSerialPort and termios.
//
//  - An opening takes the lock other serial programs take, flock() on the
//    node, before anything touches the line, and holds it until it closes;
//    a node another program holds, by that lock or by QSerialPort's lock
//    file, is refused as in use, nothing sent and its settings untouched.
//  - What the driver holds from before the opening is dropped (a
//    pseudo-terminal keeps what the other end sent while the port was
//    closed).
//  - A pseudo-terminal carries no parity and always 8 data bits: neither is
//    put on it, and the settings in force stay on it at close, so that every
//    opening works whatever the settings. It has no modem lines.
//  - On a UART the driver's transmit queue (TIOCOUTQ) counts as waiting to
//    leave, and closing drops it rather than waiting for it.
//  - A setting the driver does not take is named, found by trying each one
//    alone on the node (refusedLineSetting()).

#include "serial/line.h"

#include <QSerialPort>

#include <memory>

namespace orv {

class TtyLine final : public Line {
public:
    explicit TtyLine(LinePort &port);
    ~TtyLine() override;

    // Why `node` cannot be opened as a local line, found without opening it
    // (portnode.h), in words; empty when it may be tried.
    static QString refusal(const QString &node);

    void open(const QString &node, const LineSettings &settings) override;
    bool isOpen() const override;
    void close() override;
    bool carriesParityAndDataBits() const override { return !m_pty; }
    void apply(LineSetting setting, const LineSettings &settings) override;
    void setModemLines(bool dtr, bool rts) override;
    void write(const char *data, int count) override;
    qint64 bytesToWrite() const override;
    qint64 driverQueue() const override;
    bool waitForReadable(int msecs) override;

private:
    QString reason() const;
    QString modemRefusal(bool dtr, bool rts);
    void releaseLock();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void onBytesWritten();

    LinePort &m_port;
    // A child of the port's object, held here: it goes with this line, which
    // goes before the port object's children do.
    std::unique_ptr<QSerialPort> m_serial;
    bool m_pty = false;             // the slave side of a pseudo-terminal
    int m_lockFd = -1;              // the node opened once more, holding its flock
};

// Which of the line settings the open terminal `fd` does not take, tried one
// at a time over the settings it has, which are put back after each try: its
// name, or an empty text when it takes each of them.
QString refusedLineSetting(int fd, qint32 baud, quint16 dataBits, Parity parity, quint16 stopBits);

} // namespace orv
