// PNG reader: libpng's rows into a TVxBitmap with its alpha channel, and the file's parameters.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/png/PngCodec.h"
#include "imaging/formats/png/PngPrivate.h"

namespace vx {

using namespace png_detail;

namespace {

// Deflate cannot shrink data by more than about 1032 to 1; a header whose rows could not come out of
// the bytes left even so is a forgery, refused before its image is allocated.
constexpr uint64_t kMaxInflateRatio = 1100;

// Each Latin-1 byte is one code point. Bytes below 0x80 are copied as they are, and higher ones
// become the two-byte form 110000xx 10xxxxxx; for example, 0xE9 becomes 0xC3 0xA9. The output is
// at least Length bytes, so that much is reserved.
std::string Latin1ToUtf8(const char* Text, size_t Length) {
  std::string out;
  out.reserve(Length);
  for (size_t i = 0; i < Length; ++i) {
    auto c = static_cast<unsigned char>(Text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Both lists are cleared first, so a reused params object keeps only this file's texts. Keys and
// values are pushed in step, so index i of one belongs to index i of the other.
void ReadTexts(png_structp Png, png_infop Info, TIOParamsVals& Params) {
  Params.PNG_TextKeys().clear();
  Params.PNG_TextValues().clear();
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(Png, Info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    Params.PNG_TextKeys().push_back(Latin1ToUtf8(t.key, std::strlen(t.key)));
    // A text the library left null is stored as an empty value, and its key is kept.
    const char* text = t.text != nullptr ? t.text : "";
    // iTXt is UTF-8 already; tEXt and zTXt are Latin-1.
    if (t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt) {
      Params.PNG_TextValues().emplace_back(text, t.itxt_length);
    } else {
      Params.PNG_TextValues().push_back(Latin1ToUtf8(text, t.text_length));
    }
  }
}

// A sample of the file's depth as an 8-bit value: 16-bit samples by their high byte, grey below 8 bits
// stretched to the full range.
uint8_t SampleTo8(unsigned Value, int Depth) {
  // For example, 16-bit 0xABCD gives 0xAB. At depth 4 the value 7 gives 7 * 255 / 15 = 119. Values
  // above the depth's range are clamped to its top first.
  if (Depth == 16) {
    return static_cast<uint8_t>(Value >> 8);
  }
  if (Depth < 8) {
    const unsigned top = (1u << Depth) - 1;
    return static_cast<uint8_t>(std::min(Value, top) * 255 / top);
  }
  return static_cast<uint8_t>(std::min(Value, 255u));
}

void ReadBackground(png_structp Png, png_infop Info, int ColorType, int Depth, TIOParamsVals& Params) {
  png_color_16p bk = nullptr;
  // With no bKGD chunk the params' background is left as it was.
  if (png_get_bKGD(Png, Info, &bk) == 0 || bk == nullptr) {
    return;
  }
  if (ColorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    // An index past the end of the palette sets no background.
    if (png_get_PLTE(Png, Info, &palette, &count) != 0 && bk->index < count) {
      const png_color& c = palette[bk->index];
      Params.SetPNG_Background(TRGB{c.blue, c.green, c.red});
    }
    return;
  }
  // Grey files carry one sample. Colour files carry three, taken at the file's depth and converted
  // by SampleTo8.
  if ((ColorType & PNG_COLOR_MASK_COLOR) == 0) {
    const uint8_t v = SampleTo8(bk->gray, Depth);
    Params.SetPNG_Background(TRGB{v, v, v});
    return;
  }
  Params.SetPNG_Background(
      TRGB{SampleTo8(bk->blue, Depth), SampleTo8(bk->green, Depth), SampleTo8(bk->red, Depth)});
}

// Zero means the file gave no resolution, and the caller then uses the global default. For
// example, 3780 pixels per metre gives 3780 / 100 * 2.54 = 96.01, which rounds to 96.
int DpiFromPixelsPerMetre(png_uint_32 Ppm) {
  if (Ppm == 0) {
    return 0;
  }
  return RoundToInt(static_cast<double>(Ppm) / 100.0 * 2.54);
}

// Bytes of the unfiltered rows the header declares, at least.
uint64_t DeclaredRawBytes(uint32_t Width, uint32_t Height, int Depth, int Channels) {
  // Each row's bits are rounded up to whole bytes, plus the one filter-type byte. For example, 100
  // pixels of three 8-bit samples give 2400 bits, so 300 + 1 = 301 bytes a row. Interlaced passes
  // add more filter bytes, so the result is a lower bound.
  const uint64_t rowBits = uint64_t{Width} * static_cast<uint64_t>(Depth * Channels);
  return ((rowBits + 7) / 8 + 1) * Height;
}

bool ImageDataCanFit(TStream& Stream, uint64_t RawBytes) {
  const int64_t pos = Stream.Position();
  const int64_t size = Stream.Size();
  if (size < pos || pos < 0) {
    return true;  // a stream that cannot say how much is left is not judged
  }
  // For example, 110,000,000 declared raw bytes need at least 100,000 bytes left in the stream.
  return static_cast<uint64_t>(size - pos) >= RawBytes / kMaxInflateRatio;
}

// Spreads 100 percent over every row of every pass and reports only when the whole percentage
// changes. fLast starts at -1, so the first row always reports.
class TRowProgress {
 public:
  TRowProgress(const TProgressRec& Progress, int Height, int Passes)
      : fProgress(Progress), fPer1(100.0 / (static_cast<double>(Height) * Passes)) {}
  void RowDone() {
    ++fRows;
    const int per = static_cast<int>(Trunc(fRows * fPer1));
    if (per != fLast) {
      fLast = per;
      fProgress.Report(per);
    }
  }

 private:
  const TProgressRec& fProgress;
  double fPer1;
  int64_t fRows = 0;
  int fLast = -1;
};

// Direct means the library's rows land straight in the bitmap's scanlines. Alpha4 means RGBA rows
// are split into the 24-bit bitmap and its alpha channel. Palette1 means packed 1-bit palette rows
// are expanded to the colours of entries 0 and 1.
enum class TRowLayout { Direct, Alpha4, Palette1 };

void ReadPng(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
             const TProgressRec& Progress) {
  TPngContext ctx(false, Stream, Progress);
  if (!ctx.Valid()) {
    Progress.SetAborting();
    return;
  }
  png_structp png = ctx.Png();
  png_infop info = ctx.Info();
  if (!GuardedReadInfo(png, info)) {
    return;
  }
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  // This must follow the header and come before GuardedStartRead, so the library's row buffers for
  // this width pass the context's allocation check.
  ctx.RaiseAllocationLimitForRows(width);

  ReadTexts(png, info, Params);
  ReadBackground(png, info, colorType, depth, Params);

  // The file's own format is kept only when the params ask for it and the file is 8- or 16-bit
  // grey or 8-bit palette. Then the only transform is the byte swap that makes 16-bit samples
  // least significant byte first.
  const bool native =
      Params.IsNativePixelFormat() && ((colorType == PNG_COLOR_TYPE_GRAY && (depth == 8 || depth == 16)) ||
                                       (colorType == PNG_COLOR_TYPE_PALETTE && depth == 8));
  TPngTransforms tf{};
  if (native) {
    tf.SwapBytes = depth == 16;
  } else if (depth > 1) {
    tf.PaletteToRGB = colorType == PNG_COLOR_TYPE_PALETTE;
    tf.GrayTo8 = colorType == PNG_COLOR_TYPE_GRAY && depth < 8;
    tf.Strip16 = depth == 16;
    tf.Packing = depth < 8;
    tf.GrayToRGB = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    // Every other file comes out as 8-bit samples in blue-green-red order, matching TRGB. An alpha
    // byte is added when a tRNS chunk is present, so channels is 3 or 4.
    tf.BGR = true;
    tf.TRNSToAlpha = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  }
  // This is more than one only for an interlaced file. Every pass then reads every row.
  const int passes = GuardedStartRead(png, info, &tf);
  if (passes == 0) {
    return;
  }

  Params.SetImageCount(1);
  Params.SetWidth(static_cast<int32_t>(width));
  Params.SetOriginalWidth(static_cast<int32_t>(width));
  Params.SetHeight(static_cast<int32_t>(height));
  Params.SetOriginalHeight(static_cast<int32_t>(height));
  // Depth and samples describe the file, not the bitmap after transforms; palette and grey files
  // both count as one sample.
  Params.SetBitsPerSample(depth);
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      Params.SetSamplesPerPixel(3);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      Params.SetSamplesPerPixel(2);
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      Params.SetSamplesPerPixel(4);
      break;
    default:
      Params.SetSamplesPerPixel(1);
      break;
  }
  const TVxGlobalSettings& global = GetGlobalSettings();
  const int dpiX = DpiFromPixelsPerMetre(png_get_x_pixels_per_meter(png, info));
  const int dpiY = DpiFromPixelsPerMetre(png_get_y_pixels_per_meter(png, info));
  Params.SetDpiX(dpiX != 0 ? dpiX : global.DefaultDPIX());
  Params.SetDpiY(dpiY != 0 ? dpiY : global.DefaultDPIY());

  Params.FreeColorMap();
  png_colorp plte = nullptr;
  int plteCount = 0;
  // Only palette files set a colour map; FreeColorMap above drops any map left from before.
  if (colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &plte, &plteCount) != 0) {
    std::vector<TRGB> map(static_cast<size_t>(plteCount));
    for (int i = 0; i < plteCount; ++i) {
      map[static_cast<size_t>(i)] = TRGB{plte[i].blue, plte[i].green, plte[i].red};
    }
    Params.SetColorMap(map.data(), plteCount);
  }
  Params.SetPNG_Interlaced(interlace != PNG_INTERLACE_NONE);
  // A params-only read stops here, after GuardedStartRead but before anything the size of the
  // image is allocated.
  if (ParamsOnly) {
    return;
  }

  const int channels = png_get_channels(png, info);
  const uint64_t rowBytes = png_get_rowbytes(png, info);
  // Both checks run before allocation. The inflate check uses the file's samples per pixel, so a
  // palette file counts one.
  if (!ImagePixelsAllowed(width, height) ||
      !ImageDataCanFit(Stream, DeclaredRawBytes(width, height, depth, Params.SamplesPerPixel()))) {
    Progress.SetAborting();
    return;
  }

  // 1-bit grey is read packed, without transforms. Native files keep palette, 16-bit or 8-bit
  // grey. Everything else is 24-bit colour.
  TVxPixelFormat format = vx24RGB;
  if (colorType == PNG_COLOR_TYPE_GRAY && depth == 1) {
    format = vx1g;
  } else if (native) {
    format = colorType == PNG_COLOR_TYPE_PALETTE ? vx8p : (depth == 16 ? vx16g : vx8g);
  }
  if (!Bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format)) {
    Progress.SetAborting();
    return;
  }
  if (format == vx8p) {
    // Indices past a short palette read as black.
    for (int i = 0; i < 256; ++i) {
      Bitmap.SetPalette(i, i < Params.ColorMapCount() ? Params.ColorMap()[i] : TRGB{0, 0, 0});
    }
  }

  TRowLayout layout = TRowLayout::Direct;
  TVxBitmap* alpha = nullptr;
  TRGB entry0{0, 0, 0};
  TRGB entry1{0, 0, 0};
  if (channels == 4) {
    layout = TRowLayout::Alpha4;
    alpha = Bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->IsEmpty()) {
      Progress.SetAborting();
      return;
    }
    alpha->SetFull(false);
  } else if (colorType == PNG_COLOR_TYPE_PALETTE && depth == 1) {
    layout = TRowLayout::Palette1;
    // Missing palette entries read as black, as above.
    entry0 = plteCount > 0 ? TRGB{plte[0].blue, plte[0].green, plte[0].red} : TRGB{0, 0, 0};
    entry1 = plteCount > 1 ? TRGB{plte[1].blue, plte[1].green, plte[1].red} : TRGB{0, 0, 0};
  }
  // The library's rows must fit where they go; anything else means transforms and format disagree.
  const uint64_t expected = layout == TRowLayout::Alpha4 ? uint64_t{width} * 4 : rowBytes;
  if (rowBytes != expected ||
      (layout == TRowLayout::Direct && rowBytes > static_cast<uint64_t>(Bitmap.Rowlen()))) {
    Progress.SetAborting();
    return;
  }
  std::vector<uint8_t> rowBuffer;
  if (layout != TRowLayout::Direct) {
    rowBuffer.resize(rowBytes);
  }

