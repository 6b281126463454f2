// Tag store: maker identification, normalising a note's directory and writing it back.
#include "imaging/formats/metadata/TagsHandler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/NameRoutines.h"

namespace vx {

namespace {

// Notes without a signature, told apart by the camera that wrote them.
constexpr uint8_t kCameraAny = 0;
constexpr uint8_t kCameraKodakBinary = 1;  // DC210, DC240 and kin: a big-endian block of fixed fields
constexpr uint8_t kCameraMinolta = 2;      // a directory whose preview pointer counts from the TIFF header

struct KnownMaker {
  std::string_view match;  // the bytes compared
  size_t signatureLength;  // the signature: this many bytes of the note (a version may follow the match)
  uint8_t base;
  uint8_t headerType;
  uint8_t byteOrder;
  int markAt;  // where the signature holds "II" or "MM" for byte order 1 without a TIFF header; -1 none
  uint16_t pointerStart = 0;  // a LONG pointing at bytes outside the directory, and their length
  uint16_t pointerLength = 0;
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
    {{"OLYMP\0", 6}, 8, 0, 0, 0, -1, 0x0088, 0x0089},
    // "Apple iOS", a zero, a version and "MM": offsets count from the note's start.
    {{"Apple iOS\0", 10}, 14, 1, 0, 1, 12},
    {{"SANYO\0", 6}, 8, 0, 0, 0, -1},
    // Only the zero-padded form: other Ricoh headers carry a layout of their own and are not guessed at.
    {{"Ricoh\0\0\0", 8}, 8, 0, 0, 0, -1},
    {{"RICOH\0\0\0", 8}, 8, 0, 0, 0, -1},
    // Blocks of the maker's own layout, no directory: no offsets to follow, kept byte for byte. Kodak's
    // follows the enclosing byte order; Ricoh's text ("Rv0103;Rg1C;...") has none, and Reconyx writes
    // little-endian words whatever the EXIF data around them. None of these starts like a directory of at
    // most 256 entries in either order.
    {{"KDK", 3}, 0, 1, kHeaderKeptWhole, 0, -1},
    {{"Rv", 2}, 0, 1, kHeaderKeptWhole, 2, -1},
    {{"Rev", 3}, 0, 1, kHeaderKeptWhole, 2, -1},
    {{"\x01\xF1", 2}, 0, 1, kHeaderKeptWhole, 2, -1},
};

constexpr size_t kEntrySize = 12;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIFD = 13;
constexpr uint16_t kMaxEntries = 256;
constexpr int kMaxSubDirectoryDepth = 3;

// Sub-directories written as plain LONG offsets by the makers whose notes are copied whole.
bool IsSubDirectoryTag(std::string_view signature, uint16_t tag) {
  if (signature.substr(0, 6) == std::string_view("Nikon\0", 6)) {
    return tag == 0x0011 || tag == 0x0e10;  // preview and scan directories
  }
  if (signature.substr(0, 8) == std::string_view("OLYMPUS\0", 8)) {
    return tag >= 0x2010 && tag <= 0x5000 && (tag & 0x000F) == 0;
  }
  return false;
}

uint8_t CameraKindOf(std::string_view make, std::string_view model) {
  const std::string m = LowerCaseAscii(make);
  const std::string type = LowerCaseAscii(model);
  if (m.find("kodak") != std::string::npos) {
    for (const char* binary : {"dc210", "dc240", "dc280", "dc3400", "dc5000"}) {
      if (type.find(binary) != std::string::npos) {
        return kCameraKodakBinary;
      }
    }
  }
  if (m.rfind("minolta", 0) == 0 || m.rfind("konica minolta", 0) == 0) {
    return kCameraMinolta;
  }
  return kCameraAny;
}

// The unit whose bytes a change of byte order reverses: a rational is two 32-bit numbers.
int SwapUnit(uint16_t type) {
  return (type == 5 || type == 10) ? 4 : TagTypeSize(type);
}

void SwapUnits(uint8_t* bytes, size_t n, uint16_t type) {
  const size_t unit = static_cast<size_t>(SwapUnit(type));
  for (size_t i = 0; unit >= 2 && i + unit <= n; i += unit) {
    std::reverse(bytes + i, bytes + i + unit);
  }
}

// Copies n value bytes of the given type, reversing each unit when the orders differ.
void CopyValue(uint8_t* dst, const uint8_t* src, size_t n, uint16_t type, bool swap) {
  if (n == 0) {
    return;
  }
  std::memcpy(dst, src, n);
  if (swap) {
    SwapUnits(dst, n, type);
  }
}

bool IsLittleEndianMark(const uint8_t* header) {
  return header[0] == 'I' && header[1] == 'I';
}

uint64_t ValueSize(uint16_t type, uint32_t count) {
  return uint64_t{static_cast<uint32_t>(TagTypeSize(type))} * count;
}

// The note's bytes, and what lies around it in the stream for values placed outside it.
class NoteSource {
 public:
  NoteSource(TStream& stream, int64_t noteStart, const std::vector<uint8_t>& note)
      : fStream(stream), fStart(noteStart), fStreamSize(stream.Size()), fNote(note) {}

