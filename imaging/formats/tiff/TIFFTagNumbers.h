// Tag numbers of the TIFF image IFD that the reader and the writer share.
#pragma once

#include <cstdint>

namespace vx {

// Tag numbers as TIFF assigns them. TTIFFTagList::WriteIFD sorts entries by number, so the order
// of this list has no effect on output.
inline constexpr uint16_t kTagNewSubfileType = 254;
inline constexpr uint16_t kTagImageWidth = 256;
inline constexpr uint16_t kTagImageLength = 257;
inline constexpr uint16_t kTagBitsPerSample = 258;
inline constexpr uint16_t kTagCompression = 259;
inline constexpr uint16_t kTagPhotometric = 262;
// The writer emits this only for CCITT-coded pages, together with PlanarConfiguration and
// CleanFaxData.
inline constexpr uint16_t kTagFillOrder = 266;
inline constexpr uint16_t kTagDocumentName = 269;
inline constexpr uint16_t kTagImageDescription = 270;
inline constexpr uint16_t kTagStripOffsets = 273;
inline constexpr uint16_t kTagOrientation = 274;
inline constexpr uint16_t kTagSamplesPerPixel = 277;
inline constexpr uint16_t kTagRowsPerStrip = 278;
inline constexpr uint16_t kTagStripByteCounts = 279;
inline constexpr uint16_t kTagXResolution = 282;
inline constexpr uint16_t kTagYResolution = 283;
inline constexpr uint16_t kTagPlanarConfiguration = 284;
inline constexpr uint16_t kTagPageName = 285;
inline constexpr uint16_t kTagXPosition = 286;
inline constexpr uint16_t kTagYPosition = 287;
// The writer adds T4Options only with compression 3, and T6Options only with compression 4.
inline constexpr uint16_t kTagT4Options = 292;
inline constexpr uint16_t kTagT6Options = 293;
inline constexpr uint16_t kTagResolutionUnit = 296;
// Two SHORTs: the page number, then the page count.
inline constexpr uint16_t kTagPageNumber = 297;
inline constexpr uint16_t kTagTransferFunction = 301;
inline constexpr uint16_t kTagPredictor = 317;
// Three runs of SHORTs, all reds, then all greens, then all blues; the writer scales each 8-bit
// level by 257.
inline constexpr uint16_t kTagColorMap = 320;
inline constexpr uint16_t kTagTileWidth = 322;
inline constexpr uint16_t kTagTileLength = 323;
inline constexpr uint16_t kTagTileOffsets = 324;
inline constexpr uint16_t kTagTileByteCounts = 325;
// Entries whose values are offsets of further IFDs. ReadTIFFSubIFD reads the first IFD of such a
// chain.
inline constexpr uint16_t kTagSubIFDs = 330;
inline constexpr uint16_t kTagExtraSamples = 338;
inline constexpr uint16_t kTagJPEGTables = 347;
inline constexpr uint16_t kTagJPEGProc = 512;
// The offset and byte length of a complete JPEG stream. Old-style JPEG pages point their strip at
// that stream's scan.
inline constexpr uint16_t kTagJPEGInterchangeFormat = 513;
inline constexpr uint16_t kTagJPEGInterchangeFormatLength = 514;
inline constexpr uint16_t kTagYCbCrSubSampling = 530;
inline constexpr uint16_t kTagXMP = 700;
// Listed out of numeric order; WriteIFD's sort makes that harmless.
inline constexpr uint16_t kTagCleanFaxData = 327;
inline constexpr uint16_t kTagImagingAnnotations = 32932;
inline constexpr uint16_t kTagIPTC = 33723;
inline constexpr uint16_t kTagICCProfile = 34675;
// The EXIF, GPS and interoperability sub-directories.
inline constexpr uint16_t kTagExifIFD = 34665;
inline constexpr uint16_t kTagGPSIFD = 34853;
inline constexpr uint16_t kTagInteropIFD = 40965;

}  // namespace vx
