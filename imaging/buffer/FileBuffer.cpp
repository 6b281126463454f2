// Temporary-file store: the file or memory stream underneath and the write-back of lent regions.
#include "imaging/buffer/FileBuffer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "imaging/buffer/GlobalSettings.h"
#include "platform/TempFiles.h"

namespace vx {

// Byte-addressed backing stream: each operation reports failure with false rather than throwing.
class TVxFileBuffer::Store {
 public:
  virtual ~Store() = default;
  virtual int64_t Size() const = 0;
  virtual bool SetSize(int64_t size) = 0;
  virtual bool ReadAt(int64_t pos, void* data, int64_t count) const = 0;
  virtual bool WriteAt(int64_t pos, const void* data, int64_t count) = 0;
};

namespace {

class DiskStore : public TVxFileBuffer::Store {
 public:
  explicit DiskStore(std::unique_ptr<platform::TempFile> file) : file_(std::move(file)) {}
  int64_t Size() const override { return static_cast<int64_t>(file_->Size()); }
  // Negative sizes are rejected before the cast to unsigned, where -1 would become a huge size.
  bool SetSize(int64_t size) override { return size >= 0 && file_->SetSize(static_cast<uint64_t>(size)); }
  bool ReadAt(int64_t pos, void* data, int64_t count) const override {
    return pos >= 0 && count >= 0 &&
           file_->ReadAt(static_cast<uint64_t>(pos), data, static_cast<uint64_t>(count));
  }
  bool WriteAt(int64_t pos, const void* data, int64_t count) override {
    return pos >= 0 && count >= 0 &&
           file_->WriteAt(static_cast<uint64_t>(pos), data, static_cast<uint64_t>(count));
  }

