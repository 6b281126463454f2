// Tag store: maker identification, normalising a note's directory and writing it back.
#include "imaging/formats/metadata/TagsHandler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/ByteOrder.h"

namespace vx {

namespace {

struct KnownMaker {
  std::string_view match;  // the bytes compared
  size_t signatureLength;  // the signature: this many bytes of the note (a version may follow the match)
  uint8_t base;
  uint8_t headerType;
  uint8_t byteOrder;
  int markAt;  // where the signature holds "II" or "MM" for byte order 1 without a TIFF header; -1 none
};

// Compared in this order; the first match wins.
constexpr KnownMaker kKnownMakers[] = {
    {{"SONY CAM \0\0\0", 12}, 12, 0, 0, 0, -1},
    {{"SONY DSC \0\0\0", 12}, 12, 0, 0, 0, -1},
    // Every version of the Nikon note with its own TIFF header (2.00, 2.10, 2.11, ...).
    {{"Nikon\0\x02", 7}, 10, 1, 1, 1, -1},
    {{"QVC\0\0\0", 6}, 6, 0, 0, 3, -1},
    {{"EPSON\0\x01\0", 8}, 8, 0, 0, 0, -1},
    {{"Nikon\0\x01\0", 8}, 8, 0, 0, 0, -1},
    {{"Panasonic\0\0\0", 12}, 12, 0, 0, 0, -1},
    {{"FUJIFILM", 8}, 8, 1, 2, 2, -1},
    {{"LEICA\0\0\0", 8}, 8, 1, 0, 0, -1},
    // "OLYMPUS", a zero, the byte-order mark and a version: offsets count from the note's start.
    {{"OLYMPUS\0", 8}, 12, 1, 0, 1, 8},
    {{"OLYMP\0", 6}, 8, 0, 0, 0, -1},
    // "Apple iOS", a zero, a version and "MM": offsets count from the note's start.
    {{"Apple iOS\0", 10}, 14, 1, 0, 1, 12},
    {{"SANYO\0", 6}, 8, 0, 0, 0, -1},
    // Only the zero-padded form: other Ricoh headers carry a layout of their own and are not guessed at.
    {{"Ricoh\0\0\0", 8}, 8, 0, 0, 0, -1},
    {{"RICOH\0\0\0", 8}, 8, 0, 0, 0, -1},
    // A block of the maker's own layout, no directory: no offsets to follow, kept byte for byte.
    {{"KDK", 3}, 0, 1, kHeaderKeptWhole, 0, -1},
};

constexpr size_t kEntrySize = 12;
constexpr uint16_t kTypeIFD = 13;
constexpr uint16_t kMaxEntries = 256;

// The unit whose bytes a change of byte order reverses: a rational is two 32-bit numbers.
int SwapUnit(uint16_t type) {
  return (type == 5 || type == 10) ? 4 : TagTypeSize(type);
}

// Copies n value bytes of the given type, reversing each unit when the orders differ.
void CopyValue(uint8_t* dst, const uint8_t* src, size_t n, uint16_t type, bool swap) {
  std::memcpy(dst, src, n);
  const size_t unit = static_cast<size_t>(SwapUnit(type));
  if (!swap || unit < 2) {
    return;
  }
  for (size_t i = 0; i + unit <= n; i += unit) {
    std::reverse(dst + i, dst + i + unit);
  }
}

bool IsLittleEndianMark(const uint8_t* header) {
  return header[0] == 'I' && header[1] == 'I';
}

}  // namespace

int TagTypeSize(uint16_t Type) {
  switch (Type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:  // IFD: a 32-bit offset
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 1;
  }
}

void TVxTagsHandler::Clear() {
  std::vector<uint8_t>().swap(fUnparsedData);
  fMakerInfo = TVxEXIFMakerNoteDeviceInfo{};
  fData.Clear();
  fEntries.clear();
  fEnclosingLittleEndian = true;
}

void TVxTagsHandler::ReadFromStream(TStream& stream, uint32_t size, bool littleEndian,
                                    int64_t TIFFHeaderPos) {
  Clear();
  if (size <= 1) {
    return;
  }
  fEnclosingLittleEndian = littleEndian;
  const int64_t noteStart = stream.Position();
  uint64_t bytes = 0;
  if (stream.Size() - noteStart < int64_t{size} || !ImageBytes(size, 1, bytes)) {
    return;
  }
  fUnparsedData.resize(size);
  if (stream.Read(fUnparsedData.data(), size) != int64_t{size}) {
    Clear();
    return;
  }
  const uint8_t* note = fUnparsedData.data();

  for (const KnownMaker& m : kKnownMakers) {
    const size_t n = std::min<size_t>(m.match.size(), size);
    if (std::memcmp(note, m.match.data(), n) != 0) {
      continue;
    }
    if (m.signatureLength > size) {
      Clear();
      return;
    }
    fMakerInfo.signature.assign(reinterpret_cast<const char*>(note), m.signatureLength);
    fMakerInfo.base = m.base;
    fMakerInfo.headerType = m.headerType;
    fMakerInfo.byteOrder = m.byteOrder;
    if (m.markAt >= 0) {
      std::memcpy(fMakerInfo.TIFFHeader, note + m.markAt, 2);
    }
    break;
  }
  if (fMakerInfo.headerType == kHeaderKeptWhole) {
    // Data holds the note as it is; there is no directory to index.
    if (fData.Write(note, size) != int64_t{size}) {
      Clear();
    }
    return;
  }
  const uint64_t sigLen = fMakerInfo.signature.size();

  // Every position below counts from the note's start and is checked against the note's size.
  uint64_t p = sigLen;
  if (fMakerInfo.headerType == 1) {
    if (p + 8 > size) {
      Clear();
      return;
    }
    std::memcpy(fMakerInfo.TIFFHeader, note + p, 8);
    p += 8;
  } else if (fMakerInfo.headerType == 2) {
    if (p + 4 > size) {
      Clear();
      return;
    }
    p = GetLE32(note + p);
  }
  bool le = littleEndian;
  switch (fMakerInfo.byteOrder) {
    case 1:
      le = IsLittleEndianMark(fMakerInfo.TIFFHeader);
      break;
    case 2:
      le = true;
      break;
    case 3:
      le = false;
      break;
    default:
      break;
  }
  if (p + 2 > size) {
    Clear();
    return;
  }
  const uint16_t count = Get16(note + p, le);
  if (count > kMaxEntries || p + 2 + kEntrySize * count > size) {
    Clear();
    return;
  }

  // Offsets of base-0 notes count from the enclosing TIFF header; base-1 notes from their own start, or
  // from their header for notes that have one.
  const int64_t offsetShift = fMakerInfo.base == 0
                                  ? TIFFHeaderPos - noteStart
                                  : (fMakerInfo.headerType == 1 ? static_cast<int64_t>(sigLen) : 0);
  // A base-0 note is rebuilt for its new place, where a pointer to a sub-directory inside it would
  // point at the wrong bytes: such entries are left out.
  uint16_t kept = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (fMakerInfo.base == 1 || Get16(note + p + 2 + kEntrySize * i + 2, le) != kTypeIFD) {
      ++kept;
    }
  }
  const size_t valueArea = 2 + kEntrySize * kept;
  std::vector<uint8_t> out(valueArea);
  PutLE16(out.data(), kept);
  size_t slot = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = note + p + 2 + kEntrySize * i;
    const uint16_t type = Get16(e + 2, le);
    if (fMakerInfo.base != 1 && type == kTypeIFD) {
      continue;
    }
    const size_t o = 2 + kEntrySize * slot++;  // an index: appending values moves the block
    uint32_t n = Get32(e + 4, le);
    const uint64_t valueSize = uint64_t{static_cast<uint32_t>(TagTypeSize(type))} * n;
    uint8_t value[4] = {};
    if (valueSize <= 4) {
      CopyValue(value, e + 8, 4, type, !le);
    } else {
      const int64_t at = int64_t{Get32(e + 8, le)} + offsetShift;
      const bool inside = at >= 0 && static_cast<uint64_t>(at) + valueSize <= size;
      const bool fits = out.size() + valueSize <= kMaxWrittenNote;
      if (inside && fits) {
        const size_t from = out.size();
        PutLE32(value, static_cast<uint32_t>(from));
        out.resize(from + static_cast<size_t>(valueSize));
        CopyValue(out.data() + from, note + at, static_cast<size_t>(valueSize), type, !le);
      } else {
        n = 0;
      }
    }
    PutLE16(out.data() + o, Get16(e, le));
    PutLE16(out.data() + o + 2, type);
    PutLE32(out.data() + o + 4, n);
    std::memcpy(out.data() + o + 8, value, 4);
  }
  if (fData.Write(out.data(), static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size())) {
    Clear();
    return;
  }
  Update();
}

