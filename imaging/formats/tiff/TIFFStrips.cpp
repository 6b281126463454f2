// Strips and tiles into pixels: each block read once, decompressed a row at a time, the predictor
// undone, small samples unpacked and the row converted into the bitmap, clipped to the image.
#include "imaging/formats/tiff/TIFFStrips.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/tiff/TIFFBitOrder.h"
#include "imaging/formats/tiff/TIFFCCITT.h"
#include "imaging/formats/tiff/TIFFLZW.h"
#include "imaging/formats/tiff/TIFFTagValues.h"

namespace vx {

namespace {

constexpr uint16_t kTagExtraSamples = 338;
constexpr uint16_t kTagSampleFormat = 339;

enum TRowKind {
  rkNone,
  rkRGB8,
  rkRGBExtra8,
  rkRGB16,
  rkRGB555,
  rkPalette1,
  rkPaletteIndex,
  rkPaletteAlpha,
  rkGrey,
  rkGreyAlpha,
  rkGrey16,
  rkGrey12,
  rkBilevel,
  rkCMYK8,
  rkCMYK16,
  rkLab,
  rkYCbCr21,
};

TRowKind RowKindOf(const TTIFFVars& V, int64_t S) {
  const int P = V.PhotometricInterpretation;
  const int64_t B = V.BitsPerSample;
  const bool grey = P == 0 || P == 1;
  if (P == 2 && (S == 3 || S == 4) && B == 8)
    return rkRGB8;
  if (P == 2 && S >= 5 && B == 8 && V.ExtraSamplesCount >= 1)
    return rkRGBExtra8;
  if (P == 2 && (S == 3 || S == 4) && B == 16)
    return rkRGB16;
  if (P == 2 && S == 1 && B == 16)
    return rkRGB555;
  if (P == 3 && B == 1 && S == 1)
    return rkPalette1;
  if (P == 3 && B <= 8 && !(S == 2 && B == 8))
    return rkPaletteIndex;
  if (P == 3 && S == 2 && B == 8)
    return rkPaletteAlpha;
  if (grey && S == 1 && (B == 8 || B == 4 || B == 2 || B == 7))
    return rkGrey;
  if (grey && S >= 2 && B == 8)
    return rkGreyAlpha;
  if (grey && S == 1 && B == 16)
    return rkGrey16;
  if (P == 1 && S == 1 && B == 12)
    return rkGrey12;
  if (grey && S == 1 && B == 1)
    return rkBilevel;
  if (P == 5 && S >= 4 && B == 8)
    return rkCMYK8;
  if (P == 5 && S == 4 && B == 16)
    return rkCMYK16;
  if (P == 8 && S == 3 && B == 8)
    return rkLab;
  if (P == 6 && S == 3 && B == 8 && V.YCbCrSubSampling[0] == 2 && V.YCbCrSubSampling[1] == 1)
    return rkYCbCr21;
  return rkNone;
}

TVxPixelFormat PixelFormatOf(const TTIFFVars& V, bool Native) {
  const int P = V.PhotometricInterpretation;
  const int64_t S = V.SamplesPerPixel;
  const int64_t B = V.BitsPerSample;
  if (S == 1 && B == 1 && P != 3)
    return vx1g;
  if (!Native)
    return vx24RGB;
  if (S == 1 && B == 8 && P == 3)
    return vx8p;
  if (S == 1 && B == 8 && (P == 0 || P == 1))
    return vx8g;
  if (S == 1 && (B == 12 || B == 16) && (P == 0 || P == 1))
    return vx16g;
  if (P == 5 && ((S >= 4 && B == 8) || (S == 4 && B == 16)))
    return vxCMYK;
  if (P == 2 && S == 3 && B == 16)
    return vx48RGB;
  return vx24RGB;
}

int BytesPerPixel(TVxPixelFormat F) {
  switch (F) {
    case vx8p:
    case vx8g:
      return 1;
    case vx16g:
      return 2;
    case vxCMYK:
      return 4;
    case vx48RGB:
      return 6;
    default:
      return 3;
  }
}

uint16_t Word(const uint8_t* P, bool Intel) {
  return Intel ? static_cast<uint16_t>(P[0] | P[1] << 8) : static_cast<uint16_t>(P[0] << 8 | P[1]);
}

// What one decoding shares: the image, the row buffers and the choices made once.
struct TPixelJob {
  const TTIFFEnv& env;
  TTIFFVars& v;
  TVxBitmap& bitmap;
  TVxBitmap* alpha = nullptr;
  TIOParamsVals* params = nullptr;
  TProgressRec& progress;
  TTIFFLZWDecompFunc lzw = nullptr;
  TRowKind kind = rkNone;
  // Samples of a chunky row as the conversion sees it (planar images: the planes held).
  int64_t samples = 1;
  int extraVal[kMaxTIFFPlanes] = {};
  int lastPercent = -1;
  // Rows written from the file's data; none means the file held no picture.
  int64_t decodedRows = 0;
  // A decoded row of the block, converted into the bitmap's format, and its alpha.
  std::vector<uint8_t> unpacked;
  std::vector<uint8_t> converted;
  std::vector<uint8_t> alphaRow;
  std::vector<uint8_t> scratch;

  TPixelJob(const TTIFFEnv& Env, TTIFFVars& Vars, TVxBitmap& Bitmap, TProgressRec& Progress)
      : env(Env), v(Vars), bitmap(Bitmap), progress(Progress) {}

  void RowDone() {
    ++progress.val;
    if (progress.fOnProgress) {
      const int per = static_cast<int>(progress.val * progress.per1);
      if (per != lastPercent) {
        lastPercent = per;
        progress.Report(per);
      }
    }
  }
};

// Bytes of one row: Samples x Width x BitsPerSample / 8, rounded up; -1 past the per-image limit.
int64_t RowLength(const TTIFFVars& V, int64_t Samples, int64_t Width) {
  if (V.PhotometricInterpretation == 6 && V.YCbCrSubSampling[0] == 2 && V.YCbCrSubSampling[1] == 1 &&
      Samples == 3 && V.BitsPerSample == 8 && V.Compression != 7) {
    // Two luma samples share one pair of chroma samples.
    return (Width + 1) / 2 * 4;
  }
  int64_t bits = 0;
  uint64_t bytes = 0;
  if (!CheckedMul(Samples, Width, bits) || !CheckedMul(bits, V.BitsPerSample, bits) ||
      !ImageBytes((bits + 7) / 8, 1, bytes) || bytes > INT32_MAX) {
    return -1;
  }
  return static_cast<int64_t>(bytes);
}

// rrRow: the row's bytes came from the block; rrMadeUp: the row was written, but the block's data ended or
// held nothing for some or all of it; rrLeave: not decoded; rrStop: the block's data ended before it.
enum TRowResult { rrRow, rrMadeUp, rrLeave, rrStop, rrFail };

// One plane of one block and the decoder state its rows share.
struct TRowSource {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;
  int64_t bitPos = 0;
  int64_t row = 0;
  std::vector<uint8_t> reference;
  void* lzw = nullptr;
  std::vector<uint8_t> inflated;
  // Bytes of inflated the stream gave; the rest is zeros.
  uint64_t inflatedMade = 0;
  bool inflatedDone = false;

