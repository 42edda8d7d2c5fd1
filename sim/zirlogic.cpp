/*
 * Simulates how a ZIR device behaves as a state machine fed with bytes, line settings and a time
 * in microseconds, and does no input or output itself. receive() sorts a chunk by its line
 * settings into commands, data for the memory or line errors; commands move the phase between
 * Idle, Window and Payload. Answers are queued with a due time and takeOutput() hands over what is
 * due. The caller has to call advance() and then takeOutput() at the time nextDeadline() gives,
 * because windows, block timeouts and bursts are settled in advance(). No lock is taken here.
 */
#include "zirlogic.h"

#include <QRegularExpression>

#include <algorithm>

namespace orv::sim {

namespace {

// The index is the speed code less one: code 1 is 300 baud, code 7 is 19200. The bounds are
// repeated in DataLine::baud() and checkConfigBlock(), so a change of the table has to be made
// there too.
constexpr int SpeedTable[] = {300, 600, 1200, 2400, 4800, 9600, 19200};

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString byteText(char byte)
{
    return QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
}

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

quint8 toBcd(int value)
{
    // Holds for 0 to 99: 59 gives 5 * 16 + 9 = 89, which is 0x59.
    return quint8((value / 10) * 16 + value % 10);
}

std::optional<int> fromBcd(char byte)
{
    const int hi = quint8(byte) >> 4, lo = quint8(byte) & 0x0F;
    // Without this check 0x1A, with a low half of 10, would be read as 20.
    if (hi > 9 || lo > 9)
        return std::nullopt;
    return hi * 10 + lo;
}

QDateTime naive(const QDate &date, const QTime &time)
{
    // UTC serves as a zone without daylight saving: date and time are taken as they stand, and
    // adding elapsed time neither skips nor repeats an hour.
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

int DataLine::baud() const
{
    // A code outside the table gives 0 baud instead of a read past its ends.
    return speedCode >= 1 && speedCode <= 7 ? SpeedTable[speedCode - 1] : 0;
}

LineKey serviceLine(Interface iface)
{
    return iface == Interface::Rs232 ? LineKey{9600, 2} : LineKey{1200, 1};
}

int bitsPerByte(Interface iface, const DataLine &data, LineKey settings)
{
    // The service link is tested first, as in receive(), so it wins when the data line is
    // configured to the same baud rate and stop bits. Both service formats come to 11 bits.
    if (settings == serviceLine(iface))
        return iface == Interface::Rs232 ? 1 + 8 + 2 : 1 + 8 + 1 + 1; // 8N2, 8E1
    if (settings == data.key())
        return 1 + data.dataBits + (data.parity != 0 ? 1 : 0) + data.stopBits;
    // Settings of neither line say nothing about parity or data bits, so 8 bits without parity are
    // assumed: 10 bits with one stop bit.
    return 1 + 8 + settings.stopBits;
}

std::optional<QString> checkConfigBlock(const QByteArray &block, int model)
{
    // The size has to be checked first, since the checks below index up to byte 175.
    if (block.size() != zir::ConfigBlockSize)
        return QStringLiteral("block of %1 bytes").arg(block.size());
    const int speed = quint8(block[0]);
    // Model 01 ends at code 5, which is 4800 baud.
    const int maxSpeed = model == 1 ? 5 : 7;
    if (speed < 1 || speed > maxSpeed)
        return QStringLiteral("speed %1 not in 1 to %2").arg(speed).arg(maxSpeed);
    if (quint8(block[1]) > 2)
        return QStringLiteral("parity %1 not in 0 to 2").arg(quint8(block[1]));
    if (block[2] != 1 && block[2] != 2)
        return QStringLiteral("stop bits %1 not 1 or 2").arg(quint8(block[2]));
    if (quint8(block[3]) > 1)
        return QStringLiteral("data bits %1 not 0 or 1").arg(quint8(block[3]));
    // Byte 4 is not checked: finishPayload() takes it as the sync character, whatever its value.
    for (int i = 5; i < 175; ++i) {
        if (block[i] != 0x01)
            return QStringLiteral("byte %1 is %2, not 01").arg(i).arg(byteText(block[i]));
    }
    // The cast matters where char is signed: the byte FF would be -1 there and never equal 0xFF.
    if (quint8(block[175]) != 0xFF)
        return QStringLiteral("end mark is %1, not ff").arg(byteText(block[175]));
    return std::nullopt;
}

std::optional<QString> checkClockBlock(const QByteArray &block)
{
    if (block.size() != zir::ClockBlockSize)
        return QStringLiteral("block of %1 bytes").arg(block.size());
    int v[zir::ClockBlockSize];
    // The whole block has to be BCD, though only the first six values are used below.
    for (int i = 0; i < zir::ClockBlockSize; ++i) {
        const auto value = fromBcd(block[i]);
        if (!value)
            return QStringLiteral("byte %1 is %2, not BCD").arg(i).arg(byteText(block[i]));
        v[i] = *value;
    }
    // The order is day, month, year from 2000. QDate knows leap years: 29-02-24 passes, 29-02-23
    // is refused.
    if (!QDate::isValid(2000 + v[2], v[1], v[0]))
        return QStringLiteral("no date %1-%2-%3").arg(v[0]).arg(v[1]).arg(v[2]);
    if (!QTime::isValid(v[3], v[4], v[5]))
        return QStringLiteral("no time %1:%2:%3").arg(v[3]).arg(v[4]).arg(v[5]);
    return std::nullopt;
}

QDateTime clockFromBlock(const QByteArray &block)
{
    // A byte that is not BCD turns into 0 here, which as a day or month makes the date invalid.
    // Blocks from outside have to pass checkClockBlock() first.
    auto at = [&](int i) { return fromBcd(block[i]).value_or(0); };
    return naive(QDate(2000 + at(2), at(1), at(0)), QTime(at(3), at(4), at(5)));
}

QByteArray clockToBlock(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    QByteArray block;
    // The century is dropped, so clockFromBlock() gives back the same date only for the years 2000
    // to 2099. The last byte is sent as 0.
    for (int value : {d.day(), d.month(), d.year() % 100, t.hour(), t.minute(), t.second(), 0})
        block.append(char(toBcd(value)));
    return block;
}

qsizetype currentLineLength(const QByteArray &memory)
{
    const qsizetype cr = memory.indexOf(zir::CR);
    // Without a CR the whole memory counts as one line, so text whose end has not arrived can be
    // sent too.
    if (cr < 0)
        return memory.size();
    // For "ab\r\ncd" the CR is at 2 and the length is 4. A CR with something else behind it, or
    // nothing, ends the line by itself.
    if (cr + 1 < memory.size() && memory[cr + 1] == zir::LF)
        return cr + 2;
    return cr + 1;
}

QDateTime parseClockText(const QString &text)
{
    // The pattern checks the shape only: 31-02-25 matches and is turned down by isValid() below.
    // An invalid QDateTime is the answer to both kinds of bad text.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d{1,2})-(\d{1,2})-(\d{2})\s+(\d{1,2}):(\d{1,2}):(\d{1,2})\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    auto n = [&](int i) { return m.captured(i).toInt(); };
    const QDate date(2000 + n(3), n(2), n(1));
    const QTime time(n(4), n(5), n(6));
    if (!date.isValid() || !time.isValid())
        return {};
    return naive(date, time);
}

QString clockText(const QDateTime &time)
{
    return time.toString(QStringLiteral("dd-MM-yy hh:mm:ss"));
}

QByteArray testLine(qint64 number)
{
    // "**Testovací sekvence pro testování ZIR 01/02**" in Windows-1250.
    static const QByteArray text("**Testovac\xED sekvence pro testov\xE1n\xED ZIR 01/02**");
    // The second modulo keeps negative numbers in range: -1 becomes 9999, while 10001 becomes
    // 0001.
    const QByteArray n = QByteArray::number(((number % 10000) + 10000) % 10000).rightJustified(4, '0');
    return n + text + n + "\r\n";
}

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
    // Has to come before store() and topUp(), which work out the free room from the capacity.
    m_options.capacity = std::clamp<qsizetype>(m_options.capacity, 0, zir::MaxCapacity);
    m_options.junk = std::clamp(m_options.junk, 0, zir::MaxJunk);
    m_options.lateAckMs = std::clamp(m_options.lateAckMs, 0, zir::MaxLateAckMs);
    const LineKey service = serviceLine(m_options.interface);
    m_wireBaud = service.baud;
    // Bits times 1,000,000 are kept rather than the time per byte, so that the division by the
    // baud rate comes last and no fraction is lost: 11 bits at 9600 baud take 1145.83
    // microseconds.
    m_wireBitsUs = qint64(sim::bitsPerByte(m_options.interface, m_data, service)) * 1'000'000;
    if (options.clock.isValid()) {
        m_clockBase = naive(options.clock.date(), options.clock.time());
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        m_clockBase = naive(now.date(), now.time());
    }
    m_clockBaseUs = nowUs;
    // The preload is cut to the capacity and counted like received data, and the test lines go
    // behind it. The sink can be called from here on, before the constructor has returned.
    if (!options.preload.isEmpty())
        store(options.preload, nowUs);
    topUp(nowUs);
    // A seed of 0 in the options has been replaced by a random one; the event carries the seed
    // really used.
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
    // Settles what has expired before the new bytes are looked at; otherwise a late byte would
    // still be added to a block that has timed out.
    advance(nowUs);
    m_counters.received += bytes.size();
    // The chunk is judged as a whole, so data line settings from a block completed inside it apply
    // from the next chunk on.
    const bool service = settings == serviceLine(m_options.interface);
    const bool data = !service && settings == m_data.key();
    const QString line = service ? QStringLiteral("service") : data ? QStringLiteral("data") : QStringLiteral("error");
    emitEvent({{"t", nowUs}, {"ev", "rx"}, {"bytes", hex(bytes)}, {"baud", settings.baud},
               {"stop", settings.stopBits}, {"line", line}});
    if (service) {
        m_counters.commands += bytes.size();
        // A silent device still counts the bytes as commands, but neither answers nor changes its
        // state.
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
    // Inside a block each byte is data, even one with the value of STX or ACK, so this test has to
    // come before the search for a command.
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
        emitEvent({{"t", nowUs}, {"ev", "ignored"}, {"byte", byteText(byte)}, {"reason", "no command"}});
        return;
    }
    emitEvent({{"t", nowUs}, {"ev", "command"}, {"cmd", name}, {"byte", byteText(byte)}});

    if (byte == zir::STX) {
        // The window runs from the moment the ACK has gone out.
        m_windowEndUs = sendAck(nowUs) + zir::CommandWindowUs;
        m_phase = Phase::Window;
        return;
    }
    // Closes an open window, or advance() would send a line on top of the answer. handleCommand()
    // sets Payload if a block is to follow.
    m_phase = Phase::Idle;
    if (byte == zir::ACK) {
        // With no line outstanding an ACK removes nothing and just starts the sending.
        if (m_outstanding > 0) {
            const qsizetype dropped = std::min(m_outstanding, m_memory.size());
            m_memory.remove(0, dropped);
            m_outstanding = 0;
            ++m_counters.linesAcked;
            emitEvent({{"t", nowUs}, {"ev", "acked"}, {"count", dropped}, {"left", m_memory.size()}});
            // Refilling before sendLine() lets the feed supply the next line when the memory has
            // just run empty.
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
        emitEvent({{"t", nowUs}, {"ev", "ignored"}, {"byte", byteText(byte)},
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
        // The time is read when the command arrives, not when the block goes out, so a late ACK
        // makes the answer old by the same delay.
        QByteArray block = clockToBlock(clock(nowUs));
        qint64 due = lastDue(nowUs);
        QString garbled;
        if (m_garbage) {
            // The weights add up to 10: in 4 of 10 cases the block goes out unchanged.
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
        QJsonObject event{{"t", nowUs}, {"ev", "send"}, {"what", "clock"}, {"bytes", hex(block)}, {"at", at}};
        if (!garbled.isEmpty())
            event.insert("garbled", garbled);
        emitEvent(event);
        return;
    }
    }
    m_phase = Phase::Payload;
    m_payloadCommand = byte;
    m_payload.clear();
    // The timeout runs from the command until the first byte comes, then from the latest byte.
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
            // The new time counts from the last byte of the block.
            m_clockBaseUs = nowUs;
        }
        break;
    }
    // Nothing is sent to the host in either case. A refused block leaves the settings as they
    // were.
    if (refusal) {
        ++m_counters.refused;
        emitEvent({{"t", nowUs}, {"ev", "refused"}, {"kind", kind}, {"bytes", hex(m_payload)},
                   {"reason", *refusal}});
    } else {
        emitEvent({{"t", nowUs}, {"ev", "block"}, {"kind", kind}, {"bytes", hex(m_payload)}});
    }
    m_payload.clear();
}

void ZirLogic::advance(qint64 nowUs)
{
    // Bursts of garbage, once the device has been spoken to.
    if (m_garbage && m_counters.received > 0) {
        if (m_nextBurstUs < 0)
            m_nextBurstUs = nowUs + randomUs(5, 300);
        if (nowUs >= m_nextBurstUs) {
            // About 14 of 15 bursts are short, the others 100 to 800 bytes long.
            const int count = pick({14, 1}) == 0 ? std::uniform_int_distribution<int>(1, 24)(m_random)
                                                  : std::uniform_int_distribution<int>(100, 800)(m_random);
            const QByteArray burst = anyBytes(count);
            const qint64 at = m_queued;
            queue(burst, lastDue(nowUs));
            emitGarbage("burst", burst, at, nowUs);
            m_nextBurstUs = nowUs + randomUs(5, 300);
        }
    }
    if (m_phase == Phase::Window && nowUs >= m_windowEndUs) {
        // No command followed the STX: start or go on emptying.
        m_phase = Phase::Idle;
        // A line sent but not acknowledged is still in memory and goes out again, marked as a
        // repeat.
        sendLine(nowUs, m_outstanding > 0);
    } else if (m_phase == Phase::Payload && nowUs - m_payloadLastUs >= zir::BlockTimeoutUs) {
        m_phase = Phase::Idle;
        ++m_counters.refused;
        emitEvent({{"t", nowUs}, {"ev", "refused"}, {"kind", blockKind(m_payloadCommand)},
                   {"bytes", hex(m_payload)},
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

QByteArray ZirLogic::randomBytes(int count, char excluded1, char excluded2)
{
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out;
    // Draws again for an excluded value, so the result has exactly `count` bytes.
    while (out.size() < count) {
        const char b = char(byte(m_random));
        if (b != excluded1 && b != excluded2)
            out.append(b);
    }
    return out;
}

QByteArray ZirLogic::anyBytes(int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out(count, Qt::Uninitialized);
    for (char &b : out)
        b = char(byte(m_random));
    return out;
}

int ZirLogic::pick(std::initializer_list<int> weights)
{
    // Returns an index with the chance weight / sum. The draws share one generator, so a seed
    // repeats a run only if the draws come in the same order.
    return std::discrete_distribution<int>(weights.begin(), weights.end())(m_random);
}

qint64 ZirLogic::randomUs(int minMs, int maxMs)
{
    return std::uniform_int_distribution<qint64>(qint64(minMs) * 1000, qint64(maxMs) * 1000)(m_random);
}

void ZirLogic::emitGarbage(const char *what, const QByteArray &bytes, qint64 atOffset, qint64 nowUs)
{
    emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "garbage"}, {"why", what}, {"bytes", hex(bytes)},
               {"at", atOffset}});
}

qint64 ZirLogic::sendAck(qint64 nowUs)
{
    // Junk and ACK get the same due time; their order in the queue puts the junk first.
    const qint64 due = lastDue(nowUs + qint64(m_options.lateAckMs) * 1000);
    if (m_options.junk > 0) {
        // Without ACK and CR in the junk, the host cannot take it for the answer or for the end of
        // a line.
        const QByteArray junk = randomBytes(m_options.junk, zir::ACK, zir::CR);
        const qint64 at = m_queued;
        queue(junk, due);
        emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "junk"}, {"bytes", hex(junk)}, {"at", at}});
    }
    if (m_garbage)
        return garbledAck(due, nowUs);
    const qint64 at = m_queued;
    const qint64 out = queue(QByteArray(1, zir::ACK), due);
    emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "ack"}, {"bytes", "06"}, {"due", out}, {"at", at}});
    return out;
}

