// The garbage of a misbehaving device (DeviceOptions::garbage): random
// bursts, and ACKs and lines garbled on their way out.

#include "sim/zirlogic.h"

#include <algorithm>

namespace orv::sim {

// Bursts of garbage at random moments, once the device has been spoken to.
void ZirLogic::garbageBurst(qint64 nowUs)
{
    if (m_garbage && m_counters.received > 0) {
        if (m_nextBurstUs < 0)
            m_nextBurstUs = nowUs + randomUs(5, 300);
        if (nowUs >= m_nextBurstUs) {
            const int count = pick({14, 1}) == 0 ? std::uniform_int_distribution<int>(1, 24)(m_random)
                                                  : std::uniform_int_distribution<int>(100, 800)(m_random);
            const QByteArray burst = anyBytes(count);
            const qint64 at = m_queued;
            queue(burst, lastDue(nowUs));
            emitGarbage("burst", burst, at, nowUs);
            m_nextBurstUs = nowUs + randomUs(5, 300);
        }
}
}

QByteArray ZirLogic::randomBytes(int count, char excluded1, char excluded2)
{
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out;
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
    return std::discrete_distribution<int>(weights.begin(), weights.end())(m_random);
}

qint64 ZirLogic::randomUs(int minMs, int maxMs)
{
    return std::uniform_int_distribution<qint64>(qint64(minMs) * 1000, qint64(maxMs) * 1000)(m_random);
}

void ZirLogic::emitGarbage(const char *what, const QByteArray &bytes, qint64 atOffset, qint64 nowUs)
{
    emitEvent({{"t", nowUs}, {"ev", "send"}, {"what", "garbage"}, {"why", what}, {"bytes", hexBytes(bytes)},
               {"at", atOffset}});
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
                std::uniform_int_distribution<qsizetype> cut(1, line.size() - 1);
                QList<qsizetype> cuts{0, line.size()};
                for (int i = 1; i < pieces; ++i)
                    cuts << cut(m_random);
                std::sort(cuts.begin(), cuts.end());
                emitEvent({{"t", nowUs}, {"ev", "garble"}, {"what", "line in pieces"}});
                for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
                    queue(line.mid(cuts[i], cuts[i + 1] - cuts[i]), due);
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

} // namespace orv::sim