  TRowSource(const uint8_t* Data, int64_t Size) : data(Data), size(Size) {}
  ~TRowSource() { TIFFLZWFree(lzw); }
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;
};

// Inflates the block into exactly Rows x RowLength bytes; a stream that ends early leaves zeros, one that
// holds more is cut there. False on damaged data.
bool InflateBlock(TRowSource& Src, int64_t Rows, int64_t RowLength) {
  uint64_t total = 0;
  if (!ImageBytes(RowLength, Rows, total)) {
    return false;
  }
  Src.inflated.assign(static_cast<size_t>(total), 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    return false;
  }
  bool ok = true;
  int64_t inLeft = Src.size;
  const uint8_t* in = Src.data;
  uint8_t* out = Src.inflated.data();
  uint64_t outLeft = total;
  Src.inflatedMade = 0;
  while (outLeft > 0) {
    const uInt inChunk = static_cast<uInt>(std::min<int64_t>(inLeft, UINT32_MAX));
    const uInt outChunk = static_cast<uInt>(std::min<uint64_t>(outLeft, UINT32_MAX));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inChunk;
    z.next_out = out;
    z.avail_out = outChunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const uInt usedIn = inChunk - z.avail_in;
    const uInt madeOut = outChunk - z.avail_out;
    in += usedIn;
    inLeft -= usedIn;
    out += madeOut;
    outLeft -= madeOut;
    Src.inflatedMade += madeOut;
    if (rc == Z_STREAM_END) {
      break;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && usedIn == 0 && madeOut == 0)) {
      break;
    }
    if (rc != Z_OK) {
      ok = false;
      break;
    }
  }
  inflateEnd(&z);
  return ok;
}

// Decompresses the next row of Src into Row (RowLength bytes, Width pixels).
TRowResult NextRow(TPixelJob& J, TRowSource& Src, uint8_t* Row, int64_t RowLength, int64_t Width,
                   int64_t BlockRows) {
  const TTIFFVars& v = J.v;
  const int w = static_cast<int>(Width);
  const int64_t row = Src.row++;
  switch (v.Compression) {
    case 1:
      if (Src.pos + RowLength > Src.size) {
        return rrStop;
      }
      std::memcpy(Row, Src.data + Src.pos, static_cast<size_t>(RowLength));
      Src.pos += RowLength;
      if (v.FillOrder == 2) {
        for (int64_t i = 0; i < RowLength; ++i) {
          Row[i] = TIFFReverseBits(Row[i]);
        }
      }
      return rrRow;
    case 2: {
      // The fax decoders leave a row white where the data has ended: a row cut short by it is made up.
      bool whole = false;
      Src.pos += CCITTDecodeRowMH(Row, Src.data + Src.pos, Src.size - Src.pos, v.FillOrder, w, &whole);
      return whole ? rrRow : rrMadeUp;
    }
    case 3: {
      bool whole = false;
      if ((v.T4Options & 1) != 0) {
        Src.bitPos = CCITTDecodeRow2D(Row, Src.data, Src.size, true, v.FillOrder, Src.bitPos, Src.reference,
                                      w, &whole);
      } else {
        Src.bitPos = CCITTDecodeRow1D(Row, Src.data, Src.size, v.FillOrder, Src.bitPos, w, &whole);
      }
      return whole ? rrRow : rrMadeUp;
    }
    case 4: {
      bool whole = false;
      Src.bitPos = CCITTDecodeRow2D(Row, Src.data, Src.size, (v.T4Options & 4) != 0, v.FillOrder, Src.bitPos,
                                    Src.reference, w, &whole);
      return whole ? rrRow : rrMadeUp;
    }
    case 5: {
      int decodedBytes = 0;
      const uint8_t* decoded =
          J.lzw(Src.data, Src.size, static_cast<int>(RowLength), Src.lzw, v.FillOrder, &decodedBytes);
      if (decoded == nullptr) {
        return rrFail;
      }
      std::memcpy(Row, decoded, static_cast<size_t>(RowLength));
      return decodedBytes >= RowLength ? rrRow : rrMadeUp;
    }
    case 8:
    case 32946:
      if (!Src.inflatedDone) {
        Src.inflatedDone = true;
        if (!InflateBlock(Src, BlockRows, RowLength)) {
          return rrFail;
        }
      }
      if (static_cast<uint64_t>(row + 1) * static_cast<uint64_t>(RowLength) > Src.inflated.size()) {
        return rrStop;
      }
      std::memcpy(Row, Src.inflated.data() + row * RowLength, static_cast<size_t>(RowLength));
      return static_cast<uint64_t>(row + 1) * static_cast<uint64_t>(RowLength) <= Src.inflatedMade ? rrRow
                                                                                                   : rrMadeUp;
    case 32773:
      if (Src.pos >= Src.size) {
        return rrStop;
      }
      return TIFFUnpackBits(Src.data, Src.size, Src.pos, Row, RowLength, v.FillOrder == 2) ? rrRow : rrMadeUp;
    default:
      return rrLeave;
  }
}

// Samples below a byte spread to one byte each; grey scaled to 0..255.
const uint8_t* Unpack(TPixelJob& J, const uint8_t* Row, int64_t Width) {
  const TTIFFVars& v = J.v;
  const int64_t B = v.BitsPerSample;
  const bool ccitt = v.Compression >= 2 && v.Compression <= 4;
  if (B == 4) {
    const int64_t n = Width * J.samples;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t b = Row[i / 2];
      J.unpacked[static_cast<size_t>(i)] = (i & 1) == 0 ? b >> 4 : b & 0x0F;
    }
  } else if ((B == 2 || B == 3 || B == 5 || B == 6 || B == 7) && J.samples == 1 && !ccitt) {
    for (int64_t i = 0; i < Width; ++i) {
      const int64_t bit = i * B;
      const uint32_t two = uint32_t{Row[bit >> 3]} << 8 | Row[(bit >> 3) + 1];
      J.unpacked[static_cast<size_t>(i)] =
          static_cast<uint8_t>((two >> (16 - B - (bit & 7))) & ((1u << B) - 1));
    }
  } else {
    return Row;
  }
  if (v.PhotometricInterpretation == 0 || v.PhotometricInterpretation == 1) {
    const int scale = B == 4 ? 17 : B == 2 ? 85 : B == 7 ? 2 : 1;
    for (int64_t i = 0; i < Width * J.samples; ++i) {
      J.unpacked[static_cast<size_t>(i)] = static_cast<uint8_t>(J.unpacked[static_cast<size_t>(i)] * scale);
    }
  }
  return J.unpacked.data();
}

