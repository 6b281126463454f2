// The save threads' watermark drawing: the shared bitmaps blended into the photo at their place.
#include "watermarks/render/WatermarkDraw.h"

#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/buffer/BandRunner.h"
#include "imaging/operations/render/Render.h"
#include "watermarks/render/WatermarkRender.h"

namespace vx {

namespace {

void Blend(TVxBitmap& Source, TVxBitmap& Photo, TWatermarkXY at, int Opacity, TVxRenderOperation Blending) {
  RenderToTVxBitmapEx(Source, Photo, at.X, at.Y, Source.Width(), Source.Height(), 0, 0, Source.Width(),
                      Source.Height(), OpacityTransparency(Opacity), rfNone, ValidBlending(Blending), 1.0);
}

// The blend draws into 24-bit pixels only: a photo of another format (bilevel, grey, palette, 48-bit)
// would silently keep no watermark, so it is turned into vx24RGB once there is something to draw.
bool MakeDrawable(TVxBitmap& Photo) {
  return Photo.PixelFormat() == vx24RGB || Photo.SetPixelFormat(vx24RGB);
}

// ---- What a batch draws on every photo, made once -------------------------------------------------
//
// The lettering, the logo and the lines' coverage do not depend on the photo (the lines only on its
// size), yet making them costs more than blending them. Each save thread would make the same ones for
// every photo of a batch, so they are kept here, made by whichever thread asks first. An entry never
// changes once stored and is handed out as a shared snapshot, so any number of threads read it at once;
// only the list of entries is locked. A TVxBitmap belongs to one thread, so entries hold plain pixels.

// A few entries and a bounded size: a batch uses the same few watermarks on every photo.
constexpr size_t kCacheEntries = 4;
constexpr uint64_t kCacheBytes = uint64_t{32} << 20;

template <class Key, class Value>
class TDrawCache {
 public:
  std::shared_ptr<const Value> Find(const Key& k) {
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
      if (it->key == k) {
        fEntries.splice(fEntries.begin(), fEntries, it);
        return fEntries.front().value;
      }
    }
    return nullptr;
  }
  // Too large a value is handed back without being kept.
  void Put(const Key& k, const std::shared_ptr<const Value>& v, uint64_t Bytes) {
    if (Bytes > kCacheBytes / 2) {
      return;
    }
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
      if (it->key == k) {
        fBytes -= it->bytes;
        fEntries.erase(it);
        break;
      }
    }
    fEntries.push_front(Entry{k, v, Bytes});
    fBytes += Bytes;
    while (fEntries.size() > kCacheEntries || fBytes > kCacheBytes) {
      fBytes -= fEntries.back().bytes;
      fEntries.pop_back();
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(fMutex);
    fEntries.clear();
    fBytes = 0;
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fBytes;
  }

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const Value> value;
    uint64_t bytes = 0;
  };
  std::mutex fMutex;
  std::list<Entry> fEntries;
  uint64_t fBytes = 0;
};

// A layer's pixels as the renderer would blend them one to one: the colour rows, and the alpha rows when
// the renderer would weigh by them (a channel that is full counts as none).
struct TLayerPixels {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Colour;  // 3 bytes a pixel, top row first
  std::vector<uint8_t> Alpha;   // 1 byte a pixel, top row first; empty: no weights
  uint64_t Bytes() const { return Colour.size() + Alpha.size(); }
};

