// PSD writer: files ImageMagick and Pillow read with our pixels, every pixel format back through our
// reader, the resources as exiftool reads them, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/psd/PsdFile.h"
#include "tests/imaging/formats/psd/PsdTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

bool WritePsd(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params) {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  WritePSD(Stream, Params, rec, Bitmap);
  return !aborting;
}

std::vector<uint8_t> WritePsdBytes(TVxBitmap& Bitmap, TIOParamsVals& Params) {
  TMemoryStream out;
  EXPECT_TRUE(WritePsd(out, Bitmap, Params));
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// Every byte of every row from Pattern; vx1g rows keep their bits.
void FillPattern(TVxBitmap& Bitmap, uint32_t Seed) {
  const int64_t rowBytes = (int64_t(Bitmap.Width()) * Bitmap.BitCount() + 7) / 8;
  for (int y = 0; y < Bitmap.Height(); ++y) {
    const std::vector<uint8_t> p = Pattern(static_cast<size_t>(rowBytes), Seed + y);
    std::memcpy(Bitmap.GetScanLine(y), p.data(), p.size());
  }
  if (Bitmap.PixelFormat() == vx8p) {
    for (int i = 0; i < 256; ++i) {
      Bitmap.SetPalette(i, TRGB{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i)});
    }
  }
}

// 24-bit, 32-bit (red and blue in their places, alpha as the fourth channel) and 1-bit files as ImageMagick
// reads them; the 8-bit ones, and the alpha of the 32-bit one, as Pillow reads them (ImageMagick reads no
// indexed PSD back, not even its own).
TEST(PsdWriter, ImageMagickAndPillowReadOurPixels) {
  TempDir dir;
  struct Case {
    TVxPixelFormat format;
    bool magick;
    bool pillow;
  };
  for (const Case c : {Case{vx24RGB, true, true}, Case{vx32RGB, true, false}, Case{vx1g, true, false},
                       Case{vx8p, false, true}, Case{vx8g, true, true}}) {
    SCOPED_TRACE(c.format);
    TVxBitmap bmp(41, 13, c.format);
    FillPattern(bmp, 3);
    TIOParamsVals params;
    const std::filesystem::path file = dir.Path() / "out.psd";
    WriteBytes(file, WritePsdBytes(bmp, params));
    const std::vector<uint8_t> rgba =
        c.magick ? MagickRaw(file.string() + "[0]", "rgba", 8, dir.Path()) : std::vector<uint8_t>();
    ASSERT_EQ(rgba.size(), c.magick ? size_t(41) * 13 * 4 : 0);
    int bad = 0;
    for (int y = 0; y < 13 && c.magick; ++y) {
      for (int x = 0; x < 41; ++x) {
        const TRGB p = bmp.Pixels(x, y);
        const uint8_t* r = rgba.data() + (int64_t(y) * 41 + x) * 4;
        bad += p.r != r[0] || p.g != r[1] || p.b != r[2];
      }
    }
    EXPECT_EQ(bad, 0);
    if (c.format == vx32RGB) {
      // ImageMagick leaves a fourth merged channel aside when the file has no layers; Pillow takes it as
      // alpha.
      const std::filesystem::path out = dir.Path() / "pillow.rgba";
      EXPECT_EQ(PillowRGB(file, out, "RGBA"), "RGBA");
      const std::vector<uint8_t> px = ReadBytes(out);
      ASSERT_EQ(px.size(), size_t(41) * 13 * 4);
      int badAlpha = 0;
      for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 41; ++x) {
          const TRGBA p = bmp.Pixels_vx32RGB(x, y);
          const uint8_t* r = px.data() + (int64_t(y) * 41 + x) * 4;
          badAlpha += p.r != r[0] || p.g != r[1] || p.b != r[2] || p.a != r[3];
        }
      }
      EXPECT_EQ(badAlpha, 0);
    }
    if (c.pillow) {
      const std::filesystem::path out = dir.Path() / "pillow.rgb";
      const std::string mode = PillowRGB(file, out);
      const std::vector<uint8_t> rgb = ReadBytes(out);
      ASSERT_EQ(rgb.size(), size_t(41) * 13 * 3) << mode;
      int badPillow = 0;
      for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 41; ++x) {
          const TRGB p = bmp.Pixels(x, y);
          const uint8_t* r = rgb.data() + (int64_t(y) * 41 + x) * 3;
          badPillow += p.r != r[0] || p.g != r[1] || p.b != r[2];
        }
      }
      EXPECT_EQ(badPillow, 0) << mode;
    }
  }
}

