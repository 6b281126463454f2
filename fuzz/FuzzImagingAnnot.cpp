// Fuzzes the annotation block reader: any bytes are read as far as they go; what was read, written and
// read again gives the same marks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzCodecSetup.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/metadata/ImagingAnnot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = vxfuzz::SetUpCodecs();
  (void)ready;
  vx::TVxImagingAnnot list;
  list.LoadFromStandardBuffer(data, size);
  std::vector<uint8_t> saved;
  list.SaveToStandardBuffer(saved);
  vx::TVxImagingAnnot again;
  again.LoadFromStandardBuffer(saved.data(), saved.size());
  if (again.Count() != list.Count()) {
    abort();
  }
  for (int i = 0; i < list.Count(); ++i) {
    const vx::TVxImagingObject& a = *list.Objects(i);
    const vx::TVxImagingObject& b = *again.Objects(i);
    if (a.MarkType() != b.MarkType() || a.points.size() != b.points.size() || a.text != b.text ||
        (a.image != nullptr) != (b.image != nullptr)) {
      abort();
    }
  }
  return 0;
}