// Takes the pixels of a bitmap the renderer treats as plain colours: 24-bit, without contrast, channel
// offsets or a level stretch. False for any other, which keeps going through the renderer.
bool TakeLayer(TVxBitmap& Bitmap, TLayerPixels& Layer) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() != vx24RGB || Bitmap.Location() == vxFile ||
      Bitmap.Contrast() != 0 || Bitmap.EnableChannelOffset() || Bitmap.BlackValue() != 0 ||
      Bitmap.WhiteValue() != 0) {
    return false;
  }
  const int w = Bitmap.Width();
  const int h = Bitmap.Height();
  TVxBitmap* alpha = Bitmap.HasAlphaChannel() ? Bitmap.AlphaChannel() : nullptr;
  if (alpha != nullptr && alpha->Full()) {
    alpha = nullptr;
  }
  // A channel of another size is one the renderer would not use as it is.
  if (alpha != nullptr && (alpha->Width() != w || alpha->Height() != h || alpha->Location() == vxFile)) {
    return false;
  }
  Layer.Width = w;
  Layer.Height = h;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  Layer.Colour.resize(rowBytes * static_cast<size_t>(h));
  Layer.Alpha.resize(alpha ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = Bitmap.GetScanLine(y);
    const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    if (row == nullptr || (alpha && a == nullptr)) {
      return false;
    }
    std::memcpy(Layer.Colour.data() + rowBytes * static_cast<size_t>(y), row, rowBytes);
    if (a) {
      std::memcpy(Layer.Alpha.data() + static_cast<size_t>(w) * static_cast<size_t>(y), a,
                  static_cast<size_t>(w));
    }
  }
  return true;
}

// The renderer's normal blend of a layer one to one at (at.X, at.Y), pixel for pixel: weights
// min (transparency, alpha), or the transparency alone without alpha, and a plain copy when opaque.
// Pixels of alpha 0 keep the photo as it is, so they are passed over.
void BlendLayer(const TLayerPixels& Layer, TVxBitmap& Photo, TWatermarkXY at, int Transparency) {
  const int64_t x0 = std::max<int64_t>(at.X, 0);
  const int64_t y0 = std::max<int64_t>(at.Y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{at.X} + Layer.Width, Photo.Width());
  const int64_t y1 = std::min<int64_t>(int64_t{at.Y} + Layer.Height, Photo.Height());
  if (x0 >= x1 || y0 >= y1) {
    return;
  }
  const int t = std::clamp(Transparency, 0, 255);
  const bool opaque = Transparency > 254 && Layer.Alpha.empty();
  const size_t n = static_cast<size_t>(x1 - x0);
  const size_t sx = static_cast<size_t>(x0 - at.X);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* d = Photo.GetScanLine(static_cast<int>(y));
    if (d == nullptr) {
      continue;
    }
    d += 3 * x0;
    const size_t sy = static_cast<size_t>(y - at.Y);
    const size_t first = sy * static_cast<size_t>(Layer.Width) + sx;
    const uint8_t* s = Layer.Colour.data() + 3 * first;
    if (opaque) {
      std::memcpy(d, s, 3 * n);
      continue;
    }
    if (Layer.Alpha.empty()) {
      for (size_t i = 0; i < 3 * n; ++i) {
        d[i] = static_cast<uint8_t>(d[i] + ((t * (s[i] - d[i])) >> 8));
      }
      continue;
    }
    const uint8_t* a = Layer.Alpha.data() + first;
    for (size_t i = 0; i < n; ++i) {
      const int f = std::min<int>(t, a[i]);
      if (f == 0) {
        continue;
      }
      uint8_t* p = d + 3 * i;
      const uint8_t* c = s + 3 * i;
      p[0] = static_cast<uint8_t>(p[0] + ((f * (c[0] - p[0])) >> 8));
      p[1] = static_cast<uint8_t>(p[1] + ((f * (c[1] - p[1])) >> 8));
      p[2] = static_cast<uint8_t>(p[2] + ((f * (c[2] - p[2])) >> 8));
    }
  }
}

// Blends that the plain layers can do: the normal operation on a photo whose rows stay in memory (a
// file-stored photo lends its rows through the renderer).
bool DirectBlending(TVxRenderOperation Blending) {
  return ValidBlending(Blending) == vxlNormal;
}

// ---- Text ----

