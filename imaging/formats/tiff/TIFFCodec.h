// The TIFF reader's and writer's place in the codec table, and the LZW codec they install in the global
// settings.
#pragma once

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

class TVxBitmap;

// The TIFF load of the I/O object: page TIFF_ImageIndex of the TIFF at the stream's position into Bitmap
// (its alpha channel replaced by the file's alpha, when it has some) and Params. Preview fills Params
// only.
void ReadTIFFStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    bool Preview);

// Installs the TIFF LZW decoder and encoder in the global settings and the TIFF reader and writer in the
// codec table.
void RegisterTIFFCodec();

}  // namespace vx
