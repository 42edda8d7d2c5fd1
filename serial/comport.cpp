// The serial port's public class: the rules of its settings, opening on first
// use, sending and receiving, the waits, the triggers and the delivery of
// their events from the event loop. What every kind of line shares is in
// comport_p.cpp, what one kind does to its line in its own file (line.h);
// what the next event is, the trigger engine decides.

#include "serial/comport.h"

#include "serial/comport_p.h"
#include "serial/linekind.h"
#include "core/ticks.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace orv {

namespace {

// The longest timer a trigger can be armed for: one turn of the 31-bit
// millisecond counter.
constexpr qint32 MaxTimerTicks = qint32(TicksPerWrap);

} // namespace

// ---- events -----------------------------------------------------------------

void ComPortPrivate::schedule()
{
    if (deliveryPosted || !engine.hasEvent())
        return;
    deliveryPosted = true;
    QMetaObject::invokeMethod(q, [this] {
        deliveryPosted = false;
        deliverOne();
    }, Qt::QueuedConnection);
}

// Delivers the next event, one per pass of the event loop. Nothing is
// delivered while a handler runs (a modal dialog in a handler runs a nested
// loop) or while waitForBytes() blocks; the event waits until they are over.
void ComPortPrivate::deliverOne()
{
    if (delivering || waiting > 0)
        return;
    const std::optional<TriggerEngine::Event> event = engine.nextEvent();
    if (!event) {
        schedule();
        return;
    }
    QPointer<ComPort> alive(q);
    delivering = true;
    try {
        switch (event->kind) {
        case TriggerEngine::Event::Avail: emit q->triggerAvail(event->value); break;
        case TriggerEngine::Event::Data: emit q->triggerData(event->value); break;
        case TriggerEngine::Event::Timer: emit q->triggerTimer(event->value); break;
        }
    } catch (...) {
        // An exception that escapes a receiver ends that event and nothing more.
    }
    if (!alive)
        return;
    delivering = false;
    schedule();
}

// ---- ComPort ----------------------------------------------------------------

ComPort::ComPort(QObject *parent)
    : QObject(parent), d(std::make_unique<ComPortPrivate>(this))
{
    d->drainPoll = new QTimer(this);
    d->drainPoll->setSingleShot(true);
    d->drainPoll->setTimerType(Qt::PreciseTimer);
    connect(d->drainPoll, &QTimer::timeout, this, [this] { d->postDrainCheck(); });
}

ComPort::~ComPort()
{
    d->closePort();
}

QString ComPort::refusal(const QString &node)
{
    return lineRefusal(node);
}

const PortTarget &ComPort::target() const { return d->target; }

void ComPort::setTarget(PortTarget target)
{
    if (target.name == d->target.name)
        return;
    const bool wasOpen = d->open;
    d->closePort();
    d->target = std::move(target);
    if (wasOpen)
        d->openPort();
}

qint32 ComPort::baud() const { return d->settings.baud; }

void ComPort::setBaud(qint32 baud)
{
    d->changeLine(d->settings.baud, baud, LineSetting::Baud, false);
}

Parity ComPort::parity() const { return d->settings.parity; }

void ComPort::setParity(Parity parity)
{
    d->changeLine(d->settings.parity, parity, LineSetting::Parity, true);
}

quint16 ComPort::dataBits() const { return d->settings.dataBits; }

void ComPort::setDataBits(quint16 bits)
{
    d->changeLine(d->settings.dataBits, bits, LineSetting::DataBits, validDataBits(bits));
}

quint16 ComPort::stopBits() const { return d->settings.stopBits; }

void ComPort::setStopBits(quint16 bits)
{
    d->changeLine(d->settings.stopBits, bits, LineSetting::StopBits, false);
}

bool ComPort::dtr() const { return d->settings.dtr; }
void ComPort::setDtr(bool on) { d->setModemLine(d->settings.dtr, on); }
bool ComPort::rts() const { return d->settings.rts; }
void ComPort::setRts(bool on) { d->setModemLine(d->settings.rts, on); }

