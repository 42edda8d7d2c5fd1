#include "transfer/fillpump.h"

#include "transfer/transfer.h"

namespace orv {

FillPump::FillPump(Transfer &transfer, QObject *parent) : QObject(parent), m_transfer(transfer)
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
    if (m_transfer.pumpFill())
        post();
}

} // namespace orv
