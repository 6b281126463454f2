// Rounding, floor division, checked 64-bit sizes and the process-wide per-image size limits.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vx {

// Halves go to even; the current rounding mode is never changed anywhere in the program.
inline double RoundHalfEven(double v) {
  return std::nearbyint(v);
}

// Round to a 64-bit integer, clamped first: converting an out-of-range double is undefined.
inline int64_t Round(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  double r = std::nearbyint(v);
  if (r >= 9223372036854775807.0) {
    return std::numeric_limits<int64_t>::max();
  }
  if (r <= -9223372036854775808.0) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(r);
}

// Round into the int range, clamped.
inline int RoundToInt(double v) {
  int64_t r = Round(v);
  if (r > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  if (r < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(r);
}

// Cut toward zero into a 64-bit integer, clamped.
inline int64_t Trunc(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= 9223372036854775807.0) {
    return std::numeric_limits<int64_t>::max();
  }
  if (v <= -9223372036854775808.0) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(v);
}

inline uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline uint8_t ClampByte(double v) {
  if (!(v > 0.0)) {
    return 0;
  }
  return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

// Division rounding toward negative infinity; b must not be 0.
template <typename T>
constexpr T FloorDiv(T a, T b) {
  T q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// Remainder with the sign of the divisor, matching FloorDiv.
template <typename T>
constexpr T FloorMod(T a, T b) {
  return a - FloorDiv(a, b) * b;
}

// a * b into Out; false on overflow.
inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
inline bool CheckedMul(int64_t a, int64_t b, int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}
inline bool CheckedAdd(int64_t a, int64_t b, int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

// Per-image limits: a header or a request asking for more is refused before anything is allocated.
// Images above physical memory still fit, in a temporary file; these bounds only stop absurd sizes.
inline constexpr uint64_t kDefaultMaxImagePixels = uint64_t{1} << 32;  // 65536 x 65536
inline constexpr uint64_t kDefaultMaxImageBytes = uint64_t{1} << 38;   // 256 GiB

namespace detail {
inline std::atomic<uint64_t> gMaxImagePixels{kDefaultMaxImagePixels};
inline std::atomic<uint64_t> gMaxImageBytes{kDefaultMaxImageBytes};
}  // namespace detail

inline uint64_t MaxImagePixels() {
  return detail::gMaxImagePixels.load(std::memory_order_relaxed);
}
inline uint64_t MaxImageBytes() {
  return detail::gMaxImageBytes.load(std::memory_order_relaxed);
}
inline void SetMaxImagePixels(uint64_t v) {
  detail::gMaxImagePixels.store(v, std::memory_order_relaxed);
}
inline void SetMaxImageBytes(uint64_t v) {
  detail::gMaxImageBytes.store(v, std::memory_order_relaxed);
}

// True when width x height pixels fit the pixel limit (both sides must be positive).
inline bool ImagePixelsAllowed(int64_t width, int64_t height) {
  int64_t pixels = 0;
  return width > 0 && height > 0 && CheckedMul(width, height, pixels) &&
         static_cast<uint64_t>(pixels) <= MaxImagePixels();
}

// Bytes of Rows rows of RowLen bytes into Out; false on overflow or above the byte limit.
inline bool ImageBytes(int64_t rowLen, int64_t rows, uint64_t& out) {
  if (rowLen < 0 || rows < 0) {
    return false;
  }
  return CheckedMul(static_cast<uint64_t>(rowLen), static_cast<uint64_t>(rows), out) &&
         out <= MaxImageBytes();
}

}  // namespace vx
