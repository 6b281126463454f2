// The EXIF block: "Exif", two zero bytes and a TIFF structure, as JPEG APP1 carries it; and the EXIF of
// camera-RAW streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

// The most data one JPEG marker segment holds.
inline constexpr size_t kMaxAPP1Data = 65533;

// The data begins with the zero-terminated text "Exif".
bool IsEXIFMarkerData(const uint8_t* Data, size_t Length);

// The EXIF block built from Params: IFD 0, the EXIF sub-IFD, the GPS sub-IFD when any GPS field holds
// a value, and EXIF_Bitmap as an old-style JPEG IFD 1 when it holds a picture. WithPrefix puts "Exif" and two
// zero bytes first. False (Buffer empty) when a write failed.
bool BuildEXIFBlock(TIOParamsVals& Params, std::vector<uint8_t>& Buffer, bool WithPrefix);

// The block for a JPEG APP1 segment, prefix included: when the whole block would pass kMaxAPP1Data the
// thumbnail is left out, then also the maker note, then also the entries no field holds; false when even
// that block does not fit, and then no EXIF segment is written.
bool BuildEXIFAPP1(TIOParamsVals& Params, std::vector<uint8_t>& Buffer);

// False, changing nothing, when Data does not begin with "Exif" and a zero byte. Else fills Params' EXIF
// fields (whatever the structure's faults) and EXIF_Bitmap from IFD 1, turned by the orientation, and
// returns true; EXIF_HasEXIFData becomes true.
bool ReadEXIFFromAPP1(const uint8_t* Data, size_t Length, TIOParamsVals& Params);

// The offset, relative to the stream's position, of the first TIFF header ("II" or "MM", version 42,
// "RO" or "RS", a first-IFD offset below the stream's size) within the next 131,072 bytes, or -1. The
// position is restored.
int64_t FindTIFFHeader(TStream& Stream);

// At a TIFF header: the EXIF fields into Params, and as EXIF_Bitmap the narrower of the pictures of IFD 0
// and IFD 1 when it is not all black and the widths differ. Always true; the position is restored.
bool ReadEXIFFromRawStream(TStream& Stream, TIOParamsVals& Params);

}  // namespace vx