// What lands of the lettering and of its shadow on photos of one size: the parts and the placing
// depend on the photo's size, so they are part of the key.
struct TTextKey {
  std::string Text;
  TWatermarkFont Font;
  int TextBlur = 0;
  bool Shadow = false;
  uint32_t SColor = 0;
  int SBlur = 0;
  TWatermarkPart TextPart;
  TWatermarkPart ShadowPart;
  bool operator==(const TTextKey& o) const {
    return Text == o.Text && Font.Name == o.Font.Name && Font.Size == o.Font.Size &&
           Font.Color == o.Font.Color && Font.Style == o.Font.Style && TextBlur == o.TextBlur &&
           Shadow == o.Shadow && SColor == o.SColor && SBlur == o.SBlur && TextPart == o.TextPart &&
           ShadowPart == o.ShadowPart;
  }
};

struct TTextLayers {
  TLayerPixels Text;    // the text part; empty when none lands
  TLayerPixels Shadow;  // the shadow part; empty without a shadow or when none lands
};

TDrawCache<TTextKey, TTextLayers>& TextCache() {
  static TDrawCache<TTextKey, TTextLayers> cache;
  return cache;
}

// Null when the lettering cannot be had (Failed) or is not a plain layer (Failed false).
std::shared_ptr<const TTextLayers> TextLayers(const TWatermarkOptions& Options, TWatermarkPart TextPart,
                                              TWatermarkPart ShadowPart, bool& Failed) {
  Failed = false;
  TTextKey key{Options.Text,
               Options.TextFont,
               Options.TextBlur,
               Options.Shadow,
               static_cast<uint32_t>(Options.SColor),
               Options.Shadow ? Options.SBlur : 0,
               TextPart,
               ShadowPart};
  if (auto found = TextCache().Find(key)) {
    return found;
  }
  auto layers = std::make_shared<TTextLayers>();
  for (const auto& [part, shadow, layer] :
       {std::tuple{TextPart, false, &layers->Text}, std::tuple{ShadowPart, true, &layers->Shadow}}) {
    if (part.Empty()) {
      continue;
    }
    TVxBitmap bitmap;
    if (!RenderWatermarkTextPart(Options, part, shadow, bitmap)) {
      Failed = true;
      return nullptr;
    }
    if (!TakeLayer(bitmap, *layer)) {
      return nullptr;
    }
  }
  const uint64_t bytes = layers->Text.Bytes() + layers->Shadow.Bytes();
  std::shared_ptr<const TTextLayers> made = std::move(layers);
  TextCache().Put(key, made, bytes);
  return made;
}

// ---- Logo ----

// The file as well as the name: a logo changed on disk between two batches is loaded again.
struct TLogoKey {
  std::string Path;
  int Scale = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSec = 0;
  int64_t ModifiedNsec = 0;
  bool operator==(const TLogoKey&) const = default;
};

TDrawCache<TLogoKey, TLayerPixels>& LogoCache() {
  static TDrawCache<TLogoKey, TLayerPixels> cache;
  return cache;
}

std::shared_ptr<const TLayerPixels> LogoLayer(const TWatermarkOptions& Options, bool& Failed) {
  Failed = false;
  struct stat st {};
  if (Options.LPath.empty() || ::stat(Options.LPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Failed = true;
    return nullptr;
  }
  TLogoKey key{Options.LPath,
               Options.LScale,
               static_cast<uint64_t>(st.st_dev),
               static_cast<uint64_t>(st.st_ino),
               static_cast<int64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec),
               static_cast<int64_t>(st.st_mtim.tv_nsec)};
  if (auto found = LogoCache().Find(key)) {
    return found;
  }
  TVxBitmap logo;
  if (!RenderWatermarkLogo(Options, logo)) {
    Failed = true;
    return nullptr;
  }
  auto layer = std::make_shared<TLayerPixels>();
  if (!TakeLayer(logo, *layer)) {
    return nullptr;
  }
  const uint64_t bytes = layer->Bytes();
  std::shared_ptr<const TLayerPixels> made = std::move(layer);
  LogoCache().Put(key, made, bytes);
  return made;
}

// ---- Lines ----

