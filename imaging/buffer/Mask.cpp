// The mask: lazily allocated 1- or 8-bit values, bounding box, full rule, resampling and masked copies.
#include "imaging/buffer/Mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

// Bit 7 of each byte is the leftmost pixel: x=10 gives 0x20 in byte 1.
inline uint8_t BitMask(int x) {
  return static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

// One walk over the mask's bounding box, with the offsets that map mask coordinates onto source
// and destination pixels.
struct TVxMask::TBoxWalk {
  int x1, y1, ex, ey;  // mask coordinates walked, inclusive
  int ox, oy;          // subtracted to reach the source pixel
  int dx, dy;          // subtracted to reach the destination pixel
};

// INT_MAX and 0 act as a no-pixel sentinel: the first nonzero SetPixel's min and max both take
// that pixel's coordinates.
void TVxMask::EmptyBox() {
  fX1 = INT_MAX;
  fY1 = INT_MAX;
  fX2 = 0;
  fY2 = 0;
}

void TVxMask::AllocateBits(int width, int height, int bitsperpixel) {
  FreeBits();
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fBitsperpixel = bitsperpixel;
  // Rows are padded to whole 4-byte words. Width 10 needs 4 bytes at 1 bit per pixel
  // ((10+31)/32*4) and 12 bytes at 8 bits ((80+31)/32*4).
  fRowlen = bitsperpixel > 0 ? ((static_cast<int64_t>(fWidth) * bitsperpixel + 31) / 32) * 4 : 0;
  EmptyBox();
  // No storage is made here; Bits allocates it on first use.
  fFull = false;
}

void TVxMask::FreeBits() {
  fBits.reset();
  fWidth = 0;
  fHeight = 0;
  fRowlen = 0;
}

uint8_t* TVxMask::Bits() {
  if (!fBits) {
    uint64_t size = 0;
    // A size ImageBytes rejects throws bad_alloc. A zero size gives null without allocating, and
    // new storage is value-initialised to zero.
    if (!ImageBytes(fRowlen, fHeight, size)) {
      throw std::bad_alloc();
    }
    if (size == 0) {
      return nullptr;
    }
    fBits = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  }
  return fBits.get();
}

uint8_t* TVxMask::GetScanLine(int Row) {
  uint8_t* bits = Bits();
  // Rows are stored bottom-up: with height 4, row 0 starts at 3 * rowlen.
  return bits ? bits + static_cast<int64_t>(fHeight - 1 - Row) * fRowlen : nullptr;
}

void TVxMask::SetPixel(int x, int y, int Alpha) {
  // Out-of-range coordinates and unsupported depths are ignored silently.
  if (!ValidDepth() || x < 0 || x >= fWidth || y < 0 || y >= fHeight) {
    return;
  }
  uint8_t* row = GetScanLine(y);
  if (Alpha != 0) {
    // Only nonzero values grow the box; clearing a pixel never shrinks it.
    fX1 = std::clamp(std::min(fX1, x), 0, fWidth - 1);
    fY1 = std::clamp(std::min(fY1, y), 0, fHeight - 1);
    fX2 = std::clamp(std::max(fX2, x), 0, fWidth - 1);
    fY2 = std::clamp(std::max(fY2, y), 0, fHeight - 1);
  }
  if (fBitsperpixel == 1) {
    if (Alpha != 0) {
      row[x >> 3] |= BitMask(x);
    } else {
      row[x >> 3] &= static_cast<uint8_t>(~BitMask(x));
    }
  } else {
    row[x] = static_cast<uint8_t>(Alpha);
    // Any 8-bit value below 255 clears fFull. Writing 255 does not set it; only Fill and SyncFull
    // do.
    if (Alpha != 255) {
      fFull = false;
    }
  }
}

int TVxMask::GetPixel(int x, int y) const {
  // Unallocated storage reads as 0 without allocating, which keeps this method const.
  if (!fBits || !ValidDepth() || x < 0 || x >= fWidth || y < 0 || y >= fHeight) {
    return 0;
  }
  const uint8_t* row = fBits.get() + static_cast<int64_t>(fHeight - 1 - y) * fRowlen;
  // At 1 bit per pixel the masked bit is returned (0x20 for x=10), so callers test only for
  // nonzero.
  return fBitsperpixel == 1 ? (row[x >> 3] & BitMask(x)) : row[x];
}

bool TVxMask::IsPointInside(int x, int y) const {
  return fBits && GetPixel(x, y) != 0;
}

void TVxMask::Fill(int Alpha) {
  if (!ValidDepth()) {
    return;
  }
  if (uint8_t* bits = Bits()) {
    // Whole padded rows are filled, and the bounding box is left as it was.
    std::memset(bits, static_cast<uint8_t>(Alpha), static_cast<size_t>(fRowlen * fHeight));
  }
  fFull = fBitsperpixel == 1 ? true : Alpha == 255;
}

void TVxMask::SyncFull() {
  if (!ValidDepth() || fWidth == 0 || fHeight == 0 || !fBits) {
    fFull = false;
    return;
  }
  bool full = true;
  // The scan stops at the first row that is not all set.
  for (int y = 0; y < fHeight && full; ++y) {
    const uint8_t* row = fBits.get() + static_cast<int64_t>(fHeight - 1 - y) * fRowlen;
    if (fBitsperpixel == 8) {
      full = std::all_of(row, row + fWidth, [](uint8_t b) { return b == 255; });
      continue;
    }
    // Whole bytes are compared first, then the leftover bits: width 10 checks byte 0, then bits 8
    // and 9 in byte 1.
    int whole = fWidth / 8;
    full = std::all_of(row, row + whole, [](uint8_t b) { return b == 255; });
    for (int x = whole * 8; full && x < fWidth; ++x) {
      full = (row[x >> 3] & BitMask(x)) != 0;
    }
  }
  fFull = full;
}

void TVxMask::Assign(const TVxMask* Source) {
  if (!Source || Source == this) {
    return;
  }
  // Storage is copied only when the source has it; otherwise this mask stays unallocated, to be
  // allocated later.
  fBits.reset();
  fWidth = Source->fWidth;
  fHeight = Source->fHeight;
  fBitsperpixel = Source->fBitsperpixel;
  fRowlen = Source->fRowlen;
  if (Source->fBits) {
    auto size = static_cast<size_t>(fRowlen * fHeight);
    fBits = std::make_unique<uint8_t[]>(size);
    std::memcpy(fBits.get(), Source->fBits.get(), size);
  }
  fX1 = Source->fX1;
  fY1 = Source->fY1;
  fX2 = Source->fX2;
  fY2 = Source->fY2;
  fFull = Source->fFull;
}

void TVxMask::Resize(int NewWidth, int NewHeight) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  int64_t newRowlen =
      fBitsperpixel > 0 ? ((static_cast<int64_t>(NewWidth) * fBitsperpixel + 31) / 32) * 4 : 0;
  // The old rows are moved aside and the new storage starts zeroed. For each row index they share,
  // min(old, new) row bytes are copied, counting from row 0 at the end of the buffer.
  if (fBits) {
    std::unique_ptr<uint8_t[]> old = std::move(fBits);
    int oldHeight = fHeight;
    int64_t oldRowlen = fRowlen;
    fWidth = NewWidth;
    fHeight = NewHeight;
    fRowlen = newRowlen;
    if (uint8_t* bits = Bits()) {
      int rows = std::min(oldHeight, NewHeight);
      auto n = static_cast<size_t>(std::min(oldRowlen, newRowlen));
      for (int r = 0; r < rows; ++r) {
        std::memcpy(bits + static_cast<int64_t>(NewHeight - 1 - r) * newRowlen,
                    old.get() + static_cast<int64_t>(oldHeight - 1 - r) * oldRowlen, n);
      }
    }
  } else {
    fWidth = NewWidth;
    fHeight = NewHeight;
    fRowlen = newRowlen;
  }
  // Any non-empty box is kept inside the mask (a one-column box included).
  if (!IsEmpty()) {
    fX1 = std::clamp(fX1, 0, std::max(NewWidth - 1, 0));
    fX2 = std::clamp(fX2, 0, std::max(NewWidth - 1, 0));
    fY1 = std::clamp(fY1, 0, std::max(NewHeight - 1, 0));
    fY2 = std::clamp(fY2, 0, std::max(NewHeight - 1, 0));
  }
}

