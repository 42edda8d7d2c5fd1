#pragma once
// The state that filling and emptying the device share.

#include <cstdint>

namespace orv {

struct TransferState {
    // Net count of bytes believed to be in the device: what a fill sends adds,
    // every byte received takes one away. It may become negative.
    std::int32_t LevelCounter = 0;
};

} // namespace orv
