// JPEG reader against djpeg: sampling factors, progressive, arithmetic, restarts, grey and RGB files at
// every scale, a truncated file, partial reads, CMYK and YCCK against Pillow and transicc, resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"
#include "tests/imaging/formats/jpeg/JpegTestSupport.h"
#include "tests/support/ColorDifference.h"

namespace vxtest {
namespace {

using namespace vx;

// Pairs each reader scale setting with the argument djpeg's -scale option takes for the same
// reduction, so both decoders shrink the image alike.
struct ScaleCase {
  TIOJPEGScale scale;
  const char* djpeg;
};
// The order is load-bearing: ExpectLikeDjpeg turns an entry's index into the expected divisor with
// 1 << index, so full size, half, quarter and eighth must stay at 0, 1, 2 and 3 to expect 1, 2, 4
// and 8.
constexpr ScaleCase kScales[] = {
    {ioJPEG_FULLSIZE, "1/1"}, {ioJPEG_HALF, "1/2"}, {ioJPEG_QUARTER, "1/4"}, {ioJPEG_EIGHTH, "1/8"}};

// Every file is decoded at each scale and compared byte for byte with djpeg's output of the same file.
void ExpectLikeDjpeg(const std::filesystem::path& Jpeg, const std::filesystem::path& Dir, bool NativeGrey) {
  for (const ScaleCase& s : kScales) {
    SCOPED_TRACE(s.djpeg);
    const auto pnm = Dir / "djpeg.pnm";
    // djpeg is pinned to its integer DCT; another DCT method can change pixel values, and the
    // byte-for-byte check below would then fail.
    ASSERT_EQ(Sh("/usr/bin/djpeg -dct int -scale " + std::string(s.djpeg) + " -outfile " + pnm.string() +
                 " " + Jpeg.string()),
              0);
    JpegRead r;
    // The scale is set on the parameters before the read begins.
    r.params->SetJPEG_Scale(s.scale);
    TJpegReadOptions o;
    // Only the grey-native case asks for the file's own pixel format; every other case reads as
    // colour.
    o.NativePixelFormat = NativeGrey;
    r.RunFile(Jpeg, o);
    EXPECT_FALSE(r.aborting);
    const Pnm expected = ReadPnm(pnm);
    EXPECT_EQ(r.lines, expected.height);
    EXPECT_TRUE(SamePixels(r.bitmap, expected));
    // &s - kScales is the entry's index; for the quarter entry it is 2, so 1 << 2 = 4 is the
    // divisor expected back.
    EXPECT_EQ(r.params->JPEG_Scale_Used(), 1 << (&s - kScales));
    // The width must follow djpeg's rounding of the scaled size, not just the row count checked
    // above.
    EXPECT_EQ(r.params->Width(), expected.width);
  }
}

// 203 x 157 is not a multiple of 8 or 16 (203 = 12 x 16 + 11), so every sampling mode has partial
// blocks at the right and bottom edges.
TEST(JpegReader, PixelsEqualDjpegForEveryCodingAndScale) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 203, 157);
  struct Case {
    const char* name;
    const char* options;
    bool nativeGrey;
  };
  const Case cases[] = {
      {"1x1", "-sample 1x1", false},
      {"2x1", "-sample 2x1", false},
      {"1x2", "-sample 1x2", false},
      {"2x2", "-sample 2x2", false},
      {"4x1", "-sample 4x1", false},
      {"mixed", "-sample 2x2,1x2,2x1", false},
      {"progressive", "-progressive", false},
      {"arithmetic", "-arithmetic", false},
      {"restart", "-restart 1", false},
      {"grey as colour", "-grayscale", false},
      {"grey native", "-grayscale", true},
      {"rgb", "-rgb", false},
      {"progressive 4x1 arithmetic", "-progressive -arithmetic -sample 4x1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path; cjpeg overwrites the file each time, so a case never reads the
    // previous case's output.
    const auto jpg = dir.Path() / "case.jpg";
    ASSERT_EQ(Sh("/usr/bin/cjpeg -quality 85 " + std::string(c.options) + " -outfile " + jpg.string() + " " +
                 ppm.string()),
              0);
    ExpectLikeDjpeg(jpg, dir.Path(), c.nativeGrey);
  }
}

// A 24 MP camera-sized file, made here and not kept: the row buffers, the scaled sizes and the band
// boundaries of a real photo.
TEST(JpegReader, TwentyFourMegapixelFileEqualsDjpeg) {
  TempDir dir;
  const auto ppm = dir.Path() / "big.ppm";
  WritePhotoPpm(ppm, 6000, 4000, 3);
  const auto jpg = dir.Path() / "big.jpg";
  ASSERT_EQ(Sh("/usr/bin/cjpeg -quality 90 -outfile " + jpg.string() + " " + ppm.string()), 0);
  // The 72,000,000-byte source (6000 x 4000 x 3) is deleted once encoded, since only the JPEG is
  // needed.
  std::filesystem::remove(ppm);
  ExpectLikeDjpeg(jpg, dir.Path(), false);
}

TEST(JpegReader, ParametersOfTheFile) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 203, 157);
  struct Case {
    const char* options;
    TIOJPEGColorspace space;
    int samples;
    bool progressive;
  };
  // The progressive case differs from the default only in the progressive flag; colour space and
  // sample count stay those of YCbCr.
  const Case cases[] = {{"", ioJPEG_YCbCr, 3, false},
                        {"-grayscale", ioJPEG_GRAYLEV, 1, false},
                        {"-rgb", ioJPEG_RGB, 3, false},
                        {"-progressive", ioJPEG_YCbCr, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto jpg = dir.Path() / "p.jpg";
    ASSERT_EQ(
        Sh("/usr/bin/cjpeg " + std::string(c.options) + " -outfile " + jpg.string() + " " + ppm.string()), 0);
    // Each file is read twice, and both the full read and the parameters-only read must report the
    // same header values.
    for (bool paramsOnly : {false, true}) {
      JpegRead r;
      // Quarter scale is set on both passes: the full read yields ceil(203 / 4) = 51 columns,
      // while the parameters-only read reports the full 203.
      r.params->SetJPEG_Scale(ioJPEG_QUARTER);
      TJpegReadOptions o;
      o.ParamsOnly = paramsOnly;
      r.RunFile(jpg, o);
      EXPECT_FALSE(r.aborting);
      EXPECT_EQ(r.params->JPEG_ColorSpace(), c.space);
      EXPECT_EQ(r.params->SamplesPerPixel(), c.samples);
      EXPECT_EQ(r.params->JPEG_Progressive(), c.progressive);
      EXPECT_EQ(r.params->OriginalWidth(), 203);
      EXPECT_EQ(r.params->OriginalHeight(), 157);
      EXPECT_EQ(r.params->BitsPerSample(), 8);
      EXPECT_EQ(r.params->ImageCount(), 1);
      // A parameters-only read gives the full size and no pixels.
      EXPECT_EQ(r.params->Width(), paramsOnly ? 203 : 51);
      EXPECT_EQ(r.bitmap.IsEmpty(), paramsOnly);
    }
  }
}

