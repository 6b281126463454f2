// GIF writer: what gifsicle, giftext and ImageMagick read in what we write, transparency at every depth,
// comments and the blocks' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/gif/GifCodec.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/support/TestPictures.h"

namespace vxtest {
namespace {

using vx::TRGB;

struct GifWrite : CodecRun {
  GifWrite() {
    params->SetGIF_LZWDecompFunc(&vx::GIFLZWDecode);
    params->SetGIF_LZWCompFunc(&vx::GIFLZWEncode);
  }
  std::vector<uint8_t> Bytes(vx::TVxBitmap& Source) {
    vx::TMemoryStream mem;
    vx::TProgressRec rec = Progress();
    vx::WriteGIFStream(mem, Source, *params, rec);
    return std::vector<uint8_t>(mem.Memory(), mem.Memory() + mem.Size());
  }
};

// The frame's graphic control block: flags, delay, transparent index.
std::vector<uint8_t> GraphicControl(const std::vector<uint8_t>& Gif) {
  const int table = 3 << ((Gif[10] & 7) + 1);
  const size_t at = 13 + static_cast<size_t>(table);
  EXPECT_EQ(Gif[at], 0x21);
  EXPECT_EQ(Gif[at + 1], 0xF9);
  return {Gif[at + 3], Gif[at + 4], Gif[at + 5], Gif[at + 6]};
}

TEST(GifWriterTest, ToolsReadWhatWeWriteAtEveryDepth) {
  TempDir dir;
  for (int depth = 1; depth <= 8; ++depth) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (interlaced ? " interlaced" : ""));
      vx::TVxBitmap source;
      FillPicture(source, 29, 13, 1 << depth);
      GifWrite w;
      w.params->SetBitsPerSample(depth);
      w.params->SetGIF_Interlaced(interlaced);
      w.params->SetGIF_DelayTime(25);
      w.params->GIF_Comments() = {"first line", std::string(600, 'x')};
      const std::vector<uint8_t> bytes = w.Bytes(source);
      ASSERT_FALSE(w.Failed());
      const auto file = dir.Path() / "out.gif";
      WriteBytes(file, bytes);
      std::string info;
      ASSERT_EQ(Shell("/usr/bin/gifsicle --info " + file.string(), &info), 0);
      EXPECT_NE(info.find("logical screen 29x13"), std::string::npos) << info;
      EXPECT_NE(info.find("global color table [" + std::to_string(1 << depth) + "]"), std::string::npos)
          << info;
      EXPECT_NE(info.find("delay 0.25s"), std::string::npos) << info;
      EXPECT_EQ(info.find("interlaced") != std::string::npos, interlaced) << info;
      std::string text;
      ASSERT_EQ(Shell("/usr/bin/giftext " + file.string(), &text), 0);
      EXPECT_NE(text.find("first line"), std::string::npos);
      EXPECT_NE(text.find("Image Size - Left = 0, Top = 0, Width = 29, Height = 13."), std::string::npos)
          << text;
      EXPECT_NE(text.find(interlaced ? "Image is Interlaced" : "Image is Non Interlaced"), std::string::npos);
      EXPECT_NE(text.find("DelayTime: 25"), std::string::npos);
      // No more colours than the table holds: every pixel comes back exactly.
      EXPECT_TRUE(SameImage(source, MagickPixels(file, 29, 13)));
      // The long comment line went out in sub-blocks of 255 and reads back whole.
      GifWrite r;
      vx::TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
      vx::TProgressRec rec = r.Progress();
      r.bitmap.FreeImage();
      vx::ReadGIFComposed(mem, r.bitmap, rec, *r.params);
      ASSERT_FALSE(r.Failed());
      ASSERT_EQ(r.params->GIF_Comments().size(), 4u);
      EXPECT_EQ(r.params->GIF_Comments()[1] + r.params->GIF_Comments()[2] + r.params->GIF_Comments()[3],
                std::string(600, 'x'));
      EXPECT_EQ(r.params->GIF_Interlaced(), interlaced);
    }
  }
}

