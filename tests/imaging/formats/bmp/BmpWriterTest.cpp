// BMP writer: every depth, header version and run-length coding read back by ImageMagick and netpbm,
// the record bytes, the header fields and a short write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/bmp/BmpFile.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FileStream.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/support/TestPictures.h"

namespace vxtest {
namespace {

using vx::TRGB;

// A picture of Colours distinct colours in blocks and stripes, with an odd width so row padding shows.
RawImage Ours(vx::TVxBitmap& Bitmap, int Channels) {
  RawImage img{Bitmap.Width(), Bitmap.Height(), Channels, {}};
  for (int y = 0; y < Bitmap.Height(); ++y) {
    for (int x = 0; x < Bitmap.Width(); ++x) {
      const auto p = OurPixel(Bitmap, x, y);
      img.pixels.insert(img.pixels.end(), p.begin(), p.begin() + Channels);
    }
  }
  return img;
}

struct BmpWrite : CodecRun {
  std::vector<uint8_t> Bytes(vx::TVxBitmap& Source, bool WithAlpha = false) {
    vx::TMemoryStream mem;
    vx::TProgressRec rec = Progress();
    vx::WriteBMPStream(mem, Source, *params, WithAlpha, rec);
    return std::vector<uint8_t>(mem.Memory(), mem.Memory() + mem.Size());
  }
};

TEST(BmpWriterTest, EveryDepthVersionAndCodingReadsBackInImageMagick) {
  struct Case {
    const char* name;
    int bitsPerSample;
    int samples;
    vx::TIOBMPVersion version;
    vx::TIOBMPCompression compression;
    int colours;
    int headerSize;
    int bits;
    uint32_t coding;
  };
  const Case cases[] = {
      {"24 bits", 8, 3, vx::ioBMP_BM3, vx::ioBMP_UNCOMPRESSED, 40, 40, 24, 0},
      {"8 bits", 8, 1, vx::ioBMP_BM3, vx::ioBMP_UNCOMPRESSED, 40, 40, 8, 0},
      {"RLE8", 8, 1, vx::ioBMP_BM3, vx::ioBMP_RLE, 40, 40, 8, 1},
      {"4 bits", 4, 1, vx::ioBMP_BM, vx::ioBMP_UNCOMPRESSED, 16, 40, 4, 0},
      {"RLE4", 4, 1, vx::ioBMP_BM3, vx::ioBMP_RLE, 16, 40, 4, 2},
      {"OS/2 core 8 bits, never RLE", 8, 1, vx::ioBMP_BMOS2V1, vx::ioBMP_RLE, 40, 12, 8, 0},
      {"OS/2 core 24 bits", 8, 3, vx::ioBMP_BMOS2V1, vx::ioBMP_UNCOMPRESSED, 40, 12, 24, 0},
      {"OS/2 2.x RLE4", 4, 1, vx::ioBMP_BMOS2V2, vx::ioBMP_RLE, 16, 64, 4, 2},
      {"1 bit of two colours", 1, 1, vx::ioBMP_BM3, vx::ioBMP_UNCOMPRESSED, 2, 40, 1, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::TVxBitmap source;
    FillPicture(source, 37, 11, c.colours);
    BmpWrite w;
    w.params->SetBitsPerSample(c.bitsPerSample);
    w.params->SetSamplesPerPixel(c.samples);
    w.params->SetBMP_Version(c.version);
    w.params->SetBMP_Compression(c.compression);
    const std::vector<uint8_t> bytes = w.Bytes(source);
    ASSERT_FALSE(w.Failed());
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(vx::GetLE32(bytes.data() + 2), bytes.size());
    EXPECT_EQ(vx::GetLE32(bytes.data() + 14), static_cast<uint32_t>(c.headerSize));
    if (c.headerSize == 12) {
      EXPECT_EQ(vx::GetLE16(bytes.data() + 24), c.bits);
    } else {
      EXPECT_EQ(vx::GetLE16(bytes.data() + 28), c.bits);
      EXPECT_EQ(vx::GetLE32(bytes.data() + 30), c.coding);
      EXPECT_EQ(vx::GetLE32(bytes.data() + 34), bytes.size() - vx::GetLE32(bytes.data() + 10));
    }
    const auto file = dir.Path() / "out.bmp";
    WriteBytes(file, bytes);
    const RawImage expected = Ours(source, 3);
    // ImageMagick reads a 64-byte header's colour table as 3-byte entries and netpbm refuses the header,
    // so that version is checked by our own reader alone.
    if (c.headerSize != 64) {
      EXPECT_TRUE(SameImage(source, MagickPixels(file, 37, 11))) << "ImageMagick";
    }
    if (c.coding == 0 && c.headerSize != 64) {
      EXPECT_TRUE(SameImage(source, NetpbmPixels("/usr/bin/bmptopnm " + file.string()))) << "netpbm";
    }
    // And our own reader gives the picture, version and coding back.
    vx::TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
    CodecRun r;
    vx::TProgressRec rec = r.Progress();
    vx::ReadBMPStream(mem, r.bitmap, 0, true, false, false, rec, *r.params);
    if (c.bits != 1) {  // a 1-bit read is black and white
      EXPECT_TRUE(SameImage(r.bitmap, expected));
    }
    // A 40-byte header reads as the Windows 3 version whatever the version asked for.
    EXPECT_EQ(r.params->BMP_Version(), c.version == vx::ioBMP_BM ? vx::ioBMP_BM3 : c.version);
    EXPECT_EQ(r.params->BMP_Compression(), c.coding != 0 ? vx::ioBMP_RLE : vx::ioBMP_UNCOMPRESSED);
  }
}

// A grey picture at 4 bits gets a ramp from black to white; the OS/2 core header, which knows 1, 4, 8 and
// 24 bits, gets 24 bits for an image with alpha; a 1-bit picture's file does not depend on what its rows
// hold past the picture. bmptopnm reads what we meant, and two runs give the same bytes.
TEST(BmpWriterTest, GreyRampsCoreHeaderDepthAndPaddingAsWritten) {
  struct Case {
    const char* name;
    vx::TVxPixelFormat format;
    bool alpha;
    int bitsPerSample;
    int samples;
    vx::TIOBMPVersion version;
    int headerSize;
    int bits;
  };
  const Case cases[] = {
      {"grey 4 bits", vx::vx8g, false, 4, 1, vx::ioBMP_BM3, 40, 4},
      {"grey 4 bits, core header", vx::vx8g, false, 4, 1, vx::ioBMP_BMOS2V1, 12, 4},
      {"grey 8 bits", vx::vx8g, false, 8, 1, vx::ioBMP_BM3, 40, 8},
      {"alpha, core header", vx::vx24RGB, true, 8, 3, vx::ioBMP_BMOS2V1, 12, 24},
      {"alpha, Windows header", vx::vx24RGB, true, 8, 3, vx::ioBMP_BM3, 40, 32},
      {"1 bit", vx::vx1g, false, 1, 1, vx::ioBMP_BM3, 40, 1},
      {"1 bit, core header", vx::vx1g, false, 1, 1, vx::ioBMP_BMOS2V1, 12, 1},
  };
  constexpr int W = 37;
  constexpr int H = 11;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::TVxBitmap source;
    if (c.format == vx::vx24RGB) {
      FillPicture(source, W, H, 40);
    } else {
      ASSERT_TRUE(source.Allocate(W, H, c.format));
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          if (c.format == vx::vx1g) {
            source.SetPixels_vx1g(x, y, (x * 3 + y) % 5 < 2);
          } else {
            // Black and white both present, and levels between.
            source.SetPixels_vx8(x, y, static_cast<uint8_t>(x == W - 1 ? 255 : (x * 7 + y * 13) % 256));
          }
        }
      }
    }
    if (c.alpha) {
      vx::TVxBitmap* alpha = source.AlphaChannel();
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          alpha->GetScanLine(y)[x] = static_cast<uint8_t>(x * 7);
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
      BmpWrite w;
      w.params->SetBitsPerSample(c.bitsPerSample);
      w.params->SetSamplesPerPixel(c.samples);
      w.params->SetBMP_Version(c.version);
      runs.push_back(w.Bytes(picture, true));
      ASSERT_FALSE(w.Failed());
    }
    EXPECT_TRUE(runs[0] == runs[1]);
    const std::vector<uint8_t>& bytes = runs[0];
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(vx::GetLE32(bytes.data() + 14), static_cast<uint32_t>(c.headerSize));
    EXPECT_EQ(vx::GetLE16(bytes.data() + (c.headerSize == 12 ? 24 : 28)), c.bits);
    const auto file = dir.Path() / "out.bmp";
    WriteBytes(file, bytes);
    const RawImage theirs = NetpbmPixels("/usr/bin/bmptopnm " + file.string());
    ASSERT_EQ(theirs.width, W);
    ASSERT_EQ(theirs.height, H);
    int wrong = 0;
    int white = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        TRGB want = source.Pixels(x, y);
        if (c.format == vx::vx8g && c.bits == 4) {
          // The nearest of sixteen levels in equal steps from 0 to 255.
          const auto v = static_cast<uint8_t>((source.Pixels_vx8(x, y) + 8) / 17 * 17);
          want = TRGB{v, v, v};
        }
        const uint8_t* t = theirs.At(x, y);
        wrong += t[0] != want.r || t[1] != want.g || t[2] != want.b;
        white += t[0] == 255 && t[1] == 255 && t[2] == 255;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (c.format != vx::vx24RGB) {
      EXPECT_GT(white, 0);
    }
  }
}

