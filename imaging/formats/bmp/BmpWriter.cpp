// BMP writer: 1, 4, 8, 24 or 32 bits under the header version the file was read with, RLE when asked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/ColorSpaceQuantizer.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/bmp/BmpFile.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FormatRoutines.h"
#include "imaging/formats/common/StreamRoutines.h"

namespace vx {

namespace {

// Converts dots per inch to pixels per metre by dividing by 2.54 cm and scaling to 100 cm; 96 dpi
// gives 9600 / 2.54 = 3779.5..., which rounds to 3780.
uint32_t PelsPerMetre(int Dpi) {
  return static_cast<uint32_t>(RoundToInt(Dpi / 2.54 * 100));
}

// Writes Count indices as uncompressed records of at most 255 pixels each. A single pixel becomes
// a run of one. Two 8-bit pixels become two runs of one, because an absolute record needs at least
// three pixels. Two nibble pixels fit one run record of count 2, since its byte holds both
// colours.
void FlushLiterals(const uint8_t* Pixels, int Count, bool Nibbles, std::vector<uint8_t>& Out) {
  while (Count > 0) {
    const int n = std::min(Count, 255);
    if (n == 1) {
      Out.push_back(1);
      Out.push_back(Nibbles ? static_cast<uint8_t>(Pixels[0] << 4) : Pixels[0]);
    } else if (n == 2) {
      if (Nibbles) {
        Out.push_back(2);
        Out.push_back(static_cast<uint8_t>(Pixels[0] << 4 | Pixels[1]));
      } else {
        Out.insert(Out.end(), {1, Pixels[0], 1, Pixels[1]});
      }
    } else {
      // Absolute mode is the escape 0, then the pixel count, then the pixels themselves.
      Out.push_back(0);
      Out.push_back(static_cast<uint8_t>(n));
      size_t bytes = 0;
      if (Nibbles) {
        // Nibble pixels pack two per byte, high nibble first, and an odd count leaves the last low
        // nibble 0, so 5 pixels take 3 bytes.
        for (int i = 0; i < n; i += 2) {
          Out.push_back(static_cast<uint8_t>(Pixels[i] << 4 | (i + 1 < n ? Pixels[i + 1] : 0)));
          ++bytes;
        }
      } else {
        Out.insert(Out.end(), Pixels, Pixels + n);
        bytes = static_cast<size_t>(n);
      }
      // Absolute data must end on an even byte count, so an odd count gets one zero pad byte.
      if ((bytes & 1) != 0) {
        Out.push_back(0);
      }
    }
    Pixels += n;
    Count -= n;
  }
}

}  // namespace

// One row of indices (one per byte) as RLE8 or RLE4 records, ending with the end-of-line escape.
void EncodeBMPRowRLE(const uint8_t* Row, int Width, bool Nibbles, std::vector<uint8_t>& Out) {
  // Pixels from literalStart up to x are not yet written; they go out as literals when a run
  // starts or the row ends.
  int literalStart = 0;
  int x = 0;
  while (x < Width) {
    // Two equal neighbours start a run. For example, the 8-bit row {5,5,5,7,8} gives 03 05 for the
    // run, then 01 07 01 08 for the two leftover pixels, then 00 00.
    if (x + 1 < Width && Row[x] == Row[x + 1]) {
      FlushLiterals(Row + literalStart, x - literalStart, Nibbles, Out);
      int run = 1;
      while (x + run < Width && run < 255 && Row[x + run] == Row[x]) {
        ++run;
      }
      Out.push_back(static_cast<uint8_t>(run));
      // In RLE4 the run byte alternates its two nibbles, so both nibbles hold the same index to
      // repeat one colour.
      Out.push_back(Nibbles ? static_cast<uint8_t>(Row[x] << 4 | Row[x]) : Row[x]);
      x += run;
      literalStart = x;
    } else {
      ++x;
    }
  }
  // Literals left at the end of the row go out before the end-of-line escape 0,0.
  FlushLiterals(Row + literalStart, x - literalStart, Nibbles, Out);
  Out.push_back(0);
  Out.push_back(0);
}

void WriteBMPStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, bool WithAlpha,
                    TProgressRec& Progress) {
  // An empty bitmap writes nothing and only marks the progress as aborting.
  if (Bitmap.IsEmpty()) {
    Progress.SetAborting();
    return;
  }
  const TIOBMPVersion version = Params.BMP_Version();
  const bool core = version == ioBMP_BMOS2V1;
  const int bitsPerSample = Params.BitsPerSample();
  int bits = 0;
  // 1 and 4 bits per sample keep their depth, any other single-sample layout is written as 8-bit
  // indices, and multi-sample images become 24 or 32 bits.
  if (bitsPerSample == 1 || bitsPerSample == 4) {
    bits = bitsPerSample;
  } else if (Params.SamplesPerPixel() == 1) {
    bits = 8;
  } else {
    // The OS/2 core header knows 1, 4, 8 and 24 bits only: there the alpha channel is left out.
    bits = Bitmap.HasAlphaChannel() && !core ? 32 : 24;
  }
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  // The OS/2 core header holds sides of 16 bits only.
  if (core && (width > 0xFFFF || height > 0xFFFF)) {
    Progress.SetAborting();
    return;
  }
  // Run-length compression applies only to 4- and 8-bit output, and never under the OS/2 core
  // header.
  const bool rle = !core && (bits == 4 || bits == 8) && Params.BMP_Compression() == ioBMP_RLE;

  // The source in a form the rows can be taken from.
  TVxBitmap* src = &Bitmap;
  std::unique_ptr<TVxBitmap> converted;
  const TVxPixelFormat format = Bitmap.PixelFormat();
  std::vector<TRGB> palette;
  std::unique_ptr<TVxQuantizer> quantizer;
  // A vx1g source keeps its pixels with a black-and-white palette. Other sources first try a
  // two-colour reduction, and fall back to a vx1g copy when that gives nothing.
  if (bits == 1) {
    if (format == vx1g) {
      palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    } else {
      TRGB c0{};
      TRGB c1{};
      converted = TwoColorTo1Bit(Bitmap, c0, c1);
      if (converted) {
        palette = {c0, c1};
      } else {
        converted = CopyInPixelFormat(Bitmap, vx1g);
        palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
      }
      src = converted.get();
    }
  } else if (format != vx24RGB && (bits > 8 || format != vx8p)) {
    converted = CopyInPixelFormat(Bitmap, vx24RGB);
    src = converted.get();
  }
  if (src == nullptr) {
    Progress.SetAborting();
    return;
  }
  // The palette gets 2 to the power of bits entries, 16 or 256, and is handed to the quantizer
  // that maps colours to indices.
  if (bits == 4 || bits == 8) {
    palette.assign(size_t{1} << bits, TRGB{0, 0, 0});
    quantizer = std::make_unique<TVxQuantizer>(*src, 1 << bits, std::span<TRGB>(palette));
  }
  if (!palette.empty()) {
    Params.SetColorMap(palette.data(), static_cast<int32_t>(palette.size()));
  }

  bool failed = false;
  const int64_t start = Stream.Position();
  // The file header and info header are written with zeroed sizes first, and patched once the data
  // length is known.
  uint8_t fileHeader[bmp::kFileHeaderSize] = {};
  PutLE16(fileHeader, bmp::kSignature);
  WriteChecked(Stream, failed, fileHeader, sizeof fileHeader);

  const int infoSize = core                       ? bmp::kCoreHeaderSize
                       : version == ioBMP_BMOS2V2 ? bmp::kOS2V2HeaderSize
                                                  : bmp::kInfoHeaderSize;
  std::vector<uint8_t> info(static_cast<size_t>(infoSize), 0);
  PutLE32(info.data(), static_cast<uint32_t>(infoSize));
  if (core) {
    PutLE16(info.data() + 4, static_cast<uint16_t>(width));
    PutLE16(info.data() + 6, static_cast<uint16_t>(height));
    PutLE16(info.data() + 8, 1);
  } else {
    PutLE32(info.data() + 4, static_cast<uint32_t>(width));
    PutLE32(info.data() + 8, static_cast<uint32_t>(height));
    PutLE16(info.data() + 12, 1);
    PutLE32(info.data() + 16, !rle ? bmp::kRGB : bits == 4 ? bmp::kRLE4 : bmp::kRLE8);
    PutLE32(info.data() + 24, PelsPerMetre(Params.DpiX()));
    PutLE32(info.data() + 28, PelsPerMetre(Params.DpiY()));
    PutLE32(info.data() + 32, bits <= 8 ? 1u << bits : 0);
    PutLE32(info.data() + 36, 1u << (bits % 32));
  }
  const int64_t infoAt = Stream.Position();
  WriteChecked(Stream, failed, info.data(), infoSize);
  // Palette entries are stored as blue, green, red plus a zero byte, except under the core header,
  // which stores three bytes each.
  for (const TRGB& c : palette) {
    const uint8_t entry[4] = {c.b, c.g, c.r, 0};
    WriteChecked(Stream, failed, entry, core ? 3 : 4);
  }
  const int64_t dataStart = Stream.Position();

  const int64_t rowLen = bmp::RowBytes(width, bits);
  // out holds one padded row and is cleared for every row, so its padding bytes are always zero.
  std::vector<uint8_t> out(static_cast<size_t>(rowLen));
  std::vector<uint8_t> indices(bits == 4 || bits == 8 ? static_cast<size_t>(width) : 0);
  std::vector<uint8_t> encoded;
  TVxBitmap* alpha = bits == 32 && WithAlpha ? Bitmap.AlphaChannel() : nullptr;
  const double per1 = 100.0 / height;
  int lastPer = -1;
  // Rows are written from the bottom up, the order that the positive height in the header
  // declares.
  for (int row = height - 1; row >= 0 && !failed; --row) {
    if (Progress.IsAborting()) {
      break;
    }
    const uint8_t* line = src->GetScanLine(row);
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (bits == 4 || bits == 8) {
      for (int x = 0; x < width; ++x) {
        if (src->PixelFormat() == vx8p) {
          // Indices that do not fit the depth go by their colour.
          const uint8_t index = line[x];
          indices[x] = index < (1 << bits)
                           ? index
                           : static_cast<uint8_t>(quantizer->GetRGBIndex(src->GetPalette(index)));
        } else {
          TRGB c;
          std::memcpy(&c, line + 3 * static_cast<int64_t>(x), 3);
          indices[x] = static_cast<uint8_t>(quantizer->GetRGBIndex(c));
        }
      }
      if (rle) {
        encoded.clear();
        EncodeBMPRowRLE(indices.data(), width, bits == 4, encoded);
        WriteChecked(Stream, failed, encoded.data(), static_cast<int64_t>(encoded.size()));
      } else {
        // 4-bit indices pack two per byte, with even x in the high nibble; for example, x = 3
        // lands in the low nibble of out[1].
        for (int x = 0; x < width; ++x) {
          if (bits == 8) {
            out[x] = indices[x];
          } else {
            out[x >> 1] |= (x & 1) == 0 ? static_cast<uint8_t>(indices[x] << 4) : indices[x];
          }
        }
        WriteChecked(Stream, failed, out.data(), rowLen);
      }
    } else if (bits == 1) {
      // A 1-bit row copies ceil(width / 8) bytes of the source line, which is 2 bytes for width
      // 10.
      std::memcpy(out.data(), line, static_cast<size_t>((int64_t{width} + 7) / 8));
      ClearPaddingBits(out.data(), width);
      WriteChecked(Stream, failed, out.data(), rowLen);
    } else if (bits == 24) {
      std::memcpy(out.data(), line, static_cast<size_t>(width) * 3);
      WriteChecked(Stream, failed, out.data(), rowLen);
    } else {
      // Each 32-bit pixel takes three colour bytes from the 24-bit source, then alpha from the
      // alpha channel's row, or 255 when there is no alpha row.
      const uint8_t* a = alpha != nullptr ? alpha->GetScanLine(row) : nullptr;
      for (int x = 0; x < width; ++x) {
        std::memcpy(out.data() + 4 * static_cast<int64_t>(x), line + 3 * static_cast<int64_t>(x), 3);
        out[4 * static_cast<size_t>(x) + 3] = a != nullptr ? a[x] : 255;
      }
      WriteChecked(Stream, failed, out.data(), rowLen);
    }
    // Percent done is the number of rows written before this one times 100 / height, truncated;
    // height 4 reports 0, 25, 50 and 75, and only changes are reported.
    const int per = static_cast<int>(Trunc((height - 1 - row) * per1));
    if (per != lastPer) {
      lastPer = per;
      Progress.Report(per);
    }
  }
  // RLE data ends with the end-of-bitmap escape 0,1 after the last row's end-of-line.
  if (rle && !failed) {
    const uint8_t end[2] = {0, 1};
    WriteChecked(Stream, failed, end, 2);
  }
  if (failed) {
    Progress.SetAborting();
  }
  // An aborted or failed write returns here, leaving the zeroed header placeholders in the stream.
  if (Progress.IsAborting()) {
    return;
  }
  const int64_t end = Stream.Position();
  // Offset 2 gets the whole file size and offset 10 the distance to the pixel data, both measured
  // from start, so the file may begin in the middle of a stream.
  PutLE32(fileHeader + 2, static_cast<uint32_t>(end - start));
  PutLE32(fileHeader + 10, static_cast<uint32_t>(dataStart - start));
  // Bits per pixel sits at offset 10 in the core header and at 14 in the others, which also record
  // the pixel data size at offset 20.
  if (core) {
    PutLE16(info.data() + 10, static_cast<uint16_t>(bits));
  } else {
    PutLE16(info.data() + 14, static_cast<uint16_t>(bits));
    PutLE32(info.data() + 20, static_cast<uint32_t>(end - dataStart));
  }
  // Both headers are rewritten in place, then the position returns to the end so the stream stands
  // after the whole file.
  Stream.SetPosition(start);
  WriteChecked(Stream, failed, fileHeader, sizeof fileHeader);
  Stream.SetPosition(infoAt);
  WriteChecked(Stream, failed, info.data(), infoSize);
  Stream.SetPosition(end);
  if (failed) {
    Progress.SetAborting();
  }
}

}  // namespace vx
