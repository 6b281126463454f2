// Writing a TIFF structure's header and IFDs, and old-style JPEG pages.
#include "imaging/formats/tiff/TIFFWriter.h"

#include <unordered_set>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/StreamRoutines.h"
#include "imaging/formats/metadata/ExifTags.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFTagList.h"
#include "imaging/formats/tiff/TIFFTagNumbers.h"

namespace vx {

namespace {

// Where the next-IFD pointer to replace lies, and what it held.
struct TInsertPoint {
  int64_t PointerPos = 4;
  uint32_t Held = 0;
  int Pages = 0;
};

bool ReadLE32At(TStream& Stream, int64_t Pos, uint32_t& Value) {
  uint8_t b[4];
  if (Stream.Seek(Pos, soBeginning) != Pos || Stream.Read(b, 4) != 4) {
    return false;
  }
  Value = GetLE32(b);
  return true;
}

// Walks the chain from the header to page Index (or its end); false when the structure is not "II".
bool FindInsertPoint(TStream& Stream, int Index, TInsertPoint& Point) {
  uint8_t head[4];
  if (Stream.Seek(0, soBeginning) != 0 || Stream.Read(head, 4) != 4 || head[0] != 'I' || head[1] != 'I') {
    return false;
  }
  const int64_t size = Stream.Size();
  std::unordered_set<uint32_t> visited;
  Point = TInsertPoint{};
  while (Point.Pages < kMaxTIFFChainLength) {
    uint32_t offset = 0;
    if (!ReadLE32At(Stream, Point.PointerPos, offset)) {
      return false;
    }
    Point.Held = offset;
    if (Point.Pages == Index || offset < 8 || int64_t{offset} + 2 > size || !visited.insert(offset).second) {
      break;
    }
    uint8_t countBytes[2];
    if (Stream.Seek(offset, soBeginning) != offset || Stream.Read(countBytes, 2) != 2) {
      break;
    }
    const int64_t next = int64_t{offset} + 2 + int64_t{GetLE16(countBytes)} * 12;
    if (next + 4 > size) {
      break;
    }
    ++Point.Pages;
    Point.PointerPos = next;
  }
  // A pointer into a broken chain would link the new page to garbage: it ends the chain instead.
  if (Point.Held != 0 && (Point.Held < 8 || visited.count(Point.Held) == 0)) {
    Point.Held = 0;
  }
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

// The picture through the program's JPEG writer, with fresh parameters carrying quality and colour space.
bool EncodeJpeg(TVxBitmap& Bitmap, const TIOParamsVals& Params, std::vector<uint8_t>& Jpeg) {
  const TVxFormatCodec* codec = FindFormatCodec(kJPEGFileType);
  if (codec == nullptr || !codec->Write) {
    return false;
  }
  TIOParamsVals jpegParams;
  jpegParams.SetJPEG_Quality(Params.TIFF_JPEGQuality());
  jpegParams.SetJPEG_ColorSpace(Params.TIFF_JPEGColorSpace());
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

}  // namespace

int WriteTIFFImage(TStream& Stream, bool InsertPage, TVxBitmap* Bitmap, TProgressRec& Progress,
                   TIOParamsVals& Params) {
  bool failed = false;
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
  if (Bitmap == nullptr) {
    if (Params.EXIF_HasEXIFData()) {
      WriteEXIFTags(list, Params);
    } else {
      if (!Params.TIFF_ImageDescription().empty()) {
        list.AddAscii(kTagImageDescription, Params.TIFF_ImageDescription());
      }
      AddResolution(list, Params);
    }
  } else {
    std::vector<uint8_t> jpeg;
    if (Params.TIFF_Compression() != ioTIFF_OLDJPEG || Bitmap->IsEmpty() ||
        !EncodeJpeg(*Bitmap, Params, jpeg)) {
      Progress.SetAborting();
      return 0;
    }
    const int64_t sos = StartOfScan(jpeg);
    const uint32_t start = list.EvenPosition();
    WriteChecked(Stream, failed, jpeg.data(), static_cast<int64_t>(jpeg.size()));
    const auto width = static_cast<uint32_t>(Bitmap->Width());
    const auto height = static_cast<uint32_t>(Bitmap->Height());
    const auto length = static_cast<uint32_t>(jpeg.size());
    const uint32_t scan = sos > 0 ? static_cast<uint32_t>(sos) : 0;
    list.AddLong(kTagImageWidth, width);
    list.AddLong(kTagImageLength, height);
    list.AddShorts(kTagBitsPerSample, {8, 8, 8});
    list.AddShort(kTagCompression, 6);
    list.AddShort(kTagPhotometric, 6);
    AddResolution(list, Params);
    list.AddLong(kTagJPEGInterchangeFormat, start);
    list.AddLong(kTagJPEGInterchangeFormatLength, length);
    list.AddLong(kTagRowsPerStrip, height);
    list.AddLong(kTagStripOffsets, start + scan);
    list.AddLong(kTagStripByteCounts, length - scan);
    list.AddShort(kTagJPEGProc, 1);
    list.AddShorts(kTagYCbCrSubSampling, {2, 2});
    list.AddShort(kTagSamplesPerPixel, 3);
    list.AddLong(kTagNewSubfileType, static_cast<uint32_t>(Params.TIFF_NewSubfileType()));
  }
  if (failed) {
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

}  // namespace vx
