// The tag store: a camera maker's note kept as one normalised little-endian directory, written back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats/common/Stream.h"

namespace vx {

inline constexpr uint8_t kHeaderKeptWhole = 3;

// How a maker's note is laid out, from the table of known signatures.
struct TVxEXIFMakerNoteDeviceInfo {
  std::string signature;  // may hold zero bytes
  // How value offsets count: 0 from the enclosing TIFF header, 1 from the note (type 1: from its header).
  uint8_t base = 0;
  // 0 none, 1 an 8-byte TIFF header follows the signature, 2 a 32-bit directory offset follows it,
  // kHeaderKeptWhole not a directory at all: the note is carried byte for byte.
  uint8_t headerType = 0;
  uint8_t TIFFHeader[8] = {};
  // 0 as the enclosing EXIF data, 1 from the TIFF header's mark, 2 little-endian, 3 big-endian.
  uint8_t byteOrder = 0;
};

// One 12-byte directory entry of the normalised data.
struct TVxTagEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t valueOrOffset = 0;  // inline values keep their little-endian bytes here
};

// Bytes per value of a TIFF field type; 1 for types TIFF does not define.
int TagTypeSize(uint16_t Type);

// Data holds the entry count, the entries and then the values longer than 4 bytes, all little-endian,
// offsets counted from the start of Data. Values of every field type are turned little-endian element by
// element when a note is read, and turned back when a note is written big-endian, so a note keeps its
// values whichever byte order it is read from and written in.
//
// Writing follows the maker's rule for offsets at the note's new place:
// - a note whose offsets count from its own start or its own TIFF header (base 1) means the same wherever
//   it lies: the bytes read go back as they were, sub-directories included, unless the note follows the
//   enclosing byte order and came from big-endian data (then it is rebuilt little-endian from Data);
// - a note that is no directory at all goes back as it was, and is left out when it came from big-endian
//   data (its values cannot be turned without knowing its layout);
// - a note whose offsets count from the enclosing TIFF header (base 0) is rebuilt from Data with offsets
//   for its new place, little-endian like the EXIF blocks we write unless its maker has an order of its
//   own; an entry pointing at a sub-directory of such a note (type IFD) could not follow it and is left
//   out of the note when it is read.
class TVxTagsHandler {
 public:
  // The longest note WriteToStream writes; a longer one is left out.
  static constexpr uint32_t kMaxWrittenNote = 65000;

  // Reads Size bytes at the stream's position as a maker note. LittleEndian is the byte order of the
  // enclosing EXIF data and TIFFHeaderPos the stream position of its TIFF header, from which offsets of
  // base-0 notes count. A note that fails a check on its size, directory offset or entry count leaves the
  // store empty; an entry whose value does not lie inside the note, or would take the normalised data past
  // the longest note that can be written back, stays with count 0 and offset 0 and adds no bytes.
  void ReadFromStream(TStream& stream, uint32_t size, bool littleEndian, int64_t TIFFHeaderPos = 0);
  // Writes the note at the stream's position, value offsets of base-0 notes as stream positions; returns
  // the bytes written, or 0 with the stream where it was when the note would be longer than
  // kMaxWrittenNote, the stream did not take it whole, or the store is empty.
  uint32_t WriteToStream(TStream& stream) const;
  // Rebuilds the entry index from Data, as far as Data holds whole entries.
  void Update();
  void Clear();
  void Assign(const TVxTagsHandler& source);

  TMemoryStream& Data() { return fData; }
  const TMemoryStream& Data() const { return fData; }
  const std::vector<uint8_t>& UnparsedData() const { return fUnparsedData; }
  uint32_t UnparsedDataLength() const { return static_cast<uint32_t>(fUnparsedData.size()); }
  const TVxEXIFMakerNoteDeviceInfo& MakerInfo() const { return fMakerInfo; }
  int EntryCount() const { return static_cast<int>(fEntries.size()); }
  const TVxTagEntry& Entry(int i) const { return fEntries[static_cast<size_t>(i)]; }

 private:
  std::vector<uint8_t> fUnparsedData;
  TVxEXIFMakerNoteDeviceInfo fMakerInfo;
  // The byte order of the EXIF data the note was read from: a note that follows it cannot go back
  // unchanged into a block of the other order.
  bool fEnclosingLittleEndian = true;
  TMemoryStream fData;
  std::vector<TVxTagEntry> fEntries;
};

}  // namespace vx
