// The CCITT fax decoders of TIFF: Modified Huffman (Compression 2), T.4 one- and two-dimensional
// (Compression 3) and T.6 (Compression 4), one row per call.
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

// Rows are (Width + 7) / 8 bytes, most significant bit first, 1 for white and 0 for black. Data holds
// DataLength bytes; FillOrder 2 reads the bits of each byte least significant first. Nothing past the
// data is read: its end ends the row, which stays white where nothing was decoded. Bits that match no
// code are skipped one at a time; runs and positions are clipped to the row.

// One row from bit 0 of Data; the bytes it took, rounded up (Modified Huffman rows start on bytes).
int64_t CCITTDecodeRowMH(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int FillOrder, int Width);

// One row of one-dimensional codes from BitPosition; the bit position after it.
int64_t CCITTDecodeRow1D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int FillOrder,
                         int64_t BitPosition, int Width);

// One row of two-dimensional codes (an end-of-line with tag bit 1 switches to one-dimensional codes)
// against ReferenceRow, the row above (empty: all white), which becomes the decoded row. EOLWithFill
// accepts fill zeros before end-of-line codes. The bit position after the row.
int64_t CCITTDecodeRow2D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, bool EOLWithFill,
                         int FillOrder, int64_t BitPosition, std::vector<uint8_t>& ReferenceRow, int Width);

}  // namespace vx
