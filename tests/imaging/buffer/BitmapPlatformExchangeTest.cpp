// Platform bitmaps and caller memory: wrapping without copying, copying in, converting in place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/imaging/buffer/BufferTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;
using platform::ColorTableEntry;
using platform::PlatformBitmap;

// Adds nothing to BufferTest; it only gives these tests their own fixture name.
class PlatformExchangeTest : public BufferTest {};

// Writes seed + 17·y + 3·i, cut to a byte, into every byte of each row, padding included, so rows
// differ from one another. For example, seed 3, row 1, byte 2 gives 3 + 17 + 6 = 26.
void FillPlatform(PlatformBitmap& bm, uint8_t seed) {
  for (int y = 0; y < bm.Height(); ++y) {
    for (int64_t i = 0; i < bm.Stride(); ++i) {
      bm.ScanLine(y)[i] = static_cast<uint8_t>(seed + y * 17 + i * 3);
    }
  }
}

TEST_F(PlatformExchangeTest, WrappedPlatformBitmapSharesItsRowsAndStaysTheCallers) {
  PlatformBitmap bm;
  ASSERT_TRUE(bm.SetBitsPerPixel(8));
  ASSERT_TRUE(bm.SetSize(5, 3));
  std::vector<ColorTableEntry> table(256);
  table[7] = {1, 2, 3, 0};
  bm.SetColorTable(table);
  {
    TVxBitmap b;
    // A null bitmap wraps nothing and leaves the buffer empty.
    b.EncapsulateTBitmap(nullptr, true);
    EXPECT_TRUE(b.IsEmpty());
    b.EncapsulateTBitmap(&bm, true);
    EXPECT_TRUE(b.EncapsulatedFromTBitmap());
    EXPECT_EQ(b.Location(), vxTBitmap);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), vx8p);
    EXPECT_EQ(b.GetPalette(7), (TRGB{1, 2, 3}));
    // Both calls return the same address, so the rows are shared and not copied. The write below
    // therefore lands in bm itself.
    EXPECT_EQ(b.GetScanLine(2), bm.ScanLine(2));
    b.GetScanLine(1)[4] = 99;
    // Wrapping the same bitmap again changes nothing.
    b.EncapsulateTBitmap(&bm, true);
    EXPECT_EQ(b.GetScanLine(1), bm.ScanLine(1));
  }
  // The buffer is gone; the caller's bitmap is intact.
  EXPECT_EQ(bm.ScanLine(1)[4], 99);
  EXPECT_EQ(bm.Width(), 5);

  // The buffer held 9 x 9 of 48-bit RGB before. Wrapping replaces that with a format taken from
  // the bitmap's depth and a row length equal to its stride.
  for (auto [bits, format] : {std::pair{1, vx1g}, std::pair{24, vx24RGB}, std::pair{32, vx32RGB}}) {
    PlatformBitmap other;
    ASSERT_TRUE(other.SetBitsPerPixel(bits));
    ASSERT_TRUE(other.SetSize(4, 2));
    TVxBitmap b(9, 9, vx48RGB);
    b.EncapsulateTBitmap(&other, true);
    EXPECT_EQ(b.PixelFormat(), format);
    EXPECT_EQ(b.Rowlen(), other.Stride());
  }
}

TEST_F(PlatformExchangeTest, WrappedMemoryFollowsTheOrigin) {
  std::vector<uint8_t> mem(4 * 3, 0);
  for (size_t i = 0; i < mem.size(); ++i) {
    mem[i] = static_cast<uint8_t>(i);
  }
  {
    TVxBitmap top;
    // With a top-left origin, row 0 starts at the memory's first byte.
    top.EncapsulateMemory(mem.data(), 3, 3, vx8g, true, vxboTOPLEFT);
    EXPECT_TRUE(top.EncapsulatedFromMemory());
    EXPECT_EQ(top.GetScanLine(0), mem.data());
    TVxBitmap bottom;
    bottom.EncapsulateMemory(mem.data(), 3, 3, vx8p, true, vxboBOTTOMLEFT);
    // With a bottom-left origin, row 0 is the last row. It sits at offset 8, which is 2 rows of 4
    // bytes, so a 3-pixel 8-bit row takes 4 bytes here.
    EXPECT_EQ(bottom.GetScanLine(0), mem.data() + 8);
    // Wrapping as 8-bit indexed gives the buffer a 256-entry palette of its own.
    EXPECT_EQ(bottom.PaletteLength(), 256);
    TVxBitmap none;
    none.EncapsulateMemory(nullptr, 3, 3, vx8g, true, vxboTOPLEFT);
    EXPECT_TRUE(none.IsEmpty());
    // Converting gives the buffer pixels of its own; the caller's memory is left alone.
    ASSERT_TRUE(top.SetPixelFormat(vx24RGB));
    EXPECT_FALSE(top.EncapsulatedFromMemory());
    // Pixel 1 of row 0 held grey 1 in the caller's memory. Its first 24-bit byte, at offset 3, now
    // holds 1 in the buffer's own pixels.
    EXPECT_EQ(top.GetScanLine(0)[3], 1);
  }
  // mem[5] is still 5, so the conversion did not write through the old pointer.
  EXPECT_EQ(mem[5], 5);
}