  // N bytes at At (relative to the note's start) into Dst: from the note where it holds them, else from
  // the stream.
  bool Fetch(int64_t at, uint64_t n, uint8_t* dst) {
    if (n > kMaxReach) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    const auto size = static_cast<int64_t>(n);
    if (at >= 0 && at <= static_cast<int64_t>(fNote.size()) - size) {
      std::memcpy(dst, fNote.data() + at, n);
      return true;
    }
    const int64_t pos = fStart + at;
    if (at < -fStart || pos < 0 || pos > fStreamSize - size) {
      return false;
    }
    return fStream.Seek(pos, soBeginning) == pos && fStream.Read(dst, size) == size;
  }
  // How many bytes from the note's start the stream holds.
  int64_t Reach() const { return fStreamSize - fStart; }

  static constexpr uint64_t kMaxReach = uint64_t{1} << 40;

 private:
  TStream& fStream;
  int64_t fStart;
  int64_t fStreamSize;
  const std::vector<uint8_t>& fNote;
};

// The end (from the note's start) of every byte a directory note's entries and sub-directories reference,
// as far as the stream holds them; Base is where the offsets count from.
class Reach {
 public:
  Reach(NoteSource& source, std::string_view signature, int64_t base, bool le, const KnownMaker* maker)
      : fSource(source), fSignature(signature), fBase(base), fLE(le), fMaker(maker) {}

  void Directory(int64_t at, int depth, uint16_t parentTag) {
    uint8_t countBytes[2];
    if (depth > kMaxSubDirectoryDepth || ++fDirectories > 64 || !fSource.Fetch(at, 2, countBytes)) {
      return;
    }
    const uint16_t count = Get16(countBytes, fLE);
    if (count > kMaxEntries) {
      return;
    }
    std::vector<uint8_t> entries(kEntrySize * count);
    if (!fSource.Fetch(at + 2, entries.size(), entries.data())) {
      return;
    }
    Cover(at, 2 + entries.size() + 4);  // with the next-directory offset readers take along
    uint16_t pointerStart = 0;
    uint16_t pointerLength = 0;
    if (depth == 0 && fMaker != nullptr) {
      pointerStart = fMaker->pointerStart;
      pointerLength = fMaker->pointerLength;
    } else if (fSignature.substr(0, 8) == std::string_view("OLYMPUS\0", 8) && parentTag == 0x2020) {
      pointerStart = 0x0101;  // the camera settings' preview
      pointerLength = 0x0102;
    } else if (fSignature.substr(0, 6) == std::string_view("Nikon\0", 6) && parentTag == 0x0011) {
      pointerStart = 0x0201;  // the preview directory's picture
      pointerLength = 0x0202;
    }
    int64_t pointer = -1;
    int64_t pointerBytes = -1;
    Preview preview;
    for (uint16_t i = 0; i < count; ++i) {
      const uint8_t* e = entries.data() + kEntrySize * i;
      const uint16_t tag = Get16(e, fLE);
      const uint16_t type = Get16(e + 2, fLE);
      const uint32_t n = Get32(e + 4, fLE);
      const uint64_t size = ValueSize(type, n);
      const int64_t offset = fBase + int64_t{Get32(e + 8, fLE)};
      if (size > 4) {
        Cover(offset, size);
      }
      const bool oneLong = (type == kTypeLong || type == kTypeIFD) && n == 1;
      if (oneLong && (type == kTypeIFD || IsSubDirectoryTag(fSignature, tag))) {
        Directory(offset, depth + 1, tag);
      }
      const int64_t field = at + 2 + static_cast<int64_t>(kEntrySize) * i + 8;
      if (oneLong && pointerStart != 0 && tag == pointerStart) {
        pointer = offset;
        preview.startField = field;
        preview.start = offset;
        preview.startRaw = Get32(e + 8, fLE);
      } else if (oneLong && pointerLength != 0 && tag == pointerLength) {
        pointerBytes = Get32(e + 8, fLE);
        preview.lengthField = field;
        preview.length = pointerBytes;
      }
    }
    if (pointer >= 0 && pointerBytes > 0) {
      Cover(pointer, static_cast<uint64_t>(pointerBytes));
    }
    if (depth > 0 && (preview.startField >= 0 || preview.lengthField >= 0)) {
      fPreviews.push_back(preview);
    }
  }

