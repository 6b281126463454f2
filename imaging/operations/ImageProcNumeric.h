// The small numeric routines every image operation relies on for its exact results.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/SystemColors.h"

namespace vx {

namespace detail {
inline int IntFromIntegral(long double t) {
  if (std::isnan(t)) {
    return 0;
  }
  if (t >= static_cast<long double>(INT_MAX)) {
    return INT_MAX;
  }
  if (t <= static_cast<long double>(INT_MIN)) {
    return INT_MIN;
  }
  return static_cast<int>(t);
}
}  // namespace detail

// Trunc (x), plus 1 when the fraction is above 0; clamped into the int range.
inline int CeilToInt(long double x) {
  long double t = std::trunc(x);
  return detail::IntFromIntegral(x - t > 0 ? t + 1 : t);
}

// Trunc (x), minus 1 when the fraction is below 0; clamped into the int range.
inline int FloorToInt(long double x) {
  long double t = std::trunc(x);
  return detail::IntFromIntegral(x - t < 0 ? t - 1 : t);
}

inline TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// Exchanges the first and third byte: a TRGB read as an integer becomes a TColor and back.
inline uint32_t TRGBToColor(uint32_t c) {
  return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}

// a on ties.
inline double MinDouble(double a, double b) {
  return b < a ? b : a;
}
inline double MaxDouble(double a, double b) {
  return a > b ? a : b;
}
inline int IntMin(int a, int b) {
  return a < b ? a : b;
}
inline int IntMax(int a, int b) {
  return a > b ? a : b;
}
inline uint64_t Min64(uint64_t a, uint64_t b) {
  return a < b ? a : b;
}

inline int ClampInt(int v, int lo, int hi) {
  if (v <= lo) {
    return lo;
  }
  if (v >= hi) {
    return hi;
  }
  return v;
}

// ClampByte is the buffer's own (Numeric.h).
inline uint16_t ClampWord(int64_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

}  // namespace vx
