// Image buffer in platform-bitmap storage: allocation, row table and re-reading what the GUI changed.
#include "imaging/buffer/TVxBitmap.h"
#include "platform/SystemInfo.h"

namespace vx {

namespace {

constexpr int kHalftoneStretch = 4;

// Entry i holds i in each of its first three fields and 0 in the fourth, for i = 0..255.
std::vector<platform::ColorTableEntry> GreyTable() {
  std::vector<platform::ColorTableEntry> table(256);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    table[i] = {v, v, v, 0};
  }
  return table;
}

// Each entry must equal its own index in all three colours; an empty table, or a shorter table
// that still ramps, also passes.
bool IsGreyRamp(const std::vector<platform::ColorTableEntry>& table) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].Red != i || table[i].Green != i || table[i].Blue != i) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A size above physical memory is refused, but a reported total of 0 skips that check; vx16g is
// narrowed to vx8g here, so after success the format can differ from the one asked for.
bool TVxBitmap::AllocatePlatformBitmap(uint64_t Size) {
  uint64_t total = platform::TotalPhysicalMemory();
  if (total != 0 && Size > total) {
    return false;
  }
  int bits = 0;
  switch (s.fPixelFormat) {
    case vx1g:
      bits = 1;
      break;
    case vx8p:
    case vx8g:
      bits = 8;
      break;
    case vx16g:
      // The platform bitmap has no 16-bit grey.
      bits = 8;
      s.fPixelFormat = vx8g;
      SetGeometryFromFormat();
      break;
    case vx24RGB:
      bits = 24;
      break;
    case vx32RGB:
      bits = 32;
      break;
    default:
      // vx32f, vxCMYK, vx48RGB and vxCIELab cannot be shown by the platform.
      return false;
  }
  auto bitmap = std::make_unique<platform::PlatformBitmap>();
  if (!bitmap->SetBitsPerPixel(bits) || !bitmap->SetSize(s.fWidth, s.fHeight)) {
    return false;
  }
  if (s.fPixelFormat == vx8g) {
    bitmap->SetColorTable(GreyTable());
    bitmap->SetStretchMode(kHalftoneStretch);
  } else if (s.fPixelFormat == vx1g) {
    bitmap->SetColorTable({{0, 0, 0, 0}, {255, 255, 255, 0}});
  }
  s.fBitmap = std::move(bitmap);
  // The row length is taken from the platform stride rather than worked out from the width.
  s.fRowLen = s.fBitmap->Stride();
  CopyPaletteToBitmap();
  BuildScanlineTable();
  // Recording the generation last makes the next SyncFromPlatformBitmap see nothing to re-read.
  s.fBitmapGeneration = s.fBitmap->Generation();
  return true;
}

// Caches one ScanLine pointer per row; SyncFromPlatformBitmap detects a stale table by comparing
// the row-0 pointer.
void TVxBitmap::BuildScanlineTable() const {
  s.fBitmapScanlines.resize(static_cast<size_t>(s.fBitmap->Height()));
  for (int row = 0; row < s.fBitmap->Height(); ++row) {
    s.fBitmapScanlines[static_cast<size_t>(row)] = s.fBitmap->ScanLine(row);
  }
}

// Does nothing unless the pixels live in a platform bitmap with a non-empty palette; TRGB fields
// are written into the table entry blue first.
void TVxBitmap::CopyPaletteToBitmap() const {
  if (s.fLocation != vxTBitmap || !s.fBitmap || s.fRGBPalette.empty()) {
    return;
  }
  std::vector<platform::ColorTableEntry> table(s.fRGBPalette.size());
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = {s.fRGBPalette[i].b, s.fRGBPalette[i].g, s.fRGBPalette[i].r, 0};
  }
  s.fBitmap->SetColorTable(std::move(table));
}

// Re-reads only when the platform's generation counter has moved or row 0 no longer matches the
// table, and then maps depth to format; depths other than 1, 8 and 32 are treated as vx24RGB.
void TVxBitmap::SyncFromPlatformBitmap() const {
  if (s.fLocation != vxTBitmap || !s.fBitmap) {
    return;
  }
  const platform::PlatformBitmap& bm = *s.fBitmap;
  uint8_t* first = bm.ScanLine(0);
  // With no cached rows, the table counts as current only when the platform also has no row 0.
  bool tableCurrent = s.fBitmapScanlines.empty() ? first == nullptr : s.fBitmapScanlines[0] == first;
  if (bm.Generation() == s.fBitmapGeneration && tableCurrent) {
    return;
  }
  TVxPixelFormat format = vx24RGB;
  switch (bm.BitsPerPixel()) {
    case 1:
      format = vx1g;
      break;
    case 8:
      // 8-bit reads as grey for an alpha channel or a grey-ramp table, otherwise as palette.
      format = s.fIsAlpha || IsGreyRamp(bm.ColorTable()) ? vx8g : vx8p;
      break;
    case 32:
      format = vx32RGB;
      break;
    default:
      break;
  }
  if (bm.Width() != s.fWidth || bm.Height() != s.fHeight || format != s.fPixelFormat) {
    s.fWidth = bm.Width();
    s.fHeight = bm.Height();
    s.fPixelFormat = format;
    s.fBitCount = PixelFormatBitCount(format);
    s.fChannelCount = PixelFormatChannels(format);
    s.fRowLen = bm.Stride();
    TVxBitmap* alpha = s.fAlphaChannel.get();
    // A size change throws away the alpha channel's content and refills it opaque at the new size;
    // if that allocation fails, the alpha channel keeps its old size.
    if (alpha && (alpha->Width() != s.fWidth || alpha->Height() != s.fHeight)) {
      if (alpha->Allocate(s.fWidth, s.fHeight, vx8g)) {
        for (int row = 0; row < s.fHeight; ++row) {
          std::fill_n(alpha->GetScanLine(row), s.fWidth, uint8_t{255});
        }
        alpha->SetFull(true);
      }
    }
    BuildScanlineTable();
  } else if (!tableCurrent) {
    BuildScanlineTable();
  }
  // Only the palette format re-reads colours, capped at 256 entries.
  if (format == vx8p) {
    const auto& table = bm.ColorTable();
    size_t n = std::min<size_t>(table.size(), 256);
    s.fRGBPalette.resize(n);
    for (size_t i = 0; i < n; ++i) {
      s.fRGBPalette[i] = {table[i].Blue, table[i].Green, table[i].Red};
    }
  }
  s.fBitmapGeneration = bm.Generation();
}

const std::vector<uint8_t*>& TVxBitmap::TBitmapScanlines() const {
  SyncFromPlatformBitmap();
  return s.fBitmapScanlines;
}

// Moves the pixels into platform storage first and gives nullptr when they did not end up there.
platform::PlatformBitmap* TVxBitmap::VclBitmap() {
  SetLocation(vxTBitmap);
  return s.fLocation == vxTBitmap ? s.fBitmap.get() : nullptr;
}

}  // namespace vx
