#pragma once
// What the garbage runs share: the seeds to run, message boxes held open for
// a while as a user would (so that the program's events go on meanwhile) and
// watched for one opening on top of another, and the bytes a device with
// garbage on put on the line, read back from its events.

#include "formfixture.h"
#include "testutil.h"
#include "sim/zirdevice.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <random>

namespace orvtest {

// The seeds of a run: ORVELIN_GARBAGE_SEEDS="FIRST:COUNT" (scripts/garbage.sh),
// or the ones given.
inline QList<quint32> garbageSeeds(QList<quint32> fallback)
{
    const QString given = qEnvironmentVariable("ORVELIN_GARBAGE_SEEDS");
    const QStringList parts = given.split(QLatin1Char(':'));
    bool firstOk = false, countOk = false;
    const quint32 first = parts.value(0).toUInt(&firstOk);
    const int count = parts.value(1).toInt(&countOk);
    if (parts.size() != 2 || !firstOk || !countOk || first == 0 || count <= 0)
        return fallback;
    QList<quint32> seeds;
    for (int i = 0; i < count; ++i)
        seeds << first + quint32(i);
    return seeds;
}

// One row a seed, in a column "seed".
inline void seedRows(const QList<quint32> &fallback)
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : garbageSeeds(fallback))
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

// The dice of one seed: a run's plan and its moments come from the seed alone.
struct Dice {
    explicit Dice(quint32 seed) : engine(seed) {}
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(engine) < percent; }
    int between(int min, int max) { return std::uniform_int_distribution<int>(min, max)(engine); }
    std::mt19937 engine;
};

// A device that puts garbage on the line as `seed` has it, paced on half of
// the seeds, reached through a link in `dir`.
inline orv::sim::DeviceOptions garbageDevice(quint32 seed, const QTemporaryDir &dir, Dice &dice)
{
    orv::sim::DeviceOptions options;
    options.garbage = true;
    options.seed = seed;
    options.pace = dice.chance(50);
    options.linkPath = dir.filePath(QStringLiteral("zir"));
    return options;
}

// Runs the event loop for `msecs`, as while a user thinks.
inline void runFor(int msecs)
{
    runUntil([] { return false; }, msecs);
}

// The program's message boxes, each held open for a random time while the
// event loop runs, as a modal box's does; a box that opens while another is
// open is counted.
class Boxes {
public:
    explicit Boxes(quint32 seed) : m_random(seed)
    {
        orv::Messages::setResponder([this](const orv::Messages::Record &record) {
            shown << record;
            if (!m_open.isEmpty()) {
                ++stacked;
                qWarning("a box opened on a box: \"%s\" over \"%s\"", qPrintable(record.text),
                         qPrintable(m_open.last()));
            }
            m_open << record.text;
            QEventLoop loop;
            QTimer::singleShot(std::uniform_int_distribution<int>(0, 250)(m_random), &loop, &QEventLoop::quit);
            loop.exec();
            m_open.removeLast();
            return orv::Messages::Answer::Ok;
        });
    }
    ~Boxes() { orv::Messages::setResponder({}); }

    bool open() const { return !m_open.isEmpty(); }
    QStringList texts(qsizetype from = 0) const
    {
        QStringList out;
        for (qsizetype i = from; i < shown.size(); ++i)
            out << shown[i].text;
        return out;
    }

    QList<orv::Messages::Record> shown;
    int stacked = 0;

private:
    std::mt19937 m_random;
    QStringList m_open;             // the boxes open, the last one on top
};

// The device's last events but its writes, one a line, for a failure.
inline void showLastEvents(const orv::sim::ZirDevice &device, qsizetype count)
{
    QStringList out;
    for (const QJsonObject &e : device.events()) {
        if (e.value(QStringLiteral("ev")) != QLatin1String("tx"))
            out << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)).left(160);
    }
    qWarning("the device's last events:\n%s", qPrintable(out.mid(std::max<qsizetype>(out.size() - count, 0)).join('\n')));
}

// Bytes 10, 13 and 31 to 255 are what an emptying keeps of what it receives.
inline QByteArray kept(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 10 || b == 13 || b >= 31)
            out += c;
    }
    return out;
}

// What the device wrote to the line, read from its "tx" events: before its
// hang-up and after its return (everything, when it did not hang up), with
// the offsets in its output stream where each part starts, and the lines it
// sent and had acknowledged.
struct Written {
    QByteArray before, after;
    qint64 afterAt = -1;            // -1: no return
    bool hungUp = false;
    struct Line {
        qint64 at;
        QByteArray bytes;
    };
    QList<Line> acked;              // the lines the device dropped on an ACK
    QString error;                  // offsets with a gap, or bytes that do not match
};