TEST(GifWriterTest, AlphaTakesTheLastEntryAndWhiteStaysOpaque) {
  // A 24-bit image with alpha at depth 8: 256 entries, 255 colours, transparent index 255, flag set.
  vx::TVxBitmap source;
  FillPicture(source, 20, 10, 300);
  vx::TVxBitmap* alpha = source.AlphaChannel();
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      alpha->GetScanLine(y)[x] = (x + y) % 4 == 0 ? 0 : 255;
    }
  }
  GifWrite w;
  const std::vector<uint8_t> bytes = w.Bytes(source);
  ASSERT_FALSE(w.Failed());
  EXPECT_EQ(bytes[10] & 7, 7);
  const std::vector<uint8_t> control = GraphicControl(bytes);
  EXPECT_EQ(control[0] & 1, 1);
  EXPECT_EQ(control[3], 255);
  TempDir dir;
  const auto file = dir.Path() / "alpha.gif";
  WriteBytes(file, bytes);
  const RawImage im = MagickPixels(file, 20, 10, 4);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(im.At(x, y)[3], (x + y) % 4 == 0 ? 0 : 255) << x << "," << y;
    }
  }
  // One bit with alpha: black, white and transparency all survive.
  vx::TVxBitmap bw;
  ASSERT_TRUE(bw.Allocate(3, 1, vx::vx1g));
  bw.SetPixels_vx1g(0, 0, false);
  bw.SetPixels_vx1g(1, 0, true);
  bw.SetPixels_vx1g(2, 0, true);
  bw.AlphaChannel()->GetScanLine(0)[2] = 0;
  GifWrite w1;
  w1.params->SetBitsPerSample(1);
  const auto file1 = dir.Path() / "bw.gif";
  WriteBytes(file1, w1.Bytes(bw));
  const RawImage im1 = MagickPixels(file1, 3, 1, 4);
  EXPECT_EQ(std::vector<uint8_t>(im1.pixels.begin(), im1.pixels.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  EXPECT_EQ(im1.At(2, 0)[3], 0);
}

// Grey pictures at 2 and 4 bits get a ramp from black to white; a frame placed away from the corner
// gets a logical screen that holds it (one that would pass the largest screen moves back inside); a 1-bit
// picture's file does not depend on what its rows hold past the picture. giftopnm reads the frame's
// pixels, Pillow places it on the screen, and two runs give the same bytes.
TEST(GifWriterTest, GreyRampsPlacedFramesAndPaddingAsWritten) {
  struct Case {
    const char* name;
    vx::TVxPixelFormat format;
    int depth;
    int left, top;                              // asked for
    int screenW, screenH, frameLeft, frameTop;  // written
    bool tools;                                 // false for a screen too large to decode
  };
  constexpr int W = 29;
  constexpr int H = 13;
  const Case cases[] = {
      {"grey2", vx::vx8g, 2, 0, 0, W, H, 0, 0, true},
      {"grey4", vx::vx8g, 4, 0, 0, W, H, 0, 0, true},
      {"grey8", vx::vx8g, 8, 0, 0, W, H, 0, 0, true},
      {"grey2-placed", vx::vx8g, 2, 7, 5, W + 7, H + 5, 7, 5, true},
      {"colour-placed", vx::vx24RGB, 4, 1, 30, W + 1, H + 30, 1, 30, true},
      {"bw-placed", vx::vx1g, 1, 3, 2, W + 3, H + 2, 3, 2, true},
      {"past-the-largest-screen", vx::vx8g, 4, 65530, 70000, 65535, 65535, 65535 - W, 65535 - H, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::TVxBitmap source;
    if (c.format == vx::vx24RGB) {
      FillPicture(source, W, H, 1 << c.depth);
    } else {
      ASSERT_TRUE(source.Allocate(W, H, c.format));
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          // Black and white both present, and every level between.
          const int v = std::min(255, (x * 9 + y * 23) % 256 + (x == W - 1 ? 255 : 0));
          if (c.format == vx::vx1g) {
            source.SetPixels_vx1g(x, y, (x + y) % 3 == 0);
          } else {
            source.SetPixels_vx8(x, y, static_cast<uint8_t>(v));
          }
        }
      }
    }
    std::vector<std::vector<uint8_t>> runs;
    for (int run = 0; run < 2; ++run) {
      vx::TVxBitmap picture;
      picture.Assign(source);
      if (run == 1 && c.format == vx::vx1g) {
        SetOneBitRowPadding(picture);
      }
      GifWrite w;
      w.params->SetBitsPerSample(c.depth);
      w.params->SetGIF_XPos(c.left);
      w.params->SetGIF_YPos(c.top);
      runs.push_back(w.Bytes(picture));
      ASSERT_FALSE(w.Failed());
    }
    EXPECT_TRUE(runs[0] == runs[1]);
    const std::vector<uint8_t>& bytes = runs[0];
    EXPECT_EQ(vx::GetLE16(bytes.data() + 6), c.screenW);
    EXPECT_EQ(vx::GetLE16(bytes.data() + 8), c.screenH);
    const auto file = dir.Path() / (std::string(c.name) + ".gif");
    WriteBytes(file, bytes);
    std::string info;
    ASSERT_EQ(Shell("/usr/bin/gifsicle --info " + file.string(), &info), 0);
    EXPECT_NE(info.find("logical screen " + std::to_string(c.screenW) + "x" + std::to_string(c.screenH)),
              std::string::npos)
        << info;
    const std::string at =
        c.frameLeft == 0 && c.frameTop == 0
            ? "image #0 29x13\n"
            : "image #0 29x13 at " + std::to_string(c.frameLeft) + "," + std::to_string(c.frameTop);
    EXPECT_NE(info.find(at), std::string::npos) << info;
    if (!c.tools) {
      continue;
    }
    // What each pixel must read as: the nearest level of the depth's ramp, 0 and 255 at its ends.
    const int levels = 1 << c.depth;
    auto expected = [&](int x, int y) -> TRGB {
      if (c.format == vx::vx8g) {
        const int index = (source.Pixels_vx8(x, y) * (levels - 1) + 127) / 255;
        const auto v = static_cast<uint8_t>(index * 255 / (levels - 1));
        return TRGB{v, v, v};
      }
      return source.Pixels(x, y);
    };
    // giftopnm refuses a frame that reaches past the screen.
    std::string errors;
    ASSERT_EQ(Shell("/usr/bin/giftopnm " + file.string() + " 2>&1 >/dev/null", &errors), 0) << errors;
    EXPECT_EQ(errors, "");
    const RawImage frame = NetpbmPixels("/usr/bin/giftopnm " + file.string());
    ASSERT_EQ(frame.width, W);
    ASSERT_EQ(frame.height, H);
    const std::string pillow = dir.Path() / (std::string(c.name) + ".rgb");
    std::string size;
    ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import sys;from PIL import Image;i=Image.open(sys.argv[1]).convert('RGB');"
                       "open(sys.argv[2],'wb').write(i.tobytes());print(i.size[0],i.size[1])",
                       file.string(), pillow},
                      &size),
              0);
    EXPECT_EQ(size, std::to_string(c.screenW) + " " + std::to_string(c.screenH) + "\n");
    const std::vector<uint8_t> screen = ReadBytes(pillow);
    ASSERT_EQ(screen.size(), static_cast<size_t>(c.screenW) * c.screenH * 3);
    int wrong = 0;
    int white = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const TRGB want = expected(x, y);
        const uint8_t* f = frame.At(x, y);
        const uint8_t* p =
            screen.data() + ((static_cast<size_t>(y) + c.frameTop) * c.screenW + x + c.frameLeft) * 3;
        wrong += f[0] != want.r || f[1] != want.g || f[2] != want.b;
        wrong += p[0] != want.r || p[1] != want.g || p[2] != want.b;
        white += want.r == 255 && want.g == 255 && want.b == 255;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (c.format != vx::vx24RGB) {
      EXPECT_GT(white, 0);
    }
  }
}