// The lines' coverage of a W x H photo as spans of covered pixels, row by row: solid spans (every level
// 255) keep no levels, edge spans keep theirs.
struct TLinesSpans {
  struct Span {
    int X = 0;
    int Count = 0;
    int64_t Levels = -1;  // offset into Levels; -1: all 255
  };
  bool Full = true;                // every pixel of the photo at 255
  std::vector<uint32_t> RowFirst;  // H + 1 indices into Spans
  std::vector<Span> Spans;
  std::vector<uint8_t> Levels;
  uint64_t Bytes() const {
    return RowFirst.size() * sizeof(uint32_t) + Spans.size() * sizeof(Span) + Levels.size();
  }
};

struct TLinesKey {
  int W = 0;
  int H = 0;
  int Angle = 0;
  int Thickness = 0;
  int CenterX = 0;
  int CenterY = 0;
  bool operator==(const TLinesKey&) const = default;
};

TDrawCache<TLinesKey, TLinesSpans>& LinesCache() {
  static TDrawCache<TLinesKey, TLinesSpans> cache;
  return cache;
}

// Index of the first non-zero level of Levels[x .. W), or W; most of a row is clear.
int SkipClear(const uint8_t* Levels, int x, int W) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  auto block = [Levels](int at, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Levels + at + 16 * k));
  };
  while (x + 64 <= W) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(block(x, 0), block(x, 1)), _mm_or_si128(block(x, 2), block(x, 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) {
      break;
    }
    x += 64;
  }
#else
  // Words loaded one by one: a block copied through a small array would stall on its way back.
  auto word = [Levels](int at) {
    uint64_t w = 0;
    std::memcpy(&w, Levels + at, sizeof(w));
    return w;
  };
  while (x + 32 <= W && (word(x) | word(x + 8) | word(x + 16) | word(x + 24)) == 0) {
    x += 32;
  }
#endif
  while (x < W && Levels[x] == 0) {
    ++x;
  }
  return x;
}

// One row's levels as spans, added to Spans (its RowFirst entry included).
void AddRowSpans(TLinesSpans& Spans, const uint8_t* levels, int W) {
  Spans.RowFirst.push_back(static_cast<uint32_t>(Spans.Spans.size()));
  int x = SkipClear(levels, 0, W);
  Spans.Full = Spans.Full && x == 0;
  while (x < W) {
    // One covered run, cut into solid and edge spans.
    const bool solid = levels[x] == 255;
    const int start = x;
    while (x < W && levels[x] != 0 && (levels[x] == 255) == solid) {
      ++x;
    }
    TLinesSpans::Span s{start, x - start, -1};
    if (!solid) {
      s.Levels = static_cast<int64_t>(Spans.Levels.size());
      Spans.Levels.insert(Spans.Levels.end(), levels + start, levels + x);
      Spans.Full = false;
    }
    Spans.Spans.push_back(s);
    if (x < W && levels[x] == 0) {
      Spans.Full = false;
      x = SkipClear(levels, x, W);
    }
  }
}