// A 1-bit picture's file does not depend on what its rows hold past the picture: the same picture with
// those bits clear or set gives the same bytes, and ImageMagick reads it as it is, for widths with and
// without a partial last byte.
TEST(PsdWriter, OneBitRowsArePaddedWithZeros) {
  TempDir dir;
  for (const int width : {41, 13, 16, 1}) {
    SCOPED_TRACE(width);
    TVxBitmap clean(width, 9, vx1g);
    for (int y = 0; y < 9; ++y) {
      std::memset(clean.GetScanLine(y), 0, static_cast<size_t>((width + 7) / 8));
      for (int x = 0; x < width; ++x) {
        clean.SetPixels_vx1g(x, y, (x * 5 + y) % 7 < 3);
      }
    }
    TVxBitmap dirty;
    dirty.Assign(clean);
    for (int y = 0; y < 9; ++y) {
      dirty.GetScanLine(y)[(width - 1) / 8] |= static_cast<uint8_t>(0xFF >> (((width - 1) % 8) + 1));
    }
    TIOParamsVals params;
    const std::vector<uint8_t> bytes = WritePsdBytes(clean, params);
    EXPECT_TRUE(WritePsdBytes(dirty, params) == bytes);
    const std::filesystem::path file = dir.Path() / "bw.psd";
    WriteBytes(file, bytes);
    const std::vector<uint8_t> rgba = MagickRaw(file.string() + "[0]", "rgba", 8, dir.Path());
    ASSERT_EQ(rgba.size(), size_t(width) * 9 * 4);
    int bad = 0;
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t v = clean.Pixels(x, y).r;
        const uint8_t* r = rgba.data() + (int64_t(y) * width + x) * 4;
        bad += r[0] != v || r[1] != v || r[2] != v;
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// Every format the writer takes comes back through the reader as it was.
TEST(PsdWriter, EveryFormatBackThroughTheReader) {
  for (TVxPixelFormat f : {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx48RGB, vx32RGB, vxCMYK, vxCIELab}) {
    SCOPED_TRACE(f);
    TVxBitmap bmp(37, 9, f);
    FillPattern(bmp, 11);
    TIOParamsVals params;
    const std::vector<uint8_t> bytes = WritePsdBytes(bmp, params);
    TVxBitmap back;
    ASSERT_TRUE(ReadPsdNative(bytes, back));
    // A 4-channel RGB file is RGB with alpha.
    const TVxPixelFormat expect = f == vx32RGB ? vx24RGB : f;
    ASSERT_EQ(back.PixelFormat(), expect);
    int bad = 0;
    for (int y = 0; y < 9; ++y) {
      if (f == vx32RGB) {
        for (int x = 0; x < 37; ++x) {
          const TRGBA p = bmp.Pixels_vx32RGB(x, y);
          const TRGB q = back.Pixels_vx24RGB(x, y);
          bad += p.r != q.r || p.g != q.g || p.b != q.b || p.a != back.Alpha(x, y);
        }
      } else if (f == vx1g) {
        for (int x = 0; x < 37; ++x) {
          bad += bmp.Pixels_vx1g(x, y) != back.Pixels_vx1g(x, y);
        }
      } else {
        bad += std::memcmp(bmp.GetScanLine(y), back.GetScanLine(y), size_t(37) * bmp.BitCount() / 8) != 0;
      }
    }
    EXPECT_EQ(bad, 0);
    if (f == vx8p) {
      EXPECT_EQ(back.GetPalette(200), bmp.GetPalette(200));
      // The transparency index written for indexed images is 255.
      const std::vector<uint8_t> marker = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 255};
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end());
    }
  }
}