TEST(JpegReader, AutoScalePicksTheLargestDivisorThatKeepsTheWantedSize) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 4000, 3000);
  const auto jpg = dir.Path() / "p.jpg";
  ASSERT_EQ(Sh("/usr/bin/cjpeg -outfile " + jpg.string() + " " + ppm.string()), 0);
  struct Case {
    int w, h, divisor, outW, outH;
  };
  // From 4000 x 3000: for 160 x 120, divisor 8 gives 500 x 375, which still covers the wanted
  // size; for 600 x 400, 8 would give 500 wide, too small, so 4 gives 1000 x 750; for 2000 x 1501,
  // 2 would give only 1500 rows, so 1 is kept; a wanted size of 0 x 0 keeps full size.
  const Case cases[] = {{160, 120, 8, 500, 375},
                        {600, 400, 4, 1000, 750},
                        {0, 0, 1, 4000, 3000},
                        {4000, 3000, 1, 4000, 3000},
                        {2000, 1501, 1, 4000, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    JpegRead r;
    // With automatic scaling, the width and height set on the parameters are read as the wanted
    // output size, not as the image's size.
    r.params->SetJPEG_Scale(ioJPEG_AUTOCALC);
    r.params->SetWidth(c.w);
    r.params->SetHeight(c.h);
    // One line is enough to see the size the decoder chose.
    TJpegReadOptions o;
    // The bitmap is still expected at the chosen output size, e.g. 500 x 375, though only one line
    // is decoded.
    o.LinesToRead = 1;
    r.RunFile(jpg, o);
    EXPECT_EQ(r.params->JPEG_Scale_Used(), c.divisor);
    EXPECT_EQ(r.bitmap.Width(), c.outW);
    EXPECT_EQ(r.bitmap.Height(), c.outH);
  }
}

