// Image buffer rectangle copies: CopyRectTo with its bit runs, MergeAlphaRectTo, and the bit helpers.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

// Bit b moves to bit 7-b, so 0x01 gives 0x80 and 0x06 gives 0x60. The table is built at compile
// time.
constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) {
      if (i & (1 << b)) {
        r |= 0x80 >> b;
      }
    }
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
  }
  return t;
}

constexpr std::array<uint8_t, 256> kReverseTable = MakeReverseTable();

// The clipped rectangle of a copy, or nothing. A start beyond the last column or row (of either image)
// copies nothing rather than the edge column or row.
struct TCopyRect {
  int sx, sy, dx, dy, w, h;
};

bool ClipCopyRect(int SrcW, int SrcH, int DstW, int DstH, int SrcX, int SrcY, int DstX, int DstY,
                  int RectWidth, int RectHeight, TCopyRect& r) {
  // The arithmetic is 64-bit, so w+dx and SrcW-sx cannot overflow int. With DstX=-3, SrcX=5 and
  // w=10, the result is sx=8, w=7, dx=0.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  if (SrcW <= 0 || SrcH <= 0 || dx >= DstW || dy >= DstH || sx >= SrcW || sy >= SrcH) {
    return false;
  }
  sx = std::max<int64_t>(sx, 0);
  sy = std::max<int64_t>(sy, 0);
  // The width is cut to whatever fits in both the source and the destination from their starts.
  w = std::min({w, SrcW - sx, DstW - dx});
  h = std::min({h, SrcH - sy, DstH - dy});
  if (w <= 0 || h <= 0) {
    return false;
  }
  r = {static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(dx),
       static_cast<int>(dy), static_cast<int>(w),  static_cast<int>(h)};
  return true;
}

}  // namespace

void ReverseBits(uint8_t& b) {
  b = kReverseTable[b];
}

uint8_t ReversedBits(uint8_t b) {
  return kReverseTable[b];
}

void TVxBitmap::CopyRectTo(TVxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                           int RectHeight) {
  // Pairs other than equal formats, vx1g to vx1g, or vx1g to vx24RGB copy nothing.
  if (IsEmpty() || Dest.IsEmpty()) {
    return;
  }
  TCopyRect r;
  if (!ClipCopyRect(Width(), Height(), Dest.Width(), Dest.Height(), SrcX, SrcY, DstX, DstY, RectWidth,
                    RectHeight, r)) {
    return;
  }
  TVxPixelFormat sf = PixelFormat();
  TVxPixelFormat df = Dest.PixelFormat();
  enum { kBits, kBitsToRGB, kBytes } mode;
  if (sf == vx1g && df == vx1g) {
    mode = kBits;
  } else if (sf == vx1g && df == vx24RGB) {
    mode = kBitsToRGB;
  } else if (sf == df) {
    mode = kBytes;
  } else {
    return;
  }
  // bpp counts whole bytes and is used only in byte mode.
  int64_t bpp = BitCount() / 8;
  // The source row goes through a copy: within one buffer a file row is gone once the next is mapped,
  // and source and destination may overlap.
  std::vector<uint8_t> temp;
  // In the bit modes the source span runs from the byte holding column sx to the byte holding the
  // last column. sx=5 and w=10 give start 0, ((15+7)>>3)-0=2 bytes and bit offset 5.
  int64_t srcStart = mode == kBytes ? r.sx * bpp : (r.sx >> 3);
  int64_t srcBytes = mode == kBytes ? r.w * bpp : ((r.sx + r.w + 7) >> 3) - (r.sx >> 3);
  temp.resize(static_cast<size_t>(srcBytes));
  int64_t srcBitOffset = r.sx & 7;
  // Moving down within one image: go bottom-up so that no source row is overwritten before it is read.
  bool upwards = &Dest == this && r.dy > r.sy;
  for (int i = 0; i < r.h; ++i) {
    int row = upwards ? r.h - 1 - i : i;
    const uint8_t* src = GetScanLine(r.sy + row);
    if (!src) {
      continue;
    }
    std::memcpy(temp.data(), src + srcStart, temp.size());
    uint8_t* dst = Dest.GetScanLine(r.dy + row);
    if (!dst) {
      continue;
    }
    switch (mode) {
      case kBits:
        CopyBitRun(dst, temp.data(), r.dx, static_cast<int64_t>(temp.size()), r.w, srcBitOffset);
        break;
      case kBitsToRGB:
        for (int x = 0; x < r.w; ++x) {
          int64_t bit = srcBitOffset + x;
          // Each source bit becomes three equal bytes in the destination: 255 for set, 0 for
          // clear.
          uint8_t v = (temp[static_cast<size_t>(bit >> 3)] & (0x80 >> (bit & 7))) ? 255 : 0;
          std::memset(dst + (static_cast<int64_t>(r.dx) + x) * 3, v, 3);
        }
        break;
      case kBytes:
        std::memcpy(dst + r.dx * bpp, temp.data(), temp.size());
        break;
    }
  }
}

// The copy works only when both alpha channels exist, are vx8g and are non-empty. Each destination
// value becomes the larger of the two.
void TVxBitmap::MergeAlphaRectTo(TVxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                                 int RectHeight) {
  TVxBitmap* sa = AlphaChannel();
  TVxBitmap* da = Dest.AlphaChannel();
  if (!sa || !da || sa->PixelFormat() != vx8g || da->PixelFormat() != vx8g || sa->IsEmpty() ||
      da->IsEmpty()) {
    return;
  }
  TCopyRect r;
  if (!ClipCopyRect(sa->Width(), sa->Height(), da->Width(), da->Height(), SrcX, SrcY, DstX, DstY, RectWidth,
                    RectHeight, r)) {
    return;
  }
  std::vector<uint8_t> temp(static_cast<size_t>(r.w));
  // Moving down within one alpha channel runs bottom-up for the same reason as in CopyRectTo.
  bool upwards = sa == da && r.dy > r.sy;
  for (int i = 0; i < r.h; ++i) {
    int row = upwards ? r.h - 1 - i : i;
    const uint8_t* src = sa->GetScanLine(r.sy + row);
    if (!src) {
      continue;
    }
    std::memcpy(temp.data(), src + r.sx, temp.size());
    uint8_t* dst = da->GetScanLine(r.dy + row);
    if (!dst) {
      continue;
    }
    for (int x = 0; x < r.w; ++x) {
      dst[r.dx + x] = std::max(dst[r.dx + x], temp[static_cast<size_t>(x)]);
    }
  }
}

}  // namespace vx
