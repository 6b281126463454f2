// Image buffer storage: the same pixels through every storage kind, moves, the ladder and the limits.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <regex>
#include <thread>

#include "tests/imaging/buffer/BufferTestSupport.h"
#include "tests/support/CpuBound.h"

namespace vxtest {

using namespace vx;
using platform::PixelMemoryKind;
using platform::PixelMemoryUse;

namespace {

const TVxPixelFormat kAllFormats[] = {vx1g,  vx8p,   vx8g,    vx16g,    vx24RGB,
                                      vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB};
// These are the formats platform storage holds; the others are skipped for Kind::Platform.
const TVxPixelFormat kPlatformFormats[] = {vx1g, vx8p, vx8g, vx24RGB, vx32RGB};
const Kind kKinds[] = {Kind::Block, Kind::Fragments, Kind::File, Kind::Platform};

}  // namespace

using BitmapStorage = BufferTest;

TEST_F(BitmapStorage, EveryKindAndFormatReadsBackWhatWasWritten) {
  for (Kind kind : kKinds) {
    for (TVxPixelFormat f : kAllFormats) {
      bool platformOk = std::find(std::begin(kPlatformFormats), std::end(kPlatformFormats), f) !=
                        std::end(kPlatformFormats);
      if (kind == Kind::Platform && !platformOk) {
        continue;
      }
      SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f));
      TVxBitmap b;
      b.SetLocation(Steer(b, kind));
      // Odd width so that rows carry padding; 1-bit rows end mid-byte.
      ASSERT_TRUE(b.Allocate(37, 23, f));
      EXPECT_TRUE(IsKind(b, kind));
      EXPECT_EQ(b.Width(), 37);
      EXPECT_EQ(b.Height(), 23);
      EXPECT_EQ(b.PixelFormat(), f);
      EXPECT_EQ(b.BitCount(), PixelFormatBitCount(f));
      // Rows are expected at CalcRowLen's length for alignment 32, so padding is part of every
      // check.
      EXPECT_EQ(b.Rowlen(), CalcRowLen(37, b.BitCount(), 32));
      EXPECT_EQ(b.PaletteLength(), f == vx8p ? 256 : 0);
      WritePattern(b, 1);
      EXPECT_EQ(CheckPattern(b, 1), "");
      // Clears any allocation hook left by steering so the next case starts without one.
      platform::SetPixelAllocationHookForTests({});
    }
  }
}

TEST_F(BitmapStorage, MovesBetweenKindsKeepPixelsPaletteAndAlpha) {
  for (Kind from : kKinds) {
    for (Kind to : kKinds) {
      // Block and Fragments are both memory, so moves between them, or to the same kind, are
      // skipped.
      bool sameLocation = from == to || (from != Kind::File && from != Kind::Platform && to != Kind::File &&
                                         to != Kind::Platform);
      if (sameLocation) {
        continue;
      }
      for (TVxPixelFormat f : {vx8p, vx24RGB, vx32RGB}) {
        SCOPED_TRACE(std::string(KindName(from)) + " -> " + KindName(to) + " format " + std::to_string(f));
        TVxBitmap b;
        b.SetLocation(Steer(b, from));
        ASSERT_TRUE(b.Allocate(29, 17, f));
        ASSERT_TRUE(IsKind(b, from));
        WritePattern(b, 2);
        if (f == vx8p) {
          for (int i = 0; i < 256; ++i) {
            b.SetPalette(i, TRGB{static_cast<uint8_t>(i), 7, static_cast<uint8_t>(255 - i)});
          }
        }
        TVxBitmap* alpha = b.AlphaChannel();
        ASSERT_NE(alpha, nullptr);
        WritePattern(*alpha, 3);
        // The move itself must succeed; the checks below show pixels, palette and alpha came
        // along.
        ASSERT_TRUE(b.SetLocation(Steer(b, to)));
        EXPECT_TRUE(IsKind(b, to));
        EXPECT_EQ(b.Width(), 29);
        EXPECT_EQ(b.Height(), 17);
        EXPECT_EQ(b.PixelFormat(), f);
        EXPECT_EQ(CheckPattern(b, 2), "");
        if (f == vx8p) {
          ASSERT_EQ(b.PaletteLength(), 256);
          EXPECT_EQ(b.GetPalette(200), (TRGB{200, 7, 55}));
        }
        ASSERT_TRUE(b.HasAlphaChannel());
        EXPECT_EQ(CheckPattern(*b.AlphaChannel(), 3), "");
        platform::SetPixelAllocationHookForTests({});
      }
    }
  }
}

