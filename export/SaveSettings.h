// The settings a batch save reads, copied once when the batch starts so that the threads never read
// the settings object while the GUI may change it.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/ImpTypes.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/formats/CompressionTypes.h"

namespace vx {

class TOptions;

struct TSaveSettings {
  std::string SIFolder;
  bool ReplaceOriginal = false;
  bool CImages = true;
  TSaveImageFormat SaveFormat = ifJpeg;
  int32_t JQuality = 100;
  int32_t JSmooth = 50;
  bool JProgressive = false;
  bool GUseTColor = false;
  TColor GTransparentColor = 0;
  TIOPNGFilter PFilter = ioPNG_FILTER_ALL;
  int32_t PCompLevel = 5;
  TIOTIFFCompression TCompression = ioTIFF_JPEG;
  int32_t TJCompLevel = 100;
  bool RResize = false;
  TResizeSizeType RSizeMode = rtPixels;
  bool RWidth = true;
  bool RHeight = false;
  int32_t RWidthSize = 1024;
  int32_t RHeightSize = 1024;
  bool RKeepRatio = true;
  bool RNotResizeSmall = true;
  TResampleFilter RFilter = rfBilinear;

  static TSaveSettings FromOptions(const TOptions& Options);
};

}  // namespace vx
