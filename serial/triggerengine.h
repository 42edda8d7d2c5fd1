#pragma once
// The receive side of the serial port, without the port: the received bytes
// with their positions in the stream, the triggers and the patterns the data
// triggers look for, and the events in the order the port delivers them. It
// does no I/O and knows no clock: the port tells it what happened (bytes
// arrived, the reader took some, a timer ran out, the port closed) and asks it
// for the next event whenever it may deliver one.
//
// Positions count the bytes of the stream since the port was opened:
// readPos() is the oldest unread byte, recvPos() the end of what has arrived;
// the bytes between them wait to be read, however many there are. A data
// trigger's event sits where its pattern starts, a timer's at the end of the
// stream when it ran out. The rules of delivery:
//  - Unread bytes in front of the next event that were not reported yet are
//    reported first, by a data-available event that counts every unread byte
//    in front of that event, those reported before and left unread included;
//    a count holds at most 65535, the rest comes in a further event. Bytes a
//    reader leaves unread are not reported again until more arrive; once a
//    full count of 65535 has been reported and left unread, nothing more is
//    reported, and no event behind those bytes delivered, until the reader
//    takes some.
//  - Data and timer events come in the order in which they arose; the matches
//    found in one arrival of bytes in the order of their positions (and of
//    their handles at one position).
//  - A pattern is looked for in the stream from the moment its trigger was
//    added, across arrivals; matches of one trigger do not overlap.
//  - Closing the port drops the unread bytes and withdraws the data-available
//    and data-trigger events; timer expiries stay, in front of whatever the
//    next opening receives. Triggers stay, and look at the next stream from
//    its start.

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace orv {

class TriggerEngine {
public:
    struct Event {
        enum Kind { Avail, Data, Timer };
        Kind kind;
        // Avail: the count of bytes; Data, Timer: the trigger's handle.
        quint16 value;
        // Avail: the first byte counted (the oldest unread); Data: where the
        // pattern starts; Timer: the end of the stream when it ran out.
        qint64 pos;
        friend bool operator==(const Event &, const Event &) = default;
    };
    enum class TriggerKind { None, Data, Timer };

    // The stream.
    void received(const QByteArray &bytes);
    qint64 unread() const { return m_rx.size() - m_rxHead; }
    // Takes the `count` oldest unread bytes into `data` when that many wait;
    // otherwise takes nothing and returns false. Taking bytes can make an
    // event due (see hasEvent()).
    bool take(char *data, qint64 count);
    // The port has closed: see above.
    void closed();
    qint64 readPos() const { return m_readPos; }
    qint64 recvPos() const { return m_recvPos; }

    // Triggers, each known by a handle that is non-zero and unique among the
    // triggers that exist.
    // An empty pattern makes no trigger: 0.
    quint16 addDataTrigger(const QByteArray &pattern, bool ignoreCase);
    quint16 addTimerTrigger();
    TriggerKind kindOf(quint16 handle) const;
    // The timer `handle` has run out; nothing for a handle that is no timer.
    void timerExpired(quint16 handle);
    // The timer `handle` is armed anew or disarmed: an expiry of it not yet
    // delivered is withdrawn.
    void timerReset(quint16 handle);
    // Drops the trigger and its events not yet delivered; returns what it was.
    TriggerKind removeTrigger(quint16 handle);

    // Delivery.
    bool hasEvent() const;
    // The next event to deliver, taken off; none when nothing waits.
    std::optional<Event> nextEvent();

private:
    struct DataTrigger {
        QByteArray pattern;         // case-folded already when ignoreCase
        bool ignoreCase = false;
        qint64 searchFrom = 0;      // a match may not start before this
    };
    struct Pending {
        Event::Kind kind;           // Data or Timer
        quint16 handle;
        qint64 pos;
    };

    void findPatterns(const QByteArray &chunk, qint64 chunkStart);
    qint64 availableTo() const;
    void dropPending(quint16 handle);
    quint16 newHandle();

    QByteArray m_rx;                // from m_rxHead on, the unread bytes: readPos to recvPos
    qsizetype m_rxHead = 0;
    qint64 m_readPos = 0;
    qint64 m_recvPos = 0;
    qint64 m_reportedTo = 0;        // how far data-available events have counted
    QByteArray m_history;           // the last bytes received, for patterns split across arrivals
    std::map<quint16, DataTrigger> m_dataTriggers;
    std::set<quint16> m_timers;
    quint16 m_lastHandle = 0;
    std::deque<Pending> m_pending;
};

} // namespace orv
