// Building and reading EXIF blocks over the TIFF reader and writer.
#include "imaging/formats/metadata/ExifBlock.h"

#include <algorithm>
#include <cstring>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/StreamPosition.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "imaging/formats/tiff/TIFFReader.h"
#include "imaging/formats/tiff/TIFFWriter.h"

namespace vx {

namespace {

// The six bytes placed before the TIFF structure in an APP1 segment.
constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr int64_t kHeaderSearchLength = 131072;

// A thumbnail's JPEG may carry an EXIF block of its own with a thumbnail inside: only the outermost
// one is decoded, so hostile nesting cannot recurse.
thread_local bool tDecodingThumbnail = false;

// Saves the flag, sets it, and restores the saved value on exit, even when an exception leaves.
// Nested scopes therefore keep the outer state.
class TThumbnailScope {
 public:
  TThumbnailScope() : fOuter(tDecodingThumbnail) { tDecodingThumbnail = true; }
  ~TThumbnailScope() { tDecodingThumbnail = fOuter; }
  TThumbnailScope(const TThumbnailScope&) = delete;
  TThumbnailScope& operator=(const TThumbnailScope&) = delete;

 private:
  bool fOuter;
};

// The abort flag lives in the same object that Rec points from. std::atomic makes the struct
// non-copyable, so Rec can never point at another object's flag.
struct TLocalProgress {
  std::atomic<bool> Aborting{false};
  TProgressRec Rec;
  TLocalProgress() { Rec.Aborting = &Aborting; }
};

// Creates the bitmap when Params has none and always empties it. A read that finds no thumbnail
// therefore leaves an empty bitmap, never the previous one.
TVxBitmap& ThumbnailOf(TIOParamsVals& Params) {
  if (Params.EXIF_Bitmap() == nullptr) {
    Params.SetEXIF_Bitmap(std::make_unique<TVxBitmap>());
  }
  Params.EXIF_Bitmap()->FreeImage();
  return *Params.EXIF_Bitmap();
}

// The EXIF fields of the structure at the stream's position into Params.
void ReadParameters(TStream& Stream, TIOParamsVals& Params) {
  // Reads parameters only, into a temporary. Only the EXIF fields, without the thumbnail, reach
  // Params, so its other fields stay. Read faults are not checked: EXIF_HasEXIFData becomes true
  // anyway, and the position is restored.
  const int64_t start = Stream.Position();
  TIOParamsVals temporary;
  TVxBitmap unused;
  TLocalProgress progress;
  int pages = 0;
  TTIFFReadOptions options;
  options.ExifBaseFromMain = true;
  options.IgnoreAlpha = true;
  options.ParametersOnly = true;
  ReadTIFFImage(unused, Stream, pages, options, progress.Rec, &temporary);
  CopyEXIFFields(temporary, Params, false);
  Params.SetEXIF_HasEXIFData(true);
  Stream.Seek(start, soBeginning);
}

// The picture of IFD Index in thumbnail mode; false when it could not be read.
bool ReadThumbnail(TStream& Stream, int Index, TVxBitmap& Picture) {
  const int64_t start = Stream.Position();
  TIOParamsVals temporary;
  temporary.SetImageIndex(Index);
  TLocalProgress progress;
  int pages = 0;
  TTIFFReadOptions options;
  options.ThumbnailMode = true;
  options.IgnoreAlpha = true;
  {
    // Marks thumbnail decoding, so an EXIF block inside the thumbnail's own JPEG does not decode a
    // further thumbnail.
    TThumbnailScope scope;
    ReadTIFFImage(Picture, Stream, pages, options, progress.Rec, &temporary);
  }
  Stream.Seek(start, soBeginning);
  if (progress.Aborting.load()) {
    Picture.FreeImage();
    return false;
  }
  return !Picture.IsEmpty();
}

// Checks every byte of each row up to Rowlen, padding included.
bool IsAllBlack(TVxBitmap& Picture) {
  const int64_t rowBytes = Picture.Rowlen();
  for (int y = 0; y < Picture.Height(); ++y) {
    const uint8_t* row = Picture.GetScanLine(y);
    for (int64_t x = 0; x < rowBytes; ++x) {
      if (row[x] != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool IsEXIFMarkerData(const uint8_t* Data, size_t Length) {
  return Data != nullptr && Length >= 5 && std::memcmp(Data, "Exif", 5) == 0;
}

bool BuildEXIFBlock(TIOParamsVals& Params, std::vector<uint8_t>& Buffer, bool WithPrefix) {
  Buffer.clear();
  TMemoryStream stream;
  TLocalProgress progress;
  // The main IFDs are written first with no bitmap. The thumbnail is then appended as image index
  // 1.
  WriteTIFFImage(stream, false, nullptr, progress.Rec, Params);
  TVxBitmap* thumbnail = Params.EXIF_Bitmap();
  if (!progress.Aborting.load() && thumbnail != nullptr && !thumbnail->IsEmpty()) {
    TIOParamsVals page;
    page.SetImageIndex(1);
    page.SetTIFF_Compression(ioTIFF_OLDJPEG);
    page.SetTIFF_JPEGQuality(Params.TIFF_JPEGQuality());
    // Parameters without an owner have no resolution; a thumbnail gets the program's default.
    page.SetDpiX(GetGlobalSettings().DefaultDPIX());
    page.SetDpiY(GetGlobalSettings().DefaultDPIY());
    TLocalProgress pageProgress;
    const int64_t before = stream.Size();
    WriteTIFFImage(stream, true, thumbnail, pageProgress.Rec, page);
    if (pageProgress.Aborting.load()) {
      // A thumbnail that cannot be encoded is left out; the rest of the block stands.
      stream.SetSize(before);
    }
  }
  // Only a failure of the main write fails the block.
  if (progress.Aborting.load()) {
    return false;
  }
  if (WithPrefix) {
    Buffer.assign(std::begin(kExifPrefix), std::end(kExifPrefix));
  }
  Buffer.insert(Buffer.end(), stream.Memory(), stream.Memory() + stream.Size());
  return true;
}

bool BuildEXIFAPP1(TIOParamsVals& Params, std::vector<uint8_t>& Buffer) {
  if (!BuildEXIFBlock(Params, Buffer, true)) {
    return false;
  }
  if (Buffer.size() <= kMaxAPP1Data) {
    return true;
  }
  // The thumbnail is copied aside and emptied in Params for the retries, then put back at the end
  // whether or not a block fits.
  std::unique_ptr<TVxBitmap> thumbnail;
  if (Params.EXIF_Bitmap() != nullptr) {
    thumbnail = std::make_unique<TVxBitmap>();
    thumbnail->Assign(*Params.EXIF_Bitmap());
    Params.EXIF_Bitmap()->FreeImage();
  }
  // Second try, without the thumbnail. The third try also drops the maker note, which is restored
  // right after the build.
  bool fits = BuildEXIFBlock(Params, Buffer, true) && Buffer.size() <= kMaxAPP1Data;
  if (!fits) {
    TVxTagsHandler note;
    note.Assign(Params.EXIF_MakerNote());
    Params.EXIF_MakerNote().Clear();
    fits = BuildEXIFBlock(Params, Buffer, true) && Buffer.size() <= kMaxAPP1Data;
    Params.EXIF_MakerNote().Assign(note);
  }
  // This try happens only when kept entries exist; otherwise the result without the note is final.
  if (!fits && !Params.EXIF_KeptEntries().IsEmpty()) {
    // A TIFF's private entries can be larger than a segment; the fields go without them (and without
    // the note) rather than no EXIF at all.
    const TExifKeptEntries kept = Params.EXIF_KeptEntries();
    TVxTagsHandler note;
    note.Assign(Params.EXIF_MakerNote());
    Params.EXIF_KeptEntries().Clear();
    Params.EXIF_MakerNote().Clear();
    fits = BuildEXIFBlock(Params, Buffer, true) && Buffer.size() <= kMaxAPP1Data;
    Params.EXIF_KeptEntries() = kept;
    Params.EXIF_MakerNote().Assign(note);
  }
  if (thumbnail) {
    Params.SetEXIF_Bitmap(std::move(thumbnail));
  }
  // On failure Buffer is cleared, so no partial block can be written.
  if (!fits) {
    Buffer.clear();
  }
  return fits;
}

bool ReadEXIFFromAPP1(const uint8_t* Data, size_t Length, TIOParamsVals& Params) {
  if (!IsEXIFMarkerData(Data, Length)) {
    return false;
  }
  // IsEXIFMarkerData guarantees only 5 bytes, so with Length 5 only 5 are skipped and the stream
  // is empty.
  const size_t skip = std::min<size_t>(Length, sizeof(kExifPrefix));
  TVxMemStream stream(Data + skip, static_cast<int64_t>(Length - skip));
  TVxBitmap& thumbnail = ThumbnailOf(Params);
  ReadParameters(stream, Params);
  // The thumbnail is read only at the outermost level. When IFD 1 cannot be read, it stays empty,
  // because ThumbnailOf has emptied it.
  if (!tDecodingThumbnail && ReadThumbnail(stream, 1, thumbnail)) {
    ApplyExifOrientation(thumbnail, Params.TIFF_Orientation());
  }
  return true;
}

int64_t FindTIFFHeader(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  const int64_t size = Stream.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(kHeaderSearchLength));
  // A negative read count counts as 0. A candidate needs 8 bytes: 2 for byte order, 2 for the
  // version and 4 for the first-IFD offset.
  const int64_t got = std::max<int64_t>(0, Stream.Read(bytes.data(), kHeaderSearchLength));
  for (int64_t i = 0; i + 8 <= got; ++i) {
    const uint8_t* p = bytes.data() + i;
    bool intel = false;
    if (p[0] == 'I' && p[1] == 'I') {
      intel = true;
    } else if (!(p[0] == 'M' && p[1] == 'M')) {
      continue;
    }
    const uint16_t version = Get16(p + 2, intel);
    // The offset is compared with the whole stream's size, not with what remains after the header.
    if ((version == 42 || version == 0x4F52 || version == 0x5352) && int64_t{Get32(p + 4, intel)} < size) {
      return i;
    }
  }
  return -1;
}

bool ReadEXIFFromRawStream(TStream& Stream, TIOParamsVals& Params) {
  TStreamPositionKeeper keep(Stream);
  TVxBitmap& thumbnail = ThumbnailOf(Params);
  ReadParameters(Stream, Params);
  TVxBitmap first;
  TVxBitmap second;
  ReadThumbnail(Stream, 0, first);
  ReadThumbnail(Stream, 1, second);
  TVxBitmap* narrower = nullptr;
  // The strictly narrower picture wins, and an empty picture loses to a non-empty one. Equal
  // widths, or two empty pictures, choose none.
  if (!first.IsEmpty() && (second.IsEmpty() || first.Width() < second.Width())) {
    narrower = &first;
  } else if (!second.IsEmpty() && (first.IsEmpty() || second.Width() < first.Width())) {
    narrower = &second;
  }
  // When nothing is chosen or the choice is all black, the thumbnail stays empty.
  if (narrower != nullptr && !IsAllBlack(*narrower)) {
    thumbnail.Assign(*narrower);
  }
  return true;
}

}  // namespace vx