// An ACK as a bad line or a confused device delivers it. Returns when it has
// gone out, or would have.
qint64 ZirLogic::garbledAck(qint64 dueUs, qint64 nowUs)
{
    auto ackAt = [&](qint64 due) {
        const qint64 at = m_queued;
        const qint64 out = queue(QByteArray(1, zir::ACK), due);
        emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "ack"}, {"bytes", "06"}, {"due", out}, {"at", at}});
        return out;
    };
    auto garbage = [&](const char *why, int minCount, int maxCount) {
        const QByteArray bytes = anyBytes(std::uniform_int_distribution<int>(minCount, maxCount)(m_random));
        const qint64 at = m_queued;
        const qint64 out = queue(bytes, dueUs);
        emitGarbage(why, bytes, at, nowUs);
        return out;
    };
    // The weights add up to 22; the 10 of the first are a plain ACK, handled by the default case.
    switch (pick({10, 3, 2, 3, 2, 2})) {
    case 1:
        garbage("before an ACK", 1, 32);
        return ackAt(dueUs);
    case 2:
        ackAt(dueUs);
        return ackAt(dueUs);
    case 3:
        return ackAt(lastDue(nowUs + randomUs(50, 2500)));
    case 4:
        emitEvent({{"t", nowUs}, {"ev", "garble"}, {"what", "no ACK"}});
        // The due time is returned though nothing is sent, so after an STX the command window
        // still opens.
        return dueUs;
    case 5:
        return garbage("in place of an ACK", 1, 8);
    default:
        return ackAt(dueUs);
    }
}

