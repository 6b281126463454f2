// TIFF header, IFD chain and IFD entries.
#include "imaging/formats/tiff/TIFFContainer.h"

#include <unordered_set>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/ByteOrder.h"

namespace vx {

namespace {

// An IFD offset below these 8 bytes would point into the header itself, so WalkTIFFChain ends the
// chain there, and that also covers a next offset of 0.
constexpr int64_t kTIFFHeaderSize = 8;
// Each entry is the tag (2 bytes), the type (2), the count (4) and the value field (4), which is
// how the loop below cuts up every 12 bytes.
constexpr int64_t kTIFFEntrySize = 12;

// Exactly Count bytes at Pos, or false; Pos is in the stream's own coordinates.
bool ReadAt(TStream& Stream, int64_t Pos, void* Buffer, int64_t Count) {
  // A seek that stops short of Pos fails the read just as a short read does, so nothing is ever
  // read from the wrong place.
  return Stream.Seek(Pos, soBeginning) == Pos && Stream.Read(Buffer, Count) == Count;
}

}  // namespace

// The pointer points into IFD and lives only until IFD is cleared or resized, as WalkTIFFChain
// does.
const TTIFFTAG* TTIFFEnv::FindTag(uint16_t Tag) const {
  for (const TTIFFTAG& entry : IFD) {
    if (entry.IdTag == Tag) {
      return &entry;
    }
  }
  return nullptr;
}

uint32_t TTIFFEnv::TagInteger(uint16_t Tag, uint32_t Default) const {
  const TTIFFTAG* entry = FindTag(Tag);
  if (entry == nullptr) {
    return Default;
  }
  // Only the first value is looked at, whatever the count. For "MM" files a SHORT of 3 lies in the
  // high half of DataPos (0x00030000), and the shift by 16 brings it back to 3.
  switch (entry->DataType) {
    case kTIFFByte:
      return Intel ? (entry->DataPos & 0xFF) : (entry->DataPos >> 24);
    case kTIFFShort:
      return Intel ? (entry->DataPos & 0xFFFF) : (entry->DataPos >> 16);
    default:
      return entry->DataPos;
  }
}

bool ReadTIFFHeader(TTIFFEnv& Env, TTIFFHeader& Header) {
  uint8_t raw[kTIFFHeaderSize];
  // Env.Stream and Env.StreamBase must be set first; Env.Intel is set only when this succeeds.
  if (Env.Stream == nullptr || !ReadAt(*Env.Stream, Env.StreamBase, raw, kTIFFHeaderSize)) {
    return false;
  }
  // "II" and "MM" read the same in either byte order, so the mark can be tested before the order
  // is known.
  Header.Id = GetLE16(raw);
  if (Header.Id != kTIFFIntelId && Header.Id != kTIFFMotorolaId) {
    return false;
  }
  Env.Intel = Header.Id == kTIFFIntelId;
  Header.Ver = Get16(raw + 2, Env.Intel);
  Header.PosIFD = Get32(raw + 4, Env.Intel);
  return true;
}

TTIFFChainWalk WalkTIFFChain(TTIFFEnv& Env, uint32_t FirstIFD, int PageToRead, bool StopAtPage) {
  TTIFFChainWalk walk;
  Env.IFD.clear();
  if (Env.Stream == nullptr) {
    return walk;
  }
  TStream& stream = *Env.Stream;
  const int64_t size = stream.Size();
  // A chain that comes back to an IFD it has passed would be walked for ever.
  std::unordered_set<uint32_t> visited;
  uint32_t offset = FirstIFD;
  for (int index = 0; index < kMaxTIFFChainLength; ++index) {
    int64_t at = 0;
    // CheckedAdd refuses a StreamBase + offset that overflows. A failed insert means the offset
    // was seen before, so the chain loops.
    if (offset < kTIFFHeaderSize || !CheckedAdd(Env.StreamBase, int64_t{offset}, at) ||
        !visited.insert(offset).second) {
      break;
    }
    uint8_t countBytes[2];
    if (!ReadAt(stream, at, countBytes, 2)) {
      break;
    }
    const int64_t count = Get16(countBytes, Env.Intel);
    // With at most 65,535 entries, entriesEnd stays far below the int64 limit.
    const int64_t entriesEnd = at + 2 + count * kTIFFEntrySize;
    if (count == 0 || entriesEnd > size) {
      break;
    }
    if (index == PageToRead) {
      std::vector<uint8_t> raw(static_cast<size_t>(count * kTIFFEntrySize));
      // The count's ReadAt left the stream just after the count, so the entries are read without a
      // seek.
      if (stream.Read(raw.data(), count * kTIFFEntrySize) != count * kTIFFEntrySize) {
        break;
      }
      Env.IFD.resize(static_cast<size_t>(count));
      for (size_t i = 0; i < Env.IFD.size(); ++i) {
        const uint8_t* p = raw.data() + i * kTIFFEntrySize;
        Env.IFD[i] = TTIFFTAG{Get16(p, Env.Intel), Get16(p + 2, Env.Intel), Get32(p + 4, Env.Intel),
                              Get32(p + 8, Env.Intel)};
      }
      walk.Found = true;
      if (StopAtPage) {
        break;
      }
    }
    uint8_t next[4];
    // PageCount grows only once the next-offset field is read. An IFD cut off before that field
    // can still set Found without being counted. Three IFDs ending with a next offset of 0 count
    // 3, and the loop then stops at the test for offsets below 8.
    if (entriesEnd >= size || !ReadAt(stream, entriesEnd, next, 4)) {
      break;
    }
    ++walk.PageCount;
    // A next offset past the end ends the walk at the next count read.
    offset = Get32(next, Env.Intel);
  }
  return walk;
}

bool ReadTIFFFirstIFD(TStream& Stream, TTIFFEnv& Env) {
  Env.Stream = &Stream;
  Env.StreamBase = 0;
  Env.IFD.clear();
  TTIFFHeader header;
  // StopAtPage ends the walk before PageCount is counted, so only Found matters here.
  return ReadTIFFHeader(Env, header) && WalkTIFFChain(Env, header.PosIFD, 0, true).Found;
}

}  // namespace vx
