// BMP reader: Windows and OS/2 headers, 1 to 32 bits, uncompressed, run-length or bit-field pixels.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "imaging/buffer/BitmapDIB.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/bmp/BmpFile.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FormatRoutines.h"

namespace vx {

namespace {

// Pixels per metre become dots per inch by way of centimetres: 3780 / 100 = 37.8 per cm, times
// 2.54 gives 96.01, rounded to 96. A zero or negative field counts as unset and yields Default.
int DpiFromPelsPerMetre(int32_t PelsPerMetre, int Default) {
  if (PelsPerMetre <= 0) {
    return Default;
  }
  return RoundToInt(PelsPerMetre / 100.0 * 2.54);
}

// Reports progress only when the whole percent changes.
struct TRowProgress {
  TProgressRec& rec;
  double per1;
  int last = -1;
  // per1 is the percentage one row is worth (100 / height). With 400 rows it is 0.25, so rows 0 to
  // 3 all truncate to 0 and only rows 0, 4, 8 and so on reach Report.
  void Row(int done) {
    int per = static_cast<int>(Trunc(done * per1));
    if (per != last) {
      last = per;
      rec.Report(per);
    }
  }
};

// Where decoded pixels go: palette indices of a vx8p image or colours of a vx24RGB one.
struct TRowSink {
  TVxBitmap& bitmap;
  const TRGB* table;  // 256 entries
  bool indices;
  int width;
  int height;
  bool topDown;
  // The decoders number the first stored row height - 1 and count down. For a bottom-up file that
  // is the image's bottom row, since GetScanLine counts from the top. For a top-down file
  // (negative height) the number is flipped, so the first stored row lands on row 0.
  uint8_t* Row(int fileRow) const { return bitmap.GetScanLine(topDown ? height - 1 - fileRow : fileRow); }
  void Put(uint8_t* row, int x, uint8_t index) const {
    if (indices) {
      row[x] = index;
    } else {
      // Colour mode writes three bytes per pixel. The table always has 256 entries, so any byte
      // index stays inside it.
      std::memcpy(row + 3 * static_cast<int64_t>(x), &table[index], 3);
    }
  }
};

// Run-length records of RLE8 (Nibbles false) or RLE4. Pixels past the row end are dropped (writers that
// let a run pass the end mean nothing by it); deltas and line ends never leave the image.
void DecodeRLE(const std::vector<uint8_t>& Data, bool Nibbles, const TRowSink& Sink, TRowProgress& Progress) {
  size_t pos = 0;
  const size_t size = Data.size();
  // Decoding starts on the first stored row; a trailing odd byte that cannot form a record is
  // ignored.
  int y = Sink.height - 1;
  int64_t col = 0;
  uint8_t* row = Sink.Row(y);
  auto put = [&](uint8_t index) {
    if (col < Sink.width) {
      Sink.Put(row, static_cast<int>(col), index);
      ++col;
    }
  };
  Progress.Row(0);
  while (pos + 2 <= size) {
    const uint8_t n = Data[pos];
    const uint8_t v = Data[pos + 1];
    pos += 2;
    // An encoded run repeats v n times. In RLE4 the high and low nibbles alternate, so n = 5, v =
    // 0x12 gives 1 2 1 2 1.
    if (n > 0) {
      for (int i = 0; i < n; ++i) {
        put(Nibbles ? ((i & 1) == 0 ? v >> 4 : v & 15) : v);
      }
      continue;
    }
    // Escape 0 ends the line and moves one stored row on; running past the last row ends decoding.
    if (v == 0) {
      --y;
      if (y < 0) {
        return;
      }
      col = 0;
      row = Sink.Row(y);
      Progress.Row(Sink.height - 1 - y);
      if (Progress.rec.IsAborting()) {
        return;
      }
    } else if (v == 1) {
      // Escape 1 ends the bitmap.
      return;
    } else if (v == 2) {
      // Escape 2 is a delta. The column moves right by the first byte, clamped to the width so
      // later pixels on the row are dropped, and the row moves up by the second byte.
      if (pos + 2 > size) {
        return;
      }
      col = std::min<int64_t>(col + Data[pos], Sink.width);
      y -= Data[pos + 1];
      pos += 2;
      if (y < 0) {
        return;
      }
      row = Sink.Row(y);
    } else {
      // Any other escape is an absolute run of v literal pixels. They take v bytes in RLE8 and
      // half that, rounded up, in RLE4, and the record is padded to an even length: RLE4 with v =
      // 5 takes 3 bytes plus 1 pad.
      const size_t bytes = Nibbles ? (v + 1u) / 2 : v;
      if (pos + bytes > size) {
        return;
      }
      for (int i = 0; i < v; ++i) {
        put(Nibbles ? ((i & 1) == 0 ? Data[pos + i / 2] >> 4 : Data[pos + i / 2] & 15) : Data[pos + i]);
      }
      pos += bytes + (bytes & 1);
    }
  }
}

}  // namespace

void ReadBMPStream(TStream& Stream, TVxBitmap& Bitmap, int64_t DataSize, bool NoAlpha, bool NoFileHeader,
                   bool ParamsOnly, TProgressRec& Progress, TIOParamsVals& Params) {
  // Offsets in the file header count from here, not from the stream's start.
  const int64_t start = Stream.Position();
  const int64_t streamSize = Stream.Size();
  int64_t fileSize = 0;
  int64_t dataOffset = 0;
  if (!Params.IsResource() && !NoFileHeader) {
    uint8_t fh[bmp::kFileHeaderSize];
    if (Stream.Read(fh, sizeof fh) != sizeof fh || GetLE16(fh) != bmp::kSignature) {
      Progress.SetAborting();
      return;
    }
    fileSize = GetLE32(fh + 2);
    dataOffset = GetLE32(fh + 10);
  } else {
    // Without a file header there is no stored size, so the rest of the stream stands in for it.
    fileSize = std::max<int64_t>(streamSize - start, 0);
  }
  if (DataSize > 0) {
    fileSize = DataSize;
  }

  uint8_t sizeBytes[4];
  if (Stream.Read(sizeBytes, 4) != 4) {
    Progress.SetAborting();
    return;
  }
  // The header size is only peeked, so the header read below starts at its own size field.
  Stream.Seek(-4, soCurrent);
  const uint32_t headerSize = GetLE32(sizeBytes);
  Params.FreeColorMap();
  const TVxGlobalSettings& global = GetGlobalSettings();

  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = bmp::kRGB;
  uint32_t imageSize = 0;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  bool haveMasks = false;
  std::vector<TRGB> colorMap;

  if (headerSize != bmp::kCoreHeaderSize) {
    // Zeroed so that fields past a short header read as 0.
    uint8_t ih[bmp::kInfoHeaderRead] = {};
    const int64_t take = std::min<int64_t>(bmp::kInfoHeaderRead, headerSize);
    Stream.Read(ih, take);
    if (headerSize > bmp::kInfoHeaderRead) {
      Stream.Seek(headerSize - bmp::kInfoHeaderRead, soCurrent);
    }
    // 40 bytes is Windows 3, 64 bytes is OS/2 2.x, and every other non-core length (for example
    // 108 or 124) is filed as ioBMP_BM.
    Params.SetBMP_Version(headerSize == bmp::kInfoHeaderSize    ? ioBMP_BM3
                          : headerSize == bmp::kOS2V2HeaderSize ? ioBMP_BMOS2V2
                                                                : ioBMP_BM);
    const auto w = static_cast<int32_t>(GetLE32(ih + 4));
    const auto h = static_cast<int32_t>(GetLE32(ih + 8));
    bitCount = GetLE16(ih + 14);
    // A height of INT_MIN has no positive counterpart; a negative width or no bits describe nothing.
    if (h == INT32_MIN || w < 0 || bitCount == 0) {
      Progress.SetAborting();
      return;
    }
    width = w;
    // A negative height marks top-down storage. Widening to 64 bits before negating keeps the
    // magnitude exact.
    height = h < 0 ? -int64_t{h} : h;
    topDown = h < 0;
    compression = GetLE32(ih + 16);
    imageSize = GetLE32(ih + 20);
    Params.SetDpiX(DpiFromPelsPerMetre(static_cast<int32_t>(GetLE32(ih + 24)), global.DefaultDPIX()));
    Params.SetDpiY(DpiFromPelsPerMetre(static_cast<int32_t>(GetLE32(ih + 28)), global.DefaultDPIY()));
    uint32_t colorsUsed = GetLE32(ih + 32);
    // Counts above 256 are treated as unset. For palette depths an unset count means the full
    // table: 4 bits gives 16 entries.
    if (colorsUsed >= 257) {
      colorsUsed = 0;
    }
    if (colorsUsed == 0 && bitCount <= 8) {
      colorsUsed = 1u << bitCount;
    }
    if (bitCount <= 8 && colorsUsed > 0) {
      // The count is only a claim: read no more entries than the file holds before its pixels.
      int64_t room = streamSize - Stream.Position();
      if (dataOffset > 0 && start + dataOffset > Stream.Position()) {
        room = std::min(room, start + dataOffset - Stream.Position());
      }
      // Entries are four bytes each and are kept in stored byte order, with the fourth byte
      // dropped.
      const int64_t count = std::clamp<int64_t>(room / 4, 0, colorsUsed);
      std::vector<uint8_t> entries(static_cast<size_t>(count) * 4);
      const int64_t got = Stream.Read(entries.data(), static_cast<int64_t>(entries.size())) / 4;
      for (int64_t i = 0; i < got; ++i) {
        colorMap.push_back({entries[4 * i], entries[4 * i + 1], entries[4 * i + 2]});
      }
    }
    if (compression == bmp::kBitFields) {
      uint8_t m[12] = {};
      // Headers of 52 bytes or more carry the masks at byte 40; shorter ones are followed by 12
      // mask bytes. Without bit fields the 5-5-5 defaults stay.
      if (headerSize >= bmp::kMasksInHeaderSize) {
        std::memcpy(m, ih + bmp::kInfoHeaderSize, sizeof m);
      } else {
        Stream.Read(m, sizeof m);
      }
      for (int i = 0; i < 3; ++i) {
        masks[i] = GetLE32(m + 4 * i);
      }
      haveMasks = true;
    }
  } else {
    uint8_t ch[bmp::kCoreHeaderSize] = {};
    Stream.Read(ch, sizeof ch);
    Params.SetBMP_Version(ioBMP_BMOS2V1);
    // The OS/2 1.x header has unsigned 16-bit sizes and three-byte palette entries, always
    // 2^bitCount of them, limited by what the stream holds.
    width = GetLE16(ch + 4);
    height = GetLE16(ch + 6);
    bitCount = GetLE16(ch + 10);
    if (bitCount == 0) {
      Progress.SetAborting();
      return;
    }
    Params.SetDpiX(global.DefaultDPIX());
    Params.SetDpiY(global.DefaultDPIY());
    if (bitCount <= 8) {
      const int64_t count =
          std::clamp<int64_t>((streamSize - Stream.Position()) / 3, 0, int64_t{1} << bitCount);
      std::vector<uint8_t> entries(static_cast<size_t>(count) * 3);
      const int64_t got = Stream.Read(entries.data(), static_cast<int64_t>(entries.size())) / 3;
      for (int64_t i = 0; i < got; ++i) {
        colorMap.push_back({entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]});
      }
    }
  }
  // Parameters are filled before the ParamsOnly return, so a parameters-only read gets them too.
  Params.SetWidth(static_cast<int32_t>(width));
  Params.SetHeight(static_cast<int32_t>(height));
  Params.SetOriginalWidth(static_cast<int32_t>(width));
  Params.SetOriginalHeight(static_cast<int32_t>(height));
  if (!colorMap.empty()) {
    Params.SetColorMap(colorMap.data(), static_cast<int32_t>(colorMap.size()));
  }
  Params.SetImageCount(1);
  // Run lengths are decoded only at their own depth. The compression parameter below still reports
  // RLE for either code.
  const bool rle8 = compression == bmp::kRLE8 && bitCount == 8;
  const bool rle4 = compression == bmp::kRLE4 && bitCount == 4;
  Params.SetBMP_Compression(compression == bmp::kRLE8 || compression == bmp::kRLE4 ? ioBMP_RLE
                                                                                   : ioBMP_UNCOMPRESSED);
  switch (bitCount) {
    case 32:
      Params.SetBitsPerSample(8);
      Params.SetSamplesPerPixel(4);
      break;
    case 24:
      Params.SetBitsPerSample(8);
      Params.SetSamplesPerPixel(3);
      break;
    case 16:
      // 16-bit pixels are reported as three 5-bit samples, matching the default 5-5-5 masks.
      Params.SetBitsPerSample(5);
      Params.SetSamplesPerPixel(3);
      break;
    case 8:
    case 4:
    case 1:
      Params.SetBitsPerSample(bitCount);
      Params.SetSamplesPerPixel(1);
      break;
    default:
      break;
  }

