// The LZW codec of TIFF strips (Compression 5): a decoder handing out one row per call, and an encoder
// taking one row per call.
#pragma once

#include <cstdint>

#include "imaging/formats/common/Stream.h"

namespace vx {

// The decoder of the TTIFFLZWDecompFunc hook. The first call of a strip (State null) starts on Data's
// DataSize code bytes; every call returns the next RowLength decoded bytes, strings that run past a row's
// end carried into the next row. A row cut short by an End code, a code beyond the table or the end of
// the data is returned with the rest zero; Decoded (when not null) gets how many of its bytes were decoded
// from the data. A Clear followed by a code outside the table, or a table that outgrows 12-bit codes,
// returns null. Data null frees State and returns null. FillOrder 2 reverses the bits of every byte.
// Nothing past Data + DataSize is read.
uint8_t* TIFFLZWDecode(const uint8_t* Data, int64_t DataSize, int RowLength, void*& State, int FillOrder,
                       int* Decoded = nullptr);

// Frees the state of a strip left half-decoded (the same as a call with Data null).
void TIFFLZWFree(void*& State);

// The encoder of the TTIFFLZWCompFunc hook. The first call of a strip (State null) writes a Clear code and
// starts the code stream; every call adds RowLength bytes of Row to it, the rows joined without a break.
// Row null ends the stream (the pending string, End, the last bits padded to a byte) and frees State.
// The table is cleared once the next free code would pass 4,093. Short writes are Stream's to report.
void TIFFLZWEncode(const uint8_t* Row, int RowLength, TStream& Stream, void*& State);

}  // namespace vx