// Cut at 60 %: djpeg's rows (the rest as the library fills it), the warning counted, no failure.
TEST(JpegReader, TruncatedFileGivesDjpegRowsWithAWarning) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 203, 157);
  for (const char* options : {"", "-progressive"}) {
    SCOPED_TRACE(options);
    const auto jpg = dir.Path() / "full.jpg";
    ASSERT_EQ(Sh("/usr/bin/cjpeg " + std::string(options) + " -outfile " + jpg.string() + " " + ppm.string()),
              0);
    std::vector<uint8_t> bytes = ReadBytes(jpg);
    // Integer arithmetic keeps the first 60 %, rounded down, of the encoded bytes.
    bytes.resize(bytes.size() * 6 / 10);
    const auto cut = dir.Path() / "cut.jpg";
    WriteBytes(cut, bytes);
    const auto pnm = dir.Path() / "cut.ppm";
    // djpeg ends with 2 after a warning.
    ASSERT_EQ(Sh("/usr/bin/djpeg -outfile " + pnm.string() + " " + cut.string() + " 2>/dev/null"), 2);
    JpegRead r;
    r.RunFile(cut);
    EXPECT_FALSE(r.aborting);
    // All 157 rows still arrive; the rows past the cut are whatever the library fills in.
    EXPECT_EQ(r.lines, 157);
    EXPECT_GT(r.params->JPEG_WarningTot(), 0);
    // The source supplies an end-of-image marker; the decoder then warns "premature end of data segment".
    EXPECT_EQ(r.params->JPEG_WarningCode(), 117);
    // The comparison is with djpeg's decode of the same cut file, so the filled-in rows must match
    // as well.
    EXPECT_TRUE(SamePixels(r.bitmap, ReadPnm(pnm)));
  }
}

TEST(JpegReader, LinesToReadEndsTheDecodeCleanly) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 203, 157);
  const auto jpg = dir.Path() / "p.jpg";
  // The file is progressive, and djpeg's decode of the whole file is the reference for the first
  // 40 rows.
  ASSERT_EQ(Sh("/usr/bin/cjpeg -progressive -outfile " + jpg.string() + " " + ppm.string()), 0);
  const auto pnm = dir.Path() / "p.ppm";
  ASSERT_EQ(Sh("/usr/bin/djpeg -outfile " + pnm.string() + " " + jpg.string()), 0);
  const Pnm full = ReadPnm(pnm);
  JpegRead r;
  TJpegReadOptions o;
  o.LinesToRead = 40;
  r.RunFile(jpg, o);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.lines, 40);
  // Stopping after 40 of 157 rows must leave the warning count at zero.
  EXPECT_EQ(r.params->JPEG_WarningTot(), 0);
  for (int y = 0; y < 40; ++y) {
    const uint8_t* ours = r.bitmap.GetScanLine(y);
    for (int x = 0; x < 203; ++x) {
      // The bitmap stores each pixel blue, green, red, so its byte 2 is red and is compared with
      // the PPM's first (red) sample; only the red channel is checked.
      ASSERT_EQ(ours[3 * x + 2], full.Row(y)[3 * x]) << x << "," << y;
    }
  }
}

