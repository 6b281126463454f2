// IPTC-NAA records (IIM datasets) of a file, carried raw from a load to the next save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx {

// Accessors given an index outside the list read and change nothing.
class TVxIPTCInfoList {
 public:
  int Count() const { return static_cast<int>(fItems.size()); }
  // Appends a copy of the value; its index.
  int AddBufferItem(int ARecordNumber, int ADataSet, const void* Buffer, uint32_t BufferLength);
  int GetRecordNumber(int idx) const;
  int GetDataSet(int idx) const;
  // The value's bytes (null outside the list or for an empty value) and their count.
  const uint8_t* GetBuffer(int idx) const;
  uint32_t GetLength(int idx) const;
  void Clear();
  // Copies of the source's items in order; nothing for a null source.
  void Assign(const TVxIPTCInfoList* Source);

  // Set by every change of the list, cleared when a standard buffer has been read.
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool v) { fUserChanged = v; }

  // The standard buffer of the list: with WriteHeader as a Photoshop IPTC resource, else led by the
  // record version 2:0. An empty list gives an empty buffer. False (and an empty buffer) when the datasets
  // do not fit the resource's 32-bit count.
  bool SaveToStandardBuffer(std::vector<uint8_t>& Buffer, bool WriteHeader) const;
  // Replaces the list by the datasets of a standard buffer, with or without the Photoshop header; true
  // when at least one was read. A dataset that does not lie whole inside the buffer ends the reading;
  // the ones before it stay.
  bool LoadFromStandardBuffer(const void* Buffer, size_t BufferLength);

 private:
  struct Item {
    int32_t RecordNumber;
    int32_t DataSet;
    std::vector<uint8_t> Data;
  };
  bool Valid(int idx) const { return idx >= 0 && idx < Count(); }
  std::vector<Item> fItems;
  bool fUserChanged = false;
};

}  // namespace vx