TEST_F(PlatformExchangeTest, CopyFromPlatformBitmapByDepth) {
  struct Case {
    int bits;
    std::vector<ColorTableEntry> table;
    TVxPixelFormat format;
  };
  // A 1-bit source with no table or a black-and-white table stays 1-bit grey. A 1-bit source with
  // two other colours becomes 8-bit indexed. An 8-bit source becomes indexed.
  const Case cases[] = {
      {1, {}, vx1g},
      {1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, vx1g},
      {1, {{0, 0, 255, 0}, {0, 255, 0, 0}}, vx8p},
      {8, std::vector<ColorTableEntry>(256, ColorTableEntry{5, 6, 7, 0}), vx8p},
      {24, {}, vx24RGB},
      {32, {}, vx32RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    PlatformBitmap bm;
    ASSERT_TRUE(bm.SetBitsPerPixel(c.bits));
    ASSERT_TRUE(bm.SetSize(10, 2));
    bm.SetColorTable(c.table);
    FillPlatform(bm, 3);
    // Each case is copied both into a memory block and into file storage.
    for (Kind kind : {Kind::Block, Kind::File}) {
      TVxBitmap b;
      b.SetLocation(Steer(b, kind));
      b.CopyFromTBitmap(bm);
      ASSERT_EQ(b.PixelFormat(), c.format);
      ASSERT_EQ(b.Width(), 10);
      EXPECT_FALSE(b.Full());
      for (int y = 0; y < 2; ++y) {
        const uint8_t* src = bm.ScanLine(y);
        const uint8_t* mapped = b.GetScanLine(y);  // one call: under file storage each call remaps
        // The row is copied out so the comparisons below do not depend on the mapping staying in
        // place.
        std::vector<uint8_t> row(mapped, mapped + b.Rowlen());
        // A coloured 1-bit source is expanded to one byte per pixel holding the bit, most
        // significant bit first. For example, x = 9 reads mask 0x40 of byte 1.
        if (c.format == vx8p && c.bits == 1) {
          for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(row[static_cast<size_t>(x)], (src[x / 8] & (0x80 >> (x % 8))) ? 1 : 0);
          }
          EXPECT_EQ(b.GetPalette(0), (TRGB{0, 0, 255}));
          EXPECT_EQ(b.GetPalette(1), (TRGB{0, 255, 0}));
        } else {
          // Only pixel bytes are compared, not padding. 10 pixels of 1 bit is (10 + 7) / 8 = 2
          // bytes; of 24 bits it is 30 bytes.
          int64_t used = (10 * c.bits + 7) / 8;
          EXPECT_EQ(std::memcmp(row.data(), src, static_cast<size_t>(used)), 0);
        }
      }
    }
  }
  // Into platform-bitmap storage: an own copy; an 8-bit source becomes 24-bit colours.
  PlatformBitmap eight;
  ASSERT_TRUE(eight.SetBitsPerPixel(8));
  ASSERT_TRUE(eight.SetSize(3, 1));
  std::vector<ColorTableEntry> table(256);
  table[2] = {10, 20, 30, 0};
  eight.SetColorTable(table);
  eight.ScanLine(0)[1] = 2;
  TVxBitmap p;
  p.SetLocation(vxTBitmap);
  // The target is set up as platform storage holding 24-bit pixels before the copy.
  ASSERT_TRUE(p.Allocate(1, 1, vx24RGB));
  p.CopyFromTBitmap(eight);
  EXPECT_EQ(p.Location(), vxTBitmap);
  EXPECT_EQ(p.PixelFormat(), vx24RGB);
  EXPECT_NE(p.GetScanLine(0), eight.ScanLine(0));
  // Pixel 1 held index 2, so its three bytes at offsets 3 to 5 carry table entry 2: byte 3 is 10
  // and byte 5 is 30.
  EXPECT_EQ(p.GetScanLine(0)[3], 10);
  EXPECT_EQ(p.GetScanLine(0)[5], 30);
  // The source keeps its 8-bit depth; only the copy was converted.
  EXPECT_EQ(eight.BitsPerPixel(), 8);
}

