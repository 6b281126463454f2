// A small 1- or 8-bit raster with the bounding box of its set values: transparency and selection masks.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

namespace vx {

class TVxBitmap;

// Values are allocated zeroed on first use. Rows are stored bottom-up; in a 1-bit mask the leftmost
// pixel of a byte is its most significant bit, and a set value reads back as its bit mask, not 1. Any
// depth other than 1 or 8 makes every pixel operation do nothing. One thread at a time.
class TVxMask {
 public:
  TVxMask() = default;
  ~TVxMask() = default;
  TVxMask(const TVxMask&) = delete;
  TVxMask& operator=(const TVxMask&) = delete;

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBitsperpixel; }
  int64_t Rowlen() const { return fRowlen; }
  // The values, allocated (zeroed) on first use; null for a mask without values. Throws std::bad_alloc
  // when the memory cannot be had.
  uint8_t* Bits();
  bool HasBits() const { return fBits != nullptr; }

  // Bounding box of the non-zero values written by SetPixel, inclusive; empty: X1 = Y1 = INT_MAX, X2 = Y2 =
  // 0.
  int X1() const { return fX1; }
  int Y1() const { return fY1; }
  int X2() const { return fX2; }
  int Y2() const { return fY2; }
  void SetX1(int v) { fX1 = v; }
  void SetY1(int v) { fY1 = v; }
  void SetX2(int v) { fX2 = v; }
  void SetY2(int v) { fY2 = v; }
  bool IsEmpty() const { return fX1 == INT_MAX; }

  // Known to be completely set. SetPixel and Fill keep it by their rule; only SyncFull looks at values.
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }

  // New geometry; values unallocated (zero), box empty, not full.
  void AllocateBits(int width, int height, int bitsperpixel);
  void FreeBits();
  // Row 0 is the top row; allocates.
  uint8_t* GetScanLine(int Row);

  // Outside the mask: ignored. A non-zero Alpha widens the box.
  void SetPixel(int x, int y, int Alpha);
  // 0 outside the mask.
  int GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const;
  // Every byte := Alpha (so 255 sets a 1-bit mask, 0 clears it); the box stays.
  void Fill(int Alpha);
  void SyncFull();
  void Assign(const TVxMask* Source);
  // Keeps the top-left part; new values are zero.
  void Resize(int NewWidth, int NewHeight);
  // Nearest neighbour to a new size, same depth.
  std::unique_ptr<TVxMask> CreateResampledMask(int NewWidth, int NewHeight) const;

  // Copies Source pixels into Dest over the box where the mask allows: a 1-bit mask copies, an 8-bit
  // mask blends by its value. srconlymask: Source holds only the box (its pixel (0, 0) is the box's
  // corner); dstonlymask likewise for Dest. Pixels outside either image are skipped.
  void CopyVxBitmap(TVxBitmap& Dest, TVxBitmap& Source, bool dstonlymask, bool srconlymask,
                    bool UseAlphaChannel);
  // Dest's alpha channel (made when missing) takes Source's alpha limited by the mask; 0 where it is clear.
  void CopyVxBitmapAlpha(TVxBitmap& Dest, TVxBitmap& Source, bool dstonlymask, bool srconlymask);

 private:
  struct TBoxWalk;
  bool BeginBoxWalk(const TVxBitmap& Dest, const TVxBitmap& Source, bool dstonlymask, bool srconlymask,
                    TBoxWalk& w) const;
  void EmptyBox();
  bool ValidDepth() const { return fBitsperpixel == 1 || fBitsperpixel == 8; }

  int fWidth = 0;
  int fHeight = 0;
  int fBitsperpixel = 0;
  int64_t fRowlen = 0;
  std::unique_ptr<uint8_t[]> fBits;
  int fX1 = INT_MAX;
  int fY1 = INT_MAX;
  int fX2 = 0;
  int fY2 = 0;
  bool fFull = false;
};

}  // namespace vx
