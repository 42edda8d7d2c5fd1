// Fuzzes the receive side of the serial port: the received stream, the
// triggers and the order of their events, driven without a line by a script
// of what happens to the port, and checked against a plain model that keeps
// the whole stream and searches all of it anew.
//
// Input: a script of steps. Each step is one byte, its value modulo 10 naming
// it, followed by the bytes it needs:
//   0 bytes arrive        a length byte L, then L bytes
//   1 many bytes arrive   a byte n: (n + 1) * 512 bytes
//   2 the reader takes    a byte n: n bytes, all or none
//   3 one event           the next event is delivered; the data-available
//                         handler reads what it is told of when bit 7 of the
//                         step byte is set
//   4 a timer runs out    a byte choosing the timer
//   5 a timer is re-armed a byte choosing the timer
//   6 the port closes
//   7 a data trigger      a byte: bit 7 ignores case, bits 0-1 the length - 1;
//                         then that many pattern bytes
//   8 a timer trigger
//   9 a trigger goes      a byte choosing among the handles ever given out
// Bytes received and pattern bytes fall mostly on a few letters (in both
// cases, accented among them), CR among them, so that patterns match.
//
// Promises checked: every byte taken is the next one of the stream; a
// data-available event counts from the oldest unread byte, between 1 and
// 65535 bytes and no more than wait unread, at least one of them not counted
// before, and never past the next event; data and timer events come in the
// order the model expects (as they arose; one arrival's matches by position)
// and only once every byte in front of them has been counted or read; each
// data event sits where a plain search of the whole stream (QByteArray's
// indexOf) finds its pattern; close withdraws
// the data events and keeps the timers'; once the events stop, with a reader
// that takes what it is told of, every byte has been reported and read and
// nothing the model expects is left.

#include "check.h"
#include "core/foldcase.h"
#include "serial/triggerengine.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace {

using orv::TriggerEngine;
using Event = TriggerEngine::Event;

constexpr qint64 MaxStream = 1 << 18;
constexpr std::size_t MaxTriggers = 16;
constexpr qint64 MaxCount = 0xFFFF;

char letter(std::uint8_t b)
{
    static const char alphabet[] = {'a', 'A', 'b', 'B', '\r', '\xc1', '\xe1'};
    return b >= 0xF0 ? char(b) : alphabet[b % sizeof alphabet];
}

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

struct Expected {
    Event::Kind kind;
    quint16 handle;
    qint64 pos;
};

struct ModelTrigger {
    QByteArray pattern;
    bool ignoreCase = false;
    qint64 nextFrom = 0;    // where a match may start at the earliest
};

class Run {
public:
    explicit Run(const QString &input) : input(input) {}

    void received(const QByteArray &bytes)
    {
        if (stream.size() + bytes.size() > MaxStream)
            return;
        stream += bytes;
        folded += fold(bytes);
        engine.received(bytes);
        std::vector<Expected> found;
        for (auto &[handle, t] : triggers) {
            const QByteArray &in = t.ignoreCase ? folded : stream;
            const QByteArray pattern = t.ignoreCase ? fold(t.pattern) : t.pattern;
            for (qsizetype p; (p = in.indexOf(pattern, t.nextFrom)) >= 0; t.nextFrom = p + pattern.size())
                found.push_back({Event::Data, handle, p});
            t.nextFrom = std::max(t.nextFrom, stream.size() - pattern.size() + 1);
        }
        std::stable_sort(found.begin(), found.end(), [](const Expected &a, const Expected &b) { return a.pos < b.pos; });
        expected.insert(expected.end(), found.begin(), found.end());
    }

    void take(qint64 count)
    {
        QByteArray bytes(count, '\0');
        const bool took = engine.take(bytes.data(), count);
        FUZZ_CHECK(took == (count <= stream.size() - readPos), input);
        if (!took)
            return;
        FUZZ_CHECK(bytes == stream.mid(readPos, count), input);
        readPos += count;
        FUZZ_CHECK(engine.readPos() == readPos && engine.unread() == stream.size() - readPos, input);
    }

    // Delivers one event; false when none is due.
    bool deliver(bool handlerReads)
    {
        const bool due = engine.hasEvent();
        const std::optional<Event> event = engine.nextEvent();
        FUZZ_CHECK(event.has_value() == due, input);
        const qint64 counted = std::max(reportedTo, readPos);
        const qint64 next = expected.empty() ? stream.size() : expected.front().pos;
        if (!event) {
            // Nothing held back: every byte in front of the next event is
            // counted, as far as a count reaches, and the event is not due.
            FUZZ_CHECK(counted >= std::min(next, readPos + MaxCount), input);
            FUZZ_CHECK(expected.empty() || expected.front().pos > counted, input);
            return false;
        }
        if (event->kind == Event::Avail) {
            const qint64 count = event->value;
            FUZZ_CHECK(event->pos == readPos, input);
            FUZZ_CHECK(count >= 1 && count <= MaxCount && count <= stream.size() - readPos, input);
            FUZZ_CHECK(readPos + count > counted, input);
            FUZZ_CHECK(readPos + count <= next, input);
            FUZZ_CHECK(readPos + count == next || count == MaxCount, input);
            reportedTo = readPos + count;
            if (handlerReads)
                take(count);
            return true;
        }
        FUZZ_CHECK(!expected.empty(), input);
        const Expected want = expected.front();
        expected.pop_front();
        FUZZ_CHECK(event->kind == want.kind && event->value == want.handle && event->pos == want.pos, input);
        FUZZ_CHECK(event->pos <= counted, input);
        if (event->kind == Event::Data) {
            const auto it = triggers.find(event->value);
            FUZZ_CHECK(it != triggers.end() && matches(it->second, event->pos), input);
        }
        return true;
    }

