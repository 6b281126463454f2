// Image buffer alpha channel: made opaque on first use, replaceable by the view.
#include <algorithm>

#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// An alpha image has no alpha of its own. The first call makes an 8-bit grey image of the same
// size with every byte 255. A vxTBitmap image gets that alpha in memory; any other location is
// kept.
TVxBitmap* TVxBitmap::AlphaChannel() {
  if (s.fIsAlpha) {
    return nullptr;
  }
  if (!s.fAlphaChannel) {
    auto alpha = std::make_unique<TVxBitmap>();
    alpha->s.fIsAlpha = true;
    alpha->s.fLocation = s.fLocation == vxTBitmap ? vxMemory : s.fLocation;
    int width = Width();
    int height = Height();
    if (alpha->Allocate(width, height, vx8g)) {
      for (int row = 0; row < height; ++row) {
        std::fill_n(alpha->GetScanLine(row), width, uint8_t{255});
      }
      alpha->s.fFull = true;
    }
    s.fAlphaChannel = std::move(alpha);
  }
  return s.fAlphaChannel.get();
}

// Ownership of the previous channel passes back to the caller. The new one is marked as alpha, so
// its own AlphaChannel returns null.
std::unique_ptr<TVxBitmap> TVxBitmap::SetAlphaChannel(std::unique_ptr<TVxBitmap> Value) {
  std::unique_ptr<TVxBitmap> old = std::move(s.fAlphaChannel);
  if (Value) {
    Value->s.fIsAlpha = true;
  }
  s.fAlphaChannel = std::move(Value);
  return old;
}

}  // namespace vx
