#pragma once
// Where a benchmark looks into the port's work: its serial port object's
// notifiers, its events and the window's handling of a line.
#include <QObject>

#include <functional>

namespace orv {
class ComPort;
} // namespace orv

namespace orvbench {

// Watches the serial port object inside a ComPort (or, on a port on the
// network, its socket): calls `onRead` or `onWrite` whenever the event loop
// is about to deliver the event of its read or write notifier, that is, just
// before the port object reads what has arrived or writes what is queued
// (a socket writes at once what the system takes, and has its write notifier
// only for the rest). Installed on the application.
class NotifierWatch : public QObject {
public:
    NotifierWatch(orv::ComPort *port, std::function<void()> onRead, std::function<void()> onWrite);
    ~NotifierWatch() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject *m_port;
    std::function<void()> m_onRead, m_onWrite;
};

// `before` runs as each event of the port object (a trigger event, a look at
// the transmit buffer) is about to be handled, before any receiver of it.
void beforeEachPortEvent(orv::ComPort *port, std::function<void()> before);
// `after` runs after the window has handled a line end from the device (the
// data trigger), in the same event.
void afterEachLine(orv::ComPort *port, std::function<void()> after);

} // namespace orvbench
