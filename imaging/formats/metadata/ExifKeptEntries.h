// EXIF entries no field of the image parameters holds, carried with their type, count and value bytes
// from the file read to the file written.
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

struct TTIFFEnv;
class TTIFFTagList;

// The directory an entry came from, and goes back to.
enum TExifDirectory : uint8_t { edIFD0, edExif, edGPS, edInterop };

struct TExifKeptEntry {
  TExifDirectory Directory = edIFD0;
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  // Count x the type's size bytes, little-endian element by element (the order every writer of ours uses).
  std::vector<uint8_t> Value;
};

// A camera's lens, serial number, time offsets, interoperability index and the like: what a photo
// carries beyond the fields we decode. The fields own their tags, so an entry of a tag a field holds is
// never kept: what the user or the program set there is what gets written.
class TExifKeptEntries {
 public:
  // False, and nothing kept, when ExifEntryKeepable refuses the entry, Value is not Count values of
  // Type, the directory already keeps the tag, or the store is full.
  bool Keep(TExifDirectory Directory, uint16_t Tag, uint16_t Type, uint32_t Count,
            std::vector<uint8_t> Value);
  void Clear();
  bool IsEmpty() const { return fEntries.empty(); }
  bool Holds(TExifDirectory Directory) const;
  const std::vector<TExifKeptEntry>& Entries() const { return fEntries; }

 private:
  std::vector<TExifKeptEntry> fEntries;
  uint64_t fBytes = 0;
};

// Whether an entry of this tag and type may be kept: not held by a field, not one that describes the
// stored picture (sizes, strips, tiles, samples, compression, JPEG interchange) or that points at other
// data of the file (sub-directories, the maker note), and of a type whose byte order we can turn.
bool ExifEntryKeepable(TExifDirectory Directory, uint16_t Tag, uint16_t Type);

// Keeps every entry of Env's directory that may be kept and whose values lie inside the stream.
void KeepExifEntries(const TTIFFEnv& Env, TExifDirectory Directory, TExifKeptEntries& Kept);

// Adds Directory's kept entries to List, except the tags List already holds.
void WriteExifKeptEntries(TTIFFTagList& List, const TExifKeptEntries& Kept, TExifDirectory Directory);

}  // namespace vx
