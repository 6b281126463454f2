// IPTC list: items, and the standard buffer read and written with every length checked.
#include "imaging/formats/metadata/IPTCInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "imaging/formats/common/ByteOrder.h"

namespace vx {

namespace {

constexpr uint8_t kTagMarker = 0x1C;
constexpr std::string_view kPhotoshop{"Photoshop 3.0\0", 14};
constexpr std::string_view kIPTCResource{"8BIM\x04\x04", 6};
constexpr size_t kHeaderSize = 26;  // signature, resource type and id, empty name, count
constexpr uint8_t kRecordVersion[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
constexpr uint32_t kLongLength = 32768;

bool Skipped(int32_t record, int32_t dataSet, size_t length) {
  return length == 0 || (record == 2 && dataSet == 0);
}

// Where the datasets of a buffer with the Photoshop header begin: after the IPTC resource's id, its
// padded name and its count. Skipping the fields by their lengths, rather than looking for the first
// 0x1C, keeps a count whose bytes hold 0x1C from being taken for a dataset. The buffer's end when there
// is no IPTC resource.
size_t PhotoshopDataStart(std::string_view buf) {
  size_t id = buf.find(kIPTCResource, kPhotoshop.size() - 1);
  if (id == std::string_view::npos) {
    return buf.size();
  }
  size_t name = id + kIPTCResource.size();
  if (name >= buf.size()) {
    return buf.size();
  }
  // A name of n characters takes 1 + n bytes, padded to an even count.
  size_t nameBytes = (static_cast<size_t>(static_cast<uint8_t>(buf[name])) + 2) & ~size_t{1};
  return std::min(buf.size(), name + nameBytes + 4);
}

}  // namespace

int TVxIPTCInfoList::AddBufferItem(int ARecordNumber, int ADataSet, const void* Buffer,
                                   uint32_t BufferLength) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  fItems.push_back(
      Item{ARecordNumber, ADataSet, p ? std::vector<uint8_t>(p, p + BufferLength) : std::vector<uint8_t>()});
  fUserChanged = true;
  return Count() - 1;
}

int TVxIPTCInfoList::GetRecordNumber(int idx) const {
  return Valid(idx) ? fItems[static_cast<size_t>(idx)].RecordNumber : 0;
}

int TVxIPTCInfoList::GetDataSet(int idx) const {
  return Valid(idx) ? fItems[static_cast<size_t>(idx)].DataSet : 0;
}

const uint8_t* TVxIPTCInfoList::GetBuffer(int idx) const {
  return Valid(idx) && !fItems[static_cast<size_t>(idx)].Data.empty()
             ? fItems[static_cast<size_t>(idx)].Data.data()
             : nullptr;
}

uint32_t TVxIPTCInfoList::GetLength(int idx) const {
  return Valid(idx) ? static_cast<uint32_t>(fItems[static_cast<size_t>(idx)].Data.size()) : 0;
}

void TVxIPTCInfoList::Clear() {
  fItems.clear();
  fUserChanged = true;
}

void TVxIPTCInfoList::Assign(const TVxIPTCInfoList* Source) {
  if (!Source) {
    return;
  }
  if (Source != this) {
    fItems = Source->fItems;
  }
  fUserChanged = true;
}

bool TVxIPTCInfoList::SaveToStandardBuffer(std::vector<uint8_t>& Buffer, bool WriteHeader) const {
  Buffer.clear();
  if (fItems.empty()) {
    return true;
  }
  uint64_t datasets = WriteHeader ? 0 : sizeof kRecordVersion;
  for (const Item& it : fItems) {
    if (!Skipped(it.RecordNumber, it.DataSet, it.Data.size())) {
      datasets += (it.Data.size() < kLongLength ? 5 : 9) + it.Data.size();
    }
  }
  if (WriteHeader && datasets > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  const uint64_t written = (WriteHeader ? kHeaderSize : 0) + datasets;
  Buffer.assign(static_cast<size_t>(written + written % 2), 0);  // the padding byte stays 0
  uint8_t* out = Buffer.data();
  if (WriteHeader) {
    std::memcpy(out, kPhotoshop.data(), kPhotoshop.size());
    std::memcpy(out + kPhotoshop.size(), kIPTCResource.data(), kIPTCResource.size());
    PutBE32(out + 22, static_cast<uint32_t>(datasets));  // the name's two zero bytes stand before it
    out += kHeaderSize;
  } else {
    std::memcpy(out, kRecordVersion, sizeof kRecordVersion);
    out += sizeof kRecordVersion;
  }
  for (const Item& it : fItems) {
    if (Skipped(it.RecordNumber, it.DataSet, it.Data.size())) {
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(it.Data.size());
    out[0] = kTagMarker;
    out[1] = static_cast<uint8_t>(it.RecordNumber);
    out[2] = static_cast<uint8_t>(it.DataSet);
    if (n < kLongLength) {
      PutBE16(out + 3, static_cast<uint16_t>(n));
      out += 5;
    } else {
      out[3] = 0x80;
      out[4] = 0x04;
      PutBE32(out + 5, n);
      out += 9;
    }
    std::memcpy(out, it.Data.data(), n);
    out += n;
  }
  return true;
}

bool TVxIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, size_t BufferLength) {
  Clear();
  if (BufferLength == 0 || !Buffer) {
    return false;
  }
  const uint8_t* b = static_cast<const uint8_t*>(Buffer);
  const std::string_view view(static_cast<const char*>(Buffer), BufferLength);
  const size_t end = BufferLength;
  size_t pos = view.starts_with(kPhotoshop.substr(0, 13)) ? PhotoshopDataStart(view) : 0;

  while (pos < end && b[pos] != kTagMarker) {
    ++pos;
  }
  while (pos + 1 < end && b[pos + 1] == kTagMarker) {
    ++pos;
  }

  while (pos < end && b[pos] == kTagMarker && end - pos >= 5) {
    const uint8_t record = b[pos + 1];
    const uint8_t dataSet = b[pos + 2];
    uint64_t length = 0;
    size_t start = 0;
    if (b[pos + 3] & 0x80) {
      // Extended form: the low 15 bits give the count of length bytes that follow; only 4 is meaningful.
      const uint16_t lengthBytes = GetBE16(b + pos + 3) & 0x7FFF;
      if (lengthBytes != 4 || end - pos < 9) {
        break;
      }
      length = GetBE32(b + pos + 5);
      start = pos + 9;
    } else {
      length = GetBE16(b + pos + 3);
      start = pos + 5;
    }
    if (length > end - start) {
      break;
    }
    AddBufferItem(record, dataSet, b + start, static_cast<uint32_t>(length));
    pos = start + static_cast<size_t>(length);
  }
  fUserChanged = false;
  return !fItems.empty();
}

}  // namespace vx
