// A stream over one file on disk, opened or created by mode word.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/formats/common/Stream.h"

namespace vx {

// Mode words: access in the low two bits, sharing in bits 4 to 7, or fmCreate.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFF00;

// Opening an existing file accepts only a regular file: a FIFO, a device or a folder fails at once
// (the file is opened non-blocking, so a FIFO without a writer cannot hang the caller). fmCreate
// replaces an existing regular file and refuses anything else the same way. The sharing bits are
// checked for validity and otherwise advisory: nothing stops another process from opening the file.
// Descriptors are close-on-exec, so programs started later do not inherit open photos.
class TVxWideFileStream : public TStream {
 public:
  // EFCreateError "Cannot create file "%s". %s" for fmCreate, EFOpenError "Cannot open file "%s". %s"
  // otherwise, with the full path and the system's reason.
  TVxWideFileStream(const std::filesystem::path& FileName, uint16_t Mode);
  // Over a duplicate of Handle, an open regular file its owner keeps and writes under the name Name (a
  // temporary file of ours that has no name yet); the two share the position. EFCreateError naming Name
  // when it cannot be duplicated (too many open files): the descriptor's own name means nothing to a user.
  TVxWideFileStream(int Handle, const std::filesystem::path& Name);
  ~TVxWideFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // Stops at the first failing system write (a full disk, the file-size limit) and returns what went.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  bool SetSize(int64_t NewSize) override;

  int Handle() const { return fHandle; }

 private:
  int fHandle = -1;
};

}  // namespace vx
