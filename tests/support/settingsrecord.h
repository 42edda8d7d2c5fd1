#pragma once
// The settings file's record as the tests write it: nine indexes of four
// bytes each, lowest byte first, then the Synchro text with its length, the
// two flags and the padding.

#include <QByteArray>

#include <initializer_list>

namespace orvtest {

inline QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(quint32(v) >> (8 * i));
    return b;
}

// The indexes in the file's order (port, interface, capacity, model, speed,
// data, parity, stop, insert), then `tail` as it stands.
inline QByteArray settingsRecord(std::initializer_list<qint32> indexes, const QByteArray &tail)
{
    QByteArray b;
    for (qint32 v : indexes)
        b += le32(v);
    return b + tail;
}

} // namespace orvtest
