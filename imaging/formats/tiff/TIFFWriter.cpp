// Writing TIFF structures: the output fitted to the image and the compression, rows in strips through
// every compression, the IFD with the image's metadata, and old-style JPEG pages (the EXIF thumbnail).
#include "imaging/formats/tiff/TIFFWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/ColorSpaceQuantizer.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FormatRoutines.h"
#include "imaging/formats/common/StreamRoutines.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "imaging/formats/metadata/ExifKeptEntries.h"
#include "imaging/formats/metadata/ExifTags.h"
#include "imaging/formats/metadata/ImagingAnnot.h"
#include "imaging/formats/tiff/TIFFCCITT.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFTagList.h"
#include "imaging/formats/tiff/TIFFTagNumbers.h"
#include "imaging/formats/tiff/TIFFTagValues.h"

namespace vx {

namespace {

constexpr int64_t kStripTargetBytes = 524288;
constexpr int kWriteBufferSize = 1 << 16;

// 32-bit offsets reach this far; tests lower it to see a save refused half-way.
std::atomic<int64_t> gOutputLimit{int64_t{UINT32_MAX}};

// Where the next-IFD pointer to replace lies, and what it held.
struct TInsertPoint {
  int64_t PointerPos = 4;
  uint32_t Held = 0;
  int Pages = 0;
};

// The output as the writer sees it: a short write, or one that would carry the structure past what
// 32-bit offsets reach, writes nothing more and sets Failed.
class TTIFFOutStream : public TStream {
 public:
  TTIFFOutStream(TStream& Target, bool& Failed) : fTarget(Target), fFailed(Failed) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fTarget.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (fFailed || Count <= 0) {
      return 0;
    }
    const int64_t pos = fTarget.Position();
    if (pos < 0 || Count > gOutputLimit.load() - pos) {
      fFailed = true;
      return 0;
    }
    const int64_t done = fTarget.Write(Buffer, Count);
    if (done < Count) {
      fFailed = true;
    }
    return done;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return fTarget.Seek(Offset, Origin); }
  int64_t Size() override { return fTarget.Size(); }

 private:
  TStream& fTarget;
  bool& fFailed;
};

bool ReadLE32At(TStream& Stream, int64_t Pos, uint32_t& Value) {
  uint8_t b[4];
  if (Stream.Seek(Pos, soBeginning) != Pos || Stream.Read(b, 4) != 4) {
    return false;
  }
  Value = GetLE32(b);
  return true;
}

// Walks the whole chain from the header: the new page goes in front of page Index (after the last page
// when the chain is shorter), linked to the page it displaces so the pages after it stay. False when the
// structure is not "II".
bool FindInsertPoint(TStream& Stream, int Index, TInsertPoint& Point) {
  uint8_t head[4];
  if (Stream.Seek(0, soBeginning) != 0 || Stream.Read(head, 4) != 4 || head[0] != 'I' || head[1] != 'I') {
    return false;
  }
  const int64_t size = Stream.Size();
  std::unordered_set<uint32_t> visited;
  Point = TInsertPoint{};
  bool placed = false;
  int64_t pointerPos = 4;
  int pages = 0;
  while (pages < kMaxTIFFChainLength) {
    uint32_t offset = 0;
    if (!ReadLE32At(Stream, pointerPos, offset)) {
      if (pages == 0) {
        return false;
      }
      break;
    }
    // A pointer into a broken chain (outside the file, into a page already met, or to a directory that
    // does not fit) would link the new page to garbage: the chain ends there instead.
    bool sound = offset >= 8 && int64_t{offset} + 2 <= size && visited.count(offset) == 0;
    int64_t next = 0;
    if (sound) {
      uint8_t countBytes[2] = {};
      sound = Stream.Seek(offset, soBeginning) == offset && Stream.Read(countBytes, 2) == 2;
      next = int64_t{offset} + 2 + int64_t{GetLE16(countBytes)} * 12;
      sound = sound && next + 4 <= size;
    }
    if (!placed && (pages == Index || !sound)) {
      Point.PointerPos = pointerPos;
      Point.Held = sound ? offset : 0;
      placed = true;
    }
    if (!sound) {
      break;
    }
    visited.insert(offset);
    ++pages;
    pointerPos = next;
  }
  if (!placed) {
    Point.PointerPos = pointerPos;
    Point.Held = 0;
  }
  Point.Pages = pages;
  return true;
}

// The offset of the first start-of-scan marker, walking the JPEG's segments; -1 without one.
int64_t StartOfScan(const std::vector<uint8_t>& Jpeg) {
  size_t pos = 2;
  while (pos + 4 <= Jpeg.size()) {
    if (Jpeg[pos] != 0xFF) {
      return -1;
    }
    if (Jpeg[pos + 1] == 0xDA) {
      return static_cast<int64_t>(pos);
    }
    pos += 2 + GetBE16(Jpeg.data() + pos + 2);
  }
  return -1;
}

// The frame header's component count and the first component's sampling factors; false without one.
bool JpegFrame(const std::vector<uint8_t>& Jpeg, int& Components, int& SamplingH, int& SamplingV) {
  size_t pos = 2;
  while (pos + 4 <= Jpeg.size() && Jpeg[pos] == 0xFF) {
    const uint8_t code = Jpeg[pos + 1];
    const size_t length = GetBE16(Jpeg.data() + pos + 2);
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame && length >= 11 && pos + 2 + length <= Jpeg.size()) {
      Components = Jpeg[pos + 9];
      SamplingH = Jpeg[pos + 11] >> 4;
      SamplingV = Jpeg[pos + 11] & 15;
      return true;
    }
    if (code == 0xDA) {
      break;
    }
    pos += 2 + length;
  }
  return false;
}

