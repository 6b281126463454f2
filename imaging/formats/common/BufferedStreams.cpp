// Buffered read and write wrappers.
#include "imaging/formats/common/BufferedStreams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/buffer/Numeric.h"

namespace vx {

// The buffer is at least one byte long, the underlying size is read only once, and the first block
// is loaded right away.
TVxBufferedReadStream::TVxBufferedReadStream(TStream& InputStream, int BufferSize, bool UseRelativePosition)
    : fStream(&InputStream), fBufferSize(std::max(BufferSize, 1)) {
  fPosition = fStream->Position();
  fRelativePosition = UseRelativePosition ? fPosition : 0;
  fSize = fStream->Size();
  fMemory = std::make_unique<uint8_t[]>(static_cast<size_t>(fBufferSize));
  Refill();
}

void TVxBufferedReadStream::Refill() {
  // After a refill, the buffer always starts at fPosition.
  fPositionBuf = 0;
  int64_t want = std::min<int64_t>(fBufferSize, fSize - fPosition);
  if (want <= 0) {
    return;
  }
  // A seek that does not reach fPosition counts as nothing read.
  int64_t got = fStream->Seek(fPosition, soBeginning) == fPosition ? fStream->Read(fMemory.get(), want) : 0;
  if (got < want) {
    // The underlying stream ended before the size it gave: what is missing is past the end, never
    // stale buffer bytes.
    fSize = fPosition + std::max<int64_t>(got, 0);
  }
}

int64_t TVxBufferedReadStream::Read(void* Buffer, int64_t Count) {
  fOverPosition = false;
  // A request past the end is cut to what remains and flagged, and at the end it returns 0.
  if (Count > fSize - fPosition) {
    fOverPosition = true;
    Count = fSize - fPosition;
  }
  if (Count <= 0) {
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  // Single-byte reads skip the copy loop and refill only when the buffer is used up.
  if (Count == 1) {
    if (fPositionBuf >= fBufferSize) {
      Refill();
      if (fPosition >= fSize) {
        fOverPosition = true;
        return 0;
      }
    }
    *out = fMemory[fPositionBuf++];
    ++fPosition;
    return 1;
  }
  int64_t done = 0;
  while (done < Count) {
    if (fPositionBuf >= fBufferSize) {
      Refill();
    }
    // Each copy is bounded by what is left of the request, the bytes left in the buffer and the
    // bytes left before the end.
    int64_t n = std::min({Count - done, int64_t{fBufferSize - fPositionBuf}, fSize - fPosition});
    if (n <= 0) {
      fOverPosition = true;
      break;
    }
    std::memcpy(out + done, fMemory.get() + fPositionBuf, static_cast<size_t>(n));
    done += n;
    fPositionBuf += static_cast<int>(n);
    fPosition += n;
  }
  return done;
}

int64_t TVxBufferedReadStream::Write(const void*, int64_t) {
  throw EStreamError("TVxBufferedReadStream cannot write!");
}

int64_t TVxBufferedReadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  fOverPosition = false;
  // From the end the offset counts backwards.
  int64_t delta = Offset;
  if (Origin == soEnd) {
    // Negating the smallest int64 would overflow, so the largest is used in its place.
    delta = Offset == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -Offset;
  }
  // Example: with the relative start at 100 and a size of 1000, Seek(10, soBeginning) goes to 110
  // and returns 10, and Seek(5, soEnd) goes to 995 and returns 895.
  const int64_t base = Origin == soBeginning ? fRelativePosition : (Origin == soCurrent ? fPosition : fSize);
  int64_t target = 0;
  // A sum that overflows lands at 0 or at the end, depending on the sign of delta.
  if (!CheckedAdd(base, delta, target)) {
    target = delta < 0 ? 0 : fSize;
  }
  if (target >= fSize) {
    target = fSize;
    fOverPosition = true;
  }
  target = std::max(target, fRelativePosition);
  // inBuffer is the target's offset from the buffer's first byte, so a target inside the loaded
  // block only moves fPositionBuf, with no new read.
  int64_t inBuffer = target - fPosition + fPositionBuf;
  if (inBuffer >= 0 && inBuffer < fBufferSize) {
    fPositionBuf = static_cast<int>(inBuffer);
    fPosition = target;
  } else {
    fPosition = target;
    Refill();
  }
  return fPosition - fRelativePosition;
}

TVxBufferedWriteStream::TVxBufferedWriteStream(TStream& InputStream, int BufferSize)
    : fStream(&InputStream), fBufferSize(std::max(BufferSize, 1)) {
  fMemory = std::make_unique<uint8_t[]>(static_cast<size_t>(fBufferSize));
}

TVxBufferedWriteStream::~TVxBufferedWriteStream() {
  Flush();
}

bool TVxBufferedWriteStream::Flush() {
  // Once a flush has failed, nothing more is written and pending bytes are dropped.
  if (fBufferPos > 0 && !fFailed) {
    fFailed = fStream->Write(fMemory.get(), fBufferPos) != fBufferPos;
  }
  fBufferPos = 0;
  return !fFailed;
}

int64_t TVxBufferedWriteStream::Write(const void* Buffer, int64_t Count) {
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count && !fFailed) {
    // Each step fills at most the room left in the buffer.
    int n = static_cast<int>(std::min<int64_t>(Count - done, fBufferSize - fBufferPos));
    std::memcpy(fMemory.get() + fBufferPos, in + done, static_cast<size_t>(n));
    fBufferPos += n;
    done += n;
    if (fBufferPos == fBufferSize && !Flush()) {
      // The bytes of this call that were in the lost buffer did not arrive.
      return done - n;
    }
  }
  return done;
}

int64_t TVxBufferedWriteStream::Read(void*, int64_t) {
  throw EStreamError("TVxBufferedWriteStream cannot read!");
}

int64_t TVxBufferedWriteStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Origin == soCurrent && Offset == 0) {
    // The reported position counts the bytes still pending in the buffer, without flushing them.
    return fStream->Seek(0, soCurrent) + fBufferPos;
  }
  Flush();
  return fStream->Seek(Offset, Origin);
}

int64_t TVxBufferedWriteStream::Size() {
  // Flushing first makes the size include the pending bytes.
  Flush();
  return fStream->Size();
}

}  // namespace vx
