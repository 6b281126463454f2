// Checked write, bounded stream copy and the rational approximation for TIFF.
#include "imaging/formats/common/StreamRoutines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "imaging/buffer/Numeric.h"

namespace vx {

void WriteChecked(TStream& Stream, bool& Failed, const void* Buffer, int64_t Count) {
  // Failed is only ever set here; a later good write does not clear it.
  if (Stream.Write(Buffer, Count) < Count) {
    Failed = true;
  }
}

int64_t CopyStreamData(TStream& Dest, TStream& Source, int64_t Count) {
  constexpr int64_t kMaxBuffer = 0x2FFFF;
  // A Count of 0 rewinds Source and takes its whole size.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  // Every stream we have knows its size; a compressing or hashing stream would have to skip this cut.
  Count = std::max<int64_t>(0, std::min(Count, Source.Size() - Source.Position()));
  // Nothing is left to copy, so no buffer is allocated.
  if (Count == 0) {
    return 0;
  }
  // The buffer is never larger than the copy, so small copies stay small.
  const int64_t bufferSize = std::min(Count, kMaxBuffer);
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(bufferSize));
  for (int64_t left = Count; left > 0;) {
    int64_t n = std::min(left, bufferSize);
    // A short read or write throws partway, and the chunks already written stay in Dest.
    Source.ReadBuffer(buffer.get(), n);
    Dest.WriteBuffer(buffer.get(), n);
    left -= n;
  }
  return Count;
}

void FloatToRational(int32_t& Num, int32_t& Den, double Tolerance, double Value) {
  constexpr double kMax32 = std::numeric_limits<int32_t>::max();
  if (std::isnan(Value)) {
    Num = 0;
    Den = 1;
    return;
  }
  const int32_t s = Value >= 0 ? 1 : -1;
  const double x = std::fabs(Value);
  // For example, 1e20 gives 999999999 / 1.
  if (x > 1e19) {  // infinities too
    Num = s * 999999999;
    Den = 1;
    return;
  }
  if (x < 1e-19 && x != 0) {
    Num = s;
    Den = 999999999;
    return;
  }
  // Neither the whole number nor the first approximation fits: the largest fraction that does.
  if (x + 0.5 >= kMax32 + 1.0) {
    Num = s * std::numeric_limits<int32_t>::max();
    Den = 1;
    return;
  }
  // Whole numbers that fit are returned exact over 1.
  if (x == std::trunc(x)) {
    Num = s * static_cast<int32_t>(x);
    Den = 1;
    return;
  }
  // den and prevDen are successive convergent denominators. Each numerator is x * den rounded, not
  // the recurrence value.
  int64_t den = 1;
  int64_t prevDen = 0;
  int64_t num = static_cast<int64_t>(x + 0.5);
  double z = x;
  for (;;) {
    // The reciprocal of the fractional part gives the next partial quotient. A zero fraction gives
    // infinity, which the next test stops.
    z = 1.0 / (z - std::trunc(z));
    if (!(z < kMax32)) {
      break;
    }
    int64_t nextDen = den * static_cast<int64_t>(z) + prevDen;
    if (nextDen > std::numeric_limits<int32_t>::max()) {
      break;
    }
    // For x = 0.5: num starts at 1 and z = 2 gives nextDen 2 and nextNum trunc(1.5) = 1. z is
    // whole, so the loop stops at 1 / 2.
    double nextNum = std::trunc(x * static_cast<double>(nextDen) + 0.5);
    if (nextNum > kMax32) {
      break;
    }
    prevDen = den;
    den = nextDen;
    num = static_cast<int64_t>(nextNum);
    if (std::fabs(x - static_cast<double>(num) / static_cast<double>(den)) < Tolerance ||
        z == std::trunc(z)) {
      break;
    }
  }
  // s * num stays within 32 bits, because num never passed kMax32.
  Num = static_cast<int32_t>(s * num);
  Den = static_cast<int32_t>(den);
}

}  // namespace vx
