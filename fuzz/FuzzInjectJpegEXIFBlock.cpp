// Fuzzes the EXIF injection's marker walk: the first byte chooses the block (empty parameters, or a maker
// and a long description); the rest is the input. A success holds the new block once, right after a
// marker boundary, and never more bytes than the input and the segment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/jpeg/JpegTransform.h"
#include "imaging/formats/metadata/ExifBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  vx::TIOParamsVals params;
  params.SetEXIF_HasEXIFData(true);
  if ((data[0] & 1) != 0) {
    params.SetEXIF_Make("Fuzz");
    params.SetEXIF_ImageDescription(std::string(size_t{data[0]} * 300, 'd'));
  }
  std::vector<uint8_t> block;
  if (!vx::BuildEXIFAPP1(params, block)) {
    block.clear();
  }
  vx::TVxMemStream input(data + 1, static_cast<int64_t>(size - 1));
  vx::TMemoryStream output;
  vx::TProgressRec progress;
  int reports = 0;
  int last = -1;
  progress.fOnProgress = [&](void*, int per) {
    if (per < 0 || per > 100 || per == last) {
      __builtin_trap();
    }
    last = per;
    ++reports;
  };
  if (!vx::InjectJpegEXIFBlock(input, output, params, progress)) {
    return 0;
  }
  const uint8_t* out = output.Memory();
  const size_t n = static_cast<size_t>(output.Size());
  if (block.empty() || n > size - 1 + block.size() + 4 || n < 2 || out[0] != 0xFF || out[1] != 0xD8) {
    __builtin_trap();
  }
  const std::vector<uint8_t> segment = [&] {
    std::vector<uint8_t> s = {0xFF, 0xE1, static_cast<uint8_t>((block.size() + 2) >> 8),
                              static_cast<uint8_t>(block.size() + 2)};
    s.insert(s.end(), block.begin(), block.end());
    return s;
  }();
  if (std::search(out, out + n, segment.begin(), segment.end()) == out + n) {
    __builtin_trap();
  }
  return 0;
}