  // A sub-directory's preview pointer pair: where its two values sit in the note, and what they say.
  struct Preview {
    int64_t startField = -1;
    int64_t lengthField = -1;
    int64_t start = 0;  // from the note's start
    uint32_t startRaw = 0;
    int64_t length = 0;
  };

  int64_t End() const { return fEnd; }
  const std::vector<Preview>& Previews() const { return fPreviews; }

 private:
  void Cover(int64_t at, uint64_t n) {
    // Beyond the longest note we write nothing can be carried; the read-back check then finds what is lost.
    if (at >= 0 && n <= TVxTagsHandler::kMaxWrittenNote &&
        at + static_cast<int64_t>(n) <= std::min<int64_t>(fSource.Reach(), TVxTagsHandler::kMaxWrittenNote)) {
      fEnd = std::max(fEnd, at + static_cast<int64_t>(n));
    }
  }

  NoteSource& fSource;
  std::string_view fSignature;
  int64_t fBase;
  bool fLE;
  const KnownMaker* fMaker;
  int fDirectories = 0;
  int64_t fEnd = 0;
  std::vector<Preview> fPreviews;
};

void (*tLayoutHook)(std::vector<uint8_t>&, int64_t) = nullptr;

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

void TVxTagsHandler::ReadFromStream(TStream& stream, uint32_t size, bool littleEndian, int64_t TIFFHeaderPos,
                                    std::string_view Make, std::string_view Model) {
  ReadNote(stream, size, littleEndian, TIFFHeaderPos, CameraKindOf(Make, Model));
}

void TVxTagsHandler::ReadNote(TStream& stream, uint32_t size, bool littleEndian, int64_t TIFFHeaderPos,
                              uint8_t cameraKind) {
  Clear();
  if (size <= 1) {
    return;
  }
  fEnclosingLittleEndian = littleEndian;
  const int64_t noteStart = stream.Position();
  uint64_t bytes = 0;
  if (noteStart < 0 || stream.Size() - noteStart < int64_t{size} || !ImageBytes(size, 1, bytes)) {
    return;
  }
  fUnparsedData.resize(size);
  if (stream.Read(fUnparsedData.data(), size) != int64_t{size}) {
    Clear();
    return;
  }
  // Values outside the note are read from the stream; the caller finds it just after the note.
  struct EndPosition {
    TStream& s;
    int64_t at;
    ~EndPosition() { s.Seek(at, soBeginning); }
  } keep{stream, noteStart + int64_t{size}};

  const KnownMaker* maker = nullptr;
  for (const KnownMaker& m : kKnownMakers) {
    const size_t n = std::min<size_t>(m.match.size(), size);
    if (std::memcmp(fUnparsedData.data(), m.match.data(), n) == 0) {
      maker = &m;
      break;
    }
  }
  if (maker != nullptr) {
    if (maker->signatureLength > size) {
      Clear();
      return;
    }
    fMakerInfo.signature.assign(reinterpret_cast<const char*>(fUnparsedData.data()), maker->signatureLength);
    fMakerInfo.base = maker->base;
    fMakerInfo.headerType = maker->headerType;
    fMakerInfo.byteOrder = maker->byteOrder;
    if (maker->markAt >= 0) {
      std::memcpy(fMakerInfo.TIFFHeader, fUnparsedData.data() + maker->markAt, 2);
    }
  } else if (cameraKind == kCameraKodakBinary) {
    fMakerInfo.base = 1;
    fMakerInfo.headerType = kHeaderKeptWhole;
    fMakerInfo.byteOrder = 3;
  }
  fMakerInfo.cameraKind = maker == nullptr ? cameraKind : kCameraAny;
  if (fMakerInfo.headerType == kHeaderKeptWhole) {
    // Data holds the note as it is; there is no directory to index.
    if (fData.Write(fUnparsedData.data(), size) != int64_t{size}) {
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
    std::memcpy(fMakerInfo.TIFFHeader, fUnparsedData.data() + p, 8);
    p += 8;
  } else if (fMakerInfo.headerType == 2) {
    if (p + 4 > size) {
      Clear();
      return;
    }
    p = GetLE32(fUnparsedData.data() + p);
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
  const uint16_t count = Get16(fUnparsedData.data() + p, le);
  if (count > kMaxEntries || p + 2 + kEntrySize * count > size) {
    Clear();
    return;
  }
  NoteSource source(stream, noteStart, fUnparsedData);
  const auto entryAt = [&](uint16_t i) { return fUnparsedData.data() + p + 2 + kEntrySize * i; };

  // Offsets of base-0 notes count from the enclosing TIFF header; base-1 notes from their own start, or
  // from their header for notes that have one.
  int64_t offsetShift = fMakerInfo.base == 0
                            ? TIFFHeaderPos - noteStart
                            : (fMakerInfo.headerType == 1 ? static_cast<int64_t>(sigLen) : 0);
  // A note moved by an editor may end with a byte-order mark and the offset it was first written at; its
  // values then still sit where they were relative to that place. Whichever of the two places puts every
  // value inside the note is the one the offsets count from; with neither, the note cannot be read right.
  if (maker == nullptr && size >= 2 + 8) {
    const uint8_t* f = fUnparsedData.data() + size - 8;
    const bool footerLE = std::memcmp(f, "II*\0", 4) == 0;
    if (footerLE || std::memcmp(f, "MM\0*", 4) == 0) {
      fMakerInfo.footer = true;
      const auto valuesInside = [&](int64_t shift) {
        for (uint16_t i = 0; i < count; ++i) {
          const uint8_t* e = entryAt(i);
          const uint64_t n = ValueSize(Get16(e + 2, le), Get32(e + 4, le));
          const int64_t at = int64_t{Get32(e + 8, le)} + shift;
          if (n > 4 && (at < 0 || static_cast<uint64_t>(at) + n > size - 8)) {
            return false;
          }
        }
        return true;
      };
      const int64_t moved = -int64_t{Get32(f + 4, footerLE)};
      if (moved != offsetShift && !valuesInside(offsetShift)) {
        if (!valuesInside(moved)) {
          Clear();
          return;
        }
        offsetShift = moved;
      }
    }
  }
  // A note copied whole must carry every byte its entries reference, also past the length it was given.
  if (CopiedWhole()) {
    Reach reach(source, fMakerInfo.signature, offsetShift, le, maker);
    reach.Directory(static_cast<int64_t>(p), 0, 0);
    const int64_t end = reach.End();
    if (end > int64_t{size}) {
      std::vector<uint8_t> longer(static_cast<size_t>(end));
      if (!source.Fetch(0, longer.size(), longer.data())) {
        Clear();
        return;
      }
      fUnparsedData.swap(longer);
      size = static_cast<uint32_t>(end);
    }
    // A preview too long to carry, or past the end of the data, would be pointed at from the copy's new
    // place all the same, at nothing or at other bytes: the pair then says "no preview", as a camera
    // writes it, and the rest of the note stays as it was.
    for (const Reach::Preview& preview : reach.Previews()) {
      const bool none = preview.startRaw == 0 && preview.length == 0;
      const bool carried = preview.start >= 0 && preview.start + preview.length <= int64_t{size};
      if (preview.startField < 0 || none || carried) {
        continue;
      }
      for (const int64_t field : {preview.startField, preview.lengthField}) {
        if (field >= 0 && field + 4 <= int64_t{size}) {
          std::memset(fUnparsedData.data() + field, 0, 4);
        }
      }
    }
  }

  // A rebuilt note's pointer to bytes outside its directory is carried as those bytes.
  uint16_t pointerStart = 0;
  uint16_t pointerLength = 0;
  if (!CopiedWhole()) {
    if (maker != nullptr) {
      pointerStart = maker->pointerStart;
      pointerLength = maker->pointerLength;
    } else if (cameraKind == kCameraMinolta) {
      pointerStart = 0x0088;
      pointerLength = 0x0089;
    }
  }
  int64_t pointerAt = -1;
  uint32_t pointerBytes = 0;
  int pairEntries = 0;
  for (uint16_t i = 0; i < count && pointerStart != 0; ++i) {
    const uint8_t* e = entryAt(i);
    const uint16_t type = Get16(e + 2, le);
    pairEntries += Get16(e, le) == pointerStart || Get16(e, le) == pointerLength ? 1 : 0;
    if ((type == kTypeLong || type == 3) && Get32(e + 4, le) == 1) {
      const uint32_t v = type == 3 ? Get16(e + 8, le) : Get32(e + 8, le);
      if (Get16(e, le) == pointerStart) {
        pointerAt = int64_t{v} + offsetShift;
      } else if (Get16(e, le) == pointerLength) {
        pointerBytes = v;
      }
    }
  }
  // With a pointer or a length given twice, which pair is meant cannot be told, and a pointer without a
  // length cannot be carried: the pair goes.
  const bool dropPair = pairEntries > 2 || (pointerAt != -1 && pointerBytes == 0);
  const bool carryPointer = pointerAt != -1 && !dropPair;

  // A base-0 note is rebuilt for its new place, where a pointer to a sub-directory inside it would
  // point at the wrong bytes: such entries are left out.
  std::vector<uint8_t> out(2 + kEntrySize * count);
  uint16_t kept = 0;
  size_t pointerSlot = SIZE_MAX;
  size_t lengthSlot = SIZE_MAX;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = entryAt(i);
    const uint16_t tag = Get16(e, le);
    const uint16_t type = Get16(e + 2, le);
    if ((fMakerInfo.base != 1 && type == kTypeIFD) ||
        (dropPair && (tag == pointerStart || tag == pointerLength))) {
      continue;
    }
    const uint32_t n = Get32(e + 4, le);
    const uint64_t valueSize = ValueSize(type, n);
    uint8_t value[4] = {};
    if (carryPointer && tag == pointerStart && (type == kTypeLong || type == 3) && n == 1) {
      // Stands for the bytes it points at, appended below; a SHORT pointer is widened.
      pointerSlot = kept;
    } else if (valueSize <= 4) {
      CopyValue(value, e + 8, 4, type, !le);
      if (carryPointer && tag == pointerLength && n == 1) {
        lengthSlot = kept;
      }
    } else {
      const int64_t at = int64_t{Get32(e + 8, le)} + offsetShift;
      const size_t from = out.size();
      if (from + valueSize > kMaxWrittenNote) {
        continue;
      }
      out.resize(from + static_cast<size_t>(valueSize));
      if (!source.Fetch(at, valueSize, out.data() + from)) {
        out.resize(from);
        continue;
      }
      if (!le) {
        SwapUnits(out.data() + from, static_cast<size_t>(valueSize), type);
      }
      PutLE32(value, static_cast<uint32_t>(from));
    }
    uint8_t* o = out.data() + 2 + kEntrySize * kept++;
    PutLE16(o, tag);
    PutLE16(o + 2, type);
    PutLE32(o + 4, n);
    std::memcpy(o + 8, value, 4);
  }
  if (pointerSlot != SIZE_MAX) {
    const size_t from = out.size();
    bool carried = lengthSlot != SIZE_MAX && from + pointerBytes <= kMaxWrittenNote;
    if (carried) {
      out.resize(from + pointerBytes);
      carried = source.Fetch(pointerAt, pointerBytes, out.data() + from);
    }
    if (carried) {
      uint8_t* o = out.data() + 2 + kEntrySize * pointerSlot;  // after the resize that may move the block
      PutLE16(o + 2, kTypeLong);
      PutLE32(o + 8, static_cast<uint32_t>(from));
      fMakerInfo.pointerStart = pointerStart;
      fMakerInfo.pointerLength = pointerLength;
    } else {
      // Bytes that cannot be carried leave both entries out: a pointer to nothing misleads every reader.
      out.resize(from);
      std::vector<uint8_t> directory(out.begin() + 2, out.begin() + 2 + kEntrySize * kept);
      size_t w = 0;
      for (size_t i = 0; i < kept; ++i) {
        if (i != pointerSlot && i != lengthSlot) {
          std::memmove(out.data() + 2 + kEntrySize * w++, directory.data() + kEntrySize * i, kEntrySize);
        }
      }
      kept = static_cast<uint16_t>(w);
    }
  }
  // Slots of entries left out are removed; the value area moves up with the offsets into it.
  const size_t unused = kEntrySize * (count - kept);
  if (unused != 0) {
    for (uint16_t i = 0; i < kept; ++i) {
      uint8_t* o = out.data() + 2 + kEntrySize * i;
      const uint16_t type = GetLE16(o + 2);
      const bool pointer = fMakerInfo.pointerStart != 0 && GetLE16(o) == fMakerInfo.pointerStart;
      if (pointer || ValueSize(type, GetLE32(o + 4)) > 4) {
        PutLE32(o + 8, static_cast<uint32_t>(GetLE32(o + 8) - unused));
      }
    }
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(2 + kEntrySize * kept),
              out.begin() + static_cast<std::ptrdiff_t>(2 + kEntrySize * count));
  }
  PutLE16(out.data(), kept);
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

bool TVxTagsHandler::CopiedWhole() const {
  if (fMakerInfo.headerType == kHeaderKeptWhole) {
    return true;
  }
  const bool sameOrder = fMakerInfo.byteOrder != 0 || fEnclosingLittleEndian;
  return fMakerInfo.base == 1 && sameOrder && !fUnparsedData.empty();
}

bool TVxTagsHandler::ValueBytes(size_t Index, std::vector<uint8_t>& Bytes) const {
  const TVxTagEntry& entry = fEntries[Index];
  const uint64_t dataSize = static_cast<uint64_t>(fData.Size());
  uint64_t at = entry.valueOrOffset;
  uint64_t n = ValueSize(entry.type, entry.count);
  if (fMakerInfo.pointerStart != 0 && entry.tag == fMakerInfo.pointerStart && entry.count == 1) {
    n = 0;
    for (const TVxTagEntry& e : fEntries) {
      if (e.tag == fMakerInfo.pointerLength && e.count == 1) {
        n = e.type == 3 ? (e.valueOrOffset & 0xFFFF) : e.valueOrOffset;
      }
    }
  } else if (n <= 4) {
    uint8_t inlined[4];
    PutLE32(inlined, entry.valueOrOffset);
    Bytes.assign(inlined, inlined + n);
    return true;
  }
  if (at + n > dataSize) {
    return false;
  }
  Bytes.assign(fData.Memory() + at, fData.Memory() + at + n);
  return true;
}

bool TVxTagsHandler::LayOut(int64_t S, const std::vector<bool>& LeftOut, std::vector<uint8_t>& Out) const {
  Out.clear();
  if (fMakerInfo.headerType == kHeaderKeptWhole) {
    Out.assign(fData.Memory(), fData.Memory() + fData.Size());
    return true;
  }
  if (CopiedWhole()) {
    Out = fUnparsedData;
    return true;
  }
  const uint64_t sigLen = fMakerInfo.signature.size();
  Out.assign(fMakerInfo.signature.begin(), fMakerInfo.signature.end());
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
    Out.insert(Out.end(), header, header + 8);
  } else if (fMakerInfo.headerType == 2) {
    uint8_t offset[4];
    PutLE32(offset, static_cast<uint32_t>(sigLen + 4));
    Out.insert(Out.end(), offset, offset + 4);
  }
  // A rebuilt note cannot take a sub-directory along: its pointer would point at the wrong bytes.
  std::vector<size_t> written;
  for (size_t i = 0; i < fEntries.size(); ++i) {
    if (!LeftOut[i] && fEntries[i].type != kTypeIFD) {
      written.push_back(i);
    }
  }
  const size_t entries = Out.size() + 2;
  Out.resize(entries + kEntrySize * written.size() + 4);  // the entries and a zero next-directory offset
  Put16(Out.data() + entries - 2, static_cast<uint16_t>(written.size()), le);

  // Appends a value and puts its offset, by the maker's rule, into Field; false when it cannot be.
  const auto append = [&](const std::vector<uint8_t>& bytes, uint16_t type, size_t field) {
    if (Out.size() + bytes.size() > kMaxWrittenNote) {
      return false;
    }
    const int64_t pos = S + static_cast<int64_t>(Out.size());
    const int64_t offset = fMakerInfo.base == 0
                               ? pos
                               : pos - S - (fMakerInfo.headerType == 1 ? static_cast<int64_t>(sigLen) : 0);
    if (offset < 0 || offset > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    Put32(Out.data() + field, static_cast<uint32_t>(offset), le);
    const size_t from = Out.size();
    Out.resize(from + bytes.size());
    CopyValue(Out.data() + from, bytes.data(), bytes.size(), type, !le);
    if (bytes.size() % 2 != 0) {
      Out.push_back(0);
    }
    return true;
  };
  std::vector<uint8_t> bytes;
  size_t pointerEntry = 0;  // 0: none; the bytes a pointer stands for follow the values, as they
                            // followed the note, so readers that expect the values to end the note agree
  for (size_t k = 0; k < written.size(); ++k) {
    const TVxTagEntry& entry = fEntries[written[k]];
    const size_t o = entries + kEntrySize * k;  // an index: appending values moves the block
    const bool pointer = fMakerInfo.pointerStart != 0 && entry.tag == fMakerInfo.pointerStart;
    if (!ValueBytes(written[k], bytes)) {
      return false;
    }
    Put16(Out.data() + o, entry.tag, le);
    Put16(Out.data() + o + 2, entry.type, le);
    Put32(Out.data() + o + 4, entry.count, le);
    if (pointer) {
      if (pointerEntry != 0) {
        return false;
      }
      pointerEntry = o;
    } else if (bytes.size() <= 4) {
      uint8_t inlined[4];
      PutLE32(inlined, entry.valueOrOffset);
      CopyValue(Out.data() + o + 8, inlined, 4, entry.type, !le);
    } else if (!append(bytes, entry.type, o + 8)) {
      return false;
    }
  }
  if (pointerEntry != 0) {
    for (size_t k = 0; k < written.size(); ++k) {
      if (entries + kEntrySize * k == pointerEntry &&
          (!ValueBytes(written[k], bytes) || !append(bytes, 1, pointerEntry + 8))) {
        return false;
      }
    }
  }
  if (fMakerInfo.footer) {
    // The note's new place, for readers that look for it there.
    uint8_t footer[8];
    std::memcpy(footer, le ? "II*\0" : "MM\0*", 4);
    if (S < 0 || S > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    Put32(footer + 4, static_cast<uint32_t>(S), le);
    Out.insert(Out.end(), footer, footer + 8);
  }
  return Out.size() <= kMaxWrittenNote;
}

bool TVxTagsHandler::Matches(const std::vector<uint8_t>& Note, int64_t Position,
                             const std::vector<bool>& LeftOut, std::vector<int>& Differing) const {
  Differing.clear();
  const bool rebuilt = !CopiedWhole();
  std::vector<size_t> expected;
  for (size_t i = 0; i < fEntries.size(); ++i) {
    if (!LeftOut[i] && !(rebuilt && fEntries[i].type == kTypeIFD)) {
      expected.push_back(i);
    }
  }
  if (fMakerInfo.headerType == kHeaderKeptWhole) {
    return Note.size() == static_cast<size_t>(fData.Size()) &&
           std::equal(Note.begin(), Note.end(), fData.Memory());
  }
  // Our EXIF blocks are little-endian, with their TIFF header at stream position 0.
  TVxMemStream stream(Note.data(), static_cast<int64_t>(Note.size()));
  TVxTagsHandler back;
  back.ReadNote(stream, static_cast<uint32_t>(Note.size()), true, -Position, fMakerInfo.cameraKind);
  if (back.fMakerInfo.signature != fMakerInfo.signature || back.fMakerInfo.base != fMakerInfo.base ||
      back.fMakerInfo.headerType != fMakerInfo.headerType) {
    for (size_t i : expected) {
      Differing.push_back(static_cast<int>(i));
    }
    return false;
  }
  // A note copied whole reads back as the very bytes laid out: reading it from a stream that holds only
  // itself changes nothing unless a preview pointer in it points outside it.
  if (!rebuilt && back.fUnparsedData != Note) {
    return false;
  }
  // Entries are matched by tag and by which occurrence of that tag they are.
  std::vector<bool> used(back.fEntries.size(), false);
  std::vector<uint8_t> ours;
  std::vector<uint8_t> theirs;
  for (size_t i : expected) {
    const TVxTagEntry& e = fEntries[i];
    bool same = false;
    for (size_t j = 0; j < back.fEntries.size(); ++j) {
      if (used[j] || back.fEntries[j].tag != e.tag) {
        continue;
      }
      used[j] = true;
      const TVxTagEntry& b = back.fEntries[j];
      same = b.type == e.type && b.count == e.count && ValueBytes(i, ours) && back.ValueBytes(j, theirs) &&
             ours == theirs;
      break;
    }
    if (!same) {
      Differing.push_back(static_cast<int>(i));
    }
  }
  // An entry the note did not have also makes it differ; it has no index of ours to drop.
  return Differing.empty() && std::find(used.begin(), used.end(), false) == used.end();
}

bool TVxTagsHandler::LaidOutMatches(const uint8_t* Bytes, uint32_t Size, int64_t Position,
                                    std::vector<int>* Differing) const {
  std::vector<int> differing;
  const bool same = Matches(std::vector<uint8_t>(Bytes, Bytes + Size), Position,
                            std::vector<bool>(fEntries.size()), differing);
  if (Differing != nullptr) {
    *Differing = differing;
  }
  return same;
}

void TVxTagsHandler::SetLayoutHookForTests(void (*Hook)(std::vector<uint8_t>& Note, int64_t Position)) {
  tLayoutHook = Hook;
}

uint32_t TVxTagsHandler::WriteToStream(TStream& stream) const {
  if (fData.Size() < 2) {
    return 0;
  }
  const int64_t s = stream.Position();
  // A note that follows the enclosing byte order and is no directory cannot be turned around.
  const bool sameOrder = fMakerInfo.byteOrder != 0 || fEnclosingLittleEndian;
  if (fMakerInfo.headerType == kHeaderKeptWhole && !sameOrder) {
    return 0;
  }
  // Laid out, read back from its new place and compared with Data: entries that differ are left out and
  // the rest laid out again, until every entry matches. A note copied whole cannot lose single entries.
  std::vector<bool> leftOut(fEntries.size(), false);
  std::vector<uint8_t> out;
  std::vector<int> differing;
  bool matched = false;
  for (size_t round = 0; round <= fEntries.size() && !matched; ++round) {
    if (!LayOut(s, leftOut, out)) {
      return 0;
    }
    if (tLayoutHook != nullptr) {
      tLayoutHook(out, s);
    }
    matched = Matches(out, s, leftOut, differing);
    if (!matched && (differing.empty() || CopiedWhole())) {
      return 0;
    }
    for (int i : differing) {
      leftOut[static_cast<size_t>(i)] = true;
    }
  }
  if (!matched) {
    return 0;
  }
  // A rebuilt directory left without entries holds nothing worth writing.
  if (!CopiedWhole()) {
    bool any = false;
    for (size_t i = 0; i < fEntries.size(); ++i) {
      any = any || (!leftOut[i] && fEntries[i].type != kTypeIFD);
    }
    if (!any) {
      return 0;
    }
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
