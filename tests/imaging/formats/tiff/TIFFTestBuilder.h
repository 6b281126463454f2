// Builds small TIFF structures byte by byte, so a test can place every IFD and offset where it wants.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/common/ByteOrder.h"

namespace vxtest {

struct TiffEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  // The first value in the value field, as the type stores it (BYTE, SHORT or LONG).
  uint32_t Value;
};

struct TiffIFD {
  uint32_t Offset;
  std::vector<TiffEntry> Entries;
  uint32_t Next;
};

// The 8-byte header pointing at FirstIFD, then each IFD written at its offset; the file grows to fit
// (gaps are zero) and to MinSize.
inline std::vector<uint8_t> BuildTiff(bool Intel, uint32_t FirstIFD, const std::vector<TiffIFD>& IFDs,
                                      size_t MinSize = 0) {
  std::vector<uint8_t> out(8);
  vx::Put16(out.data(), Intel ? 0x4949 : 0x4D4D, true);
  vx::Put16(out.data() + 2, 42, Intel);
  vx::Put32(out.data() + 4, FirstIFD, Intel);
  for (const TiffIFD& ifd : IFDs) {
    const size_t end = ifd.Offset + 2 + ifd.Entries.size() * 12 + 4;
    if (out.size() < end) {
      out.resize(end);
    }
    uint8_t* p = out.data() + ifd.Offset;
    vx::Put16(p, static_cast<uint16_t>(ifd.Entries.size()), Intel);
    p += 2;
    for (const TiffEntry& e : ifd.Entries) {
      vx::Put16(p, e.Tag, Intel);
      vx::Put16(p + 2, e.Type, Intel);
      vx::Put32(p + 4, e.Count, Intel);
      if (e.Type == 1) {
        p[8] = static_cast<uint8_t>(e.Value);
      } else if (e.Type == 3) {
        vx::Put16(p + 8, static_cast<uint16_t>(e.Value), Intel);
      } else {
        vx::Put32(p + 8, e.Value, Intel);
      }
      p += 12;
    }
    vx::Put32(p, ifd.Next, Intel);
  }
  if (out.size() < MinSize) {
    out.resize(MinSize);
  }
  return out;
}

// A plain image IFD: width and height as SHORTs, and the extra entries given.
inline std::vector<TiffEntry> SizeEntries(uint32_t Width, uint32_t Height, std::vector<TiffEntry> More = {}) {
  std::vector<TiffEntry> entries{{256, 3, 1, Width}, {257, 3, 1, Height}};
  entries.insert(entries.end(), More.begin(), More.end());
  return entries;
}

}  // namespace vxtest
