// Lossless JPEG transforms on the DCT coefficients (crop, flips, transpositions, rotations) and the
// marker walk that puts a new EXIF block into an existing JPEG stream.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

// Transform codes.
inline constexpr int kJpegCut = 1;
inline constexpr int kJpegFlipHorizontal = 2;
inline constexpr int kJpegFlipVertical = 3;
inline constexpr int kJpegTranspose = 4;
inline constexpr int kJpegTransverse = 5;
inline constexpr int kJpegRotate90 = 6;
inline constexpr int kJpegRotate180 = 7;
inline constexpr int kJpegRotate270 = 8;

// CopyMarkers values.
inline constexpr int kJpegCopyNone = 0;
inline constexpr int kJpegCopyComments = 1;
inline constexpr int kJpegCopyAll = 2;

// The rectangle a cut keeps, edges inclusive, in pixels of the source.
struct TJpegCutRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// Transforms FileName in place: the result goes to a temporary file in the same folder, which replaces
// the file (keeping its permission bits) only when everything succeeded. False leaves the file as it was;
// WriteError, when given, then holds the system's error number of a write that failed, else 0.
bool TransformJpegFile(const std::filesystem::path& FileName, int Transform, bool GrayScale, bool UpdateEXIF,
                       const TJpegCutRect& CutRect, int CopyMarkers, int* WriteError = nullptr);

// From InputFileName to OutputFileName, which is replaced only on success. No exception leaves.
// WriteError as for TransformJpegFile.
bool TransformJpegFiles(const std::filesystem::path& InputFileName,
                        const std::filesystem::path& OutputFileName, int Transform, bool GrayScale,
                        bool UpdateEXIF, const TJpegCutRect& CutRect, int CopyMarkers,
                        int* WriteError = nullptr);

// True when the transform succeeded; the output then holds the whole new stream.
bool TransformJpegStreams(TStream& InputStream, TStream& OutputStream, int Transform, bool GrayScale,
                          bool UpdateEXIF, const TJpegCutRect& CutRect, int CopyMarkers);

// The JPEG starting within 150 bytes of the input's position, transformed onto the output's position.
// Failure sets Progress's abort flag; the output is then either untouched or holds a partial stream the
// caller discards. With UpdateEXIF the EXIF block is rebuilt from a small decode of the result (upright
// orientation unless cutting, a new 160-pixel thumbnail); when that refresh fails, the transformed stream
// is written with the markers it copied.
void TransformJpegStream(TStream& InputStream, TStream& OutputStream, TProgressRec& Progress, bool UpdateEXIF,
                         const TJpegCutRect& CutRect, int CopyMarkers, bool GrayScale, int Transform);

// Copies the JPEG stream at the input's position to the output with the EXIF block built from Params in
// place of the first APP1 (every "Exif" APP1 is dropped) or after the first APP0. True when the walk met
// no fault, the new block was placed and every byte was written; false for input that does not start
// with 0xFF 0xD8, a marker code that cannot appear there, a segment that is too short or runs past the
// end, or a file with neither APP0 nor APP1. Fill bytes (0xFF runs) before a marker are copied.
bool InjectJpegEXIFBlock(TStream& InputStream, TStream& OutputStream, TIOParamsVals& Params,
                         TProgressRec& Progress);

}  // namespace vx
