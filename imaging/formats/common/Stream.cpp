// The stream base's exact transfers and the two memory streams.
#include "imaging/formats/common/Stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "imaging/buffer/Numeric.h"

namespace vx {

namespace {

// Base + Offset with the sum held in range: a hostile offset must not wrap a position around.
int64_t SaturatedAdd(int64_t base, int64_t offset) {
  int64_t r = 0;
  if (CheckedAdd(base, offset, r)) {
    return r;
  }
  // On overflow the sum pins to the limit on the offset's side.
  return offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      // The offset is used as it stands; the callers clamp negative targets to 0.
      return offset;
    case soCurrent:
      return SaturatedAdd(position, offset);
    case soEnd:
      return SaturatedAdd(size, offset);
  }
  // An origin outside the enumeration leaves the position unchanged.
  return position;
}

bool TryReserve(std::vector<uint8_t>& v, size_t n) {
  // Turns an allocation failure into false.
  try {
    v.reserve(n);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

int64_t TStream::Size() {
  // Measures by seeking to the end and back; this relies on Seek to soEnd returning the end
  // position.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

bool TStream::SetSize(int64_t) {
  return false;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // A Count of 0 or less does nothing and never throws.
  if (Count > 0 && Read(Buffer, Count) != Count) {
    throw EReadError("Stream read error");
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) {
    throw EWriteError("Stream write error");
  }
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  // For size 10, position 7 and Count 5 this reads 3 bytes. A position past the end or a negative
  // Count reads 0.
  int64_t n = std::clamp<int64_t>(Size() - fPosition, 0, std::max<int64_t>(Count, 0));
  if (n > 0) {
    std::memcpy(Buffer, fData.data() + fPosition, static_cast<size_t>(n));
    fPosition += n;
  }
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) {
    return 0;
  }
  int64_t end = 0;
  // A position plus count that overflows writes nothing.
  if (!CheckedAdd(fPosition, Count, end)) {
    return 0;
  }
  if (end > Size()) {
    // Doubling keeps a writer of many small pieces from copying the block each time.
    size_t want = static_cast<size_t>(end);
    if (want > fData.capacity()) {
      // Doubles the capacity unless doubling would overflow size_t. When the larger reserve fails,
      // the exact size is tried before giving up.
      size_t grown = fData.capacity() > std::numeric_limits<size_t>::max() / 2 ? want : fData.capacity() * 2;
      if (!TryReserve(fData, std::max(want, grown)) && !TryReserve(fData, want)) {
        return 0;
      }
    }
    // resize zero-fills any gap between the old end and a position past it.
    fData.resize(want);
  }
  std::memcpy(fData.data() + fPosition, Buffer, static_cast<size_t>(Count));
  fPosition = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  fPosition = std::max<int64_t>(SeekTarget(fPosition, Size(), Offset, Origin), 0);
  return fPosition;
}

bool TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) {
    return false;
  }
  try {
    fData.resize(static_cast<size_t>(NewSize));
  } catch (const std::exception&) {
    return false;
  }
  // Shrinking pulls a position that lay past the new end back to it.
  fPosition = std::min(fPosition, NewSize);
  return true;
}

void TMemoryStream::Clear() {
  // Swapping with an empty vector frees the capacity, not just the contents.
  std::vector<uint8_t>().swap(fData);
  fPosition = 0;
}

TVxMemStream::TVxMemStream(const void* Ptr, int64_t Size)
    : fMemory(static_cast<const uint8_t*>(Ptr)), fSize(Ptr ? std::max<int64_t>(Size, 0) : 0) {}

int64_t TVxMemStream::Read(void* Buffer, int64_t Count) {
  int64_t n = std::clamp<int64_t>(fSize - fPosition, 0, std::max<int64_t>(Count, 0));
  if (n > 0) {
    std::memcpy(Buffer, fMemory + fPosition, static_cast<size_t>(n));
    fPosition += n;
  }
  return n;
}

int64_t TVxMemStream::Write(const void*, int64_t) {
  return 0;
}

int64_t TVxMemStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  fPosition = std::max<int64_t>(SeekTarget(fPosition, fSize, Offset, Origin), 0);
  return fPosition;
}

bool TVxMemStream::SetSize(int64_t) {
  return false;
}

}  // namespace vx
