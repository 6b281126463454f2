// Resampling of 1-bit images: projections to black and white, grey by fast linear, by area or by kernel.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkArray.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/resample/ContributorPasses.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx {

namespace {

// Bits are packed most significant first, so x = 10 reads byte 1 under mask 0x20. A set bit counts
// as white here, since UnpackBits turns it into 255.
inline bool Bit(const uint8_t* row, int x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// out needs width bytes, and each one becomes 255 or 0.
void UnpackBits(const uint8_t* row, int width, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    out[x] = Bit(row, x) ? 255 : 0;
  }
}

// Each grey value fills the three bytes of one 24-bit pixel, so row must hold 3 * width bytes.
void WriteGrey(uint8_t* row, const uint8_t* grey, int width) {
  for (int x = 0; x < width; ++x) {
    row[0] = row[1] = row[2] = grey[x];
    row += 3;
  }
}

// Target is reallocated at its own size only when its format differs; false when that allocation
// fails.
bool EnsureFormat(TVxBitmap& Target, TVxPixelFormat f) {
  return Target.PixelFormat() == f || Target.Allocate(Target.Width(), Target.Height(), f);
}

// Block of target index k along an axis: source indexes from Trunc(step * (k - 1)) to Trunc(step * k),
// index 0 alone for k = 0. False when the arrays cannot be had.
bool ProjectionBlocks(int Src, int Dst, TVxWorkArray<int>& lo, TVxWorkArray<int>& hi) {
  if (!lo.Allocate(Dst) || !hi.Allocate(Dst)) {
    return false;
  }
  double step = static_cast<double>(Src) / Dst;
  for (int k = 0; k < Dst; ++k) {
    // For Src 10 and Dst 4 the step is 2.5 and the blocks are 0..0, 0..2, 2..5 and 5..7.
    // Neighbouring blocks share their edge index, and the clamp keeps both ends in 0 .. Src - 1.
    int a = k == 0 ? 0 : static_cast<int>(Trunc((k - 1) * step));
    int b = k == 0 ? 0 : static_cast<int>(Trunc(k * step));
    lo[k] = std::clamp(a, 0, Src - 1);
    hi[k] = std::clamp(b, 0, Src - 1);
  }
  return true;
}

// Shared walk of both projections: Hit (row, x) tells whether source pixel x of that row is the colour
// that wins.
template <typename HitFn>
bool Project(TVxBitmap& Source, TVxBitmap& Target, bool WhiteWins, HitFn&& hit, void* Sender,
             const TVxProgressEvent& OnProgress) {
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || &Source == &Target) {
    return false;
  }
  // clo/chi bound the source columns of each target column, and rlo/rhi the source rows of each
  // target row. hits holds one flag per source pixel of the current row, and any holds one flag
  // per target column.
  TVxWorkArray<int> clo, chi, rlo, rhi;
  TVxWorkArray<uint8_t> hits, any, out;
  // A packed target row takes whole bytes: 10 pixels need 2.
  const int64_t rowBytes = (int64_t{dw} + 7) / 8;
  // Rows use the rows' own step: Trunc(sy * (j - 1)) .. Trunc(sy * j).
  if (!ProjectionBlocks(sw, dw, clo, chi) || !ProjectionBlocks(sh, dh, rlo, rhi) || !hits.Allocate(sw) ||
      !any.Allocate(dw) || !out.Allocate(rowBytes) || !EnsureFormat(Target, vx1g)) {
    return false;
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  // A target pixel is marked when any source pixel in its row block and column block hits. A
  // column already marked skips its scan for the rest of that row block.
  for (int j = 0; j < dh; ++j) {
    std::fill(any.begin(), any.end(), uint8_t{0});
    for (int y = rlo[j]; y <= rhi[j]; ++y) {
      const uint8_t* s = rows.Row(y);
      for (int x = 0; x < sw; ++x) {
        hits[x] = hit(s, x) ? 1 : 0;
      }
      for (int k = 0; k < dw; ++k) {
        if (any[k]) {
          continue;
        }
        for (int x = clo[k]; x <= chi[k]; ++x) {
          if (hits[x]) {
            any[k] = 1;
            break;
          }
        }
      }
    }
    // The row starts all in the losing colour, trailing bits of the last byte included. Only
    // marked pixels take the winning colour: their bit is set for white and cleared for black.
    std::fill(out.begin(), out.end(), WhiteWins ? uint8_t{0} : uint8_t{255});
    for (int k = 0; k < dw; ++k) {
      if (any[k]) {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (k & 7));
        if (WhiteWins) {
          out[k >> 3] |= mask;
        } else {
          out[k >> 3] &= static_cast<uint8_t>(~mask);
        }
      }
    }
    std::memcpy(Target.GetScanLine(j), out.data(), static_cast<size_t>(rowBytes));
    if (OnProgress) {
      // Progress divides by dh + 0.5, so for dh = 10 the last row reports Trunc(900 / 10.5) = 85.
      OnProgress(Sender, static_cast<int>(Trunc(j * 100.0 / (dh + 0.5))));
    }
  }
  return true;
}

}  // namespace

