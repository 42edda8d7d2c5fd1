#include "sim/zirlogic.h"

#include <algorithm>

namespace orv::sim {

namespace {

// The kind of block that follows a command.
QString blockKind(char command)
{
    // Whatever is neither of the two named commands counts as the clock block, so a new command
    // with a block needs a case of its own here.
    return command == zir::CmdConfig ? QStringLiteral("config")
        : command == zir::CmdInsertMode ? QStringLiteral("insert")
                                        : QStringLiteral("clock");
}

// An empty name is how handleService() tells that a byte is no command. A command added to
// handleCommand() alone would be ignored.
QString commandName(char byte)
{
    switch (byte) {
    case zir::STX: return QStringLiteral("STX");
    case zir::ACK: return QStringLiteral("ACK");
    case zir::CmdConfig: return QStringLiteral("CONFIG");
    case zir::CmdSetClock: return QStringLiteral("SETCLOCK");
    case zir::CmdReadClock: return QStringLiteral("READCLOCK");
    case zir::CmdInsertMode: return QStringLiteral("INSERT");
    default: return QString();
    }
}

} // namespace

// ---------------------------------------------------------------------------

ZirLogic::ZirLogic(const DeviceOptions &options, qint64 nowUs, EventSink sink)
    : m_options(options)
    , m_sink(std::move(sink))
    , m_seed(options.seed ? options.seed : std::random_device{}())
    , m_random(m_seed)
    , m_garbage(options.garbage)
{
    if (m_options.model != 1)
        m_options.model = 2;
    m_options.capacity = std::clamp<qsizetype>(m_options.capacity, 0, zir::MaxCapacity);
    m_options.junk = std::clamp(m_options.junk, 0, zir::MaxJunk);
    m_options.lateAckMs = std::clamp(m_options.lateAckMs, 0, zir::MaxLateAckMs);
    const LineKey service = serviceLine(m_options.interface);
    m_wireBaud = service.baud;
    m_wireBitsUs = qint64(sim::bitsPerByte(m_options.interface, m_data, service)) * 1'000'000;
    if (options.clock.isValid()) {
        m_clockBase = naiveDateTime(options.clock.date(), options.clock.time());
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        m_clockBase = naiveDateTime(now.date(), now.time());
    }
    m_clockBaseUs = nowUs;
    if (!options.preload.isEmpty())
        store(options.preload, nowUs);
    topUp(nowUs);
    if (m_garbage)
        emitEvent({{"t", nowUs}, {"ev", "garbage"}, {"on", true}, {"seed", qint64(m_seed)}});
}

void ZirLogic::setGarbage(bool on, qint64 nowUs)
{
    if (on == m_garbage)
        return;
    m_garbage = on;
    // Makes advance() draw a new time, so a burst time left from an earlier spell of garbage is
    // not used.
    m_nextBurstUs = -1;
    emitEvent({{"t", nowUs}, {"ev", "garbage"}, {"on", on}, {"seed", qint64(m_seed)}});
}

int ZirLogic::bitsPerByte(LineKey settings) const
{
    return sim::bitsPerByte(m_options.interface, m_data, settings);
}

QDateTime ZirLogic::clock(qint64 nowUs) const
{
    // Nothing ticks: the time is the base plus what has passed since m_clockBaseUs, so the two
    // have to be set together.
    return m_clockBase.addMSecs((nowUs - m_clockBaseUs) / 1000);
}

void ZirLogic::emitEvent(QJsonObject event)
{
    if (m_sink)
        m_sink(std::move(event));
}

void ZirLogic::receive(const QByteArray &bytes, LineKey settings, qint64 nowUs)
{
    if (bytes.isEmpty())
        return;
    advance(nowUs);
    m_counters.received += bytes.size();
    const bool service = settings == serviceLine(m_options.interface);
    const bool data = !service && settings == m_data.key();
    const QString line = service ? QStringLiteral("service") : data ? QStringLiteral("data") : QStringLiteral("error");
    emitEvent({{"t", nowUs}, {"ev", "rx"}, {"bytes", hexBytes(bytes)}, {"baud", settings.baud},
               {"stop", settings.stopBits}, {"line", line}});
    if (service) {
        m_counters.commands += bytes.size();
        if (m_options.silent)
            return;
        for (char byte : bytes)
            handleService(byte, nowUs);
    } else if (data) {
        store(bytes, nowUs);
    } else {
        m_counters.lineErrors += bytes.size();
        emitEvent({{"t", nowUs}, {"ev", "lineError"}, {"count", bytes.size()},
                   {"baud", settings.baud}, {"stop", settings.stopBits}});
    }
}

void ZirLogic::store(const QByteArray &bytes, qint64 nowUs)
{
    // What does not fit is dropped from the end: with capacity 10 and 8 bytes held, 5 new bytes
    // give 2 stored and 3 overflowed.
    const qsizetype room = std::max<qsizetype>(0, m_options.capacity - m_memory.size());
    const qsizetype taken = std::min(room, bytes.size());
    m_memory.append(bytes.constData(), taken);
    m_counters.stored += taken;
    if (taken < bytes.size()) {
        m_counters.overflow += bytes.size() - taken;
        emitEvent({{"t", nowUs}, {"ev", "overflow"}, {"count", bytes.size() - taken},
                   {"total", m_counters.overflow}});
    }
}

void ZirLogic::handleService(char byte, qint64 nowUs)
{
    if (m_phase == Phase::Payload) {
        m_payload.append(byte);
        m_payloadLastUs = nowUs;
        if (m_payload.size() == m_payloadSize)
            finishPayload(nowUs);
        return;
    }

    const QString name = commandName(byte);
    if (name.isEmpty()) {
        // Not a command: ignored, and an open STX window stays open.
        ++m_counters.ignored;
        emitEvent({{"t", nowUs}, {"ev", "ignored"}, {"byte", hexByte(byte)}, {"reason", "no command"}});
        return;
    }
    emitEvent({{"t", nowUs}, {"ev", "command"}, {"cmd", name}, {"byte", hexByte(byte)}});

    if (byte == zir::STX) {
        // The window runs from the moment the ACK has gone out.
        m_windowEndUs = sendAck(nowUs) + zir::CommandWindowUs;
        m_phase = Phase::Window;
        return;
    }
    m_phase = Phase::Idle;
    if (byte == zir::ACK) {
        if (m_outstanding > 0) {
            const qsizetype dropped = std::min(m_outstanding, m_memory.size());
            m_memory.remove(0, dropped);
            m_outstanding = 0;
            ++m_counters.linesAcked;
            emitEvent({{"t", nowUs}, {"ev", "acked"}, {"count", dropped}, {"left", m_memory.size()}});
            topUp(nowUs);
        }
        sendLine(nowUs, false);
        return;
    }
    handleCommand(byte, nowUs);
}

void ZirLogic::handleCommand(char byte, qint64 nowUs)
{
    if (m_options.model == 1 && byte != zir::CmdConfig) {
        ++m_counters.ignored;
        emitEvent({{"t", nowUs}, {"ev", "ignored"}, {"byte", hexByte(byte)},
                   {"reason", "not answered by model 01"}});
        return;
    }
    sendAck(nowUs);
    switch (byte) {
    case zir::CmdConfig:
        m_payloadSize = zir::ConfigBlockSize;
        break;
    case zir::CmdInsertMode:
        m_payloadSize = 1;
        break;
    case zir::CmdSetClock:
        m_payloadSize = zir::ClockBlockSize;
        break;
    case zir::CmdReadClock: {
        QByteArray block = clockToBlock(clock(nowUs));
        qint64 due = lastDue(nowUs);
        QString garbled;
        if (m_garbage) {
            switch (pick({4, 2, 2, 1, 1})) {
            case 1:
                block.truncate(std::uniform_int_distribution<int>(0, zir::ClockBlockSize - 1)(m_random));
                garbled = QStringLiteral("cut short");
                break;
            case 2:
                block = anyBytes(zir::ClockBlockSize);
                garbled = QStringLiteral("random");
                break;
            case 3:
                block += anyBytes(std::uniform_int_distribution<int>(1, 8)(m_random));
                garbled = QStringLiteral("bytes behind");
                break;
            case 4:
                due = lastDue(nowUs + randomUs(10, 400));
                garbled = QStringLiteral("late");
                break;
            }
        }
        const qint64 at = m_queued;
        queue(block, due);
        QJsonObject event{{"t", nowUs}, {"ev", "send"}, {"what", "clock"}, {"bytes", hexBytes(block)}, {"at", at}};
        if (!garbled.isEmpty())
            event.insert("garbled", garbled);
        emitEvent(event);
        return;
    }
    }
    m_phase = Phase::Payload;
    m_payloadCommand = byte;
    m_payload.clear();
    m_payloadLastUs = nowUs;
}

void ZirLogic::finishPayload(qint64 nowUs)
{
    m_phase = Phase::Idle;
    std::optional<QString> refusal;
    const QString kind = blockKind(m_payloadCommand);
    switch (m_payloadCommand) {
    case zir::CmdConfig:
        refusal = checkConfigBlock(m_payload, m_options.model);
        if (!refusal) {
            m_data.speedCode = quint8(m_payload[0]);
            m_data.parity = quint8(m_payload[1]);
            m_data.stopBits = m_payload[2];
            m_data.dataBits = m_payload[3] ? 8 : 7;
            m_sync = quint8(m_payload[4]);
            m_configured = true;
        }
        break;
    case zir::CmdInsertMode:
        if (quint8(m_payload[0]) > 3)
            refusal = QStringLiteral("insert mode %1 not in 0 to 3").arg(quint8(m_payload[0]));
        else
            m_insertMode = m_payload[0];
        break;
    case zir::CmdSetClock:
        refusal = checkClockBlock(m_payload);
        if (!refusal) {
            m_clockBase = clockFromBlock(m_payload);
            m_clockBaseUs = nowUs;
        }
        break;
    }
    if (refusal) {
        ++m_counters.refused;
        emitEvent({{"t", nowUs}, {"ev", "refused"}, {"kind", kind}, {"bytes", hexBytes(m_payload)},
                   {"reason", *refusal}});
    } else {
        emitEvent({{"t", nowUs}, {"ev", "block"}, {"kind", kind}, {"bytes", hexBytes(m_payload)}});
    }
    m_payload.clear();
}

void ZirLogic::advance(qint64 nowUs)
{
    garbageBurst(nowUs);
    if (m_phase == Phase::Window && nowUs >= m_windowEndUs) {
        // No command followed the STX: start or go on emptying.
        m_phase = Phase::Idle;
        sendLine(nowUs, m_outstanding > 0);
    } else if (m_phase == Phase::Payload && nowUs - m_payloadLastUs >= zir::BlockTimeoutUs) {
        m_phase = Phase::Idle;
        ++m_counters.refused;
        emitEvent({{"t", nowUs}, {"ev", "refused"}, {"kind", blockKind(m_payloadCommand)},
                   {"bytes", hexBytes(m_payload)},
                   {"reason", QStringLiteral("incomplete: %1 of %2 bytes").arg(m_payload.size()).arg(m_payloadSize)}});
        m_payload.clear();
    }
}

qint64 ZirLogic::lastDue(qint64 nowUs) const
{
    // Nothing may be due before the entry queued last, because takeOutput() looks at the front of
    // the queue only. With the last start at 5000, a wish for 1000 becomes 5000.
    return m_output.empty() ? nowUs : std::max(nowUs, m_output.back().startUs);
}

qint64 ZirLogic::wireUs(qint64 bytes) const
{
    // Rounded up, so that the byte is really due at the time given: at 9600 baud one byte gives
    // 1146, and takeOutput() finds it then but not yet at 1145.
    return (bytes * m_wireBitsUs + m_wireBaud - 1) / m_wireBaud;
}

// Returns when the last of the bytes will have gone out.
qint64 ZirLogic::queue(QByteArray bytes, qint64 dueUs)
{
    qint64 start = dueUs, end = dueUs;
    if (m_options.pace) {
        // With pacing an entry waits until the wire is free. Without it, start and end are both
        // the due time.
        start = std::max(dueUs, m_wireFreeUs);
        end = m_wireFreeUs = start + wireUs(bytes.size());
    }
    // Counts the whole output stream; callers read it before queue() to learn the offset "at" of
    // their bytes.
    m_queued += bytes.size();
    m_output.push_back({start, std::move(bytes)});
    return end;
}

void ZirLogic::topUp(qint64 nowUs)
{
    if (!m_options.feed)
        return;
    const qint64 first = m_counters.generated + 1;
    // Only whole test lines are added, and these bytes are not counted as stored.
    while (m_memory.size() < zir::FeedAheadLines * zir::TestLineSize
           && m_options.capacity - m_memory.size() >= zir::TestLineSize) {
        m_memory += testLine(++m_counters.generated);
    }
    if (m_counters.generated >= first)
        emitEvent({{"t", nowUs}, {"ev", "feed"}, {"first", first}, {"count", m_counters.generated - first + 1},
                   {"generated", m_counters.generated}});
}

qint64 ZirLogic::sendAck(qint64 nowUs)
{
    const qint64 due = lastDue(nowUs + qint64(m_options.lateAckMs) * 1000);
    if (m_options.junk > 0) {
        const QByteArray junk = randomBytes(m_options.junk, zir::ACK, zir::CR);
        const qint64 at = m_queued;
        queue(junk, due);
        emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "junk"}, {"bytes", hexBytes(junk)}, {"at", at}});
    }
    if (m_garbage)
        return garbledAck(due, nowUs);
    const qint64 at = m_queued;
    const qint64 out = queue(QByteArray(1, zir::ACK), due);
    emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "ack"}, {"bytes", "06"}, {"due", out}, {"at", at}});
    return out;
}


