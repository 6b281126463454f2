// Image buffer rows: mapping a row number to its address under each storage kind.
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

uint8_t* TVxBitmap::GetScanLine(int Row) const {
  SyncFromPlatformBitmap();
  // With a top-left origin the row is turned over first, so row 0 of a 100-row image becomes 99
  // before any storage kind is addressed.
  if (s.fOrigin == vxboTOPLEFT) {
    Row = s.fHeight - 1 - Row;
  }
  switch (s.fLocation) {
    case vxMemory:
      if (!s.fFragments.empty()) {
        // Each fragment holds fRowsPerFragment rows in row order: with 250 rows per fragment, row
        // 600 is row 100 of fragment 2.
        return s.fFragments[static_cast<size_t>(Row / s.fRowsPerFragment)] +
               static_cast<int64_t>(Row % s.fRowsPerFragment) * s.fRowLen;
      }
      // One block holds its rows bottom-up.
      return s.fMemory ? s.fMemory + static_cast<int64_t>(s.fHeight - 1 - Row) * s.fRowLen : nullptr;
    case vxFile:
      if (!s.fmemmap->IsAllocated()) {
        return nullptr;
      }
      // Only one file row is mapped at a time: the pointer from the previous call is unmapped here
      // and must not be used after this call.
      if (s.fWorkingMap) {
        s.fmemmap->UnMap(s.fWorkingMap);
      }
      s.fWorkingMap = s.fmemmap->Map(static_cast<int64_t>(Row) * s.fRowLen, s.fRowLen, fAccess);
      return s.fWorkingMap;
    case vxTBitmap:
      return Row >= 0 && Row < static_cast<int>(s.fBitmapScanlines.size()) ? s.fBitmapScanlines[Row]
                                                                           : nullptr;
  }
  return nullptr;
}

// Unlike GetScanLine, a file row stays mapped until FreeRow is called for that row, so several
// rows can be held at once; other storage kinds just return the scanline.
uint8_t* TVxBitmap::GetRow(int Row) {
  if (s.fLocation != vxFile) {
    return GetScanLine(Row);
  }
  if (!s.fmemmap->IsAllocated()) {
    return nullptr;
  }
  if (s.fWorkingMap) {
    s.fmemmap->UnMap(s.fWorkingMap);
    s.fWorkingMap = nullptr;
  }
  // The top-left flip is done here because GetScanLine is not called for files; the list keeps the
  // row number as asked, so FreeRow can find it.
  int fileRow = s.fOrigin == vxboTOPLEFT ? s.fHeight - 1 - Row : Row;
  uint8_t* p = s.fmemmap->Map(static_cast<int64_t>(fileRow) * s.fRowLen, s.fRowLen, fAccess);
  if (p) {
    try {
      // If the bookkeeping entry cannot be added, the mapping is given back at once, so no row
      // stays mapped without a way to free it.
      s.fScanlinesToUnMap.emplace_back(p, Row);
    } catch (const std::exception&) {
      s.fmemmap->UnMap(p);
      return nullptr;
    }
  }
  return p;
}

void TVxBitmap::FreeRow(int Row) {
  if (s.fLocation != vxFile) {
    return;
  }
  // Only the first entry for Row is unmapped, so a row fetched twice needs two FreeRow calls.
  for (auto it = s.fScanlinesToUnMap.begin(); it != s.fScanlinesToUnMap.end(); ++it) {
    if (it->second == Row) {
      s.fmemmap->UnMap(it->first);
      s.fScanlinesToUnMap.erase(it);
      return;
    }
  }
}

uint8_t* TVxBitmap::GetSegment(int Row, int Col, int /*Width*/) const {
  uint8_t* row = GetScanLine(Row);
  // The byte offset is Col times the whole bytes per pixel: at 24 bits, column 10 gives 30; a null
  // row stays null.
  return row ? row + static_cast<int64_t>(Col) * (s.fBitCount / 8) : nullptr;
}

}  // namespace vx
