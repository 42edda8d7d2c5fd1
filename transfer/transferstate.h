#pragma once
// The state that filling, emptying and their control share. A Transfer owns
// it and changes it; others read it.

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>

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
    // every byte received takes one away. It may become negative.
    std::int32_t LevelCounter = 0;
    // Fill steps taken in the current fill; numbers the test lines.
    std::int32_t LineNo = 0;
    // Received bytes not yet shown.
    QByteArray RxLine;
    // The data trigger on CR and the poll timer of the last emptying.
    quint16 LineTrigger = 0;
    quint16 PollTrigger = 0;
};

} // namespace orv
