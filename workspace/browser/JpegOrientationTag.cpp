// The EXIF orientation tag: a walk over the header segments and the first directory, bounded by
// the segment that holds it.
#include "workspace/browser/JpegOrientationTag.h"

#include <cstdint>

namespace vx {

namespace {

// Reads two bytes at At in the given byte order; the caller must already know At + 1 lies inside
// the data.
uint16_t Get16(const std::string& d, size_t at, bool little) {
  const auto b0 = static_cast<uint8_t>(d[at]);
  const auto b1 = static_cast<uint8_t>(d[at + 1]);
  return little ? static_cast<uint16_t>(b0 | (b1 << 8)) : static_cast<uint16_t>((b0 << 8) | b1);
}

// Builds a 32-bit value from two 16-bit halves, low half first when little-endian: bytes 01 00 00
// 00 read little give 1.
uint32_t Get32(const std::string& d, size_t at, bool little) {
  const uint32_t lo = Get16(d, at + (little ? 0 : 2), little);
  const uint32_t hi = Get16(d, at + (little ? 2 : 0), little);
  return (hi << 16) | lo;
}

// At stays npos when no orientation value was found.
struct ValueAt {
  size_t At = std::string::npos;
  bool Little = false;
};

// Where the orientation value lies inside the first EXIF block, and its byte order.
ValueAt FindOrientationValue(const std::string& d) {
  if (d.size() < 4 || static_cast<uint8_t>(d[0]) != 0xFF || static_cast<uint8_t>(d[1]) != 0xD8) {
    return {};
  }
  size_t at = 2;
  while (at + 4 <= d.size() && static_cast<uint8_t>(d[at]) == 0xFF) {
    const auto code = static_cast<uint8_t>(d[at + 1]);
    if (code == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (code == 0xDA || code == 0xD9) {
      break;  // the scan: no more header segments
    }
    // The length counts its own two bytes but not the marker, so the segment ends at at + 2 +
    // length.
    const size_t length = (static_cast<uint8_t>(d[at + 2]) << 8) | static_cast<uint8_t>(d[at + 3]);
    if (length < 2 || at + 2 + length > d.size()) {
      break;
    }
    const size_t body = at + 4;
    const size_t end = at + 2 + length;
    // The 14 bytes hold the six-byte "Exif" header plus the eight-byte TIFF header: byte order,
    // magic and first directory offset.
    if (code == 0xE1 && end - body >= 14 && d.compare(body, 6, std::string("Exif\0\0", 6)) == 0) {
      const size_t tiff = body + 6;
      const bool little = d[tiff] == 'I' && d[tiff + 1] == 'I';
      if (!little && !(d[tiff] == 'M' && d[tiff + 1] == 'M')) {
        return {};
      }
      // The offset counts from the TIFF header; 64 bits keep a huge offset from wrapping before
      // the check against end.
      const uint64_t ifd = tiff + static_cast<uint64_t>(Get32(d, tiff + 4, little));
      if (ifd + 2 > end) {
        return {};
      }
      const size_t count = Get16(d, ifd, little);
      for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > end) {
          break;
        }
        // Only a one-count SHORT is taken, whose value sits inline in the entry's last four bytes.
        if (Get16(d, entry, little) == 0x0112 && Get16(d, entry + 2, little) == 3 &&
            Get32(d, entry + 4, little) == 1) {
          return {entry + 8, little};
        }
      }
      return {};
    }
    at = end;
  }
  return {};
}

}  // namespace

bool SetJpegOrientationUpright(std::string& Data) {
  const ValueAt value = FindOrientationValue(Data);
  if (value.At == std::string::npos) {
    return false;
  }
  // Writes 1 in the block's byte order, changing two bytes only, so no length or offset moves.
  Data[value.At] = static_cast<char>(value.Little ? 1 : 0);
  Data[value.At + 1] = static_cast<char>(value.Little ? 0 : 1);
  return true;
}

}  // namespace vx
