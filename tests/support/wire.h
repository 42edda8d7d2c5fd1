#pragma once
// What reached a simulated device, read from its events: the bytes on the
// wire with the line settings they arrived at.

#include "sim/zirdevice.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace orvtest {

struct Wire {
    QByteArray bytes;              // everything received, in order
    QSet<QString> settings;        // "9600/2" and the like, as the device saw them
    QSet<QString> lines;           // "service", "data", "error"
};

inline Wire received(const orv::sim::ZirDevice &device, qsizetype from = 0)
{
    Wire wire;
    for (const QJsonObject &e : device.events(from)) {
        if (e.value(QStringLiteral("ev")).toString() != QStringLiteral("rx"))
            continue;
        wire.bytes += QByteArray::fromHex(e.value(QStringLiteral("bytes")).toString().toLatin1());
        wire.settings << QStringLiteral("%1/%2").arg(e.value(QStringLiteral("baud")).toInt())
                             .arg(e.value(QStringLiteral("stop")).toInt());
        wire.lines << e.value(QStringLiteral("line")).toString();
    }
    return wire;
}

// The command bytes the device took, in order, without the blocks.
inline QByteArray commands(const orv::sim::ZirDevice &device)
{
    QByteArray out;
    for (const QJsonObject &e : device.events())
        if (e.value(QStringLiteral("ev")).toString() == QStringLiteral("command"))
            out += QByteArray::fromHex(e.value(QStringLiteral("byte")).toString().toLatin1());
    return out;
}

// The blocks the device took, each as "kind:hex".
inline QStringList blocks(const orv::sim::ZirDevice &device, qsizetype from = 0)
{
    QStringList out;
    for (const QJsonObject &e : device.events(from)) {
        const QString ev = e.value(QStringLiteral("ev")).toString();
        if (ev == QStringLiteral("block") || ev == QStringLiteral("refused"))
            out << (ev == QStringLiteral("refused") ? QStringLiteral("refused ") : QString())
                       + e.value(QStringLiteral("kind")).toString() + QLatin1Char(':')
                       + e.value(QStringLiteral("bytes")).toString().remove(QLatin1Char(' '));
    }
    return out;
}

} // namespace orvtest