// Queues a line, garbled when garbage is on.
void ZirLogic::queueLine(const QByteArray &line, qint64 nowUs)
{
    qint64 due = lastDue(nowUs);
    if (m_garbage) {
        switch (pick({6, 2, 1, 2})) {
        case 1:
            if (line.size() >= 2) {
                // In two or three pieces with pauses between them.
                const int pieces = std::uniform_int_distribution<int>(2, 3)(m_random);
                // Cuts lie inside the line. Two equal cuts give an empty piece, which adds nothing
                // to the stream.
                std::uniform_int_distribution<qsizetype> cut(1, line.size() - 1);
                QList<qsizetype> cuts{0, line.size()};
                for (int i = 1; i < pieces; ++i)
                    cuts << cut(m_random);
                std::sort(cuts.begin(), cuts.end());
                emitEvent({{"t", nowUs}, {"ev", "garble"}, {"what", "line in pieces"}});
                for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
                    queue(line.mid(cuts[i], cuts[i + 1] - cuts[i]), due);
                    // The delay counts from the start of the piece, so with pacing the sending of
                    // the piece uses up part of it.
                    due = lastDue(due) + randomUs(1, 150);
                }
                return;
            }
            break;
        case 2:
            due = lastDue(nowUs + randomUs(20, 800));
            emitEvent({{"t", nowUs}, {"ev", "garble"}, {"what", "line late"}});
            break;
        case 3: {
            const QByteArray bytes = anyBytes(std::uniform_int_distribution<int>(1, 24)(m_random));
            const qint64 at = m_queued;
            queue(bytes, due);
            emitGarbage("before a line", bytes, at, nowUs);
            break;
        }
        }
    }
    queue(line, due);
}