// Removes the "Adobe" APP14 segments before the scan. A CMYK strip holds plain inks as TIFF has them;
// the segment would tell a JPEG reader to take them as inverted, the way Adobe's CMYK files store them.
void DropAdobeSegments(std::vector<uint8_t>& Jpeg) {
  size_t pos = 2;
  while (pos + 4 <= Jpeg.size() && Jpeg[pos] == 0xFF && Jpeg[pos + 1] != 0xDA) {
    const size_t next = pos + 2 + GetBE16(Jpeg.data() + pos + 2);
    if (next > Jpeg.size()) {
      return;
    }
    if (Jpeg[pos + 1] == 0xEE && next - pos >= 9 && std::memcmp(Jpeg.data() + pos + 4, "Adobe", 5) == 0) {
      Jpeg.erase(Jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                 Jpeg.begin() + static_cast<std::ptrdiff_t>(next));
      continue;
    }
    pos = next;
  }
}

// The picture through the program's JPEG writer, with fresh parameters carrying quality and colour space.
bool EncodeJpeg(TVxBitmap& Bitmap, const TIOParamsVals& Params, TIOJPEGColorspace ColorSpace,
                std::vector<uint8_t>& Jpeg) {
  const TVxFormatCodec* codec = FindFormatCodec(kJPEGFileType);
  if (codec == nullptr || !codec->Write) {
    return false;
  }
  TIOParamsVals jpegParams;
  jpegParams.SetJPEG_Quality(Params.TIFF_JPEGQuality());
  jpegParams.SetJPEG_ColorSpace(ColorSpace);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream out;
  codec->Write(out, Bitmap, jpegParams, progress);
  if (aborting.load() || out.Size() < 4) {
    return false;
  }
  Jpeg.assign(out.Memory(), out.Memory() + out.Size());
  return true;
}

void AddResolution(TTIFFTagList& List, const TIOParamsVals& Params) {
  List.AddRational(kTagXResolution, Params.DpiX());
  List.AddRational(kTagYResolution, Params.DpiY());
  List.AddShort(kTagResolutionUnit, 2);
}

void AddResolutionOrEXIF(TTIFFTagList& List, const TIOParamsVals& Params) {
  if (Params.EXIF_HasEXIFData()) {
    WriteEXIFTags(List, Params);
    return;
  }
  if (!Params.TIFF_ImageDescription().empty()) {
    List.AddAscii(kTagImageDescription, Params.TIFF_ImageDescription());
  }
  // A file without an EXIF block still told who made it and with what: what was read is written.
  WriteIFD0TextTags(List, Params);
  AddResolution(List, Params);
}

// ---- Fitting the output to the image ----

enum TKind { kBilevel = 0, kGrey = 1, kRGB = 2, kPalette = 3, kCMYK = 5, kYCbCr = 6, kCIELab = 7 };

struct TWriteSettings {
  int Code = 1;
  bool T4_2D = false;
  int FillOrder = 1;
  TKind Kind = kRGB;
  bool Predictor = false;
  std::unique_ptr<TVxQuantizer> Quantizer;
  std::vector<TRGB> Palette;
  int Bits = 8;
  TTIFFLZWCompFunc LZW = nullptr;
  bool AlphaAppended = false;
  bool CCITT = false;
  // The image whose rows are written: the caller's or Copy.
  TVxBitmap* Image = nullptr;
  std::unique_ptr<TVxBitmap> Copy;
};

bool IsBilevel(int Samples, int Bits, TIOTIFFPhotometInterpret Photo) {
  return Samples == 1 && Bits == 1 && (Photo == ioTIFF_WHITEISZERO || Photo == ioTIFF_BLACKISZERO);
}

bool UseCopy(TWriteSettings& S, std::unique_ptr<TVxBitmap> Copy) {
  if (!Copy) {
    return false;
  }
  S.Copy = std::move(Copy);
  S.Image = S.Copy.get();
  return true;
}

bool HasTransparency(TVxBitmap& Image) {
  if (!Image.HasAlphaChannel()) {
    return false;
  }
  TVxBitmap* alpha = Image.AlphaChannel();
  for (int y = 0; y < alpha->Height(); ++y) {
    const uint8_t* row = alpha->GetScanLine(y);
    for (int x = 0; x < alpha->Width(); ++x) {
      if (row[x] != 255) {
        return true;
      }
    }
  }
  return false;
}

