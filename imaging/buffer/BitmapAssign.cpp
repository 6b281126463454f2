// Image buffer whole-image copies: Assign (with alpha channel and settings) and AssignImage.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

void TVxBitmap::ReleaseAllMappings() {
  s.fmemmap->UnMapAll();
  s.fWorkingMap = nullptr;
  s.fScanlinesToUnMap.clear();
}

// Allocates this buffer for Source's geometry by its own storage ladder and copies the pixels, Source
// read-only and this buffer write-only. A platform-bitmap destination that cannot hold the format takes
// memory or file storage instead, so that the copy is never lost.
void TVxBitmap::AssignPixels(TVxBitmap& Source, bool KeepAlpha) {
  int width = Source.Width();
  int height = Source.Height();
  TVxPixelFormat format = Source.PixelFormat();
  std::unique_ptr<TVxBitmap> alpha = KeepAlpha ? std::move(s.fAlphaChannel) : nullptr;
  fFullReallocate = true;
  FreeImage(true);
  bool ok = Allocate(width, height, format);
  if (!ok && s.fLocation == vxTBitmap && !Source.IsEmpty()) {
    s.fLocation = vxMemory;
    fFullReallocate = true;
    ok = Allocate(width, height, format);
  }
  if (KeepAlpha) {
    s.fAlphaChannel = std::move(alpha);
  }
  if (!ok || IsEmpty()) {
    return;
  }

  TVxDataAccess sourceAccess = Source.fAccess;
  TVxDataAccess ownAccess = fAccess;
  Source.fAccess = vxdRead;
  fAccess = vxdWrite;
  int64_t bytes = 0;
  bool wholeFile = s.fLocation == vxFile && Source.s.fLocation == vxFile && s.fOrigin == Source.s.fOrigin &&
                   s.fRowLen == Source.s.fRowLen && s.fHeight == Source.s.fHeight &&
                   CheckedMul(s.fRowLen, static_cast<int64_t>(s.fHeight), bytes);
  bool copied = false;
  if (wholeFile) {
    Source.ReleaseAllMappings();
    ReleaseAllMappings();
    copied = Source.s.fmemmap->CopyTo(*s.fmemmap, 0, bytes);
  }
  if (!copied) {
    int64_t n = std::min(Rowlen(), Source.Rowlen());
    // A platform bitmap holds 16-bit grey as 8-bit: take the high bytes.
    bool highBytes = format == vx16g && s.fPixelFormat == vx8g;
    for (int row = 0; row < height; ++row) {
      const uint8_t* src = Source.GetScanLine(row);
      uint8_t* dst = GetScanLine(row);
      if (!src || !dst) {
        continue;
      }
      if (highBytes) {
        for (int x = 0; x < width; ++x) {
          dst[x] = src[2 * x + 1];
        }
      } else {
        std::memcpy(dst, src, static_cast<size_t>(n));
      }
    }
  }
  Source.fAccess = sourceAccess;
  fAccess = ownAccess;
}

void TVxBitmap::Assign(TVxBitmap& Source) {
  if (&Source == this) {
    return;
  }
  fFullReallocate = true;
  if (s.fLocation == vxTBitmap && Source.IsEmpty()) {
    return;
  }
  // Copying the own alpha channel into the image: it must outlive the freeing of the image.
  std::unique_ptr<TVxBitmap> keep;
  if (s.fAlphaChannel.get() == &Source) {
    keep = std::move(s.fAlphaChannel);
  }
  s.fBitAlignment = Source.BitAlignment();
  // Set before the rows are copied: rows are copied by number, so the image stays the right way up.
  s.fOrigin = Source.Origin();
  AssignPixels(Source, false);
  if (!IsEmpty()) {
    s.fFull = Source.Full();
  }

  if (!s.fIsAlpha) {
    if (Source.HasAlphaChannel()) {
      auto alpha = std::make_unique<TVxBitmap>();
      alpha->s.fIsAlpha = true;
      alpha->s.fLocation = s.fLocation == vxTBitmap ? vxMemory : s.fLocation;
      alpha->fMinFileSize = fMinFileSize;
      alpha->Assign(*Source.s.fAlphaChannel);
      s.fAlphaChannel = std::move(alpha);
    } else {
      s.fAlphaChannel.reset();
    }
  }

  Source.CopyPaletteTo(*this);
  fPaletteUsed = Source.PaletteLength() > 0 ? Source.fPaletteUsed : 256;
  s.fDefaultDitherMethod = Source.DefaultDitherMethod();
  fBlackValue = Source.fBlackValue;
  fWhiteValue = Source.fWhiteValue;
  std::copy(std::begin(Source.fChannelOffset), std::end(Source.fChannelOffset), std::begin(fChannelOffset));
  fEnableChannelOffset = Source.fEnableChannelOffset;
  fContrast = Source.fContrast;
}

void TVxBitmap::AssignImage(TVxBitmap& Source) {
  if (&Source == this || Source.IsEmpty()) {
    return;
  }
  AssignPixels(Source, true);
  s.fFull = false;
  Source.CopyPaletteTo(*this);
  fPaletteUsed = Source.PaletteLength() > 0 ? Source.fPaletteUsed : 256;
}

}  // namespace vx
