// The option enumerations of the image parameters, in the order their ordinals are stored and named.
#pragma once

#include <chrono>
#include <cstdint>

#include "imaging/buffer/PixelTypes.h"
#include "imaging/formats/CompressionTypes.h"

namespace vx {

// Ordinals are stored and named in declaration order, so a new member belongs at the end. Moving a
// member changes what already stored ordinals mean.
enum TIOJPEGColorspace { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
enum TIOJPEGDctMethod { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGCromaSubsampling { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
enum TIOJPEGScale { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };

// Members start at 0 and run without gaps, which the count below relies on.
enum TIOTIFFPhotometInterpret {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};
enum TIOByteOrder { ioBigEndian, ioLittleEndian };

enum TVxGIFAction { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };

enum TIOBMPVersion { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2 };
enum TIOBMPCompression { ioBMP_UNCOMPRESSED, ioBMP_RLE };

// Formats the program neither reads nor writes; their options are only carried.
enum TIOJ2000ColorSpace { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
// These enumerations are only carried and never acted on here, but an ordinal from outside is
// still range-checked against their counts below.
enum TIOJ2000ScalableBy { ioJ2000_Rate, ioJ2000_Resolution };
enum TIOPCXCompression { ioPCX_UNCOMPRESSED, ioPCX_RLE };
enum TVxDICOMRange { vxdrAdjust, vxdrSetBlackWhite };
enum TIOPSCompression { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
enum TIOPDFCompression { ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW };
enum TIOBMPRAWChannelOrder { coRGB, coBGR };
enum TIOBMPRAWPlanes { plInterleaved, plPlanar };
enum TIOBMPRAWDataFormat { dfBinary, dfTextDecimal, dfTextHex };

// How many members each enumeration has: an ordinal from outside is taken only below it.
template <typename E>
inline constexpr int kEnumCount = 0;
// Each count is the last member plus one, which holds only while members start at 0 and have no
// gaps. For example, ioJPEG_EIGHTH is 4, so the count is 5 and an outside ordinal of 5 is refused.
// A member added after the last one must also go into its line here.
template <>
inline constexpr int kEnumCount<TIOJPEGColorspace> = ioJPEG_YCbCrK + 1;
template <>
inline constexpr int kEnumCount<TIOJPEGDctMethod> = ioJPEG_FLOAT + 1;
template <>
inline constexpr int kEnumCount<TIOJPEGCromaSubsampling> = ioJPEG_NONE + 1;
template <>
inline constexpr int kEnumCount<TIOJPEGScale> = ioJPEG_EIGHTH + 1;
// The TIFF compression count comes from the compression header's constant rather than a last
// member of this file.
template <>
inline constexpr int kEnumCount<TIOTIFFCompression> = kTiffCompressionCount;
template <>
inline constexpr int kEnumCount<TIOTIFFPhotometInterpret> = ioTIFF_CIELAB + 1;
template <>
inline constexpr int kEnumCount<TIOByteOrder> = ioLittleEndian + 1;
template <>
inline constexpr int kEnumCount<TVxGIFAction> = ioGIF_RestorePrev + 1;
// Same as TIFF: the count is the header's constant.
template <>
inline constexpr int kEnumCount<TIOPNGFilter> = kPngFilterCount;
template <>
inline constexpr int kEnumCount<TIOBMPVersion> = ioBMP_BMOS2V2 + 1;
template <>
inline constexpr int kEnumCount<TIOBMPCompression> = ioBMP_RLE + 1;
template <>
inline constexpr int kEnumCount<TIOJ2000ColorSpace> = ioJ2000_YCbCr + 1;
template <>
inline constexpr int kEnumCount<TIOJ2000ScalableBy> = ioJ2000_Resolution + 1;
template <>
inline constexpr int kEnumCount<TIOPCXCompression> = ioPCX_RLE + 1;
template <>
inline constexpr int kEnumCount<TVxDICOMRange> = vxdrSetBlackWhite + 1;
template <>
inline constexpr int kEnumCount<TIOPSCompression> = ioPS_JPEG + 1;
template <>
inline constexpr int kEnumCount<TIOPDFCompression> = ioPDF_LZW + 1;
template <>
inline constexpr int kEnumCount<TIOBMPRAWChannelOrder> = coBGR + 1;
template <>
inline constexpr int kEnumCount<TIOBMPRAWPlanes> = plPlanar + 1;
template <>
inline constexpr int kEnumCount<TIOBMPRAWDataFormat> = dfTextHex + 1;

// One icon size of the icon writer's list.
struct TIOICOSize {
  int32_t cx;
  int32_t cy;
  // The defaulted equality compares both members, in order.
  friend bool operator==(const TIOICOSize&, const TIOICOSize&) = default;
};

// A calendar date without time (the TGA date field).
using TIODate = std::chrono::year_month_day;

// Full-off and full-on values in all three channels.
inline constexpr TRGB kBlackRGB{0, 0, 0};
inline constexpr TRGB kWhiteRGB{255, 255, 255};

}  // namespace vx