void TVxTagsHandler::Update() {
  fEntries.clear();
  const int64_t size = fData.Size();
  if (size < 2 || fMakerInfo.headerType == kHeaderKeptWhole) {
    return;
  }
  const uint8_t* d = fData.Memory();
  const int64_t count = std::min<int64_t>(GetLE16(d), (size - 2) / static_cast<int64_t>(kEntrySize));
  fEntries.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 2 + kEntrySize * static_cast<size_t>(i);
    fEntries.push_back(TVxTagEntry{GetLE16(e), GetLE16(e + 2), GetLE32(e + 4), GetLE32(e + 8)});
  }
}

uint32_t TVxTagsHandler::WriteToStream(TStream& stream) const {
  if (fData.Size() < 2) {
    return 0;
  }
  const int64_t s = stream.Position();
  // Position-free notes go back as they came: nothing in them depends on where they lie.
  // A note kept whole has its bytes in Data.
  const bool keptWhole = fMakerInfo.headerType == kHeaderKeptWhole;
  const bool sameOrder = fMakerInfo.byteOrder != 0 || fEnclosingLittleEndian;
  if (keptWhole && !sameOrder) {
    return 0;
  }
  if (keptWhole || (fMakerInfo.base == 1 && sameOrder && !fUnparsedData.empty())) {
    const uint8_t* from = keptWhole ? fData.Memory() : fUnparsedData.data();
    const int64_t total = keptWhole ? fData.Size() : static_cast<int64_t>(fUnparsedData.size());
    if (total > int64_t{kMaxWrittenNote}) {
      return 0;
    }
    if (stream.Write(from, total) != total) {
      stream.Seek(s, soBeginning);
      return 0;
    }
    return static_cast<uint32_t>(total);
  }
  const uint64_t sigLen = fMakerInfo.signature.size();
  std::vector<uint8_t> out(fMakerInfo.signature.begin(), fMakerInfo.signature.end());
  // A maker with a byte order of its own gets it back; notes that follow the enclosing data follow the
  // EXIF blocks we write, which are little-endian.
  bool le = true;
  if (fMakerInfo.byteOrder == 1) {
    le = IsLittleEndianMark(fMakerInfo.TIFFHeader);
  } else if (fMakerInfo.byteOrder == 3) {
    le = false;
  }
  if (fMakerInfo.headerType == 1) {
    uint8_t header[8];
    std::memcpy(header, fMakerInfo.TIFFHeader, 8);
    Put32(header + 4, 8, le);
    out.insert(out.end(), header, header + 8);
  } else if (fMakerInfo.headerType == 2) {
    uint8_t offset[4];
    PutLE32(offset, static_cast<uint32_t>(sigLen + 4));
    out.insert(out.end(), offset, offset + 4);
  }
  const size_t count = fEntries.size();
  const size_t entries = out.size() + 2;
  out.resize(entries + kEntrySize * count + 4);  // the entries and a zero next-directory offset
  Put16(out.data() + entries - 2, static_cast<uint16_t>(count), le);

  const uint8_t* data = fData.Memory();
  const uint64_t dataSize = static_cast<uint64_t>(fData.Size());
  for (size_t i = 0; i < count; ++i) {
    const TVxTagEntry& entry = fEntries[i];
    const size_t o = entries + kEntrySize * i;  // an index: appending values moves the block
    uint32_t n = entry.count;
    const uint64_t valueSize = uint64_t{static_cast<uint32_t>(TagTypeSize(entry.type))} * n;
    uint8_t value[4] = {};
    if (valueSize <= 4) {
      uint8_t bytes[4];
      PutLE32(bytes, entry.valueOrOffset);
      CopyValue(value, bytes, 4, entry.type, !le);
    } else if (uint64_t{entry.valueOrOffset} + valueSize <= dataSize) {
      if (out.size() + valueSize > kMaxWrittenNote) {
        return 0;
      }
      const int64_t pos = s + static_cast<int64_t>(out.size());
      const int64_t offset = fMakerInfo.base == 0
                                 ? pos
                                 : pos - s - (fMakerInfo.headerType == 1 ? static_cast<int64_t>(sigLen) : 0);
      if (offset < 0 || offset > std::numeric_limits<uint32_t>::max()) {
        return 0;
      }
      Put32(value, static_cast<uint32_t>(offset), le);
      const size_t from = out.size();
      out.resize(from + static_cast<size_t>(valueSize));
      CopyValue(out.data() + from, data + entry.valueOrOffset, static_cast<size_t>(valueSize), entry.type,
                !le);
      if (valueSize % 2 != 0) {
        out.push_back(0);
      }
    } else {
      // Data filled from outside may not hold the value whole.
      n = 0;
    }
    Put16(out.data() + o, entry.tag, le);
    Put16(out.data() + o + 2, entry.type, le);
    Put32(out.data() + o + 4, n, le);
    std::memcpy(out.data() + o + 8, value, 4);
  }
  if (out.size() > kMaxWrittenNote) {
    return 0;
  }
  const int64_t total = static_cast<int64_t>(out.size());
  if (stream.Write(out.data(), total) != total) {
    stream.Seek(s, soBeginning);
    return 0;
  }
  return static_cast<uint32_t>(total);
}

void TVxTagsHandler::Assign(const TVxTagsHandler& source) {
  if (&source == this) {
    return;
  }
  Clear();
  fMakerInfo = source.fMakerInfo;
  fData.Write(source.fData.Memory(), source.fData.Size());
  Update();
  fUnparsedData = source.fUnparsedData;
  fEnclosingLittleEndian = source.fEnclosingLittleEndian;
}

}  // namespace vx