// Only 24-bit RGB sources are taken, and Target becomes 1-bit.
bool ProjectToBW(TVxBitmap& Source, TVxBitmap& Target, void* Sender, const TVxProgressEvent& OnProgress,
                 bool WhiteWins) {
  if (Source.PixelFormat() != vx24RGB) {
    return false;
  }
  if (WhiteWins) {
    return Project(
        Source, Target, true,
        [](const uint8_t* s, int x) {
          const uint8_t* p = s + int64_t{x} * 3;
          // White hits only when all three channels exceed 128.
          return p[0] > 128 && p[1] > 128 && p[2] > 128;
        },
        Sender, OnProgress);
  }
  return Project(
      Source, Target, false,
      [](const uint8_t* s, int x) {
        const uint8_t* p = s + int64_t{x} * 3;
        // Black hits only when all three channels are under 128, so a pixel with any channel at
        // exactly 128 hits neither side.
        return p[0] < 128 && p[1] < 128 && p[2] < 128;
      },
      Sender, OnProgress);
}

// Runs the same walk on a 1-bit source, with no progress reported.
bool ProjectBWToBW(TVxBitmap& Source, TVxBitmap& Target, bool WhiteWins) {
  if (Source.PixelFormat() != vx1g) {
    return false;
  }
  if (WhiteWins) {
    return Project(Source, Target, true, [](const uint8_t* s, int x) { return Bit(s, x); }, nullptr, {});
  }
  return Project(Source, Target, false, [](const uint8_t* s, int x) { return !Bit(s, x); }, nullptr, {});
}