// The library's warnings and its error texts.
TEST(JpegReader, MessageTexts) {
  EXPECT_EQ(JpegMessageText(67), "Application transferred too few scanlines");
  EXPECT_EQ(JpegMessageText(120), "Premature end of JPEG file");
  // Code 0 has its own text and is not treated as out of range.
  EXPECT_EQ(JpegMessageText(0), "Bogus message code ?");
  EXPECT_EQ(JpegMessageText(123), "Application transferred too many scanlines");
  // Some in-range codes map to an empty text, unlike the out-of-range codes -1 and 124, which both
  // give "Corrupted".
  EXPECT_EQ(JpegMessageText(73), "");
  EXPECT_EQ(JpegMessageText(74), "");
  EXPECT_EQ(JpegMessageText(-1), "Corrupted");
  EXPECT_EQ(JpegMessageText(124), "Corrupted");
}

TEST(JpegReader, ResolutionFromTheJfifHeader) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 16, 16);
  struct Case {
    const char* density;
    int dpiX, dpiY;
  };
  // exiftool rewrites the JFIF density and its unit in place.
  const Case cases[] = {{"-JFIF:ResolutionUnit=inches -JFIF:XResolution=300 -JFIF:YResolution=200", 300, 200},
                        {"-JFIF:ResolutionUnit=cm -JFIF:XResolution=118 -JFIF:YResolution=118", 299, 299},
                        {"-JFIF:ResolutionUnit=None -JFIF:XResolution=1 -JFIF:YResolution=1", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    const auto jpg = dir.Path() / "d.jpg";
    // A fresh file is encoded for each case because exiftool rewrites it in place.
    ASSERT_EQ(Sh("/usr/bin/cjpeg -outfile " + jpg.string() + " " + ppm.string()), 0);
    ASSERT_EQ(Sh("/usr/bin/exiftool -q -overwrite_original " + std::string(c.density) + " " + jpg.string()),
              0);
    JpegRead r;
    r.RunFile(jpg);
    EXPECT_EQ(r.params->DpiX(), c.dpiX);
    EXPECT_EQ(r.params->DpiY(), c.dpiY);
  }
}

TEST(JpegReader, StartSearchAndFramedStreams) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 24, 16);
  const auto jpg = dir.Path() / "p.jpg";
  ASSERT_EQ(Sh("/usr/bin/cjpeg -outfile " + jpg.string() + " " + ppm.string()), 0);
  const std::vector<uint8_t> jpeg = ReadBytes(jpg);
  // 100 bytes of something else in front are passed over; 150 are too many.
  for (size_t pad : {size_t{100}, size_t{150}}) {
    std::vector<uint8_t> bytes(pad, 0x11);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    JpegRead r;
    r.RunBytes(bytes);
    // At 150 bytes of padding the read is refused and yields no lines; at 100 it reads all 16
    // rows.
    EXPECT_EQ(r.aborting, pad == 150) << pad;
    EXPECT_EQ(r.lines, pad == 150 ? 0 : 16);
  }
  // The EXIF-thumbnail pre-read goes back to where the read began, not to the stream's start.
  {
    std::vector<uint8_t> bytes(400, 0x22);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The read begins at 400, after the padding; the thumbnail pre-read must rewind to this
    // position, not to 0.
    mem.SetPosition(400);
    JpegRead r;
    r.params->SetJPEG_GetExifThumbnail(true);
    r.Run(mem, {});
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.lines, 16);
  }
  // A framed JPEG: "JFIF", a zero, three bytes, the length; the codec leaves the stream after the JPEG.
  {
    // The JPEG starts at byte 12: four letters, a zero, three bytes, then the four-byte length.
    std::vector<uint8_t> bytes = {'J', 'F', 'I', 'F', 0, 1, 2, 3};
    const uint32_t n = static_cast<uint32_t>(jpeg.size());
    // The length is written low byte first.
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    // 37 trailing bytes that the codec must leave unread.
    bytes.insert(bytes.end(), 37, 0x33);
    // The codec must be registered before FindFormatCodec can return it.
    RegisterJpegCodec();
    const TVxFormatCodec* codec = FindFormatCodec(kJPEGFileType);
    ASSERT_TRUE(codec != nullptr && codec->Read);
    TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
    JpegRead r;
    TProgressRec rec = r.Progress();
    // The registered codec is called directly rather than through JpegRead's run helpers, so the
    // framed-header handling is tested.
    codec->Read(mem, r.bitmap, *r.params, rec, false);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.bitmap.Height(), 16);
    // The stream must end exactly after the 12-byte header plus the JPEG, before the 37 trailing
    // bytes.
    EXPECT_EQ(mem.Position(), static_cast<int64_t>(12 + jpeg.size()));
  }
}