// Fits samples, bits and photometric interpretation to the image and the compression, writing the choice
// back into Params. False when a copy of the image cannot be had.
bool FitOutput(TVxBitmap& Bitmap, TIOParamsVals& Params, TWriteSettings& S) {
  S.Image = &Bitmap;
  int samples = Params.SamplesPerPixel();
  int bits = Params.BitsPerSample();
  TIOTIFFPhotometInterpret photo = Params.TIFF_PhotometInterpret();
  TVxPixelFormat format = Bitmap.PixelFormat();
  // Rows are written from 1-bit, grey, 24-bit, CMYK and 48-bit buffers; one-sample formats write their own
  // samples whatever the parameters say, so the tags always describe the rows.
  if (format != vx1g && format != vx8g && format != vx16g && format != vx24RGB && format != vxCMYK &&
      format != vx48RGB) {
    if (!UseCopy(S, CopyInPixelFormat(Bitmap, vx24RGB))) {
      return false;
    }
    format = vx24RGB;
  }
  if ((format == vx8g || format == vx16g) && !IsBilevel(samples, bits, photo)) {
    samples = 1;
    bits = format == vx8g ? 8 : 16;
    if (photo != ioTIFF_WHITEISZERO && photo != ioTIFF_BLACKISZERO) {
      photo = ioTIFF_BLACKISZERO;
    }
  }
  if (format == vx24RGB && samples == 1 && bits > 8 && bits != 16) {
    bits = 8;
  }
  if (samples < 1 || bits < 1) {
    samples = 3;
    bits = 8;
  }

  if ((format == vx1g && samples == 1 && bits == 1 && photo == ioTIFF_RGB) ||
      (format == vx24RGB && samples == 1 && bits == 1)) {
    photo = ioTIFF_BLACKISZERO;
  }
  if (!IsBilevel(samples, bits, photo)) {
    if (format == vx1g) {
      if (!UseCopy(S, CopyInPixelFormat(*S.Image, vx24RGB))) {
        return false;
      }
      format = vx24RGB;
    }
  } else if (format != vx1g) {
    TRGB c0{};
    TRGB c1{};
    std::unique_ptr<TVxBitmap> twoColour = TwoColorTo1Bit(*S.Image, c0, c1);
    if (!UseCopy(S, twoColour ? std::move(twoColour) : CopyInPixelFormat(*S.Image, vx1g))) {
      return false;
    }
    format = vx1g;
  }

  TIOTIFFCompression compression = Params.TIFF_Compression();
  if (samples == 1 && (bits <= 8 || bits == 16) && (bits > 1 || photo == ioTIFF_RGBPALETTE) &&
      format != vx1g) {
    const int n = std::min(1 << std::min(bits, 8), 256);
    S.Palette.assign(static_cast<size_t>(n), TRGB{});
    S.Quantizer = std::make_unique<TVxQuantizer>(*S.Image, n, std::span<TRGB>(S.Palette));
    if (QuantizerIsGrayScale(*S.Image)) {
      photo = ioTIFF_BLACKISZERO;
    } else {
      photo = ioTIFF_RGBPALETTE;
      if (bits == 16) {
        bits = 8;
      }
      if (compression != ioTIFF_LZW && compression != ioTIFF_PACKBITS && compression != ioTIFF_ZIP) {
        compression = ioTIFF_UNCOMPRESSED;
      }
    }
  }
  if (photo == ioTIFF_RGBPALETTE && samples > 1) {
    photo = ioTIFF_RGB;
  }
  if (format == vx48RGB) {
    samples = 3;
    bits = 16;
    photo = ioTIFF_RGB;
  }
  if (bits > 8 && samples > 1) {
    samples = 3;
    bits = 8;
    photo = ioTIFF_RGB;
  }
  if ((photo == ioTIFF_WHITEISZERO || photo == ioTIFF_BLACKISZERO) && samples == 3 && bits == 8) {
    photo = ioTIFF_RGB;
  }
  if (photo == ioTIFF_RGB && samples == 1 && bits == 1) {
    photo = ioTIFF_BLACKISZERO;
  }
  if (photo == ioTIFF_YCBCR && compression != ioTIFF_JPEG) {
    photo = ioTIFF_RGB;
  }
  if (photo == ioTIFF_RGB && samples > 3) {
    samples = 3;
  }
  if (format == vx48RGB) {
    samples = 3;
    bits = 16;
    photo = ioTIFF_RGB;
  }
  if (format == vxCMYK) {
    samples = 4;
    bits = 8;
    photo = ioTIFF_CMYK;
  }

  switch (photo) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO:
      S.Kind = kGrey;
      break;
    case ioTIFF_RGBPALETTE:
      S.Kind = kPalette;
      break;
    case ioTIFF_CMYK:
      S.Kind = kCMYK;
      samples = 4;
      break;
    case ioTIFF_CIELAB:
      S.Kind = kCIELab;
      break;
    default:
      S.Kind = kRGB;
      break;
  }
  // Grey and palette rows of a 24-bit image are quantiser indices: a layout the steps above left without
  // one is written as RGB.
  if (format == vx24RGB && (S.Kind == kGrey || S.Kind == kPalette) && !S.Quantizer) {
    S.Kind = kRGB;
    samples = 3;
    bits = 8;
    photo = ioTIFF_RGB;
  }

  bool predictor = false;
  switch (compression) {
    case ioTIFF_CCITT1D:
      S.Code = 2;
      break;
    case ioTIFF_G3FAX1D:
      S.Code = 3;
      break;
    case ioTIFF_G3FAX2D:
      S.Code = 3;
      S.T4_2D = true;
      break;
    case ioTIFF_G4FAX:
      S.Code = 4;
      break;
    case ioTIFF_LZW:
      S.LZW = Params.TIFF_LZWCompFunc();
      S.Code = S.LZW != nullptr ? 5 : 1;
      predictor = S.LZW != nullptr;
      break;
    case ioTIFF_OLDJPEG:
    case ioTIFF_JPEG:
      S.Code = compression == ioTIFF_JPEG ? 7 : 6;
      switch (Params.TIFF_JPEGColorSpace()) {
        case ioJPEG_RGB:
          S.Kind = kRGB;
          break;
        case ioJPEG_GRAYLEV:
          S.Kind = kGrey;
          break;
        case ioJPEG_YCbCr:
          S.Kind = kYCbCr;
          break;
        case ioJPEG_CMYK:
          S.Kind = kCMYK;
          break;
        case ioJPEG_YCbCrK:
          S.Kind = kRGB;
          Params.SetTIFF_JPEGColorSpace(ioJPEG_RGB);
          break;
      }
      break;
    case ioTIFF_PACKBITS:
      S.Code = 32773;
      break;
    case ioTIFF_ZIP:
    case ioTIFF_DEFLATE:
      S.Code = 32946;
      break;
    default:
      S.Code = 1;
      break;
  }
  if (S.Code >= 2 && S.Code <= 4) {
    S.CCITT = true;
  }
  S.FillOrder = Params.TIFF_FillOrder() == 2 ? 2 : 1;
  // CCITT codes only 1-bit images; anything else is written uncompressed in the kind fitted above.
  if (S.CCITT && format != vx1g) {
    S.Code = 1;
    S.CCITT = false;
  }
  if (S.CCITT) {
    S.Kind = kBilevel;
  }
  S.Predictor = predictor && bits == 8 && samples == 3 && S.Kind == kRGB && !S.Image->HasAlphaChannel();
  if (S.CCITT) {
    std::unique_ptr<TVxBitmap> inverted = CopyInPixelFormat(*S.Image, vx1g);
    if (!inverted) {
      return false;
    }
    Invert1BitImage(*inverted);
    UseCopy(S, std::move(inverted));
  }
  S.Bits = bits;
  S.AlphaAppended = samples == 3 && (S.Code == 1 || S.Code == 5 || S.Code == 32773) && format == vx24RGB &&
                    S.Kind == kRGB && HasTransparency(*S.Image);

  Params.SetSamplesPerPixel(samples);
  Params.SetBitsPerSample(bits);
  Params.SetTIFF_PhotometInterpret(photo);
  Params.SetTIFF_Compression(compression);
  return true;
}

