// Fuzz harness: the EXIF orientation tag locator over arbitrary bytes. It may change the two bytes
// of the value and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "workspace/browser/JpegOrientationTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  std::string bytes = before;
  const bool found = vx::SetJpegOrientationUpright(bytes);
  size_t changed = 0;
  for (size_t i = 0; i < size; ++i) {
    changed += bytes[i] != before[i] ? 1 : 0;
  }
  if (bytes.size() != size || changed > 2 || (!found && changed != 0)) {
    abort();
  }
  return 0;
}