std::unique_ptr<TVxMask> TVxMask::CreateResampledMask(int NewWidth, int NewHeight) const {
  auto result = std::make_unique<TVxMask>();
  result->AllocateBits(NewWidth, NewHeight, fBitsperpixel);
  int nw = result->fWidth;
  int nh = result->fHeight;
  if (fBits && ValidDepth() && nw > 0 && nh > 0 && fWidth > 0 && fHeight > 0) {
    std::vector<int> columns(static_cast<size_t>(nw));
    for (int i = 0; i < nw; ++i) {
      // Nearest-neighbour mapping by truncation: fWidth 10 and nw 4 pick columns 0, 2, 5 and 7.
      columns[static_cast<size_t>(i)] =
          std::min(static_cast<int>(Trunc(static_cast<double>(i) * fWidth / nw)), fWidth - 1);
    }
    for (int r = 0; r < nh; ++r) {
      int sr = std::min(static_cast<int>(Trunc(static_cast<double>(r) * fHeight / nh)), fHeight - 1);
      const uint8_t* src = fBits.get() + static_cast<int64_t>(fHeight - 1 - sr) * fRowlen;
      uint8_t* dst = result->GetScanLine(r);
      for (int i = 0; i < nw; ++i) {
        int si = columns[static_cast<size_t>(i)];
        if (fBitsperpixel == 8) {
          dst[i] = src[si];
        } else if (src[si >> 3] & BitMask(si)) {
          // The new storage starts zeroed, so only set bits need writing.
          dst[i >> 3] |= BitMask(i);
        }
      }
    }
  }
  if (!IsEmpty() && nw > 0 && nh > 0 && fWidth > 0 && fHeight > 0) {
    double rx = static_cast<double>(fWidth) / nw;
    double ry = static_cast<double>(fHeight) / nh;
    // The box scales by the same ratio: fX1 = 5 with rx = 2.5 becomes 2.
    result->fX1 = static_cast<int>(Trunc(fX1 / rx));
    result->fY1 = static_cast<int>(Trunc(fY1 / ry));
    result->fX2 = static_cast<int>(Trunc(fX2 / rx));
    result->fY2 = static_cast<int>(Trunc(fY2 / ry));
  }
  // fFull is copied as it is, not recomputed from the resampled bits.
  result->fFull = fFull;
  return result;
}