TEST_F(BitmapStorage, AlphaChannelAppearsOpaqueOnFirstUse) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TVxBitmap b;
    b.SetLocation(Steer(b, kind));
    ASSERT_TRUE(b.Allocate(10, 10, vx24RGB));
    EXPECT_FALSE(b.HasAlphaChannel());
    TVxBitmap* a = b.AlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel(), a);
    EXPECT_EQ(a->Width(), 10);
    EXPECT_EQ(a->Height(), 10);
    EXPECT_EQ(a->PixelFormat(), vx8g);
    EXPECT_TRUE(a->Full());
    EXPECT_TRUE(a->IsAlphaChannel());
    // Even for a platform-stored image, the alpha channel is kept in another storage.
    EXPECT_NE(a->Location(), vxTBitmap);
    for (int row = 0; row < 10; ++row) {
      const uint8_t* p = a->GetScanLine(row);
      EXPECT_EQ(std::count(p, p + 10, 255), 10) << "row " << row;
    }
    // An alpha channel has no alpha channel of its own.
    EXPECT_EQ(a->AlphaChannel(), nullptr);
    EXPECT_FALSE(a->HasAlphaChannel());
    // A new allocation drops it.
    ASSERT_TRUE(b.Allocate(11, 10, vx24RGB));
    EXPECT_FALSE(b.HasAlphaChannel());
    platform::SetPixelAllocationHookForTests({});
  }
}

TEST_F(BitmapStorage, SetAlphaChannelHandsBackTheOldOne) {
  TVxBitmap b(4, 4, vx24RGB);
  TVxBitmap* first = b.AlphaChannel();
  auto mine = std::make_unique<TVxBitmap>(4, 4, vx8g);
  TVxBitmap* raw = mine.get();
  // The old channel is handed back as a unique_ptr, and the new one is marked as alpha.
  std::unique_ptr<TVxBitmap> old = b.SetAlphaChannel(std::move(mine));
  EXPECT_EQ(old.get(), first);
  EXPECT_EQ(b.AlphaChannel(), raw);
  EXPECT_TRUE(raw->IsAlphaChannel());
}

TEST_F(BitmapStorage, BadGeometryIsRefusedWithAnEmptyBuffer) {
  struct Case {
    int w, h;
    TVxPixelFormat f;
  };
  const Case cases[] = {
      {0, 10, vx24RGB},
      {10, 0, vx24RGB},
      {-5, 10, vx8g},
      {10, 10, vxnull},
      {10, 10, static_cast<TVxPixelFormat>(11)},
      {2147483647, 2147483647, vx48RGB},
      {100000, 100000, vx8g},  // past the pixel limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TVxBitmap b(8, 8, vx24RGB);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.f));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetScanLine(0), nullptr);
    // On failure a valid format is kept, while vxnull or the out-of-range 11 leaves vxnull.
    EXPECT_EQ(b.PixelFormat(), c.f == vxnull || c.f == 11 ? vxnull : c.f);
  }
  // None of the refused requests leaves pixel memory in use.
  EXPECT_EQ(platform::PixelMemoryInUse(), 0u);
}

TEST_F(BitmapStorage, ByteLimitRefusesBeforeAnythingIsAllocated) {
  // With a 1 MiB limit, 1024 x 1024 x 3 bytes is refused before the hook is asked or a temporary
  // file is made. 512 x 512 x 3 = 786,432 bytes fits.
  SetMaxImageBytes(1 << 20);
  int calls = 0;
  platform::SetPixelAllocationHookForTests([&](uint64_t, PixelMemoryKind, PixelMemoryUse) {
    ++calls;
    return false;
  });
  TVxBitmap b;
  EXPECT_FALSE(b.Allocate(1024, 1024, vx24RGB));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(TempEntries().empty());
  EXPECT_TRUE(b.Allocate(512, 512, vx24RGB));
}

