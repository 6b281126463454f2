// Routines every codec shares around streams: the checked write, the bounded copy, TIFF rationals.
#pragma once

#include <cstdint>

#include "imaging/formats/common/Stream.h"

namespace vx {

// Writes Count bytes; a short write sets Failed, which is never reset here, so a writer tests it once
// at its end.
void WriteChecked(TStream& Stream, bool& Failed, const void* Buffer, int64_t Count);

// Copies Count bytes from Source's position (Count 0: all of Source, from its start), cut to what
// Source holds, through one buffer of at most 196,607 bytes. Raises EReadError / EWriteError when
// either side falls short. Returns the bytes copied.
int64_t CopyStreamData(TStream& Dest, TStream& Source, int64_t Count);

// The fraction Num / Den nearest Value within Tolerance by continued fractions, both terms within 32 bits.
// Values too large for 32 bits saturate; NaN gives 0 / 1.
void FloatToRational(int32_t& Num, int32_t& Den, double Tolerance, double Value);

// Dest becomes a copy of Source: the same items in the same order.
template <typename TList>
void CopyListItems(const TList& Source, TList& Dest) {
  if (&Source != &Dest) {
    Dest.assign(Source.begin(), Source.end());
  }
}

}  // namespace vx
