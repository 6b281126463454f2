// The TIFF container's skeleton: the header, the IFD chain and the entries of one IFD, every offset and
// count checked against the stream before it is followed.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/common/Stream.h"

namespace vx {

inline constexpr uint16_t kTIFFIntelId = 0x4949;     // "II", little-endian
inline constexpr uint16_t kTIFFMotorolaId = 0x4D4D;  // "MM", big-endian

// TIFF field types used by the readers.
inline constexpr uint16_t kTIFFByte = 1;
inline constexpr uint16_t kTIFFShort = 3;

struct TTIFFHeader {
  uint16_t Id = 0;
  uint16_t Ver = 0;
  uint32_t PosIFD = 0;
};

// One IFD entry with its numbers in the machine's order. DataPos is the value field read as one 32-bit
// number in the file's byte order, so a BYTE or SHORT held there sits in the high bits for "MM" files.
struct TTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint32_t DataNum = 0;
  uint32_t DataPos = 0;
};

// The reading context of one IFD. Every offset in the file is relative to StreamBase, the position of
// the header in Stream.
struct TTIFFEnv {
  bool Intel = true;
  TStream* Stream = nullptr;
  std::vector<TTIFFTAG> IFD;
  int64_t StreamBase = 0;

  uint16_t NumTags() const { return static_cast<uint16_t>(IFD.size()); }
  // The first entry with that number (a linear search: IFDs are small), or null.
  const TTIFFTAG* FindTag(uint16_t Tag) const;
  // The tag's first value as an integer: BYTE and SHORT from the first bytes of the value field, every
  // other type the value field as it stands. Default when the tag is absent.
  uint32_t TagInteger(uint16_t Tag, uint32_t Default) const;
};

// Reads the 8-byte header at Env.StreamBase and sets Env.Intel; false when the stream is too short or
// the byte-order mark is neither "II" nor "MM". PosIFD comes in the machine's order.
bool ReadTIFFHeader(TTIFFEnv& Env, TTIFFHeader& Header);

// An IFD chain walk can be long only in a hostile file; real multi-page files stay far below this.
inline constexpr int kMaxTIFFChainLength = 65536;

struct TTIFFChainWalk {
  // The IFD numbered PageToRead was reached and all its entries were read into Env.IFD.
  bool Found = false;
  // IFDs counted: each one whose next-offset field could be read.
  int PageCount = 0;
};

// Walks the IFD chain from FirstIFD (relative to Env.StreamBase), numbering IFDs from 0, and reads the
// entries of IFD number PageToRead into Env.IFD (cleared first). An IFD with no entries, or one that does
// not fit in the stream, ends the walk. The chain ends at a next offset of 0, one that points into the
// header, past the end, at an IFD already visited, or after kMaxTIFFChainLength IFDs; with
// StopAtPage it ends as soon as the page has been read.
TTIFFChainWalk WalkTIFFChain(TTIFFEnv& Env, uint32_t FirstIFD, int PageToRead, bool StopAtPage);

// The header at Stream's position 0 and the entries of the first IFD; false when either cannot be read.
bool ReadTIFFFirstIFD(TStream& Stream, TTIFFEnv& Env);

}  // namespace vx
