// Temporary-file store of file-stored images: regions are lent out as heap copies and written back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/PixelFormat.h"

namespace vx {

// Owns one temporary file (or an in-memory stand-in) and the heap copies of its regions that are
// lent out. No locks: one owner thread at a time.
class TVxFileBuffer {
 public:
  TVxFileBuffer();
  ~TVxFileBuffer();
  TVxFileBuffer(const TVxFileBuffer&) = delete;
  TVxFileBuffer& operator=(const TVxFileBuffer&) = delete;

  bool IsAllocated() const { return fSimFile != nullptr; }
  // A file of InSize bytes in the configured temporary folder named Descriptor-XXXXXXXX.tmp
  // (UseDisk), or a memory stream. Releases an existing allocation first. False when it cannot be had.
  bool AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk);
  bool ReAllocateFile(int64_t NewSize);
  // Writes back and frees every mapping, then drops the file.
  void DeAllocate();

  // A heap copy of InSize bytes at InPos, read from the store when DataAccess has vxdRead (otherwise its
  // contents are undefined). Null when the copy cannot be allocated.
  uint8_t* Map(int64_t InPos, int64_t InSize, TVxDataAccess DataAccess);
  // Writes the mapping back when it was made with vxdWrite, then frees it.
  void UnMap(const void* ptr);
  // Releases the mappings from the last to the first.
  void UnMapAll();
  // Copies InSize bytes at InPos into Dest's store at the same position, 1 MiB at a time.
  bool CopyTo(TVxFileBuffer& Dest, int64_t InPos, int64_t InSize);

  const std::string& FileName() const { return fFileName; }
  int64_t Size() const;
  int MappingCount() const { return static_cast<int>(fMapped.size()); }

  class Store;  // the backing stream: a temporary file or memory

 private:
  struct Mapping {
    int64_t Pos;
    int64_t Size;
    std::unique_ptr<uint8_t[]> Data;
    TVxDataAccess Access;
  };
  void Release(size_t index);

  std::unique_ptr<Store> fSimFile;
  std::string fFileName;
  std::vector<Mapping> fMapped;
};

}  // namespace vx