uint8_t Divided(uint8_t Colour, uint8_t Alpha) {
  if (Alpha == 0) {
    return static_cast<uint8_t>(std::min(Colour * 255, 255));
  }
  return static_cast<uint8_t>(std::min(Colour * 255 / Alpha, 255));
}

// Converts one decoded row of Width pixels into J.converted (the bitmap's format) and J.alphaRow.
void ConvertRow(TPixelJob& J, const uint8_t* Src, int64_t Width) {
  const TTIFFVars& v = J.v;
  const int64_t S = J.samples;
  const TVxPixelFormat format = J.bitmap.PixelFormat();
  uint8_t* dst = J.converted.data();
  uint8_t* alpha = J.alpha != nullptr ? J.alphaRow.data() : nullptr;
  const bool intel = J.env.Intel;
  const int w = static_cast<int>(Width);
  const int P = v.PhotometricInterpretation;
  auto palette = [&](size_t Index) { return Index < v.ColorMap.size() ? v.ColorMap[Index] : TRGB{0, 0, 0}; };
  auto putRGB = [&](int64_t X, TRGB C) { std::memcpy(dst + X * 3, &C, 3); };
  uint8_t* scratch = J.scratch.data();
  switch (J.kind) {
    case rkRGB8:
      if (S == 4 && alpha != nullptr) {
        for (int64_t x = 0; x < Width; ++x) {
          const uint8_t* p = Src + x * 4;
          putRGB(x, TRGB{p[2], p[1], p[0]});
          alpha[x] = p[3];
        }
        // Associated alpha: the colours were multiplied by it.
        if (J.extraVal[0] == 1) {
          for (int64_t x = 0; x < Width; ++x) {
            for (int c = 0; c < 3; ++c) {
              dst[x * 3 + c] = Divided(dst[x * 3 + c], alpha[x]);
            }
          }
        }
        return;
      }
      for (int64_t x = 0; x < Width; ++x) {
        std::memcpy(scratch + x * 3, Src + x * S, 3);
      }
      ConvertColor(scratch, vxcmsRGB, dst, vxcmsBGR, w, J.params);
      return;
    case rkRGBExtra8:
      for (int64_t x = 0; x < Width; ++x) {
        const uint8_t* p = Src + x * S;
        putRGB(x, TRGB{p[2], p[1], p[0]});
        if (alpha == nullptr) {
          continue;
        }
        for (int e = 0; e < v.ExtraSamplesCount && 3 + e < S && e < kMaxTIFFPlanes; ++e) {
          const uint8_t a = p[3 + e];
          if (J.extraVal[e] == 1) {
            alpha[x] = a;
            for (int c = 0; c < 3; ++c) {
              dst[x * 3 + c] = Divided(dst[x * 3 + c], a);
            }
          } else if (J.extraVal[e] == 2) {
            alpha[x] = a;
          }
        }
      }
      return;
    case rkRGB16:
      if (format == vx48RGB) {
        for (int64_t x = 0; x < Width; ++x) {
          for (int c = 0; c < 3; ++c) {
            const uint16_t value = Word(Src + (x * S + c) * 2, intel);
            std::memcpy(dst + x * 6 + c * 2, &value, 2);
          }
        }
        return;
      }
      for (int64_t x = 0; x < Width; ++x) {
        std::memcpy(scratch + x * 6, Src + x * S * 2, 6);
      }
      ConvertColor(scratch, intel ? vxcmsRGB48 : vxcmsRGB48_SE, dst, vxcmsBGR, w, J.params);
      return;
    case rkRGB555:
      for (int64_t x = 0; x < Width; ++x) {
        const uint16_t value = Word(Src + x * 2, true);
        putRGB(x,
               TRGB{static_cast<uint8_t>((value & 0x1F) * 8), static_cast<uint8_t>(((value >> 5) & 0x1F) * 8),
                    static_cast<uint8_t>(((value >> 10) & 0x1F) * 8)});
      }
      return;
    case rkPalette1:
      for (int64_t x = 0; x < Width; ++x) {
        putRGB(x, palette((Src[x >> 3] >> (7 - (x & 7))) & 1));
      }
      return;
    case rkPaletteIndex:
      for (int64_t x = 0; x < Width; ++x) {
        const uint8_t index = Src[x * S];
        if (format == vx8p) {
          dst[x] = index;
        } else {
          putRGB(x, palette(index));
        }
      }
      return;
    case rkPaletteAlpha:
      // Alpha as grey with alpha has it: 255 is opaque.
      for (int64_t x = 0; x < Width; ++x) {
        putRGB(x, palette(Src[x * 2]));
        if (alpha != nullptr) {
          alpha[x] = Src[x * 2 + 1];
        }
      }
      return;
    case rkGrey:
    case rkGreyAlpha:
      for (int64_t x = 0; x < Width; ++x) {
        scratch[x] = P == 0 ? static_cast<uint8_t>(255 - Src[x * S]) : Src[x * S];
        if (J.kind == rkGreyAlpha && alpha != nullptr) {
          alpha[x] = Src[x * S + 1];
        }
      }
      if (format == vx8g) {
        std::memcpy(dst, scratch, static_cast<size_t>(Width));
      } else if (P == 1) {
        ConvertColor(scratch, vxcmsGray8, dst, vxcmsBGR, w, J.params);
      } else {
        for (int64_t x = 0; x < Width; ++x) {
          putRGB(x, TRGB{scratch[x], scratch[x], scratch[x]});
        }
      }
      return;
    case rkGrey16:
      for (int64_t x = 0; x < Width; ++x) {
        uint16_t value = Word(Src + x * 2, intel);
        if (P == 0) {
          value = static_cast<uint16_t>(65535 - value);
        }
        if (format == vx16g) {
          std::memcpy(dst + x * 2, &value, 2);
        } else {
          const auto g = static_cast<uint8_t>(value >> 8);
          putRGB(x, TRGB{g, g, g});
        }
      }
      return;
    case rkGrey12:
      for (int64_t x = 0; x < Width; ++x) {
        const uint8_t* p = Src + (x / 2) * 3;
        const uint16_t value = (x & 1) == 0 ? static_cast<uint16_t>(p[0] << 4 | p[1] >> 4)
                                            : static_cast<uint16_t>((p[1] & 0x0F) << 8 | p[2]);
        if (format == vx16g) {
          const auto wide = static_cast<uint16_t>(value << 4);
          std::memcpy(dst + x * 2, &wide, 2);
        } else {
          const auto g = static_cast<uint8_t>(value >> 4);
          putRGB(x, TRGB{g, g, g});
        }
      }
      return;
    case rkBilevel: {
      const bool invert = (P == 0 && (v.Compression == 1 || v.Compression >= 5)) ||
                          (P == 1 && (v.Compression == 3 || v.Compression == 4 || v.Compression == 2));
      const int64_t n = (Width + 7) / 8;
      for (int64_t i = 0; i < n; ++i) {
        dst[i] = invert ? static_cast<uint8_t>(~Src[i]) : Src[i];
      }
      return;
    }
    case rkCMYK8:
    case rkCMYK16: {
      auto* inks = reinterpret_cast<TCMYK*>(format == vxCMYK ? dst : scratch);
      for (int64_t x = 0; x < Width; ++x) {
        uint8_t k[4];
        for (int c = 0; c < 4; ++c) {
          k[c] = J.kind == rkCMYK8 ? Src[x * S + c]
                                   : static_cast<uint8_t>(Word(Src + (x * 4 + c) * 2, intel) >> 8);
        }
        uint8_t* q = reinterpret_cast<uint8_t*>(inks + x);
        for (int c = 0; c < 4; ++c) {
          q[c] = static_cast<uint8_t>(255 - k[c]);
        }
        if (J.kind == rkCMYK8 && S >= 5 && alpha != nullptr && v.ExtraSamples == 2) {
          alpha[x] = Src[x * S + 4];
        }
      }
      if (format != vxCMYK) {
        ConvertColor(scratch, vxcmsCMYK, dst, vxcmsBGR, w, J.params);
      }
      return;
    }
    case rkLab:
      ConvertColor(Src, vxcmsCIELab, dst, vxcmsBGR, w, J.params);
      return;
    case rkYCbCr21:
      for (int64_t x = 0; x < Width; ++x) {
        const uint8_t* p = Src + (x / 2) * 4;
        scratch[x * 3] = p[x & 1];
        scratch[x * 3 + 1] = p[2];
        scratch[x * 3 + 2] = p[3];
      }
      ConvertColor(scratch, vxcmsYCBCR, dst, vxcmsBGR, w, J.params);
      return;
    case rkNone:
      return;
  }
}

