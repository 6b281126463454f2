// A growable byte buffer that reserves a block ahead, for decoders that add one byte at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/common/Stream.h"

namespace vx {

class TVxByteArray {
 public:
  // InitBlockSize below 1 counts as 1.
  explicit TVxByteArray(int InitBlockSize);

  uint8_t* Data() { return fData.data(); }
  const uint8_t* Data() const { return fData.data(); }
  int64_t Size() const { return fSize; }
  // Growing past the reservation reserves the new size plus a block; shrinking more than a block below it
  // gives the room back the same way. The bytes in use are kept.
  void SetSize(int64_t Value);
  int64_t Reserved() const { return static_cast<int64_t>(fData.size()); }
  int BlockSize() const { return fBlockSize; }

  void AddByte(uint8_t v);
  void Clear();
  // Reads up to Count bytes from the stream onto the end; the bytes read. Count is cut to what the stream
  // holds before anything grows, so a declared length cannot make it reserve more than is there; nothing
  // is read when the array would pass the per-image byte limit.
  int64_t AppendFromStream(TStream& Stream, int64_t Count);

 private:
  std::vector<uint8_t> fData;  // the reservation
  int64_t fSize = 0;
  int fBlockSize;
};

}  // namespace vx