// ---- Rows ----

// The bytes of one stored row, before compression.
class TRowBuilder {
 public:
  explicit TRowBuilder(const TWriteSettings& S) : fS(S), fImage(*S.Image) {
    const int64_t w = fImage.Width();
    switch (fImage.PixelFormat()) {
      case vx1g:
        fLength = (w + 7) / 8;
        break;
      case vx8g:
        fLength = w;
        break;
      case vx16g:
        fLength = w * 2;
        break;
      case vxCMYK:
        fLength = w * 4;
        break;
      case vx48RGB:
        fLength = w * 6;
        break;
      default:
        if (S.Kind == kCMYK) {
          fLength = w * 4;
        } else if (S.Kind == kGrey || S.Kind == kPalette) {
          fLength = (w * S.Bits + 7) / 8;
        } else {
          fLength = w * (S.AlphaAppended ? 4 : 3);
        }
        break;
    }
    fRow.assign(static_cast<size_t>(fLength), 0);
  }

  int64_t Length() const { return fLength; }

  const uint8_t* Build(int Y) {
    const uint8_t* src = fImage.GetScanLine(Y);
    uint8_t* out = fRow.data();
    const int w = fImage.Width();
    switch (fImage.PixelFormat()) {
      case vx1g:
        std::memcpy(out, src, static_cast<size_t>(fLength));
        ClearPaddingBits(out, w);
        return out;
      case vx8g:
      case vx16g:
      case vx48RGB:
        std::memcpy(out, src, static_cast<size_t>(fLength));
        return out;
      case vxCMYK:
        for (int64_t i = 0; i < fLength; ++i) {
          out[i] = static_cast<uint8_t>(~src[i]);
        }
        return out;
      default:
        break;
    }
    const auto* px = reinterpret_cast<const TRGB*>(src);
    if (fS.Kind == kCMYK) {
      for (int x = 0; x < w; ++x) {
        const TCMYK c = RGBToCMYK(px[x]);
        out[x * 4] = static_cast<uint8_t>(~c.c);
        out[x * 4 + 1] = static_cast<uint8_t>(~c.m);
        out[x * 4 + 2] = static_cast<uint8_t>(~c.y);
        out[x * 4 + 3] = static_cast<uint8_t>(~c.k);
      }
    } else if (fS.Kind == kCIELab) {
      for (int x = 0; x < w; ++x) {
        const TCIELab c = RGBToLab(px[x]);
        out[x * 3] = c.l;
        out[x * 3 + 1] = static_cast<uint8_t>(c.a);
        out[x * 3 + 2] = static_cast<uint8_t>(c.b);
      }
    } else if (fS.Kind == kGrey || fS.Kind == kPalette) {
      std::fill(fRow.begin(), fRow.end(), 0);
      for (int x = 0; x < w; ++x) {
        const int index = fS.Quantizer->GetRGBIndex(px[x]);
        if (fS.Bits == 8) {
          out[x] = static_cast<uint8_t>(index);
        } else if (fS.Bits == 16) {
          PutLE16(out + x * 2, static_cast<uint16_t>(index * 257));
        } else {
          const int64_t bit = int64_t{x} * fS.Bits;
          // Samples of fewer bits never straddle a byte when the bits divide 8; others may.
          for (int b = fS.Bits - 1; b >= 0; --b) {
            const int64_t at = bit + (fS.Bits - 1 - b);
            if ((index >> b) & 1) {
              out[at >> 3] = static_cast<uint8_t>(out[at >> 3] | (0x80 >> (at & 7)));
            }
          }
        }
      }
    } else if (fS.AlphaAppended) {
      const uint8_t* alpha = fImage.AlphaChannel()->GetScanLine(Y);
      for (int x = 0; x < w; ++x) {
        out[x * 4] = px[x].r;
        out[x * 4 + 1] = px[x].g;
        out[x * 4 + 2] = px[x].b;
        out[x * 4 + 3] = alpha[x];
      }
    } else {
      for (int x = 0; x < w; ++x) {
        out[x * 3] = px[x].r;
        out[x * 3 + 1] = px[x].g;
        out[x * 3 + 2] = px[x].b;
      }
      if (fS.Predictor) {
        for (int64_t i = int64_t{w} * 3 - 1; i >= 3; --i) {
          out[i] = static_cast<uint8_t>(out[i] - out[i - 3]);
        }
      }
    }
    return out;
  }