// Copies Count bits from bit SrcBit of Src to bit DstBit of Dst.
void CopyBits(const uint8_t* Src, int64_t SrcBit, uint8_t* Dst, int64_t DstBit, int64_t Count) {
  if ((SrcBit & 7) == 0 && (DstBit & 7) == 0) {
    const int64_t whole = Count / 8;
    std::memcpy(Dst + DstBit / 8, Src + SrcBit / 8, static_cast<size_t>(whole));
    SrcBit += whole * 8;
    DstBit += whole * 8;
    Count -= whole * 8;
  }
  for (int64_t i = 0; i < Count; ++i) {
    const int bit = (Src[(SrcBit + i) >> 3] >> (7 - ((SrcBit + i) & 7))) & 1;
    uint8_t& d = Dst[(DstBit + i) >> 3];
    const auto mask = static_cast<uint8_t>(0x80 >> ((DstBit + i) & 7));
    d = bit != 0 ? static_cast<uint8_t>(d | mask) : static_cast<uint8_t>(d & ~mask);
  }
}

// Clears what follows the last pixel of row Y up to the end of the buffer's row: the rows are not
// cleared when allocated, and the padding would otherwise carry whatever the memory held into a save.
void ClearRowTail(TPixelJob& J, uint8_t* Line) {
  const int64_t w = J.v.ImageWidth;
  int64_t used = 0;
  if (J.bitmap.PixelFormat() == vx1g) {
    used = (w + 7) / 8;
    if ((w & 7) != 0) {
      Line[used - 1] = static_cast<uint8_t>(Line[used - 1] & (0xFF00 >> (w & 7)));
    }
  } else {
    used = w * BytesPerPixel(J.bitmap.PixelFormat());
  }
  if (J.bitmap.Rowlen() > used) {
    std::memset(Line + used, 0, static_cast<size_t>(J.bitmap.Rowlen() - used));
  }
}

// Puts the converted row at pixel X of image row Y, cut at the image's right edge.
void StoreRow(TPixelJob& J, int64_t Y, int64_t X, int64_t Width) {
  const int64_t n = std::min<int64_t>(Width, J.v.ImageWidth - X);
  if (n <= 0) {
    return;
  }
  uint8_t* line = J.bitmap.GetScanLine(static_cast<int>(Y));
  if (X + n == J.v.ImageWidth) {
    ClearRowTail(J, line);
  }
  const TVxPixelFormat format = J.bitmap.PixelFormat();
  if (format == vx1g) {
    CopyBits(J.converted.data(), 0, line, X, n);
  } else {
    const int bpp = BytesPerPixel(format);
    std::memcpy(line + X * bpp, J.converted.data(), static_cast<size_t>(n * bpp));
  }
  if (J.alpha != nullptr) {
    std::memcpy(J.alpha->GetScanLine(static_cast<int>(Y)) + X, J.alphaRow.data(), static_cast<size_t>(n));
  }
}

// Clears Rows rows of Width pixels at row Y, pixel X, cut to the image: places the data does not reach
// show black, never what the buffer held before. Only those are cleared, so that a forged size costs
// no more than the rows it can fill.
void Blank(TPixelJob& J, int64_t X, int64_t Y, int64_t Width, int64_t Rows) {
  const int64_t x0 = std::max<int64_t>(X, 0);
  const int64_t x1 = std::min(X + Width, J.v.ImageWidth);
  const int64_t y0 = std::max<int64_t>(Y, 0);
  const int64_t y1 = std::min(Y + Rows, J.v.ImageHeight);
  const TVxPixelFormat format = J.bitmap.PixelFormat();
  for (int64_t y = y0; y < y1 && x0 < x1; ++y) {
    uint8_t* line = J.bitmap.GetScanLine(static_cast<int>(y));
    if (x1 == J.v.ImageWidth) {
      ClearRowTail(J, line);
    }
    if (format != vx1g) {
      const int bpp = BytesPerPixel(format);
      std::memset(line + x0 * bpp, 0, static_cast<size_t>((x1 - x0) * bpp));
      continue;
    }
    int64_t x = x0;
    for (; x < x1 && (x & 7) != 0; ++x) {
      line[x >> 3] = static_cast<uint8_t>(line[x >> 3] & ~(0x80 >> (x & 7)));
    }
    const int64_t whole = (x1 - x) / 8;
    std::memset(line + x / 8, 0, static_cast<size_t>(whole));
    for (x += whole * 8; x < x1; ++x) {
      line[x >> 3] = static_cast<uint8_t>(line[x >> 3] & ~(0x80 >> (x & 7)));
    }
  }
}

// Sizes the row buffers for blocks of Width pixels; false past the limits.
bool PrepareRows(TPixelJob& J, int64_t Width) {
  uint64_t bytes = 0;
  int64_t wide = 0;
  if (!CheckedMul(Width, std::max<int64_t>(J.samples, 4), wide) || !ImageBytes(wide, 8, bytes)) {
    return false;
  }
  J.unpacked.assign(static_cast<size_t>(wide), 0);
  J.converted.assign(static_cast<size_t>(Width * 6 + 8), 0);
  J.scratch.assign(static_cast<size_t>(Width * 6 + 8), 0);
  if (J.alpha != nullptr) {
    J.alphaRow.assign(static_cast<size_t>(Width), 255);
  }
  return true;
}

