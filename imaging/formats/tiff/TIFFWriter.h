// The TIFF writer's container side: a structure without a picture (resolution or EXIF tags and IFD 0),
// and a picture inserted as an old-style JPEG page (the EXIF thumbnail). Strip writing builds on it.
#pragma once

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

class TVxBitmap;

// Writes one page at the stream's position, which must be 0 (offsets are stream positions).
// Without a bitmap: the header, the EXIF tags and sub-IFDs (with EXIF_HasEXIFData) or ImageDescription
// and the resolution, and IFD 0. With InsertPage the stream already holds a little-endian structure and
// the new IFD is linked in as page TIFF_ImageIndex (after the last page when the chain is shorter). A
// bitmap is written only as an old-style JPEG page (TIFF_Compression ioTIFF_OLDJPEG) by the program's
// JPEG writer; other compressions set the flag. Returns the pages in the structure afterwards, 0 on
// failure (the flag set).
int WriteTIFFImage(TStream& Stream, bool InsertPage, TVxBitmap* Bitmap, TProgressRec& Progress,
                   TIOParamsVals& Params);

}  // namespace vx