std::shared_ptr<const TLinesSpans> LinesSpans(const TWatermarkOptions& Options, int W, int H) {
  TLinesKey key{
      W, H, Options.LinesAngle, Options.LinesThickness, Options.LinesECenterX, Options.LinesECenterY};
  if (auto found = LinesCache().Find(key)) {
    return found;
  }
  // Stretches of bands drawn side by side (drawing them is most of the first photo's lines), each into
  // spans of its own, joined in row order after.
  const int bandsCount = (H + kLinesBandRows - 1) / kLinesBandRows;
  std::vector<TLinesSpans> parts(static_cast<size_t>(std::max(bandsCount, 0)));
  std::vector<uint8_t> drawn(parts.size(), 0);
  std::atomic<bool> failed{false};
  try {
    RunInBalancedBands(bandsCount, BandsFor(W, H), 16, [&](const TVxBand& piece, const TVxBandProgress&) {
      TLinesSpans& part = parts[static_cast<size_t>(piece.first)];
      const int first = piece.first * kLinesBandRows;
      const int end = std::min(H, (piece.first + piece.count) * kLinesBandRows);
      part.RowFirst.reserve(static_cast<size_t>(end - first));
      const bool ok =
          DrawWatermarkLinesRows(Options, W, H, first, end, [&](int, int Rows, const uint8_t* Band) {
            for (int r = 0; r < Rows; ++r) {
              AddRowSpans(part, Band + static_cast<size_t>(r) * static_cast<size_t>(W), W);
            }
            return true;
          });
      if (!ok || part.RowFirst.size() != static_cast<size_t>(end - first)) {
        failed = true;
      }
      drawn[static_cast<size_t>(piece.first)] = 1;
    });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (failed || bandsCount <= 0) {
    return nullptr;
  }
  auto spans = std::make_shared<TLinesSpans>();
  spans->RowFirst.reserve(static_cast<size_t>(H) + 1);
  for (size_t i = 0; i < parts.size();) {
    if (!drawn[i]) {
      return nullptr;
    }
    TLinesSpans& part = parts[i];
    const auto spanBase = static_cast<uint32_t>(spans->Spans.size());
    const auto levelBase = static_cast<int64_t>(spans->Levels.size());
    for (uint32_t f : part.RowFirst) {
      spans->RowFirst.push_back(f + spanBase);
    }
    for (TLinesSpans::Span s : part.Spans) {
      if (s.Levels >= 0) {
        s.Levels += levelBase;
      }
      spans->Spans.push_back(s);
    }
    spans->Levels.insert(spans->Levels.end(), part.Levels.begin(), part.Levels.end());
    spans->Full = spans->Full && part.Full;
    const size_t rows = part.RowFirst.size();
    part = TLinesSpans{};
    // The part covered rows / kLinesBandRows bands (the last band may be short).
    i += std::max<size_t>(1, (rows + kLinesBandRows - 1) / kLinesBandRows);
  }
  if (spans->RowFirst.size() != static_cast<size_t>(H)) {
    return nullptr;
  }
  spans->RowFirst.push_back(static_cast<uint32_t>(spans->Spans.size()));
  const uint64_t bytes = spans->Bytes();
  std::shared_ptr<const TLinesSpans> made = std::move(spans);
  LinesCache().Put(key, made, bytes);
  return made;
}

// The renderer's normal blend of the lines bitmap, pixel for pixel: weights min (transparency, level),
// or the transparency alone where the whole mask is full, and the colour itself when that is also
// opaque. Only the covered spans are touched; the rows a few ahead are fetched while one is blended,
// as the spans lie far apart in memory.
void BlendLinesSpans(const TLinesSpans& Spans, TVxBitmap& Photo, const uint8_t* Colour, int Transparency) {
  const int H = Photo.Height();
  const int t = std::clamp(Transparency, 0, 255);
  const bool opaque = Spans.Full && Transparency > 254;
  const uint8_t c0 = Colour[0], c1 = Colour[1], c2 = Colour[2];
  constexpr int kAhead = 8;
  auto prefetch = [&](int y) {
    uint8_t* row = Photo.GetScanLine(y);
    if (row == nullptr) {
      return;
    }
    for (uint32_t i = Spans.RowFirst[static_cast<size_t>(y)]; i < Spans.RowFirst[static_cast<size_t>(y) + 1];
         ++i) {
      const TLinesSpans::Span& s = Spans.Spans[i];
      const uint8_t* p = row + 3 * static_cast<size_t>(s.X);
      const uint8_t* end = p + 3 * static_cast<size_t>(s.Count);
      for (; p < end; p += 64) {
        __builtin_prefetch(p, 1);
      }
      __builtin_prefetch(end - 1, 1);
    }
  };
  for (int y = 0; y < std::min(kAhead, H); ++y) {
    prefetch(y);
  }
  for (int y = 0; y < H; ++y) {
    if (y + kAhead < H) {
      prefetch(y + kAhead);
    }
    const uint32_t first = Spans.RowFirst[static_cast<size_t>(y)];
    const uint32_t last = Spans.RowFirst[static_cast<size_t>(y) + 1];
    if (first == last) {
      continue;
    }
    uint8_t* row = Photo.GetScanLine(y);
    if (row == nullptr) {
      continue;
    }
    for (uint32_t i = first; i < last; ++i) {
      const TLinesSpans::Span& s = Spans.Spans[i];
      uint8_t* d = row + 3 * static_cast<size_t>(s.X);
      if (s.Levels < 0) {
        if (opaque) {
          for (int k = 0; k < s.Count; ++k, d += 3) {
            d[0] = c0;
            d[1] = c1;
            d[2] = c2;
          }
          continue;
        }
        // min (t, 255) is t: the same weight whether or not the mask is full.
        for (int k = 0; k < s.Count; ++k, d += 3) {
          d[0] = static_cast<uint8_t>(d[0] + ((t * (c0 - d[0])) >> 8));
          d[1] = static_cast<uint8_t>(d[1] + ((t * (c1 - d[1])) >> 8));
          d[2] = static_cast<uint8_t>(d[2] + ((t * (c2 - d[2])) >> 8));
        }
        continue;
      }
      const uint8_t* a = Spans.Levels.data() + s.Levels;
      for (int k = 0; k < s.Count; ++k, d += 3) {
        const int f = std::min<int>(t, a[k]);
        d[0] = static_cast<uint8_t>(d[0] + ((f * (c0 - d[0])) >> 8));
        d[1] = static_cast<uint8_t>(d[1] + ((f * (c1 - d[1])) >> 8));
        d[2] = static_cast<uint8_t>(d[2] + ((f * (c2 - d[2])) >> 8));
      }
    }
  }
}

}  // namespace