TEST(JpegReader, MeasureJpegStreamStopsAtTheEndOfImage) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 40, 30);
  const auto jpg = dir.Path() / "p.jpg";
  ASSERT_EQ(Sh("/usr/bin/cjpeg -progressive -outfile " + jpg.string() + " " + ppm.string()), 0);
  // Seven bytes before the JPEG and 100 after it; measuring must count neither.
  std::vector<uint8_t> bytes(7, 0x44);
  const std::vector<uint8_t> jpeg = ReadBytes(jpg);
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  bytes.insert(bytes.end(), 100, 0x55);
  TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
  mem.SetPosition(7);
  EXPECT_EQ(MeasureJpegStream(mem), static_cast<int64_t>(jpeg.size()));
  // Measuring leaves the stream where it found it.
  EXPECT_EQ(mem.Position(), 7);
  // Without its end-of-image marker a JPEG measures to the end of the stream.
  TVxMemStream cut(jpeg.data(), static_cast<int64_t>(jpeg.size() - 2));
  EXPECT_EQ(MeasureJpegStream(cut), static_cast<int64_t>(jpeg.size() - 2));
  // Fill bytes before the end marker still end the picture there, not at a later FF D9 in what follows.
  std::vector<uint8_t> filled(jpeg.begin(), jpeg.end() - 2);
  // Extra FF fill bytes come before the D9 that ends the picture.
  filled.insert(filled.end(), {0xFF, 0xFF, 0xFF, 0xD9});
  const size_t pictureSize = filled.size();
  // A second FF D9 in the following bytes must not extend the measured size.
  filled.insert(filled.end(), {0x00, 0x11, 0xFF, 0xD9, 0x22});
  TVxMemStream fill(filled.data(), static_cast<int64_t>(filled.size()));
  EXPECT_EQ(MeasureJpegStream(fill), static_cast<int64_t>(pictureSize));
}