 private:
  std::unique_ptr<platform::TempFile> file_;
};

class MemoryStore : public TVxFileBuffer::Store {
 public:
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  // resize may throw when memory or the size limit is exceeded; the exception becomes false so
  // callers see an ordinary failure. Any bytes added are zero.
  bool SetSize(int64_t size) override {
    if (size < 0) {
      return false;
    }
    try {
      data_.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  bool ReadAt(int64_t pos, void* data, int64_t count) const override {
    if (pos < 0 || count < 0) {
      return false;
    }
    // have is the part of the request inside the data. Size 100, pos 90 and count 20 give have 10:
    // 10 bytes are copied, 10 zeroed, and the result is false.
    int64_t have = std::clamp<int64_t>(Size() - pos, 0, count);
    if (have > 0) {
      std::memcpy(data, data_.data() + pos, static_cast<size_t>(have));
    }
    std::memset(static_cast<uint8_t*>(data) + have, 0, static_cast<size_t>(count - have));
    return have == count;
  }
  bool WriteAt(int64_t pos, const void* data, int64_t count) override {
    // A write past the end first grows the stream; any gap before pos is zero-filled by the
    // resize.
    if (pos < 0 || count < 0 || (pos + count > Size() && !SetSize(pos + count))) {
      return false;
    }
    std::memcpy(data_.data() + pos, data, static_cast<size_t>(count));
    return true;
  }

 private:
  std::vector<uint8_t> data_;
};

// One MiB, the largest piece CopyTo moves at a time.
constexpr int64_t kCopyChunk = 1048576;

}  // namespace

TVxFileBuffer::TVxFileBuffer() = default;

TVxFileBuffer::~TVxFileBuffer() {
  // Outstanding mappings are written back before the store is dropped.
  DeAllocate();
}

int64_t TVxFileBuffer::Size() const {
  return fSimFile ? fSimFile->Size() : 0;
}

bool TVxFileBuffer::AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk) {
  // The old allocation is released first, so a failed call leaves the buffer unallocated.
  DeAllocate();
  if (InSize < 0) {
    return false;
  }
  if (UseDisk) {
    // An empty configured folder falls back to the system temporary folder.
    std::string folder = GetGlobalSettings().DefTempPath();
    if (folder.empty()) {
      folder = platform::SystemTempFolder();
    }
    auto file = platform::TempFile::Create(folder, Descriptor, static_cast<uint64_t>(InSize));
    if (!file) {
      return false;
    }
    // Only disk stores have a name; a memory store leaves it empty.
    fFileName = file->Name();
    fSimFile = std::make_unique<DiskStore>(std::move(file));
    return true;
  }
  auto mem = std::make_unique<MemoryStore>();
  if (!mem->SetSize(InSize)) {
    return false;
  }
  fSimFile = std::move(mem);
  return true;
}

bool TVxFileBuffer::ReAllocateFile(int64_t NewSize) {
  // Without an allocation there is nothing to resize, and false is returned.
  return fSimFile && fSimFile->SetSize(NewSize);
}

void TVxFileBuffer::DeAllocate() {
  if (!fSimFile) {
    return;
  }
  // Mappings are released while the store still exists so their write-back reaches it.
  UnMapAll();
  // The file's directory entry went when it was made; closing it frees the space.
  fSimFile.reset();
  fFileName.clear();
}

uint8_t* TVxFileBuffer::Map(int64_t InPos, int64_t InSize, TVxDataAccess DataAccess) {
  // Negative positions, empty sizes and sizes beyond size_t are refused with null.
  if (InPos < 0 || InSize <= 0 || static_cast<uint64_t>(InSize) > SIZE_MAX) {
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> data;
  try {
    // The bytes stay uninitialised unless read below. The read's result is not checked; a short
    // read from memory leaves zeros past the end.
    data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(InSize));
  } catch (const std::exception&) {
    return nullptr;
  }
  if (fSimFile && HasAccess(DataAccess, vxdRead)) {
    fSimFile->ReadAt(InPos, data.get(), InSize);
  }
  // The address is taken before the move; moving a unique_ptr keeps its heap block, so p stays
  // valid when the vector reallocates.
  uint8_t* p = data.get();
  try {
    // If push_back throws, data still owns the copy and frees it on return.
    fMapped.push_back(Mapping{InPos, InSize, std::move(data), DataAccess});
  } catch (const std::exception&) {
    return nullptr;
  }
  return p;
}

void TVxFileBuffer::Release(size_t index) {
  // The write-back result is ignored, and the entry is removed either way.
  Mapping& m = fMapped[index];
  if (fSimFile && HasAccess(m.Access, vxdWrite)) {
    fSimFile->WriteAt(m.Pos, m.Data.get(), m.Size);
  }
  fMapped.erase(fMapped.begin() + static_cast<std::ptrdiff_t>(index));
}

void TVxFileBuffer::UnMap(const void* ptr) {
  // Linear search by address; a pointer that is not lent out is ignored.
  for (size_t i = 0; i < fMapped.size(); ++i) {
    if (fMapped[i].Data.get() == ptr) {
      Release(i);
      return;
    }
  }
}

void TVxFileBuffer::UnMapAll() {
  while (!fMapped.empty()) {
    // Releasing from the end means erase shifts nothing. Where mappings overlap, the earliest one
    // is written back last and its bytes remain.
    Release(fMapped.size() - 1);
  }
}

bool TVxFileBuffer::CopyTo(TVxFileBuffer& Dest, int64_t InPos, int64_t InSize) {
  if (!fSimFile || !Dest.fSimFile || InPos < 0 || InSize < 0) {
    return false;
  }
  // Both sides' lent regions are written back first, so the copy reads and writes current store
  // contents.
  UnMapAll();
  Dest.UnMapAll();
  std::vector<uint8_t> chunk;
  try {
    // The chunk is at most 1 MiB: 2.5 MiB moves as 1, 1 and 0.5 MiB.
    chunk.resize(static_cast<size_t>(std::min(InSize, kCopyChunk)));
  } catch (const std::exception&) {
    return false;
  }
  bool ok = true;
  for (int64_t done = 0; done < InSize;) {
    int64_t n = std::min(InSize - done, kCopyChunk);
    // A failed read is remembered but the copy goes on, since memory reads zero-fill. A failed
    // write stops the copy at once.
    ok = fSimFile->ReadAt(InPos + done, chunk.data(), n) && ok;
    if (!Dest.fSimFile->WriteAt(InPos + done, chunk.data(), n)) {
      return false;
    }
    done += n;
  }
  return ok;
}

}  // namespace vx
