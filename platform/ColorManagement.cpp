// LittleCMS 2, opened with dlopen on first need so that a machine without it falls back to formulas.
#include "platform/ColorManagement.h"

#include <dlfcn.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace vx::platform {

namespace {

struct TLcmsApi {
  decltype(&cmsOpenProfileFromMem) OpenProfileFromMem = nullptr;
  decltype(&cmsCreate_sRGBProfile) Create_sRGBProfile = nullptr;
  decltype(&cmsCloseProfile) CloseProfile = nullptr;
  decltype(&cmsCreateTransform) CreateTransform = nullptr;
  decltype(&cmsDeleteTransform) DeleteTransform = nullptr;
  decltype(&cmsDoTransform) DoTransform = nullptr;
  decltype(&cmsSetLogErrorHandler) SetLogErrorHandler = nullptr;
};

TLcmsApi gApi;
// Published only after every entry of gApi is filled, so readers never see half an API.
std::atomic<const TLcmsApi*> gLoaded{nullptr};
std::atomic<bool> gBlocked{false};
std::mutex gLoadLock;

template <typename T>
bool Lookup(void* lib, const char* name, T& fn) {
  fn = reinterpret_cast<T>(dlsym(lib, name));
  return fn != nullptr;
}

// Profiles and bytes from files may be damaged; the library's complaints are not ours to print.
void QuietLog(cmsContext, cmsUInt32Number, const char*) {}

const TLcmsApi* Api() {
  if (gBlocked.load(std::memory_order_acquire)) {
    return nullptr;
  }
  if (const TLcmsApi* api = gLoaded.load(std::memory_order_acquire)) {
    return api;
  }
  std::lock_guard<std::mutex> lock(gLoadLock);
  if (const TLcmsApi* api = gLoaded.load(std::memory_order_acquire)) {
    return api;
  }
  void* lib = dlopen("liblcms2.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    return nullptr;
  }
  // A library missing one of the operations counts as missing.
  TLcmsApi api;
  if (!Lookup(lib, "cmsOpenProfileFromMem", api.OpenProfileFromMem) ||
      !Lookup(lib, "cmsCreate_sRGBProfile", api.Create_sRGBProfile) ||
      !Lookup(lib, "cmsCloseProfile", api.CloseProfile) ||
      !Lookup(lib, "cmsCreateTransform", api.CreateTransform) ||
      !Lookup(lib, "cmsDeleteTransform", api.DeleteTransform) ||
      !Lookup(lib, "cmsDoTransform", api.DoTransform) ||
      !Lookup(lib, "cmsSetLogErrorHandler", api.SetLogErrorHandler)) {
    dlclose(lib);
    return nullptr;
  }
  api.SetLogErrorHandler(&QuietLog);
  gApi = api;
  gLoaded.store(&gApi, std::memory_order_release);
  return &gApi;
}

// Every colour is four 16-bit values; channels a type does not use are extra samples.
cmsUInt32Number LcmsFormat(TCmsColorType type) {
  switch (type) {
    case TCmsColorType::RGB:
      return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2);
    case TCmsColorType::CMYK:
      return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(2);
    case TCmsColorType::Lab:
      return COLORSPACE_SH(PT_Lab) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2);
    case TCmsColorType::Gray:
      return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(3) | BYTES_SH(2);
    case TCmsColorType::ThreeChannel:
      return COLORSPACE_SH(PT_YCbCr) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2);
  }
  return 0;
}

}  // namespace

bool LoadColorManagementModule() {
  return Api() != nullptr;
}

TCmsProfile OpenColorProfileFromMemory(const void* data, size_t size) {
  const TLcmsApi* api = Api();
  if (api == nullptr || data == nullptr || size == 0 || size > std::numeric_limits<cmsUInt32Number>::max()) {
    return nullptr;
  }
  return api->OpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
}

TCmsProfile OpenSRGBColorProfile() {
  const TLcmsApi* api = Api();
  return api != nullptr ? api->Create_sRGBProfile() : nullptr;
}

void CloseColorProfile(TCmsProfile profile) {
  // Closing needs no new module: a profile opened before a test blocked it is still closed.
  const TLcmsApi* api = gLoaded.load(std::memory_order_acquire);
  if (api != nullptr && profile != nullptr) {
    api->CloseProfile(profile);
  }
}

TCmsTransform CreateMultiProfileTransform(TCmsProfile source, TCmsProfile dest, TCmsColorType inputType,
                                          TCmsColorType outputType, TCmsPrecision precision) {
  const TLcmsApi* api = Api();
  if (api == nullptr || source == nullptr || dest == nullptr) {
    return nullptr;
  }
  // Exact: the whole pipeline for every colour; the module's default tables (17 points for CMYK) strayed
  // up to 16 levels from it in dark saturated regions of a printer profile. A 33-point grid stays within
  // about 2 Delta E 2000 there and is as fast as the default tables.
  const cmsUInt32Number flags = precision == TCmsPrecision::Precalculated
                                    ? cmsFLAGS_NOCACHE | cmsFLAGS_GRIDPOINTS(kPrecalculatedGridPoints)
                                    : cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
  return api->CreateTransform(source, LcmsFormat(inputType), dest, LcmsFormat(outputType), INTENT_PERCEPTUAL,
                              flags);
}

void DeleteColorTransform(TCmsTransform transform) {
  const TLcmsApi* api = gLoaded.load(std::memory_order_acquire);
  if (api != nullptr && transform != nullptr) {
    api->DeleteTransform(transform);
  }
}

bool TranslateColors(TCmsTransform transform, const TCmsColor* input, TCmsColor* output, size_t count) {
  const TLcmsApi* api = gLoaded.load(std::memory_order_acquire);
  if (api == nullptr || transform == nullptr) {
    return false;
  }
  constexpr size_t kChunk = size_t{1} << 30;
  while (count > 0) {
    size_t n = std::min(count, kChunk);
    api->DoTransform(transform, input, output, static_cast<cmsUInt32Number>(n));
    input += n;
    output += n;
    count -= n;
  }
  return true;
}

void SetColorManagementBlockedForTests(bool blocked) {
  gBlocked.store(blocked, std::memory_order_release);
}

}  // namespace vx::platform
