// The TIFF writer: pages with pixels in strips under every compression, a structure without a picture
// (resolution or EXIF tags and IFD 0), and a picture inserted as an old-style JPEG page (the EXIF
// thumbnail).
#pragma once

#include <cstdint>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

class TVxBitmap;

// Writes one page at the stream's position, which must be 0 (offsets are stream positions).
// Without a bitmap: the header, the EXIF tags and sub-IFDs (with EXIF_HasEXIFData) or ImageDescription
// and the resolution, and IFD 0. With InsertPage the stream already holds a little-endian structure and
// the new IFD is linked in as page TIFF_ImageIndex (after the last page when the chain is shorter). With
// TIFF_Compression ioTIFF_OLDJPEG a bitmap becomes an old-style JPEG page; any other compression writes
// it in strips after fitting samples, bits and photometric interpretation to the image (the choice is
// written back into Params). Returns the pages in the structure afterwards, 0 on failure (the flag set):
// a short write, or output that would pass what 32-bit offsets reach, stops the rows and writes no IFD.
int WriteTIFFImage(TStream& Stream, bool InsertPage, TVxBitmap* Bitmap, TProgressRec& Progress,
                   TIOParamsVals& Params);

// The TIFF save of the I/O object: one page into a new stream.
void WriteTIFFStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Lowers the size the writer refuses to pass (0 restores the 32-bit limit).
void SetTIFFOutputLimitForTests(int64_t Bytes);

}  // namespace vx
