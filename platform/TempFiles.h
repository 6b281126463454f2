// Private temporary files that vanish with the process: created exclusively, unlinked at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace vx::platform {

// The system temporary folder ($TMPDIR, else /tmp), ending with a separator.
std::string SystemTempFolder();

// Folder + Descriptor + "-" + eight upper-case hex digits of Number + ".tmp"; a separator is put
// after Folder when it has none.
std::string TemporaryFileName(const std::string& folder, const std::string& descriptor, uint32_t number);

// A read-write file of mode 0600 whose directory entry is removed as soon as it is made, so nothing is
// left behind even when the process is killed. The name stays known for messages.
class TempFile {
 public:
  // Draws names until one is free (O_CREAT | O_EXCL), then reserves Size bytes on disk so that a full
  // disk shows here and not at a later write. Null on failure (errno tells why).
  static std::unique_ptr<TempFile> Create(const std::string& folder, const std::string& descriptor,
                                          uint64_t size);
  // Takes ownership of an open descriptor.
  TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Name() const { return name_; }
  uint64_t Size() const { return size_; }
  // Grows (reserving the space) or shrinks the file.
  bool SetSize(uint64_t size);
  // Reads Count bytes at Pos; what lies past the end reads as zeros (and gives false).
  bool ReadAt(uint64_t pos, void* data, uint64_t count) const;
  bool WriteAt(uint64_t pos, const void* data, uint64_t count);

 private:
  int fd_;
  std::string name_;
  uint64_t size_ = 0;
};

// Test hook: the next names are drawn from this sequence instead of at random (empty: random again).
void SetTemporaryNameSequenceForTests(std::initializer_list<uint32_t> numbers);

}  // namespace vx::platform
