// Growable byte buffer with block-wise reservation.
#include "imaging/formats/common/ByteArray.h"

#include <algorithm>
#include <cstring>

#include "imaging/buffer/Numeric.h"

namespace vx {

TVxByteArray::TVxByteArray(int InitBlockSize) : fBlockSize(std::max(InitBlockSize, 1)) {
  // Starts with one block reserved and a size of 0.
  fData.resize(static_cast<size_t>(fBlockSize));
}

void TVxByteArray::SetSize(int64_t Value) {
  Value = std::max<int64_t>(Value, 0);
  const int64_t reserved = Reserved();
  // Example: with a block of 16 and a reservation of 16, SetSize(17) reserves 33, and shrinking
  // back to 0 reserves 16 again.
  if (Value > reserved || Value < reserved - fBlockSize) {
    std::vector<uint8_t> room(static_cast<size_t>(Value + fBlockSize));
    // Only the bytes in use in both the old and new size are copied; any new bytes stay zero.
    std::memcpy(room.data(), fData.data(), static_cast<size_t>(std::min(fSize, Value)));
    fData.swap(room);
  }
  fSize = Value;
}

void TVxByteArray::AddByte(uint8_t v) {
  SetSize(fSize + 1);
  fData[static_cast<size_t>(fSize - 1)] = v;
}

void TVxByteArray::Clear() {
  // Swapping with a fresh vector gives back any larger reservation.
  std::vector<uint8_t>(static_cast<size_t>(fBlockSize)).swap(fData);
  fSize = 0;
}

int64_t TVxByteArray::AppendFromStream(TStream& Stream, int64_t Count) {
  Count = std::min(Count, Stream.Size() - Stream.Position());
  uint64_t bytes = 0;
  // The new total is checked with ImageBytes before anything grows.
  if (Count <= 0 || !ImageBytes(fSize + Count, 1, bytes)) {
    return 0;
  }
  const int64_t start = fSize;
  SetSize(start + Count);
  int64_t got = std::max<int64_t>(Stream.Read(fData.data() + start, Count), 0);
  // A short or failed read shrinks the size to what actually arrived.
  SetSize(start + got);
  return got;
}

}  // namespace vx
