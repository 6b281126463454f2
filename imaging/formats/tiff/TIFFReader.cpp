// One IFD into the image parameters, and old-style JPEG pictures (EXIF thumbnails).
#include "imaging/formats/tiff/TIFFReader.h"

#include <algorithm>
#include <cstring>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "imaging/formats/metadata/ExifTags.h"
#include "imaging/formats/metadata/ImagingAnnot.h"
#include "imaging/formats/tiff/TIFFStrips.h"
#include "imaging/formats/tiff/TIFFTagNumbers.h"
#include "imaging/formats/tiff/TIFFTagValues.h"

namespace vx {

namespace {

// BitsPerSample values compared for equality; real files have at most a handful of samples.
constexpr uint32_t kMaxComparedSamples = 64;
// Tables indexed by sample value (ColorMap, TransferFunction) only exist up to this depth.
constexpr int64_t kMaxTableBits = 16;
// The header version of BigTIFF files.
constexpr uint16_t kBigTIFFVersion = 43;

// Saturates instead of wrapping: a width of 4,294,967,295 becomes 2,147,483,647, not a negative
// number.
int32_t ClampInt(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// Strip and tile arrays: none when the count exceeds the stream's size, else every element that lies
// inside the stream (an element outside ends the array).
std::vector<uint32_t> ReadOffsets(const TTIFFEnv& Env, uint16_t Tag) {
  std::vector<uint32_t> values;
  const TTIFFTAG* entry = Env.FindTag(Tag);
  // Each element takes at least 2 bytes, so a count larger than the stream itself is refused
  // before any bytes are fetched.
  if (entry == nullptr || Env.Stream == nullptr || int64_t{entry->DataNum} > Env.Stream->Size()) {
    return values;
  }
  std::vector<uint8_t> bytes;
  if (!TIFFEntryBytes(Env, *entry, bytes)) {
    return values;
  }
  // SHORT elements take 2 bytes, LONG and IFD take 4; any other type gives an empty array.
  const size_t size = entry->DataType == kTIFFShort                                 ? 2
                      : entry->DataType == kTIFFLong || entry->DataType == kTIFFIFD ? 4
                                                                                    : 0;
  if (size == 0) {
    return values;
  }
  values.resize(entry->DataNum);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = size == 2 ? Get16(bytes.data() + i * 2, Env.Intel) : Get32(bytes.data() + i * 4, Env.Intel);
  }
  return values;
}

// The 16-bit values of a SHORT table of Count entries, only as far as the entry holds them.
std::vector<uint16_t> ReadShortTable(const TTIFFEnv& Env, uint16_t Tag, uint64_t Count) {
  std::vector<uint16_t> values;
  const TTIFFTAG* entry = Env.FindTag(Tag);
  std::vector<uint8_t> bytes;
  if (entry == nullptr || entry->DataType != kTIFFShort || !TIFFEntryBytes(Env, *entry, bytes)) {
    return values;
  }
  // A table shorter than Count gives a shorter vector, which the ColorMap check in ReadTIFFVars
  // turns down by comparing sizes.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(Count, bytes.size() / 2));
  values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = Get16(bytes.data() + i * 2, Env.Intel);
  }
  return values;
}

// Compression 3 turns two-dimensional when bit 0 of T4Options is set; a value not listed here
// becomes ioTIFF_UNKNOWN.
TIOTIFFCompression CompressionOf(int Tag, int T4Options) {
  switch (Tag) {
    case 1:
      return ioTIFF_UNCOMPRESSED;
    case 2:
      return ioTIFF_CCITT1D;
    case 3:
      return (T4Options & 1) != 0 ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4:
      return ioTIFF_G4FAX;
    case 5:
      return ioTIFF_LZW;
    case 6:
      return ioTIFF_OLDJPEG;
    case 7:
      return ioTIFF_JPEG;
    case 8:
      return ioTIFF_DEFLATE;
    case 32773:
      return ioTIFF_PACKBITS;
    case 32946:
      return ioTIFF_ZIP;
    default:
      return ioTIFF_UNKNOWN;
  }
}

void FillParams(const TTIFFEnv& Env, const TTIFFVars& Vars, bool ExifBaseFromMain, int PageCount,
                TIOParamsVals& Params) {
  // ClampInt keeps tag values above the int32 range from wrapping into negative parameter values.
  Params.SetBitsPerSample(ClampInt(Vars.BitsPerSample));
  Params.SetSamplesPerPixel(ClampInt(Vars.SamplesPerPixel));
  Params.SetWidth(ClampInt(Vars.ImageWidth));
  Params.SetHeight(ClampInt(Vars.ImageHeight));
  Params.SetOriginalWidth(ClampInt(Vars.ImageWidth));
  Params.SetOriginalHeight(ClampInt(Vars.ImageHeight));
  Params.SetTIFF_ByteOrder(Env.Intel ? ioLittleEndian : ioBigEndian);
  Params.SetImageCount(PageCount);
  Params.SetTIFF_PlanarConf(Vars.PlanarConfiguration);
  Params.SetTIFF_DocumentName(Vars.DocumentName);
  Params.SetTIFF_ImageDescription(Vars.ImageDescription);
  Params.SetTIFF_PageName(Vars.PageName);
  Params.SetTIFF_PageNumber(Vars.PageNumber);
  Params.SetTIFF_PageCount(Vars.PageCount);
  Params.SetTIFF_FillOrder(Vars.FillOrder);
  Params.SetTIFF_NewSubfileType(ClampInt(TIFFTagIntegerAt(Env, kTagNewSubfileType, 0, 0)));
  Params.SetTIFF_Compression(CompressionOf(Vars.Compression, Vars.T4Options));
  // Values 0 to 6 match the enum directly and 8 becomes CIELab; any other value makes no call, so
  // the parameter keeps what it held.
  if (Vars.PhotometricInterpretation >= 0 && Vars.PhotometricInterpretation <= 6) {
    Params.SetTIFF_PhotometInterpret(static_cast<TIOTIFFPhotometInterpret>(Vars.PhotometricInterpretation));
  } else if (Vars.PhotometricInterpretation == 8) {
    Params.SetTIFF_PhotometInterpret(ioTIFF_CIELAB);
  }

  Params.SetTIFF_Orientation(Vars.Orientation);
  Params.SetEXIF_ImageDescription(Vars.ImageDescription);
  // ResolutionUnit 3 is centimetres: 118.11 dots per centimetre times 2.54 gives 300 dots per
  // inch.
  const double factor = Vars.ResolutionUnit == 3 ? 2.54 : 1.0;
  Params.SetEXIF_XResolution(Vars.XResolution * factor);
  Params.SetEXIF_YResolution(Vars.YResolution * factor);
  // After the image tags the EXIF fields share: entries of theirs kept from other directories are judged
  // against this photo's values, not against the last photo this I/O object read.
  ReadEXIFTags(Env, ExifBaseFromMain, Params);
  Params.SetTIFF_XPos(ClampInt(static_cast<int64_t>(Vars.XPosition * factor)));
  Params.SetTIFF_YPos(ClampInt(static_cast<int64_t>(Vars.YPosition * factor)));

  // The palette is freed first, so an image without one does not keep the palette of the last
  // image read.
  Params.FreeColorMap();
  if (!Vars.ColorMap.empty()) {
    Params.SetColorMap(Vars.ColorMap.data(), static_cast<int32_t>(Vars.ColorMap.size()));
  }

  std::vector<uint8_t> block;
  // IPTC and XMP are emptied before each read. Annotations and the ICC profile are replaced only
  // when this IFD holds bytes for them.
  Params.IPTC_Info().Clear();
  // The IPTC block is counted in values of its type, LONG as Photoshop writes it.
  if (TIFFTagBytes(Env, kTagIPTC, block)) {
    Params.IPTC_Info().LoadFromStandardBuffer(block.data(), block.size());
  }
  Params.SetXMP_Info("");
  const TTIFFTAG* xmp = Env.FindTag(kTagXMP);
  // XMP is taken only as BYTE or UNDEFINED data, and as the entry's raw bytes.
  if (xmp != nullptr && (xmp->DataType == kTIFFByte || xmp->DataType == kTIFFUndefined) &&
      TIFFEntryBytes(Env, *xmp, block)) {
    Params.SetXMP_Info(std::string(block.begin(), block.end()));
  }
  if (TIFFTagBytes(Env, kTagImagingAnnotations, block) && !block.empty()) {
    Params.ImagingAnnot().Clear();
    Params.ImagingAnnot().LoadFromStandardBuffer(block.data(), block.size());
  }
  if (TIFFTagBytes(Env, kTagICCProfile, block) && !block.empty()) {
    Params.InputICCProfile().LoadFromBuffer(block.data(), block.size());
  }
}

// Walks the JPEG at Start (inside Env's stream, at most Limit bytes) to its end-of-image marker: its
// length (to the stream's end without one) and the frame's size, 0 x 0 when no frame header came first.
int64_t MeasureJpeg(TStream& Stream, int64_t Start, int64_t Limit, int64_t& Width, int64_t& Height) {
  Width = 0;
  Height = 0;
  // end is exclusive: byteAt refuses any position at or past it, so the walk never leaves
  // Start..Start + Limit.
  const int64_t end = Start + Limit;
  auto byteAt = [&](int64_t pos, int& out) {
    uint8_t b = 0;
    if (pos >= end || Stream.Seek(pos, soBeginning) != pos || Stream.Read(&b, 1) != 1) {
      return false;
    }
    out = b;
    return true;
  };
  int b0 = 0;
  int b1 = 0;
  // Without the FF D8 start marker the whole Limit counts as the JPEG.
  if (!byteAt(Start, b0) || !byteAt(Start + 1, b1) || b0 != 0xFF || b1 != 0xD8) {
    return Limit;
  }
  int64_t pos = Start + 2;
  bool inScan = false;
  while (pos < end) {
    int b = 0;
    if (!byteAt(pos, b)) {
      break;
    }
    // Outside scan data, a byte other than 0xFF where a marker should be means the segments are
    // broken, and the walk gives up with Limit. Inside scan data the byte is just skipped.
    if (b != 0xFF) {
      ++pos;
      if (!inScan) {
        return Limit;
      }
      continue;
    }
    int code = 0;
    if (!byteAt(pos + 1, code)) {
      break;
    }
    // The length includes the FF D9 marker: a JPEG at 100 whose FF D9 is at 598 measures 500
    // bytes.
    if (code == 0xD9) {
      return pos + 2 - Start;
    }
    // In scan data, FF 00 (a stuffed byte) and the restart markers D0 to D7 are stepped over. A
    // run of FF fill bytes moves ahead by one, so the last FF is read as the start of the marker.
    if (inScan && (code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD7))) {
      pos += code == 0xFF ? 1 : 2;
      continue;
    }
    uint8_t seg[7] = {};
    // Reads the big-endian segment length, which counts its own 2 bytes but not the marker, hence
    // pos += 2 + length further down.
    if (Stream.Seek(pos + 2, soBeginning) != pos + 2 || pos + 4 > end || Stream.Read(seg, 2) != 2) {
      break;
    }
    const int64_t length = GetBE16(seg);
    if (length < 2) {
      break;
    }
    // These are the JPEG start-of-frame markers; C4, C8 and CC are left out. After the length come
    // the precision (1 byte), the height (2) and the width (2), read at seg + 3 and seg + 5. Only
    // the first frame found is kept.
    if (((code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
         (code >= 0xCD && code <= 0xCF)) &&
        Width == 0 && pos + 9 <= end && Stream.Read(seg + 2, 5) == 5) {
      Height = GetBE16(seg + 3);
      Width = GetBE16(seg + 5);
    }
    // Start-of-scan turns scan mode on; any other segment turns it off.
    inScan = code == 0xDA;
    pos += 2 + length;
  }
  return Limit;
}

// Copies Count bytes at Pos of Source into Dest; false when they do not lie inside Source.
bool AppendRange(TStream& Source, int64_t Pos, int64_t Count, TMemoryStream& Dest) {
  if (Count <= 0) {
    return true;
  }
  // The test is written as Count > Size - Pos so that Pos + Count cannot overflow.
  if (Pos < 0 || Pos > Source.Size() || Count > Source.Size() - Pos) {
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(Count));
  if (Source.Seek(Pos, soBeginning) != Pos || Source.Read(bytes.data(), Count) != Count) {
    return false;
  }
  return Dest.Write(bytes.data(), Count) == Count;
}

// Decodes one JPEG stream with the program's JPEG reader and fresh parameters, when its frame is no larger
// than MaxWidth x MaxHeight and within the per-image limit.
bool DecodeJpeg(TMemoryStream& Data, TVxBitmap& Bitmap, int64_t MaxWidth, int64_t MaxHeight) {
  const TVxFormatCodec* codec = FindFormatCodec(kJPEGFileType);
  int64_t width = 0;
  int64_t height = 0;
  // The frame is measured before decoding, so an oversized picture is refused before the JPEG
  // reader allocates anything.
  MeasureJpeg(Data, 0, Data.Size(), width, height);
  uint64_t bytes = 0;
  if (codec == nullptr || !codec->Read || width > MaxWidth || height > MaxHeight ||
      !ImagePixelsAllowed(width, height) || !ImageBytes(width * 3, height, bytes)) {
    return false;
  }
  // A local abort flag keeps the JPEG reader's failure out of the caller's progress, so each
  // caller decides what a failed strip means.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIOParamsVals params;
  Data.Seek(0, soBeginning);
  codec->Read(Data, Bitmap, params, progress, false);
  return !aborting.load() && !Bitmap.IsEmpty();
}

void ReadOldJpeg(const TTIFFEnv& Env, const TTIFFVars& Vars, TVxBitmap& Bitmap, TProgressRec& Progress) {
  TStream& stream = *Env.Stream;
  const int64_t size = stream.Size();
  // Strip path: one JPEG for each strip. Without strips or a size, the single-stream path further
  // down reads one JPEG.
  if (!Vars.StripByteCounts.empty() && !Vars.StripOffsets.empty() && Vars.ImageWidth > 0 &&
      Vars.ImageHeight > 0) {
    uint64_t bytes = 0;
    // Size, memory and strip coverage are all checked before the bitmap is allocated.
    if (!ImagePixelsAllowed(Vars.ImageWidth, Vars.ImageHeight) ||
        !ImageBytes(Vars.ImageWidth * 3, Vars.ImageHeight, bytes) || !TIFFBlocksCanCover(Env, Vars, 3) ||
        !Bitmap.Allocate(static_cast<int>(Vars.ImageWidth), static_cast<int>(Vars.ImageHeight), vx24RGB)) {
      Progress.SetAborting();
      return;
    }
    // A failure before the first strip leaves no picture rather than a black one.
    auto fail = [&](size_t Strip) {
      Progress.SetAborting();
      if (Strip == 0) {
        Bitmap.FreeImage();
      }
    };
    // Rows no strip reaches show black, not an earlier picture of the same size.
    Bitmap.Fill(0);
    // ReadTIFFVars has already clamped RowsPerStrip to the height. A value of 0 here still means
    // one strip covering the whole image.
    const int64_t rowsPerStrip = Vars.RowsPerStrip > 0 ? Vars.RowsPerStrip : Vars.ImageHeight;
    const size_t strips = std::min(Vars.StripOffsets.size(), Vars.StripByteCounts.size());
    // Strips that start below the image are skipped: with a height of 100 and 32 rows per strip,
    // only strips 0 to 3 start at rows 0, 32, 64 and 96.
    for (size_t i = 0; i < strips && static_cast<int64_t>(i) * rowsPerStrip < Vars.ImageHeight; ++i) {
      TMemoryStream data;
      bool ok = true;
      // Each strip's JPEG is put together in memory: the JPEGInterchangeFormat block when a length
      // is given, then, for later strips, the first strip's leading segment, then the strip's own
      // bytes.
      if (Vars.JPEGInterchangeFormatLength > 0) {
        ok = AppendRange(stream, Env.StreamBase + Vars.JPEGInterchangeFormat,
                         Vars.JPEGInterchangeFormatLength, data);
      }
      if (ok && i > 0) {
        // Later strips lack the tables segment the first one starts with.
        uint8_t len[2];
        const int64_t first = Env.StreamBase + Vars.StripOffsets[0];
        // The segment's length is big-endian at offset 2 of the first strip and counts its own 2
        // bytes. Adding the 2 marker bytes gives the bytes to copy.
        ok = stream.Seek(first + 2, soBeginning) == first + 2 && stream.Read(len, 2) == 2 &&
             AppendRange(stream, first, GetBE16(len) + 2, data);
      }
      const int64_t at = Env.StreamBase + Vars.StripOffsets[i];
      // A strip whose count runs past the stream is cut to what remains. An offset past the end
      // gives 0 bytes, which AppendRange accepts and DecodeJpeg then turns down.
      const int64_t count = std::min<int64_t>(Vars.StripByteCounts[i], std::max<int64_t>(0, size - at));
      if (!ok || !AppendRange(stream, at, count, data)) {
        fail(i);
        return;
      }
      TVxBitmap strip;
      const bool decoded = DecodeJpeg(data, strip, Vars.ImageWidth, Vars.ImageHeight);
      // A decode that failed is kept when it still gave more than half a strip: with 16 rows per
      // strip, 9 rows are enough.
      if (!decoded && strip.Height() <= rowsPerStrip / 2) {
        fail(i);
        return;
      }
      const int64_t row0 = static_cast<int64_t>(i) * rowsPerStrip;
      // Rows are clipped to the strip, to the rows per strip and to what is left of the image: the
      // strip at row 96 of 100 copies at most 4 rows.
      const int rows =
          static_cast<int>(std::min<int64_t>({strip.Height(), rowsPerStrip, Vars.ImageHeight - row0}));
      // The width is clipped so that a wider JPEG cannot overrun the bitmap's rows, at 3 bytes per
      // vx24RGB pixel.
      const int64_t rowBytes = std::min<int64_t>(strip.Width(), Vars.ImageWidth) * 3;
      // memcpy assumes both bitmaps are 3 bytes per pixel, so any other format stops the read.
      if (strip.PixelFormat() != vx24RGB) {
        fail(i);
        return;
      }
      for (int r = 0; r < rows; ++r) {
        std::memcpy(Bitmap.GetScanLine(static_cast<int>(row0 + r)), strip.GetScanLine(r),
                    static_cast<size_t>(rowBytes));
      }
    }
    return;
  }
  int64_t start = Vars.JPEGInterchangeFormat;
  // A JPEGInterchangeFormat of 0 falls back to the first strip offset.
  if (start == 0 && !Vars.StripOffsets.empty()) {
    start = Vars.StripOffsets[0];
  }
  start += Env.StreamBase;
  if (start < 0 || start >= size) {
    Progress.SetAborting();
    return;
  }
  int64_t width = 0;
  int64_t height = 0;
  // The measured length ends at the end-of-image marker, or at the end of the stream when there is
  // none.
  const int64_t length = MeasureJpeg(stream, start, size - start, width, height);
  // Without size tags only the JPEG's own frame tells how large the picture is: the per-image limit
  // bounds it.
  TMemoryStream data;
  if (!AppendRange(stream, start, length, data) || !DecodeJpeg(data, Bitmap, INT32_MAX, INT32_MAX)) {
    // On failure the bitmap is freed, so the caller never sees part of a picture.
    Bitmap.FreeImage();
    Progress.SetAborting();
  }
}

}  // namespace

