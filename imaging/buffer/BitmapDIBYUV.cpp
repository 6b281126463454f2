// YUV-compressed packed DIBs: planar 4:2:0 and 4:1:0, packed 4:1:1, 4:2:2 and 4:4:4 rows to vx24RGB.
#include "imaging/buffer/BitmapDIBYUV.h"

#include <vector>

#include "imaging/buffer/Numeric.h"

namespace vx {

namespace {

// Each code packs its four characters little-endian, the first in the low byte, which is the form
// the switches below compare the DIB's compression field against.
constexpr uint32_t kI420 = MakeFourCC('I', '4', '2', '0');
constexpr uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
constexpr uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
constexpr uint32_t kYVU9 = MakeFourCC('Y', 'V', 'U', '9');
constexpr uint32_t kIYU1 = MakeFourCC('I', 'Y', 'U', '1');
constexpr uint32_t kIYU2 = MakeFourCC('I', 'Y', 'U', '2');
constexpr uint32_t kY211 = MakeFourCC('Y', '2', '1', '1');
constexpr uint32_t kY41P = MakeFourCC('Y', '4', '1', 'P');
constexpr uint32_t kCLJR = MakeFourCC('C', 'L', 'J', 'R');
constexpr uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kYUNV = MakeFourCC('Y', 'U', 'N', 'V');
constexpr uint32_t kYVYU = MakeFourCC('Y', 'V', 'Y', 'U');
constexpr uint32_t kUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kUYNV = MakeFourCC('U', 'Y', 'N', 'V');
constexpr uint32_t kcyuv = MakeFourCC('c', 'y', 'u', 'v');

// Rounds a positive quotient up, so a partial group at the end of a row still takes a whole group
// of bytes: CeilDiv(5, 4) = 2.
inline int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// Bytes of one stored row of a packed layout; 0 for planar ones.
int64_t PackedRowBytes(uint32_t c, int64_t w) {
  // Rows are back to back with no padding to four bytes. For example, IYU1 at width 5 takes 2
  // groups of 6 = 12 bytes, Y41P at width 10 takes 2 groups of 12 = 24, and YUY2 at width 3 takes
  // 2 pairs of 4 = 8.
  switch (c) {
    case kIYU1:
      return CeilDiv(w, 4) * 6;
    case kIYU2:
      return w * 3;
    case kY211:
    case kCLJR:
      return CeilDiv(w, 4) * 4;
    case kY41P:
      return CeilDiv(w, 8) * 12;
    case kYUY2:
    case kYUNV:
    case kYVYU:
    case kUYVY:
    case kUYNV:
    case kcyuv:
      return CeilDiv(w, 2) * 4;
    default:
      return 0;
  }
}

// Chroma subsampling of the planar layouts (1 for packed ones).
int PlanarStep(uint32_t c) {
  // Any code that is not planar gives 0, and IsYUVCompression and DecodeYUV both use that to tell
  // the planar layouts from the packed ones.
  switch (c) {
    case kI420:
    case kIYUV:
    case kYV12:
      return 2;
    case kYVU9:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

bool IsYUVCompression(uint32_t c) {
  // Width 1 is enough to recognise a packed code, since every packed case returns at least one
  // whole group for it.
  return PlanarStep(c) != 0 || PackedRowBytes(c, 1) != 0;
}

bool YUVImageBytes(uint32_t c, int Width, int Height, uint64_t& Bytes) {
  if (Width <= 0 || Height <= 0) {
    return false;
  }
  int step = PlanarStep(c);
  uint64_t luma = 0;
  // A planar image is a full-size luma plane followed by two chroma planes of ceil(W / step) x
  // ceil(H / step) each. For I420 at 5 x 3 that is 15 + 2 x (3 x 2) = 27 bytes.
  if (step != 0) {
    uint64_t chroma = 0;
    if (!CheckedMul(static_cast<uint64_t>(Width), static_cast<uint64_t>(Height), luma) ||
        !CheckedMul(static_cast<uint64_t>(CeilDiv(Width, step)), static_cast<uint64_t>(CeilDiv(Height, step)),
                    chroma)) {
      return false;
    }
    return CheckedAdd(luma, 2 * chroma, Bytes);
  }
  // An unknown code gives a row size of 0 and so returns false.
  int64_t row = PackedRowBytes(c, Width);
  return row != 0 && CheckedMul(static_cast<uint64_t>(row), static_cast<uint64_t>(Height), Bytes);
}

TRGB YUVToRGB(int Y, int U, int V) {
  // Y 235 with U and V at 128 gives 1.164 x 219 = 254.9 in every channel, which rounds to 255; Y
  // 16 gives 0.
  double y = 1.164 * (Y - 16);
  double r = y + 1.596 * (V - 128);
  double g = y - 0.813 * (V - 128) - 0.391 * (U - 128);
  double b = y + 2.018 * (U - 128);
  return {ClampByte(Round(b)), ClampByte(Round(g)), ClampByte(Round(r))};
}

void DecodeYUV(uint32_t c, std::span<const uint8_t> Pixels, bool HeightPositive, TVxBitmap& Bitmap) {
  const int w = Bitmap.Width();
  const int h = Bitmap.Height();
  // These two store the bottom row first for a positive height; the others the top row.
  bool bottomUp = (c == kY41P || c == kcyuv) ? HeightPositive : !HeightPositive;
  // These buffers hold one row at full width, with each chroma sample repeated for the pixels it
  // covers, so the conversion loop at the end is the same for every layout.
  std::vector<uint8_t> Y(static_cast<size_t>(w));
  std::vector<uint8_t> U(static_cast<size_t>(w));
  std::vector<uint8_t> V(static_cast<size_t>(w));
  const uint8_t* base = Pixels.data();
  const int step = PlanarStep(c);
  const int64_t cw = step ? CeilDiv(w, step) : 0;
  const int64_t ch = step ? CeilDiv(h, step) : 0;
  const int64_t rowBytes = PackedRowBytes(c, w);
  // The access mode is switched to write for the whole decode and then restored to whatever it
  // was.
  TVxDataAccess access = Bitmap.Access();
  Bitmap.SetAccess(vxdWrite);
  for (int r = 0; r < h; ++r) {
    if (step != 0) {
      // The luma row is r x w into the buffer, and the chroma row is r / step into the planes
      // after the w x h luma bytes. For I420 at 5 x 3, the planes start at 15 and 21, and row 2
      // reads chroma row 1 at 18.
      const uint8_t* yRow = base + int64_t{r} * w;
      const uint8_t* plane1 = base + int64_t{w} * h + (r / step) * cw;
      const uint8_t* plane2 = plane1 + cw * ch;
      // I420 and IYUV put U first, YV12 and YVU9 put V first.
      const uint8_t* uRow = (c == kYV12 || c == kYVU9) ? plane2 : plane1;
      const uint8_t* vRow = (c == kYV12 || c == kYVU9) ? plane1 : plane2;
      for (int x = 0; x < w; ++x) {
        Y[x] = yRow[x];
        // Each chroma sample also covers step pixels across, so x / step picks it.
        U[x] = uRow[x / step];
        V[x] = vRow[x / step];
      }
    } else {
      const uint8_t* p = base + int64_t{r} * rowBytes;
      for (int x = 0; x < w; ++x) {
        switch (c) {
          case kIYU1: {
            // U Y0 Y1 V Y2 Y3 per four pixels.
            const uint8_t* g = p + (x / 4) * 6;
            // The luma offsets skip U at byte 0 and V at byte 3.
            static constexpr int kY[4] = {1, 2, 4, 5};
            Y[x] = g[kY[x % 4]];
            U[x] = g[0];
            V[x] = g[3];
            break;
          }
          case kIYU2: {
            const uint8_t* g = p + x * 3;
            U[x] = g[0];
            Y[x] = g[1];
            V[x] = g[2];
            break;
          }
          case kY211: {
            // Y0 U Y2 V per four pixels; each luma sample covers two pixels.
            const uint8_t* g = p + (x / 4) * 4;
            // For x = 5 the group starts at byte 4, and x % 4 = 1 takes g[0].
            Y[x] = g[(x % 4) < 2 ? 0 : 2];
            U[x] = g[1];
            V[x] = g[3];
            break;
          }
          case kY41P: {
            // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 per eight pixels.
            const uint8_t* g = p + (x / 8) * 12;
            static constexpr int kY[8] = {1, 3, 5, 7, 8, 9, 10, 11};
            // For x = 9 the group starts at byte 12, and x % 8 = 1 takes g[3]; pixels 0 to 3 of a
            // group share U0 and V0, while 4 to 7 share U4 and V4.
            Y[x] = g[kY[x % 8]];
            U[x] = g[(x % 8) < 4 ? 0 : 4];
            V[x] = g[(x % 8) < 4 ? 2 : 6];
            break;
          }
          case kCLJR: {
            // One little-endian word per four pixels, from the top bit down: Y3, Y2, Y1, Y0 (5 bits each),
            // U and V (6 bits each).
            const uint8_t* g = p + (x / 4) * 4;
            uint32_t word =
                uint32_t{g[0]} | (uint32_t{g[1]} << 8) | (uint32_t{g[2]} << 16) | (uint32_t{g[3]} << 24);
            int k = x % 4;
            // Pixel k's luma sits in bits 12 + 5k up to 16 + 5k. Shifting left by 3 scales 5 bits
            // to 8 (31 becomes 248), and chroma shifts by 2 (63 becomes 252).
            Y[x] = static_cast<uint8_t>(((word >> (12 + 5 * k)) & 31) << 3);
            U[x] = static_cast<uint8_t>(((word >> 6) & 63) << 2);
            V[x] = static_cast<uint8_t>((word & 63) << 2);
            break;
          }
          default: {
            const uint8_t* g = p + (x / 2) * 4;
            // UYVY, UYNV and cyuv store U Y0 V Y1; YUY2 and YUNV store Y0 U Y1 V; YVYU swaps the U
            // and V of that.
            if (c == kUYVY || c == kUYNV || c == kcyuv) {
              U[x] = g[0];
              Y[x] = g[(x % 2) == 0 ? 1 : 3];
              V[x] = g[2];
            } else {
              Y[x] = g[(x % 2) == 0 ? 0 : 2];
              U[x] = g[c == kYVYU ? 3 : 1];
              V[x] = g[c == kYVYU ? 1 : 3];
            }
            break;
          }
        }
      }
    }
    uint8_t* dst = Bitmap.GetScanLine(bottomUp ? h - 1 - r : r);
    // A row with no scan line is skipped; the source offsets depend only on r, so the rows after
    // it still decode from the right place.
    if (!dst) {
      continue;
    }
    for (int x = 0; x < w; ++x) {
      TRGB rgb = YUVToRGB(Y[x], U[x], V[x]);
      // The destination gets blue, green, red byte order, as in vx24RGB.
      dst[3 * x] = rgb.b;
      dst[3 * x + 1] = rgb.g;
      dst[3 * x + 2] = rgb.r;
    }
  }
  Bitmap.SetAccess(access);
}

}  // namespace vx