// CMYK from Pillow (Adobe transform 0) and YCCK from ImageMagick: natively the library's bytes, which
// are 255 - Pillow's inks; as RGB through the built-in profile, within Delta E 2000 2.1 (mean 0.1) of
// transicc's whole pipeline on the same profile and inks (measured: Pillow's CMYK max 0.79, mean 0.025;
// ImageMagick's YCCK max 0.91, mean 0.035).
TEST(JpegReader, CmykAndYcckAgainstPillowAndTransicc) {
  ASSERT_TRUE(LoadDefaultCMYKProfile());
  TempDir dir;
  const auto profile = dir.Path() / "cmyk.icc";
  // The same built-in profile is written out for transicc, so both pipelines convert through an
  // identical profile.
  WriteBytes(profile, InflateBuiltInCMYKProfile());
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 64, 48);
  const auto pillowCmyk = dir.Path() / "pillow.jpg";
  const auto ycck = dir.Path() / "ycck.jpg";
  ASSERT_EQ(Sh("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + ppm.string() +
               "').convert('CMYK'); im.save('" + pillowCmyk.string() + "', quality=95)\""),
            0);
  ASSERT_EQ(Sh("/usr/bin/convert " + ppm.string() + " -colorspace CMYK -quality 95 " + ycck.string()), 0);
  struct Case {
    std::filesystem::path file;
    TIOJPEGColorspace space;
  };
  for (const Case& c : {Case{pillowCmyk, ioJPEG_CMYK}, Case{ycck, ioJPEG_YCbCrK}}) {
    SCOPED_TRACE(c.file.filename().string());
    const auto inks = dir.Path() / "inks.raw";
    ASSERT_EQ(Sh("/usr/bin/python3 -c \"from PIL import Image; open('" + inks.string() +
                 "', 'wb').write(Image.open('" + c.file.string() + "').tobytes())\""),
              0);
    const std::vector<uint8_t> pillow = ReadBytes(inks);
    // Four ink bytes per pixel: 64 x 48 x 4 = 12,288.
    ASSERT_EQ(pillow.size(), size_t{64} * 48 * 4);
    JpegRead native;
    TJpegReadOptions o;
    o.NativePixelFormat = true;
    native.RunFile(c.file, o);
    ASSERT_EQ(native.bitmap.PixelFormat(), vxCMYK);
    EXPECT_EQ(native.params->JPEG_ColorSpace(), c.space);
    int mismatches = 0;
    for (int y = 0; y < 48; ++y) {
      const uint8_t* row = native.bitmap.GetScanLine(y);
      for (int i = 0; i < 64 * 4; ++i) {
        // Native bytes are the inverse of Pillow's: a Pillow ink of 0 must read as 255, and 255 as
        // 0.
        mismatches += row[i] != 255 - pillow[static_cast<size_t>(y) * 64 * 4 + i];
      }
    }
    EXPECT_EQ(mismatches, 0);

    std::string input;
    for (size_t i = 0; i < pillow.size(); ++i) {
      // transicc takes inks as percentages, so each byte is divided by 2.55 (255 becomes 100),
      // four values per line for C, M, Y and K.
      input += std::to_string(pillow[i] / 2.55) + ((i % 4 == 3) ? "\n" : " ");
    }
    const auto in = dir.Path() / "in.txt";
    const auto out = dir.Path() / "out.txt";
    WriteBytes(in, std::vector<uint8_t>(input.begin(), input.end()));
    // Intent 0 is used, and -n keeps the output to bare numbers so the stream parse below reads
    // only values.
    ASSERT_EQ(Sh("/usr/bin/transicc -t0 -n -i " + profile.string() + " -o '*sRGB' < " + in.string() + " > " +
                 out.string() + " 2>/dev/null"),
              0);
    std::vector<double> ref;
    {
      const std::vector<uint8_t> text = ReadBytes(out);
      std::istringstream values(std::string(text.begin(), text.end()));
      double v;
      while (values >> v) {
        ref.push_back(v);
      }
    }
    // Three sRGB values per pixel: 64 x 48 x 3 = 9,216.
    ASSERT_EQ(ref.size(), size_t{64} * 48 * 3);
    JpegRead rgb;
    rgb.RunFile(c.file);
    ASSERT_EQ(rgb.bitmap.PixelFormat(), vx24RGB);
    double worst = 0;
    double sum = 0;
    for (int y = 0; y < 48; ++y) {
      const uint8_t* row = rgb.bitmap.GetScanLine(y);
      for (int x = 0; x < 64; ++x) {
        const double* t = &ref[(static_cast<size_t>(y) * 64 + x) * 3];
        // transicc's floating-point values leave the gamut unclipped: clipped, taken to 16 bits and cut to
        // their high byte, as the module's values reach the image.
        auto byte = [](double v) {
          // Times 257 maps 0..255 onto 0..65535; e.g. 128.0 gives 32,896, whose high byte is 128,
          // and an out-of-gamut 300 is clamped to 65,535, giving 255.
          return static_cast<double>(static_cast<int>(std::clamp(std::round(v * 257), 0.0, 65535.0)) >> 8);
        };
        // The bitmap row is blue, green, red, so bytes 2, 1 and 0 are passed as red, green and
        // blue.
        const double de = DeltaE2000(SRGBToLab(row[3 * x + 2], row[3 * x + 1], row[3 * x]),
                                     SRGBToLab(byte(t[0]), byte(t[1]), byte(t[2])));
        worst = std::max(worst, de);
        sum += de;
      }
    }
    // The measured figures are printed so the bounds below can be compared with what a run
    // actually reached.
    std::printf("%s: max Delta E 2000 %.3f, mean %.4f\n", c.file.filename().c_str(), worst, sum / (64 * 48));
    EXPECT_LE(worst, 2.1);
    EXPECT_LE(sum / (64 * 48), 0.1);
  }
}

}  // namespace
}  // namespace vxtest
