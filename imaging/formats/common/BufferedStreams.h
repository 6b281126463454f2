// Read and write wrappers that turn a codec's small pieces into large transfers of a slower stream.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/formats/common/Stream.h"

namespace vx {

// Reads through a buffer. The underlying stream is not owned and must outlive the wrapper; its size is
// taken once, at creation. Reading past the end is not an error: the read is cut and OverPosition says so.
class TVxBufferedReadStream : public TStream {
 public:
  // With UseRelativePosition the underlying stream's current position counts as 0 of this stream.
  TVxBufferedReadStream(TStream& InputStream, int BufferSize, bool UseRelativePosition);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises EStreamError.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // soEnd counts backwards: the target is the size minus Offset, so Offset 0 is the end. Targets before
  // this stream's 0 land on 0; targets at or beyond the end land on the end and set OverPosition.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fSize - fRelativePosition; }

  // Set when the last read or seek was cut at the end.
  bool OverPosition() const { return fOverPosition; }

 private:
  void Refill();

  TStream* fStream;
  int fBufferSize;
  std::unique_ptr<uint8_t[]> fMemory;
  int64_t fPosition = 0;  // in the underlying stream
  int fPositionBuf =
      0;  // next byte in the buffer, which holds the underlying bytes from fPosition - fPositionBuf
  int64_t fSize = 0;
  int64_t fRelativePosition = 0;
  bool fOverPosition = false;
};

// Writes through a buffer; bytes reach the underlying stream (not owned) only when the buffer is flushed:
// when it fills, on Seek, on Flush and on destruction. A flush the underlying stream does not take in full
// fails the wrapper for good: Write returns fewer bytes than asked from then on and Flush returns false.
// Writers call Flush at their end and fail when it does; the destructor's flush cannot report.
class TVxBufferedWriteStream : public TStream {
 public:
  TVxBufferedWriteStream(TStream& InputStream, int BufferSize);
  ~TVxBufferedWriteStream() override;

  // The bytes taken: Count, or fewer once a flush has failed.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Raises EStreamError.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Flushes, then the underlying stream's seek. Asking for the current position does not flush.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

  // False when this or an earlier flush lost bytes.
  bool Flush();
  bool Failed() const { return fFailed; }

 private:
  TStream* fStream;
  std::unique_ptr<uint8_t[]> fMemory;
  int fBufferSize;
  int fBufferPos = 0;
  bool fFailed = false;
};

}  // namespace vx