  if (dataOffset != 0) {
    Stream.SetPosition(start + dataOffset);
  }
  // Compressed bytes run from here to the end the file size gives, or number the header's image
  // size when the size is 0, and are clamped to what the stream still holds.
  int64_t compressedSize = fileSize != 0 ? start + fileSize - Stream.Position() : imageSize;
  compressedSize =
      std::clamp<int64_t>(compressedSize, 0, std::max<int64_t>(streamSize - Stream.Position(), 0));

  if (ParamsOnly) {
    return;
  }
  // Only what the decoding below has rows for: other depths (2 bits), an embedded JPEG or PNG, run
  // lengths at a depth they do not belong to, or an empty picture would pass off a single colour or the
  // compressed bytes as the picture.
  const bool depthDecoded =
      bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
  const bool rawDecoded =
      compression == bmp::kRGB || (compression == bmp::kBitFields && (bitCount == 16 || bitCount == 32));
  if (width == 0 || height == 0 || !depthDecoded || !(rawDecoded || rle8 || rle4)) {
    Progress.SetAborting();
    return;
  }
  // Width 10 at 24 bits is 240 bits per row, padded to 32 bytes.
  const int64_t rowLen = bmp::RowBytes(width, bitCount);
  uint64_t pixelBytes = 0;
  if (!ImagePixelsAllowed(width, height) || !ImageBytes(rowLen, height, pixelBytes)) {
    Progress.SetAborting();
    return;
  }
  // A forged header asks for gigabytes from a few bytes. Past 64 MiB the data must be able to cover a
  // fair share (1/256) of the image; a run-length pair gives at most 255 pixels.
  const uint64_t available = static_cast<uint64_t>(std::max<int64_t>(streamSize - Stream.Position(), 0));
  // Each remaining byte may stand for 256 image bytes raw, or 32768 under run lengths. So 1 MiB of
  // data can back at most a 256 MiB raw image.
  const uint64_t reach = available * (rle8 || rle4 ? 128 * 256 : 256);
  if (pixelBytes > (uint64_t{64} << 20) && reach < pixelBytes) {
    Progress.SetAborting();
    return;
  }
  // Only 4- and 8-bit files become vx8p, and only when Params ask for the native format; 1-bit
  // files become vx1g, everything else vx24RGB.
  const bool native = (bitCount == 4 || bitCount == 8) && Params.IsNativePixelFormat();
  const TVxPixelFormat format = bitCount == 1 ? vx1g : native ? vx8p : vx24RGB;
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (!Bitmap.Allocate(w, h, format)) {
    Progress.SetAborting();
    return;
  }
  // Indices past the file's colour table read black.
  TRGB table[256] = {};
  std::copy_n(colorMap.begin(), std::min<size_t>(colorMap.size(), 256), table);
  if (native) {
    // A 4-bit image gets 16 palette entries and an 8-bit image 256, with PaletteUsed set to match.
    const int entries = bitCount == 8 ? 256 : 16;
    for (int i = 0; i < entries; ++i) {
      Bitmap.SetPalette(i, table[i]);
    }
    Bitmap.SetPaletteUsed(entries);
  }