uint64_t WatermarkWorkingBytes(const TWatermarkOptions& Options, int64_t W, int64_t H) {
  const uint64_t w = static_cast<uint64_t>(std::max<int64_t>(W, 0));
  const uint64_t h = static_cast<uint64_t>(std::max<int64_t>(H, 0));
  switch (Options.WatermarkType) {
    case wtText: {
      // A part with what two blurs take in around it (at most 100 pixels each side per blur): its
      // coverage, its colour and alpha, the blur's working rows and the part kept, for text and shadow.
      constexpr uint64_t kReach = 2 * 100;
      return (w + 2 * kReach) * (h + 2 * kReach) * 14;
    }
    case wtLogo: {
      int64_t sw = 0, sh = 0, nw = 0, nh = 0;
      if (!MeasureWatermarkLogo(Options, sw, sh, nw, nh)) {
        return 0;
      }
      const auto clampPixels = [](int64_t a, int64_t b) {
        const double p = static_cast<double>(a) * static_cast<double>(b);
        return p > 1e18 ? uint64_t{1} << 60 : static_cast<uint64_t>(p);
      };
      // The decoded picture with its alpha and the reader's rows; the scaled copy, the resampler's
      // working rows and the plain layer taken from it.
      return clampPixels(sw, sh) * 8 + clampPixels(nw, nh) * 12;
    }
    case wtLines:
      return w * h * 4;
    default:
      return 0;
  }
}

std::string WatermarksRefusal(const TWatermarksArray& Watermarks, uint64_t Capacity) {
  for (const TWatermarkOptions& wm : Watermarks) {
    if (wm.WatermarkType != wtLogo) {
      continue;
    }
    int64_t sw = 0, sh = 0, nw = 0, nh = 0;
    if (!MeasureWatermarkLogo(wm, sw, sh, nw, nh)) {
      continue;  // a logo that is missing or unreadable is left out of the photos, as always
    }
    const std::string name = std::filesystem::path(wm.LPath).filename().string();
    const std::string size = std::to_string(sw) + " x " + std::to_string(sh) + " pixels";
    const bool tooLarge = sw * sh > kWatermarkLayerPixels || nw > kWatermarkLayerPixels ||
                          nh > kWatermarkLayerPixels || nw * nh > kWatermarkLayerPixels;
    if (tooLarge) {
      return "The watermark logo \"" + name + "\" (" + size + " at " + std::to_string(wm.LScale) +
             " %) is too large to draw: a logo may have at most " + std::to_string(kWatermarkLayerPixels) +
             " pixels, before and after scaling. No photo was saved.";
    }
    if (WatermarkWorkingBytes(wm, 0, 0) > Capacity) {
      return "The watermark logo \"" + name + "\" (" + size +
             ") needs more memory than the save can have. No photo was saved.";
    }
  }
  return {};
}

