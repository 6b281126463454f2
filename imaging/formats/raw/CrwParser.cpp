// The CRW heap parser: walks the nested heaps of tagged records, bounded by each heap and the stream.
#include "imaging/formats/raw/CrwParser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"

namespace vx {

namespace {

// Caps the records read from one table, whatever count the table claims.
constexpr int kMaxRecordsPerHeap = 256;
// Real files nest three deep; a file that points a heap at itself or an ancestor is stopped by the
// visited set, one that nests fresh heaps without end by this.
constexpr int kMaxHeapDepth = 16;
// Depth and the visited set do not bound a file that fans out into many distinct heaps; real files
// hold a handful, so a whole file gets this many.
constexpr size_t kMaxHeapsPerFile = 1024;
// A record is a 16-bit tag, a 32-bit length and a 32-bit offset.
constexpr int kRecordSize = 10;

// One camera-settings record: its tag in the maker note, its count of 16-bit values and their
// bytes.
struct TMakerNoteRecord {
  uint16_t Tag;
  uint32_t Count;
  std::vector<uint8_t> Values;  // little-endian
};

// ParseHeap writes text and size fields straight into Params and collects the preview position and
// maker-note records; LoadThumbnail and BuildMakerNote consume these, so they must run after it.
class TCrwParser {
 public:
  TCrwParser(TStream& Stream, TIOParamsVals& Params, bool LittleEndian)
      : fStream(Stream), fParams(Params), fLittleEndian(LittleEndian), fSize(Stream.Size()) {}

  void ParseHeap(int64_t Start, int64_t Length, int Depth);
  void LoadThumbnail();
  void BuildMakerNote();

 private:
  bool ReadAt(int64_t Pos, void* Buffer, int64_t Count) {
    // Comparing Count with fSize - Pos rather than adding Pos + Count keeps the test from
    // overflowing.
    if (Pos < 0 || Count < 0 || Pos > fSize || Count > fSize - Pos)
      return false;
    fStream.SetPosition(Pos);
    return fStream.Read(Buffer, Count) == Count;
  }
  // Up to a zero byte or Limit characters, never past End; Pos moves past what was read.
  std::string ReadText(int64_t& Pos, int64_t Limit, int64_t End);
  void AddMakerNote(uint16_t Tag, int64_t Pos, int64_t Length);
  void MeasureCandidate(int64_t Pos);

