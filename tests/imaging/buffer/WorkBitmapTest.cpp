// Typed work buffer: geometry, bottom-up rows, typed cells and bits.
#include <gtest/gtest.h>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkBitmap.h"
#include "platform/PixelAllocator.h"

namespace vx {

TEST(WorkBitmap, GeometryAndRowAddresses) {
  TVxWorkBitmap none(0, 10, 24);
  EXPECT_EQ(none.Bits(), nullptr);
  EXPECT_EQ(none.Width(), 0);

  TVxWorkBitmap w(3, 2, 24);
  ASSERT_NE(w.Bits(), nullptr);
  // 3 pixels of 3 bytes need 9 bytes, rounded up to 12.
  EXPECT_EQ(w.Rowlen(), 12);
  // Rows are bottom-up: with height 2, row 0 starts after row 1.
  EXPECT_EQ(w.GetScanline(0), w.Bits() + 12);
  EXPECT_EQ(w.GetScanline(1), w.Bits());
  // The arguments are row, then column: row 0 is at offset 12, and column 2 is 2 x 3 = 6 bytes in.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(w.GetPRGB(0, 2)), w.Bits() + 12 + 6);

  TVxWorkBitmap d(5, 3, 64);
  EXPECT_EQ(d.Rowlen(), 40);
  // The block is 8-byte aligned, so doubles can be read in place.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d.Bits()) % 8, 0u);
  *d.GetPDouble(2, 4) = 1.5;
  // Row 2 of 3 is the first stored row; column 4 of 8-byte cells starts 32 bytes in.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPDouble(2, 4)), d.Bits() + 32);
  // Row 1 starts at 40; column 3 is 6 bytes in for 2-byte cells and 12 for 4-byte cells, while row
  // 0 starts at 80.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPWord(1, 3)), d.Bits() + 40 + 6);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPSingle(1, 3)), d.Bits() + 40 + 12);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPInteger(0, 1)), d.Bits() + 80 + 4);
  EXPECT_EQ(d.GetPByte(0, 9), d.Bits() + 89);
}

TEST(WorkBitmap, SameGeometryKeepsTheBlockAndItsContents) {
  TVxWorkBitmap w(4, 4, 8);
  *w.GetPByte(2, 2) = 77;
  uint8_t* bits = w.Bits();
  // The same width, height and depth keep the block and its contents; a new height makes a new
  // one.
  ASSERT_TRUE(w.AllocateBits(4, 4, 8));
  EXPECT_EQ(w.Bits(), bits);
  EXPECT_EQ(*w.GetPByte(2, 2), 77);
  ASSERT_TRUE(w.AllocateBits(4, 5, 8));
  EXPECT_EQ(w.Height(), 5);
  w.FreeBits();
  EXPECT_EQ(w.Bits(), nullptr);
  // Freeing clears the row length as well as the block.
  EXPECT_EQ(w.Rowlen(), 0);
}

TEST(WorkBitmap, SetBitIsMostSignificantFirst) {
  TVxWorkBitmap w(12, 1, 1);
  // The two bytes are cleared first, so the test does not depend on what the block held.
  w.GetScanline(0)[0] = 0;
  w.GetScanline(0)[1] = 0;
  w.SetBit(0, 0, 1);
  // Column 9 lands in byte 1 at bit 0x80 >> 1 = 0x40, and any non-zero value such as 5 sets it.
  w.SetBit(0, 9, 5);
  EXPECT_EQ(w.GetScanline(0)[0], 0x80);
  EXPECT_EQ(w.GetScanline(0)[1], 0x40);
  w.SetBit(0, 0, 0);
  EXPECT_EQ(w.GetScanline(0)[0], 0);
}

TEST(WorkBitmap, RefusedMemoryLeavesAnEmptyBuffer) {
  platform::SetPixelAllocationHookForTests(
      [](uint64_t, platform::PixelMemoryKind, platform::PixelMemoryUse) { return true; });
  TVxWorkBitmap w(10, 10, 24);
  EXPECT_EQ(w.Bits(), nullptr);
  EXPECT_EQ(w.Height(), 0);
  platform::SetPixelAllocationHookForTests({});
  // 100000 x 100000 pixels at 32 bits fails the size checks, and the buffer stays without a block.
  EXPECT_FALSE(w.AllocateBits(100000, 100000, 32));
  EXPECT_EQ(w.Bits(), nullptr);
}

}  // namespace vx
