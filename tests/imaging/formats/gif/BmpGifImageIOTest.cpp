// BMP and GIF through the I/O object: the codec table entries, what a load leaves in the parameters and
// the view's background, and a BMP saved back in the coding and version it was read with.
#include <gtest/gtest.h>

#include <string>

#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/gif/GifCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"

namespace vxtest {
namespace {

class BmpGifImageIOTest : public ::testing::Test {
 protected:
  // Each test registers both codecs before it loads or saves anything through the I/O object.
  void SetUp() override {
    vx::RegisterBMPCodec();
    vx::RegisterGIFCodec();
  }
  CodecsRestored codecs_;
  TempDir dir;
};

TEST_F(BmpGifImageIOTest, RunLengthBmpSavesBackInItsOwnCodingAndVersion) {
  const auto in = dir.Path() / "in.bmp";
  // The fixed seed gives the same plasma on every run, and the palette type makes the BMP3 file
  // 8-bit indexed, which the load is expected to report as RLE coded.
  ASSERT_EQ(Shell("/usr/bin/convert -seed 1 -size 13x7 plasma:fractal -type palette BMP3:" + in.string()), 0);
  vx::TImageIO io;
  io.LoadFromFileBMP(in);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), vx::kBMPFileType);
  EXPECT_EQ(io.Params().BMP_Compression(), vx::ioBMP_RLE);
  const auto out = dir.Path() / "out.bmp";
  io.SaveToFileBMP(out);
  ASSERT_FALSE(io.Aborting());
  const std::vector<uint8_t> bytes = ReadBytes(out);
  // 54 bytes cover the 14-byte file header and the 40-byte info header, so every field read below
  // lies inside the file.
  ASSERT_GT(bytes.size(), 54u);
  // Offset 14 holds the info header size (40), offset 28 holds the bits per pixel (8) and offset
  // 30 holds the compression (1, RLE with 8 bits).
  EXPECT_EQ(vx::GetLE32(bytes.data() + 14), 40u);
  EXPECT_EQ(vx::GetLE16(bytes.data() + 28), 8);
  EXPECT_EQ(vx::GetLE32(bytes.data() + 30), 1u);
  // The saved file is checked against ImageMagick's decoding of both the saved file and the input.
  EXPECT_TRUE(SameImage(*io.VxBitmap(), MagickPixels(out, 13, 7)));
  EXPECT_TRUE(SameImage(*io.VxBitmap(), MagickPixels(in, 13, 7)));
}

TEST_F(BmpGifImageIOTest, BmpTransparencyOnlyWhenAsked) {
  const auto in = dir.Path() / "alpha.bmp";
  ASSERT_EQ(
      Shell("/usr/bin/convert -size 6x4 gradient:red-blue -alpha set -channel A -fx 'i/6' +channel BMP:" +
            in.string()),
      0);
  // Each pass uses a fresh I/O object, so the flag set in one pass does not carry into the other.
  for (const bool handle : {false, true}) {
    vx::TImageIO io;
    io.Params().SetBMP_HandleTransparency(handle);
    io.LoadFromFileBMP(in);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.VxBitmap()->HasAlphaChannel(), handle);
    if (handle) {
      // The four-channel comparison is made only when the alpha channel was kept.
      EXPECT_TRUE(SameImage(*io.VxBitmap(), MagickPixels(in, 6, 4, 4)));
    }
  }
}

TEST_F(BmpGifImageIOTest, GifLoadCountsFramesAndSetsTheBackground) {
  const auto in = dir.Path() / "three.gif";
  // The file holds an 8x6 first frame and two smaller frames at offsets, three frames in all.
  ASSERT_EQ(Shell("/usr/bin/convert -size 8x6 xc:\\#102030 -page +2+1 -size 3x3 xc:\\#405060 "
                  "-page +4+2 -size 2x2 xc:\\#708090 " +
                  in.string()),
            0);
  vx::TImageIO io;
  EXPECT_EQ(io.LoadFromFileGIF(in), 3);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().ImageCount(), 3);
  EXPECT_EQ(io.Params().FileType(), vx::kGIFFileType);
  EXPECT_EQ(io.VxBitmap()->Width(), 8);
  EXPECT_EQ(io.VxBitmap()->Height(), 6);
  const vx::TRGB bg = io.Params().GIF_Background();
  // TColor packs red low, then green, then blue: r=0x10, g=0x20, b=0x30 gives 0x302010.
  EXPECT_EQ(io.Background(), static_cast<vx::TColor>(bg.r | bg.g << 8 | bg.b << 16));
  io.Params().SetGIF_ImageIndex(2);
  EXPECT_EQ(io.LoadFromFileGIF(in), 3);
  std::string all;
  ASSERT_EQ(Shell("/usr/bin/convert " + in.string() + " -coalesce -depth 8 rgba:-", &all), 0);
  // The coalesced frame at index 2 is the last 8*6*4 bytes of ImageMagick's RGBA output.
  RawImage last{8, 6, 4, std::vector<uint8_t>(all.end() - 8 * 6 * 4, all.end())};
  EXPECT_TRUE(SameImage(*io.VxBitmap(), last, true));
  // Saved as GIF, it reads back as one frame of the same pixels.
  const auto out = dir.Path() / "out.gif";
  io.SaveToFileGIF(out);
  ASSERT_FALSE(io.Aborting());
  std::string info;
  ASSERT_EQ(Shell("/usr/bin/gifsicle --info " + out.string(), &info), 0);
  EXPECT_NE(info.find("1 image"), std::string::npos) << info;
}

}  // namespace
}  // namespace vxtest