TEST(BmpWriterTest, AlphaResolutionAndPaletteFacts) {
  // 32 bits carry the alpha channel when asked, 255 otherwise.
  vx::TVxBitmap source;
  FillPicture(source, 5, 3, 40);
  vx::TVxBitmap* alpha = source.AlphaChannel();
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      alpha->GetScanLine(y)[x] = static_cast<uint8_t>(x * 60 + y);
    }
  }
  TempDir dir;
  for (const bool withAlpha : {true, false}) {
    BmpWrite w;
    w.params->SetDpiX(96);
    w.params->SetDpiY(300);
    const std::vector<uint8_t> bytes = w.Bytes(source, withAlpha);
    EXPECT_EQ(vx::GetLE16(bytes.data() + 28), 32);
    EXPECT_EQ(vx::GetLE32(bytes.data() + 38), 3780u);
    EXPECT_EQ(vx::GetLE32(bytes.data() + 42), 11811u);
    EXPECT_EQ(vx::GetLE32(bytes.data() + 50), 1u);                        // colours important at 32 bits
    const uint8_t* last = bytes.data() + vx::GetLE32(bytes.data() + 10);  // bottom row, first pixel
    EXPECT_EQ(last[3], withAlpha ? 2 : 255);
  }
  // A two-colour image keeps its colours, darker first.
  vx::TVxBitmap two;
  FillPicture(two, 9, 2, 2);
  BmpWrite w1;
  w1.params->SetBitsPerSample(1);
  const std::vector<uint8_t> bytes = w1.Bytes(two);
  ASSERT_EQ(w1.params->ColorMapCount(), 2);
  EXPECT_EQ(vx::GetLE32(bytes.data() + 46), 2u);
}