int ComPort::outSize() const { return d->outSize; }
void ComPort::setOutSize(int bytes) { d->outSize = bytes; }

bool ComPort::isOpen() const { return d->open; }

void ComPort::setOpen(bool open)
{
    if (open)
        d->openPort();
    else
        d->closePort();
}

void ComPort::putChar(char byte)
{
    putBlock(&byte, 1);
}

void ComPort::putString(const QByteArray &bytes)
{
    putBlock(bytes.constData(), int(bytes.size()));
}

void ComPort::putBlock(const char *data, int count)
{
    d->ensureOpen();
    if (count <= 0)
        return;
    if (count > outBuffFree())
        d->failIO(QStringLiteral("v odesílací frontě není místo"));
    d->line->write(data, count);
    d->wroteSinceDrain = true;
    emit queued(count);
}

int ComPort::outBuffFree() const
{
    return std::max(0, d->outSize - outBuffUsed());
}

int ComPort::wireTimeMs(int count) const { return d->wireMs(count); }

int ComPort::outBuffUsed() const
{
    if (!d->open)
        return 0;
    const qint64 used = d->line->bytesToWrite() + d->driverQueue();
    return int(std::min<qint64>(used, std::numeric_limits<int>::max()));
}

int ComPort::charReady() const
{
    return int(std::min<qint64>(d->engine.unread(), std::numeric_limits<int>::max()));
}

char ComPort::getChar()
{
    d->ensureOpen();
    char byte = 0;
    if (!d->engine.take(&byte, 1))
        d->failIO(QStringLiteral("v přijímací frontě není žádný znak"));
    d->schedule();
    return byte;
}

bool ComPort::getBlock(char *data, int count)
{
    d->ensureOpen();
    if (!d->engine.take(data, count))
        return false;
    d->schedule();
    return true;
}

bool ComPort::waitForData(int msecs)
{
    return waitForBytes(1, msecs);
}

bool ComPort::waitForBytes(int count, int msecs)
{
    d->ensureOpen();
    count = std::max(count, 1);
    if (d->engine.unread() >= count)
        return true;
    ++d->waiting;
    d->waitFault.clear();
    const QDeadlineTimer deadline(std::max(msecs, 0));
    do {
        d->line->waitForReadable(int(deadline.remainingTime()));
        if (!d->open || d->engine.unread() >= count)
            break;
    } while (!deadline.hasExpired());
    --d->waiting;
    d->schedule();
    if (!d->waitFault.isEmpty())
        throw ESerialIO(std::exchange(d->waitFault, QString()));
    return d->engine.unread() >= count;
}

quint16 ComPort::addDataTrigger(const QByteArray &pattern, bool ignoreCase)
{
    d->ensureOpen();
    if (pattern.isEmpty())
        d->failIO(QStringLiteral("spouštěč potřebuje neprázdný vzor"));
    return d->engine.addDataTrigger(pattern, ignoreCase);
}

quint16 ComPort::addTimerTrigger()
{
    d->ensureOpen();
    const quint16 handle = d->engine.addTimerTrigger();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, handle] {
        d->engine.timerExpired(handle);
        d->schedule();
    });
    d->timers.emplace(handle, timer);
    return handle;
}

void ComPort::setTimerTrigger(quint16 handle, qint32 ticks, bool activate)
{
    const auto it = d->timers.find(handle);
    if (it == d->timers.end())
        return;
    // Arming anew or disarming also withdraws an expiry not yet delivered.
    it->second->stop();
    d->engine.timerReset(handle);
    if (activate)
        it->second->start(std::clamp(ticks, 0, MaxTimerTicks) * TickMs);
}

void ComPort::removeTrigger(quint16 handle)
{
    if (d->engine.removeTrigger(handle) != TriggerEngine::TriggerKind::Timer)
        return;
    const auto it = d->timers.find(handle);
    delete it->second;
    d->timers.erase(it);
}

} // namespace orv
