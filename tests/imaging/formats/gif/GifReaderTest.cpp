// GIF reader and LZW decoder: animations composed against ImageMagick's coalesce, single frames, masks,
// the decoder's limits and a table of hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/gif/GifCodec.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"

namespace vxtest {
namespace {

struct GifRead : CodecRun {
  int count = 0;
  GifRead() {
    params->SetGIF_LZWDecompFunc(&vx::GIFLZWDecode);
    params->SetGIF_LZWCompFunc(&vx::GIFLZWEncode);
  }
  void Composed(const std::vector<uint8_t>& Data, int Index = 0) {
    vx::TVxMemStream mem(Data.data(), static_cast<int64_t>(Data.size()));
    params->SetImageIndex(Index);
    vx::TProgressRec rec = Progress();
    count = vx::ReadGIFComposed(mem, bitmap, rec, *params);
  }
  void Frame(const std::vector<uint8_t>& Data, int Index = 0, bool ParamsOnly = false) {
    vx::TVxMemStream mem(Data.data(), static_cast<int64_t>(Data.size()));
    params->SetImageIndex(Index);
    vx::TProgressRec rec = Progress();
    vx::ReadGIFStream(mem, bitmap, count, false, ParamsOnly, rec, *params);
  }
};

// Codes packed least significant bit first, each of its given width.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& Codes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : Codes) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) {
    out.push_back(static_cast<uint8_t>(acc));
  }
  return out;
}

// Image data: code size, the bytes in sub-blocks of 255, terminator.
std::vector<uint8_t> SubBlocks(int CodeSize, const std::vector<uint8_t>& Bytes) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(CodeSize)};
  for (size_t at = 0; at < Bytes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, Bytes.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(at),
               Bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  return out;
}

// A GIF89a of one frame: screen and frame W x H, a global table of 2^Bits entries (none with Bits 0),
// an optional graphic control (transparent index Transparent, -1 for none) and the given image data.
std::vector<uint8_t> MakeGif(int W, int H, int Bits, const std::vector<uint8_t>& Table, int Transparent,
                             const std::vector<uint8_t>& Data, int Background = 0) {
  std::vector<uint8_t> g = {'G',
                            'I',
                            'F',
                            '8',
                            '9',
                            'a',
                            static_cast<uint8_t>(W),
                            static_cast<uint8_t>(W >> 8),
                            static_cast<uint8_t>(H),
                            static_cast<uint8_t>(H >> 8),
                            static_cast<uint8_t>(Bits > 0 ? 0x80 | (Bits - 1) : 0),
                            static_cast<uint8_t>(Background),
                            0};
  g.insert(g.end(), Table.begin(), Table.end());
  if (Transparent >= 0) {
    g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(Transparent), 0});
  }
  g.insert(g.end(), {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(W), static_cast<uint8_t>(W >> 8),
                     static_cast<uint8_t>(H), static_cast<uint8_t>(H >> 8), 0});
  g.insert(g.end(), Data.begin(), Data.end());
  g.push_back(0x3B);
  return g;
}

// Indices encoded by our encoder, as image data.
std::vector<uint8_t> Encoded(const std::vector<uint8_t>& Indices, int W, int H, int Bits,
                             bool Interlaced = false) {
  vx::TMemoryStream mem;
  vx::GIFLZWEncode(mem, H, W, Interlaced, Indices.data(), Bits);
  return std::vector<uint8_t>(mem.Memory(), mem.Memory() + mem.Size());
}

class GifReaderTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(GifReaderTest, AnimationsComposeAsImageMagickCoalesces) {
  // Every disposal method, frames at offsets, a local table, a transparent frame, with and without
  // interlacing.
  const std::string frames =
      "-dispose None -size 20x16 xc:\\#c03020 -dispose Background -page +3+2 -size 8x6 xc:\\#2040c0 "
      "-dispose Previous -page +10+5 -size 6x6 xc:\\#30a050 -dispose None -page +1+8 -size 7x5 -seed 2 "
      "plasma: "
      "-dispose Background -page +12+1 \\( -size 8x6 xc:none -fill \\#e0c010 -draw 'rectangle 2,2,5,4' \\) "
      "-dispose Previous -page +2+2 -size 5x3 xc:\\#10d0d0 -dispose None -page +0+0 -size 4x4 xc:\\#808080";
  for (const char* interlace : {"None", "GIF"}) {
    SCOPED_TRACE(interlace);
    const auto file = dir.Path() / (std::string("anim-") + interlace + ".gif");
    ASSERT_EQ(
        Shell(std::string("/usr/bin/convert -interlace ") + interlace + " " + frames + " " + file.string()),
        0);
    std::string all;
    ASSERT_EQ(Shell("/usr/bin/convert " + file.string() + " -coalesce -depth 8 rgba:-", &all), 0);
    const size_t frameBytes = 20 * 16 * 4;
    ASSERT_EQ(all.size(), frameBytes * 7);
    const std::vector<uint8_t> bytes = ReadBytes(file);
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(k);
      GifRead r;
      r.Composed(bytes, k);
      ASSERT_FALSE(r.Failed());
      EXPECT_EQ(r.count, 7);
      EXPECT_EQ(r.params->ImageCount(), 7);
      RawImage expected{
          20, 16, 4,
          std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(k * frameBytes),
                               all.begin() + static_cast<std::ptrdiff_t>((k + 1) * frameBytes))};
      EXPECT_TRUE(SameImage(r.bitmap, expected, true));
    }
  }
}

