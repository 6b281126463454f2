// The TIFF reader's container side: one IFD of a TIFF structure into the image parameters, and the
// old-style JPEG picture an EXIF thumbnail is stored as. Strip and tile decoding build on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFContainer.h"

namespace vx {

class TVxBitmap;

// How a caller reads: the TIFF load, the EXIF passes of a JPEG and of a camera-RAW stream.
struct TTIFFReadOptions {
  // The EXIF tags are looked up in the image's IFD when it has no EXIF pointer.
  bool ExifBaseFromMain = false;
  // Refuse pictures wider or taller than kTIFFThumbnailSide by their tags, and decode old-style JPEG
  // data even when the IFD gives no size.
  bool ThumbnailMode = false;
  bool IgnoreAlpha = false;
  // Offsets count from the stream's position when the call starts; else from 0.
  bool BaseFromPosition = true;
  // Fill the parameters and stop before any pixel work.
  bool ParametersOnly = false;
};

inline constexpr int kTIFFThumbnailSide = 400;

// What the IFD says about the image, for the pixel decoding.
struct TTIFFVars {
  int64_t ImageWidth = 0;
  int64_t ImageHeight = 0;
  int64_t SamplesPerPixel = 1;
  int64_t BitsPerSample = 1;
  int64_t RowsPerStrip = 0;
  int64_t TileWidth = -1;
  int64_t TileLength = -1;
  // With TIFF_GetTile, the one tile read: the image is then that tile alone.
  int64_t OnlyTile = -1;
  int PhotometricInterpretation = 2;
  int PlanarConfiguration = 1;
  int Orientation = 1;
  int Compression = 1;
  int Predictor = 1;
  int ResolutionUnit = 2;
  double XResolution = 0;
  double YResolution = 0;
  int T4Options = 0;
  int T6Options = 0;
  int FillOrder = 1;
  double XPosition = 0;
  double YPosition = 0;
  std::string DocumentName;
  std::string ImageDescription;
  std::string PageName;
  int PageNumber = 0;
  int PageCount = 0;
  int JPEGProc = 0;
  uint32_t JPEGInterchangeFormat = 0;
  uint32_t JPEGInterchangeFormatLength = 0;
  int ExtraSamples = 0;
  int ExtraSamplesCount = 0;
  int YCbCrSubSampling[2] = {2, 2};
  std::vector<uint32_t> StripOffsets;
  std::vector<uint32_t> StripByteCounts;
  std::vector<uint32_t> TileOffsets;
  std::vector<uint32_t> TileByteCounts;
  std::vector<uint8_t> JPEGTables;
  // Blue, green, red per entry.
  std::vector<TRGB> ColorMap;
  // Red, green, blue per entry; read, not applied.
  std::vector<uint16_t> TransferFunction;
};

// Reads IFD number Params' TIFF_ImageIndex (with TIFF_SubIndex, the sub-IFD it names) of the TIFF
// structure at the stream's position (or at 0) into Params and, unless ParametersOnly, its picture into
// Bitmap. PageCount and Params' ImageCount get the number of IFDs in the chain. Failures set Progress's
// flag and nothing is raised on bad data: among them a BigTIFF header and a first IFD that cannot be read.
// A first-IFD offset of 0 and a page beyond the chain end the call quietly. Old-style JPEG pictures are
// decoded here, all other pixel data by ReadTIFFPixels (TIFFStrips.h). Params may be null (the first IFD
// is read, nothing is filled).
void ReadTIFFImage(TVxBitmap& Bitmap, TStream& Stream, int& PageCount, const TTIFFReadOptions& Options,
                   TProgressRec& Progress, TIOParamsVals* Params);

// Fills Vars from the entries of one IFD; false when its BitsPerSample values differ.
bool ReadTIFFVars(const TTIFFEnv& Env, TTIFFVars& Vars, int32_t GetTile);

}  // namespace vx
