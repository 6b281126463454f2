// Resampling of 1-bit images: projections to black and white, grey by fast linear, by area or by kernel.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/resample/ContributorPasses.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx {

namespace {

inline bool Bit(const uint8_t* row, int x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void UnpackBits(const uint8_t* row, int width, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    out[x] = Bit(row, x) ? 255 : 0;
  }
}

void WriteGrey(uint8_t* row, const uint8_t* grey, int width) {
  for (int x = 0; x < width; ++x) {
    row[0] = row[1] = row[2] = grey[x];
    row += 3;
  }
}

bool EnsureFormat(TVxBitmap& Target, TVxPixelFormat f) {
  return Target.PixelFormat() == f || Target.Allocate(Target.Width(), Target.Height(), f);
}

// Block of target index k along an axis: source indexes from Trunc(step * (k - 1)) to Trunc(step * k),
// index 0 alone for k = 0.
void ProjectionBlocks(int Src, int Dst, std::vector<int>& lo, std::vector<int>& hi) {
  double step = static_cast<double>(Src) / Dst;
  lo.resize(static_cast<size_t>(Dst));
  hi.resize(static_cast<size_t>(Dst));
  for (int k = 0; k < Dst; ++k) {
    int a = k == 0 ? 0 : static_cast<int>(Trunc((k - 1) * step));
    int b = k == 0 ? 0 : static_cast<int>(Trunc(k * step));
    lo[static_cast<size_t>(k)] = std::clamp(a, 0, Src - 1);
    hi[static_cast<size_t>(k)] = std::clamp(b, 0, Src - 1);
  }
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
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || &Source == &Target || !EnsureFormat(Target, vx1g)) {
    return false;
  }
  std::vector<int> clo, chi, rlo, rhi;
  ProjectionBlocks(sw, dw, clo, chi);
  // Rows use the rows' own step: Trunc(sy * (j - 1)) .. Trunc(sy * j).
  ProjectionBlocks(sh, dh, rlo, rhi);
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  std::vector<uint8_t> hits(static_cast<size_t>(sw));
  std::vector<uint8_t> any(static_cast<size_t>(dw));
  int64_t rowBytes = (int64_t{dw} + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(rowBytes));
  for (int j = 0; j < dh; ++j) {
    std::fill(any.begin(), any.end(), uint8_t{0});
    for (int y = rlo[static_cast<size_t>(j)]; y <= rhi[static_cast<size_t>(j)]; ++y) {
      const uint8_t* s = rows.Row(y);
      for (int x = 0; x < sw; ++x) {
        hits[static_cast<size_t>(x)] = hit(s, x) ? 1 : 0;
      }
      for (int k = 0; k < dw; ++k) {
        if (any[static_cast<size_t>(k)]) {
          continue;
        }
        for (int x = clo[static_cast<size_t>(k)]; x <= chi[static_cast<size_t>(k)]; ++x) {
          if (hits[static_cast<size_t>(x)]) {
            any[static_cast<size_t>(k)] = 1;
            break;
          }
        }
      }
    }
    std::fill(out.begin(), out.end(), WhiteWins ? uint8_t{0} : uint8_t{255});
    for (int k = 0; k < dw; ++k) {
      if (any[static_cast<size_t>(k)]) {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (k & 7));
        if (WhiteWins) {
          out[static_cast<size_t>(k >> 3)] |= mask;
        } else {
          out[static_cast<size_t>(k >> 3)] &= static_cast<uint8_t>(~mask);
        }
      }
    }
    std::memcpy(Target.GetScanLine(j), out.data(), out.size());
    if (OnProgress) {
      OnProgress(Sender, static_cast<int>(Trunc(j * 100.0 / (dh + 0.5))));
    }
  }
  return true;
}

}  // namespace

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
          return p[0] > 128 && p[1] > 128 && p[2] > 128;
        },
        Sender, OnProgress);
  }
  return Project(
      Source, Target, false,
      [](const uint8_t* s, int x) {
        const uint8_t* p = s + int64_t{x} * 3;
        return p[0] < 128 && p[1] < 128 && p[2] < 128;
      },
      Sender, OnProgress);
}

bool ProjectBWToBW(TVxBitmap& Source, TVxBitmap& Target, bool WhiteWins) {
  if (Source.PixelFormat() != vx1g) {
    return false;
  }
  if (WhiteWins) {
    return Project(Source, Target, true, [](const uint8_t* s, int x) { return Bit(s, x); }, nullptr, {});
  }
  return Project(Source, Target, false, [](const uint8_t* s, int x) { return !Bit(s, x); }, nullptr, {});
}