TEST_F(GifReaderTest, SingleFramesKeepTheirSizeFormatAndMask) {
  // A black-and-white frame of width 9 loads as vx1g with all nine columns.
  const std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
  std::vector<uint8_t> idx = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1};
  GifRead r;
  r.Composed(MakeGif(9, 2, 1, bw, -1, Encoded(idx, 9, 2, 1)));
  ASSERT_FALSE(r.Failed());
  ASSERT_EQ(r.bitmap.PixelFormat(), vx::vx1g);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(r.bitmap.Pixels_vx1g(i % 9, i / 9), idx[i] == 1) << i;
  }
  EXPECT_EQ(r.count, 1);
  // Four colours: vx24RGB, or vx8p with its palette when native; a transparent index that no pixel uses
  // gives no mask, one that some use gives 0 there.
  const std::vector<uint8_t> four = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  const std::vector<uint8_t> px = {0, 1, 2, 3, 3, 2};
  for (const bool native : {false, true}) {
    GifRead unused;
    unused.params->SetIsNativePixelFormat(native);
    unused.Composed(MakeGif(3, 2, 2, four, 3, Encoded({0, 1, 2, 0, 1, 2}, 3, 2, 2)));
    EXPECT_FALSE(unused.bitmap.HasAlphaChannel());
    EXPECT_EQ(unused.bitmap.PixelFormat(), native ? vx::vx8p : vx::vx24RGB);
    GifRead used;
    used.params->SetIsNativePixelFormat(native);
    used.Composed(MakeGif(3, 2, 2, four, 3, Encoded(px, 3, 2, 2)));
    ASSERT_TRUE(used.bitmap.HasAlphaChannel());
    EXPECT_EQ(OurPixel(used.bitmap, 0, 1), (std::array<uint8_t, 4>{100, 110, 120, 0}));
    EXPECT_EQ(OurPixel(used.bitmap, 2, 1), (std::array<uint8_t, 4>{70, 80, 90, 255}));
    EXPECT_TRUE(used.params->GIF_FlagTranspColor());
    EXPECT_EQ(used.params->GIF_TranspColor().r, 100);
  }
}

