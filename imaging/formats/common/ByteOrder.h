// Reading and writing 16- and 32-bit numbers in either byte order at any address.
#pragma once

#include <cstdint>

namespace vx {

inline uint16_t GetLE16(const uint8_t* p) {
  // The bytes {0x34, 0x12} give 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
  // Each byte is widened to 32 bits before shifting, so byte 3 shifted by 24 stays unsigned.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t GetBE16(const uint8_t* p) {
  // In big-endian order the bytes {0x12, 0x34} give 0x1234.
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t Get16(const uint8_t* p, bool LittleEndian) {
  return LittleEndian ? GetLE16(p) : GetBE16(p);
}
inline uint32_t Get32(const uint8_t* p, bool LittleEndian) {
  return LittleEndian ? GetLE32(p) : GetBE32(p);
}

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  // The low half goes to the first two bytes, so 0x12345678 is stored as 78 56 34 12.
  PutLE16(p, static_cast<uint16_t>(v));
  PutLE16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  // The high half goes first, so 0x12345678 is stored as 12 34 56 78.
  PutBE16(p, static_cast<uint16_t>(v >> 16));
  PutBE16(p + 2, static_cast<uint16_t>(v));
}
inline void Put16(uint8_t* p, uint16_t v, bool LittleEndian) {
  // LittleEndian picks the byte order, as in Get16 and Get32.
  LittleEndian ? PutLE16(p, v) : PutBE16(p, v);
}
inline void Put32(uint8_t* p, uint32_t v, bool LittleEndian) {
  LittleEndian ? PutLE32(p, v) : PutBE32(p, v);
}

}  // namespace vx
