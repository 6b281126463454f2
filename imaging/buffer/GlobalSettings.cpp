// The settings object's texts and its once-only, thread-safe creation.
#include "imaging/buffer/GlobalSettings.h"

namespace vx {

namespace {

// Serialises creating and destroying the settings object.
std::mutex gCreateLock;
std::unique_ptr<TVxGlobalSettings> gOwner;  // guarded by gCreateLock
// Read without the lock on the fast path of GetGlobalSettings.
std::atomic<TVxGlobalSettings*> gInstance{nullptr};

bool DetectMMX() {
#if defined(__x86_64__) || defined(__i386__)
  // Compiler built-in CPU feature test on x86; other architectures report false.
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

}  // namespace

TVxGlobalSettings::TVxGlobalSettings() {
  fMMX = DetectMMX();
  // fOpSys is initialised before the constructor body runs. Its default vxosUnknown ranks above
  // vxosWinME, so this starts true.
  fUnicodeOS = static_cast<int>(fOpSys.load()) > static_cast<int>(vxosWinME);
}

std::string TVxGlobalSettings::DefTempPath() const {
  // The text is returned as a copy made under the lock, so callers never hold a reference into
  // guarded data.
  std::lock_guard lock(fTextLock);
  return fDefTempPath;
}
void TVxGlobalSettings::SetDefTempPath(const std::string& v) {
  std::lock_guard lock(fTextLock);
  fDefTempPath = v;
}
std::string TVxGlobalSettings::PreviewAdditionalMultipageExts() const {
  std::lock_guard lock(fTextLock);
  return fPreviewAdditionalMultipageExts;
}
void TVxGlobalSettings::SetPreviewAdditionalMultipageExts(const std::string& v) {
  std::lock_guard lock(fTextLock);
  fPreviewAdditionalMultipageExts = v;
}
std::string TVxGlobalSettings::MViewExplorerThumbnailExts() const {
  std::lock_guard lock(fTextLock);
  return fMViewExplorerThumbnailExts;
}
void TVxGlobalSettings::SetMViewExplorerThumbnailExts(const std::string& v) {
  std::lock_guard lock(fTextLock);
  fMViewExplorerThumbnailExts = v;
}
std::vector<std::string> TVxGlobalSettings::MemoShortCuts() const {
  std::lock_guard lock(fTextLock);
  return fMemoShortCuts;
}
void TVxGlobalSettings::SetMemoShortCuts(const std::vector<std::string>& v) {
  std::lock_guard lock(fTextLock);
  fMemoShortCuts = v;
}
std::vector<std::string> TVxGlobalSettings::MeasureUnits() const {
  std::lock_guard lock(fTextLock);
  return fMeasureUnits;
}
void TVxGlobalSettings::SetMeasureUnits(const std::vector<std::string>& v) {
  std::lock_guard lock(fTextLock);
  fMeasureUnits = v;
}

TVxGlobalSettings& GetGlobalSettings() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the fully built object.
  TVxGlobalSettings* s = gInstance.load(std::memory_order_acquire);
  if (s) {
    return *s;
  }
  std::lock_guard lock(gCreateLock);
  // A second check under the lock stops two threads that both missed the fast path from creating
  // two objects; the lock itself orders this load.
  s = gInstance.load(std::memory_order_relaxed);
  if (!s) {
    gOwner = std::make_unique<TVxGlobalSettings>();
    s = gOwner.get();
    gInstance.store(s, std::memory_order_release);
  }
  return *s;
}

void DestroySingletonInstance() {
  std::lock_guard lock(gCreateLock);
  // The pointer is cleared before the object is freed, so a later call takes the slow path and
  // builds a fresh object.
  gInstance.store(nullptr, std::memory_order_release);
  gOwner.reset();
}

}  // namespace vx
