// The CRW heap parser: the old camera-RAW files' tagged heaps read into the image parameters.
#pragma once

namespace vx {

class TStream;
class TIOParamsVals;

// Fills Params from the CRW file starting at the stream's position 0: description, make, model and
// software, the image size, a maker note from the two camera-settings records, and the smallest
// JPEG preview as EXIF_Bitmap. A file that is not CRW changes nothing.
void ParseCRW(TStream& Stream, TIOParamsVals& Params);

}  // namespace vx
