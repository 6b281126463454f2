// The byte-stream base every reader and writer works on, its errors, and the two memory streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vx {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  EStreamError(const std::string& Text, std::string Reason)
      : std::runtime_error(Text), fReason(std::move(Reason)) {}
  // The system's words alone, without the file's name; empty when the error has none.
  const std::string& Reason() const { return fReason; }

 private:
  std::string fReason;
};
// A file that cannot be opened or created; the text names the full path and the system's reason.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// An exact read or write that fell short.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Positions and sizes are 64-bit; Read and Write return the bytes moved, which may be fewer than asked
// (never negative). A stream belongs to one thread at a time.
class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();
  // False when the stream cannot take that size.
  virtual bool SetSize(int64_t NewSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  // Exactly Count bytes or EReadError / EWriteError.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
};

// A growable stream in memory that owns its bytes. Positions may lie past the end; a write there fills
// the gap with zeros. A write whose memory cannot be had writes nothing.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(fData.size()); }
  bool SetSize(int64_t NewSize) override;

  uint8_t* Memory() { return fData.data(); }
  const uint8_t* Memory() const { return fData.data(); }
  int64_t Size() const { return static_cast<int64_t>(fData.size()); }
  void Clear();

 private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

// A read-only view of a block someone else owns and keeps alive; it never allocates, resizes or frees it.
class TVxMemStream : public TStream {
 public:
  TVxMemStream(const void* Ptr, int64_t Size);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Writes nothing.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Negative targets stop at 0; targets past the end are kept and read nothing.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fSize; }
  // Does nothing: the block is not ours.
  bool SetSize(int64_t NewSize) override;

  const uint8_t* Memory() const { return fMemory; }

 private:
  const uint8_t* fMemory;
  int64_t fSize;
  int64_t fPosition = 0;
};

}  // namespace vx