  TStream& fStream;
  TIOParamsVals& fParams;
  bool fLittleEndian;
  int64_t fSize;
  // Heaps already walked, keyed by start and length, so a heap reached twice is parsed once.
  std::set<std::pair<int64_t, int64_t>> fVisited;
  int64_t fThumbPos = -1;
  // Starts near INT32_MAX so the first preview that can be measured is normally taken.
  int32_t fThumbWidth = 2147483646;
  int32_t fThumbHeight = 2147483646;
  std::vector<TMakerNoteRecord> fMakerNote;
};

std::string TCrwParser::ReadText(int64_t& Pos, int64_t Limit, int64_t End) {
  std::string text;
  // The read ends at the nearer of Limit and End; Pos then moves past the terminator, so for
  // "AB\0CD\0" two calls return AB and CD.
  const int64_t stop = Pos + std::min(Limit, End - Pos);
  if (Pos < 0 || stop <= Pos)
    return text;
  std::vector<char> bytes(static_cast<size_t>(stop - Pos));
  fStream.SetPosition(Pos);
  const int64_t got = fStream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  const size_t len = strnlen(bytes.data(), static_cast<size_t>(got));
  text.assign(bytes.data(), len);
  Pos += static_cast<int64_t>(len) + 1;
  return text;
}

void TCrwParser::AddMakerNote(uint16_t Tag, int64_t Pos, int64_t Length) {
  // A record of L bytes holds L/2 16-bit values.
  const int64_t count = Length / 2;
  // An odd trailing byte is dropped: Length 7 reads 6 bytes as 3 values.
  std::vector<uint8_t> raw(static_cast<size_t>(count * 2));
  if (count == 0 || !ReadAt(Pos, raw.data(), count * 2))
    return;
  for (int64_t i = 0; i < count; ++i) {
    // Each value is rewritten little-endian whatever the file's order, as BuildMakerNote's
    // directory needs.
    PutLE16(&raw[static_cast<size_t>(i * 2)], Get16(&raw[static_cast<size_t>(i * 2)], fLittleEndian));
  }
  fMakerNote.push_back({Tag, static_cast<uint32_t>(count), std::move(raw)});
}

// Keeps Pos only if its JPEG header measures strictly smaller in both width and height than the
// best so far; a preview that throws, aborts or reports a zero size is ignored.
void TCrwParser::MeasureCandidate(int64_t Pos) {
  TImageIO probe;
  fStream.SetPosition(Pos);
  try {
    probe.ParamsFromStreamFormat(fStream, kJPEGFileType);
  } catch (const std::exception&) {
    return;
  }
  const int32_t w = probe.Params().Width();
  const int32_t h = probe.Params().Height();
  // A candidate that cannot be measured would otherwise win as 0 x 0.
  if (probe.Aborting() || w <= 0 || h <= 0)
    return;
  if (w < fThumbWidth && h < fThumbHeight) {
    fThumbPos = Pos;
    fThumbWidth = w;
    fThumbHeight = h;
  }
}

void TCrwParser::ParseHeap(int64_t Start, int64_t Length, int Depth) {
  // Rejects a heap nested too deep or not wholly inside the stream; Length >= 4 leaves room for
  // the trailing offset word.
  if (Depth > kMaxHeapDepth || Start < 0 || Length < 4 || Start > fSize || Length > fSize - Start)
    return;
  // After kMaxHeapsPerFile heaps are recorded, every further heap in the file is skipped.
  if (fVisited.size() >= kMaxHeapsPerFile || !fVisited.insert({Start, Length}).second)
    return;
  const int64_t end = Start + Length;
  uint8_t b[kRecordSize];
  if (!ReadAt(end - 4, b, 4))
    return;
  // The heap's last 4 bytes hold the table's offset from Start.
  const int64_t table = Start + Get32(b, fLittleEndian);
  // The table and its records lie inside the heap, before the offset word.
  if (table + 2 > end - 4 || !ReadAt(table, b, 2))
    return;
  int64_t count = Get16(b, fLittleEndian);
  // A 100-byte heap with its table 50 bytes in leaves 44 bytes, room for 4 records, whatever the
  // stored count says.
  count = std::min<int64_t>({count, kMaxRecordsPerHeap, (end - 4 - table - 2) / kRecordSize});
  for (int64_t i = 0; i < count; ++i) {
    const int64_t recordPos = table + 2 + i * kRecordSize;
    if (!ReadAt(recordPos, b, kRecordSize))
      return;
    const uint16_t tag = Get16(b, fLittleEndian);
    int64_t length = Get32(b + 2, fLittleEndian);
    int64_t pos;
    // Top tag bits 01 mean the value sits in the record itself, in the 8 bytes after the tag.
    if ((tag >> 14) == 1) {
      pos = recordPos + 2;
      length = 8;
    } else {
      pos = Start + Get32(b + 6, fLittleEndian);
    }
    // An offset past the stream ends this whole heap; one only past the heap skips just this
    // record.
    if (pos >= fSize)
      return;
    if (pos >= end)
      continue;
    length = std::min(length, end - pos);
    switch (tag & 0x3FFF) {
      case 0x0805:
        fParams.SetEXIF_ImageDescription(ReadText(pos, length, end));
        break;
      case 0x080A: {
        // Make and model lie back to back in the record, so the second read starts where the first
        // stopped.
        const int64_t stop = pos + length;
        fParams.SetEXIF_Make(ReadText(pos, stop - pos, stop));
        fParams.SetEXIF_Model(ReadText(pos, stop - pos, stop));
        break;
      }
      case 0x080B:
        fParams.SetEXIF_Software(ReadText(pos, length, end));
        break;
      case 0x102A:
        AddMakerNote(4, pos, length);
        break;
      case 0x102D:
        AddMakerNote(1, pos, length);
        break;
      case 0x1810:
        if (length >= 8 && ReadAt(pos, b, 8)) {
          fParams.SetEXIF_ExifImageWidth(static_cast<int32_t>(Get32(b, fLittleEndian)));
          fParams.SetEXIF_ExifImageHeight(static_cast<int32_t>(Get32(b + 4, fLittleEndian)));
        }
        break;
      case 0x2007:
      case 0x2008:
        MeasureCandidate(pos);
        break;
      case 0x2800:
      case 0x2807:
      case 0x3000:
      case 0x3002:
      case 0x3003:
      case 0x3004:
      case 0x300A:
      case 0x300B:
        ParseHeap(pos, length, Depth + 1);
        break;
      default:
        break;
    }
  }
}

// The bitmap is emptied first, so a file without a usable preview leaves no earlier image behind;
// a failed or aborted decode empties it again.
void TCrwParser::LoadThumbnail() {
  if (fParams.EXIF_Bitmap() == nullptr)
    fParams.SetEXIF_Bitmap(std::make_unique<TVxBitmap>());
  TVxBitmap* thumb = fParams.EXIF_Bitmap();
  thumb->FreeImage();
  // fThumbPos is still -1 when no candidate was measured.
  if (fThumbPos <= 0)
    return;
  TImageIO loader;
  loader.SetAttachedVxBitmap(thumb);
  fStream.SetPosition(fThumbPos);
  try {
    loader.LoadFromStreamJpeg(fStream);
  } catch (const std::exception&) {
    thumb->FreeImage();
  }
  if (loader.Aborting())
    thumb->FreeImage();
}

// The directory is a 16-bit count, then 12-byte entries of tag, TIFF type 3, value count and
// offset, then all values in entry order, with offsets from the directory start: with two records
// the first values sit at 26 and the second directly after them. With no records only a zero count
// is stored.
void TCrwParser::BuildMakerNote() {
  TVxTagsHandler& note = fParams.EXIF_MakerNote();
  note.Clear();
  const size_t n = fMakerNote.size();
  std::vector<uint8_t> data(2 + 12 * n);
  PutLE16(data.data(), static_cast<uint16_t>(n));
  uint32_t offset = static_cast<uint32_t>(data.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = &data[2 + 12 * i];
    PutLE16(e, fMakerNote[i].Tag);
    PutLE16(e + 2, 3);
    PutLE32(e + 4, fMakerNote[i].Count);
    PutLE32(e + 8, offset);
    offset += static_cast<uint32_t>(fMakerNote[i].Values.size());
  }
  for (const TMakerNoteRecord& r : fMakerNote)
    data.insert(data.end(), r.Values.begin(), r.Values.end());
  note.Data().WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  note.Update();
}

}  // namespace

void ParseCRW(TStream& Stream, TIOParamsVals& Params) {
  const int64_t size = Stream.Size();
  uint8_t header[14];
  Stream.SetPosition(0);
  if (size < 14 || Stream.Read(header, 14) != 14)
    return;
  const bool ii = header[0] == 'I' && header[1] == 'I';
  const bool mm = header[0] == 'M' && header[1] == 'M';
  if (!ii && !mm && std::memcmp(header + 6, "HEAPCCDR", 8) != 0)
    return;
  // Any byte order mark other than MM is read little-endian.
  const bool littleEndian = !mm;
  const int64_t headerLength = Get32(header + 2, littleEndian);
  TCrwParser parser(Stream, Params, littleEndian);
  // The root heap spans from the header's end to the file's end; LoadThumbnail and BuildMakerNote
  // run even when it is skipped.
  if (headerLength <= size)
    parser.ParseHeap(headerLength, size - headerLength, 0);
  parser.LoadThumbnail();
  parser.BuildMakerNote();
}

}  // namespace vx