bool TVxMask::BeginBoxWalk(const TVxBitmap& Dest, const TVxBitmap& Source, bool dstonlymask, bool srconlymask,
                           TBoxWalk& w) const {
  if (IsEmpty() || !ValidDepth()) {
    return false;
  }
  int64_t ex = fX2;
  int64_t ey = fY2;
  if (srconlymask) {
    // The box is shortened to fit both bitmaps from fX1: box 10..50 with a source 20 wide gives ex
    // = 10 + 19 = 29.
    ex = int64_t{fX1} + std::min<int64_t>({int64_t{fX2} - fX1, Source.Width() - 1, Dest.Width() - 1});
    ey = int64_t{fY1} + std::min<int64_t>({int64_t{fY2} - fY1, Source.Height() - 1, Dest.Height() - 1});
  }
  // Never beyond the mask itself.
  ex = std::min<int64_t>(ex, fWidth - 1);
  ey = std::min<int64_t>(ey, fHeight - 1);
  int x1 = std::max(fX1, 0);
  int y1 = std::max(fY1, 0);
  if (ex < x1 || ey < y1) {
    return false;
  }
  // An offset of fX1 makes the box's corner land on pixel 0 of that bitmap; an offset of 0 keeps
  // mask coordinates.
  w = {x1,
       y1,
       static_cast<int>(ex),
       static_cast<int>(ey),
       srconlymask ? fX1 : 0,
       srconlymask ? fY1 : 0,
       dstonlymask ? fX1 : 0,
       dstonlymask ? fY1 : 0};
  return true;
}

void TVxMask::CopyVxBitmap(TVxBitmap& Dest, TVxBitmap& Source, bool dstonlymask, bool srconlymask,
                           bool UseAlphaChannel) {
  TBoxWalk w;
  if (!BeginBoxWalk(Dest, Source, dstonlymask, srconlymask, w)) {
    return;
  }
  TVxPixelFormat f = Source.PixelFormat();
  bool copies = false;
  // Pixels are copied only when both formats match. A 1-bit mask copies any format except vxnull
  // and vx32RGB; an 8-bit mask only the four listed. Other cases go straight to the alpha step.
  if (f == Dest.PixelFormat() && !Source.IsEmpty() && !Dest.IsEmpty()) {
    if (fBitsperpixel == 1) {
      copies = f != vxnull && f != vx32RGB;
    } else {
      copies = f == vx24RGB || f == vx8g || f == vx8p || f == vx1g;
    }
  }
  if (copies) {
    int sw = Source.Width();
    int sh = Source.Height();
    int dw = Dest.Width();
    int dh = Dest.Height();
    // Bytes per pixel; the vx1g case works on bits instead and does not use it.
    int bpp = Source.BitCount() / 8;
    // The source row goes through a copy: Source and Dest may be one buffer in a temporary file.
    std::vector<uint8_t> srcRow(static_cast<size_t>(Source.Rowlen()));
    for (int s = w.y1; s <= w.ey; ++s) {
      int sy = s - w.oy;
      int dy = s - w.dy;
      if (sy < 0 || sy >= sh || dy < 0 || dy >= dh) {
        continue;
      }
      const uint8_t* m = GetScanLine(s);
      const uint8_t* src = Source.GetScanLine(sy);
      if (!src) {
        continue;
      }
      std::memcpy(srcRow.data(), src, srcRow.size());
      uint8_t* dst = Dest.GetScanLine(dy);
      if (!dst) {
        continue;
      }
      for (int i = w.x1; i <= w.ex; ++i) {
        int sx = i - w.ox;
        int dx = i - w.dx;
        if (sx < 0 || sx >= sw || dx < 0 || dx >= dw) {
          continue;
        }
        // A zero mask value leaves the destination pixel unchanged.
        int mv = fBitsperpixel == 1 ? (m[i >> 3] & BitMask(i)) : m[i];
        if (mv == 0) {
          continue;
        }
        if (f == vx1g) {
          if (srcRow[static_cast<size_t>(sx >> 3)] & BitMask(sx)) {
            dst[dx >> 3] |= BitMask(dx);
          } else {
            dst[dx >> 3] &= static_cast<uint8_t>(~BitMask(dx));
          }
        } else if (fBitsperpixel == 1) {
          std::memcpy(dst + static_cast<int64_t>(dx) * bpp, srcRow.data() + static_cast<int64_t>(sx) * bpp,
                      static_cast<size_t>(bpp));
        } else {
          // dst moves (src - dst) x m / 256 of the way, rounding down also for negative differences.
          const uint8_t* sp = srcRow.data() + static_cast<int64_t>(sx) * bpp;
          uint8_t* dp = dst + static_cast<int64_t>(dx) * bpp;
          for (int c = 0; c < bpp; ++c) {
            // Example with mask 128: dp 100 and sp 200 give 100 + floor(12800/256) = 150; dp 200
            // and sp 100 give 200 + floor(-12800/256) = 150.
            dp[c] = static_cast<uint8_t>(dp[c] + FloorDiv((sp[c] - dp[c]) * mv, 256));
          }
        }
      }
    }
  }
  if (UseAlphaChannel) {
    // Alpha is handled even when the pixels were not copied.
    CopyVxBitmapAlpha(Dest, Source, dstonlymask, srconlymask);
  }
}