void ZirLogic::sendLine(qint64 nowUs, bool repeat)
{
    // Measured anew for a repeat too: a line sent without its CR may have grown since, and the
    // next ACK then removes the longer length.
    const qsizetype length = currentLineLength(m_memory);
    m_outstanding = length;
    if (length == 0) {
        emitEvent({{"t", nowUs}, {"ev", "empty"}});
        return;
    }
    if (m_options.noise) {
        const int count = std::uniform_int_distribution<int>(1, 16)(m_random);
        // Noise contains no CR, so it reaches the host as extra bytes in front of the line and not
        // as a line of its own.
        const QByteArray noise = randomBytes(count, zir::CR, zir::CR);
        const qint64 at = m_queued;
        queue(noise, lastDue(nowUs));
        emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "noise"}, {"bytes", hex(noise)}, {"at", at}});
    }
    const QByteArray line = m_memory.left(length);
    queueLine(line, nowUs);
    // The line's bytes are the last ones queued, whatever garbage went before.
    const qint64 at = m_queued - line.size();
    ++m_counters.linesSent;
    emitEvent({{"t", nowUs}, {"ev", "line"}, {"bytes", hex(line)}, {"repeat", repeat}, {"at", at}});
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
    // Only the clock depends on nowUs; the rest is as the last receive() or advance() left it.
    // "memory" gives the exact bytes, while "memoryText" reads them as Latin-1, which shows some
    // Windows-1250 letters differently.
    return QJsonObject{
        {"model", m_options.model == 1 ? "01" : "02"},
        {"interface", m_options.interface == Interface::Rs232 ? "rs232" : "rs485"},
        {"capacity", m_options.capacity},
        {"memoryBytes", m_memory.size()},
        {"memory", hex(m_memory)},
        {"memoryText", QString::fromLatin1(m_memory)},
        {"clock", clockText(clock(nowUs))},
        {"dataLine", dataLine},
        {"sync", m_sync},
        {"insertMode", m_insertMode},
        {"counters", counters},
    };
}

} // namespace orv::sim
