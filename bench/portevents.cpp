#include "portevents.h"

#include "serial/comport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSerialPort>
#include <QSocketNotifier>

namespace orvbench {

// ---- the serial port object's notifiers ------------------------------------

NotifierWatch::NotifierWatch(orv::ComPort *port, std::function<void()> onRead, std::function<void()> onWrite)
    : m_port(port), m_onRead(std::move(onRead)), m_onWrite(std::move(onWrite))
{
    QCoreApplication::instance()->installEventFilter(this);
}

NotifierWatch::~NotifierWatch() { QCoreApplication::instance()->removeEventFilter(this); }

bool NotifierWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::SockAct)
        return false;
    // The port object of the line open now, found at each event: the port
    // makes a new one when the kind of its line changes (its probe of the
    // four ports at start-up does). A port on the network keeps its
    // socket's notifiers under an object named "netline" (serial/netsocket.h).
    auto *notifier = qobject_cast<QSocketNotifier *>(watched);
    QObject *owner = notifier ? notifier->parent() : nullptr;
    if (!owner || owner->parent() != m_port
        || !(qobject_cast<QSerialPort *>(owner) || owner->objectName() == QLatin1String("netline")))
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
