// Collecting IFD entries and writing them as one little-endian IFD.
#include "imaging/formats/tiff/TIFFTagList.h"

#include <algorithm>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/StreamRoutines.h"

namespace vx {

namespace {

// The tolerance handed to FloatToRational for each value AddRationals converts.
constexpr double kRationalTolerance = 5e-9;

}  // namespace

void TTIFFTagList::Write(const void* Data, size_t Size) {
  WriteChecked(fStream, fFailed, Data, static_cast<int64_t>(Size));
}

// Values stored at offsets and the IFD itself both start here, so each lands on a word boundary.
// For example, position 13 gets one zero byte and 14 is returned. The 32-bit check comes after
// padding, because the padded position is the offset that gets stored.
uint32_t TTIFFTagList::EvenPosition() {
  int64_t pos = fStream.Position();
  if (pos % 2 != 0) {
    const uint8_t zero = 0;
    Write(&zero, 1);
    ++pos;
  }
  if (pos < 0 || pos > int64_t{UINT32_MAX}) {
    fFailed = true;
    return 0;
  }
  return static_cast<uint32_t>(pos);
}

void TTIFFTagList::AddEntry(const TTIFFTAG& Entry) {
  fEntries.push_back(Entry);
}

void TTIFFTagList::AddBytes(uint16_t Tag, uint16_t Type, uint32_t Count, const uint8_t* Data, size_t Size) {
  TTIFFTAG entry{Tag, Type, Count, 0};
  // The value's bytes, zero-padded to four, are read back as a little-endian number. Writing
  // DataPos little-endian later then puts them in file order. For example, SHORT 300 (2C 01)
  // becomes field 2C 01 00 00, so DataPos is 300.
  if (Size <= 4) {
    uint8_t field[4] = {};
    std::copy(Data, Data + Size, field);
    entry.DataPos = GetLE32(field);
  } else {
    // A longer value goes into the stream now, ahead of the IFD, and the entry keeps only its even
    // offset.
    entry.DataPos = EvenPosition();
    Write(Data, Size);
  }
  fEntries.push_back(entry);
}

void TTIFFTagList::AddShorts(uint16_t Tag, const std::vector<uint16_t>& Values) {
  std::vector<uint8_t> bytes(Values.size() * 2);
  for (size_t i = 0; i < Values.size(); ++i) {
    PutLE16(bytes.data() + i * 2, Values[i]);
  }
  AddBytes(Tag, kTIFFShort, static_cast<uint32_t>(Values.size()), bytes.data(), bytes.size());
}

void TTIFFTagList::AddLongs(uint16_t Tag, const std::vector<uint32_t>& Values) {
  std::vector<uint8_t> bytes(Values.size() * 4);
  for (size_t i = 0; i < Values.size(); ++i) {
    PutLE32(bytes.data() + i * 4, Values[i]);
  }
  // Type 4 is LONG.
  AddBytes(Tag, 4, static_cast<uint32_t>(Values.size()), bytes.data(), bytes.size());
}

void TTIFFTagList::AddRationals(uint16_t Tag, const double* Values, int Count, bool Signed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Count) * 8);
  for (int i = 0; i < Count; ++i) {
    int32_t num = 0;
    int32_t den = 1;
    FloatToRational(num, den, kRationalTolerance, Values[i]);
    // For example, -0.5 returned as 1/-2 is stored as -1/2.
    if (den < 0) {
      // The sign belongs on the numerator.
      num = -num;
      den = -den;
    }
    PutLE32(bytes.data() + i * 8, static_cast<uint32_t>(num));
    PutLE32(bytes.data() + i * 8 + 4, static_cast<uint32_t>(den));
  }
  // Type 10 is SRATIONAL and 5 is RATIONAL. Each takes 8 bytes, so any non-zero Count goes to an
  // offset.
  AddBytes(Tag, Signed ? 10 : 5, static_cast<uint32_t>(Count), bytes.data(), bytes.size());
}

void TTIFFTagList::AddAscii(uint16_t Tag, const std::string& Text) {
  // A 4-character text would need 5 bytes with its terminator, so short texts stay inline without
  // one.
  if (Text.size() <= 4) {
    AddBytes(Tag, 2, static_cast<uint32_t>(Text.size()), reinterpret_cast<const uint8_t*>(Text.data()),
             Text.size());
    return;
  }
  std::vector<uint8_t> bytes(Text.begin(), Text.end());
  bytes.push_back(0);
  AddBytes(Tag, 2, static_cast<uint32_t>(bytes.size()), bytes.data(), bytes.size());
}

uint32_t TTIFFTagList::WriteIFD(uint32_t Next) {
  // The entries must go out in ascending tag order. A stable sort keeps entries with the same tag
  // in the order they were added.
  std::stable_sort(fEntries.begin(), fEntries.end(),
                   [](const TTIFFTAG& a, const TTIFFTAG& b) { return a.IdTag < b.IdTag; });
  const uint32_t at = EvenPosition();
  // The IFD is a 2-byte count, 12 bytes per entry and a 4-byte next pointer. For example, 10
  // entries take 126 bytes.
  std::vector<uint8_t> ifd(2 + fEntries.size() * 12 + 4);
  PutLE16(ifd.data(), static_cast<uint16_t>(fEntries.size()));
  uint8_t* p = ifd.data() + 2;
  for (const TTIFFTAG& e : fEntries) {
    PutLE16(p, e.IdTag);
    PutLE16(p + 2, e.DataType);
    PutLE32(p + 4, e.DataNum);
    PutLE32(p + 8, e.DataPos);
    p += 12;
  }
  PutLE32(p, Next);
  Write(ifd.data(), ifd.size());
  return at;
}

}  // namespace vx