bool ShrinkBWToGray(TVxBitmap& Source, int x1, int y1, int x2, int y2, TVxBitmap& Target) {
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (Source.PixelFormat() != vx1g || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || x2 < x1 || y2 < y1 ||
      !EnsureFormat(Target, vx24RGB)) {
    return false;
  }
  double ey = static_cast<double>(y2 - y1 + 1) / dh;
  double ex = static_cast<double>(x2 - x1 + 1) / dw;
  std::vector<int> clo(static_cast<size_t>(dw)), chi(static_cast<size_t>(dw));
  for (int k = 0; k < dw; ++k) {
    clo[static_cast<size_t>(k)] = std::clamp(x1 + static_cast<int>(Trunc(ex * k - ex / 2)), 0, sw - 1);
    chi[static_cast<size_t>(k)] = std::clamp(x1 + static_cast<int>(Trunc(ex / 2 + ex * k)), 0, sw - 1);
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  std::vector<int> setCount(static_cast<size_t>(dw));
  std::vector<uint8_t> grey(static_cast<size_t>(dw));
  for (int i = 0; i < dh; ++i) {
    // Rows counted from the rectangle's top, like the columns from its left.
    int top = std::clamp(y1 + static_cast<int>(Trunc(ey * i - ey / 2)), 0, sh - 1);
    int bottom = std::clamp(y1 + static_cast<int>(Trunc(Trunc(ey) / 2.0 + ey * i)), 0, sh - 1);
    std::fill(setCount.begin(), setCount.end(), 0);
    for (int y = top; y <= bottom; ++y) {
      const uint8_t* s = rows.Row(y);
      for (int k = 0; k < dw; ++k) {
        int n = 0;
        for (int x = clo[static_cast<size_t>(k)]; x <= chi[static_cast<size_t>(k)]; ++x) {
          n += Bit(s, x) ? 1 : 0;
        }
        setCount[static_cast<size_t>(k)] += n;
      }
    }
    int64_t rowsN = bottom - top + 1;
    for (int k = 0; k < dw; ++k) {
      int64_t pixels = rowsN * (chi[static_cast<size_t>(k)] - clo[static_cast<size_t>(k)] + 1);
      grey[static_cast<size_t>(k)] =
          static_cast<uint8_t>(255 * int64_t{setCount[static_cast<size_t>(k)]} / pixels);
    }
    WriteGrey(Target.GetScanLine(i), grey.data(), dw);
  }
  return true;
}

bool ResampleFastLinearBW(TVxBitmap& Source, TVxBitmap& Target) {
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (Source.PixelFormat() != vx1g || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || &Source == &Target ||
      !EnsureFormat(Target, vx24RGB)) {
    return false;
  }
  double ax = static_cast<double>(dw) / sw;
  double ay = static_cast<double>(dh) / sh;
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  std::vector<uint8_t> grey(static_cast<size_t>(std::max(sw, dw)));
  if (ax == 1.0 && ay == 1.0) {
    TResampleRows rows(Source);
    for (int y = 0; y < sh; ++y) {
      UnpackBits(rows.Row(y), sw, grey.data());
      WriteGrey(Target.GetScanLine(y), grey.data(), dw);
    }
    return true;
  }
  if (ax < 1.0 && ay < 1.0) {
    return ShrinkBWToGray(Source, 0, 0, sw - 1, sh - 1, Target);
  }
  std::vector<int> q(static_cast<size_t>(dw)), f(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    double c = i / ax;
    q[static_cast<size_t>(i)] = static_cast<int>(Trunc(c));
    f[static_cast<size_t>(i)] = static_cast<int>(Trunc((c - q[static_cast<size_t>(i)]) * 131072.0));
  }
  TVxWorkBitmap work;
  if (!work.AllocateBits(dw, sh, 8)) {
    return false;
  }
  {
    TResampleRows rows(Source);
    std::vector<uint8_t> line(static_cast<size_t>(sw));
    for (int y = 0; y < sh; ++y) {
      UnpackBits(rows.Row(y), sw, line.data());
      uint8_t* d = work.GetScanline(y);
      for (int i = 0; i < dw; ++i) {
        int a = line[static_cast<size_t>(q[static_cast<size_t>(i)])];
        int b = line[static_cast<size_t>(std::min(q[static_cast<size_t>(i)] + 1, sw - 1))];
        d[i] = static_cast<uint8_t>(a + ((b - a) * f[static_cast<size_t>(i)] >> 17));
      }
    }
  }
  for (int j = 0; j < dh; ++j) {
    double c = j / ay;
    int r0 = std::min(static_cast<int>(Trunc(c)), sh - 1);
    int r1 = std::min(r0 + 1, sh - 1);
    int fr = static_cast<int>(Trunc((c - r0) * 131072.0));
    const uint8_t* a = work.GetScanline(r0);
    const uint8_t* b = work.GetScanline(r1);
    for (int i = 0; i < dw; ++i) {
      grey[static_cast<size_t>(i)] = static_cast<uint8_t>(a[i] + ((b[i] - a[i]) * fr >> 17));
    }
    WriteGrey(Target.GetScanLine(j), grey.data(), dw);
  }
  return true;
}

bool ResampleBW(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter) {
  if (Source.PixelFormat() != vx1g || Source.IsEmpty() || Target.Width() <= 0 || Target.Height() <= 0 ||
      &Source == &Target) {
    return false;
  }
  switch (Filter) {
    case rfProjectBW:
      return ProjectBWToBW(Source, Target, false);
    case rfProjectWB:
      return ProjectBWToBW(Source, Target, true);
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      return ResampleFastLinearBW(Source, Target);
    default:
      break;
  }
  if (!IsKernelFilter(Filter) || !EnsureFormat(Target, vx24RGB)) {
    return false;
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  int sw = Source.Width();
  int dw = Target.Width();
  return ContributorResample<uint8_t, 1, 255>(
      sw, Source.Height(), dw, Target.Height(), Filter, 1,
      [&rows, sw](int y, uint8_t* scratch) {
        UnpackBits(rows.Row(y), sw, scratch);
        return static_cast<const uint8_t*>(scratch);
      },
      [&Target, dw](int y, const uint8_t* out) { WriteGrey(Target.GetScanLine(y), out, dw); }, nullptr, {});
}

}  // namespace vx