void ProcessRow(TPixelJob& J, const uint8_t* Row, int64_t Width, int64_t Y, int64_t X, bool UndoPredictor,
                uint8_t* Mutable) {
  if (UndoPredictor) {
    TIFFUndoPredictor(Mutable, Width, static_cast<int>(J.samples), static_cast<int>(J.v.BitsPerSample),
                      J.env.Intel);
  }
  const uint8_t* src = Unpack(J, Row, Width);
  if (J.alpha != nullptr) {
    std::fill(J.alphaRow.begin(), J.alphaRow.end(), uint8_t{255});
  }
  ConvertRow(J, src, Width);
  StoreRow(J, Y, X, Width);
}

bool PredictorApplies(const TTIFFVars& V) {
  return V.Predictor == 2 && (V.Compression == 5 || V.Compression == 8 || V.Compression == 32946);
}

// True when the library will take the block's three components as RGB by itself: an APP14 "Adobe"
// segment, or a frame whose components are named R, G and B.
bool CodedAsRGB(const uint8_t* Bytes, int64_t Count) {
  int64_t at = 2;
  while (at + 4 <= Count && Bytes[at] == 0xFF) {
    const uint8_t marker = Bytes[at + 1];
    const int64_t length = Bytes[at + 2] << 8 | Bytes[at + 3];
    if (marker == 0xDA) {
      break;
    }
    if (marker == 0xEE && at + 9 <= Count && std::memcmp(Bytes + at + 4, "Adobe", 5) == 0) {
      return true;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
        at + 19 <= Count && Bytes[at + 9] == 3) {
      return Bytes[at + 10] == 'R' && Bytes[at + 13] == 'G' && Bytes[at + 16] == 'B';
    }
    at += 2 + length;
  }
  return false;
}

int64_t DecodeJpegBlock(TPixelJob& J, const uint8_t* Bytes, int64_t Count, int64_t Rows, int64_t Width,
                        int64_t Y, int64_t X) {
  TVxMemStream data(Bytes, Count);
  std::unique_ptr<TVxMemStream> tables;
  TJpegReadOptions options;
  if (!J.v.JPEGTables.empty()) {
    tables =
        std::make_unique<TVxMemStream>(J.v.JPEGTables.data(), static_cast<int64_t>(J.v.JPEGTables.size()));
    options.TablesStream = tables.get();
  }
  options.NativePixelFormat = J.params != nullptr && J.params->IsNativePixelFormat();
  options.DropAppliedICC = false;
  options.InvertCMYK = true;
  options.ReadMetadata = false;
  // RGB blocks the library cannot tell from YCbCr would be converted as YCbCr: read them as coded.
  options.RawYCbCr =
      !J.v.JPEGTables.empty() && J.v.PhotometricInterpretation == 2 && !CodedAsRGB(Bytes, Count);
  TIOParamsVals scratch;
  TVxBitmap block;
  TProgressRec rec;
  rec.Aborting = J.progress.Aborting;
  ReadJpegStream(data, block, scratch, rec, options);
  if (J.progress.IsAborting() || block.Width() <= 0 || block.Height() <= 0) {
    return 0;
  }
  if (block.PixelFormat() == vxCMYK) {
    // A CMYK block holds the inks as TIFF has them (0 is no ink); the image buffer holds them the other
    // way round, as the conversion to 24 bits above takes them after inverting.
    for (int y = 0; y < block.Height(); ++y) {
      uint8_t* p = block.GetScanLine(y);
      for (int64_t i = 0; i < int64_t{block.Width()} * 4; ++i) {
        p[i] = static_cast<uint8_t>(255 - p[i]);
      }
    }
  }
  if (options.RawYCbCr && block.PixelFormat() == vx24RGB) {
    for (int y = 0; y < block.Height(); ++y) {
      uint8_t* p = block.GetScanLine(y);
      for (int x = 0; x < block.Width(); ++x) {
        std::swap(p[x * 3], p[x * 3 + 2]);
      }
    }
  }
  if (block.PixelFormat() != J.bitmap.PixelFormat() && !block.SetPixelFormat(J.bitmap.PixelFormat())) {
    return 0;
  }
  const int64_t w = std::min<int64_t>({Width, block.Width(), J.v.ImageWidth - X});
  const int64_t h = std::min<int64_t>({Rows, block.Height(), J.v.ImageHeight - Y});
  if (w <= 0 || h <= 0) {
    return 0;
  }
  block.CopyRectTo(J.bitmap, 0, 0, static_cast<int>(X), static_cast<int>(Y), static_cast<int>(w),
                   static_cast<int>(h));
  for (int64_t r = 0; r < h && X + w == J.v.ImageWidth; ++r) {
    ClearRowTail(J, J.bitmap.GetScanLine(static_cast<int>(Y + r)));
  }
  // A block narrower than its place leaves the rest of its rows to be cleared.
  if (w < std::min<int64_t>(Width, J.v.ImageWidth - X)) {
    Blank(J, X + w, Y, std::min<int64_t>(Width, J.v.ImageWidth - X) - w, h);
  }
  for (int64_t r = 0; r < h; ++r) {
    J.RowDone();
  }
  J.decodedRows += h;
  return h;
}

// Decodes Rows rows of Width pixels from one chunky block at row Y, pixel X; how many of its first rows
// it wrote.
int64_t DecodeBlock(TPixelJob& J, const uint8_t* Bytes, int64_t Count, int64_t Rows, int64_t Width, int64_t Y,
                    int64_t X) {
  if (J.v.Compression == 7) {
    return DecodeJpegBlock(J, Bytes, Count, Rows, Width, Y, X);
  }
  if (J.kind == rkNone) {
    return 0;
  }
  const int64_t rowLength = RowLength(J.v, J.samples, Width);
  if (rowLength <= 0) {
    J.progress.SetAborting();
    return 0;
  }
  // Rows below the image are never decoded, so Deflate inflates no more than the image can show.
  Rows = std::min(Rows, J.v.ImageHeight - Y);
  // The conversions read up to two bytes per sample and the sub-byte unpacking reads in pairs, also when
  // the file's bit depth makes its rows shorter than that.
  int64_t readable = 0;
  uint64_t readableBytes = 0;
  if (!CheckedMul(Width, J.samples, readable) || !CheckedMul(readable, int64_t{2}, readable) ||
      !ImageBytes(std::max(readable, rowLength) + 8, 1, readableBytes)) {
    J.progress.SetAborting();
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(readableBytes), 0);
  TRowSource src(Bytes, Count);
  const bool predictor = PredictorApplies(J.v);
  int64_t r = 0;
  for (; r < Rows && Y + r < J.v.ImageHeight; ++r) {
    const TRowResult result = NextRow(J, src, row.data(), rowLength, Width, Rows);
    if (result != rrRow && result != rrMadeUp) {
      if (result == rrFail) {
        J.progress.SetAborting();
      }
      break;
    }
    ProcessRow(J, row.data(), Width, Y + r, X, predictor, row.data());
    J.decodedRows += result == rrRow ? 1 : 0;
    J.RowDone();
    if (J.progress.IsAborting()) {
      return r + 1;
    }
  }
  return r;
}