  TRowProgress report(Progress, static_cast<int>(height), passes);
  bool stopped = false;
  for (int pass = 0; pass < passes && !stopped; ++pass) {
    for (int y = 0; y < static_cast<int>(height); ++y) {
      uint8_t* row = Bitmap.GetScanLine(y);
      bool ok = true;
      if (layout == TRowLayout::Direct) {
        ok = GuardedReadRow(png, row);
      } else if (layout == TRowLayout::Alpha4) {
        // An interlaced pass fills only its own pixels: the row it adds to is rebuilt from the bitmap
        // and the alpha channel, instead of keeping a four-byte copy of the whole image.
        uint8_t* a = alpha->GetScanLine(y);
        uint8_t* buf = rowBuffer.data();
        // The first pass needs no rebuild: whatever it leaves in the buffer is filled by later
        // passes, or a single pass writes every pixel.
        if (passes > 1 && pass > 0) {
          for (png_uint_32 x = 0; x < width; ++x) {
            std::memcpy(buf + x * 4, row + x * 3, 3);
            buf[x * 4 + 3] = a[x];
          }
        }
        ok = GuardedReadRow(png, buf);
        // After each read the buffer is split back: three colour bytes go to the 24-bit row and
        // the fourth goes to the alpha scanline.
        for (png_uint_32 x = 0; x < width; ++x) {
          std::memcpy(row + x * 3, buf + x * 4, 3);
          a[x] = buf[x * 4 + 3];
        }
      } else {
        // One-bit palette rows: the bits of earlier passes come back from the colours they gave (where
        // both entries are alike either bit gives the same pixel).
        uint8_t* bits = rowBuffer.data();
        auto* px = reinterpret_cast<TRGB*>(row);
        if (passes > 1 && pass > 0) {
          // Bits are rebuilt most significant first. For example, pixel 10 sets 0x80 >> 2 = 0x20
          // in byte 1.
          std::fill(rowBuffer.begin(), rowBuffer.end(), 0);
          for (png_uint_32 x = 0; x < width; ++x) {
            if (px[x] == entry1) {
              bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
          }
        }
        ok = GuardedReadRow(png, bits);
        for (png_uint_32 x = 0; x < width; ++x) {
          // Every pixel is rewritten from its bit, including those this pass did not touch.
          px[x] = (bits[x >> 3] & (0x80 >> (x & 7))) != 0 ? entry1 : entry0;
        }
      }
      // A failed row ends the read without GuardedReadEnd.
      if (!ok) {
        stopped = true;
        break;
      }
      report.RowDone();
      if (Progress.IsAborting()) {
        stopped = true;
        break;
      }
    }
  }
  if (stopped || Progress.IsAborting()) {
    return;
  }
  // The end of the file is read only after every row has come in. The index alpha below is taken
  // from the finished bitmap.
  if (!GuardedReadEnd(png, info)) {
    return;
  }

  png_bytep trans = nullptr;
  int transCount = 0;
  // Only native palette bitmaps get alpha from tRNS here; other files had it added as a fourth
  // channel by TRNSToAlpha. For example, with trans {0, 128}, index 0 becomes 0, index 1 becomes
  // 128, and index 5 becomes 255.
  if (format == vx8p && png_get_tRNS(png, info, &trans, &transCount, nullptr) != 0 && transCount > 0) {
    TVxBitmap* a = Bitmap.AlphaChannel();
    if (a == nullptr || a->IsEmpty()) {
      Progress.SetAborting();
      return;
    }
    a->SetFull(false);
    for (int y = 0; y < static_cast<int>(height); ++y) {
      const uint8_t* idx = Bitmap.GetScanLine(y);
      uint8_t* dst = a->GetScanLine(y);
      for (png_uint_32 x = 0; x < width; ++x) {
        dst[x] = idx[x] < transCount ? trans[idx[x]] : 255;
      }
    }
  }
}

}  // namespace

// Any exception from the reader or its stream ends as an aborted read; none leaves this function.
void ReadPNGStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                   TProgressRec& Progress) {
  try {
    ReadPng(Stream, Bitmap, Params, ParamsOnly, Progress);
  } catch (...) {
    Progress.SetAborting();
  }
}

}  // namespace vx
