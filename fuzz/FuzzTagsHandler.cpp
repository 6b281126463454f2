// Fuzzes the tag store with maker notes, which come from cameras inside EXIF data. Input: a flag byte
// (bit 0: the enclosing data is little-endian; the other bits: where the note starts, the enclosing TIFF
// header being at 0), then the stream. Whatever is read must write and read back to the same data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/metadata/TagsHandler.h"

namespace {

bool SameData(const vx::TVxTagsHandler& a, const vx::TVxTagsHandler& b) {
  return a.Data().Size() == b.Data().Size() &&
         (a.Data().Size() == 0 ||
          std::memcmp(a.Data().Memory(), b.Data().Memory(), static_cast<size_t>(a.Data().Size())) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const bool littleEndian = data[0] & 1;
  const int64_t rest = static_cast<int64_t>(size - 1);
  const int64_t start = std::min<int64_t>(data[0] >> 1, rest);
  vx::TVxMemStream stream(data + 1, rest);
  stream.SetPosition(start);
  vx::TVxTagsHandler store;
  store.ReadFromStream(stream, static_cast<uint32_t>(rest - start), littleEndian);

  vx::TMemoryStream out;
  out.SetSize(start);
  out.SetPosition(start);
  const uint32_t written = store.WriteToStream(out);
  if (written > 0) {
    vx::TVxTagsHandler back;
    out.SetPosition(start);
    back.ReadFromStream(out, written, true);
    if (!SameData(store, back)) {
      __builtin_trap();
    }
  }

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
