// PNG reader and writer over libpng, and the PNG codec of the I/O object.
#pragma once

#include <stdexcept>

#include "imaging/buffer/Mask.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

// The library refused what the writer asked of it; the message is "Error on creating PNG".
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes the PNG at the stream's position into Bitmap (with an alpha channel when the file has one) and
// fills Params; with ParamsOnly only the header and the chunks before the image data are read. Never
// throws: a file that is not PNG, is cut short, is corrupt or asks for more than the per-image limits
// sets Progress's flag, and the bitmap keeps the rows decoded so far.
void ReadPNGStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                   TProgressRec& Progress);

// Encodes Bitmap from the PNG options of Params; AlphaMask (may be null) makes the pixels where it is not
// 255 transparent. A short write sets Progress's flag and ends the file without its end chunk. What the
// library refuses throws EInvalidGraphic; an exception of the stream is thrown again as it came.
// Params.BitsPerSample may be raised to 8 (a depth PNG has no palette for).
void WritePNGStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TVxMask* AlphaMask,
                    TProgressRec& Progress);

// Installs the PNG reader, writer and the steps around them in the I/O object's codec table.
bool RegisterPNGCodec();

}  // namespace vx
