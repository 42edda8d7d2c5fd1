#include "portevents.h"

#include "serial/comport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSerialPort>
#include <QSocketNotifier>

namespace orvbench {

// ---- the serial port object's notifiers ------------------------------------

NotifierWatch::NotifierWatch(orv::ComPort *port, std::function<void()> onRead, std::function<void()> onWrite)
    : m_serial(port->findChild<QSerialPort *>()), m_onRead(std::move(onRead)), m_onWrite(std::move(onWrite))
{
    if (!m_serial)
        qFatal("the port has no serial port object");
    QCoreApplication::instance()->installEventFilter(this);
}

NotifierWatch::~NotifierWatch() { QCoreApplication::instance()->removeEventFilter(this); }

bool NotifierWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::SockAct)
        return false;
    auto *notifier = qobject_cast<QSocketNotifier *>(watched);
    if (!notifier || notifier->parent() != m_serial)
        return false;
    if (notifier->type() == QSocketNotifier::Read && m_onRead)
        m_onRead();
    else if (notifier->type() == QSocketNotifier::Write && m_onWrite)
        m_onWrite();
    return false;
}

namespace {

// The port object hands its events to the event loop as posted calls to
// itself; a filter on the object sees each one before it runs.
class PortEventFilter : public QObject {
public:
    PortEventFilter(orv::ComPort *port, std::function<void()> before)
        : QObject(port), m_before(std::move(before))
    {
        port->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            m_before();
        return false;
    }

private:
    std::function<void()> m_before;
};

} // namespace

void beforeEachPortEvent(orv::ComPort *port, std::function<void()> before)
{
    new PortEventFilter(port, std::move(before));
}

void afterEachLine(orv::ComPort *port, std::function<void()> after)
{
    // Connected after the window's own receiver, so it runs after it.
    QObject::connect(port, &orv::ComPort::triggerData, port, [after = std::move(after)](quint16) { after(); });
}

} // namespace orvbench