TEST(BmpWriterTest, RunLengthRecordsOfOneRow) {
  struct Case {
    std::vector<uint8_t> row;
    bool nibbles;
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> long300(300, 4);
  std::vector<uint8_t> expectedLong = {255, 4, 45, 4, 0, 0};
  const Case cases[] = {
      {{1, 2, 3}, true, {0x00, 0x03, 0x12, 0x30, 0x00, 0x00}},
      {{1, 2, 3}, false, {0x00, 0x03, 1, 2, 3, 0, 0x00, 0x00}},
      {{5}, true, {1, 0x50, 0, 0}},
      {{5, 6}, true, {2, 0x56, 0, 0}},
      {{5, 6}, false, {1, 5, 1, 6, 0, 0}},
      {{7, 7, 7, 1, 2, 3, 3}, false, {3, 7, 1, 1, 1, 2, 2, 3, 0, 0}},
      {long300, false, expectedLong},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    vx::EncodeBMPRowRLE(c.row.data(), static_cast<int>(c.row.size()), c.nibbles, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(BmpWriterTest, AShortWriteFailsWithoutFinishingTheHeaders) {
  vx::TVxBitmap source;
  FillPicture(source, 50, 20, 40);
  for (const int64_t room : {0, 10, 60, 1000}) {
    FullStream full(room);
    CodecRun w;
    vx::TProgressRec rec = w.Progress();
    vx::WriteBMPStream(full, source, *w.params, false, rec);
    EXPECT_TRUE(w.Failed()) << room;
    if (full.Size() >= 6) {
      EXPECT_EQ(vx::GetLE32(full.Memory() + 2), 0u);
    }
  }
}

}  // namespace
}  // namespace vxtest
