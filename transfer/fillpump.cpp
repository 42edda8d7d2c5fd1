#include "fillpump.h"

#include "comport.h"
#include "transfer.h"

namespace orv {

FillPump::FillPump(Transfer &transfer, ComPort &port, QObject *parent)
    : QObject(parent), m_transfer(transfer), m_port(port)
{
    connect(&m_port, &ComPort::transmitDrained, this, &FillPump::step);
    connect(&m_port, &ComPort::lineFault, this, &FillPump::post);
}

void FillPump::start()
{
    m_running = true;
    post();
}

void FillPump::stop()
{
    m_running = false;
}

void FillPump::post()
{
    if (!m_running || m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(this, [this] {
        m_posted = false;
        step();
    }, Qt::QueuedConnection);
}

void FillPump::step()
{
    if (!m_running)
        return;
    // A step that queued nothing gets no transmitDrained to follow it.
    if (m_transfer.fillStep() && m_port.outBuffUsed() == 0)
        post();
}

} // namespace orv
