// The orientation tag locator on well-formed and hostile JPEG headers: it changes two bytes or nothing.
#include "workspace/browser/JpegOrientationTag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx {
namespace {

// Returns the low 16 bits of v as two bytes, high byte first; for example, 0x0112 gives
// "\x01\x12".
std::string Be16(unsigned v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// For little-endian ("II") blocks the two bytes are swapped, so 0x0112 gives "\x12\x01".
std::string U16(unsigned v, bool little) {
  std::string b = Be16(v);
  return little ? std::string{b[1], b[0]} : b;
}

// Builds the 32-bit value from two 16-bit halves, putting the low half first in little order; for
// example, 8 becomes 08 00 00 00 in "II" and 00 00 00 08 in "MM".
std::string U32(uint32_t v, bool little) {
  return little ? U16(v & 0xFFFF, true) + U16(v >> 16, true) : U16(v >> 16, false) + U16(v & 0xFFFF, false);
}

// One 12-byte IFD entry: tag, type, count and a 4-byte value field.
struct Entry {
  unsigned tag, type;
  uint32_t count, value;
};

// An EXIF APP1 body: "Exif\0\0", a TIFF header, IFD0 at Offset with the entries.
std::string ExifBody(bool little, const std::vector<Entry>& entries, uint32_t offset = 8,
                     int countField = -1) {
  std::string tiff = little ? "II" : "MM";
  tiff += U16(42, little) + U32(offset, little);
  // Zero-pads the header up to the offset so IFD0 starts there; an offset of 64 or more keeps the
  // 8-byte header, so the directory stays at 8 while the header points far away.
  tiff.resize(offset < 64 ? offset : 8, '\0');
  // A non-negative countField claims a different entry count than the entries actually written.
  tiff += U16(countField >= 0 ? static_cast<unsigned>(countField) : static_cast<unsigned>(entries.size()),
              little);
  for (const Entry& e : entries) {
    tiff += U16(e.tag, little) + U16(e.type, little) + U32(e.count, little);
    // A SHORT (type 3) value sits in the first two bytes of the value field, followed by two zero
    // bytes; other types fill all four bytes.
    tiff += e.type == 3 ? U16(e.value, little) + std::string(2, '\0') : U32(e.value, little);
  }
  // A zero next-IFD offset ends the directory chain.
  tiff += U32(0, little);
  return std::string("Exif\0\0", 6) + tiff;
}

// The length field counts its own two bytes plus the body; lengthField replaces it for the 0, 1
// and 4000 cases.
std::string Segment(unsigned marker, const std::string& body, int lengthField = -1) {
  return "\xFF" + std::string(1, static_cast<char>(marker)) +
         Be16(lengthField >= 0 ? static_cast<unsigned>(lengthField)
                               : static_cast<unsigned>(body.size() + 2)) +
         body;
}

const std::string kSoi = "\xFF\xD8";
// Start of scan, entropy bytes, then end of image; a block placed after this must not be found.
const std::string kScan = Segment(0xDA, std::string(10, '\x01')) + std::string(40, '\x55') + "\xFF\xD9";
// Orientation 6 sits between two other tags, so the locator must step over an entry to reach it.
const std::vector<Entry> kTags = {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 6}, {0x0131, 2, 4, 0}};

TEST(JpegOrientationTag, HostileTable) {
  struct Case {
    const char* name;
    std::string data;
    bool found;
  } cases[] = {
      {"Intel order", kSoi + Segment(0xE1, ExifBody(true, kTags)) + kScan, true},
      {"Motorola order", kSoi + Segment(0xE0, "JFIF") + Segment(0xE1, ExifBody(false, kTags)) + kScan, true},
      {"XMP block first",
       kSoi + Segment(0xE1, "http://ns.adobe.com/xap/1.0/") + Segment(0xE1, ExifBody(true, kTags)), true},
      {"fill bytes before the block", kSoi + "\xFF\xFF" + Segment(0xE1, ExifBody(false, kTags)), true},
      {"empty", "", false},
      {"one byte", "\xFF", false},
      {"no start of image", Segment(0xE1, ExifBody(true, kTags)), false},
      {"start of image only", kSoi, false},
      {"block after the scan", kSoi + kScan + Segment(0xE1, ExifBody(true, kTags)), false},
      {"segment runs past the end", kSoi + Segment(0xE1, ExifBody(true, kTags), 4000), false},
      {"segment length 0", kSoi + Segment(0xE1, ExifBody(true, kTags), 0), false},
      {"segment length 1", kSoi + Segment(0xE1, ExifBody(true, kTags), 1), false},
      {"cut inside the directory", (kSoi + Segment(0xE1, ExifBody(true, kTags))).substr(0, 30), false},
      {"directory beyond the block", kSoi + Segment(0xE1, ExifBody(true, kTags, 0xFFFFFFF0u)), false},
      {"directory count larger than the block",
       kSoi + Segment(0xE1, ExifBody(true, {{0x010F, 2, 4, 0}}, 8, 65535)), false},
      {"orientation as LONG", kSoi + Segment(0xE1, ExifBody(true, {{0x0112, 4, 1, 6}})), false},
      {"orientation with two values", kSoi + Segment(0xE1, ExifBody(true, {{0x0112, 3, 2, 6}})), false},
      {"unknown byte order",
       kSoi + Segment(0xE1, "Exif" + std::string(2, '\0') + "XX" + std::string(20, '\0')), false},
      {"block too short for a header", kSoi + Segment(0xE1, std::string("Exif\0\0II", 8)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = c.data;
    EXPECT_EQ(SetJpegOrientationUpright(data), c.found);
    if (!c.found) {
      // A miss must leave every byte as it was.
      EXPECT_EQ(data, c.data);
      continue;
    }
    // Exactly the value changed: now 1 in the block's byte order.
    const bool little = c.data.find("II*") != std::string::npos;
    const std::string entry = U16(0x0112, little) + U16(3, little) + U32(1, little);
    std::string want = c.data;
    // The value field directly follows tag, type and count=1, so exactly those two bytes become 1.
    want.replace(want.find(entry) + entry.size(), 2,
                 little ? std::string("\x01\x00", 2) : std::string("\x00\x01", 2));
    EXPECT_EQ(data, want);
  }
}

}  // namespace
}  // namespace vx
