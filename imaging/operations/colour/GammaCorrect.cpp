// Gamma correction of chosen channels through a byte or word table.
#include <cmath>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/colour/ColourAdjust.h"

namespace vx {

// Each entry is round(255 * (i / 255)^(1 / Gamma)). For Gamma 2, i = 64 gives 255 * 0.501 ≈
// 127.75, so 128. The levels 0 and 255 always map to themselves.
void GammaTable8(double Gamma, uint8_t (&Table)[256]) {
  for (int i = 0; i < 256; ++i) {
    Table[i] = ClampByte(Round(255.0 * std::pow(i / 255.0, 1.0 / Gamma)));
  }
}

namespace {

// One pass over the rows, looking each chosen channel up in Table.
template <typename Pixel, typename Table>
void ApplyTable(TVxBitmap& Bitmap, const Table& table, bool red, bool green, bool blue, void* Sender,
                const TVxProgressEvent& OnProgress) {
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  // The guard keeps a zero-height image from dividing by zero. Row r reports Trunc(r * 100 / H),
  // so with H = 200 the last row reports 99, never 100.
  const double per = H > 0 ? 100.0 / H : 0.0;
  ForEachRowInBands(
      BandsForImage(Bitmap, W, H), 0, H - 1,
      [&](int r, int) {
        // The Pixel type (TRGB or TRGB48) sets the member width, so the same loop indexes a byte
        // table or a word table.
        auto* px = reinterpret_cast<Pixel*>(Bitmap.GetScanLine(r));
        for (int x = 0; x < W; ++x) {
          // The channel flags are tested per pixel. An empty channel set still walks every row but
          // changes nothing.
          if (red) {
            px[x].r = table[px[x].r];
          }
          if (green) {
            px[x].g = table[px[x].g];
          }
          if (blue) {
            px[x].b = table[px[x].b];
          }
        }
      },
      [&](int r) { return static_cast<int>(Trunc(r * per)); }, Sender, OnProgress);
}

}  // namespace

bool GammaCorrectBitmap(TVxBitmap& Bitmap, double Gamma, TVxChannels Channel, void* Sender,
                        const TVxProgressEvent& OnProgress) {
  TVxPixelFormat format = Bitmap.PixelFormat();
  // This repeats the processor's checks so that a direct caller gets false, rather than a table
  // built from an invalid exponent.
  if ((format != vx24RGB && format != vx48RGB) || !std::isfinite(Gamma) || Gamma <= 0.0) {
    return false;
  }
  const bool red = Channel.Contains(vxcRed);
  const bool green = Channel.Contains(vxcGreen);
  const bool blue = Channel.Contains(vxcBlue);
  if (format == vx24RGB) {
    uint8_t table[256];
    GammaTable8(Gamma, table);
    ApplyTable<TRGB>(Bitmap, table, red, green, blue, Sender, OnProgress);
    return true;
  }
  // A 48-bit image gets a full 65536-entry word table, built on the heap on every call, so each
  // 16-bit value is a single lookup. The clamp does for 16 bits what ClampByte does for bytes.
  std::vector<uint16_t> table(65536);
  for (int i = 0; i < 65536; ++i) {
    int64_t v = Round(65535.0 * std::pow(i / 65535.0, 1.0 / Gamma));
    table[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
  ApplyTable<TRGB48>(Bitmap, table, red, green, blue, Sender, OnProgress);
  return true;
}

}  // namespace vx