// The return value says whether every BitsPerSample value matched the first; the caller aborts
// when they differ.
bool ReadTIFFVars(const TTIFFEnv& Env, TTIFFVars& Vars, int32_t GetTile) {
  const int64_t width = TIFFTagIntegerAt(Env, kTagImageWidth, 0, 0);
  const int64_t height = TIFFTagIntegerAt(Env, kTagImageLength, 0, 0);
  Vars.ImageWidth = width;
  Vars.ImageHeight = height;
  Vars.SamplesPerPixel = TIFFTagIntegerAt(Env, kTagSamplesPerPixel, 0, 1);
  Vars.BitsPerSample = TIFFTagIntegerAt(Env, kTagBitsPerSample, 0, 1);
  bool sameBits = true;
  if (const TTIFFTAG* bits = Env.FindTag(kTagBitsPerSample)) {
    // At most 64 values are compared, so a huge count costs no more than that.
    const uint32_t n = std::min(bits->DataNum, kMaxComparedSamples);
    for (uint32_t i = 1; i < n; ++i) {
      if (TIFFTagIntegerAt(Env, kTagBitsPerSample, i, Vars.BitsPerSample) != Vars.BitsPerSample) {
        sameBits = false;
      }
    }
  }
  const int64_t rows = TIFFTagIntegerAt(Env, kTagRowsPerStrip, 0, Vars.ImageHeight);
  // 0 and 0xFFFFFFFF both mean one strip. Any other value is clamped: 64 rows per strip in a
  // 50-row image becomes 50.
  Vars.RowsPerStrip = (rows == 0 || rows == 0xFFFFFFFF) ? Vars.ImageHeight : std::min(rows, Vars.ImageHeight);
  Vars.Compression = static_cast<int>(TIFFTagIntegerAt(Env, kTagCompression, 0, 1));
  Vars.PhotometricInterpretation = static_cast<int>(TIFFTagIntegerAt(Env, kTagPhotometric, 0, 2));
  // One sample can't be RGB. A bilevel image that is uncompressed or CCITT-coded and shows
  // Photometric 2, including one without the tag since the default is 2, is read as 0 instead.
  if (Vars.SamplesPerPixel == 1 && Vars.BitsPerSample == 1 && Vars.Compression >= 1 &&
      Vars.Compression <= 4 && Vars.PhotometricInterpretation == 2) {
    Vars.PhotometricInterpretation = 0;
  }
  Vars.PlanarConfiguration = static_cast<int>(TIFFTagIntegerAt(Env, kTagPlanarConfiguration, 0, 1));
  Vars.Orientation = static_cast<int>(TIFFTagIntegerAt(Env, kTagOrientation, 0, 1));
  Vars.Predictor = static_cast<int>(TIFFTagIntegerAt(Env, kTagPredictor, 0, 1));
  Vars.ResolutionUnit = static_cast<int>(TIFFTagIntegerAt(Env, kTagResolutionUnit, 0, 2));
  const TVxGlobalSettings& settings = GetGlobalSettings();
  Vars.XResolution = TIFFTagRational(Env, kTagXResolution, 0, settings.DefaultDPIX());
  Vars.YResolution = TIFFTagRational(Env, kTagYResolution, 0, settings.DefaultDPIY());
  Vars.T4Options = static_cast<int>(TIFFTagIntegerAt(Env, kTagT4Options, 0, 0));
  Vars.T6Options = static_cast<int>(TIFFTagIntegerAt(Env, kTagT6Options, 0, 0));
  Vars.FillOrder = static_cast<int>(TIFFTagIntegerAt(Env, kTagFillOrder, 0, 1));
  // Only fill orders 1 and 2 are known; any other value falls back to 1.
  if (Vars.FillOrder != 1 && Vars.FillOrder != 2) {
    Vars.FillOrder = 1;
  }
  Vars.XPosition = TIFFTagRational(Env, kTagXPosition, 0, 0);
  Vars.YPosition = TIFFTagRational(Env, kTagYPosition, 0, 0);
  Vars.DocumentName = TIFFTagText(Env, kTagDocumentName);
  Vars.ImageDescription = TIFFTagText(Env, kTagImageDescription);
  Vars.PageName = TIFFTagText(Env, kTagPageName);
  Vars.PageNumber = static_cast<int>(TIFFTagIntegerAt(Env, kTagPageNumber, 0, 0));
  // PageNumber holds two values, the page and then the page count.
  Vars.PageCount = static_cast<int>(TIFFTagIntegerAt(Env, kTagPageNumber, 1, 0));
  Vars.JPEGProc = static_cast<int>(TIFFTagIntegerAt(Env, kTagJPEGProc, 0, 0));
  Vars.JPEGInterchangeFormat = static_cast<uint32_t>(TIFFTagIntegerAt(Env, kTagJPEGInterchangeFormat, 0, 0));
  Vars.JPEGInterchangeFormatLength =
      static_cast<uint32_t>(TIFFTagIntegerAt(Env, kTagJPEGInterchangeFormatLength, 0, 0));
  Vars.ExtraSamples = static_cast<int>(TIFFTagIntegerAt(Env, kTagExtraSamples, 0, 0));
  if (const TTIFFTAG* extra = Env.FindTag(kTagExtraSamples)) {
    Vars.ExtraSamplesCount = static_cast<int>(std::min<uint32_t>(extra->DataNum, 10));
  }
  for (int i = 0; i < 2; ++i) {
    const int64_t v = TIFFTagIntegerAt(Env, kTagYCbCrSubSampling, static_cast<uint32_t>(i), 2);
    // A subsampling of 0 becomes 2, and larger factors are capped at 64.
    Vars.YCbCrSubSampling[i] = v == 0 ? 2 : static_cast<int>(std::min<int64_t>(v, 64));
  }
  Vars.StripOffsets = ReadOffsets(Env, kTagStripOffsets);
  Vars.StripByteCounts = ReadOffsets(Env, kTagStripByteCounts);
  Vars.TileOffsets = ReadOffsets(Env, kTagTileOffsets);
  Vars.TileByteCounts = ReadOffsets(Env, kTagTileByteCounts);
  // A width or length of -1 marks an image without tiles.
  Vars.TileWidth = TIFFTagIntegerAt(Env, kTagTileWidth, 0, -1);
  Vars.TileLength = TIFFTagIntegerAt(Env, kTagTileLength, 0, -1);
  // One tile asked for: the image becomes that tile. A number past the tiles, or a file without
  // tiles, reads the whole image.
  Vars.OnlyTile = -1;
  // With a tile chosen, RowsPerStrip becomes the tile's height, so the tile is read as one strip.
  if (GetTile >= 0 && Vars.TileWidth > 0 && Vars.TileLength > 0 &&
      static_cast<uint64_t>(GetTile) < Vars.TileOffsets.size()) {
    Vars.OnlyTile = GetTile;
    Vars.ImageWidth = Vars.TileWidth;
    Vars.ImageHeight = Vars.TileLength;
    Vars.RowsPerStrip = Vars.TileLength;
  }
  if (const TTIFFTAG* tables = Env.FindTag(kTagJPEGTables)) {
    // The return value is ignored: JPEGTables keeps whatever bytes were fetched.
    TIFFEntryBytes(Env, *tables, Vars.JPEGTables);
  }
  Vars.ColorMap.clear();
  Vars.TransferFunction.clear();
  // The tables have 2^BitsPerSample entries; the bound of 16 keeps that at 65,536 entries at most.
  if (Vars.BitsPerSample >= 1 && Vars.BitsPerSample <= kMaxTableBits) {
    const uint64_t entries = uint64_t{1} << Vars.BitsPerSample;
    // The ColorMap holds three planes one after another, red then green then blue, each of
    // 2^BitsPerSample values.
    const std::vector<uint16_t> planes = ReadShortTable(Env, kTagColorMap, entries * 3);
    if (planes.size() == entries * 3) {
      // A map whose values all lie below 256 is taken as 8-bit values as they stand. Otherwise
      // each value gives its high byte: 0xFFFF becomes 255.
      const bool bytes = std::all_of(planes.begin(), planes.end(), [](uint16_t v) { return v < 256; });
      Vars.ColorMap.resize(static_cast<size_t>(entries));
      for (size_t i = 0; i < Vars.ColorMap.size(); ++i) {
        auto level = [&](size_t plane) {
          const uint16_t v = planes[plane * entries + i];
          return static_cast<uint8_t>(bytes ? v : v >> 8);
        };
        Vars.ColorMap[i] = TRGB{level(2), level(1), level(0)};
      }
    }
    // The TransferFunction can come back shorter than three planes, since ReadShortTable takes
    // only what the entry holds.
    Vars.TransferFunction = ReadShortTable(Env, kTagTransferFunction, entries * 3);
  }
  return sameBits;
}

