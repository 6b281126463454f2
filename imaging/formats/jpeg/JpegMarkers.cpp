// ICC chunk sets and the Photoshop resolution resource inside JPEG markers.
#include <cstring>

#include "imaging/formats/jpeg/JpegPrivate.h"

namespace vx {

namespace {

constexpr char kICCSignature[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

bool IsICCMarker(const uint8_t* Data, size_t Length) {
  return Data != nullptr && Length >= sizeof kICCSignature &&
         std::memcmp(Data, kICCSignature, sizeof kICCSignature) == 0;
}

bool TJpegICCChunks::Add(const uint8_t* Data, size_t Length) {
  // A spoiled set answers true to every later call so the caller stops walking; a marker that is
  // not ICC leaves the set unchanged and returns false.
  if (fSpoiled || !IsICCMarker(Data, Length)) {
    return fSpoiled;
  }
  // The 12 signature bytes are present here, but a payload of 12 or 13 bytes lacks the sequence
  // number or the count.
  if (Length < kICCChunkHeader) {
    fSpoiled = true;
    return true;
  }
  const int seq = Data[12];
  const int count = Data[13];
  // The first chunk fixes the count and sizes both vectors. A count of 0 leaves them empty, and
  // the check below then spoils the set.
  if (fCount == 0) {
    fCount = count;
    fChunks.assign(static_cast<size_t>(count), {});
    fSeen.assign(static_cast<size_t>(count), false);
  }
  if (count != fCount || seq == 0 || seq > count || fSeen[static_cast<size_t>(seq - 1)]) {
    fSpoiled = true;
    return true;
  }
  fSeen[static_cast<size_t>(seq - 1)] = true;
  fChunks[static_cast<size_t>(seq - 1)].assign(Data + kICCChunkHeader, Data + Length);
  ++fReceived;
  // With a count of 3, the call that stores the third distinct sequence number returns true.
  return fReceived == fCount;
}

bool TJpegICCChunks::Join(std::vector<uint8_t>& Profile) const {
  Profile.clear();
  if (fSpoiled || fCount == 0 || fReceived != fCount) {
    return false;
  }
  // Chunks sit at index seq - 1, so vector order is sequence order, whatever order the markers
  // came in.
  for (const auto& chunk : fChunks) {
    Profile.insert(Profile.end(), chunk.begin(), chunk.end());
  }
  return !Profile.empty();
}

bool RefreshResolutionResource(uint8_t* Data, size_t Length, int32_t DpiX, int32_t DpiY) {
  static constexpr char kHeader[] = "Photoshop 3.0";  // with its terminating zero: 14 bytes
  static constexpr uint16_t kResolutionId = 0x03ED;
  if (Data == nullptr) {
    return false;
  }
  // Resources follow one another: "8BIM", the id, a name of a length byte and its text padded to an even
  // size, the 32-bit data size and the data padded to an even size.
  size_t at =
      Length >= sizeof kHeader && std::memcmp(Data, kHeader, sizeof kHeader) == 0 ? sizeof kHeader : 0;
  while (at + 4 + 2 + 2 + 4 <= Length && std::memcmp(Data + at, "8BIM", 4) == 0) {
    const uint16_t id = static_cast<uint16_t>((Data[at + 4] << 8) | Data[at + 5]);
    // The length byte plus its text, rounded up to an even size: a name of length 0 takes 2 bytes,
    // one of length 5 takes 6.
    const size_t nameBytes = (size_t{Data[at + 6]} + 2) & ~size_t{1};
    const size_t sizeAt = at + 6 + nameBytes;
    if (sizeAt + 4 > Length) {
      return false;
    }
    const uint32_t size = (uint32_t{Data[sizeAt]} << 24) | (uint32_t{Data[sizeAt + 1]} << 16) |
                          (uint32_t{Data[sizeAt + 2]} << 8) | Data[sizeAt + 3];
    const size_t dataAt = sizeAt + 4;
    if (size > Length - dataAt) {
      return false;
    }
    if (id == kResolutionId) {
      if (size < 16) {
        return false;
      }
      uint8_t* p = Data + dataAt;
      // 16.16 fixed point, so 300 is stored as 0x012C0000, followed by two 16-bit fields set to 1.
      // The vertical value repeats this layout at offset 8.
      PutBE32(p, static_cast<uint32_t>(DpiX) << 16);
      PutBE16(p + 4, 1);
      PutBE16(p + 6, 1);
      PutBE32(p + 8, static_cast<uint32_t>(DpiY) << 16);
      PutBE16(p + 12, 1);
      PutBE16(p + 14, 1);
      return true;
    }
    // An odd data size takes one pad byte: a size of 5 moves the walk 6 bytes past dataAt.
    at = dataAt + size + (size & 1);
  }
  return false;
}

}  // namespace vx
