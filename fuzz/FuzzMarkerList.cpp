// Fuzzes the marker list with the APPn and COM segments a JPEG file carries (input: segments as in the
// file without their 0xFF: code, 16-bit big-endian length counting itself, payload) and checks the write
// order the sort promises.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "imaging/formats/metadata/MarkerList.h"

namespace {

bool IsIccChunk(const vx::TVxMarkerList& l, int i) {
  return l.GetMarkerType(i) == 0xE2 && l.GetMarkerLength(i) > 13 &&
         std::memcmp(l.GetMarkerData(i), "ICC_PROFILE", 12) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::TVxMarkerList list;
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t code = data[pos];
    size_t length = (size_t{data[pos + 1]} << 8) | data[pos + 2];
    length = length >= 2 ? length - 2 : 0;
    pos += 3;
    if (length > size - pos) {
      length = size - pos;
    }
    list.AddMarker(code, data + pos, length);
    pos += length;
  }
  int comments = 0;
  for (int i = 0; i < list.Count(); ++i) {
    comments += list.GetMarkerType(i) == 0xFE;
    vx::IsXMPMarker(list.GetMarkerData(i), list.GetMarkerLength(i));
  }
  const int count = list.Count();
  list.Sort();
  if (list.Count() != count) {
    __builtin_trap();
  }
  int lastSequence = -1;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0 && list.GetMarkerType(i - 1) > list.GetMarkerType(i)) {
      __builtin_trap();
    }
    if (IsIccChunk(list, i)) {
      if (list.GetMarkerData(i)[12] < lastSequence) {
        __builtin_trap();
      }
      lastSequence = list.GetMarkerData(i)[12];
    }
    comments -= list.GetMarkerType(i) == 0xFE;
  }
  if (comments != 0) {
    __builtin_trap();
  }
  std::vector<uint8_t> xmp;
  vx::BuildXMPMarker(std::string_view(reinterpret_cast<const char*>(data), size), xmp);
  return 0;
}
