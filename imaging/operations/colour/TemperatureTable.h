// The black-body colour table behind the colour-temperature adjustment.
#pragma once

#include <cstdint>

namespace vx {

inline constexpr int kBlackBodyRows = 391;

// Red, green, blue of row n = (1000 + 100 n) K.
extern const uint8_t kBlackBodyTable[kBlackBodyRows][3];

}  // namespace vx