void FreeWatermarkDrawCache() {
  TextCache().Clear();
  LogoCache().Clear();
  LinesCache().Clear();
}

uint64_t WatermarkDrawCacheBytes() {
  return TextCache().Bytes() + LogoCache().Bytes() + LinesCache().Bytes();
}

bool DrawTextWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Options.Text.empty() || Photo.IsEmpty()) {
    return false;
  }
  try {
    // Only what lands on the photo is drawn: a text far wider than the photo (a long line in a huge
    // font) costs what the photo's area costs, not what the whole line would.
    int w = 0;
    int h = 0;
    if (!MeasureWatermarkText(Options, w, h)) {
      return false;
    }
    const int W = Photo.Width();
    const int H = Photo.Height();
    const TWatermarkXY at = WatermarkOrigin(Options, W, H, w, h);
    const TWatermarkXY shadowAt{ShiftPosition(at.X, Options.SOffsetX), ShiftPosition(at.Y, Options.SOffsetY)};
    const TWatermarkPart textPart = VisiblePart(at, w, h, W, H);
    const TWatermarkPart shadowPart = Options.Shadow ? VisiblePart(shadowAt, w, h, W, H) : TWatermarkPart{};
    if (textPart.Empty() && shadowPart.Empty()) {
      return false;
    }
    auto placed = [](TWatermarkXY At, TWatermarkPart Part) {
      return TWatermarkXY{At.X + Part.X, At.Y + Part.Y};
    };
    if (DirectBlending(Options.TextBlending) && (!Options.Shadow || DirectBlending(Options.SBlending))) {
      bool failed = false;
      const auto layers = TextLayers(Options, textPart, shadowPart, failed);
      if (failed) {
        return false;
      }
      if (layers) {
        if (!MakeDrawable(Photo)) {
          return false;
        }
        if (Photo.Location() != vxFile) {
          if (!shadowPart.Empty()) {
            BlendLayer(layers->Shadow, Photo, placed(shadowAt, shadowPart),
                       OpacityTransparency(Options.SOpasity));
          }
          if (!textPart.Empty()) {
            BlendLayer(layers->Text, Photo, placed(at, textPart), OpacityTransparency(Options.TextOpasity));
          }
          return true;
        }
      }
    }
    if (!MakeDrawable(Photo)) {
      return false;
    }
    if (!shadowPart.Empty()) {
      TVxBitmap shadow;
      if (!RenderWatermarkTextPart(Options, shadowPart, true, shadow)) {
        return false;
      }
      Blend(shadow, Photo, placed(shadowAt, shadowPart), Options.SOpasity, Options.SBlending);
    }
    if (!textPart.Empty()) {
      TVxBitmap text;
      if (!RenderWatermarkTextPart(Options, textPart, false, text)) {
        return false;
      }
      Blend(text, Photo, placed(at, textPart), Options.TextOpasity, Options.TextBlending);
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool DrawLogoWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Photo.IsEmpty()) {
    return false;
  }
  if (DirectBlending(Options.LBlending)) {
    bool failed = false;
    const auto layer = LogoLayer(Options, failed);
    if (failed) {
      return false;
    }
    if (layer) {
      if (!MakeDrawable(Photo)) {
        return false;
      }
      if (Photo.Location() != vxFile) {
        BlendLayer(*layer, Photo,
                   WatermarkOrigin(Options, Photo.Width(), Photo.Height(), layer->Width, layer->Height),
                   OpacityTransparency(Options.LOpasity));
        return true;
      }
    }
  }
  TVxBitmap logo;
  if (!RenderWatermarkLogo(Options, logo) || !MakeDrawable(Photo)) {
    return false;
  }
  Blend(logo, Photo, WatermarkOrigin(Options, Photo.Width(), Photo.Height(), logo.Width(), logo.Height()),
        Options.LOpasity, Options.LBlending);
  return true;
}

