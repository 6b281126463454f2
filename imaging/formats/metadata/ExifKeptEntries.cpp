// Keeping the EXIF entries no field holds, and writing them back.
#include "imaging/formats/metadata/ExifKeptEntries.h"

#include <algorithm>
#include <utility>

#include "imaging/formats/metadata/ExifTags.h"
#include "imaging/formats/metadata/TagsHandler.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFTagList.h"
#include "imaging/formats/tiff/TIFFTagValues.h"

namespace vx {

namespace {

// A camera's extra entries come to a few kilobytes; this bounds what a hostile file can make us hold.
constexpr uint64_t kMaxKeptBytes = uint64_t{1} << 20;
constexpr size_t kMaxKeptEntries = 4096;
// No EXIF block can hold more than one JPEG segment does.
constexpr uint64_t kMaxEntryBytes = 65535;

constexpr uint16_t kTagHostComputer = 316;

// Bytes per value of the types whose order we can turn (BYTE to DOUBLE); 0 for any other.
int KeptTypeSize(uint16_t Type) {
  return Type >= 1 && Type <= 12 ? TagTypeSize(Type) : 0;
}

// The unit whose bytes a big-endian file reverses: a rational is two 32-bit numbers.
int SwapUnit(uint16_t Type) {
  return Type == 5 || Type == 10 ? 4 : KeptTypeSize(Type);
}

// IFD 0 entries that belong to the stored picture or to the TIFF writer, which writes its own.
bool DescribesStoredPicture(uint16_t Tag) {
  // Baseline and extension image tags: sizes, samples, compression, strips, tiles, the colour map,
  // page names and positions; of those only the host computer says something about the photo.
  if (Tag >= 254 && Tag <= 351) {
    return Tag != kTagHostComputer;
  }
  // JPEG interchange and YCbCr layout; raw-sensor data of DNG files.
  if ((Tag >= 512 && Tag <= 532) || (Tag >= 50706 && Tag <= 51200)) {
    return true;
  }
  switch (Tag) {
    case 700:    // XMP, the parameters' own
    case 32932:  // imaging annotations
    case 32995:  // the SGI matte, data type, image and tile depth
    case 32996:
    case 32997:
    case 32998:
    case 33723:  // IPTC
    case 34377:  // Photoshop resources
    case 34675:  // ICC profile
    case 37724:  // Photoshop layers of the old picture
      return true;
    default:
      return false;
  }
}

// Offsets into the old file, and fillers whose only purpose was its layout.
bool PointsIntoOldFile(uint16_t Tag) {
  switch (Tag) {
    case 330:    // SubIFDs
    case 33424:  // a Kodak sub-directory
    case kTagExifIFD:
    case kTagGPSIFD:
    case kTagInteropIFD:
    case 37500:  // the maker note, kept by its own store
    case 59932:  // padding left for in-place editing
    case 59933:  // the offset shift an editor applied to the old maker note
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ExifEntryKeepable(TExifDirectory Directory, uint16_t Tag, uint16_t Type) {
  if (KeptTypeSize(Type) == 0 || ExifFieldHoldsTag(Directory, Tag)) {
    return false;
  }
  if (Directory == edIFD0 && DescribesStoredPicture(Tag)) {
    return false;
  }
  return !PointsIntoOldFile(Tag);
}

bool TExifKeptEntries::Keep(TExifDirectory Directory, uint16_t Tag, uint16_t Type, uint32_t Count,
                            std::vector<uint8_t> Value) {
  if (!ExifEntryKeepable(Directory, Tag, Type) ||
      Value.size() != uint64_t{Count} * static_cast<uint64_t>(KeptTypeSize(Type)) ||
      Value.size() > kMaxEntryBytes || fBytes + Value.size() > kMaxKeptBytes ||
      fEntries.size() >= kMaxKeptEntries) {
    return false;
  }
  const bool known = std::any_of(fEntries.begin(), fEntries.end(), [&](const TExifKeptEntry& e) {
    return e.Directory == Directory && e.Tag == Tag;
  });
  if (known) {
    return false;
  }
  fBytes += Value.size();
  fEntries.push_back(TExifKeptEntry{Directory, Tag, Type, Count, std::move(Value)});
  return true;
}

void TExifKeptEntries::Clear() {
  fEntries.clear();
  fBytes = 0;
}

bool TExifKeptEntries::Holds(TExifDirectory Directory) const {
  return std::any_of(fEntries.begin(), fEntries.end(),
                     [Directory](const TExifKeptEntry& e) { return e.Directory == Directory; });
}

void KeepExifEntries(const TTIFFEnv& Env, TExifDirectory Directory, TExifKeptEntries& Kept) {
  for (const TTIFFTAG& entry : Env.IFD) {
    if (!ExifEntryKeepable(Directory, entry.IdTag, entry.DataType)) {
      continue;
    }
    std::vector<uint8_t> value;
    if (!TIFFEntryBytes(Env, entry, value, kMaxEntryBytes)) {
      continue;
    }
    const auto unit = static_cast<size_t>(SwapUnit(entry.DataType));
    if (!Env.Intel && unit > 1) {
      for (size_t i = 0; i + unit <= value.size(); i += unit) {
        std::reverse(value.begin() + static_cast<std::ptrdiff_t>(i),
                     value.begin() + static_cast<std::ptrdiff_t>(i + unit));
      }
    }
    Kept.Keep(Directory, entry.IdTag, entry.DataType, entry.DataNum, std::move(value));
  }
}

void WriteExifKeptEntries(TTIFFTagList& List, const TExifKeptEntries& Kept, TExifDirectory Directory) {
  for (const TExifKeptEntry& e : Kept.Entries()) {
    if (e.Directory != Directory) {
      continue;
    }
    const auto& written = List.Entries();
    const bool taken =
        std::any_of(written.begin(), written.end(), [&e](const TTIFFTAG& t) { return t.IdTag == e.Tag; });
    if (!taken) {
      List.AddBytes(e.Tag, e.Type, e.Count, e.Value.data(), e.Value.size());
    }
  }
}

}  // namespace vx