void TVxMask::CopyVxBitmapAlpha(TVxBitmap& Dest, TVxBitmap& Source, bool dstonlymask, bool srconlymask) {
  TBoxWalk w;
  if (!BeginBoxWalk(Dest, Source, dstonlymask, srconlymask, w)) {
    return;
  }
  TVxBitmap* da = Dest.AlphaChannel();
  // Only an 8-bit destination alpha channel is written.
  if (!da || da->IsEmpty() || da->PixelFormat() != vx8g) {
    return;
  }
  // Without a usable source alpha, srcRow keeps its initial 255, so masked pixels become opaque.
  TVxBitmap* sa = Source.HasAlphaChannel() ? Source.AlphaChannel() : nullptr;
  if (sa && (sa->IsEmpty() || (sa->PixelFormat() != vx8g && sa->PixelFormat() != vx1g))) {
    sa = nullptr;
  }
  bool bitAlpha = sa && sa->PixelFormat() == vx1g;
  int dw = da->Width();
  int dh = da->Height();
  // Bounds come from the source alpha when there is one, otherwise from the source image.
  int sw = sa ? sa->Width() : Source.Width();
  int sh = sa ? sa->Height() : Source.Height();
  std::vector<uint8_t> srcRow(static_cast<size_t>(std::max(sw, 0)), 255);
  for (int s = w.y1; s <= w.ey; ++s) {
    int sy = s - w.oy;
    int dy = s - w.dy;
    if (sy < 0 || sy >= sh || dy < 0 || dy >= dh) {
      continue;
    }
    const uint8_t* m = GetScanLine(s);
    if (sa) {
      const uint8_t* src = sa->GetScanLine(sy);
      if (!src) {
        continue;
      }
      if (bitAlpha) {
        for (int x = 0; x < sw; ++x) {
          srcRow[static_cast<size_t>(x)] = (src[x >> 3] & BitMask(x)) ? 255 : 0;
        }
      } else {
        std::memcpy(srcRow.data(), src, srcRow.size());
      }
    }
    uint8_t* dst = da->GetScanLine(dy);
    if (!dst) {
      continue;
    }
    for (int i = w.x1; i <= w.ex; ++i) {
      int sx = i - w.ox;
      int dx = i - w.dx;
      if (sx < 0 || sx >= sw || dx < 0 || dx >= dw) {
        continue;
      }
      uint8_t a = srcRow[static_cast<size_t>(sx)];
      if (fBitsperpixel == 1) {
        // With a 1-bit mask, set pixels take the source alpha and all others become transparent.
        dst[dx] = (m[i >> 3] & BitMask(i)) ? a : 0;
      } else {
        // With an 8-bit mask, the result is the smaller of source alpha and mask value, and zero
        // mask values give 0.
        dst[dx] = m[i] != 0 ? std::min(a, m[i]) : 0;
      }
    }
  }
  da->SetFull(false);
}

}  // namespace vx