void ZirLogic::sendLine(qint64 nowUs, bool repeat)
{
    const qsizetype length = currentLineLength(m_memory);
    m_outstanding = length;
    if (length == 0) {
        emitEvent({{"t", nowUs}, {"ev", "empty"}});
        return;
    }
    if (m_options.noise) {
        const int count = std::uniform_int_distribution<int>(1, 16)(m_random);
        const QByteArray noise = randomBytes(count, zir::CR, zir::CR);
        const qint64 at = m_queued;
        queue(noise, lastDue(nowUs));
        emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "noise"}, {"bytes", hexBytes(noise)}, {"at", at}});
    }
    const QByteArray line = m_memory.left(length);
    queueLine(line, nowUs);
    // The line's bytes are the last ones queued, whatever garbage went before.
    const qint64 at = m_queued - line.size();
    ++m_counters.linesSent;
    emitEvent({{"t", nowUs}, {"ev", "line"}, {"bytes", hexBytes(line)}, {"repeat", repeat}, {"at", at}});
}

QByteArray ZirLogic::takeOutput(qint64 nowUs)
{
    QByteArray out;
    while (!m_output.empty()) {
        Pending &p = m_output.front();
        qsizetype due = nowUs >= p.startUs ? p.bytes.size() : 0;
        // 3000 microseconds after the start at 9600 baud, 3000 * 9600 / 11,000,000 gives 2 bytes
        // gone out; p.taken then keeps them from being handed over twice.
        if (m_options.pace && due > 0) // byte k has gone out once wireUs(k) has passed
            due = std::min<qint64>(due, (nowUs - p.startUs) * m_wireBaud / m_wireBitsUs);
        if (due > p.taken) {
            out.append(p.bytes.constData() + p.taken, due - p.taken);
            p.taken = due;
        }
        // An unfinished entry holds back those behind it, which keeps the stream in order.
        if (p.taken < p.bytes.size())
            break;
        m_output.pop_front();
    }
    return out;
}