TEST(GifWriterTest, BlocksWithoutCommentsEncoderOrRoom) {
  vx::TVxBitmap source;
  FillPicture(source, 4, 4, 3);
  // No comments still write an empty comment extension before the trailer; depths outside 1..8 clamp.
  for (const int bits : {0, 8, 16}) {
    GifWrite w;
    w.params->SetBitsPerSample(bits);
    const std::vector<uint8_t> bytes = w.Bytes(source);
    ASSERT_FALSE(w.Failed());
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));
    EXPECT_EQ((bytes[10] & 7) + 1, bits == 0 ? 1 : 8);
  }
  // Without an encoder the write fails after the blocks before the image data.
  GifWrite none;
  none.params->SetGIF_LZWCompFunc(nullptr);
  vx::TGIFLZWCompFunc global = vx::GetGlobalSettings().DefGIF_LZWCOMPFUNC();
  vx::GetGlobalSettings().SetDefGIF_LZWCOMPFUNC(nullptr);
  const std::vector<uint8_t> partial = none.Bytes(source);
  vx::GetGlobalSettings().SetDefGIF_LZWCOMPFUNC(global);
  EXPECT_TRUE(none.Failed());
  EXPECT_EQ(partial.back(), 0);  // the image descriptor's flags
  // A full disk fails the write.
  for (const int64_t room : {0, 20, 40}) {
    FullStream full(room);
    GifWrite w;
    vx::TProgressRec rec = w.Progress();
    vx::WriteGIFStream(full, source, *w.params, rec);
    EXPECT_TRUE(w.Failed()) << room;
  }
}

}  // namespace
}  // namespace vxtest