TEST_F(PlatformExchangeTest, DibHandOverTakesGreyForEightBits) {
  PlatformBitmap bm;
  ASSERT_TRUE(bm.SetBitsPerPixel(8));
  ASSERT_TRUE(bm.SetSize(6, 2));
  FillPlatform(bm, 9);
  TVxBitmap b;
  // A null source empties the buffer.
  b.CopyFromTDibBitmap(nullptr);
  EXPECT_TRUE(b.IsEmpty());
  b.CopyFromTDibBitmap(&bm);
  // An 8-bit bitmap with no colour table set is taken as grey, and its bytes are copied unchanged.
  EXPECT_EQ(b.PixelFormat(), vx8g);
  EXPECT_EQ(std::memcmp(b.GetScanLine(1), bm.ScanLine(1), 6), 0);
}

TEST_F(PlatformExchangeTest, ConversionsInPlatformStorage) {
  // 1 bit to 24: set bits white, clear bits black.
  TVxBitmap one;
  one.SetLocation(vxTBitmap);
  ASSERT_TRUE(one.Allocate(9, 2, vx1g));
  // 0xA0 sets pixels 0 and 2; 0x80 in byte 1 sets pixel 8. Those pixels land at 24-bit offsets 0,
  // 6 and 24, and pixel 1 lands at offset 3.
  one.GetScanLine(0)[0] = 0xA0;
  one.GetScanLine(0)[1] = 0x80;
  ASSERT_TRUE(one.SetPixelFormat(vx24RGB));
  EXPECT_EQ(one.Location(), vxTBitmap);
  EXPECT_EQ(one.VclBitmap()->BitsPerPixel(), 24);
  const uint8_t* row = one.GetScanLine(0);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[3], 0);
  EXPECT_EQ(row[6], 255);
  EXPECT_EQ(row[24], 255);

  // 24 to 1 bit ordered: near-white pixels are always set, unlike the same conversion in memory.
  for (int v : {255, 251, 250}) {
    SCOPED_TRACE(v);
    TVxBitmap p;
    TVxBitmap m(8, 8, vx24RGB);
    p.SetLocation(vxTBitmap);
    ASSERT_TRUE(p.Allocate(8, 8, vx24RGB));
    for (int y = 0; y < 8; ++y) {
      // 24 bytes are 8 pixels of 3 bytes, so every channel of the row gets v.
      std::memset(p.GetScanLine(y), v, 24);
      std::memset(m.GetScanLine(y), v, 24);
    }
    p.SetDefaultDitherMethod(vxOrdered);
    m.SetDefaultDitherMethod(vxOrdered);
    ASSERT_TRUE(p.SetPixelFormat(vx1g));
    ASSERT_TRUE(m.SetPixelFormat(vx1g));
    EXPECT_EQ(p.Location(), vxTBitmap);
    int setP = 0;
    int setM = 0;
    for (int y = 0; y < 8; ++y) {
      // An 8-pixel 1-bit row fits in its first byte, so popcount counts the whole row.
      setP += __builtin_popcount(p.GetScanLine(y)[0]);
      setM += __builtin_popcount(m.GetScanLine(y)[0]);
    }
    // In memory the count is v >> 2: 255 gives 63, and both 251 and 250 give 62. In platform
    // storage, 251 and above set all 64.
    EXPECT_EQ(setP, v >= 251 ? 64 : v >> 2);
    EXPECT_EQ(setM, v >> 2);
  }

  // 24 to 8-bit grey through memory.
  TVxBitmap g;
  g.SetLocation(vxTBitmap);
  ASSERT_TRUE(g.Allocate(2, 1, vx24RGB));
  // Pixel 0 has 255 in its third byte only. Pixel 1 is an even grey of 100 and stays 100.
  uint8_t px[6] = {0, 0, 255, 100, 100, 100};
  std::memcpy(g.GetScanLine(0), px, 6);
  ASSERT_TRUE(g.SetPixelFormat(vx8g));
  EXPECT_EQ(g.PixelFormat(), vx8g);
  EXPECT_EQ(g.GetScanLine(0)[0], 53);  // (21 x 255) div 100
  EXPECT_EQ(g.GetScanLine(0)[1], 100);

  // Without pixels the format is only kept for the next allocation.
  TVxBitmap empty;
  empty.SetLocation(vxTBitmap);
  // With no pixels, SetPixelFormat succeeds and only records the format, which Allocate then
  // reuses.
  EXPECT_TRUE(empty.SetPixelFormat(vx8g));
  EXPECT_EQ(empty.PixelFormat(), vx8g);
  ASSERT_TRUE(empty.Allocate(2, 2, empty.PixelFormat()));
  EXPECT_EQ(empty.Location(), vxTBitmap);

  // A format the platform bitmap cannot hold: refused, nothing changes.
  ASSERT_FALSE(g.SetPixelFormat(vx48RGB));
  EXPECT_EQ(g.PixelFormat(), vx8g);
  EXPECT_EQ(g.GetScanLine(0)[0], 53);
}

}  // namespace
}  // namespace vxtest
