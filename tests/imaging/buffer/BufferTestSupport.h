// Shared fixture of the image buffer tests: a private temporary folder and every global hook reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/PixelAllocator.h"
#include "platform/SystemInfo.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// Each test gets its own temporary folder as the buffer's default temp path, and TearDown puts
// every global override back to its default so tests do not depend on their order.
class BufferTest : public ::testing::Test {
 protected:
  // The path gets a trailing slash appended, so the setting ends in a separator.
  void SetUp() override { vx::GetGlobalSettings().SetDefTempPath(tmp_.Path().string() + "/"); }
  void TearDown() override {
    vx::platform::SetPixelAllocationHookForTests({});
    vx::platform::SetTotalPhysicalMemoryForTests(std::nullopt);
    vx::SetMaxImagePixels(vx::kDefaultMaxImagePixels);
    vx::SetMaxImageBytes(vx::kDefaultMaxImageBytes);
    vx::DestroySingletonInstance();
  }
  // Entries left in the temporary folder.
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    // Lists only the top level of the folder, so leftover storage files show up here by name.
    for (const auto& e : std::filesystem::directory_iterator(tmp_.Path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  TempDir tmp_;
};

// Storage kinds a test can force.
enum class Kind { Block, Fragments, File, Platform };

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::Block:
      return "Block";
    case Kind::Fragments:
      return "Fragments";
    case Kind::File:
      return "File";
    case Kind::Platform:
      return "Platform";
  }
  // Only reached for a value outside the four enumerators, such as one made by a cast.
  return "?";
}

// Sets the buffer and the allocator up so that the next allocation or move lands in Kind.
inline vx::TVxLocation Steer(vx::TVxBitmap& b, Kind k) {
  // Clears any hook left by an earlier Steer call, so Block, File and Platform do not inherit the
  // Fragments hook.
  vx::platform::SetPixelAllocationHookForTests({});
  switch (k) {
    case Kind::Block:
      // The largest possible minimum keeps every size below the file threshold, so storage stays
      // in memory.
      b.SetMinFileSize(std::numeric_limits<int64_t>::max());
      return vx::vxMemory;
    case Kind::Fragments:
      b.SetMinFileSize(std::numeric_limits<int64_t>::max());
      vx::platform::SetPixelAllocationHookForTests(
          [](uint64_t, vx::platform::PixelMemoryKind, vx::platform::PixelMemoryUse use) {
            // The hook answers true only for whole-block requests; IsKind(Fragments) then checks
            // that the buffer really ended up in fragments.
            return use == vx::platform::PixelMemoryUse::Block;
          });
      return vx::vxMemory;
    case Kind::File:
      // A minimum of zero lets any size qualify for file storage.
      b.SetMinFileSize(0);
      return vx::vxFile;
    case Kind::Platform:
      return vx::vxTBitmap;
  }
  return vx::vxMemory;
}

inline bool IsKind(const vx::TVxBitmap& b, Kind k) {
  switch (k) {
    case Kind::Block:
      // The non-null pointer tells a real single block apart from an empty buffer that also has no
      // fragments.
      return b.Location() == vx::vxMemory && b.FragmentsCount() == 0 && b.Memory() != nullptr;
    case Kind::Fragments:
      return b.Location() == vx::vxMemory && b.FragmentsCount() > 0;
    case Kind::File:
      return b.Location() == vx::vxFile && b.FileStore().IsAllocated();
    case Kind::Platform:
      return b.Location() == vx::vxTBitmap && !b.TBitmapScanlines().empty();
  }
  return false;
}

// Meaningful bytes of one row (padding excluded).
inline int64_t UsedBytes(const vx::TVxBitmap& b) {
  // Rounds bits up to whole bytes: width 5 at 1 bit gives (5 + 7) / 8 = 1, width 5 at 24 bits
  // gives 15.
  return (int64_t{b.Width()} * b.BitCount() + 7) / 8;
}

inline uint8_t PatternByte(int row, int64_t i, int seed) {
  // The sum wraps to 8 bits, and a different seed shifts every byte, so stale data from an earlier
  // write is caught. Row 0, byte 0, seed 0 gives 1.
  return static_cast<uint8_t>(row * 31 + i * 7 + seed * 13 + 1);
}

inline void WritePattern(vx::TVxBitmap& b, int seed) {
  int64_t n = UsedBytes(b);
  for (int row = 0; row < b.Height(); ++row) {
    uint8_t* p = b.GetScanLine(row);
    for (int64_t i = 0; i < n; ++i) {
      p[i] = PatternByte(row, i, seed);
    }
  }
}

// First mismatch as "row r byte i", or empty when every byte matches.
inline std::string CheckPattern(const vx::TVxBitmap& b, int seed) {
  int64_t n = UsedBytes(b);
  for (int row = 0; row < b.Height(); ++row) {
    const uint8_t* p = b.GetScanLine(row);
    // A missing row is reported rather than read.
    if (!p) {
      return "row " + std::to_string(row) + " null";
    }
    for (int64_t i = 0; i < n; ++i) {
      if (p[i] != PatternByte(row, i, seed)) {
        return "row " + std::to_string(row) + " byte " + std::to_string(i);
      }
    }
  }
  return "";
}

}  // namespace vxtest
