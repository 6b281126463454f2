// BMP files: the reader and writer of Windows and OS/2 bitmaps, and their place in the codec table.
#pragma once

#include <cstdint>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

// Decodes the BMP at the stream's position into Bitmap and fills Params. DataSize 0 takes the size from
// the file header. Unless NoAlpha, varying fourth bytes of 32-bit pixels become Bitmap's alpha channel.
// NoFileHeader (or Params' IsResource) starts at the info header. ParamsOnly fills Params without pixels.
// A file that is not a BMP, or whose header cannot describe an image, sets the abort flag.
void ReadBMPStream(TStream& Stream, TVxBitmap& Bitmap, int64_t DataSize, bool NoAlpha, bool NoFileHeader,
                   bool ParamsOnly, TProgressRec& Progress, TIOParamsVals& Params);

// Writes Bitmap at the depth Params ask for, with the header version and compression Params hold. With
// WithAlpha a 32-bit file carries the alpha channel. A short write sets the abort flag and leaves the
// headers incomplete.
void WriteBMPStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, bool WithAlpha,
                    TProgressRec& Progress);

// Installs the BMP reader and writer in the codec table.
void RegisterBMPCodec();

}  // namespace vx
