// PSD reader and writer: the merged image of a Photoshop file with its resources, its layers when asked,
// single-image RLE files written back, and the PSD codec of the I/O object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

// One layer of a PSD file, or the user mask of the layer before it (IsMask, hidden, 8-bit grey).
struct TPsdLayer {
  std::unique_ptr<TVxBitmap> Bitmap;
  int PosX = 0;
  int PosY = 0;
  double Opacity = 1.0;
  std::string Name;
  bool Visible = true;
  bool Cropped = true;
  bool IsMask = false;
};

// Reads the PSD file at the stream's position into Bitmap and Params: the merged image and the
// resolution, IPTC, ICC, XMP, thumbnail and transparency-index resources. Layers (may be null) receives
// the layer of a one-layer file, or every layer when LoadLayers is set; with LoadLayers and layers read,
// the merged image is not decoded. ParamsOnly stops before any pixels. A header that is not PSD, a depth
// and colour mode without a decoder, sizes past the per-image limits and data cut short set the abort
// flag; sections whose lengths overrun their container end early, keeping what came before.
void ReadPSD(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, std::vector<TPsdLayer>* Layers,
             bool LoadLayers, TProgressRec& Progress, bool ParamsOnly = false);

// Writes Bitmap as a single-image PSD with RLE channels and the resources Params carry. A pixel format
// PSD has no colour mode for, or a side above 30,000 pixels, sets the abort flag before anything is
// written. The alpha channel is not written.
void WritePSD(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, TVxBitmap& Bitmap);

// Installs the PSD reader and writer in the codec table.
void RegisterPSDCodec();

}  // namespace vx