void ReadTIFFImage(TVxBitmap& Bitmap, TStream& Stream, int& PageCount, const TTIFFReadOptions& Options,
                   TProgressRec& Progress, TIOParamsVals* Params) {
  PageCount = 0;
  TTIFFEnv env;
  env.Stream = &Stream;
  // With BaseFromPosition, every offset in the file counts from where the stream stood, so the
  // TIFF can start anywhere in it.
  env.StreamBase = Options.BaseFromPosition ? Stream.Position() : 0;
  TTIFFHeader header;
  if (!ReadTIFFHeader(env, header)) {
    Progress.SetAborting();
    return;
  }
  // BigTIFF keeps its offsets in 64 bits: read as a classic file its directories would be garbage.
  if (header.Ver == kBigTIFFVersion) {
    Progress.SetAborting();
    return;
  }
  // A header that points to no IFD returns without an abort and with no pages.
  if (header.PosIFD == 0) {
    return;
  }
  const int page = Params != nullptr ? Params->TIFF_ImageIndex() : 0;
  // StopAtPage is false so that the walk counts every page for the image count, not only the one
  // read.
  const TTIFFChainWalk walk = WalkTIFFChain(env, header.PosIFD, page, false);
  PageCount = walk.PageCount;
  if (Params != nullptr) {
    Params->SetImageCount(PageCount);
  }
  // A first directory that cannot be read (past the end, empty, cut) leaves a file with no picture at
  // all; a page past the end of a good chain stays a quiet miss, which the EXIF thumbnail pass relies on.
  if (PageCount == 0) {
    Progress.SetAborting();
    return;
  }
  if (!walk.Found) {
    return;
  }
  if (Params != nullptr && Params->TIFF_SubIndex() >= 0) {
    const int64_t sub = TIFFTagIntegerAt(env, kTagSubIFDs, static_cast<uint32_t>(Params->TIFF_SubIndex()), 0);
    if (sub != 0) {
      // env is copied first because ReadTIFFSubIFD writes the sub-IFD into env. A SubIFDs value of
      // 0 keeps the main IFD.
      const TTIFFEnv parent = env;
      if (!ReadTIFFSubIFD(parent, static_cast<uint32_t>(sub), parent.StreamBase, env)) {
        return;
      }
    }
  }

  TTIFFVars vars;
  const bool sameBits = ReadTIFFVars(env, vars, Params != nullptr ? Params->TIFF_GetTile() : -1);
  if (!sameBits) {
    Progress.SetAborting();
    return;
  }
  if (Params != nullptr) {
    FillParams(env, vars, Options.ExifBaseFromMain, PageCount, *Params);
  }
  // In thumbnail mode an image without a size goes on, since an old-style JPEG still gives its
  // size from its own frame.
  const bool noSize = vars.ImageWidth == 0 || vars.ImageHeight == 0;
  if (noSize && !Options.ThumbnailMode) {
    Progress.SetAborting();
    return;
  }
  // A preview stops here, after FillParams has filled the parameters.
  if (Options.ParametersOnly) {
    return;
  }
  if (Options.ThumbnailMode &&
      (vars.ImageWidth > kTIFFThumbnailSide || vars.ImageHeight > kTIFFThumbnailSide)) {
    Progress.SetAborting();
    return;
  }
  // An image counts as old-style JPEG when Compression is 6, or when it has a
  // JPEGInterchangeFormat pointer and isn't LZW. It takes the JPEG path only when JPEGProc is
  // below 2; any other JPEGProc goes to ReadTIFFPixels.
  const bool oldJpeg = vars.Compression == 6 || (vars.JPEGInterchangeFormat != 0 && vars.Compression != 5);
  if (oldJpeg && vars.JPEGProc < 2) {
    ReadOldJpeg(env, vars, Bitmap, Progress);
  } else {
    ReadTIFFPixels(env, vars, Bitmap, Options.IgnoreAlpha, Params, Progress);
  }
  // Orientation is applied only to a read that succeeded. It is then set to 1, since the pixels
  // are already upright.
  if (!Progress.IsAborting() && Params != nullptr && Params->TIFF_EnableAdjustOrientation()) {
    ApplyExifOrientation(Bitmap, vars.Orientation);
    Params->SetTIFF_Orientation(1);
  }
}

}  // namespace vx
