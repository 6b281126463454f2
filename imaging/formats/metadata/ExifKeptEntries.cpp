// Keeping the EXIF entries no field holds as they stand, and writing them back.
#include "imaging/formats/metadata/ExifKeptEntries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/metadata/TagsHandler.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFTagNumbers.h"
#include "imaging/formats/tiff/TIFFTagValues.h"

namespace vx {

namespace {

// A camera's extra entries come to a few kilobytes; this bounds what a hostile file can make us hold.
constexpr uint64_t kMaxKeptBytes = uint64_t{1} << 20;
constexpr size_t kMaxKeptEntries = 4096;
// No EXIF block can hold more than one JPEG segment does.
constexpr uint64_t kMaxEntryBytes = 65535;

constexpr uint16_t kTagHostComputer = 316;
// Blocks of bytes with 16- and 32-bit fields of the file's byte order inside.
constexpr uint16_t kTagOECF = 0x8828;
constexpr uint16_t kTagUserComment = 0x9286;
constexpr uint16_t kTagSpatialFrequencyResponse = 0xA20C;
constexpr uint16_t kTagCFAPattern = 0xA302;
constexpr uint16_t kTagDeviceSettingDescription = 0xA40B;
constexpr uint16_t kTagGPSProcessingMethod = 27;
constexpr uint16_t kTagGPSAreaInformation = 28;

// Bytes per value of the types whose order we can turn (BYTE to DOUBLE); 0 for any other.
int KeptTypeSize(uint16_t Type) {
  return Type >= 1 && Type <= 12 ? TagTypeSize(Type) : 0;
}

// The unit whose bytes a big-endian file reverses: a rational is two 32-bit numbers.
int SwapUnit(uint16_t Type) {
  return Type == 5 || Type == 10 ? 4 : KeptTypeSize(Type);
}

uint32_t Key(TExifDirectory Directory, uint16_t Tag) {
  return uint32_t{Directory} << 16 | Tag;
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

void Reverse(std::vector<uint8_t>& Bytes, size_t At, size_t Unit) {
  std::reverse(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
               Bytes.begin() + static_cast<std::ptrdiff_t>(At + Unit));
}

void ReverseFrom(std::vector<uint8_t>& Bytes, size_t At, size_t Unit) {
  for (size_t i = At; i + Unit <= Bytes.size(); i += Unit) {
    Reverse(Bytes, i, Unit);
  }
}

enum class TInnerLayout { None, Turned, Broken };

// A block of two 16-bit counts, columns and rows, then the columns' names as zero-ended texts and rows x
// columns rationals (OECF, spatial frequency response).
TInnerLayout TurnNamedTable(std::vector<uint8_t>& Bytes) {
  if (Bytes.size() < 4) {
    return TInnerLayout::Broken;
  }
  const uint64_t columns = GetBE16(Bytes.data());
  const uint64_t rows = GetBE16(Bytes.data() + 2);
  size_t at = 4;
  for (uint64_t c = 0; c < columns; ++c) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(Bytes.data() + at, 0, Bytes.size() - at));
    if (zero == nullptr) {
      return TInnerLayout::Broken;
    }
    at = static_cast<size_t>(zero - Bytes.data()) + 1;
  }
  if (Bytes.size() - at != columns * rows * 8) {
    return TInnerLayout::Broken;
  }
  Reverse(Bytes, 0, 2);
  Reverse(Bytes, 2, 2);
  ReverseFrom(Bytes, at, 4);
  return TInnerLayout::Turned;
}

// A character-code prefix of 8 bytes, then the text; "UNICODE" texts are 16-bit units.
TInnerLayout TurnCodedText(std::vector<uint8_t>& Bytes) {
  static const uint8_t kUnicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  if (Bytes.size() < 8 || std::memcmp(Bytes.data(), kUnicode, 8) != 0) {
    return TInnerLayout::None;
  }
  if ((Bytes.size() - 8) % 2 != 0) {
    return TInnerLayout::Broken;
  }
  ReverseFrom(Bytes, 8, 2);
  return TInnerLayout::Turned;
}

// Turns big-endian fields inside a block of bytes whose layout EXIF gives.
TInnerLayout TurnInnerFields(TExifDirectory Directory, uint16_t Tag, std::vector<uint8_t>& Bytes) {
  if (Directory == edGPS) {
    return Tag == kTagGPSProcessingMethod || Tag == kTagGPSAreaInformation ? TurnCodedText(Bytes)
                                                                           : TInnerLayout::None;
  }
  if (Directory == edInterop) {
    return TInnerLayout::None;
  }
  switch (Tag) {
    case kTagCFAPattern:
      // Columns and rows of the repeated pattern, then one byte per cell.
      if (Bytes.size() < 4 ||
          Bytes.size() - 4 != uint64_t{GetBE16(Bytes.data())} * uint64_t{GetBE16(Bytes.data() + 2)}) {
        return TInnerLayout::Broken;
      }
      Reverse(Bytes, 0, 2);
      Reverse(Bytes, 2, 2);
      return TInnerLayout::Turned;
    case kTagOECF:
    case kTagSpatialFrequencyResponse:
      return TurnNamedTable(Bytes);
    case kTagDeviceSettingDescription:
      // Columns and rows of the camera's display, then its settings as zero-ended UTF-16 texts.
      if (Bytes.size() < 4 || Bytes.size() % 2 != 0) {
        return TInnerLayout::Broken;
      }
      ReverseFrom(Bytes, 0, 2);
      return TInnerLayout::Turned;
    case kTagUserComment:
      return TurnCodedText(Bytes);
    default:
      return TInnerLayout::None;
  }
}

// The values as numbers; a rational with a zero denominator is no number.
std::vector<double> Numbers(uint16_t Type, const std::vector<uint8_t>& Value) {
  std::vector<double> out;
  const size_t size = static_cast<size_t>(std::max(KeptTypeSize(Type), 1));
  for (size_t i = 0; i + size <= Value.size(); i += size) {
    const uint8_t* p = Value.data() + i;
    switch (Type) {
      case 3:
        out.push_back(GetLE16(p));
        break;
      case 8:
        out.push_back(static_cast<int16_t>(GetLE16(p)));
        break;
      case 4:
        out.push_back(GetLE32(p));
        break;
      case 9:
        out.push_back(static_cast<int32_t>(GetLE32(p)));
        break;
      case 5:
      case 10: {
        const bool sign = Type == 10;
        const uint32_t num = GetLE32(p);
        const uint32_t den = GetLE32(p + 4);
        out.push_back(den == 0 ? std::numeric_limits<double>::quiet_NaN()
                      : sign   ? static_cast<int32_t>(num) / static_cast<double>(static_cast<int32_t>(den))
                               : num / static_cast<double>(den));
        break;
      }
      case 11: {
        float f = 0;
        std::memcpy(&f, p, 4);
        out.push_back(f);
        break;
      }
      case 12: {
        double d = 0;
        std::memcpy(&d, p, 8);
        out.push_back(d);
        break;
      }
      case 6:
        out.push_back(static_cast<int8_t>(*p));
        break;
      default:
        out.push_back(*p);
        break;
    }
  }
  return out;
}

bool OfBytes(uint16_t Type) {
  return Type == 1 || Type == 2 || Type == 6 || Type == 7;
}

std::vector<uint8_t> WithoutTrailingZeros(const std::vector<uint8_t>& Bytes) {
  size_t n = Bytes.size();
  while (n > 0 && Bytes[n - 1] == 0) {
    --n;
  }
  return {Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

bool ExifEntryKeepable(TExifDirectory Directory, uint16_t Tag, uint16_t Type) {
  if (KeptTypeSize(Type) == 0) {
    return false;
  }
  if (Directory == edIFD0 && DescribesStoredPicture(Tag)) {
    return false;
  }
  return !PointsIntoOldFile(Tag);
}

bool TExifKeptEntries::HasRoomFor(TExifDirectory Directory, uint16_t Tag, uint64_t Bytes) const {
  return Bytes <= kMaxEntryBytes && fBytes + Bytes <= kMaxKeptBytes && fEntries.size() < kMaxKeptEntries &&
         fKeys.count(Key(Directory, Tag)) == 0;
}

bool TExifKeptEntries::Keep(TExifDirectory Directory, uint16_t Tag, uint16_t Type, uint32_t Count,
                            std::vector<uint8_t> Value, std::optional<TExifFieldForm> Field) {
  const uint64_t fieldBytes = Field ? Field->Value.size() : 0;
  if (!ExifEntryKeepable(Directory, Tag, Type) ||
      Value.size() != uint64_t{Count} * static_cast<uint64_t>(KeptTypeSize(Type)) ||
      fieldBytes > kMaxKeptBytes || !HasRoomFor(Directory, Tag, Value.size() + fieldBytes)) {
    return false;
  }
  fBytes += Value.size() + fieldBytes;
  fKeys.insert(Key(Directory, Tag));
  fEntries.push_back(TExifKeptEntry{Directory, Tag, Type, Count, std::move(Value), std::move(Field)});
  return true;
}

void TExifKeptEntries::Clear() {
  fEntries.clear();
  fKeys.clear();
  fBytes = 0;
}

bool TExifKeptEntries::Holds(TExifDirectory Directory) const {
  return std::any_of(fEntries.begin(), fEntries.end(),
                     [Directory](const TExifKeptEntry& e) { return e.Directory == Directory; });
}

bool ReadKeptValue(const TTIFFEnv& Env, const TTIFFTAG& Entry, TExifDirectory Directory,
                   const TExifKeptEntries& Kept, std::vector<uint8_t>& Value) {
  Value.clear();
  const int size = KeptTypeSize(Entry.DataType);
  if (!ExifEntryKeepable(Directory, Entry.IdTag, Entry.DataType)) {
    return false;
  }
  // Checked before anything is read: a directory of thousands of entries that all point at one large
  // value would otherwise be read thousands of times only to be refused.
  const uint64_t bytes = uint64_t{Entry.DataNum} * static_cast<uint64_t>(size);
  if (!Kept.HasRoomFor(Directory, Entry.IdTag, bytes) || !TIFFEntryBytes(Env, Entry, Value, bytes)) {
    return false;
  }
  if (Env.Intel) {
    return true;
  }
  const auto unit = static_cast<size_t>(SwapUnit(Entry.DataType));
  if (unit > 1) {
    ReverseFrom(Value, 0, unit);
    return true;
  }
  // Left out rather than written with fields a reader would take the wrong way round.
  return TurnInnerFields(Directory, Entry.IdTag, Value) != TInnerLayout::Broken;
}

bool SameExifValue(uint16_t Type, uint32_t Count, const std::vector<uint8_t>& Value,
                   const TExifFieldForm& Form) {
  if (Form.Type == 0) {
    return false;
  }
  if (OfBytes(Type) && OfBytes(Form.Type)) {
    return WithoutTrailingZeros(Value) == WithoutTrailingZeros(Form.Value);
  }
  if (Count != Form.Count) {
    return false;
  }
  const std::vector<double> a = Numbers(Type, Value);
  const std::vector<double> b = Numbers(Form.Type, Form.Value);
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // Rationals come back from a double within the writer's tolerance.
    if (!(std::fabs(a[i] - b[i]) <= 1e-8 * std::max(1.0, std::fabs(a[i])))) {
      return false;
    }
  }
  return true;
}

}  // namespace vx