TEST_F(BitmapStorage, ThresholdFollowsDefaultAndInjectedMemory) {
  // The default file threshold follows the injected memory size, and a set default replaces it.
  platform::SetTotalPhysicalMemoryForTests(uint64_t{8589934592});
  EXPECT_EQ(TVxBitmap().MinFileSize(), 7809031447);
  GetGlobalSettings().SetDefMinFileSize(1234);
  EXPECT_EQ(TVxBitmap().MinFileSize(), 1234);
}

TEST_F(BitmapStorage, LargeImageGoesToAFileAboveTheThresholdAndToMemoryBelow) {
  TVxBitmap b;
  // With a 32 MiB threshold, 4000 x 3000 x 3 = 36,000,000 bytes goes to a file. With 64 MiB below,
  // the same image stays in one memory block with no fragments.
  b.SetMinFileSize(33554432);
  ASSERT_TRUE(b.Allocate(4000, 3000, vx24RGB));
  EXPECT_EQ(b.Location(), vxFile);
  std::string name = std::filesystem::path(b.FileStore().FileName()).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("IMG-[0-9A-F]{8}\\.tmp"))) << name;
  EXPECT_EQ(std::filesystem::path(b.FileStore().FileName()).parent_path(), tmp_.Path());
  EXPECT_EQ(b.FileStore().Size(), 36000000);
  // Unlinked at once: nothing is left in the folder even while the image lives.
  EXPECT_TRUE(TempEntries().empty());

  TVxBitmap m;
  m.SetMinFileSize(67108864);
  ASSERT_TRUE(m.Allocate(4000, 3000, vx24RGB));
  EXPECT_EQ(m.Location(), vxMemory);
  EXPECT_EQ(m.FragmentsCount(), 0);
}