qint64 ZirLogic::nextDeadline() const
{
    // -1 means that there is nothing to wait for but input.
    qint64 next = -1;
    auto consider = [&](qint64 t) {
        if (next < 0 || t < next)
            next = t;
    };
    if (!m_output.empty()) {
        const Pending &p = m_output.front();
        // With pacing the thread is woken for each byte: the deadline is the end of the next one
        // not yet taken.
        consider(m_options.pace ? p.startUs + wireUs(p.taken + 1) : p.startUs);
    }
    if (m_garbage && m_nextBurstUs >= 0)
        consider(m_nextBurstUs);
    if (m_phase == Phase::Window)
        consider(m_windowEndUs);
    else if (m_phase == Phase::Payload)
        consider(m_payloadLastUs + zir::BlockTimeoutUs);
    return next;
}

QJsonObject ZirLogic::state(qint64 nowUs) const
{
    static const char *const parityNames[] = {"none", "even", "odd"};
    const QJsonObject dataLine{
        {"speed", m_data.speedCode},
        {"baud", m_data.baud()},
        {"parity", parityNames[std::clamp(m_data.parity, 0, 2)]},
        {"dataBits", m_data.dataBits},
        {"stopBits", m_data.stopBits},
        {"configured", m_configured},
    };
    const QJsonObject counters{
        {"received", m_counters.received},
        {"commands", m_counters.commands},
        {"stored", m_counters.stored},
        {"overflow", m_counters.overflow},
        {"lineErrors", m_counters.lineErrors},
        {"ignored", m_counters.ignored},
        {"refused", m_counters.refused},
        {"linesSent", m_counters.linesSent},
        {"linesAcked", m_counters.linesAcked},
        {"generated", m_counters.generated},
    };
    return QJsonObject{
        {"model", m_options.model == 1 ? "01" : "02"},
        {"interface", m_options.interface == Interface::Rs232 ? "rs232" : "rs485"},
        {"capacity", m_options.capacity},
        {"memoryBytes", m_memory.size()},
        {"memory", hexBytes(m_memory)},
        {"memoryText", QString::fromLatin1(m_memory)},
        {"clock", clockText(clock(nowUs))},
        {"dataLine", dataLine},
        {"sync", m_sync},
        {"insertMode", m_insertMode},
        {"counters", counters},
    };
}

} // namespace orv::sim