  TRowProgress progress{Progress, 100.0 / h};
  const TRowSink sink{Bitmap, table, native, w, h, topDown};
  // Pixels the file does not reach (skipped by run-length deltas, or past a cut) are index 0.
  for (int y = 0; y < h; ++y) {
    if (uint8_t* row = Bitmap.GetScanLine(y)) {
      // vx24RGB rows take the colour of table entry 0; index formats take zero bytes.
      if (format == vx24RGB) {
        for (int x = 0; x < w; ++x) {
          sink.Put(row, x, 0);
        }
      } else {
        std::memset(row, 0, static_cast<size_t>(Bitmap.Rowlen()));
      }
    }
  }
  if (rle8 || rle4) {
    std::vector<uint8_t> data(static_cast<size_t>(compressedSize));
    // A short read shrinks the data to what arrived, and decoding stops at its end.
    data.resize(static_cast<size_t>(std::max<int64_t>(Stream.Read(data.data(), compressedSize), 0)));
    DecodeRLE(data, rle4, sink, progress);
    return;
  }
  TDIBRowLayout layout;
  layout.BitCount = bitCount;
  layout.Table = table;
  // 32-bit pixels without masks use the low three bytes, 8 bits per channel.
  if (bitCount == 32 && !haveMasks) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  std::copy(std::begin(masks), std::end(masks), std::begin(layout.Masks));
  // The fourth byte is alpha unless a colour mask claims it.
  const bool alphaByte = bitCount == 32 && !NoAlpha && ((masks[0] | masks[1] | masks[2]) & 0xFF000000u) == 0;
  TVxBitmap* alpha = alphaByte ? Bitmap.AlphaChannel() : nullptr;
  bool allZero = true;
  bool allFull = true;

