// GIF files: the reader of one frame, the composition of animations, the one-frame writer, the LZW codec
// and their place in the codec table.
#pragma once

#include <cstdint>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

// Decodes frame GIF_ImageIndex of the GIF at the stream's position into Bitmap and counts the frames
// (ImageCount). Unless NoMask, a frame with transparent pixels gets an alpha channel of 0 and 255.
// ParamsOnly fills Params without pixels. Not a GIF, or a frame whose data cannot be decoded, sets the
// abort flag.
void ReadGIFStream(TStream& Stream, TVxBitmap& Bitmap, int& FrameCount, bool NoMask, bool ParamsOnly,
                   TProgressRec& Progress, TIOParamsVals& Params);

// Frames 0 to GIF_ImageIndex composed on the logical screen as their disposal methods say (a file of one
// frame gives that frame at its own size), or with GIF_RAWLoad the wanted frame alone. The frame count.
int ReadGIFComposed(TStream& Stream, TVxBitmap& Bitmap, TProgressRec& Progress, TIOParamsVals& Params);

// Writes Bitmap as a one-frame GIF with a global colour table of 2^BitsPerSample entries.
void WriteGIFStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// The LZW codec of GIF image data (the code-size byte, the data sub-blocks and their terminator). The
// decoder writes Width x Height indices into FData, row by row (interlaced rows in their four passes);
// it leaves the stream where it started when the data cannot be decoded at all.
void GIFLZWDecode(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* FData);
void GIFLZWEncode(TStream& Stream, int Height, int Width, bool Interlaced, const uint8_t* FData,
                  int BitsPerPixel);

// Installs the LZW routines in the global settings and the GIF reader and writer in the codec table.
void RegisterGIFCodec();

}  // namespace vx