TEST_F(BitmapStorage, LadderFallsFromBlockToFragmentsToFile) {
  std::vector<PixelMemoryUse> seen;
  // A true result refuses the request. Only whole blocks are refused here, so the 50 rows fall to
  // 4 fragments of 13 rows (4 x 13 = 52 ≥ 50).
  platform::SetPixelAllocationHookForTests([&](uint64_t, PixelMemoryKind, PixelMemoryUse use) {
    seen.push_back(use);
    return use == PixelMemoryUse::Block;
  });
  TVxBitmap b;
  b.SetMinFileSize(std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(b.Allocate(100, 50, vx24RGB));
  EXPECT_EQ(b.Location(), vxMemory);
  EXPECT_EQ(b.FragmentsCount(), 4);
  EXPECT_EQ(b.RowsPerFragment(), 13);
  // Small auto blocks try the heap, then zero-filled memory.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), PixelMemoryUse::Block), 2);

  // Blocks and fragments are both refused, which leaves only the file.
  platform::SetPixelAllocationHookForTests(
      [](uint64_t, PixelMemoryKind, PixelMemoryUse use) { return use != PixelMemoryUse::Other; });
  TVxBitmap f;
  f.SetMinFileSize(std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(f.Allocate(100, 50, vx24RGB));
  EXPECT_EQ(f.Location(), vxFile);
  WritePattern(f, 4);
  EXPECT_EQ(CheckPattern(f, 4), "");

  // With disk fallback off, the same refusal leaves nothing to fall to.
  GetGlobalSettings().SetAutoLocateOnDisk(false);
  TVxBitmap none;
  none.SetMinFileSize(std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(none.Allocate(100, 50, vx24RGB));
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(BitmapStorage, FragmentCountDoublesUntilItReachesTheHeight) {
  GetGlobalSettings().SetAutoLocateOnDisk(false);
  int fragmentCalls = 0;
  platform::SetPixelAllocationHookForTests([&](uint64_t, PixelMemoryKind, PixelMemoryUse use) {
    // Every request is refused; only fragment requests are counted.
    fragmentCalls += use == PixelMemoryUse::Fragment;
    return true;
  });
  TVxBitmap b;
  b.SetMinFileSize(std::numeric_limits<int64_t>::max());
  // Three rows: four fragments fail, eight is not below three, so no second try.
  EXPECT_FALSE(b.Allocate(10, 3, vx8g));
  EXPECT_EQ(fragmentCalls, 1);

  // Fragments of 10 MiB and more get a second try with twice as many.
  int n = 0;
  platform::SetPixelAllocationHookForTests([&](uint64_t bytes, PixelMemoryKind, PixelMemoryUse use) {
    if (use != PixelMemoryUse::Fragment) {
      return true;
    }
    ++n;
    // Refuses fragments over 11 MiB and the third fragment request whatever its size.
    return n == 3 || bytes > 11 * 1048576;
  });
  TVxBitmap big;
  big.SetMinFileSize(std::numeric_limits<int64_t>::max());
  // 8192 x 6000 bytes: four fragments of 12,288,000 bytes fail at once, eight of 6,144,000 are below 10 MiB.
  EXPECT_FALSE(big.Allocate(8192, 6000, vx8g));
  EXPECT_EQ(n, 1);
  n = 0;
  TVxBitmap ok;
  ok.SetMinFileSize(std::numeric_limits<int64_t>::max());
  // 4096 x 20480: four of 20 MiB (refused by size), eight of 10 MiB (the second fails), sixteen of
  // 5 MiB are too small to try.
  EXPECT_FALSE(ok.Allocate(4096, 20480, vx8g));
  EXPECT_EQ(n, 3);
  // Fragments taken before a failure are given back, so nothing stays in use.
  EXPECT_EQ(platform::PixelMemoryInUse(), 0u);
}

TEST_F(BitmapStorage, InjectedMemorySizeCapsWhatMemoryStorageMayHold) {
  platform::SetTotalPhysicalMemoryForTests(uint64_t{4} << 20);
  TVxBitmap b;
  b.SetMinFileSize(std::numeric_limits<int64_t>::max());
  // 6 MB of pixels cannot be held in 4 MiB of memory, in one block or in fragments: a file takes them.
  ASSERT_TRUE(b.Allocate(2000, 1000, vx24RGB));
  EXPECT_EQ(b.Location(), vxFile);
  TVxBitmap small;
  small.SetMinFileSize(std::numeric_limits<int64_t>::max());
  // 500 x 500 x 3 = 750,000 bytes fits in 4 MiB, so it stays in memory.
  ASSERT_TRUE(small.Allocate(500, 500, vx24RGB));
  EXPECT_EQ(small.Location(), vxMemory);
  // Nor may a platform bitmap be larger than the memory.
  TVxBitmap p;
  p.SetLocation(vxTBitmap);
  // Platform storage has no file to fall back to, so the allocation fails and leaves the buffer
  // empty.
  EXPECT_FALSE(p.Allocate(2000, 1000, vx24RGB));
  EXPECT_TRUE(p.IsEmpty());
}

TEST_F(BitmapStorage, RowOrderPerStorageAndOrigin) {
  TVxBitmap b;
  b.SetMinFileSize(std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(b.Allocate(5, 4, vx8g));
  ASSERT_EQ(b.FragmentsCount(), 0);
  // The single memory block starts on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Memory()) % 64, 0u);
  // The default origin is bottom-left: row 0 is last in memory, 3 rows from the start.
  EXPECT_EQ(b.GetScanLine(0), b.Memory() + 3 * b.Rowlen());
  EXPECT_EQ(b.GetScanLine(3), b.Memory());
  // For 8-bit grey, column 2 starts 2 bytes into the row.
  EXPECT_EQ(b.GetSegment(1, 2, 1), b.GetScanLine(1) + 2);
  b.SetOrigin(vxboTOPLEFT);
  EXPECT_EQ(b.GetScanLine(0), b.Memory());
  EXPECT_EQ(b.GetScanLine(3), b.Memory() + 3 * b.Rowlen());

  // The platform bitmap is bottom-up as well.
  TVxBitmap p;
  p.SetLocation(vxTBitmap);
  ASSERT_TRUE(p.Allocate(5, 4, vx24RGB));
  platform::PlatformBitmap* bm = p.VclBitmap();
  ASSERT_NE(bm, nullptr);
  // Row 0 of 4 lies 3 strides past the bitmap's first byte.
  EXPECT_EQ(p.GetScanLine(0), bm->Bits() + 3 * bm->Stride());
}

TEST_F(BitmapStorage, FileRowIsWrittenBackWhenTheNextRowIsMapped) {
  TVxBitmap b;
  // A threshold of 0 puts the image in a file.
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(16, 10, vx8g));
  ASSERT_EQ(b.Location(), vxFile);
  std::memset(b.GetScanLine(5), 0xAB, 16);
  // Mapping row 6 writes row 5 back, and only the one current mapping remains.
  b.GetScanLine(6);
  EXPECT_EQ(b.FileStore().MappingCount(), 1);
  const uint8_t* again = b.GetScanLine(5);
  EXPECT_EQ(std::count(again, again + 16, 0xAB), 16);

  // Without vxdWrite a row is never written back.
  b.SetAccess(vxdRead);
  std::memset(b.GetScanLine(2), 0x11, 16);
  b.GetScanLine(3);
  b.SetAccess(vxdReadWrite);
  const uint8_t* row2 = b.GetScanLine(2);
  // The change to row 2 was never written back, so reading it again shows no 0x11.
  EXPECT_EQ(std::count(row2, row2 + 16, 0x11), 0);
}

TEST_F(BitmapStorage, RowsLentByGetRowStayValidUntilFreed) {
  TVxBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(8, 6, vx8g));
  // Rows lent by GetRow stay mapped beside the current row: rows 1 and 4 plus the current row make
  // three mappings.
  uint8_t* r1 = b.GetRow(1);
  uint8_t* r4 = b.GetRow(4);
  b.GetScanLine(0);
  std::memset(r1, 1, 8);
  std::memset(r4, 4, 8);
  b.GetScanLine(2);  // does not touch the lent rows
  EXPECT_EQ(b.FileStore().MappingCount(), 3);
  // FreeRow writes the lent rows back; FreeImage then drops every mapping.
  b.FreeRow(4);
  b.FreeRow(1);
  EXPECT_EQ(b.GetScanLine(1)[7], 1);
  EXPECT_EQ(b.GetScanLine(4)[0], 4);
  b.FreeImage();
  EXPECT_EQ(b.FileStore().MappingCount(), 0);
}

TEST_F(BitmapStorage, AllocateKeepsPixelsWhenNothingChanged) {
  TVxBitmap b(6, 6, vx24RGB);
  WritePattern(b, 5);
  uint8_t* before = b.GetScanLine(0);
  // The same size and format keep the existing pixels at the same address.
  ASSERT_TRUE(b.Allocate(6, 6, vx24RGB));
  EXPECT_EQ(b.GetScanLine(0), before);
  EXPECT_EQ(CheckPattern(b, 5), "");
}

TEST_F(BitmapStorage, SwitchToHandsEverythingOver) {
  TVxBitmap a;
  a.SetMinFileSize(0);
  a.SetOrigin(vxboTOPLEFT);
  ASSERT_TRUE(a.Allocate(9, 7, vx8p));
  WritePattern(a, 6);
  a.SetPalette(3, TRGB{1, 2, 3});
  a.AlphaChannel();
  TVxBitmap t(3, 3, vx24RGB);
  // t takes everything, replacing its own 3 x 3 image: pixels, file location, origin, palette and
  // alpha. a is left empty with default settings.
  a.SwitchTo(t);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), vxnull);
  EXPECT_EQ(a.PaletteLength(), 0);
  EXPECT_FALSE(a.HasAlphaChannel());
  // a is back to the default origin, bottom-left.
  EXPECT_EQ(a.Origin(), vxboBOTTOMLEFT);
  EXPECT_EQ(t.Width(), 9);
  EXPECT_EQ(t.PixelFormat(), vx8p);
  EXPECT_EQ(t.Location(), vxFile);
  EXPECT_EQ(t.Origin(), vxboTOPLEFT);
  EXPECT_EQ(t.GetPalette(3), (TRGB{1, 2, 3}));
  EXPECT_TRUE(t.HasAlphaChannel());
  EXPECT_EQ(CheckPattern(t, 6), "");
  // The emptied buffer allocates afresh.
  EXPECT_TRUE(a.Allocate(2, 2, vx8g));
}

TEST_F(BitmapStorage, PlatformBitmapFormatRules) {
  // Formats the platform cannot show: the move fails and the image stays as it was.
  for (TVxPixelFormat f : {vx32f, vxCMYK, vx48RGB, vxCIELab}) {
    SCOPED_TRACE(f);
    TVxBitmap b(7, 5, f);
    WritePattern(b, 7);
    EXPECT_FALSE(b.SetLocation(vxTBitmap));
    EXPECT_EQ(b.VclBitmap(), nullptr);
    EXPECT_EQ(b.PixelFormat(), f);
    // The failed move leaves the pixels in memory untouched.
    EXPECT_EQ(b.Location(), vxMemory);
    EXPECT_EQ(CheckPattern(b, 7), "");
    TVxBitmap e;
    e.SetLocation(vxTBitmap);
    EXPECT_FALSE(e.Allocate(7, 5, f));
    EXPECT_TRUE(e.IsEmpty());
  }
  // 16-bit grey becomes 8-bit grey of the same size, keeping the high bytes.
  TVxBitmap g(3, 2, vx16g);
  for (int row = 0; row < 2; ++row) {
    auto* p = reinterpret_cast<uint16_t*>(g.GetScanLine(row));
    for (int x = 0; x < 3; ++x) {
      // Row 1, x 2 holds 5 x 0x1111 + 0x0F = 0x5564, so its high byte 0x55 is the expected 8-bit
      // value.
      p[x] = static_cast<uint16_t>((row * 3 + x) * 0x1111 + 0x0F);
    }
  }
  ASSERT_TRUE(g.SetLocation(vxTBitmap));
  EXPECT_EQ(g.PixelFormat(), vx8g);
  EXPECT_EQ(g.Width(), 3);
  EXPECT_EQ(g.Height(), 2);
  EXPECT_EQ(g.GetScanLine(1)[2], 0x55);
  // The bitmap gets the grey ramp: entry 128 is 128, 128, 128.
  EXPECT_EQ(g.VclBitmap()->ColorTable()[128], (platform::ColorTableEntry{128, 128, 128, 0}));
  EXPECT_EQ(g.VclBitmap()->StretchMode(), 4);
}

TEST_F(BitmapStorage, PlatformBitmapChangesAreReadBack) {
  TVxBitmap b;
  b.SetLocation(vxTBitmap);
  ASSERT_TRUE(b.Allocate(6, 4, vx24RGB));
  b.AlphaChannel();
  platform::PlatformBitmap* bm = b.VclBitmap();
  // The buffer reads back changes made to the bitmap directly, and the alpha channel follows the
  // new size.
  ASSERT_TRUE(bm->SetSize(10, 8));
  EXPECT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Height(), 8);
  EXPECT_EQ(b.GetScanLine(7), bm->ScanLine(7));
  EXPECT_EQ(b.AlphaChannel()->Width(), 10);
  EXPECT_EQ(b.AlphaChannel()->Height(), 8);
  ASSERT_TRUE(bm->SetBitsPerPixel(32));
  EXPECT_EQ(b.PixelFormat(), vx32RGB);
  // 10 pixels of 4 bytes gives 40 bytes per row.
  EXPECT_EQ(b.Rowlen(), 40);

  // An 8-bit bitmap is indexed unless its colour table is the grey ramp; its palette is re-read.
  ASSERT_TRUE(bm->SetBitsPerPixel(8));
  std::vector<platform::ColorTableEntry> table(256);
  table[9] = {1, 2, 3, 0};
  bm->SetColorTable(table);
  EXPECT_EQ(b.PixelFormat(), vx8p);
  EXPECT_EQ(b.GetPalette(9), (TRGB{1, 2, 3}));
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    table[i] = {v, v, v, 0};
  }
  bm->SetColorTable(table);
  EXPECT_EQ(b.PixelFormat(), vx8g);

  // Palette changes reach the colour table.
  TVxBitmap p;
  p.SetLocation(vxTBitmap);
  ASSERT_TRUE(p.Allocate(4, 4, vx8p));
  p.SetPalette(5, TRGB{10, 20, 30});
  EXPECT_EQ(p.VclBitmap()->ColorTable()[5], (platform::ColorTableEntry{10, 20, 30, 0}));
}

