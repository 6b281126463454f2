// Colour quantiser: chooses up to N palette colours for an image and maps colours to palette indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/buffer/PixelTypes.h"

namespace vx {

class TVxBitmap;

// Used by one thread at a time; the source image must not change while the quantiser lives.
class TVxQuantizer {
 public:
  // Builds the palette into ColorMap (entries beyond its size are not written). N is clamped to 1..256.
  // Takes the image's own palette or a grey ramp when that fits, the exact colours when there are no more
  // than N, otherwise NeuQuant or the histogram method as the global settings choose.
  TVxQuantizer(const TVxBitmap& Bitmap, int N, std::span<TRGB> ColorMap);
  ~TVxQuantizer();
  TVxQuantizer(const TVxQuantizer&) = delete;
  TVxQuantizer& operator=(const TVxQuantizer&) = delete;

  // The palette index for a colour: always inside the palette handed out (0 .. N - 1).
  int GetRGBIndex(TRGB cl) const;

  // 0 NeuQuant, 1 the histogram method; meaningful only when one of them ran.
  int Method() const { return fMethod; }
  // The number of colours the chosen rule put into the palette.
  int ColorCount() const { return fColorCount; }

  struct TNeuQuant;
  struct THistogram;

 private:
  int fMethod = 0;
  std::unique_ptr<TNeuQuant> fNeuQuant;
  std::unique_ptr<THistogram> fHistogram;
  bool fGrayScale = false;
  bool fHasSQ = false;
  std::vector<TRGB> fSQ;
  int fNCol = 0;
  int fColorCount = 0;
  const TVxBitmap& fSrcBmp;
};

// The source is grey: every palette entry (vx8p) or pixel (vx24RGB, vx32RGB, vx48RGB) has equal channels;
// any other format counts as grey.
bool QuantizerIsGrayScale(const TVxBitmap& Bitmap);

// NeuQuant's sampling factor for T pixels and a quality of -1 (automatic) or 0..100.
int NeuQuantSamplingFactor(int64_t Pixels, int Quality);

}  // namespace vx