TEST_F(GifReaderTest, MissingTablesAndIndicesPastThemReadDefaultsOrBlack) {
  // No colour table at all: a grey ramp of the code size; an index past a two-entry table, a background
  // and a transparent index past it read black.
  GifRead none;
  none.Composed(MakeGif(4, 1, 0, {}, -1, Encoded({0, 1, 2, 3}, 4, 1, 2)));
  ASSERT_FALSE(none.Failed());
  EXPECT_EQ(OurPixel(none.bitmap, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(OurPixel(none.bitmap, 3, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  GifRead past;
  past.Composed(MakeGif(2, 1, 1, {10, 20, 30, 40, 50, 60}, 200, Encoded({1, 3}, 2, 1, 2), 250));
  ASSERT_FALSE(past.Failed());
  EXPECT_EQ(OurPixel(past.bitmap, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(past.params->GIF_Background().r, 0);
  EXPECT_EQ(past.params->GIF_TranspColor().r, 0);
}

TEST(GifLZWTest, EncoderAndDecoderAgreeOnEveryDepthAndInterlacing) {
  for (int bits = 1; bits <= 8; ++bits) {
    for (const bool interlaced : {false, true}) {
      const int w = 37;
      const int h = 131;
      std::vector<uint8_t> idx(static_cast<size_t>(w) * h);
      // Runs and noise, so the table fills, clears and refills.
      std::vector<uint8_t> noise = Pattern(idx.size(), static_cast<uint32_t>(bits));
      for (size_t i = 0; i < idx.size(); ++i) {
        idx[i] = static_cast<uint8_t>(((i / 7) % 3 == 0 ? i / 50 : noise[i]) & ((1 << bits) - 1));
      }
      const std::vector<uint8_t> data = Encoded(idx, w, h, bits, interlaced);
      vx::TVxMemStream mem(data.data(), static_cast<int64_t>(data.size()));
      std::vector<uint8_t> back(idx.size(), 0xEE);
      vx::GIFLZWDecode(mem, h, w, interlaced, back.data());
      EXPECT_EQ(back, idx) << bits << " " << interlaced;
      EXPECT_EQ(mem.Position(), mem.Size());
    }
  }
}

TEST(GifLZWTest, StreamsOnAFullTableAndBrokenCodes) {
  // 4,096 codes filled without a clear code: later codes are read against the full table.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  int next = 258;
  int width = 9;
  std::vector<uint8_t> expected;
  codes.push_back({7, width});
  expected.push_back(7);
  for (int i = 0; i < 4096 - 258 + 20; ++i) {
    codes.push_back({7, width});
    expected.push_back(7);
    if (next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) {
        ++width;
      }
    }
  }
  codes.push_back({257, width});
  const std::vector<uint8_t> data = SubBlocks(8, PackCodes(codes));
  vx::TVxMemStream mem(data.data(), static_cast<int64_t>(data.size()));
  std::vector<uint8_t> out(expected.size(), 0xEE);
  vx::GIFLZWDecode(mem, 1, static_cast<int>(out.size()), false, out.data());
  EXPECT_EQ(out, expected);

  // A code past the next free one: the stream goes back to where the data began.
  const std::vector<uint8_t> bad = SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}));
  vx::TVxMemStream badMem(bad.data(), static_cast<int64_t>(bad.size()));
  std::vector<uint8_t> px(4, 0);
  vx::GIFLZWDecode(badMem, 1, 4, false, px.data());
  EXPECT_EQ(badMem.Position(), 0);
  // Code sizes outside 2..9 are refused before anything is read.
  for (const uint8_t size : {0, 1, 10, 255}) {
    const std::vector<uint8_t> d = {size, 1, 0, 0};
    vx::TVxMemStream m(d.data(), static_cast<int64_t>(d.size()));
    vx::GIFLZWDecode(m, 1, 4, false, px.data());
    EXPECT_EQ(m.Position(), 0);
  }
}

// Hostile files: refused or read cleanly under the sanitizers, quickly.
TEST(GifHostileTest, HostileFilesAreRefusedOrReadCleanly) {
  const std::vector<uint8_t> two = {0, 0, 0, 255, 255, 255};
  const std::vector<uint8_t> small = Encoded({0, 1, 1, 0}, 2, 2, 1);
  std::vector<uint8_t> hugeScreen = MakeGif(2, 2, 1, two, -1, small);
  hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = 0xFF;
  std::vector<uint8_t> twoFrames = hugeScreen;
  twoFrames.pop_back();
  twoFrames.insert(twoFrames.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0});
  twoFrames.insert(twoFrames.end(), small.begin(), small.end());
  twoFrames.push_back(0x3B);
  std::vector<uint8_t> hugeFrame = MakeGif(2, 2, 1, two, -1, small);
  for (size_t i : {24, 25, 26, 27}) {
    hugeFrame[i] = 0xFF;  // frame 65535 x 65535 from a few bytes
  }
  std::vector<uint8_t> manyFrames = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 9, 9, 9};
  for (int i = 0; i < 3000; ++i) {
    manyFrames.insert(manyFrames.end(),
                      {0x21, 0xF9, 4, 8, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
  }
  // Restore-previous frames on the largest screen a small file may have: each keeps only its own
  // rectangle, never a copy of the screen.
  std::vector<uint8_t> restoring = {'G', 'I', 'F', '8', '9', 'a', 0, 16, 0, 16, 0x80, 0, 0, 0, 0, 0, 9, 9, 9};
  for (int i = 0; i < 2000; ++i) {
    restoring.insert(restoring.end(),
                     {0x21, 0xF9, 4, 12, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int index;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"not a GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, 0, true},
      {"header only", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0, true},
      {"frame of 65535 x 65535 from a few bytes", hugeFrame, 0, true},
      {"logical screen of 65535 x 65535 over two tiny frames", twoFrames, 1, true},
      {"logical screen of 65535 x 65535 over one frame", hugeScreen, 0, false},
      {"2,000 restore-previous frames on a 4096 x 4096 screen", restoring, 1999, false},
      {"3,000 frames composed to the last", manyFrames, 2999, false},
      {"code size 12", MakeGif(2, 2, 1, two, -1, {12, 2, 0xFF, 0xFF, 0}), 0, true},
      {"clear then end with data after",
       MakeGif(2, 2, 1, two, -1, SubBlocks(2, PackCodes({{4, 3}, {5, 3}, {1, 3}}))), 0, true},
      {"sub-block longer than the file", MakeGif(2, 2, 1, two, -1, {2, 200, 0x44}), 0, false},
      {"no image data at all", MakeGif(2, 2, 1, two, -1, {}), 0, false},
      {"extension without end",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 200, 'x'},
       0,
       false},
      {"graphic control with disposal 7",
       [&] {
         auto g = MakeGif(2, 2, 1, two, 0, small);
         g[13 + 6 + 3] = 0x1D;
         return g;
       }(),
       0, false},
      {"frame index past the last", MakeGif(2, 2, 1, two, -1, small), 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GifRead r;
    r.Composed(c.bytes, c.index);
    if (c.refused) {
      EXPECT_TRUE(r.Failed());
    }
    for (size_t n = 0; n < std::min<size_t>(c.bytes.size(), 60); ++n) {
      GifRead cut;
      cut.Composed(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n)),
                   c.index);
    }
  }
}

}  // namespace
}  // namespace vxtest
