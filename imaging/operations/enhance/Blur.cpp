// Separable Gaussian blur with 16.16 fixed-point taps and edge repeat.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/enhance/Enhance.h"
#include "imaging/operations/resample/ContributorPasses.h"
#include "imaging/operations/resample/ResampleSimd.h"

namespace vx {

std::vector<int32_t> BlurWeights(double Radius) {
  double g[201];
  double sum = 0.0;
  for (int i = 0; i <= 200; ++i) {
    const double t = (i - 100) / Radius;
    g[i] = std::exp(-t * t / 2.0);
    sum += g[i];
  }
  int32_t w[201];
  for (int i = 0; i <= 200; ++i) {
    w[i] = static_cast<int32_t>(Round(g[i] * 65536.0 / sum));
  }
  int h = 100;
  while (h > 1 && w[100 + h] == 0 && w[100 - h] == 0) {
    --h;
  }
  return std::vector<int32_t>(w + 100 - h, w + 100 + h + 1);
}

namespace {

// Below this the in-place passes are as quick and keep a column-by-column progress.
constexpr int64_t kWorkImagePixels = 4096;

// acc[i] += wa * a[i] + wb * b[i] over count samples: pairs of taps in one 16-bit multiply-add where the
// weights allow it (the sums are the same integers either way).
inline void AddTwoWeighted(int32_t* acc, const uint8_t* a, int32_t wa, const uint8_t* b, int32_t wb,
                           size_t count, bool wide) {
  if (wide) {
    resample_detail::AccumulateTwoRowsWide(acc, a, wa, b, wb, static_cast<int64_t>(count));
  } else {
    resample_detail::AccumulateTwoRows(acc, a, wa, b, wb, static_cast<int64_t>(count));
  }
}

// Filters N samples of Channels interleaved values; Padded holds the line with h repeated samples on each
// side. Tap by tap over the whole line, so the inner loop runs over contiguous values. Acc is scratch.
void FilterLine(const std::vector<int32_t>& w, int h, int Channels, int N, const uint8_t* Padded,
                uint8_t* Out, std::vector<int32_t>& Acc) {
  const size_t count = static_cast<size_t>(N) * Channels;
  Acc.assign(count, 32768);
  int32_t* acc = Acc.data();
  const bool wide = resample_detail::HaveWideVectors();
  int t = 0;
  for (; t + 1 <= 2 * h; t += 2) {
    AddTwoWeighted(acc, Padded + static_cast<size_t>(t) * Channels, w[t],
                   Padded + static_cast<size_t>(t + 1) * Channels, w[t + 1], count, wide);
  }
  if (t == 2 * h) {
    const int32_t weight = w[t];
    const uint8_t* s = Padded + static_cast<size_t>(t) * Channels;
    for (size_t i = 0; i < count; ++i) {
      acc[i] += weight * s[i];
    }
  }
  for (size_t i = 0; i < count; ++i) {
    Out[i] = ClampByte(int64_t{acc[i] >> 16});
  }
}

// Copies a line of N samples into Padded with h edge repeats on both sides.
void PadLine(const uint8_t* Line, int h, int Channels, int N, uint8_t* Padded) {
  const size_t px = static_cast<size_t>(Channels);
  for (int i = 0; i < h; ++i) {
    std::memcpy(Padded + i * px, Line, px);
    std::memcpy(Padded + (static_cast<size_t>(h) + N + i) * px, Line + (static_cast<size_t>(N) - 1) * px, px);
  }
  std::memcpy(Padded + h * px, Line, static_cast<size_t>(N) * px);
}

// acc[i] += weight * s[i] over count samples.
inline void AddWeighted(int32_t* acc, const uint8_t* s, int32_t weight, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    acc[i] += weight * s[i];
  }
}

// Rows filtered across into a working image, then down from it back into the image, each pass in bands of
// rows. Down the columns a target row is the weighted sum of whole source rows (edge rows repeated), summed
// a stretch of samples at a time so the sums stay in the first-level cache. The same taps and rounding as
// the line filter, so the result is the same. False when the working image cannot be had.
bool BlurThroughWorkImage(TVxBitmap& Bitmap, const std::vector<int32_t>& w, int h, int ch, void* Sender,
                          const TVxProgressEvent& OnProgress) {
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  TVxWorkBitmap work;
  if (!work.AllocateBits(W, H, 8 * ch)) {
    return false;
  }
  const size_t count = static_cast<size_t>(W) * ch;
  const double per1 = 100.0 / (static_cast<double>(H) + W);
  const int bands = BandsForImage(Bitmap, W, H);
  std::vector<std::vector<int32_t>> accs(static_cast<size_t>(bands));
  std::vector<std::vector<uint8_t>> pads(static_cast<size_t>(bands));
  ForEachRowInBands(
      bands, 0, H - 1,
      [&](int r, int band) {
        std::vector<uint8_t>& padded = pads[static_cast<size_t>(band)];
        padded.resize((static_cast<size_t>(W) + 2 * static_cast<size_t>(h)) * ch);
        PadLine(Bitmap.GetScanLine(r), h, ch, W, padded.data());
        FilterLine(w, h, ch, W, padded.data(), work.GetScanline(r), accs[static_cast<size_t>(band)]);
      },
      [&](int r) { return static_cast<int>(Trunc(r * per1)); }, Sender, OnProgress);
  constexpr size_t kStretch = 4096;
  const bool wide = resample_detail::HaveWideVectors();
  ForEachRowInBands(
      bands, 0, H - 1,
      [&](int y, int band) {
        std::vector<int32_t>& acc = accs[static_cast<size_t>(band)];
        acc.resize(kStretch);
        uint8_t* out = Bitmap.GetScanLine(y);
        for (size_t x0 = 0; x0 < count; x0 += kStretch) {
          const size_t n = std::min(kStretch, count - x0);
          std::fill(acc.begin(), acc.begin() + static_cast<ptrdiff_t>(n), 32768);
          auto rowAt = [&](int t) { return work.GetScanline(std::clamp(y - h + t, 0, H - 1)) + x0; };
          int t = 0;
          for (; t + 1 <= 2 * h; t += 2) {
            AddTwoWeighted(acc.data(), rowAt(t), w[t], rowAt(t + 1), w[t + 1], n, wide);
          }
          if (t == 2 * h) {
            AddWeighted(acc.data(), rowAt(t), w[t], n);
          }
          for (size_t i = 0; i < n; ++i) {
            out[x0 + i] = ClampByte(int64_t{acc[i] >> 16});
          }
        }
      },
      [&](int y) { return static_cast<int>(Trunc((H + (static_cast<double>(y) + 1) * W / H - 1) * per1)); },
      Sender, OnProgress);
  return true;
}

}  // namespace

