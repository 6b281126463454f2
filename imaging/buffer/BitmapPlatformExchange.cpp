// Platform bitmaps and caller memory: wrapping without copying, copying in, and converting in place.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/BitmapDither.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

constexpr int kHalftoneStretch = 4;

// 0 marks a format that has no platform depth.
int PlatformBits(TVxPixelFormat f) {
  switch (f) {
    case vx1g:
      return 1;
    case vx8p:
    case vx8g:
      return 8;
    case vx24RGB:
      return 24;
    case vx32RGB:
      return 32;
    default:
      return 0;
  }
}

std::vector<platform::ColorTableEntry> GreyTable() {
  std::vector<platform::ColorTableEntry> table(256);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    table[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return table;
}

// Passes an empty table, or exactly black followed by white; the fourth field of the white entry
// is not compared.
bool IsMonochromeTable(const std::vector<platform::ColorTableEntry>& t) {
  return t.empty() || (t.size() == 2 && t[0] == platform::ColorTableEntry{0, 0, 0, 0} && t[1].Red == 255 &&
                       t[1].Green == 255 && t[1].Blue == 255);
}

// Copies rows of equal layout, the smaller row length each.
void CopyRows(const platform::PlatformBitmap& from, TVxBitmap& to) {
  // Copies only rows present in both images, each at the shorter length: a stride of 12 against a
  // Rowlen of 10 copies 10 bytes; a row with a null pointer on either side is skipped.
  int64_t n = std::min<int64_t>(from.Stride(), to.Rowlen());
  for (int y = 0; y < to.Height() && y < from.Height(); ++y) {
    const uint8_t* src = from.ScanLine(y);
    uint8_t* dst = to.GetScanLine(y);
    if (src && dst) {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
}

// An alpha channel left from before follows the new size, opaque.
void FitAlpha(TVxBitmap& b) {
  if (!b.HasAlphaChannel()) {
    return;
  }
  TVxBitmap* alpha = b.AlphaChannel();
  if (alpha->Width() == b.Width() && alpha->Height() == b.Height()) {
    return;
  }
  if (alpha->Allocate(b.Width(), b.Height(), vx8g)) {
    for (int y = 0; y < alpha->Height(); ++y) {
      std::fill_n(alpha->GetScanLine(y), alpha->Width(), uint8_t{255});
    }
    alpha->SetFull(true);
  }
}

}  // namespace

// Without a platform bitmap this fails at once.
bool TVxBitmap::SetPlatformPixelFormat(TVxPixelFormat Value) {
  if (!s.fBitmap) {
    return false;
  }
  platform::PlatformBitmap& bm = *s.fBitmap;
  int bits = PlatformBits(Value);
  // Of the formats, only vx1g and vx24RGB change the stored platform depth here; the others are
  // only recorded.
  if (bm.Width() == 0 || bm.Height() == 0) {
    // No rows: only the depth for the next size, and the format for the next allocation.
    if (Value == vx1g || Value == vx24RGB) {
      bm.SetBitsPerPixel(bits);
    }
    s.fPixelFormat = Value;
    SetGeometryFromFormat();
    s.fBitmapGeneration = bm.Generation();
    return true;
  }
  if (bits == 0) {
    // The platform bitmap cannot hold it; a stored format that does not match the rows would make every
    // row loop run over the wrong layout.
    return false;
  }
  // Done in memory and written back, so the platform bitmap changes only once the result exists.
  int width = Width();
  int height = Height();
  TVxPixelFormat current = PixelFormat();
  // The work copy holds the current rows and palette, so a conversion out of vx8p sees the real
  // colours.
  TVxBitmap work;
  if (!work.Allocate(width, height, current)) {
    return false;
  }
  CopyRows(bm, work);
  CopyPaletteTo(work);
  TVxBitmap dithered;
  TVxBitmap* result = &work;
  // 24-bit to 1-bit goes through DitherTo1g with the default method; every other pair goes through
  // work.SetPixelFormat.
  if (current == vx24RGB && Value == vx1g) {
    // The platform's own conversion keeps near-white pixels white under ordered dithering.
    if (!dithered.Allocate(width, height, vx1g)) {
      return false;
    }
    DitherTo1g(work, dithered, s.fDefaultDitherMethod, true);
    result = &dithered;
  } else if (!work.SetPixelFormat(Value)) {
    return false;
  }
  // Row copying later assumes the platform bitmap kept its size while its depth changed.
  if (!bm.SetBitsPerPixel(bits) || bm.Width() != width || bm.Height() != height) {
    return false;
  }
  // vx8p takes the converted palette padded to 256 black entries; every other format leaves
  // fRGBPalette empty, so CopyPaletteToBitmap keeps the table set here.
  s.fRGBPalette.clear();
  if (Value == vx1g) {
    bm.SetColorTable({{0, 0, 0, 0}, {255, 255, 255, 0}});
  } else if (Value == vx8g) {
    bm.SetColorTable(GreyTable());
    bm.SetStretchMode(kHalftoneStretch);
  } else if (Value == vx8p) {
    s.fRGBPalette = result->s.fRGBPalette;
    s.fRGBPalette.resize(256, TRGB{0, 0, 0});
  } else {
    bm.SetColorTable({});
  }
  // Geometry and the row table are refreshed before the copy, since the rows may have moved when
  // the depth changed.
  s.fPixelFormat = Value;
  s.fBitCount = PixelFormatBitCount(Value);
  s.fChannelCount = PixelFormatChannels(Value);
  s.fRowLen = bm.Stride();
  BuildScanlineTable();
  CopyPaletteToBitmap();
  s.fBitmapGeneration = bm.Generation();
  // Each row copies the shorter of the two row lengths.
  int64_t n = std::min(s.fRowLen, result->Rowlen());
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = result->GetScanLine(y);
    uint8_t* dst = bm.ScanLine(y);
    if (src && dst) {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  // The converted values are not checked, so fullness is dropped whatever they are.
  s.fFull = false;
  return true;
}

// The buffer takes ownership of obj through fBitmap, so it deletes obj later; wrapping the same
// object again with unchanged size and depth does nothing.
void TVxBitmap::EncapsulateTBitmap(platform::PlatformBitmap* obj, bool DoFreeImage) {
  if (!obj) {
    return;
  }
  if (s.fBitmap.get() == obj && s.fEncapsulatedFromTBitmap && s.fWidth == obj->Width() &&
      s.fHeight == obj->Height() && s.fBitCount == obj->BitsPerPixel()) {
    return;
  }
  // Own pixels are always given back (the wrap replaces them); DoFreeImage decides the alpha channel.
  FreeImage(DoFreeImage);
  s.fBitmap.reset(obj);
  s.fEncapsulatedFromTBitmap = true;
  s.fLocation = vxTBitmap;
  s.fWidth = obj->Width();
  s.fHeight = obj->Height();
  switch (obj->BitsPerPixel()) {
    case 1:
      s.fPixelFormat = vx1g;
      break;
    // An 8-bit wrap is always treated as palette, even with a grey table; the palette is padded to
    // 256 black entries.
    case 8: {
      s.fPixelFormat = vx8p;
      const auto& table = obj->ColorTable();
      s.fRGBPalette.assign(256, TRGB{0, 0, 0});
      for (size_t i = 0; i < std::min<size_t>(table.size(), 256); ++i) {
        s.fRGBPalette[i] = {table[i].Blue, table[i].Green, table[i].Red};
      }
      break;
    }
    case 24:
      s.fPixelFormat = vx24RGB;
      break;
    case 32:
      s.fPixelFormat = vx32RGB;
      break;
    // Other depths leave fPixelFormat as FreeImage left it.
    default:
      break;
  }
  s.fBitCount = PixelFormatBitCount(s.fPixelFormat);
  s.fChannelCount = PixelFormatChannels(s.fPixelFormat);
  s.fRowLen = obj->Stride();
  BuildScanlineTable();
  s.fBitmapGeneration = obj->Generation();
  FitAlpha(*this);
}

// A null pointer, a non-positive size or an out-of-range format is rejected and nothing is freed;
// otherwise the caller's memory is used in place, with row geometry taken from the format.
void TVxBitmap::EncapsulateMemory(void* mem, int bmpWidth, int bmpHeight, TVxPixelFormat bmpPixelFormat,
                                  bool DoFreeImage, TVxBitmapOrigin Origin) {
  if (!mem || bmpWidth <= 0 || bmpHeight <= 0 || bmpPixelFormat <= vxnull ||
      bmpPixelFormat >= kPixelFormatCount) {
    return;
  }
  FreeImage(DoFreeImage);
  s.fWidth = bmpWidth;
  s.fHeight = bmpHeight;
  s.fPixelFormat = bmpPixelFormat;
  SetGeometryFromFormat();
  s.fMemory = static_cast<uint8_t*>(mem);
  s.fLocation = vxMemory;
  s.fEncapsulatedFromMemory = true;
  s.fOrigin = Origin;
  // A palette that survives FreeImage is kept; only an empty one is filled with 256 black entries.
  if (bmpPixelFormat == vx8p && s.fRGBPalette.empty()) {
    s.fRGBPalette.assign(256, TRGB{0, 0, 0});
  }
  FitAlpha(*this);
}

// Platform storage hands the job to CopyIntoPlatformBitmap; otherwise the buffer is allocated from
// the source depth, and an unlisted depth leaves the pixels unchanged but still clears fFull.
void TVxBitmap::CopyFromTBitmap(platform::PlatformBitmap& Source) {
  if (&Source == s.fBitmap.get()) {
    return;
  }
  if (s.fLocation == vxTBitmap) {
    CopyIntoPlatformBitmap(Source);
    return;
  }
  int width = Source.Width();
  int height = Source.Height();
  const auto& table = Source.ColorTable();
  switch (Source.BitsPerPixel()) {
    case 1:
      if (IsMonochromeTable(table)) {
        if (Allocate(width, height, vx1g)) {
          CopyRows(Source, *this);
        }
      } else if (Allocate(width, height, vx8p)) {
        for (size_t i = 0; i < std::min<size_t>(table.size(), 2); ++i) {
          SetPalette(static_cast<int>(i), TRGB{table[i].Blue, table[i].Green, table[i].Red});
        }
        for (int y = 0; y < height; ++y) {
          const uint8_t* src = Source.ScanLine(y);
          uint8_t* dst = GetScanLine(y);
          for (int x = 0; src && dst && x < width; ++x) {
            dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) != 0 ? 1 : 0;
          }
        }
      }
      break;
    case 8:
      if (Allocate(width, height, vx8p)) {
        for (size_t i = 0; i < std::min<size_t>(table.size(), 256); ++i) {
          SetPalette(static_cast<int>(i), TRGB{table[i].Blue, table[i].Green, table[i].Red});
        }
        CopyRows(Source, *this);
      }
      break;
    case 24:
      if (Allocate(width, height, vx24RGB)) {
        CopyRows(Source, *this);
      }
      break;
    case 32:
      if (Allocate(width, height, vx32RGB)) {
        CopyRows(Source, *this);
      }
      break;
    default:
      break;
  }
  s.fFull = false;
}

bool TVxBitmap::CopyIntoPlatformBitmap(const platform::PlatformBitmap& Source) {
  int width = Source.Width();
  int height = Source.Height();
  int bits = Source.BitsPerPixel();
  // Depth 1 maps to vx1g, depth 32 to vx32RGB, and any other depth to vx24RGB.
  TVxPixelFormat format = bits == 1 ? vx1g : (bits == 32 ? vx32RGB : vx24RGB);
  // An 8-bit source is expanded here rather than changed in the caller's hands.
  std::unique_ptr<platform::PlatformBitmap> copy = std::make_unique<platform::PlatformBitmap>();
  if (!copy->SetBitsPerPixel(PlatformBits(format)) || !copy->SetSize(width, height)) {
    return false;
  }
  std::vector<TRGB> palette(256, TRGB{0, 0, 0});
  const auto& table = Source.ColorTable();
  // Indices beyond the source table expand to black.
  for (size_t i = 0; i < std::min<size_t>(table.size(), 256); ++i) {
    palette[i] = {table[i].Blue, table[i].Green, table[i].Red};
  }
  int64_t n = std::min(copy->Stride(), Source.Stride());
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = Source.ScanLine(y);
    uint8_t* dst = copy->ScanLine(y);
    if (!src || !dst) {
      continue;
    }
    // 8-bit indices are expanded to three bytes each through the palette; other depths are copied
    // raw at the shorter row length.
    if (bits == 8) {
      for (int x = 0; x < width; ++x) {
        std::memcpy(dst + 3 * x, &palette[src[x]], 3);
      }
    } else {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  if (format == vx1g) {
    copy->SetColorTable({{0, 0, 0, 0}, {255, 255, 255, 0}});
  }
  // The alpha channel is kept, and FitAlpha below resizes it to the new image.
  FreeImage(false);
  s.fBitmap = std::move(copy);
  s.fLocation = vxTBitmap;
  s.fWidth = width;
  s.fHeight = height;
  s.fPixelFormat = format;
  s.fBitCount = PixelFormatBitCount(format);
  s.fChannelCount = PixelFormatChannels(format);
  s.fRowLen = s.fBitmap->Stride();
  BuildScanlineTable();
  s.fBitmapGeneration = s.fBitmap->Generation();
  FitAlpha(*this);
  return true;
}

// 8-bit sources always become grey with no palette read, and rows are copied raw in the source's
// own byte layout.
void TVxBitmap::CopyFromTDibBitmap(const platform::PlatformBitmap* Source) {
  if (!Source || Source == s.fBitmap.get()) {
    return;
  }
  TVxPixelFormat format = vx24RGB;
  switch (Source->BitsPerPixel()) {
    case 1:
      format = vx1g;
      break;
    case 8:
      format = vx8g;
      break;
    case 32:
      format = vx32RGB;
      break;
    default:
      break;
  }
  // Rows are copied as they are, so the buffer takes the source's own layout whatever the storage.
  if (Allocate(Source->Width(), Source->Height(), format)) {
    CopyRows(*Source, *this);
  }
}

}  // namespace vx
