// The LZW decoder of TIFF strips (Compression 5), handing out one row per call.
#pragma once

#include <cstdint>

namespace vx {

// The decoder of the TTIFFLZWDecompFunc hook. The first call of a strip (State null) starts on Data's
// DataSize code bytes; every call returns the next RowLength decoded bytes, strings that run past a row's
// end carried into the next row. A row cut short by an End code, a code beyond the table or the end of
// the data is returned with the rest zero. A Clear followed by a code outside the table, or a table that
// outgrows 12-bit codes, returns null. Data null frees State and returns null. FillOrder 2 reverses the
// bits of every byte. Nothing past Data + DataSize is read.
uint8_t* TIFFLZWDecode(const uint8_t* Data, int64_t DataSize, int RowLength, void*& State, int FillOrder);

// Frees the state of a strip left half-decoded (the same as a call with Data null).
void TIFFLZWFree(void*& State);

}  // namespace vx
