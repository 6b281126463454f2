// The CCITT fax codecs of TIFF: Modified Huffman (Compression 2), T.4 one- and two-dimensional
// (Compression 3) and T.6 (Compression 4), one row per call.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/common/Stream.h"

namespace vx {

// Rows are (Width + 7) / 8 bytes, most significant bit first, 1 for white and 0 for black. Data holds
// DataLength bytes; FillOrder 2 reads the bits of each byte least significant first. Nothing past the
// data is read: its end ends the row, which stays white where nothing was decoded. Bits that match no
// code are skipped one at a time; runs and positions are clipped to the row. Whole, when given, is set
// to whether the row's codes came from the data: false when the data ended before the row did.

// One row from bit 0 of Data; the bytes it took, rounded up (Modified Huffman rows start on bytes).
int64_t CCITTDecodeRowMH(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int FillOrder, int Width,
                         bool* Whole = nullptr);

// One row of one-dimensional codes from BitPosition; the bit position after it.
int64_t CCITTDecodeRow1D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int FillOrder,
                         int64_t BitPosition, int Width, bool* Whole = nullptr);

// One row of two-dimensional codes (an end-of-line with tag bit 1 switches to one-dimensional codes)
// against ReferenceRow, the row above (empty: all white), which becomes the decoded row. EOLWithFill
// accepts fill zeros before end-of-line codes. The bit position after the row.
int64_t CCITTDecodeRow2D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, bool EOLWithFill,
                         int FillOrder, int64_t BitPosition, std::vector<uint8_t>& ReferenceRow, int Width,
                         bool* Whole = nullptr);

// Encoders take rows of (Width + 7) / 8 bytes, most significant bit first, 0 for white and 1 for black,
// and write codes most significant bit first (FillOrder 2: least significant first). A short write sets
// Failed. BitCount (0 to 7) and PartialByte carry the bits of a byte not yet written from one call to the
// next; ReferenceRow is the row above, empty before a strip's first row.

// One row of run codes, its last byte padded with zero bits.
void CCITTEncodeRowMH(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed);

// An end-of-line and one row of run codes, carried on in the same bit stream. Row null writes the
// partial byte padded with zero bits.
void CCITTEncodeRow1D(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed,
                      int& BitCount, uint8_t& PartialByte);

// End-of-line and a tag bit before every row: 1 and run codes for a strip's first row, 0 and codes against
// the row above for the others. Row null writes one more end-of-line, pads the byte and drops the
// reference row.
void CCITTEncodeRowT4_2D(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed,
                         std::vector<uint8_t>& ReferenceRow, int& BitCount, uint8_t& PartialByte);

// Codes against the row above (all white above a strip's first row), no end-of-line. Row null writes the
// end of the block (two end-of-line codes), pads the byte and drops the reference row.
void CCITTEncodeRowT6(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed,
                      std::vector<uint8_t>& ReferenceRow, int& BitCount, uint8_t& PartialByte);

}  // namespace vx