bool BlurBitmap(TVxBitmap& Bitmap, double Radius, void* Sender, const TVxProgressEvent& OnProgress) {
  const TVxPixelFormat format = Bitmap.PixelFormat();
  if (format != vx8g && format != vx24RGB) {
    return false;
  }
  if (!(Radius > 0.0)) {
    return true;
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  if (W <= 0 || H <= 0) {
    return true;
  }
  const std::vector<int32_t> w = BlurWeights(Radius);
  const int h = static_cast<int>(w.size() / 2);
  const int ch = format == vx24RGB ? 3 : 1;
  // Small images and file storage (one mapped row at a time) keep the in-place passes below.
  if (Bitmap.Location() != vxFile && int64_t{W} * H >= kWorkImagePixels &&
      BlurThroughWorkImage(Bitmap, w, h, ch, Sender, OnProgress)) {
    return true;
  }
  const double per1 = 100.0 / (static_cast<double>(H) + W);
  const size_t longest = static_cast<size_t>(std::max(W, H));
  std::vector<int32_t> acc;
  std::vector<uint8_t> padded((longest + 2 * static_cast<size_t>(h)) * ch);

  for (int r = 0; r < H; ++r) {
    uint8_t* row = Bitmap.GetScanLine(r);
    PadLine(row, h, ch, W, padded.data());
    FilterLine(w, h, ch, W, padded.data(), row, acc);
    if (OnProgress) {
      OnProgress(Sender, static_cast<int>(Trunc(r * per1)));
    }
  }

  // Columns are gathered a strip at a time, so file-backed images map each row once per strip.
  constexpr int kStrip = 64;
  const size_t rowPixel = static_cast<size_t>(ch);
  std::vector<uint8_t> strip(static_cast<size_t>(kStrip) * H * rowPixel);
  for (int c0 = 0; c0 < W; c0 += kStrip) {
    const int cols = std::min(kStrip, W - c0);
    // strip holds column-major lines: column j's samples at j * H.
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = Bitmap.GetScanLine(y) + static_cast<size_t>(c0) * rowPixel;
      for (int j = 0; j < cols; ++j) {
        std::memcpy(&strip[(static_cast<size_t>(j) * H + y) * rowPixel], row + j * rowPixel, rowPixel);
      }
    }
    for (int j = 0; j < cols; ++j) {
      uint8_t* line = &strip[static_cast<size_t>(j) * H * rowPixel];
      PadLine(line, h, ch, H, padded.data());
      FilterLine(w, h, ch, H, padded.data(), line, acc);
      if (OnProgress) {
        OnProgress(Sender, static_cast<int>(Trunc((H + c0 + j) * per1)));
      }
    }
    for (int y = 0; y < H; ++y) {
      uint8_t* row = Bitmap.GetScanLine(y) + static_cast<size_t>(c0) * rowPixel;
      for (int j = 0; j < cols; ++j) {
        std::memcpy(row + j * rowPixel, &strip[(static_cast<size_t>(j) * H + y) * rowPixel], rowPixel);
      }
    }
  }
  return true;
}

}  // namespace vx