 private:
  const TWriteSettings& fS;
  TVxBitmap& fImage;
  int64_t fLength = 0;
  std::vector<uint8_t> fRow;
};

// PackBits: runs of 4 to 128 equal bytes as a repeat packet, everything else in literal packets.
void PackBitsRow(const uint8_t* Row, int64_t Length, std::vector<uint8_t>& Out) {
  int64_t i = 0;
  int64_t literal = 0;
  auto flushLiteral = [&](int64_t End) {
    while (literal < End) {
      const int64_t n = std::min<int64_t>(128, End - literal);
      Out.push_back(static_cast<uint8_t>(n - 1));
      Out.insert(Out.end(), Row + literal, Row + literal + n);
      literal += n;
    }
  };
  while (i < Length) {
    int64_t run = 1;
    while (i + run < Length && run < 128 && Row[i + run] == Row[i]) {
      ++run;
    }
    if (run >= 4) {
      flushLiteral(i);
      Out.push_back(static_cast<uint8_t>(1 - run));
      Out.push_back(Row[i]);
      i += run;
      literal = i;
    } else {
      i += run;
    }
  }
  flushLiteral(Length);
}

// One strip's compression: rows in, compressed bytes to the stream, closed at the strip's end.
class TStripCompressor {
 public:
  TStripCompressor(const TWriteSettings& S, TStream& Stream, bool& Failed, int Width, int ZipLevel)
      : fS(S), fStream(Stream), fFailed(Failed), fWidth(Width), fZipLevel(ZipLevel) {}
  ~TStripCompressor() {
    if (fLZWState != nullptr) {
      TMemoryStream sink;
      fS.LZW(nullptr, 0, sink, fLZWState);
    }
    if (fZipOpen) {
      deflateEnd(&fZip);
    }
  }
  TStripCompressor(const TStripCompressor&) = delete;
  TStripCompressor& operator=(const TStripCompressor&) = delete;

  void Row(const uint8_t* Data, int64_t Length) {
    switch (fS.Code) {
      case 2:
        CCITTEncodeRowMH(Data, fWidth, fStream, fS.FillOrder, fFailed);
        break;
      case 3:
        if (fS.T4_2D) {
          CCITTEncodeRowT4_2D(Data, fWidth, fStream, fS.FillOrder, fFailed, fReference, fBitCount, fPartial);
        } else {
          CCITTEncodeRow1D(Data, fWidth, fStream, fS.FillOrder, fFailed, fBitCount, fPartial);
        }
        break;
      case 4:
        CCITTEncodeRowT6(Data, fWidth, fStream, fS.FillOrder, fFailed, fReference, fBitCount, fPartial);
        break;
      case 5:
        fS.LZW(Data, static_cast<int>(Length), fStream, fLZWState);
        break;
      case 32773:
        fPacked.clear();
        PackBitsRow(Data, Length, fPacked);
        WriteChecked(fStream, fFailed, fPacked.data(), static_cast<int64_t>(fPacked.size()));
        break;
      case 32946:
        Deflate(Data, Length, Z_NO_FLUSH);
        break;
      default:
        WriteChecked(fStream, fFailed, Data, Length);
        break;
    }
  }

  void EndStrip() {
    switch (fS.Code) {
      case 3:
        if (fS.T4_2D) {
          CCITTEncodeRowT4_2D(nullptr, fWidth, fStream, fS.FillOrder, fFailed, fReference, fBitCount,
                              fPartial);
        } else {
          CCITTEncodeRow1D(nullptr, fWidth, fStream, fS.FillOrder, fFailed, fBitCount, fPartial);
        }
        break;
      case 4:
        CCITTEncodeRowT6(nullptr, fWidth, fStream, fS.FillOrder, fFailed, fReference, fBitCount, fPartial);
        break;
      case 5:
        if (fLZWState != nullptr) {
          fS.LZW(nullptr, 0, fStream, fLZWState);
        }
        break;
      case 32946:
        Deflate(nullptr, 0, Z_FINISH);
        if (fZipOpen) {
          deflateEnd(&fZip);
          fZipOpen = false;
        }
        break;
      default:
        break;
    }
  }

