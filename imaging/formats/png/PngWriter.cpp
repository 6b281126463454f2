// PNG writer: a TVxBitmap and an optional transparency mask into libpng's rows, from the PNG options.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/ColorSpaceQuantizer.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/FormatRoutines.h"
#include "imaging/formats/png/PngCodec.h"
#include "imaging/formats/png/PngPrivate.h"

namespace vx {

using namespace png_detail;

namespace {

// This message is thrown when no context can be made or the library fails without a pending stream
// exception.
constexpr const char* kCreateError = "Error on creating PNG";

// Unknown filter options write no filter. PNG_ALL_FILTERS lets the library choose the filter for
// each row.
int FilterFlags(TIOPNGFilter Filter) {
  switch (Filter) {
    case ioPNG_FILTER_SUB:
      return PNG_FILTER_SUB;
    case ioPNG_FILTER_PAETH:
      return PNG_FILTER_PAETH;
    case ioPNG_FILTER_UP:
      return PNG_FILTER_UP;
    case ioPNG_FILTER_AVG:
      return PNG_FILTER_AVG;
    case ioPNG_FILTER_ALL:
      return PNG_ALL_FILTERS;
    default:
      return PNG_FILTER_NONE;
  }
}

// For example, 96 dpi gives 9600 / 2.54 = 3779.5, which rounds to 3780. The result is clamped to 0
// through PNG_UINT_31_MAX, so a negative dpi writes 0.
png_uint_32 PixelsPerMetre(int Dpi) {
  return static_cast<png_uint_32>(std::clamp<int64_t>(Round(Dpi * 100.0 / 2.54), 0, PNG_UINT_31_MAX));
}

// UTF-8 to Latin-1, the character set of tEXt; what Latin-1 lacks becomes "?".
std::string Utf8ToLatin1(const std::string& Text) {
  std::string out;
  // The lead byte gives the sequence length and its payload bits, and each continuation byte must
  // be 10xxxxxx and adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A bad lead
  // byte, a cut-off sequence or a bad continuation gives one "?" and moves on a single byte, so
  // decoding picks up again at the next byte.
  for (size_t i = 0; i < Text.size();) {
    const auto c = static_cast<unsigned char>(Text[i]);
    uint32_t code = 0;
    size_t len = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    bool valid = i + len <= Text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(Text[i + k]);
      valid = (cc & 0xC0) == 0x80;
      code = (code << 6) | (cc & 0x3F);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out += code <= 0xFF ? static_cast<char>(code) : '?';
    i += len;
  }
  return out;
}

// The library refuses a keyword with no printable Latin-1 character left after its clean-up.
bool UsableKeyword(const std::string& Latin1) {
  return std::any_of(Latin1.begin(), Latin1.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // At least one byte must be printable ASCII other than space (33 to 126) or Latin-1 from 161
    // up.
    return (c > 32 && c < 127) || c >= 161;
  });
}

// The source bitmap is left untouched. The result is null when the copy is empty or the conversion
// fails, and useCopy treats that as failure.
std::unique_ptr<TVxBitmap> ConvertedCopy(TVxBitmap& Source, TVxPixelFormat Format) {
  auto copy = std::make_unique<TVxBitmap>();
  copy->AssignImage(Source);
  if (copy->IsEmpty() || !copy->SetPixelFormat(Format)) {
    return nullptr;
  }
  return copy;
}

enum class TRowKind { Gray1, Gray, Palette, PaletteTransparent, RGB, RGBA };

// Mask is read only by RGBA and PaletteTransparent rows, Quantizer only by palette rows taken from
// colour pixels, and Depth only by Gray rows.
struct TRowSource {
  TRowKind Kind;
  TVxBitmap* Bitmap;
  TVxMask* Mask;
  const TVxQuantizer* Quantizer;
  int Depth;
};

uint8_t MaskValue(const TVxMask& Mask, int X, int Y) {
  const int v = Mask.GetPixel(X, Y);
  // A 1-bit mask gives 0 or 255; a deeper one gives its value as an 8-bit byte.
  return Mask.BitsPerPixel() == 1 ? (v != 0 ? 255 : 0) : static_cast<uint8_t>(v);
}

void FillRow(const TRowSource& S, int Y, int Width, std::vector<uint8_t>& Out) {
  const TVxBitmap& bmp = *S.Bitmap;
  const uint8_t* row = bmp.GetScanLine(Y);
  uint8_t* out = Out.data();
  switch (S.Kind) {
    case TRowKind::Gray1:
      // Out is sized by the caller to the row's byte length, and Gray1 and RGB copy exactly that
      // many bytes from the scanline.
      std::copy_n(row, Out.size(), out);
      ClearPaddingBits(out, Width);
      return;
    case TRowKind::RGB:
      std::copy_n(row, Out.size(), out);
      return;
    case TRowKind::RGBA:
      for (int x = 0; x < Width; ++x) {
        out[x * 4] = row[x * 3];
        out[x * 4 + 1] = row[x * 3 + 1];
        out[x * 4 + 2] = row[x * 3 + 2];
        out[x * 4 + 3] = MaskValue(*S.Mask, x, Y);
      }
      return;
    case TRowKind::Gray:
      for (int x = 0; x < Width; ++x) {
        uint16_t v = 0;
        if (bmp.PixelFormat() == vx16g) {
          v = reinterpret_cast<const uint16_t*>(row)[x];
        } else if (bmp.PixelFormat() == vx8g) {
          // Each sample is first widened to 16 bits; times 257 turns 0xAB into 0xABAB, so 8-bit
          // output returns the original byte. Other formats take the pixel's red component.
          v = static_cast<uint16_t>(row[x] * 257);
        } else {
          v = static_cast<uint16_t>(bmp.Pixels(x, Y).r * 257);
        }
        // Both bytes of a 16-bit sample, most significant first.
        if (S.Depth == 16) {
          out[x * 2] = static_cast<uint8_t>(v >> 8);
          out[x * 2 + 1] = static_cast<uint8_t>(v);
        } else {
          out[x] = static_cast<uint8_t>(v >> 8);
        }
      }
      return;
    case TRowKind::Palette:
      // Palette bitmaps keep their indices; other bitmaps are mapped per pixel through the
      // quantiser.
      if (bmp.PixelFormat() == vx8p) {
        std::copy_n(row, Width, out);
        return;
      }
      for (int x = 0; x < Width; ++x) {
        const auto* px = reinterpret_cast<const TRGB*>(row) + x;
        out[x] = static_cast<uint8_t>(S.Quantizer->GetRGBIndex(*px));
      }
      return;
    case TRowKind::PaletteTransparent:
      // Entry 0 is the transparent one; the quantiser's colours follow it.
      for (int x = 0; x < Width; ++x) {
        const auto* px = reinterpret_cast<const TRGB*>(row) + x;
        // Only a mask value of 255 keeps a pixel's colour; any lower alpha becomes fully
        // transparent entry 0. The +1 moves past entry 0, and there are at most 255 quantiser
        // colours, so the index fits a byte.
        out[x] =
            MaskValue(*S.Mask, x, Y) == 255 ? static_cast<uint8_t>(S.Quantizer->GetRGBIndex(*px) + 1) : 0;
      }
      return;
  }
}

// The input profile when it matches the rows we write: valid, not applied to the pixels, and of the
// colour space the chunk allows with the colour type (grey for grey rows, RGB for colour and palette
// rows); the size in its header must be the profile's own. Null otherwise.
const TVxICC* ProfileToEmbed(const TVxICC& Icc, int ColorType) {
  const uint8_t* raw = Icc.Raw();
  const uint32_t length = Icc.RawLength();
  // 132 bytes is the fixed 128-byte ICC header plus the 4-byte tag count.
  if (!Icc.IsValid() || Icc.IsApplied() || raw == nullptr || length < 132) {
    return nullptr;
  }
  // The declared size is the profile's first four bytes, big-endian, and the colour space
  // signature sits at offset 16.
  const uint32_t declared = uint32_t{raw[0]} << 24 | uint32_t{raw[1]} << 16 | uint32_t{raw[2]} << 8 | raw[3];
  const bool grey = (ColorType & PNG_COLOR_MASK_COLOR) == 0;
  if (declared != length || std::memcmp(raw + 16, grey ? "GRAY" : "RGB ", 4) != 0) {
    return nullptr;
  }
  return &Icc;
}

// A stream exception caught in a callback is rethrown as it was, so the caller sees the stream's
// own error rather than the generic one.
[[noreturn]] void ThrowFailure(const TPngContext& Ctx) {
  if (Ctx.Pending()) {
    std::rethrow_exception(Ctx.Pending());
  }
  throw EInvalidGraphic(kCreateError);
}

}  // namespace

void WritePNGStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TVxMask* AlphaMask,
                    TProgressRec& Progress) {
  const int spp = Params.SamplesPerPixel();
  // A one-sample depth other than 1, 8 or 16 is changed to 8 in Params itself, so the caller sees
  // the depth actually written.
  if (spp == 1 && Params.BitsPerSample() != 1 && Params.BitsPerSample() != 8 &&
      Params.BitsPerSample() != 16) {
    Params.SetBitsPerSample(8);
  }
  const int bps = Params.BitsPerSample();
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();

  std::unique_ptr<TVxBitmap> copy;
  TVxBitmap* source = &Bitmap;
  auto useCopy = [&](std::unique_ptr<TVxBitmap> c) {
    if (!c) {
      return false;
    }
    copy = std::move(c);
    source = copy.get();
    return true;
  };
  if (bps == 1 && Bitmap.PixelFormat() != vx1g) {
    TRGB c0{};
    TRGB c1{};
    // For 1 bit, TwoColorTo1Bit is tried first and a plain vx1g conversion second; if both fail
    // the write is aborted.
    if (!useCopy(TwoColorTo1Bit(Bitmap, c0, c1)) && !useCopy(ConvertedCopy(Bitmap, vx1g))) {
      Progress.SetAborting();
      return;
    }
  } else if (bps != 1 && Bitmap.PixelFormat() == vx1g) {
    if (!useCopy(ConvertedCopy(Bitmap, vx24RGB))) {
      Progress.SetAborting();
      return;
    }
  }

  // The mask counts only when it matches the image's size, has bits and is not full; otherwise no
  // alpha is written.
  const bool transparent = AlphaMask != nullptr && AlphaMask->Width() == width &&
                           AlphaMask->Height() == height && AlphaMask->HasBits() && !AlphaMask->Full();

  TPngWriteHeader h{};
  // Negative sizes are written as 0.
  h.Width = static_cast<png_uint_32>(std::max(width, 0));
  h.Height = static_cast<png_uint_32>(std::max(height, 0));
  h.Interlace = Params.PNG_Interlaced() ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  h.ResX = PixelsPerMetre(Params.DpiX());
  h.ResY = PixelsPerMetre(Params.DpiY());
  h.Filters = FilterFlags(Params.PNG_Filter());
  // The compression level is clamped to zlib's range of 0 to 9.
  h.Compression = std::clamp(Params.PNG_Compression(), 0, 9);
  const TRGB background = Params.PNG_Background();

  // These are defaults the branches below overwrite.
  TRowSource rows{TRowKind::RGB, nullptr, AlphaMask, nullptr, 8};
  std::unique_ptr<TVxQuantizer> quantizer;
  std::array<png_color, 256> palette{};
  std::array<TRGB, 256> colors{};
  const TVxPixelFormat sf = source->PixelFormat();

  if (spp == 1 && sf == vx1g) {
    rows.Kind = TRowKind::Gray1;
    h.ColorType = PNG_COLOR_TYPE_GRAY;
    h.BitDepth = 1;
    h.HasBackground = true;
  } else if (spp == 1) {
    // The quantiser builds a palette only from 24-bit colour, a palette or grey.
    const bool keep =
        transparent ? sf == vx24RGB : (sf == vx24RGB || sf == vx8p || sf == vx8g || sf == vx16g);
    if (!keep && !useCopy(ConvertedCopy(*source, vx24RGB))) {
      Progress.SetAborting();
      return;
    }
    h.HasBackground = true;
    if (transparent) {
      // For example, at 8 bits n is 255 and PaletteCount is min(257, 256) = 256. At 4 bits n is 16
      // and the count is 17. Depths above 8 are treated as 8.
      const int n = std::min(1 << std::min(bps, 8), 255);
      quantizer =
          std::make_unique<TVxQuantizer>(*source, n, std::span<TRGB>(colors.data(), static_cast<size_t>(n)));
      // Entry 0 is both the transparent colour and the background colour.
      palette[0] = png_color{background.r, background.g, background.b};
      for (int i = 0; i < n; ++i) {
        palette[static_cast<size_t>(i) + 1] =
            png_color{colors[static_cast<size_t>(i)].r, colors[static_cast<size_t>(i)].g,
                      colors[static_cast<size_t>(i)].b};
      }
      rows.Kind = TRowKind::PaletteTransparent;
      h.ColorType = PNG_COLOR_TYPE_PALETTE;
      h.BitDepth = 8;
      h.Palette = palette.data();
      h.PaletteCount = std::min((1 << std::min(bps, 8)) + 1, 256);
      h.HasTransparentEntry0 = true;
      // Entry 0 holds the background colour exactly.
      h.Background.index = 0;
    } else if (QuantizerIsGrayScale(*source)) {
      rows.Kind = TRowKind::Gray;
      rows.Depth = bps == 16 ? 16 : 8;
      h.ColorType = PNG_COLOR_TYPE_GRAY;
      h.BitDepth = rows.Depth;
    } else {
      // All 256 entries are always written. The background is stored as the quantiser's index for
      // its colour.
      quantizer = std::make_unique<TVxQuantizer>(*source, 256, std::span<TRGB>(colors));
      for (size_t i = 0; i < colors.size(); ++i) {
        palette[i] = png_color{colors[i].r, colors[i].g, colors[i].b};
      }
      rows.Kind = TRowKind::Palette;
      // PNG palettes hold at most 8-bit indices, whatever depth was asked for.
      h.ColorType = PNG_COLOR_TYPE_PALETTE;
      h.BitDepth = 8;
      h.Palette = palette.data();
      h.PaletteCount = 256;
      h.Background.index = static_cast<png_byte>(quantizer->GetRGBIndex(background));
    }
  } else {
    // Files with more than one sample are always 8-bit RGB or RGBA, whatever depth was asked for.
    if (sf != vx24RGB && !useCopy(ConvertedCopy(*source, vx24RGB))) {
      Progress.SetAborting();
      return;
    }
    rows.Kind = transparent ? TRowKind::RGBA : TRowKind::RGB;
    h.ColorType = transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    h.BitDepth = 8;
    h.HasBackground = true;
    h.Background.red = background.r;
    h.Background.green = background.g;
    h.Background.blue = background.b;
  }
  rows.Bitmap = source;
  rows.Quantizer = quantizer.get();

  // Keywords and texts live here, outside the guarded calls that hand them to the library.
  std::vector<std::string> keys;
  std::vector<std::string> values;
  // Only as many pairs are written as the shorter list holds.
  const size_t pairs = std::min(Params.PNG_TextKeys().size(), Params.PNG_TextValues().size());
  for (size_t i = 0; i < pairs; ++i) {
    std::string key = Utf8ToLatin1(Params.PNG_TextKeys()[i]);
    // A pair without a usable keyword is left out rather than failing the whole file.
    if (!UsableKeyword(key)) {
      continue;
    }
    keys.push_back(std::move(key));
    values.push_back(Utf8ToLatin1(Params.PNG_TextValues()[i]));
  }
  // Each png_text points into keys and values, so those vectors must not change until the header
  // is written. All texts are written uncompressed.
  std::vector<png_text> texts(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = keys[i].data();
    texts[i].text = values[i].data();
    texts[i].text_length = values[i].size();
  }
  h.Texts = texts.data();
  h.TextCount = static_cast<int>(texts.size());

  // The optional lets the context be rebuilt in place, and emplace destroys the refused one first.
  std::optional<TPngContext> context;
  context.emplace(true, Stream, Progress);
  if (!context->Valid()) {
    throw EInvalidGraphic(kCreateError);
  }
  if (const TVxICC* icc = ProfileToEmbed(Params.InputICCProfile(), h.ColorType);
      icc != nullptr && !GuardedSetICC(context->Png(), context->Info(), &h, icc->Raw(), icc->RawLength())) {
    // A profile the library finds fault with is left out rather than failing the picture; nothing was
    // written yet, so a fresh context starts over.
    context.emplace(true, Stream, Progress);
    if (!context->Valid()) {
      throw EInvalidGraphic(kCreateError);
    }
  }
  TPngContext& ctx = *context;
  // Zero passes means the library failed, and the failure is thrown.
  const int passes = GuardedWriteHeader(ctx.Png(), ctx.Info(), &h);
  if (passes == 0) {
    ThrowFailure(ctx);
  }
  uint64_t rowBytes = 0;
  // The size must match what FillRow writes for the header chosen. For example, width 10 gives 2
  // bytes for Gray1 and 20 for 16-bit grey.
  switch (rows.Kind) {
    case TRowKind::Gray1:
      rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
      break;
    case TRowKind::Gray:
      rowBytes = static_cast<uint64_t>(width) * (rows.Depth / 8);
      break;
    case TRowKind::Palette:
    case TRowKind::PaletteTransparent:
      rowBytes = static_cast<uint64_t>(width);
      break;
    case TRowKind::RGB:
      rowBytes = static_cast<uint64_t>(width) * 3;
      break;
    case TRowKind::RGBA:
      rowBytes = static_cast<uint64_t>(width) * 4;
      break;
  }
  std::vector<uint8_t> row(rowBytes);
  // For example, 100 rows in 7 passes advance the progress by 1/7 percent a row.
  const double per1 = 100.0 / (static_cast<double>(height) * passes);
  int64_t done = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      FillRow(rows, y, width, row);
      if (!GuardedWriteRow(ctx.Png(), row.data())) {
        ThrowFailure(ctx);
      }
      ++done;
      Progress.Report(static_cast<int>(Trunc(done * per1)));
      // A short write or an abort stops the file at once, without its end chunk.
      if (ctx.ShortWrite() || Progress.IsAborting()) {
        Progress.SetAborting();
        return;
      }
    }
  }
  if (!GuardedWriteEnd(ctx.Png(), ctx.Info())) {
    ThrowFailure(ctx);
  }
  // Writing the end can itself come up short, so the flag is checked again.
  if (ctx.ShortWrite()) {
    Progress.SetAborting();
  }
}

}  // namespace vx
