// The JPEG reader's and writer's own blocks: ICC chunk sets, the Photoshop resolution resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx {

// "ICC_PROFILE", its zero byte, the sequence number and the chunk count come before each chunk.
inline constexpr size_t kICCChunkHeader = 14;
// Profile bytes per APP2 marker when a profile is embedded.
inline constexpr size_t kICCChunkSize = 32000;

// The ICC chunks of a file's APP2 markers, collected in file order. A set that breaks the numbering
// (sequence 0, above the count, repeated, counts that differ) or holds a chunk shorter than its header is
// spoiled: nothing is joined, whatever follows.
class TJpegICCChunks {
 public:
  // One APP2 payload; markers that are not ICC chunks are ignored. True when the walk may stop: every
  // chunk of the set has come, or the set is spoiled.
  bool Add(const uint8_t* Data, size_t Length);
  // The profile in sequence order; false (Profile empty) when no complete, sound set was seen.
  bool Join(std::vector<uint8_t>& Profile) const;

 private:
  std::vector<std::vector<uint8_t>> fChunks;
  std::vector<bool> fSeen;
  int fCount = 0;
  int fReceived = 0;
  bool fSpoiled = false;
};

// True when the APP2 payload starts with the ICC signature (even when too short to hold a chunk).
bool IsICCMarker(const uint8_t* Data, size_t Length);

// Writes the resolution into the Photoshop resource "8BIM" 03ED of an APP13 payload in place, when the
// resource and its 16 data bytes lie inside the payload. False when nothing was written.
bool RefreshResolutionResource(uint8_t* Data, size_t Length, int32_t DpiX, int32_t DpiY);

}  // namespace vx
