// Image buffer palette: entries, range rules and the copy to the platform bitmap.
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Syncs first so that a palette changed through the platform bitmap is read back; an empty palette
// gives nullptr rather than a pointer into an empty vector.
TRGB* TVxBitmap::PaletteBuffer() const {
  SyncFromPlatformBitmap();
  return s.fRGBPalette.empty() ? nullptr : s.fRGBPalette.data();
}

TRGB TVxBitmap::GetPalette(int index) const {
  SyncFromPlatformBitmap();
  // An index outside the palette reads as black, so an image with no palette reads black
  // everywhere.
  if (index < 0 || index >= static_cast<int>(s.fRGBPalette.size())) {
    return TRGB{0, 0, 0};
  }
  return s.fRGBPalette[static_cast<size_t>(index)];
}

// An index outside the palette is ignored; a write inside it is also pushed into the platform
// colour table, so the two copies agree.
void TVxBitmap::SetPalette(int index, TRGB Value) {
  SyncFromPlatformBitmap();
  if (index < 0 || index >= static_cast<int>(s.fRGBPalette.size())) {
    return;
  }
  s.fRGBPalette[static_cast<size_t>(index)] = Value;
  CopyPaletteToBitmap();
}

void TVxBitmap::CopyPaletteTo(TVxBaseBitmap& Dest) const {
  if (&Dest == this) {
    return;
  }
  SyncFromPlatformBitmap();
  // Another TVxBitmap takes the whole palette, size included; any other destination gets only the
  // first min(lengths) entries, one SetPalette call each.
  if (auto* dest = dynamic_cast<TVxBitmap*>(&Dest)) {
    dest->SyncFromPlatformBitmap();
    dest->s.fRGBPalette = s.fRGBPalette;
    dest->CopyPaletteToBitmap();
    return;
  }
  int n = std::min(PaletteLength(), Dest.PaletteLength());
  for (int i = 0; i < n; ++i) {
    Dest.SetPalette(i, s.fRGBPalette[static_cast<size_t>(i)]);
  }
}

}  // namespace vx