// Averages the inclusive rectangle x1..x2, y1..y2 into 24-bit grey. Each target pixel is the share
// of set bits in its block, scaled to 0..255.
bool ShrinkBWToGray(TVxBitmap& Source, int x1, int y1, int x2, int y2, TVxBitmap& Target) {
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (Source.PixelFormat() != vx1g || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || x2 < x1 || y2 < y1) {
    return false;
  }
  TVxWorkArray<int> clo, chi;
  // A block of a strong reduction can hold more set pixels than an int counts.
  TVxWorkArray<int64_t> setCount;
  TVxWorkArray<uint8_t> grey;
  if (!clo.Allocate(dw) || !chi.Allocate(dw) || !setCount.Allocate(dw) || !grey.Allocate(dw) ||
      !EnsureFormat(Target, vx24RGB)) {
    return false;
  }
  // ey and ex are the rectangle's size per target pixel.
  double ey = (static_cast<double>(y2) - y1 + 1) / dh;
  double ex = (static_cast<double>(x2) - x1 + 1) / dw;
  for (int k = 0; k < dw; ++k) {
    // Column block k is centred on ex * k and reaches ex / 2 each way. A 100-wide rectangle into
    // 10 gives ex = 10 and blocks 0..5 (clamped from -5), 5..15, 15..25 and so on. Both ends grow
    // with k and lo never passes hi, so each block holds at least one column.
    clo[k] = std::clamp(x1 + static_cast<int>(Trunc(ex * k - ex / 2)), 0, sw - 1);
    chi[k] = std::clamp(x1 + static_cast<int>(Trunc(ex / 2 + ex * k)), 0, sw - 1);
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  for (int i = 0; i < dh; ++i) {
    // Rows counted from the rectangle's top, like the columns from its left.
    int top = std::clamp(y1 + static_cast<int>(Trunc(ey * i - ey / 2)), 0, sh - 1);
    // The bottom adds half the whole part of ey, not ey / 2. For ey = 2.5 and i = 2 the rows run
    // from Trunc(3.75) = 3 to Trunc(1 + 5) = 6. top never passes bottom, so the divisor below is
    // never zero.
    int bottom = std::clamp(y1 + static_cast<int>(Trunc(Trunc(ey) / 2.0 + ey * i)), 0, sh - 1);
    std::fill(setCount.begin(), setCount.end(), int64_t{0});
    for (int y = top; y <= bottom; ++y) {
      const uint8_t* s = rows.Row(y);
      for (int k = 0; k < dw; ++k) {
        int n = 0;
        for (int x = clo[k]; x <= chi[k]; ++x) {
          n += Bit(s, x) ? 1 : 0;
        }
        setCount[k] += n;
      }
    }
    int64_t rowsN = bottom - top + 1;
    for (int k = 0; k < dw; ++k) {
      int64_t pixels = rowsN * (chi[k] - clo[k] + 1);
      // Integer division truncates: 3 set pixels of 8 give 765 / 8 = 95.
      grey[k] = static_cast<uint8_t>(255 * setCount[k] / pixels);
    }
    WriteGrey(Target.GetScanLine(i), grey.data(), dw);
  }
  return true;
}

// Produces grey output in 24-bit RGB. Shrinking both ways averages blocks, and the same size
// copies each bit as 0 or 255. Any other size interpolates linearly, first along rows into an
// 8-bit work image dw wide and sh high, then down its columns.
bool ResampleFastLinearBW(TVxBitmap& Source, TVxBitmap& Target) {
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (Source.PixelFormat() != vx1g || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || &Source == &Target) {
    return false;
  }
  double ax = static_cast<double>(dw) / sw;
  double ay = static_cast<double>(dh) / sh;
  if (ax < 1.0 && ay < 1.0) {
    return ShrinkBWToGray(Source, 0, 0, sw - 1, sh - 1, Target);
  }
  TVxWorkArray<uint8_t> grey, line;
  TVxWorkArray<int> q, f;
  TVxWorkBitmap work;
  // The test is exact equality, so only an unchanged size skips the work buffers.
  const bool same = ax == 1.0 && ay == 1.0;
  if (!grey.Allocate(std::max(sw, dw)) || !line.Allocate(same ? 0 : sw) || !q.Allocate(same ? 0 : dw) ||
      !f.Allocate(same ? 0 : dw) || (!same && !work.AllocateBits(dw, sh, 8)) ||
      !EnsureFormat(Target, vx24RGB)) {
    return false;
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  if (same) {
    TResampleRows rows(Source);
    for (int y = 0; y < sh; ++y) {
      UnpackBits(rows.Row(y), sw, grey.data());
      WriteGrey(Target.GetScanLine(y), grey.data(), dw);
    }
    return true;
  }
  for (int i = 0; i < dw; ++i) {
    double c = i / ax;
    q[i] = static_cast<int>(Trunc(c));
    // Positions are fixed point with 17 fractional bits. When one side shrinks, that side still
    // takes the two neighbours at each point rather than averaging a block. For sw 4 and dw 10, ax
    // = 2.5, and i = 3 gives c = 1.2, q = 1 and f = Trunc(0.2 * 131072) = 26214.
    f[i] = static_cast<int>(Trunc((c - q[i]) * 131072.0));
  }
  {
    TResampleRows rows(Source);
    for (int y = 0; y < sh; ++y) {
      UnpackBits(rows.Row(y), sw, line.data());
      uint8_t* d = work.GetScanline(y);
      for (int i = 0; i < dw; ++i) {
        int a = line[q[i]];
        int b = line[std::min(q[i] + 1, sw - 1)];
        // Going from 0 to 255 at f = 26214 gives 6684570 >> 17 = 50. A falling difference rounds
        // down, so going from 255 to 0 gives 255 - 51 = 204.
        d[i] = static_cast<uint8_t>(a + ((b - a) * f[i] >> 17));
      }
    }
  }
  for (int j = 0; j < dh; ++j) {
    double c = j / ay;
    // c stays below sh, and on the last row r1 equals r0, so the fraction has no effect.
    int r0 = std::min(static_cast<int>(Trunc(c)), sh - 1);
    int r1 = std::min(r0 + 1, sh - 1);
    int fr = static_cast<int>(Trunc((c - r0) * 131072.0));
    const uint8_t* a = work.GetScanline(r0);
    const uint8_t* b = work.GetScanline(r1);
    for (int i = 0; i < dw; ++i) {
      grey[i] = static_cast<uint8_t>(a[i] + ((b[i] - a[i]) * fr >> 17));
    }
    WriteGrey(Target.GetScanLine(j), grey.data(), dw);
  }
  return true;
}

// Target keeps its size. The filter picks either a projection to 1-bit or a grey result in 24-bit
// RGB.
bool ResampleBW(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter) {
  if (Source.PixelFormat() != vx1g || Source.IsEmpty() || Target.Width() <= 0 || Target.Height() <= 0 ||
      &Source == &Target) {
    return false;
  }
  switch (Filter) {
    // rfProjectBW lets black win, and rfProjectWB lets white win.
    case rfProjectBW:
      return ProjectBWToBW(Source, Target, false);
    case rfProjectWB:
      return ProjectBWToBW(Source, Target, true);
    // All three filters take the fast linear path, so bilinear and bicubic give the same result
    // here.
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      return ResampleFastLinearBW(Source, Target);
    default:
      break;
  }
  // Any other filter that is not a kernel filter fails here, before Target's format is touched.
  if (!IsKernelFilter(Filter) || !EnsureFormat(Target, vx24RGB)) {
    return false;
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  int sw = Source.Width();
  int dw = Target.Width();
  // Each source row is unpacked to 0/255 bytes in the scratch row and run through the kernel as
  // one 8-bit channel; results are written as grey triplets. A mapped source runs in one band,
  // since its rows stay valid only until the next is asked for.
  return ContributorResample<uint8_t, 1, 255>(
      sw, Source.Height(), dw, Target.Height(), Filter, rows.Mapped() ? 1 : BandsFor(sw, Source.Height()),
      [&rows, sw](int y, uint8_t* scratch) {
        UnpackBits(rows.Row(y), sw, scratch);
        return static_cast<const uint8_t*>(scratch);
      },
      [&Target, dw](int y, const uint8_t* out) { WriteGrey(Target.GetScanLine(y), out, dw); }, nullptr, {},
      false, Target.Location() != vxFile);
}

}  // namespace vx