TEST_F(BitmapStorage, PaletteRangeRules) {
  TVxBitmap b(2, 2, vx8p);
  // Indices outside 0 to 255 are ignored on write and read back as black.
  b.SetPalette(-1, TRGB{9, 9, 9});
  b.SetPalette(256, TRGB{9, 9, 9});
  EXPECT_EQ(b.GetPalette(256), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPalette(-1), (TRGB{0, 0, 0}));
  b.SetPalette(255, TRGB{4, 5, 6});
  TVxBitmap c(2, 2, vx24RGB);
  // Copying the palette gives even a 24-bit image 256 entries.
  b.CopyPaletteTo(c);
  EXPECT_EQ(c.PaletteLength(), 256);
  EXPECT_EQ(c.GetPalette(255), (TRGB{4, 5, 6}));
  TVxBitmap g(2, 2, vx24RGB);
  // An image with no palette has no palette buffer.
  EXPECT_EQ(g.PaletteBuffer(), nullptr);
}

TEST_F(BitmapStorage, DifferentBuffersOnDifferentThreads) {
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < errors.size(); ++t) {
    // Each thread works only on its own buffers and checks its pattern after moving each buffer
    // between file and memory. Widths of 64 + t make the buffers differ, and the loop stops at a
    // thread's first error.
    threads.emplace_back([&errors, t] {
      const Kind kinds[] = {Kind::Block, Kind::File, Kind::Platform};
      for (int i = 0; i < 6 && errors[t].empty(); ++i) {
        TVxBitmap b;
        b.SetMinFileSize(kinds[i % 3] == Kind::File ? 0 : std::numeric_limits<int64_t>::max());
        if (kinds[i % 3] == Kind::Platform) {
          b.SetLocation(vxTBitmap);
        }
        if (!b.Allocate(64 + static_cast<int>(t), 16, vx24RGB)) {
          errors[t] = "allocation failed";
          break;
        }
        WritePattern(b, static_cast<int>(t));
        b.SetMinFileSize(kinds[(i + 1) % 3] == Kind::File ? 0 : std::numeric_limits<int64_t>::max());
        b.SetLocation(kinds[(i + 1) % 3] == Kind::File ? vxFile : vxMemory);
        errors[t] = CheckPattern(b, static_cast<int>(t));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (const std::string& e : errors) {
    EXPECT_EQ(e, "");
  }
}

// A full disk under file storage (the file size limit stands in for it) makes Allocate false when
// memory cannot take the image either, and falls back to memory when it can.
TEST_F(BitmapStorage, FullDiskGivesFalse) {
  // The child alone takes the file size limit; exit codes 1 to 3 name the step that failed.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &lim);
    TVxBitmap mem;
    mem.SetMinFileSize(0);
    // 3,000,000 bytes cannot go to a file under the 1 MiB limit, so the image must end up in
    // memory.
    if (!mem.Allocate(1000, 1000, vx24RGB) || mem.Location() != vxMemory) {
      _exit(1);
    }
    // All memory is refused, so only the file is left, and the file is too small.
    platform::SetPixelAllocationHookForTests([](uint64_t, PixelMemoryKind, PixelMemoryUse) { return true; });
    TVxBitmap b;
    b.SetMinFileSize(0);
    if (b.Allocate(1000, 1000, vx24RGB) || !b.IsEmpty()) {
      _exit(2);
    }
    // What fits under the limit still works.
    if (!b.Allocate(100, 100, vx24RGB) || b.Location() != vxFile) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The failed file attempts leave no temporary file behind.
  EXPECT_TRUE(TempEntries().empty());
}

// A process killed while its image lives in a temporary file leaves nothing in the folder.
TEST_F(BitmapStorage, KilledProcessLeavesNoTemporaryFile) {
  // The child writes its file name down the pipe, then waits until it is killed.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    TVxBitmap b;
    b.SetMinFileSize(0);
    bool ok = b.Allocate(300, 200, vx24RGB);
    std::string name = ok ? b.FileStore().FileName() : "";
    name += '\n';
    if (write(fds[1], name.data(), name.size()) < 0) {
      _exit(1);
    }
    pause();
    _exit(0);
  }
  close(fds[1]);
  std::string name;
  vxtest::CpuBound bound(vxtest::kChildCpu, pid);
  vxtest::ReadLine(fds[0], name, bound);
  close(fds[0]);
  ASSERT_FALSE(name.empty());
  // The open file is there, under its name, while the process runs...
  bool open = false;
  // Scans the child's descriptor links for one that starts with the name. A prefix match is used
  // because Linux adds " (deleted)" to the target of an unlinked file.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    open = open || target.rfind(name, 0) == 0;
  }
  EXPECT_TRUE(open) << name;
  // SIGKILL runs no destructors, so an empty folder afterwards shows the file was already
  // unlinked.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // ...and nothing is left once it is killed.
  EXPECT_TRUE(TempEntries().empty());
}

}  // namespace vxtest
