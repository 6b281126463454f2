// Fuzzes the IPTC reader, which takes records from JPEG, TIFF and PSD files, and checks that what it
// read survives being written and read again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/formats/metadata/IPTCInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::TVxIPTCInfoList list;
  list.LoadFromStandardBuffer(data, size);
  std::vector<uint8_t> withHeader;
  list.SaveToStandardBuffer(withHeader, true);
  vx::TVxIPTCInfoList fromHeader;
  fromHeader.LoadFromStandardBuffer(withHeader.data(), withHeader.size());

  std::vector<uint8_t> plain;
  list.SaveToStandardBuffer(plain, false);
  vx::TVxIPTCInfoList back;
  back.LoadFromStandardBuffer(plain.data(), plain.size());
  // Without the header every dataset the list writes comes back, after the record version.
  int k = back.Count() > 0 ? 1 : 0;
  for (int i = 0; i < list.Count(); ++i) {
    const uint32_t n = list.GetLength(i);
    if (n == 0 || (list.GetRecordNumber(i) == 2 && list.GetDataSet(i) == 0)) {
      continue;
    }
    if (k >= back.Count() || back.GetRecordNumber(k) != list.GetRecordNumber(i) ||
        back.GetDataSet(k) != list.GetDataSet(i) || back.GetLength(k) != n ||
        __builtin_memcmp(back.GetBuffer(k), list.GetBuffer(i), n) != 0) {
      __builtin_trap();
    }
    ++k;
  }
  if (k != back.Count()) {
    __builtin_trap();
  }
  return 0;
}
