#include "serial/triggerengine.h"

#include "core/foldcase.h"

#include <algorithm>
#include <vector>

namespace orv {

namespace {
// The largest count a data-available event can carry.
constexpr qint64 MaxCount = 0xFFFF;
// How many bytes taken the receive buffer may hold in front of the unread ones.
constexpr qsizetype CompactAt = 4096;
} // namespace

// ---- the stream -------------------------------------------------------------

void TriggerEngine::received(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 chunkStart = m_recvPos;
    m_rx += bytes;
    m_recvPos += bytes.size();
    findPatterns(bytes, chunkStart);
}

bool TriggerEngine::take(char *data, qint64 count)
{
    if (count <= 0)
        return true;
    if (unread() < count)
        return false;
    std::copy_n(m_rx.constData() + m_rxHead, count, data);
    m_rxHead += count;
    m_readPos += count;
    // The bytes taken are dropped once they are the larger part of the
    // buffer, so that many small reads of a long stream stay cheap.
    if (m_rxHead == m_rx.size()) {
        m_rx.resize(0);
        m_rxHead = 0;
    } else if (m_rxHead > CompactAt && m_rxHead * 2 > m_rx.size()) {
        m_rx.remove(0, m_rxHead);
        m_rxHead = 0;
    }
    return true;
}

void TriggerEngine::closed()
{
    m_rx.clear();
    m_rxHead = 0;
    m_history.clear();
    m_readPos = m_recvPos = m_reportedTo = 0;
    for (auto &[handle, t] : m_dataTriggers)
        t.searchFrom = 0;
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [](const Pending &p) { return p.kind == Event::Data; }),
                    m_pending.end());
    // The stream positions start again at 0; a timer's expiry stays in front
    // of whatever the next opening receives.
    for (Pending &p : m_pending)
        p.pos = 0;
}

// Looks for every data trigger's pattern in the bytes of `chunk`, which start
// at `chunkStart`, including matches that began in bytes received before.
void TriggerEngine::findPatterns(const QByteArray &chunk, qint64 chunkStart)
{
    qsizetype longest = 1;
    for (const auto &[handle, t] : m_dataTriggers)
        longest = std::max(longest, t.pattern.size());

    // The bytes from `windowStart` to recvPos: the tail kept from earlier
    // arrivals, then this one.
    const QByteArray window = m_history + chunk;
    const qint64 windowStart = chunkStart - m_history.size();

    std::vector<Pending> found;
    for (auto &[handle, t] : m_dataTriggers) {
        const qsizetype len = t.pattern.size();
        const char *pattern = t.pattern.constData();
        qint64 pos = std::max({t.searchFrom, windowStart, chunkStart - len + 1});
        while (pos + len <= m_recvPos) {
            const char *at = window.constData() + (pos - windowStart);
            bool match = true;
            for (qsizetype i = 0; i < len && match; ++i)
                match = (t.ignoreCase ? foldCase(at[i]) : at[i]) == pattern[i];
            if (match) {
                found.push_back({Event::Data, handle, pos});
                t.searchFrom = pos + len;
                pos += len;
            } else {
                ++pos;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Pending &a, const Pending &b) { return a.pos < b.pos; });
    m_pending.insert(m_pending.end(), found.begin(), found.end());

    m_history = window.right(std::min<qsizetype>(longest - 1, window.size()));
}

// ---- triggers ---------------------------------------------------------------

quint16 TriggerEngine::addDataTrigger(const QByteArray &pattern, bool ignoreCase)
{
    if (pattern.isEmpty())
        return 0;
    DataTrigger trigger;
    trigger.ignoreCase = ignoreCase;
    trigger.pattern = pattern;
    if (ignoreCase)
        std::transform(trigger.pattern.begin(), trigger.pattern.end(), trigger.pattern.begin(), foldCase);
    // Only what arrives from now on can set the trigger off.
    trigger.searchFrom = m_recvPos;
    const quint16 handle = newHandle();
    m_dataTriggers.emplace(handle, trigger);
    return handle;
}

quint16 TriggerEngine::addTimerTrigger()
{
    const quint16 handle = newHandle();
    m_timers.insert(handle);
    return handle;
}

TriggerEngine::TriggerKind TriggerEngine::kindOf(quint16 handle) const
{
    if (m_dataTriggers.count(handle))
        return TriggerKind::Data;
    return m_timers.count(handle) ? TriggerKind::Timer : TriggerKind::None;
}

void TriggerEngine::timerExpired(quint16 handle)
{
    if (m_timers.count(handle))
        m_pending.push_back({Event::Timer, handle, m_recvPos});
}

void TriggerEngine::timerReset(quint16 handle)
{
    if (m_timers.count(handle))
        dropPending(handle);
}

TriggerEngine::TriggerKind TriggerEngine::removeTrigger(quint16 handle)
{
    const TriggerKind kind = kindOf(handle);
    if (kind == TriggerKind::None)
        return kind;
    m_dataTriggers.erase(handle);
    m_timers.erase(handle);
    dropPending(handle);
    return kind;
}

void TriggerEngine::dropPending(quint16 handle)
{
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [handle](const Pending &p) { return p.handle == handle; }),
                    m_pending.end());
}

quint16 TriggerEngine::newHandle()
{
    do {
        ++m_lastHandle;
    } while (m_lastHandle == 0 || m_dataTriggers.count(m_lastHandle) || m_timers.count(m_lastHandle));
    return m_lastHandle;
}

// ---- delivery ---------------------------------------------------------------

// Where the next data-available event would end: at the next event, or as
// far as a count reaches from the oldest unread byte.
qint64 TriggerEngine::availableTo() const
{
    const qint64 next = m_pending.empty() ? m_recvPos : m_pending.front().pos;
    return std::min(next, m_readPos + MaxCount);
}

bool TriggerEngine::hasEvent() const
{
    const qint64 counted = std::max(m_reportedTo, m_readPos);
    if (counted < availableTo())
        return true;
    // The next event, once every byte in front of it has been counted. With
    // more unread bytes in front of it than a count holds, it waits until
    // the reader takes some.
    return !m_pending.empty() && m_pending.front().pos <= counted;
}

std::optional<TriggerEngine::Event> TriggerEngine::nextEvent()
{
    if (!hasEvent())
        return std::nullopt;
    const qint64 end = availableTo();
    if (std::max(m_reportedTo, m_readPos) < end) {
        // Unread bytes in front of the next event that were not reported
        // yet, with those reported before and left unread.
        const Event avail{Event::Avail, quint16(end - m_readPos), m_readPos};
        m_reportedTo = end;
        return avail;
    }
    const Pending p = m_pending.front();
    m_pending.pop_front();
    return Event{p.kind, p.handle, p.pos};
}

} // namespace orv