inline Written written(const orv::sim::ZirDevice &device)
{
    Written w;
    qint64 next = 0;
    std::optional<Written::Line> sent;
    for (const QJsonObject &e : device.events()) {
        const QString ev = e.value(QStringLiteral("ev")).toString();
        if (ev == QLatin1String("hangup")) {
            w.hungUp = true;
        } else if (ev == QLatin1String("return")) {
            w.afterAt = -2;
        } else if (ev == QLatin1String("line")) {
            sent = Written::Line{e.value(QStringLiteral("at")).toInteger(),
                                 QByteArray::fromHex(e.value(QStringLiteral("bytes")).toString().toLatin1())};
        } else if (ev == QLatin1String("acked") && sent) {
            w.acked << *sent;
        } else if (ev == QLatin1String("tx")) {
            const qint64 at = e.value(QStringLiteral("at")).toInteger();
            const QByteArray bytes = QByteArray::fromHex(e.value(QStringLiteral("bytes")).toString().toLatin1());
            if (w.afterAt == -2)
                w.afterAt = next = at;
            if (at != next && w.error.isEmpty())
                w.error = QStringLiteral("a gap in the writes at offset %1").arg(next);
            next = at + bytes.size();
            (w.afterAt >= 0 ? w.after : w.before) += bytes;
        }
    }
    if (w.afterAt == -2)
        w.afterAt = next;
    return w;
}

// The capture file an emptying must have written, given what the device wrote
// (all of it reached the program, but for a stretch lost at a hang-up): the
// kept bytes of what was received, up to its last line end. On success
// `receivedBefore` is how much of what was written before the hang-up the
// program got, as far as the file tells. Returns why the file is not one of
// those that can be, or nothing.
inline std::optional<QString> checkCapture(const QByteArray &file, const Written &w, qint64 *receivedBefore)
{
    const QByteArray before = kept(w.before), after = kept(w.after);
    auto rawLength = [&](qsizetype keptCount) {
        qint64 n = 0, raw = 0;
        while (n < keptCount && raw < w.before.size()) {
            const auto b = static_cast<unsigned char>(w.before[raw++]);
            n += (b == 10 || b == 13 || b >= 31) ? 1 : 0;
        }
        return raw;
    };
    auto describe = [&](const QByteArray &expected) {
        qsizetype i = 0;
        while (i < file.size() && i < expected.size() && file[i] == expected[i])
            ++i;
        return QStringLiteral("the file (%1 bytes) differs from the expected one (%2 bytes) from byte %3: %4 / %5")
            .arg(file.size())
            .arg(expected.size())
            .arg(i)
            .arg(QString::fromLatin1(file.mid(i, 24).toHex(' ')), QString::fromLatin1(expected.mid(i, 24).toHex(' ')));
    };
    if (!w.hungUp || w.afterAt < 0) {
        // All that was written before any hang-up was received, or, with a
        // hang-up and no return, a first part of it.
        // Each line goes with its CR; what follows the last CR waits.
        const qsizetype lastCr = before.lastIndexOf('\r');
        const QByteArray expected = before.left(lastCr + 1);
        if (!w.hungUp) {
            if (file != expected)
                return describe(expected);
            *receivedBefore = w.before.size();
            return std::nullopt;
        }
        if (!expected.startsWith(file) || (!file.isEmpty() && !file.endsWith('\r')))
            return describe(expected);
        *receivedBefore = rawLength(file.size());
        return std::nullopt;
    }
    // A first part of what was written before the hang-up, then everything
    // after the return.
    const qsizetype lastCr = after.lastIndexOf('\r');
    if (lastCr < 0) {
        // No line end after the return: the file ends at a line end before it.
        if (!before.startsWith(file) || (!file.isEmpty() && !file.endsWith('\r')))
            return describe(before.left(file.size()));
        *receivedBefore = rawLength(file.size());
        return std::nullopt;
    }
    const qsizetype first = file.size() - (lastCr + 1);
    if (first < 0 || first > before.size())
        return QStringLiteral("the file (%1 bytes) is too short or too long for what was written").arg(file.size());
    const QByteArray expected = before.left(first) + after.left(lastCr + 1);
    if (file != expected)
        return describe(expected);
    *receivedBefore = rawLength(first);
    return std::nullopt;
}

// Every line the device dropped on an ACK is in the capture file, where the
// bytes received put it, unless it was lost on the line at the hang-up (the
// device dropped it on an ACK the program gave to a line end of garbage,
// before it had arrived); those are counted in `lost`. Returns why not, or
// nothing.
inline std::optional<QString> checkAckedLines(const QByteArray &file, const Written &w, qint64 receivedBefore,
                                              int *lost)
{
    const qsizetype keptBefore = kept(w.before.left(receivedBefore)).size();
    *lost = 0;
    for (const Written::Line &line : w.acked) {
        const qint64 end = line.at + line.bytes.size();
        qsizetype pos;
        if (end <= receivedBefore)
            pos = kept(w.before.left(line.at)).size();
        else if (w.afterAt >= 0 && line.at >= w.afterAt && end <= w.afterAt + w.after.size())
            pos = keptBefore + kept(w.after.left(line.at - w.afterAt)).size();
        else if (w.hungUp) {
            ++*lost;
            continue;
        } else {
            return QStringLiteral("the line at offset %1 was acknowledged and never written").arg(line.at);
        }
        // The line with the CR that ended it.
        const QByteArray text = kept(line.bytes.left(line.bytes.indexOf('\r') + 1));
        if (file.mid(pos, text.size()) != text)
            return QStringLiteral("the line at offset %1 (%2) is not in the file at %3")
                .arg(line.at)
                .arg(QString::fromLatin1(line.bytes.left(40).toHex(' ')))
                .arg(pos);
    }
    return std::nullopt;
}

} // namespace orvtest