// Decodes one block into its place (Rows rows of Width pixels at row Y, pixel X) and clears the rows of
// that place its data did not reach; Bytes empty: the whole place.
void PlaceBlock(TPixelJob& J, const std::vector<uint8_t>& Bytes, int64_t Rows, int64_t Width, int64_t Y,
                int64_t X) {
  const int64_t done =
      Bytes.empty() ? 0 : DecodeBlock(J, Bytes.data(), static_cast<int64_t>(Bytes.size()), Rows, Width, Y, X);
  Blank(J, X, Y + done, Width, Rows - done);
}

// The bytes of a block at Offset: Count of them (0: up to Next, the following block's offset, or the
// stream's end), at most what the stream holds.
bool ReadBlock(TPixelJob& J, uint32_t Offset, uint64_t Count, uint32_t Next, std::vector<uint8_t>& Bytes) {
  TStream& stream = *J.env.Stream;
  const int64_t size = stream.Size();
  const int64_t at = J.env.StreamBase + Offset;
  if (at < 0 || at >= size) {
    Bytes.clear();
    return false;
  }
  if (Count == 0) {
    const int64_t next = J.env.StreamBase + Next;
    Count = static_cast<uint64_t>((Next > Offset && next <= size ? next : size) - at);
  }
  const auto n = static_cast<int64_t>(std::min<uint64_t>(Count, static_cast<uint64_t>(size - at)));
  Bytes.resize(static_cast<size_t>(n));
  if (stream.Seek(at, soBeginning) != at) {
    return false;
  }
  Bytes.resize(static_cast<size_t>(std::max<int64_t>(stream.Read(Bytes.data(), n), 0)));
  return !Bytes.empty();
}

uint32_t NextOffset(const std::vector<uint32_t>& Offsets, size_t I) {
  return I + 1 < Offsets.size() ? Offsets[I + 1] : 0;
}

void ReadChunkyStrips(TPixelJob& J) {
  const TTIFFVars& v = J.v;
  const int64_t rps = std::max<int64_t>(v.RowsPerStrip, 1);
  const int64_t rowLength = RowLength(v, J.samples, v.ImageWidth);
  uint64_t stripBytes = 0;
  if (rowLength <= 0 || !PrepareRows(J, v.ImageWidth)) {
    J.progress.SetAborting();
    return;
  }
  if (!ImageBytes(rowLength, rps, stripBytes)) {
    stripBytes = 0;
  }
  std::vector<uint8_t> bytes;
  const size_t strips = v.StripOffsets.size();
  J.progress.per2 = strips > 0 ? 100.0 / static_cast<double>(strips) : 0;
  // One uncompressed strip of bytes is read a row at a time rather than whole.
  int64_t y = 0;
  if (v.Compression == 1 && strips == 1 && rps >= v.ImageHeight && v.BitsPerSample == 8) {
    for (; y < v.ImageHeight && !J.progress.IsAborting(); ++y) {
      const int64_t rowAt = int64_t{v.StripOffsets[0]} + y * rowLength;
      if (rowAt > UINT32_MAX ||
          !ReadBlock(J, static_cast<uint32_t>(rowAt), static_cast<uint64_t>(rowLength), 0, bytes) ||
          DecodeBlock(J, bytes.data(), static_cast<int64_t>(bytes.size()), 1, v.ImageWidth, y, 0) == 0) {
        break;
      }
    }
    Blank(J, 0, y, v.ImageWidth, v.ImageHeight - y);
    return;
  }
  for (size_t i = 0; i < strips && y < v.ImageHeight && !J.progress.IsAborting(); ++i, y += rps) {
    uint64_t count = i < v.StripByteCounts.size() ? v.StripByteCounts[i] : 0;
    if (v.Compression == 1 && count != 0 && count < stripBytes) {
      count = stripBytes;
    }
    ReadBlock(J, v.StripOffsets[i], count, NextOffset(v.StripOffsets, i), bytes);
    PlaceBlock(J, bytes, std::min(rps, v.ImageHeight - y), v.ImageWidth, y, 0);
  }
  Blank(J, 0, y, v.ImageWidth, v.ImageHeight - y);
}

void ReadPlanarStrips(TPixelJob& J) {
  const TTIFFVars& v = J.v;
  if (v.BitsPerSample != 8 || J.kind == rkNone || v.Compression == 7) {
    return;
  }
  const int64_t planes = J.samples;
  const size_t perPlane = v.StripOffsets.size() / static_cast<size_t>(v.SamplesPerPixel);
  const int64_t rps = std::max<int64_t>(v.RowsPerStrip, 1);
  const int64_t planeRow = v.ImageWidth;
  if (!PrepareRows(J, v.ImageWidth)) {
    J.progress.SetAborting();
    return;
  }
  std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(planes));
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(planes),
                                         std::vector<uint8_t>(static_cast<size_t>(planeRow) + 2));
  std::vector<uint8_t> chunky(static_cast<size_t>(planeRow * planes) + 2);
  const bool predictor = PredictorApplies(v);
  int64_t y = 0;
  // Rows of the strip in hand that were written; the rest of it, and every strip not reached, are cleared.
  int64_t done = 0;
  for (size_t i = 0; i < perPlane && y < v.ImageHeight && !J.progress.IsAborting(); ++i, y += rps) {
    std::vector<std::unique_ptr<TRowSource>> sources;
    bool missing = false;
    for (int64_t s = 0; s < planes; ++s) {
      const size_t k = i + static_cast<size_t>(s) * perPlane;
      const uint64_t count = k < v.StripByteCounts.size() ? v.StripByteCounts[k] : 0;
      missing |= !ReadBlock(J, v.StripOffsets[k], count, NextOffset(v.StripOffsets, k),
                            bytes[static_cast<size_t>(s)]);
      sources.push_back(std::make_unique<TRowSource>(
          bytes[static_cast<size_t>(s)].data(), static_cast<int64_t>(bytes[static_cast<size_t>(s)].size())));
    }
    const int64_t blockRows = std::min(rps, v.ImageHeight - y);
    done = 0;
    // A plane past the end leaves the strip black, as a missing strip of a chunky image does.
    if (missing) {
      Blank(J, 0, y, v.ImageWidth, blockRows);
      continue;
    }
    for (int64_t r = 0; r < blockRows; ++r) {
      bool stop = false;
      bool fromData = true;
      for (int64_t s = 0; s < planes && !stop; ++s) {
        uint8_t* row = rows[static_cast<size_t>(s)].data();
        const TRowResult result =
            NextRow(J, *sources[static_cast<size_t>(s)], row, planeRow, v.ImageWidth, blockRows);
        if (result == rrFail) {
          J.progress.SetAborting();
          stop = true;
          break;
        }
        stop = result != rrRow && result != rrMadeUp;
        fromData = fromData && result == rrRow;
        if (!stop && predictor) {
          TIFFUndoPredictor(row, v.ImageWidth, 1, 8, J.env.Intel);
        }
        for (int64_t x = 0; x < v.ImageWidth; ++x) {
          chunky[static_cast<size_t>(x * planes + s)] = row[x];
        }
      }
      if (stop) {
        break;
      }
      ProcessRow(J, chunky.data(), v.ImageWidth, y + r, 0, false, chunky.data());
      J.decodedRows += fromData ? 1 : 0;
      ++done;
      J.RowDone();
    }
    if (J.progress.IsAborting()) {
      break;
    }
    Blank(J, 0, y + done, v.ImageWidth, blockRows - done);
    done = 0;
  }
  Blank(J, 0, y + done, v.ImageWidth, v.ImageHeight - y - done);
}