bool DrawLinesWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Photo.IsEmpty()) {
    return false;
  }
  const int W = Photo.Width();
  const int H = Photo.Height();
  if (DirectBlending(Options.LinesBlending)) {
    const auto spans = LinesSpans(Options, W, H);
    if (!spans) {
      return false;
    }
    if (!MakeDrawable(Photo)) {
      return false;
    }
    if (Photo.Location() != vxFile) {
      TVxBitmap strip;
      if (!strip.Allocate(1, 1, vx24RGB)) {
        return false;
      }
      // The colour as the bitmap holds it, in the order of its pixels.
      strip.Fill(Options.LinesColor);
      BlendLinesSpans(*spans, Photo, strip.GetScanLine(0), OpacityTransparency(Options.LinesOpasity));
      return true;
    }
  }
  // The view blends one photo-sized lines bitmap; where its alpha is 0 a blend leaves the photo as it
  // is, so only the runs of covered pixels are blended here, band by band, from a one-row strip of the
  // same colour. The strip's alpha counts as full only when the whole bitmap's would, so that every
  // pixel takes the same path through the renderer as in the view. Nearly always the first band already
  // shows a clear pixel; only lines that cover the photo whole are drawn twice to find that out.
  bool full = true;
  if (!DrawWatermarkLinesBands(Options, W, H, [&](int, int Rows, const uint8_t* Band) {
        full = std::all_of(Band, Band + static_cast<size_t>(Rows) * static_cast<size_t>(W),
                           [](uint8_t v) { return v == 255; });
        return full;
      })) {
    return false;
  }
  TVxBitmap strip;
  if (!MakeDrawable(Photo) || !strip.Allocate(W, 1, vx24RGB)) {
    return false;
  }
  strip.Fill(Options.LinesColor);
  TVxBitmap* alpha = strip.AlphaChannel();
  if (alpha == nullptr) {
    return false;
  }
  TVxRenderRequest run;
  run.Transparency = OpacityTransparency(Options.LinesOpasity);
  run.RenderOperation = ValidBlending(Options.LinesBlending);
  run.dyDst = run.dySrc = 1;
  // The photo's row table is built once for all runs; the column and row tables are each run's own.
  std::vector<uint8_t*> rows;
  std::vector<int> columns, sourceRows;
  run.ABitmapScanline = &rows;
  run.XLUT = &columns;
  run.YLUT = &sourceRows;
  run.FreeTables = false;
  return DrawWatermarkLinesBands(Options, W, H, [&](int Top, int Rows, const uint8_t* Band) {
    for (int r = 0; r < Rows; ++r) {
      const uint8_t* levels = Band + static_cast<size_t>(r) * static_cast<size_t>(W);
      bool copied = false;
      for (int x = 0; x < W;) {
        // Most of a row is clear: skip it eight bytes at a time.
        uint64_t word = 0;
        while (x + 8 <= W && (std::memcpy(&word, levels + x, 8), word == 0)) {
          x += 8;
        }
        if (x >= W) {
          break;
        }
        if (levels[x] == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < W && levels[x] != 0) {
          ++x;
        }
        if (!copied) {
          std::memcpy(alpha->GetScanLine(0), levels, static_cast<size_t>(W));
          alpha->SetFull(full);
          copied = true;
        }
        run.xDst = run.xSrc = start;
        run.yDst = Top + r;
        run.dxDst = run.dxSrc = x - start;
        columns.clear();
        sourceRows.clear();
        RenderToTVxBitmap(strip, Photo, run);
      }
    }
    return true;
  });
}

}  // namespace vx
