// EXIF entries no field of the image parameters holds as they stand, carried with their type, count and
// value bytes from the file read to the file written.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vx {

struct TTIFFEnv;
struct TTIFFTAG;

// The directory an entry came from, and goes back to.
enum TExifDirectory : uint8_t { edIFD0, edExif, edGPS, edInterop };

// What the fields write for one tag: type, count and the value bytes little-endian; Type 0 when they
// write nothing.
struct TExifFieldForm {
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Value;
  bool operator==(const TExifFieldForm&) const = default;
};

struct TExifKeptEntry {
  TExifDirectory Directory = edIFD0;
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  // Count x the type's size bytes, little-endian element by element (the order every writer of ours uses).
  std::vector<uint8_t> Value;
  // Set for a tag a field holds, when the field did not read the entry from where it stands or cannot hold
  // its value: what the fields wrote for the tag right after the read. The entry goes back only while they
  // still write that, so a field the user or the program set since wins.
  std::optional<TExifFieldForm> Field;
};

// A camera's lens, serial number, time offsets, interoperability index and the like: what a photo
// carries beyond the fields we decode, and what the fields could not take (an editor's EXIF tags in
// IFD 0, a subject distance of infinity).
class TExifKeptEntries {
 public:
  // Whether an entry of that many value bytes would be taken: the directory keeps none of the tag yet and
  // the store has room for it. Asked before the value is read.
  bool HasRoomFor(TExifDirectory Directory, uint16_t Tag, uint64_t Bytes) const;
  // False, and nothing kept, when ExifEntryKeepable refuses the entry, Value is not Count values of Type,
  // or there is no room for it. Field comes with a tag a field holds and only then: the store knows no
  // fields, so its caller sees to that (KeepExifEntry).
  bool Keep(TExifDirectory Directory, uint16_t Tag, uint16_t Type, uint32_t Count, std::vector<uint8_t> Value,
            std::optional<TExifFieldForm> Field = std::nullopt);
  void Clear();
  bool IsEmpty() const { return fEntries.empty(); }
  bool Holds(TExifDirectory Directory) const;
  const std::vector<TExifKeptEntry>& Entries() const { return fEntries; }

 private:
  std::vector<TExifKeptEntry> fEntries;
  // Directory << 16 | tag of every entry, so a directory of thousands of entries is checked in its time.
  std::set<uint32_t> fKeys;
  uint64_t fBytes = 0;
};

// Whether an entry of this tag and type may be kept: not one that describes the stored picture (sizes,
// strips, tiles, samples, compression, JPEG interchange) or that points at other data of the file
// (sub-directories, the maker note), and of a type whose byte order we can turn.
bool ExifEntryKeepable(TExifDirectory Directory, uint16_t Tag, uint16_t Type);

// The entry's value bytes turned little-endian for keeping in Directory: read only when ExifEntryKeepable
// allows it and Kept has room for them, and the fields inside the blocks whose layout EXIF gives (CFA
// pattern, OECF, spatial frequency response, device settings, UTF-16 comments and GPS texts) turned too.
// False when it is not to be kept: refused, without room, outside the stream, or such a block of a
// big-endian file that does not hold its layout.
bool ReadKeptValue(const TTIFFEnv& Env, const TTIFFTAG& Entry, TExifDirectory Directory,
                   const TExifKeptEntries& Kept, std::vector<uint8_t>& Value);

// Whether Count values of Type in Value (little-endian) say what Form says: the same texts or bytes up to
// their trailing zeros, or the same numbers whatever their types.
bool SameExifValue(uint16_t Type, uint32_t Count, const std::vector<uint8_t>& Value,
                   const TExifFieldForm& Form);

}  // namespace vx
