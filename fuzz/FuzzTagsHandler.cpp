// Fuzzes the tag store with maker notes, which come from cameras inside EXIF data. Input: a flag byte
// (bit 0: the enclosing data is little-endian; the other bits: where the note starts, the enclosing TIFF
// header being at 0), then the stream. The note is read as from an unknown camera and as from a Minolta
// (whose preview pointer is carried). Whatever is written must read back to entries the store holds, with
// the same type, count and value bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/metadata/TagsHandler.h"

namespace {

// The value an entry stands for: inline bytes, the bytes at its offset in Data, or for a carried
// pointer the bytes it points at (its length entry gives how many).
std::vector<uint8_t> Value(const vx::TVxTagsHandler& t, int i) {
  const vx::TVxTagEntry& e = t.Entry(i);
  uint64_t n = uint64_t{static_cast<uint32_t>(vx::TagTypeSize(e.type))} * e.count;
  const uint16_t pointer = t.MakerInfo().pointerStart;
  if (pointer != 0 && e.tag == pointer && e.count == 1) {
    n = 0;
    for (int k = 0; k < t.EntryCount(); ++k) {
      if (t.Entry(k).tag == t.MakerInfo().pointerLength) {
        n = t.Entry(k).type == 3 ? (t.Entry(k).valueOrOffset & 0xFFFF) : t.Entry(k).valueOrOffset;
      }
    }
  } else if (n <= 4) {
    std::vector<uint8_t> v(4);
    std::memcpy(v.data(), &e.valueOrOffset, 4);  // little-endian hosts only, as the product
    v.resize(static_cast<size_t>(n));
    return v;
  }
  const uint64_t size = static_cast<uint64_t>(t.Data().Size());
  if (e.valueOrOffset + n > size) {
    __builtin_trap();  // an entry whose value Data does not hold
  }
  return std::vector<uint8_t>(t.Data().Memory() + e.valueOrOffset, t.Data().Memory() + e.valueOrOffset + n);
}

// Every entry read back is one of the store's, each used once, with the same type, count and value.
bool ReadBackHeld(const vx::TVxTagsHandler& store, const vx::TVxTagsHandler& back) {
  std::vector<bool> used(static_cast<size_t>(store.EntryCount()), false);
  for (int j = 0; j < back.EntryCount(); ++j) {
    const vx::TVxTagEntry& b = back.Entry(j);
    bool found = false;
    for (int i = 0; i < store.EntryCount() && !found; ++i) {
      if (used[static_cast<size_t>(i)] || store.Entry(i).tag != b.tag) {
        continue;
      }
      // A repeated tag may have lost an earlier occurrence in the write.
      found = store.Entry(i).type == b.type && store.Entry(i).count == b.count &&
              Value(store, i) == Value(back, j);
      used[static_cast<size_t>(i)] = found;
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

void RoundTrip(const uint8_t* data, int64_t rest, int64_t start, bool littleEndian, std::string_view make) {
  vx::TVxMemStream stream(data, rest);
  stream.SetPosition(start);
  vx::TVxTagsHandler store;
  store.ReadFromStream(stream, static_cast<uint32_t>(rest - start), littleEndian, 0, make);

  vx::TMemoryStream out;
  out.SetSize(start);
  out.SetPosition(start);
  const uint32_t written = store.WriteToStream(out);
  if (written > 0) {
    vx::TVxTagsHandler back;
    out.SetPosition(start);
    back.ReadFromStream(out, written, true, 0, make);
    if (!ReadBackHeld(store, back)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const bool littleEndian = data[0] & 1;
  const int64_t rest = static_cast<int64_t>(size - 1);
  const int64_t start = std::min<int64_t>(data[0] >> 1, rest);
  RoundTrip(data + 1, rest, start, littleEndian, {});
  RoundTrip(data + 1, rest, start, littleEndian, "KONICA MINOLTA");

  // The same bytes as data filled from outside, as the CRW parser fills it.
  vx::TVxTagsHandler direct;
  direct.Data().Write(data + 1, rest);
  direct.Update();
  vx::TVxTagsHandler copy;
  copy.Assign(direct);
  vx::TMemoryStream other;
  copy.WriteToStream(other);
  return 0;
}
