#include "transfer/transferlink.h"

#include "serial/comport.h"
#include "transfer/transfer.h"

namespace orv {

void attachTransfer(Transfer &transfer, ComPort &port, QObject *context, TransferHooks hooks)
{
    if (!hooks.avail)
        hooks.avail = [&transfer](quint16 count) { transfer.TriggerAvail(count); };
    if (!hooks.data)
        hooks.data = [&transfer](quint16 handle) { transfer.TriggerData(handle); };
    if (!hooks.timer)
        hooks.timer = [&transfer](quint16 handle) { transfer.TriggerTimer(handle); };

    QObject::connect(&port, &ComPort::triggerAvail, context, hooks.avail);
    QObject::connect(&port, &ComPort::triggerData, context,
                     [data = hooks.data, lineDone = hooks.lineDone](quint16 handle) {
                         data(handle);
                         if (lineDone)
                             lineDone();
                     });
    QObject::connect(&port, &ComPort::triggerTimer, context,
                     [timer = hooks.timer, pollDue = hooks.pollDue](quint16 handle) {
                         if (pollDue && !pollDue())
                             return;
                         timer(handle);
                     });
    if (hooks.wakeFill) {
        QObject::connect(&port, &ComPort::transmitDrained, context, hooks.wakeFill);
        // Not inside the fault's report: the port may be in the middle of a
        // send of the very fill step that would be woken.
        QObject::connect(&port, &ComPort::lineFault, context, hooks.wakeFill, Qt::QueuedConnection);
    }
    if (hooks.lineFault)
        QObject::connect(&port, &ComPort::lineFault, context, hooks.lineFault);
}

} // namespace orv