void ReadTiles(TPixelJob& J, const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts) {
  const TTIFFVars& v = J.v;
  if (v.PlanarConfiguration == 2 && v.SamplesPerPixel > 1) {
    J.progress.SetAborting();
    return;
  }
  if (v.TileWidth <= 0 || v.TileLength <= 0 || !ImagePixelsAllowed(v.TileWidth, v.TileLength) ||
      RowLength(v, J.samples, v.TileWidth) <= 0 || !PrepareRows(J, v.TileWidth)) {
    J.progress.SetAborting();
    return;
  }
  J.progress.per2 = Offsets.empty() ? 0 : 100.0 / static_cast<double>(Offsets.size());
  std::vector<uint8_t> bytes;
  int64_t x = 0;
  int64_t y = 0;
  const size_t first = v.OnlyTile >= 0 ? static_cast<size_t>(v.OnlyTile) : 0;
  for (size_t i = first; i < Offsets.size() && y < v.ImageHeight && !J.progress.IsAborting(); ++i) {
    const uint64_t count = i < Counts.size() ? Counts[i] : 0;
    ReadBlock(J, Offsets[i], count, NextOffset(Offsets, i), bytes);
    PlaceBlock(J, bytes, v.TileLength, v.TileWidth, y, x);
    if (v.OnlyTile >= 0) {
      return;
    }
    x += v.TileWidth;
    if (x >= v.ImageWidth) {
      x = 0;
      y += v.TileLength;
    }
  }
  // Places no tile reached: the rest of the tile row in hand, then every row below it.
  if (y < v.ImageHeight) {
    Blank(J, x, y, v.ImageWidth - x, v.TileLength);
    Blank(J, 0, y + v.TileLength, v.ImageWidth, v.ImageHeight - y - v.TileLength);
  }
}

bool CompressionDecoded(int Compression) {
  switch (Compression) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 32773:
    case 32946:
      return true;
    default:
      return false;
  }
}

// Whether the decoding can write every row of the image: a compression it has and a sample layout its
// conversion table lists (JPEG blocks convert themselves). Anything else would leave the rows as
// allocated and pass them off as the picture.
bool LayoutDecoded(const TTIFFVars& V, TRowKind Kind, bool Planar) {
  if (!CompressionDecoded(V.Compression)) {
    return false;
  }
  if (V.Compression == 7) {
    return !Planar;
  }
  if (Kind == rkNone) {
    return false;
  }
  // Planes are interleaved a byte at a time.
  return !Planar || V.BitsPerSample == 8;
}

}  // namespace

// Decoded bytes one stored byte can give at most. Deflate tops out at 1032 (a 258-byte match in two
// bits), LZW on a flat image near 1350 (12-bit codes for strings growing a byte each until the table
// fills), PackBits at 64, and a baseline or progressive JPEG block needs a bit at least: 1366 for
// 4 x 4 subsampled colour. So no file these codecs wrote is refused.
constexpr uint64_t kMaxTIFFCompressionRatio = 2048;

// Whether the blocks that will be read can hold the picture Vars describes. Their byte counts (0: to the
// file's end), each cut to what the file holds from the block's offset and all together to the file's
// size, must reach the decoded bytes at kMaxTIFFCompressionRatio; fax codes can end a row in one bit (an
// all-white G4 row is a single code), so for them a bit per row. Refused before anything is allocated:
// a few hundred bytes that claim 30,000 x 30,000 pixels would otherwise cost gigabytes.
bool TIFFBlocksCanCover(const TTIFFEnv& Env, const TTIFFVars& V, int64_t Samples) {
  const bool tiled = V.TileWidth > 0 || V.TileLength > 0;
  const bool tileArrays = tiled && !V.TileOffsets.empty();
  const std::vector<uint32_t>& offsets = tileArrays ? V.TileOffsets : V.StripOffsets;
  const std::vector<uint32_t>& counts = tileArrays ? V.TileByteCounts : V.StripByteCounts;
  const int64_t size = Env.Stream->Size();
  const int64_t room = size - Env.StreamBase;
  size_t first = 0;
  size_t end = offsets.size();
  if (V.OnlyTile >= 0 && static_cast<size_t>(V.OnlyTile) < end) {
    first = static_cast<size_t>(V.OnlyTile);
    end = first + 1;
  }
  uint64_t available = 0;
  for (size_t i = first; i < end && available < static_cast<uint64_t>(std::max<int64_t>(room, 0)); ++i) {
    const int64_t at = Env.StreamBase + offsets[i];
    if (at < 0 || at >= size) {
      continue;
    }
    const uint64_t left = static_cast<uint64_t>(size - at);
    const uint64_t count = i < counts.size() && counts[i] != 0 ? counts[i] : left;
    // Uncompressed strips shorter than their rows are read to the rows' length.
    available += V.Compression == 1 ? left : std::min(count, left);
  }
  available = std::min(available, static_cast<uint64_t>(std::max<int64_t>(room, 0)));
  if (V.Compression >= 2 && V.Compression <= 4) {
    return available * 8 >= static_cast<uint64_t>(V.ImageHeight);
  }
  const int64_t rowLength = RowLength(V, Samples, V.ImageWidth);
  int64_t decoded = 0;
  return rowLength > 0 && CheckedMul(rowLength, V.ImageHeight, decoded) &&
         static_cast<uint64_t>(decoded) / kMaxTIFFCompressionRatio <= available;
}

