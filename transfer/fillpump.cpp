#include "transfer/fillpump.h"

#include "serial/comport.h"
#include "transfer/transfer.h"

namespace orv {

FillPump::FillPump(Transfer &transfer, ComPort &port, QObject *parent)
    : QObject(parent), m_transfer(transfer), m_port(port)
{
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
        wake();
    }, Qt::QueuedConnection);
}

void FillPump::wake()
{
    if (!m_running)
        return;
    // A step that queued nothing gets no transmitDrained to follow it.
    if (m_transfer.fillStep() && m_port.outBuffUsed() == 0)
        post();
}

} // namespace orv
