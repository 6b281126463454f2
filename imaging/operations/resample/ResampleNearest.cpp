// Nearest-neighbour stretching of any pixel format.
#include <atomic>
#include <cstring>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkArray.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleCore.h"

namespace vx {

bool StretchNearest(TVxBaseBitmap& Source, TVxBitmap& Target, void* Sender,
                    const TVxProgressEvent& OnProgress) {
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || &Source == &Target) {
    return false;
  }
  TVxPixelFormat f = Source.PixelFormat();
  // Byte offset (or bit index for vx1g) of each target column's source pixel.
  TVxWorkArray<int64_t> col;
  if (!col.Allocate(dw) || (Target.PixelFormat() != f && !Target.Allocate(dw, dh, f))) {
    return false;
  }
  if (f == vx8p) {
    Source.CopyPaletteTo(Target);
  }
  int bpp = Source.BitCount();
  int size = bpp / 8;
  double rx = static_cast<double>(sw) / dw;
  double ry = static_cast<double>(sh) / dh;
  for (int i = 0; i < dw; ++i) {
    int64_t c = Trunc(i * rx);
    col[i] = bpp == 1 ? c : c * size;
  }
  int wide4 = 0;
  if (size == 3) {
    while (wide4 < dw - 1 && col[wide4] < int64_t{sw - 1} * 3) {
      ++wide4;
    }
  }
  TAccessHint readOnly(Source, vxdRead);
  TAccessHint writeOnly(Target, vxdWrite);
  TResampleRows rows(Source);
  double per1 = 100.0 / (dh + 0.5);
  int last = -1;
  // Only on change. Always called on this thread.
  TVxProgressEvent onChange;
  if (OnProgress) {
    onChange = [&](void* sender, int p) {
      if (p != last) {
        OnProgress(sender, p);
        last = p;
      }
    };
  }
  int64_t rowBytes = bpp == 1 ? (int64_t{dw} + 7) / 8 : int64_t{dw} * size;
  // Rows lent one at a time (file storage on either side) allow one band only.
  const int bands = rows.Mapped() || Target.Location() == vxFile ? 1 : BandsFor(dw, dh);
  if (bands > 1) {
    Target.GetScanLine(0);  // a platform image's row table brought up to date here, not in a band
  }
  std::atomic<bool> missing{false};
  ForEachRowInBands(
      bands, 0, dh - 1,
      [&](int j, int) {
        const uint8_t* s = rows.Row(static_cast<int>(Trunc(j * ry)));
        uint8_t* d = Target.GetScanLine(j);
        if (!s || !d || (bands == 1 && missing)) {
          missing = true;
          return;
        }
        if (bpp == 1) {
          std::memset(d, 0, static_cast<size_t>(rowBytes));
          for (int i = 0; i < dw; ++i) {
            int64_t c = col[i];
            if (s[c >> 3] & (0x80 >> (c & 7))) {
              d[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
            }
          }
        } else if (size == 3) {
          // Whole 4-byte moves, each overwriting one byte the next pixel rewrites; the last target pixel and
          // any that read the last source pixel move 3 bytes so nothing past either row is touched.
          int i = 0;
          for (; i < wide4; ++i) {
            std::memcpy(d, s + col[i], 4);
            d += 3;
          }
          for (; i < dw; ++i) {
            const uint8_t* p = s + col[i];
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
            d += 3;
          }
        } else if (size == 1) {
          for (int i = 0; i < dw; ++i) {
            d[i] = s[col[i]];
          }
        } else {
          for (int i = 0; i < dw; ++i) {
            std::memcpy(d + static_cast<int64_t>(i) * size, s + col[i], static_cast<size_t>(size));
          }
        }
      },
      [&](int j) { return static_cast<int>(Trunc(j * per1)); }, Sender, onChange);
  if (missing) {
    return false;
  }
  return true;
}

}  // namespace vx
