#pragma once
// The state that filling, emptying and their control share. A Transfer owns
// it and changes it; others read it.

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orv {

// Poll times of an emptying, in ticks: after the first STX, and after every
// acknowledged line, repeated STX and continue.
inline constexpr qint32 FirstPollTicks = 19;
inline constexpr qint32 PollTicks = 192;

// Which transfer was started last: the one that pause, continue and cancel
// act on.
enum class TransferKind { None, Fill, Emptying };

struct TransferState {
    // A fill runs and fill steps may send.
    bool FillActive = false;
    // An emptying runs: line ends are acknowledged and silence is polled.
    bool EmptyActive = false;
    // The transfer started last; None before the first one.
    TransferKind ActiveFlag = TransferKind::None;
    // Net count of bytes believed to be in the device: a fill's lines add,
    // every byte received takes one away. It may become negative; it is held
    // at its ends (heldLevel()).
    std::int32_t LevelCounter = 0;
    // Fill steps taken in the current fill; numbers the test lines.
    std::int32_t LineNo = 0;
    // Received bytes not yet shown.
    QByteArray RxLine;
    // The data trigger on CR and the poll timer of the last emptying.
    quint16 LineTrigger = 0;
    quint16 PollTrigger = 0;
};

// The level count `level` with `bytes` added (taken away when negative),
// held at the ends of the count: gigabytes sent or received in one transfer
// leave it at its top or bottom rather than wrapping it round to nonsense.
constexpr std::int32_t heldLevel(std::int32_t level, qint64 bytes)
{
    return std::int32_t(std::clamp<qint64>(qint64(level) + bytes, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
}

} // namespace orv
