// The tag store: a camera maker's note kept as one normalised little-endian directory, written back whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  // Notes told apart by the camera that wrote them rather than by a signature (0: none).
  uint8_t cameraKind = 0;
  // The note ended with a byte-order mark and the offset it was first written at ("II*\0" or "MM\0*"),
  // and gets one again for its new place.
  bool footer = false;
  // A LONG entry pointing at bytes that lie outside the note, and the entry giving their length: the bytes
  // are carried in Data and the pointer holds their offset there (0: no such pair was carried).
  uint16_t pointerStart = 0;
  uint16_t pointerLength = 0;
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
//   enclosing byte order and came from big-endian data (then it is rebuilt little-endian from Data); when
//   its values or sub-directories reach past the length the EXIF entry gave, the bytes they reach are
//   carried with it;
// - a note that is no directory at all goes back as it was, and is left out when it follows the enclosing
//   byte order and came from big-endian data (its values cannot be turned without knowing its layout);
// - a note whose offsets count from the enclosing TIFF header (base 0) is rebuilt from Data with offsets
//   for its new place, little-endian like the EXIF blocks we write unless its maker has an order of its
//   own; an entry pointing at a sub-directory of such a note (type IFD) could not follow it and is left
//   out of the note when it is read. Values that lay outside the note, and the bytes a known preview
//   pointer points at, are carried inside it. A note an editor moved (closing footer) gets a footer
//   naming its new place.
// Whatever is laid out is read back from its new place before it is written: an entry whose type, count
// or value bytes differ from Data's is left out, and a note that cannot be made to match is not written.
class TVxTagsHandler {
 public:
  // The longest note WriteToStream writes; a longer one is left out.
  static constexpr uint32_t kMaxWrittenNote = 65000;

  // Reads Size bytes at the stream's position as a maker note. LittleEndian is the byte order of the
  // enclosing EXIF data and TIFFHeaderPos the stream position of its TIFF header, from which offsets of
  // base-0 notes count; Make and Model name the camera, for notes that carry no signature. A note that
  // fails a check on its size, directory offset or entry count leaves the store empty. A value may lie
  // outside the note but inside the stream, as cameras and editors put them; an entry whose value cannot
  // be read from the stream, or would take the normalised data past the longest note that can be written
  // back, is left out.
  void ReadFromStream(TStream& stream, uint32_t size, bool littleEndian, int64_t TIFFHeaderPos = 0,
                      std::string_view Make = {}, std::string_view Model = {});
  // Writes the note at the stream's position, value offsets of base-0 notes as stream positions; returns
  // the bytes written, or 0 with the stream where it was when the note would be longer than
  // kMaxWrittenNote, could not be laid out to read back as Data, the stream did not take it whole, or the
  // store is empty.
  uint32_t WriteToStream(TStream& stream) const;
  // Reads Bytes back as this store's note lying at stream position Position of a little-endian block
  // whose TIFF header is at 0, and tells whether every entry has the tag, type, count and value bytes it
  // has in Data. Differing (when given) gets the indices of the entries that do not; a note that does not
  // read back at all gives false with every index.
  bool LaidOutMatches(const uint8_t* Bytes, uint32_t Size, int64_t Position,
                      std::vector<int>* Differing = nullptr) const;
  // Called with every laid-out note before it is read back, so a test can lay one out wrongly.
  static void SetLayoutHookForTests(void (*Hook)(std::vector<uint8_t>& Note, int64_t Position));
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
  void ReadNote(TStream& stream, uint32_t size, bool littleEndian, int64_t TIFFHeaderPos, uint8_t cameraKind);
  // The note goes back byte for byte (a block kept whole, or a note whose offsets count from itself)
  // rather than rebuilt from Data.
  bool CopiedWhole() const;
  // Lays the note out for stream position S, without the entries marked in LeftOut.
  bool LayOut(int64_t S, const std::vector<bool>& LeftOut, std::vector<uint8_t>& Out) const;
  bool Matches(const std::vector<uint8_t>& Note, int64_t Position, const std::vector<bool>& LeftOut,
               std::vector<int>& Differing) const;
  // The bytes an entry's value stands for: the carried bytes of a pointer, else its value.
  bool ValueBytes(size_t Index, std::vector<uint8_t>& Bytes) const;

  std::vector<uint8_t> fUnparsedData;
  TVxEXIFMakerNoteDeviceInfo fMakerInfo;
  // The byte order of the EXIF data the note was read from: a note that follows it cannot go back
  // unchanged into a block of the other order.
  bool fEnclosingLittleEndian = true;
  TMemoryStream fData;
  std::vector<TVxTagEntry> fEntries;
};

}  // namespace vx
