// Copying the batch's settings out of the settings object.
#include "export/SaveSettings.h"

#include "app/core/OptionsUnit.h"

namespace vx {

// Each value is copied into a TSaveSettings held by value, so the threads read that copy. RWidth
// and RHeight are the on/off flags for each side. RWidthSize and RHeightSize are the sizes: pixels
// in rtPixels mode, otherwise percentages of the photo's sides.
TSaveSettings TSaveSettings::FromOptions(const TOptions& Options) {
  TSaveSettings s;
  s.SIFolder = Options.SaveImagesFolder();
  s.ReplaceOriginal = Options.ReplaceOriginalImages();
  s.CImages = Options.ConvertImages();
  s.SaveFormat = Options.SavingFormat();
  s.JQuality = Options.JpegQuality();
  s.JSmooth = Options.JpegSmooth();
  s.JProgressive = Options.JpegProgressive();
  s.GUseTColor = Options.GIFUseTransparentColor();
  s.GTransparentColor = Options.GIFTransparentColor();
  s.PFilter = Options.PNGFilter();
  s.PCompLevel = Options.PNGCompressionLevel();
  s.TCompression = Options.TIFFCompression();
  s.TJCompLevel = Options.TIFFJpegCompLevel();
  s.RResize = Options.Resize();
  s.RSizeMode = Options.ResizeSizeMode();
  s.RWidth = Options.HaveResizeWidth();
  s.RHeight = Options.HaveResizeHeight();
  s.RWidthSize = Options.ResizeWidth();
  s.RHeightSize = Options.ResizeHeight();
  s.RKeepRatio = Options.ResizeKeepRatio();
  s.RNotResizeSmall = Options.ResizeNotSmallImages();
  s.RFilter = Options.ResizeFilter();
  return s;
}

}  // namespace vx
