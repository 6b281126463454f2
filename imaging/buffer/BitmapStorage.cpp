// Image buffer storage: the allocation ladder, freeing, hand-over and moves between storage kinds.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/PixelAllocator.h"
#include "platform/SystemInfo.h"

namespace vx {

namespace {

// Spare bytes over the image size, enough to move the start up to the next 64-byte boundary (at
// most 63 bytes) without running short.
constexpr uint64_t kBlockSpare = 128;
constexpr uint64_t kBlockAlign = 64;
// With vxmaAuto, only requests under 1 MiB try the heap kind first.
constexpr uint64_t kHeapBlockLimit = 1048576;
// When there are more than four fragments, each must be at least 10 MiB; below that size the split
// is given up.
constexpr uint64_t kMinFragmentSize = 10485760;
// This file threshold is used when the total physical memory reads as 0.
constexpr int64_t kUnknownMemoryMinFileSize = 33554432;

}  // namespace

TVxBitmap::TStore::TStore() : fmemmap(std::make_unique<TVxFileBuffer>()) {}

TVxBitmap::TVxBitmap() {
  int64_t def = GetGlobalSettings().DefMinFileSize();
  if (def != -1) {
    fMinFileSize = def;
  } else {
    uint64_t total = platform::TotalPhysicalMemory();
    // Images larger than about total memory / 1.1 go to a file: with 17179869184 bytes of memory
    // the threshold is 15617694867 bytes.
    fMinFileSize = total == 0 ? kUnknownMemoryMinFileSize : Trunc(static_cast<double>(total) / 1.1);
  }
}

TVxBitmap::TVxBitmap(int ImageWidth, int ImageHeight, TVxPixelFormat ImagePixelFormat) : TVxBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

TVxBitmap::~TVxBitmap() {
  FreeImage(true);
}

int TVxBitmap::Width() const {
  SyncFromPlatformBitmap();
  return s.fWidth;
}

int TVxBitmap::Height() const {
  SyncFromPlatformBitmap();
  return s.fHeight;
}

TVxPixelFormat TVxBitmap::PixelFormat() const {
  SyncFromPlatformBitmap();
  return s.fPixelFormat;
}

int TVxBitmap::BitCount() const {
  SyncFromPlatformBitmap();
  return s.fBitCount;
}

int TVxBitmap::ChannelCount() const {
  SyncFromPlatformBitmap();
  return s.fChannelCount;
}

int64_t TVxBitmap::Rowlen() const {
  SyncFromPlatformBitmap();
  return s.fRowLen;
}

bool TVxBitmap::IsEmpty() const {
  SyncFromPlatformBitmap();
  return s.fWidth == 0 || s.fHeight == 0 || s.fRowLen == 0 || s.fBitCount == 0;
}

void TVxBitmap::SetGeometryFromFormat() {
  s.fBitCount = PixelFormatBitCount(s.fPixelFormat);
  s.fChannelCount = PixelFormatChannels(s.fPixelFormat);
  s.fRowLen = CalcRowLen(s.fWidth, s.fBitCount, s.fBitAlignment);
}

bool TVxBitmap::Allocate(int ImageWidth, int ImageHeight, TVxPixelFormat ImagePixelFormat) {
  SyncFromPlatformBitmap();
  // The same size and format reuse the buffer, unless SwitchTo or SetLocation has set
  // fFullReallocate.
  if (!fFullReallocate && ImageWidth == s.fWidth && ImageHeight == s.fHeight &&
      ImagePixelFormat == s.fPixelFormat && !IsEmpty()) {
    return true;
  }
  // Everything goes, alpha included, before the new geometry is stored.
  FreeImage(true);
  s.fWidth = ImageWidth;
  s.fHeight = ImageHeight;
  // An ordinal outside the enumeration is never stored.
  bool known = ImagePixelFormat >= vxnull && ImagePixelFormat < kPixelFormatCount;
  s.fPixelFormat = known ? ImagePixelFormat : vxnull;
  bool ok = AllocateImage();
  if (!ok) {
    // Whatever the ladder got part way is given back; the buffer is 0 x 0.
    FreeImage(true);
  }
  fFullReallocate = false;
  return ok;
}

bool TVxBitmap::AllocateImage() {
  if (s.fWidth <= 0 || s.fHeight <= 0 || s.fPixelFormat == vxnull) {
    return false;
  }
  if (!ImagePixelsAllowed(s.fWidth, s.fHeight)) {
    return false;
  }
  if (s.fPixelFormat == vx8p) {
    try {
      s.fRGBPalette.assign(256, TRGB{0, 0, 0});
    } catch (const std::exception&) {
      return false;
    }
  }
  SetGeometryFromFormat();
  uint64_t size = 0;
  // A zero or negative row length fails, as does a row length times height that ImageBytes cannot
  // give.
  if (s.fRowLen <= 0 || !ImageBytes(s.fRowLen, s.fHeight, size)) {
    return false;
  }

  // Memory and file are chosen by size alone; the platform bitmap stays as asked.
  TVxLocation loc = s.fLocation;
  // Example: with fMinFileSize at 33554432, 3000 rows of 12000 bytes (36000000) turn a vxMemory
  // request into vxFile, and a 30000000-byte file request turns into vxMemory.
  if (loc == vxFile && static_cast<int64_t>(size) <= fMinFileSize) {
    loc = vxMemory;
  } else if (loc == vxMemory && static_cast<int64_t>(size) > fMinFileSize) {
    loc = vxFile;
  }

  bool ok = false;
  if (loc == vxFile) {
    ok = AllocateFile(size);
    if (!ok) {
      loc = vxMemory;
    }
  }
  // The memory ladder is one aligned block, then fragments, then a file only when AutoLocateOnDisk
  // allows; a file that already failed above may be tried again here.
  if (loc == vxMemory) {
    ok = AllocateBlock(size) || AllocateFragments(size);
    if (!ok && GetGlobalSettings().AutoLocateOnDisk()) {
      loc = vxFile;
      ok = AllocateFile(size);
    }
  } else if (loc == vxTBitmap) {
    ok = AllocatePlatformBitmap(size);
  }
  // The final kind is stored even on failure, and Allocate then frees the rest.
  s.fLocation = loc;
  s.fFull = false;
  return ok;
}

bool TVxBitmap::AllocateBlock(uint64_t Size) {
  uint64_t request = 0;
  if (!CheckedAdd(Size, kBlockSpare, request)) {
    return false;
  }
  using platform::PixelMemoryKind;
  void* p = nullptr;
  // vxmaVCL uses the heap kind and vxmaSystem the zero-filled kind; vxmaAuto falls back from heap
  // to zero-filled.
  switch (s.fMemoryAllocator) {
    case vxmaVCL:
      p = platform::AllocatePixelMemory(request, PixelMemoryKind::Heap, platform::PixelMemoryUse::Block);
      break;
    case vxmaSystem:
      p = platform::AllocatePixelMemory(request, PixelMemoryKind::ZeroFilled,
                                        platform::PixelMemoryUse::Block);
      break;
    case vxmaAuto:
      if (request < kHeapBlockLimit) {
        p = platform::AllocatePixelMemory(request, PixelMemoryKind::Heap, platform::PixelMemoryUse::Block);
      }
      if (!p) {
        p = platform::AllocatePixelMemory(request, PixelMemoryKind::ZeroFilled,
                                          platform::PixelMemoryUse::Block);
      }
      break;
  }
  if (!p) {
    return false;
  }
  // fRealMemory and its size are what FreeImage gives back; fMemory is the 64-byte-aligned start
  // inside it, so an address 40 bytes past a boundary is moved up 24 bytes.
  s.fRealMemory = p;
  s.fRealMemorySize = request;
  auto addr = reinterpret_cast<uintptr_t>(p);
  s.fMemory = static_cast<uint8_t*>(p) + ((kBlockAlign - addr % kBlockAlign) % kBlockAlign);
  return true;
}

bool TVxBitmap::AllocateFragments(uint64_t /*Size*/) {
  if (!GetGlobalSettings().AutoFragmentBitmap()) {
    return false;
  }
  // The search starts with four fragments and doubles the count after each failure: 1000 rows give
  // 250 rows per fragment, then 125, and so on.
  int64_t n = 4;
  for (;;) {
    int64_t rowsPerFragment = (s.fHeight + n - 1) / n;
    uint64_t fragmentSize = 0;
    if (!CheckedMul(static_cast<uint64_t>(rowsPerFragment), static_cast<uint64_t>(s.fRowLen), fragmentSize)) {
      return false;
    }
    // A size below 10 MiB stops the search only after the first round, so four small fragments are
    // still tried.
    if (fragmentSize < kMinFragmentSize && n > 4) {
      return false;
    }
    std::vector<uint8_t*> fragments;
    try {
      fragments.assign(static_cast<size_t>(n), nullptr);
    } catch (const std::exception&) {
      return false;
    }
    bool all = true;
    for (auto& f : fragments) {
      f = static_cast<uint8_t*>(platform::AllocatePixelMemory(
          fragmentSize, platform::PixelMemoryKind::ZeroFilled, platform::PixelMemoryUse::Fragment));
      if (!f) {
        all = false;
        break;
      }
    }
    if (all) {
      s.fFragments = std::move(fragments);
      s.fFragmentSize = fragmentSize;
      s.fRowsPerFragment = static_cast<int>(rowsPerFragment);
      return true;
    }
    // When any fragment fails, the whole set is given back before the next, smaller try.
    for (uint8_t* f : fragments) {
      platform::FreePixelMemory(f, fragmentSize);
    }
    n *= 2;
    // The search stops once there would be as many fragments as rows.
    if (n >= s.fHeight) {
      return false;
    }
  }
}

bool TVxBitmap::AllocateFile(uint64_t Size) {
  // Clears the working mapping so that GetScanLine does not unmap a pointer from before this file.
  s.fWorkingMap = nullptr;
  return s.fmemmap->AllocateFile(static_cast<int64_t>(Size), "IMG", true);
}

// With FreeAlpha false the alpha channel is kept; fLocation, fPixelFormat, fBitAlignment and the
// allocator choice are never reset, so the next Allocate uses them.
void TVxBitmap::FreeImage(bool FreeAlpha) {
  if (FreeAlpha) {
    s.fAlphaChannel.reset();
  }
  s.fRGBPalette.clear();
  s.fRGBPalette.shrink_to_fit();
  s.fmemmap->DeAllocate();
  s.fWorkingMap = nullptr;
  s.fScanlinesToUnMap.clear();
  // Memory taken over from the caller is forgotten, not freed.
  if (!s.fEncapsulatedFromMemory) {
    platform::FreePixelMemory(s.fRealMemory, s.fRealMemorySize);
  }
  s.fRealMemory = nullptr;
  s.fRealMemorySize = 0;
  s.fMemory = nullptr;
  if (s.fEncapsulatedFromTBitmap) {
    // The caller's platform bitmap is only let go, never freed.
    static_cast<void>(s.fBitmap.release());
  }
  s.fBitmap.reset();
  s.fBitmapScanlines.clear();
  // Fragments are freed with the size they were allocated with, read here before it is reset
  // below.
  for (uint8_t* f : s.fFragments) {
    platform::FreePixelMemory(f, s.fFragmentSize);
  }
  s.fFragments.clear();
  s.fFragmentSize = 0;
  s.fRowsPerFragment = 0;
  s.fWidth = 0;
  s.fHeight = 0;
  s.fRowLen = 0;
  s.fBitCount = 0;
  s.fChannelCount = 0;
  s.fFull = false;
  s.fEncapsulatedFromTBitmap = false;
  s.fEncapsulatedFromMemory = false;
}

void TVxBitmap::SwitchTo(TVxBitmap& Target) {
  if (&Target == this) {
    return;
  }
  Target.FreeImage(true);
  // The whole store moves, including location and alignment settings; this object is left with a
  // fresh, empty store and a new file buffer.
  Target.s = std::move(s);
  s = TStore();
  // Forces the next Allocate on this object to reallocate, even for the same geometry.
  fFullReallocate = true;
}

bool TVxBitmap::SetLocation(TVxLocation Value) {
  if (Value == s.fLocation) {
    return true;
  }
  if (IsEmpty()) {
    // Nothing to move: the wish applies to the next allocation.
    FreeImage(true);
    s.fLocation = Value;
    return true;
  }
  // The image moves into temp, the three settings are carried back, and a new buffer is allocated
  // here in the location asked for.
  TVxBitmap temp;
  fFullReallocate = true;
  SwitchTo(temp);
  s.fLocation = Value;
  s.fBitAlignment = temp.s.fBitAlignment;
  s.fMemoryAllocator = temp.s.fMemoryAllocator;
  s.fDefaultDitherMethod = temp.s.fDefaultDitherMethod;
  if (!Allocate(temp.s.fWidth, temp.s.fHeight, temp.s.fPixelFormat)) {
    // Nowhere to go: the image stays where it was.
    temp.SwitchTo(*this);
    return false;
  }
  // The ladder can put the buffer back in the old kind, for example when vxMemory is asked for an
  // image above fMinFileSize; the original is then switched back, the fresh buffer is freed and no
  // pixels are copied.
  if (s.fLocation == temp.s.fLocation) {
    temp.SwitchTo(*this);
    return true;
  }
  // temp still holds the old storage and frees it when it goes out of scope.
  CopyPixelsFrom(temp);
  return true;
}

void TVxBitmap::CopyPixelsFrom(TVxBitmap& Source) {
  // Only the shorter of the two row lengths is copied per row.
  int64_t n = std::min(s.fRowLen, Source.s.fRowLen);
  // The platform bitmap holds 8-bit grey only: 16-bit grey keeps its high bytes.
  bool highBytes = Source.s.fPixelFormat == vx16g && s.fPixelFormat == vx8g;
  // File-backed source and target each keep their own mapped row, so both pointers stay valid
  // during the copy.
  for (int row = 0; row < s.fHeight; ++row) {
    const uint8_t* src = Source.GetScanLine(row);
    uint8_t* dst = GetScanLine(row);
    if (!src || !dst) {
      continue;
    }
    if (highBytes) {
      for (int x = 0; x < s.fWidth; ++x) {
        dst[x] = src[2 * x + 1];
      }
    } else {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  // Palette entries are copied up to the shorter palette and then passed on through
  // CopyPaletteToBitmap.
  size_t entries = std::min(s.fRGBPalette.size(), Source.s.fRGBPalette.size());
  std::copy_n(Source.s.fRGBPalette.begin(), entries, s.fRGBPalette.begin());
  CopyPaletteToBitmap();
  // The alpha channel is moved, so Source is left without one.
  s.fAlphaChannel = std::move(Source.s.fAlphaChannel);
  s.fIsAlpha = Source.s.fIsAlpha;
  s.fFull = Source.s.fFull;
}

}  // namespace vx
