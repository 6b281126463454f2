// The TIFF reader's pixel side: strips and tiles read, decompressed row by row (LZW, CCITT, PackBits,
// Deflate, JPEG blocks), the predictor undone and each row converted into the bitmap's pixel format.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFReader.h"

namespace vx {

class TVxBitmap;

// Strips and tiles are this many planes at most, whatever SamplesPerPixel says.
inline constexpr int kMaxTIFFPlanes = 10;
// More samples per pixel than any layout uses: such images are refused, since a few bytes of LZW or
// Deflate data could otherwise ask for that many samples of every pixel to be decoded.
inline constexpr int64_t kMaxTIFFSamples = 64;

// Allocates Bitmap for the image Vars describes (with an alpha channel when it carries one and
// IgnoreAlpha is off) and decodes its strips or tiles into it. Failures set Progress's flag; the rows
// decoded before stay, places the data does not reach are cleared. A compression or a sample layout the
// decoding lacks, no blocks, or blocks too small to hold the picture set the flag before anything is
// allocated; when no row's bytes came wholly from the file's data (blocks past the end, codes that decode
// to nothing) the flag is set and Bitmap left empty. Env gives the stream, its base and the ExtraSamples
// entry; Params (may be null) the pixel-format choice, the LZW decoder, the tile to read and the input
// profile.
void ReadTIFFPixels(const TTIFFEnv& Env, TTIFFVars& Vars, TVxBitmap& Bitmap, bool IgnoreAlpha,
                    TIOParamsVals* Params, TProgressRec& Progress);

// Whether the strips or tiles Vars names (only the one tile when it asks for one) hold enough bytes for
// an image of Samples samples per pixel at the largest compression ratio the codecs reach.
bool TIFFBlocksCanCover(const TTIFFEnv& Env, const TTIFFVars& Vars, int64_t Samples);

// PackBits: fills Row (RowLength bytes) from Data starting at Pos, which advances; false when the data
// ended before the row was full. Runs reaching past the row's end are cut there.
bool TIFFUnpackBits(const uint8_t* Data, int64_t DataSize, int64_t& Pos, uint8_t* Row, int64_t RowLength,
                    bool ReverseBits);

// Undoes horizontal differencing (Predictor 2) in a row of Width pixels of Samples samples of
// BitsPerSample 8 or 16; 16-bit samples are in the file's byte order (Intel: little-endian).
void TIFFUndoPredictor(uint8_t* Row, int64_t Width, int Samples, int BitsPerSample, bool Intel);

}  // namespace vx