namespace {

bool CarriesAlpha(const TTIFFVars& V, const int* ExtraVal) {
  const int64_t S = V.SamplesPerPixel;
  return (S == 4 && V.ExtraSamples == 2) || (S >= 4 && V.ExtraSamplesCount >= 1) ||
         (S == 2 && V.BitsPerSample == 8) || (S >= 2 && V.ExtraSamplesCount >= 1 && ExtraVal[0] == 1) ||
         (S == 4 && V.PhotometricInterpretation == 2);
}

}  // namespace

bool TIFFUnpackBits(const uint8_t* Data, int64_t DataSize, int64_t& Pos, uint8_t* Row, int64_t RowLength,
                    bool ReverseBits) {
  auto byte = [&](int64_t i) { return ReverseBits ? TIFFReverseBits(Data[i]) : Data[i]; };
  int64_t filled = 0;
  while (filled < RowLength && Pos < DataSize) {
    const auto n = static_cast<int8_t>(byte(Pos++));
    if (n >= 0) {
      const int64_t take = std::min<int64_t>({n + 1, DataSize - Pos});
      const int64_t keep = std::min(take, RowLength - filled);
      for (int64_t i = 0; i < keep; ++i) {
        Row[filled + i] = byte(Pos + i);
      }
      filled += keep;
      Pos += take;
    } else if (n != -128) {
      if (Pos >= DataSize) {
        break;
      }
      const uint8_t value = byte(Pos++);
      const int64_t keep = std::min<int64_t>(1 - n, RowLength - filled);
      std::memset(Row + filled, value, static_cast<size_t>(keep));
      filled += keep;
    }
  }
  return filled == RowLength;
}

void TIFFUndoPredictor(uint8_t* Row, int64_t Width, int Samples, int BitsPerSample, bool Intel) {
  if (Samples < 1) {
    return;
  }
  const int64_t n = Width * Samples;
  if (BitsPerSample == 8) {
    for (int64_t i = Samples; i < n; ++i) {
      Row[i] = static_cast<uint8_t>(Row[i] + Row[i - Samples]);
    }
  } else if (BitsPerSample == 16) {
    for (int64_t i = Samples; i < n; ++i) {
      uint8_t* p = Row + i * 2;
      const uint8_t* q = Row + (i - Samples) * 2;
      const auto sum = static_cast<uint16_t>(Word(p, Intel) + Word(q, Intel));
      p[Intel ? 0 : 1] = static_cast<uint8_t>(sum);
      p[Intel ? 1 : 0] = static_cast<uint8_t>(sum >> 8);
    }
  }
}

void ReadTIFFPixels(const TTIFFEnv& Env, TTIFFVars& Vars, TVxBitmap& Bitmap, bool IgnoreAlpha,
                    TIOParamsVals* Params, TProgressRec& Progress) {
  TPixelJob job(Env, Vars, Bitmap, Progress);
  job.params = Params;
  if (Vars.Compression == 5) {
    job.lzw = Params != nullptr ? Params->TIFF_LZWDecompFunc() : nullptr;
    if (job.lzw == nullptr) {
      job.lzw = GetGlobalSettings().DefTIFF_LZWDECOMPFUNC();
    }
    if (job.lzw == nullptr) {
      Progress.SetAborting();
      return;
    }
  }
  if (Vars.ImageWidth <= 0 || Vars.ImageHeight <= 0 || Vars.SamplesPerPixel <= 0 ||
      Vars.SamplesPerPixel > kMaxTIFFSamples || Vars.BitsPerSample <= 0 || Vars.BitsPerSample > 32 ||
      !ImagePixelsAllowed(Vars.ImageWidth, Vars.ImageHeight) || Vars.ImageWidth > INT32_MAX ||
      Vars.ImageHeight > INT32_MAX) {
    Progress.SetAborting();
    return;
  }
  for (int e = 0; e < kMaxTIFFPlanes; ++e) {
    job.extraVal[e] = static_cast<int>(TIFFTagIntegerAt(Env, kTagExtraSamples, static_cast<uint32_t>(e), 0));
  }
  if (Vars.SamplesPerPixel == 1 && Vars.BitsPerSample == 1 && Vars.PhotometricInterpretation == 2) {
    Vars.PhotometricInterpretation = 1;
    if (Params != nullptr) {
      Params->SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
    }
  }
  const bool planar = Vars.PlanarConfiguration == 2 && Vars.SamplesPerPixel > 1;
  job.samples = planar ? std::min<int64_t>(Vars.SamplesPerPixel, kMaxTIFFPlanes) : Vars.SamplesPerPixel;
  job.kind = RowKindOf(Vars, job.samples);
  // The conversions read unsigned integers; signed and floating-point samples would come out as noise.
  const int64_t sampleFormat = TIFFTagIntegerAt(Env, kTagSampleFormat, 0, 1);
  if (sampleFormat == 2 || sampleFormat == 3 || !LayoutDecoded(Vars, job.kind, planar)) {
    Progress.SetAborting();
    return;
  }
  const bool tiled = Vars.TileWidth > 0 || Vars.TileLength > 0;
  // No blocks at all, or blocks that cannot hold the picture: nothing is allocated.
  if ((!tiled && Vars.StripOffsets.empty()) ||
      (tiled && Vars.TileOffsets.empty() && Vars.StripOffsets.empty()) ||
      !TIFFBlocksCanCover(Env, Vars, job.samples)) {
    Progress.SetAborting();
    return;
  }
  Bitmap.RemoveAlphaChannel(false, 0);
  const bool native = Params != nullptr && Params->IsNativePixelFormat();
  if (!Bitmap.Allocate(static_cast<int>(Vars.ImageWidth), static_cast<int>(Vars.ImageHeight),
                       PixelFormatOf(Vars, native))) {
    Progress.SetAborting();
    return;
  }
  if (Bitmap.PixelFormat() == vx8p) {
    for (size_t i = 0; i < Vars.ColorMap.size() && static_cast<int>(i) < Bitmap.PaletteLength(); ++i) {
      Bitmap.SetPalette(static_cast<int>(i), Vars.ColorMap[i]);
    }
  }
  if (!IgnoreAlpha && CarriesAlpha(Vars, job.extraVal)) {
    job.alpha = Bitmap.AlphaChannel();
  }
  Progress.val = 0;
  Progress.per1 = 100.0 / static_cast<double>(Vars.ImageHeight);
  if (tiled) {
    ReadTiles(job, Vars.TileOffsets.empty() ? Vars.StripOffsets : Vars.TileOffsets,
              Vars.TileOffsets.empty() ? Vars.StripByteCounts : Vars.TileByteCounts);
  } else if (planar) {
    ReadPlanarStrips(job);
  } else {
    ReadChunkyStrips(job);
  }
  // Not a row from the file (every block past the end, unreadable, or decoding to nothing): no picture,
  // and no black one passed off as it, which a save would write over the file.
  if (job.decodedRows == 0) {
    Progress.SetAborting();
    Bitmap.FreeImage();
    return;
  }
  if (job.alpha != nullptr) {
    job.alpha->SyncFull();
  }
}

}  // namespace vx