    void closed()
    {
        engine.closed();
        stream.clear();
        folded.clear();
        readPos = reportedTo = 0;
        for (auto &[handle, t] : triggers)
            t.nextFrom = 0;
        std::erase_if(expected, [](const Expected &e) { return e.kind == Event::Data; });
        for (Expected &e : expected)
            e.pos = 0;
    }

    void addDataTrigger(const QByteArray &pattern, bool ignoreCase)
    {
        if (triggers.size() + timers.size() >= MaxTriggers)
            return;
        const quint16 handle = engine.addDataTrigger(pattern, ignoreCase);
        checkNewHandle(handle);
        triggers[handle] = {pattern, ignoreCase, stream.size()};
    }

    void addTimerTrigger()
    {
        if (triggers.size() + timers.size() >= MaxTriggers)
            return;
        const quint16 handle = engine.addTimerTrigger();
        checkNewHandle(handle);
        timers.insert(handle);
    }

    quint16 timerAt(std::uint8_t index) const
    {
        if (timers.empty())
            return 0;
        return *std::next(timers.begin(), index % timers.size());
    }

    void timerExpired(quint16 handle)
    {
        engine.timerExpired(handle);
        if (timers.count(handle))
            expected.push_back({Event::Timer, handle, stream.size()});
    }

    void timerReset(quint16 handle)
    {
        engine.timerReset(handle);
        if (timers.count(handle))
            dropExpected(handle);
    }

    void remove(std::uint8_t index)
    {
        const quint16 handle = given.empty() ? index : given[index % given.size()];
        const auto want = triggers.count(handle) ? TriggerEngine::TriggerKind::Data
                          : timers.count(handle) ? TriggerEngine::TriggerKind::Timer
                                                 : TriggerEngine::TriggerKind::None;
        FUZZ_CHECK(engine.kindOf(handle) == want, input);
        FUZZ_CHECK(engine.removeTrigger(handle) == want, input);
        triggers.erase(handle);
        timers.erase(handle);
        dropExpected(handle);
    }

    // Delivers until nothing is due, the handler reading what it is told of;
    // then the reader takes what is left and the events go on.
    void drain()
    {
        // Every event counts at least one byte or takes an expected event.
        const qint64 bound = stream.size() + qint64(expected.size()) + 2;
        qint64 delivered = 0;
        for (;;) {
            while (deliver(true))
                FUZZ_CHECK(++delivered <= bound, input);
            // Every byte has been told of, or a full count waits unread.
            FUZZ_CHECK(std::max(reportedTo, readPos) == stream.size() || reportedTo == readPos + MaxCount, input);
            if (readPos == stream.size())
                break;
            take(stream.size() - readPos);
        }
        FUZZ_CHECK(expected.empty(), input);
    }

private:
    static QByteArray fold(QByteArray bytes)
    {
        std::transform(bytes.begin(), bytes.end(), bytes.begin(), orv::foldCase);
        return bytes;
    }

    bool matches(const ModelTrigger &t, qint64 pos) const
    {
        const QByteArray at = stream.mid(pos, t.pattern.size());
        return t.ignoreCase ? fold(at) == fold(t.pattern) : at == t.pattern;
    }

    void checkNewHandle(quint16 handle)
    {
        FUZZ_CHECK(handle != 0 && !triggers.count(handle) && !timers.count(handle), input);
        given.push_back(handle);
    }

    void dropExpected(quint16 handle)
    {
        std::erase_if(expected, [handle](const Expected &e) { return e.handle == handle; });
    }

    const QString &input;
    TriggerEngine engine;
    QByteArray stream;                      // what this opening has received
    QByteArray folded;                      // the same, case folded
    qint64 readPos = 0;
    qint64 reportedTo = 0;                  // how far counts have reached
    std::map<quint16, ModelTrigger> triggers;
    std::set<quint16> timers;
    std::vector<quint16> given;
    std::deque<Expected> expected;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex(' '));
    Run run(input);
    Reader script(data, size);
    while (!script.atEnd()) {
        const std::uint8_t step = script.next();
        switch (step % 10) {
        case 0: {
            QByteArray bytes(script.next(), '\0');
            for (char &c : bytes)
                c = letter(script.next());
            run.received(bytes);
            break;
        }
        case 1: {
            const int n = script.next();
            QByteArray bytes((n + 1) * 512, '\0');
            // Filler that no pattern holds, with a letter now and then.
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = i % 61 == 0 ? letter(std::uint8_t(i / 61 + n)) : 'z';
            run.received(bytes);
            break;
        }
        case 2: run.take(script.next()); break;
        case 3: run.deliver(step & 0x80); break;
        case 4: run.timerExpired(run.timerAt(script.next())); break;
        case 5: run.timerReset(run.timerAt(script.next())); break;
        case 6: run.closed(); break;
        case 7: {
            const std::uint8_t how = script.next();
            QByteArray pattern(1 + (how & 3), '\0');
            for (char &c : pattern)
                c = letter(script.next());
            run.addDataTrigger(pattern, how & 0x80);
            break;
        }
        case 8: run.addTimerTrigger(); break;
        case 9: run.remove(script.next()); break;
        }
    }
    run.drain();
    return 0;
}
