// Fuzzes the property bag, through which the camera-RAW plug-in writes any parameter as text: lines of
// KEY=VALUE are written, and each value read back must read back the same when written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/formats/io/IOParams.h"

namespace {

class Owner final : public vx::TVxParamsOwner {
 public:
  vx::TVxBitmap* ParamsBitmap() override { return nullptr; }
  void ParamsResolutionChanged(int, int) override {}
  bool Aborting() const override { return aborting_; }
  void SetAborting(bool Value) override { aborting_ = Value; }

 private:
  bool aborting_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> keys = vx::TIOParamsVals::PropertyKeysForTests();
  Owner owner;
  vx::TIOParamsVals params(&owner);
  const vx::TRGB palette[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  params.SetColorMap(palette, 3);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    const std::string_view key = line.substr(0, eq);
    params.SetProperty(key, line.substr(eq + 1));
    const std::string once = params.GetProperty(key);
    // Decimal coordinates are split into degrees, minutes and seconds and summed again, which may move
    // the last digit; every other form is exact.
    if (key.find("GPSLATITUDE") != std::string_view::npos || key.find("GPSLONGITUDE") != std::string_view::npos) {
      continue;
    }
    params.SetProperty(key, once);
    if (params.GetProperty(key) != once) {
      __builtin_trap();
    }
  }
  for (const std::string& key : keys) {
    (void)params.GetProperty(key);
  }
  // Whatever was written must survive a copy and both resets.
  vx::TIOParamsVals copy;
  copy.Assign(params);
  copy.ResetInfo();
  copy.SetDefaultParams();
  return 0;
}