// The writer's resources read by exiftool: resolution, IPTC (odd length, padded by its own length so the
// profile after it is found), the profile, the thumbnail and XMP; and by our reader.
TEST(PsdWriter, ResourcesAsExiftoolReadsThem) {
  TempDir dir;
  TVxBitmap bmp(20, 10, vx24RGB);
  FillPattern(bmp, 5);
  TIOParamsVals params;
  params.SetDpiX(300);
  params.SetDpiY(72);
  const std::string caption = "Odd caption";  // 5 + 11 bytes of dataset, plus the version: odd
  params.IPTC_Info().AddBufferItem(2, 120, caption.data(), static_cast<uint32_t>(caption.size()));
  const std::string icc = ReadFile("/usr/share/color/icc/colord/sRGB.icc");
  params.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
  auto thumb = std::make_unique<TVxBitmap>(8, 4, vx24RGB);
  thumb->Fill(0x3366CC);
  params.SetEXIF_Bitmap(std::move(thumb));
  params.SetXMP_Info(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
      "xml:lang='x-default'>Written title</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
      "</x:xmpmeta>");
  const std::filesystem::path file = dir.Path() / "meta.psd";
  WriteBytes(file, WritePsdBytes(bmp, params));
  std::string json;
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-j", "-n", file.string()}, &json), 0);
  EXPECT_NE(json.find("\"XResolution\": 300"), std::string::npos) << json;
  EXPECT_NE(json.find("\"YResolution\": 72"), std::string::npos);
  EXPECT_NE(json.find("\"Caption-Abstract\": \"Odd caption\""), std::string::npos);
  EXPECT_NE(json.find("\"ProfileDescription\""), std::string::npos);
  EXPECT_NE(json.find("\"Title\": \"Written title\""), std::string::npos);
  std::string jpeg;
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-b", "-PhotoshopThumbnail", file.string()}, &jpeg), 0);
  WriteFile(dir.Path() / "thumb.jpg", jpeg);
  std::string size;
  ASSERT_EQ(RunTool({"/usr/bin/identify", "-format", "%w %h", (dir.Path() / "thumb.jpg").string()}, &size),
            0);
  EXPECT_EQ(size, "8 4");

  TVxBitmap back;
  TIOParamsVals readParams;
  ASSERT_TRUE(ReadPsdFile(file, back, readParams));
  EXPECT_EQ(readParams.DpiX(), 300);
  EXPECT_EQ(readParams.IPTC_Info().Count(), params.IPTC_Info().Count() + 1);  // with the record version
  EXPECT_EQ(readParams.InputICCProfile().RawLength(), icc.size());
  EXPECT_EQ(readParams.XMP_Info(), params.XMP_Info());
  ASSERT_NE(readParams.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(readParams.EXIF_Bitmap()->Width(), 8);
}

// A resolution past the 16.16 field is clamped, not wrapped into a negative or small value.
TEST(PsdWriter, ResolutionClampedToItsField) {
  for (int32_t dpi : {INT32_MAX, 40000, -5}) {
    TVxBitmap bmp(2, 2, vx8g);
    bmp.Fill(0);
    TIOParamsVals params;
    params.SetDpiX(dpi);
    params.SetDpiY(dpi);
    const std::vector<uint8_t> bytes = WritePsdBytes(bmp, params);
    TVxBitmap back;
    TIOParamsVals readParams;
    ASSERT_TRUE(ReadPsd(bytes, back, readParams));
    EXPECT_EQ(readParams.DpiX(), dpi < 0 ? 0 : 32767) << dpi;
  }
}

// Formats without a colour mode and sides past 30,000 write nothing; at 30,000 incompressible 16-bit rows
// still fit their 16-bit counts.
TEST(PsdWriter, RefusalsWriteNothingAndTheLargestSideFits) {
  for (auto [w, h, f] :
       {std::tuple{4, 4, vx32f}, std::tuple{30001, 1, vx24RGB}, std::tuple{1, 30001, vx8g}}) {
    TVxBitmap bmp(w, h, f);
    TIOParamsVals params;
    TMemoryStream out;
    EXPECT_FALSE(WritePsd(out, bmp, params));
    EXPECT_EQ(out.Size(), 0);
  }
  TVxBitmap wide(30000, 1, vx48RGB);
  FillPattern(wide, 9);
  TIOParamsVals params;
  const std::vector<uint8_t> bytes = WritePsdBytes(wide, params);
  TVxBitmap back;
  ASSERT_TRUE(ReadPsdNative(bytes, back));
  EXPECT_EQ(std::memcmp(back.GetScanLine(0), wide.GetScanLine(0), 30000 * 6), 0);
}

TEST(PsdWriter, ShortWriteSetsTheFlag) {
  TVxBitmap bmp(50, 50, vx24RGB);
  FillPattern(bmp, 2);
  TIOParamsVals params;
  for (int64_t room : {10, 100, 400, 2000}) {
    FullStream out(room);
    EXPECT_FALSE(WritePsd(out, bmp, params)) << room;
  }
}

// Through the I/O object: a save and a load give the photo back with the PSD type; an image with no PSD
// colour mode fails the save and leaves no file.
TEST(PsdWriter, SaveAndLoadThroughTheIOObject) {
  TempHome home;
  TempDir dir;
  RegisterPSDCodec();
  TVxBitmap bitmap(23, 11, vx24RGB);
  FillPattern(bitmap, 4);
  auto io = TImageIO::CreateFromBitmap(&bitmap);
  io->Params().SetDpiX(200);
  io->Params().SetDpiY(200);
  const std::filesystem::path out = dir.Path() / "saved.psd";
  io->SaveToFilePSD(out);
  ASSERT_FALSE(io->Aborting());
  TVxBitmap loaded;
  auto reader = TImageIO::CreateFromBitmap(&loaded);
  reader->LoadFromFilePSD(out);
  ASSERT_FALSE(reader->Aborting());
  EXPECT_EQ(reader->Params().FileType(), kPSDFileType);
  EXPECT_EQ(reader->Params().DpiX(), 200);
  ASSERT_EQ(loaded.PixelFormat(), vx24RGB);
  for (int y = 0; y < 11; ++y) {
    EXPECT_EQ(std::memcmp(loaded.GetScanLine(y), bitmap.GetScanLine(y), 23 * 3), 0) << y;
  }

  TVxBitmap grey(4, 4, vx32f);
  auto floats = TImageIO::CreateFromBitmap(&grey);
  const std::filesystem::path refused = dir.Path() / "float.psd";
  floats->SaveToFilePSD(refused);
  EXPECT_TRUE(floats->Aborting());
  EXPECT_FALSE(std::filesystem::exists(refused));
}

}  // namespace
}  // namespace vxtest