 private:
  void Deflate(const uint8_t* Data, int64_t Length, int Flush) {
    if (!fZipOpen) {
      std::memset(&fZip, 0, sizeof(fZip));
      const int level = fZipLevel == 0   ? Z_BEST_SPEED
                        : fZipLevel == 2 ? Z_BEST_COMPRESSION
                                         : Z_DEFAULT_COMPRESSION;
      if (deflateInit2(&fZip, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fFailed = true;
        return;
      }
      fZipOpen = true;
    }
    uint8_t buffer[65536];
    fZip.next_in = const_cast<Bytef*>(Data);
    fZip.avail_in = static_cast<uInt>(Length);
    int result = Z_OK;
    do {
      fZip.next_out = buffer;
      fZip.avail_out = sizeof(buffer);
      result = deflate(&fZip, Flush);
      if (result == Z_STREAM_ERROR) {
        fFailed = true;
        return;
      }
      const auto produced = static_cast<int64_t>(sizeof(buffer) - fZip.avail_out);
      WriteChecked(fStream, fFailed, buffer, produced);
    } while (!fFailed && (fZip.avail_out == 0 || (Flush == Z_FINISH && result != Z_STREAM_END)));
  }

  const TWriteSettings& fS;
  TStream& fStream;
  bool& fFailed;
  int fWidth;
  int fZipLevel;
  std::vector<uint8_t> fReference;
  int fBitCount = 0;
  uint8_t fPartial = 0;
  void* fLZWState = nullptr;
  std::vector<uint8_t> fPacked;
  z_stream fZip{};
  bool fZipOpen = false;
};

// Writes the rows in strips and adds RowsPerStrip, StripOffsets and StripByteCounts.
void WriteStrips(TTIFFTagList& List, TWriteSettings& S, TIOParamsVals& Params, TProgressRec& Progress,
                 bool& Failed) {
  TVxBitmap& image = *S.Image;
  const int64_t height = image.Height();
  TStream& stream = List.Stream();
  int64_t rowsPerStrip = height;
  if (S.Code != 32946) {
    int64_t count = Params.TIFF_StripCount();
    if (count <= 0) {
      count = std::max<int64_t>(1, height * image.Rowlen() / kStripTargetBytes);
    }
    // More strips than rows would leave strips of no rows.
    count = std::clamp<int64_t>(count, 1, std::max<int64_t>(height, 1));
    rowsPerStrip = std::max<int64_t>(1, height / count);
  }
  // 0 is the levels' fastest, 1 the default, 2 the best; other values are brought inside the range.
  const int zipLevel = std::clamp(Params.TIFF_ZIPCompression(), 0, 2);
  TRowBuilder rows(S);
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> counts;
  int64_t y = 0;
  while (y < height && !Failed && !Progress.IsAborting()) {
    const uint32_t start = List.EvenPosition();
    const int64_t startPos = stream.Position();
    TStripCompressor compressor(S, stream, Failed, image.Width(), zipLevel);
    const int64_t end = std::min(height, y + rowsPerStrip);
    for (; y < end && !Failed && !Progress.IsAborting(); ++y) {
      compressor.Row(rows.Build(static_cast<int>(y)), rows.Length());
      Progress.Report(static_cast<int>(y * 100 / height));
    }
    compressor.EndStrip();
    offsets.push_back(start);
    counts.push_back(static_cast<uint32_t>(std::max<int64_t>(0, stream.Position() - startPos)));
  }
  if (y < height) {
    Failed = true;
    return;
  }
  List.AddLong(kTagRowsPerStrip, static_cast<uint32_t>(rowsPerStrip));
  List.AddLongs(kTagStripOffsets, offsets);
  List.AddLongs(kTagStripByteCounts, counts);
}

// The whole image as one JPEG strip; the tags follow the stream's frame.
bool WriteJpegStrip(TTIFFTagList& List, TWriteSettings& S, TIOParamsVals& Params, int& Samples,
                    int& Photometric, int& SamplingH, int& SamplingV) {
  std::vector<uint8_t> jpeg;
  int components = 0;
  TVxBitmap* picture = S.Image;
  TVxBitmap inks;
  if (S.Kind == kCMYK) {
    // The JPEG writer takes CMYK rows as the image buffer holds them (255 is no ink); the strip gets the
    // inks themselves, the same bytes an uncompressed CMYK strip holds.
    TRowBuilder rows(S);
    if (!inks.Allocate(S.Image->Width(), S.Image->Height(), vxCMYK)) {
      return false;
    }
    for (int y = 0; y < S.Image->Height(); ++y) {
      std::memcpy(inks.GetScanLine(y), rows.Build(y), static_cast<size_t>(rows.Length()));
    }
    picture = &inks;
  }
  if (!EncodeJpeg(*picture, Params, Params.TIFF_JPEGColorSpace(), jpeg) ||
      !JpegFrame(jpeg, components, SamplingH, SamplingV)) {
    return false;
  }
  if (components == 4) {
    DropAdobeSegments(jpeg);
  }
  Samples = components;
  Photometric = components == 1 ? 1 : components == 4 ? 5 : S.Kind == kYCbCr ? 6 : 2;
  const uint32_t start = List.EvenPosition();
  WriteChecked(List.Stream(), List.Failed(), jpeg.data(), static_cast<int64_t>(jpeg.size()));
  List.AddLong(kTagRowsPerStrip, static_cast<uint32_t>(S.Image->Height()));
  List.AddLong(kTagStripOffsets, start);
  List.AddLong(kTagStripByteCounts, static_cast<uint32_t>(jpeg.size()));
  return true;
}

void AddMetadataTags(TTIFFTagList& List, TIOParamsVals& Params) {
  if (!Params.TIFF_PageName().empty()) {
    List.AddAscii(kTagPageName, Params.TIFF_PageName());
  }
  if (Params.TIFF_XPos() != 0 || Params.TIFF_YPos() != 0) {
    List.AddRational(kTagXPosition, Params.TIFF_XPos());
    List.AddRational(kTagYPosition, Params.TIFF_YPos());
  }
  List.AddLong(kTagNewSubfileType, static_cast<uint32_t>(Params.TIFF_NewSubfileType()));
  if (Params.TIFF_PageNumber() >= 0 || Params.TIFF_PageCount() >= 0) {
    List.AddShorts(kTagPageNumber, {static_cast<uint16_t>(std::max(Params.TIFF_PageNumber(), 0)),
                                    static_cast<uint16_t>(std::max(Params.TIFF_PageCount(), 0))});
  }
  std::vector<uint8_t> block;
  if (Params.IPTC_Info().SaveToStandardBuffer(block, false) && !block.empty()) {
    const size_t longs = (block.size() + 3) / 4;
    block.resize(longs * 4, 0);
    List.AddBytes(kTagIPTC, 4, static_cast<uint32_t>(longs), block.data(), block.size());
  }
  if (!Params.XMP_Info().empty()) {
    const std::string& xmp = Params.XMP_Info();
    List.AddBytes(kTagXMP, kTIFFByte, static_cast<uint32_t>(xmp.size()),
                  reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
  }
  if (Params.HasImagingAnnot() && !Params.ImagingAnnot().IsEmpty()) {
    std::vector<uint8_t> annotations;
    Params.ImagingAnnot().SaveToStandardBuffer(annotations);
    if (!annotations.empty()) {
      List.AddBytes(kTagImagingAnnotations, kTIFFByte, static_cast<uint32_t>(annotations.size()),
                    annotations.data(), annotations.size());
    }
  }
  const TVxICC& icc = Params.InputICCProfile();
  if (icc.IsValid() && !icc.IsApplied() && icc.RawLength() > 0) {
    List.AddBytes(kTagICCProfile, kTIFFUndefined, icc.RawLength(), icc.Raw(), icc.RawLength());
  }
}

// A page with pixels in strips (or one JPEG strip). False when it failed.
bool WriteStripPage(TTIFFTagList& List, TVxBitmap& Bitmap, TProgressRec& Progress, TIOParamsVals& Params) {
  bool& failed = List.Failed();
  TWriteSettings s;
  if (!FitOutput(Bitmap, Params, s)) {
    return false;
  }
  TVxBitmap& image = *s.Image;
  const TVxPixelFormat format = image.PixelFormat();
  List.AddLong(kTagImageWidth, static_cast<uint32_t>(image.Width()));
  List.AddLong(kTagImageLength, static_cast<uint32_t>(image.Height()));
  std::vector<uint16_t> bits;
  int photometric = 2;
  int samples = 3;
  if (format == vx1g) {
    bits = {1};
    samples = 1;
    photometric = s.Kind == kBilevel ? 0 : 1;
  } else if (format == vx8g) {
    bits = {8};
  } else if (format == vx16g) {
    bits = {16};
  } else if (format == vxCMYK) {
    bits = {8, 8, 8, 8};
  } else if (format == vx48RGB) {
    bits = {16, 16, 16};
  } else if (s.Kind == kGrey || s.Kind == kPalette) {
    bits = {static_cast<uint16_t>(s.Bits)};
  } else if (s.Kind == kCMYK) {
    bits = {8, 8, 8, 8};
  } else {
    bits = {8, 8, 8};
  }
  if (format != vx1g) {
    switch (s.Kind) {
      case kGrey:
        photometric = 1;
        samples = 1;
        break;
      case kPalette:
        photometric = 3;
        samples = 1;
        break;
      case kCMYK:
        photometric = 5;
        samples = 4;
        break;
      case kYCbCr:
        photometric = 6;
        break;
      case kCIELab:
        photometric = 8;
        break;
      default:
        photometric = 2;
        break;
    }
  }
  if (s.AlphaAppended) {
    samples = 4;
    bits.push_back(8);
  }
  int samplingH = 0;
  int samplingV = 0;
  if (s.Code == 7) {
    if (!WriteJpegStrip(List, s, Params, samples, photometric, samplingH, samplingV)) {
      return false;
    }
    // The JPEG stream is 8 bits a sample whatever the image held.
    bits.assign(static_cast<size_t>(samples), 8);
  } else {
    WriteStrips(List, s, Params, Progress, failed);
  }
  if (failed || Progress.IsAborting()) {
    return false;
  }
  if (bits.size() > 1 && bits.size() != static_cast<size_t>(samples)) {
    bits.assign(static_cast<size_t>(samples), bits.front());
  }
  List.AddShorts(kTagBitsPerSample, bits);
  List.AddShort(kTagCompression, static_cast<uint16_t>(s.Code));
  List.AddShort(kTagPhotometric, static_cast<uint16_t>(photometric));
  if (!Params.TIFF_DocumentName().empty()) {
    List.AddAscii(kTagDocumentName, Params.TIFF_DocumentName());
  }
  if (s.CCITT) {
    List.AddShort(kTagFillOrder, static_cast<uint16_t>(s.FillOrder));
    List.AddShort(kTagPlanarConfiguration, 1);
    List.AddShort(kTagCleanFaxData, 0);
  }
  List.AddShort(kTagSamplesPerPixel, static_cast<uint16_t>(samples));
  if (s.AlphaAppended) {
    // The colour samples are written as they are, not multiplied by the alpha: unassociated alpha.
    List.AddShort(kTagExtraSamples, 2);
  }
  if (s.Predictor) {
    List.AddShort(kTagPredictor, 2);
  }
  if (photometric == 6 && samplingH > 0 && samplingV > 0) {
    List.AddShorts(kTagYCbCrSubSampling,
                   {static_cast<uint16_t>(samplingH), static_cast<uint16_t>(samplingV)});
  }
  // Each option tag only with the coding it belongs to: readers take the other one for an unknown tag.
  if (s.Code == 3) {
    List.AddLong(kTagT4Options, s.T4_2D ? 1 : 0);
  } else if (s.Code == 4) {
    List.AddLong(kTagT6Options, 0);
  }
  AddMetadataTags(List, Params);
  if (s.Kind == kPalette && photometric == 3) {
    const size_t n = s.Palette.size();
    std::vector<uint16_t> map(n * 3);
    for (size_t i = 0; i < n; ++i) {
      map[i] = static_cast<uint16_t>(s.Palette[i].r * 257);
      map[n + i] = static_cast<uint16_t>(s.Palette[i].g * 257);
      map[2 * n + i] = static_cast<uint16_t>(s.Palette[i].b * 257);
    }
    List.AddShorts(kTagColorMap, map);
  }
  return !failed;
}

// The old-style JPEG page (the EXIF thumbnail). False when it failed; the tags follow the JPEG's frame.
bool WriteOldJpegPage(TTIFFTagList& List, TVxBitmap& Bitmap, const TIOParamsVals& Params) {
  // Readers of old-style JPEG pages take one component as grey and three as YCbCr, whatever the tags
  // say: RGB (and YCCK, which other pages write as RGB) is written as YCbCr, and CMYK, which no reader
  // could show from such a page, is refused. The choice stays local: the caller's next save of another
  // compression must still see the colour space it asked for.
  TIOJPEGColorspace colorSpace = Params.TIFF_JPEGColorSpace();
  if (colorSpace == ioJPEG_YCbCrK || colorSpace == ioJPEG_RGB) {
    colorSpace = ioJPEG_YCbCr;
  }
  if (colorSpace == ioJPEG_CMYK) {
    throw EVxJpegException(
        "Old-style JPEG compression cannot hold CMYK: choose JPEG compression for a CMYK TIFF");
  }
  std::vector<uint8_t> jpeg;
  int components = 0;
  int samplingH = 0;
  int samplingV = 0;
  if (Bitmap.IsEmpty() || !EncodeJpeg(Bitmap, Params, colorSpace, jpeg) ||
      !JpegFrame(jpeg, components, samplingH, samplingV) || (components != 1 && components != 3)) {
    return false;
  }
  const int photometric = components == 1 ? 1 : 6;
  const int64_t sos = StartOfScan(jpeg);
  const uint32_t start = List.EvenPosition();
  WriteChecked(List.Stream(), List.Failed(), jpeg.data(), static_cast<int64_t>(jpeg.size()));
  const auto width = static_cast<uint32_t>(Bitmap.Width());
  const auto height = static_cast<uint32_t>(Bitmap.Height());
  const auto length = static_cast<uint32_t>(jpeg.size());
  const uint32_t scan = sos > 0 ? static_cast<uint32_t>(sos) : 0;
  List.AddLong(kTagImageWidth, width);
  List.AddLong(kTagImageLength, height);
  List.AddShorts(kTagBitsPerSample, std::vector<uint16_t>(static_cast<size_t>(components), 8));
  List.AddShort(kTagCompression, 6);
  List.AddShort(kTagPhotometric, static_cast<uint16_t>(photometric));
  AddResolution(List, Params);
  List.AddLong(kTagJPEGInterchangeFormat, start);
  List.AddLong(kTagJPEGInterchangeFormatLength, length);
  List.AddLong(kTagRowsPerStrip, height);
  List.AddLong(kTagStripOffsets, start + scan);
  List.AddLong(kTagStripByteCounts, length - scan);
  List.AddShort(kTagJPEGProc, 1);
  if (photometric == 6) {
    List.AddShorts(kTagYCbCrSubSampling,
                   {static_cast<uint16_t>(samplingH), static_cast<uint16_t>(samplingV)});
  }
  List.AddShort(kTagSamplesPerPixel, static_cast<uint16_t>(components));
  List.AddLong(kTagNewSubfileType, static_cast<uint32_t>(Params.TIFF_NewSubfileType()));
  return !List.Failed();
}

}  // namespace

void SetTIFFOutputLimitForTests(int64_t Bytes) {
  gOutputLimit.store(Bytes > 0 ? std::min<int64_t>(Bytes, UINT32_MAX) : int64_t{UINT32_MAX});
}

int WriteTIFFImage(TStream& Target, bool InsertPage, TVxBitmap* Bitmap, TProgressRec& Progress,
                   TIOParamsVals& Params) {
  bool failed = false;
  TTIFFOutStream Stream(Target, failed);
  TInsertPoint insert;
  int pages = 1;
  if (InsertPage) {
    if (!FindInsertPoint(Stream, Params.TIFF_ImageIndex(), insert)) {
      Progress.SetAborting();
      return 0;
    }
    pages = insert.Pages + 1;
    Stream.Seek(0, soEnd);
  } else {
    const uint8_t placeholder[8] = {};
    WriteChecked(Stream, failed, placeholder, 8);
  }

  TTIFFTagList list(Stream, failed);
  bool ok = true;
  if (Bitmap == nullptr) {
    AddResolutionOrEXIF(list, Params);
    WriteExifKeptEntries(list, Params, edIFD0);
  } else if (Params.TIFF_Compression() == ioTIFF_OLDJPEG) {
    ok = WriteOldJpegPage(list, *Bitmap, Params);
  } else if (Bitmap->IsEmpty()) {
    ok = false;
  } else {
    AddResolutionOrEXIF(list, Params);
    ok = WriteStripPage(list, *Bitmap, Progress, Params);
    // Last, so that no kept entry can stand in for a tag of the picture written now.
    WriteExifKeptEntries(list, Params, edIFD0);
  }
  if (!ok || failed || Progress.IsAborting()) {
    Progress.SetAborting();
    return 0;
  }
  const uint32_t ifd = list.WriteIFD(InsertPage ? insert.Held : 0);
  uint8_t pointer[4];
  PutLE32(pointer, ifd);
  if (InsertPage) {
    Stream.Seek(insert.PointerPos, soBeginning);
    WriteChecked(Stream, failed, pointer, 4);
  } else {
    const uint8_t head[4] = {'I', 'I', 42, 0};
    Stream.Seek(0, soBeginning);
    WriteChecked(Stream, failed, head, 4);
    WriteChecked(Stream, failed, pointer, 4);
  }
  Stream.Seek(0, soEnd);
  if (failed) {
    Progress.SetAborting();
    return 0;
  }
  return pages;
}

void WriteTIFFStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  // Codes and packed rows come in small pieces; the file takes them in large writes.
  TVxBufferedWriteStream buffered(Stream, kWriteBufferSize);
  WriteTIFFImage(buffered, false, &Bitmap, Progress, Params);
  if (!buffered.Flush()) {
    Progress.SetAborting();
  }
}

}  // namespace vx
