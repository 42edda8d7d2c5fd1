#pragma once
// Test lines `first` to `last` one after another, as a fill of test lines
// sends them and a device that holds them gives them back.

#include "transfer/testline.h"

#include <QByteArray>

namespace orvtest {

inline QByteArray testLines(int first, int last)
{
    QByteArray bytes;
    for (int n = first; n <= last; ++n)
        bytes += orv::testLine(n);
    return bytes;
}

} // namespace orvtest
