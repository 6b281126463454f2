// Shared pieces of the rotation routines: exact quarter turns, row lending and progress.
#pragma once

#include <cstdint>
#include <new>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/OperationRows.h"

namespace vx::rotate_detail {

// Target := Source turned by Quarter x 90 degrees anticlockwise (Quarter 0 .. 3), any format. Target is
// allocated here (palette copied). False when the memory cannot be had.
bool QuarterTurn(TVxBitmap& Source, TVxBitmap& Target, int Quarter);

// Replaces Bitmap's image (not its alpha channel or settings) by Result's.
void ReplaceImage(TVxBitmap& Bitmap, TVxBitmap& Result, bool KeepFull);

// The quarter count of a whole multiple of 90, or -1.
int QuarterOf(double Angle);

// File-stored rows are only read while a guard lives: never written back.
class TReadGuard {
 public:
  explicit TReadGuard(TVxBitmap& b) : fBitmap(b), fOld(b.Access()) { b.SetAccess(vxdRead); }
  ~TReadGuard() { fBitmap.SetAccess(fOld); }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TVxBitmap& fBitmap;
  TVxDataAccess fOld;
};

// Runs f and turns a failed allocation into false: the image is then left as it was or, at worst,
// whole but unturned.
template <typename F>
bool NoThrow(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Sends Trunc (Done * 100 / Total) when it changes.
class TProgress {
 public:
  TProgress(void* Sender, const TVxProgressEvent& OnProgress, int64_t Total)
      : fSender(Sender), fOnProgress(OnProgress), fTotal(Total > 0 ? Total : 1) {}
  void Step(int64_t Done) {
    if (!fOnProgress) {
      return;
    }
    int per = static_cast<int>(Done * 100 / fTotal);
    if (per != fLast) {
      fLast = per;
      fOnProgress(fSender, per);
    }
  }

 private:
  void* fSender;
  const TVxProgressEvent& fOnProgress;
  int64_t fTotal;
  int fLast = -1;
};

// Makes target rows 0 .. Rows - 1 through Row (y), in bands when Bands says so, reporting
// Trunc ((y + Offset) x 100 / Total) after row y as TProgress would.
template <typename RowFn>
void MakeRows(int Bands, int Rows, int64_t Offset, int64_t Total, RowFn&& Row, void* Sender,
              const TVxProgressEvent& OnProgress) {
  if (Bands <= 1) {
    TProgress progress(Sender, OnProgress, Total);
    for (int y = 0; y < Rows; ++y) {
      Row(y);
      progress.Step(y + Offset);
    }
    return;
  }
  const int64_t total = Total > 0 ? Total : 1;
  ForEachRowInBands(
      Bands, 0, Rows - 1, [&](int y, int) { Row(y); },
      [&](int y) { return static_cast<int>((y + Offset) * 100 / total); }, Sender, OnProgress);
}

inline bool GetBit(const uint8_t* row, int64_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void SetBit(uint8_t* row, int64_t x) {
  row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace vx::rotate_detail