  std::vector<uint8_t> buffer(static_cast<size_t>(rowLen));
  // Stored rows are read in file order, which is why y counts down from h - 1.
  for (int y = h - 1; y >= 0; --y) {
    progress.Row(h - 1 - y);
    if (Progress.IsAborting()) {
      break;
    }
    // A file cut short keeps the rows it has; the rest stay as allocated.
    if (Stream.Read(buffer.data(), rowLen) != rowLen) {
      break;
    }
    uint8_t* row = sink.Row(y);
    if (row == nullptr) {
      continue;
    }
    DecodeDIBRow(layout, buffer.data(), w, native, row);
    if (alpha != nullptr) {
      // The alpha row uses the same flip as TRowSink::Row, so alpha stays aligned with the colour
      // row.
      uint8_t* a = alpha->GetScanLine(topDown ? h - 1 - y : y);
      for (int x = 0; x < w; ++x) {
        const uint8_t v = buffer[4 * static_cast<size_t>(x) + 3];
        allZero = allZero && v == 0;
        allFull = allFull && v == 255;
        if (a != nullptr) {
          a[x] = v;
        }
      }
    }
  }
  // A fourth byte that is 0 everywhere or 255 everywhere is taken to carry no transparency, and
  // the channel made for it is dropped.
  if (alpha != nullptr && (allZero || allFull)) {
    Bitmap.RemoveAlphaChannel(false, 0);
  }
  // A 1-bit file whose palette is exactly white, then black has its bits inverted; other two-entry
  // palettes stay as read.
  if (bitCount == 1 && colorMap.size() == 2 && SameRGB(colorMap[0], TRGB{255, 255, 255}) &&
      SameRGB(colorMap[1], TRGB{0, 0, 0})) {
    Invert1BitImage(Bitmap);
  }
}

void RegisterBMPCodec() {
  TVxFormatCodec codec;
  codec.Read = [](TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                  bool Preview) {
    // A full read first drops any alpha channel the bitmap still holds, so a file without alpha
    // leaves none behind. A preview keeps it and only reads parameters.
    if (!Preview) {
      Bitmap.RemoveAlphaChannel(false, 0);
    }
    ReadBMPStream(Stream, Bitmap, 0, !Params.BMP_HandleTransparency(), false, Preview, Progress, Params);
  };
  codec.Write = [](TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    // The writer carries alpha under the same setting that makes the reader keep it.
    WriteBMPStream(Stream, Bitmap, Params, Params.BMP_HandleTransparency(), Progress);
  };
  RegisterFormatCodec(kBMPFileType, std::move(codec));
}

}  // namespace vx
