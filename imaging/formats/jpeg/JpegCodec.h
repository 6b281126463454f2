// JPEG reader and writer: decoding into a TVxBitmap with the file's markers, profile and IPTC, encoding
// with the parameters' options and metadata, and the JPEG codec of the I/O object.
#pragma once

#include <cstdint>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

class TStream;
class TVxBitmap;
class TImageIO;

struct TJpegReadOptions {
  // An abbreviated stream holding only tables, read before the image stream (JPEG inside TIFF).
  TStream* TablesStream = nullptr;
  // The file's own layout (vx8g, vx24RGB, vxCMYK) instead of always vx24RGB.
  bool NativePixelFormat = false;
  // -1: the whole image.
  int32_t LinesToRead = -1;
  bool ReadICCProfile = true;
  // A profile applied while decoding is dropped with its APP2 markers.
  bool DropAppliedICC = true;
  bool InvertCMYK = false;
  bool ReadMetadata = true;
  bool RawYCbCr = false;
  bool ParamsOnly = false;
};

// The options of the I/O object's loads.
TJpegReadOptions JpegLoadOptions(const TIOParamsVals& Params);

// Decodes the JPEG that starts within 150 bytes of the stream's position into Bitmap and fills Params.
// Returns the number of lines decoded. Failures set Progress's abort flag; nothing is thrown from the
// library or the stream.
int ReadJpegStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   const TJpegReadOptions& Options);

// Joins the ICC_PROFILE chunks of the APP2 markers from the stream's position into InputICCProfile. A
// set with a chunk numbered 0 or above its count, a repeated number, differing counts, a missing number
// or a chunk shorter than its header loads nothing. The position is restored.
void ReadJpegICCProfile(TStream& Stream, TIOParamsVals& Params);

// Encodes Bitmap at the stream's position. A short write sets the abort flag; a library error raises
// EVxJpegException after everything is freed.
void WriteJpegStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Replaces the APP2 markers by InputICCProfile's bytes in chunks of 32,000.
void EmbedInputICCProfile(TIOParamsVals& Params);

// Writes DpiX and DpiY into the Photoshop resolution resource of the first APP13 marker, when it holds
// one that fits inside the marker.
void RefreshPhotoshopResolution(TIOParamsVals& Params);

// Installs the JPEG codec in the I/O object's table.
void RegisterJpegCodec();

}  // namespace vx
