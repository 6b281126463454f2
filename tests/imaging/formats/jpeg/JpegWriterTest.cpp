// JPEG writer against cjpeg byte for byte, markers through a load and a save, the ICC chunks, the JFIF
// density, refused oversized blocks and failing streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "tests/imaging/formats/jpeg/JpegTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

// The PPM's pixels as a vx24RGB bitmap.
void LoadPpm(const std::filesystem::path& Path, TVxBitmap& Bitmap) {
  const Pnm p = ReadPnm(Path);
  ASSERT_TRUE(Bitmap.Allocate(p.width, p.height, vx24RGB));
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = Bitmap.GetScanLine(y);
    for (int x = 0; x < p.width; ++x) {
      row[3 * x] = p.Row(y)[3 * x + 2];
      row[3 * x + 1] = p.Row(y)[3 * x + 1];
      row[3 * x + 2] = p.Row(y)[3 * x];
    }
  }
}

std::vector<uint8_t> Write(TVxBitmap& Bitmap, TIOParamsVals& Params, bool* Aborted = nullptr) {
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  WriteJpegStream(out, Bitmap, Params, rec);
  if (Aborted != nullptr) {
    *Aborted = aborting;
  }
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(p, p + out.Size());
}

// A profile LittleCMS opens, padded to Size bytes with its header's size field to match.
std::vector<uint8_t> PaddedProfile(size_t Size) {
  std::vector<uint8_t> p = ReadBytes("/usr/share/color/icc/sRGB.icc");
  p.resize(Size, 0);
  for (int i = 0; i < 4; ++i) {
    p[static_cast<size_t>(i)] = static_cast<uint8_t>(Size >> (24 - 8 * i));
  }
  return p;
}

TEST(JpegWriter, SameBytesAsCjpegFromTheFirstTable) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 203, 157);
  TVxBitmap bitmap;
  LoadPpm(ppm, bitmap);
  struct Case {
    const char* name;
    const char* cjpeg;
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sub;
    bool progressive;
    bool optimal;
  };
  const Case cases[] = {
      {"4:2:0", "-sample 2x2", ioJPEG_YCbCr, ioJPEG_HIGH, false, false},
      {"4:2:2", "-sample 2x1", ioJPEG_YCbCr, ioJPEG_MEDIUM, false, false},
      {"4:4:4", "-sample 1x1", ioJPEG_YCbCr, ioJPEG_NONE, false, false},
      {"grey", "-grayscale", ioJPEG_GRAYLEV, ioJPEG_HIGH, false, false},
      {"progressive", "-progressive", ioJPEG_YCbCr, ioJPEG_HIGH, true, false},
      {"optimised", "-optimize", ioJPEG_YCbCr, ioJPEG_HIGH, false, true},
      {"rgb", "-rgb", ioJPEG_RGB, ioJPEG_HIGH, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jpg = dir.Path() / "cjpeg.jpg";
    ASSERT_EQ(Sh("/usr/bin/cjpeg -quality 80 " + std::string(c.cjpeg) + " -outfile " + jpg.string() + " " +
                 ppm.string()),
              0);
    TIOParamsVals params;
    params.SetJPEG_Quality(80);
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_CromaSubsampling(c.sub);
    params.SetJPEG_Progressive(c.progressive);
    params.SetJPEG_OptimalHuffman(c.optimal);
    const std::vector<uint8_t> ours = Write(bitmap, params);
    const std::vector<uint8_t> theirs = FromFirstDQT(ReadBytes(jpg));
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(FromFirstDQT(ours) == theirs) << ours.size() << " bytes against a cjpeg file";
  }
}

TEST(JpegWriter, CmykFilesCarryTheirComponentsAndReadBack) {
  TempDir dir;
  // Mid-tone colours, inside a printer's gamut.
  TVxBitmap bitmap(64, 48, vx24RGB);
  for (int y = 0; y < 48; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int x = 0; x < 64; ++x) {
      row[3 * x] = static_cast<uint8_t>(80 + x);
      row[3 * x + 1] = static_cast<uint8_t>(90 + 2 * y);
      row[3 * x + 2] = static_cast<uint8_t>(150 - x / 2);
    }
  }
  for (TIOJPEGColorspace space : {ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    SCOPED_TRACE(space);
    TIOParamsVals params;
    params.SetJPEG_Quality(95);
    params.SetJPEG_ColorSpace(space);
    const auto jpg = dir.Path() / "cmyk.jpg";
    WriteBytes(jpg, Write(bitmap, params));
    std::string out;
    ASSERT_EQ(Sh("/usr/bin/identify -format '%[colorspace] %[channels]' " + jpg.string(), &out), 0);
    EXPECT_EQ(out.substr(0, 4), "CMYK");
    JpegRead r;
    r.RunFile(jpg);
    EXPECT_EQ(r.params->JPEG_ColorSpace(), space);
    EXPECT_EQ(r.params->SamplesPerPixel(), 4);
    // The CMYK form of a colour converts back near it, except where the printer's gamut cuts it.
    int64_t total = 0;
    for (int y = 0; y < 48; ++y) {
      const uint8_t* a = bitmap.GetScanLine(y);
      const uint8_t* b = r.bitmap.GetScanLine(y);
      for (int i = 0; i < 64 * 3; ++i) {
        total += std::abs(a[i] - b[i]);
      }
    }
    EXPECT_LT(static_cast<double>(total) / (64 * 48 * 3), 8.0);
  }
}

// A CMYK image saved as CMYK (or YCCK) keeps its inks: they are written as they are, not through RGB and
// back. Pillow reads them (Adobe files store 255 as no ink, as the image buffer does), our native read
// gives them back, the image stays CMYK, and two saves give the same bytes.
TEST(JpegWriter, CmykImageKeepsItsInks) {
  TempDir dir;
  RegisterJpegCodec();
  TVxBitmap inks(64, 48, vxCMYK);
  for (int y = 0; y < 48; ++y) {
    uint8_t* row = inks.GetScanLine(y);
    for (int x = 0; x < 64; ++x) {
      // Smooth inks over most of their range, including the deep shadows the RGB round trip lost.
      row[4 * x] = static_cast<uint8_t>(40 + 3 * x);
      row[4 * x + 1] = static_cast<uint8_t>(20 + 4 * y);
      row[4 * x + 2] = static_cast<uint8_t>(250 - 2 * x);
      row[4 * x + 3] = static_cast<uint8_t>(30 + 2 * x + y);
    }
  }
  for (TIOJPEGColorspace space : {ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    SCOPED_TRACE(space);
    std::vector<std::vector<uint8_t>> runs;
    for (int run = 0; run < 2; ++run) {
      TVxBitmap bitmap;
      bitmap.Assign(inks);
      auto io = TImageIO::CreateFromBitmap(&bitmap);
      io->Params().SetJPEG_Quality(95);
      io->Params().SetJPEG_ColorSpace(space);
      const auto out = dir.Path() / ("cmyk" + std::to_string(run) + ".jpg");
      io->SaveToFileJpeg(out);
      ASSERT_FALSE(io->Aborting());
      EXPECT_EQ(bitmap.PixelFormat(), vxCMYK);
      runs.push_back(ReadBytes(out));
    }
    EXPECT_TRUE(runs[0] == runs[1]);
    const auto jpg = dir.Path() / "cmyk0.jpg";
    const auto raw = dir.Path() / "pillow.cmyk";
    std::string mode;
    ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import sys;from PIL import Image;i=Image.open(sys.argv[1]);"
                       "open(sys.argv[2],'wb').write(i.tobytes());print(i.mode)",
                       jpg.string(), raw.string()},
                      &mode),
              0);
    EXPECT_EQ(mode, "CMYK\n");
    const std::vector<uint8_t> theirs = ReadBytes(raw);
    ASSERT_EQ(theirs.size(), size_t{64} * 48 * 4);
    JpegRead r;
    TJpegReadOptions native;
    native.NativePixelFormat = true;
    r.RunFile(jpg, native);
    ASSERT_EQ(r.bitmap.PixelFormat(), vxCMYK);
    int worstPillow = 0;
    int worstOurs = 0;
    for (int y = 0; y < 48; ++y) {
      const uint8_t* a = inks.GetScanLine(y);
      const uint8_t* b = r.bitmap.GetScanLine(y);
      for (int i = 0; i < 64 * 4; ++i) {
        worstPillow = std::max(worstPillow, std::abs(255 - a[i] - theirs[size_t{64} * 4 * y + i]));
        worstOurs = std::max(worstOurs, std::abs(a[i] - b[i]));
      }
    }
    // Quality 95 on smooth inks: a few levels of coding loss, nothing like a colour conversion.
    EXPECT_LE(worstPillow, 6);
    EXPECT_LE(worstOurs, 6);
  }
}

TEST(JpegWriter, JfifDensityIsClampedToSixteenBits) {
  TVxBitmap bitmap(8, 8, vx24RGB);
  struct Case {
    int dpi, expected;
  };
  const int fallback = GetGlobalSettings().DefaultDPIX();
  const Case cases[] = {{72, 72}, {70000, 65535}, {-5, 1}, {0, fallback}, {65535, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    TIOParamsVals params;
    params.SetDpiX(c.dpi);
    params.SetDpiY(c.dpi);
    const std::vector<uint8_t> bytes = Write(bitmap, params);
    // SOI, APP0 "JFIF\0", version, unit, X density, Y density.
    ASSERT_GT(bytes.size(), 20u);
    ASSERT_EQ(std::memcmp(bytes.data() + 6, "JFIF", 5), 0);
    EXPECT_EQ(bytes[13], 1);
    EXPECT_EQ((bytes[14] << 8) | bytes[15], c.expected);
    EXPECT_EQ((bytes[16] << 8) | bytes[17], c.expected);
  }
}

TEST(JpegWriter, IccProfileIsWrittenInChunksOf32000) {
  const std::vector<uint8_t> profile = PaddedProfile(100000);
  TIOParamsVals params;
  params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
  ASSERT_TRUE(params.InputICCProfile().IsValid());
  TVxBitmap bitmap(16, 16, vx24RGB);
  TempDir dir;
  const auto jpg = dir.Path() / "icc.jpg";
  WriteBytes(jpg, Write(bitmap, params));
  const TVxMarkerList& list = params.JPEG_MarkerList();
  ASSERT_EQ(list.Count(), 4);
  const int sizes[] = {32014, 32014, 32014, 4014};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list.GetMarkerType(i), 0xE2);
    EXPECT_EQ(list.GetMarkerLength(i), sizes[i]);
    EXPECT_EQ(list.GetMarkerData(i)[12], i + 1);
    EXPECT_EQ(list.GetMarkerData(i)[13], 4);
  }
  // djpeg joins the chunks back into the same bytes.
  const auto icc = dir.Path() / "out.icc";
  ASSERT_EQ(Sh("/usr/bin/djpeg -icc " + icc.string() + " -outfile /dev/null " + jpg.string()), 0);
  EXPECT_TRUE(ReadBytes(icc) == profile);
}

TEST(JpegWriter, ProfileSplitByExiftoolIsJoinedLikeDjpeg) {
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 32, 32);
  const auto jpg = dir.Path() / "p.jpg";
  ASSERT_EQ(Sh("/usr/bin/cjpeg -outfile " + jpg.string() + " " + ppm.string()), 0);
  // Over two of exiftool's chunks of 65,519 bytes: three APP2 markers.
  const auto big = dir.Path() / "big.icc";
  WriteBytes(big, PaddedProfile(140000));
  ASSERT_EQ(
      Sh("/usr/bin/exiftool -q -overwrite_original '-ICC_Profile<=" + big.string() + "' " + jpg.string()), 0);
  int app2 = 0;
  for (int code : MarkerCodes(ReadBytes(jpg))) {
    app2 += code == 0xE2;
  }
  ASSERT_EQ(app2, 3);
  const auto icc = dir.Path() / "djpeg.icc";
  ASSERT_EQ(Sh("/usr/bin/djpeg -icc " + icc.string() + " -outfile /dev/null " + jpg.string()), 0);
  JpegRead r;
  r.RunFile(jpg);
  const TVxICC& profile = r.params->InputICCProfile();
  ASSERT_EQ(profile.RawLength(), 140000u);
  EXPECT_TRUE(std::vector<uint8_t>(profile.Raw(), profile.Raw() + profile.RawLength()) == ReadBytes(icc));
}

// A photo with EXIF, XMP, ICC, IPTC and a comment keeps them in the writer's order through a load and a
// save through the I/O object.
TEST(JpegWriter, MarkersKeepTheirOrderThroughLoadAndSave) {
  TempHome home;
  TempDir dir;
  const auto ppm = dir.Path() / "photo.ppm";
  WritePhotoPpm(ppm, 40, 30);
  const auto jpg = dir.Path() / "meta.jpg";
  ASSERT_EQ(Sh("/usr/bin/cjpeg -outfile " + jpg.string() + " " + ppm.string()), 0);
  ASSERT_EQ(Sh("/usr/bin/exiftool -q -overwrite_original -Comment=Hello -IPTC:ObjectName=Seed "
               "-XMP:Title=Seed -EXIF:Make=Vantorix '-ICC_Profile<=/usr/share/color/icc/sRGB.icc' " +
               jpg.string()),
            0);
  RegisterJpegCodec();
  TImageIO io;
  io.LoadFromFileJpeg(jpg);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().IPTC_Info().Count() > 0, true);
  EXPECT_NE(io.Params().XMP_Info().find("Seed"), std::string::npos);
  const auto out = dir.Path() / "saved.jpg";
  io.SaveToFileJpeg(out);
  ASSERT_FALSE(io.Aborting());
  const std::vector<int> codes = MarkerCodes(ReadBytes(out));
  // SOI, JFIF, EXIF APP1, XMP APP1, ICC APP2, IPTC APP13, COM, then the library's tables.
  const std::vector<int> head(codes.begin(), codes.begin() + std::min<size_t>(codes.size(), 8));
  EXPECT_EQ(head, (std::vector<int>{0xD8, 0xE0, 0xE1, 0xE1, 0xE2, 0xED, 0xFE, 0xDB}));
  std::string tags;
  ASSERT_EQ(
      Sh("/usr/bin/exiftool -s3 -Comment -IPTC:ObjectName -XMP:Title -EXIF:Make " + out.string(), &tags), 0);
  EXPECT_EQ(tags, "Hello\nSeed\nSeed\nVantorix\n");
  std::string icc;
  ASSERT_EQ(
      Sh("/usr/bin/djpeg -icc " + (dir.Path() / "o.icc").string() + " -outfile /dev/null " + out.string()),
      0);
  EXPECT_TRUE(ReadBytes(dir.Path() / "o.icc") == ReadBytes("/usr/share/color/icc/sRGB.icc"));
}

TEST(JpegWriter, BlocksTooLongForOneMarkerRefuseTheSave) {
  TempHome home;
  TempDir dir;
  RegisterJpegCodec();
  TVxBitmap bitmap(8, 8, vx24RGB);
  auto io = TImageIO::CreateFromBitmap(&bitmap);
  io->Params().SetXMP_Info(std::string(70000, 'x'));
  const auto out = dir.Path() / "big.jpg";
  try {
    io->SaveToFileJpeg(out);
    FAIL() << "the save went through";
  } catch (const EVxJpegException& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos);
  }
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(std::filesystem::exists(out));
  // Just inside one marker it is written.
  io->Params().SetXMP_Info(std::string(TVxMarkerList::kMaxMarkerData - kXMPSignature.size(), 'y'));
  io->SaveToFileJpeg(out);
  EXPECT_FALSE(io->Aborting());
  std::string xmp;
  ASSERT_EQ(Sh("/usr/bin/exiftool -b -XMP " + out.string() + " | wc -c", &xmp), 0);
  EXPECT_EQ(std::stoi(xmp), static_cast<int>(TVxMarkerList::kMaxMarkerData - kXMPSignature.size()));
}

TEST(JpegWriter, PhotoshopResolutionIsRefreshedOnlyInsideItsMarker) {
  // Signature, empty name, size 16, then the resource data.
  std::vector<uint8_t> block = {'P', 'h', 'o', 't', 'o', 's',  'h',  'o', 'p', ' ', '3', '.', '0',
                                0,   '8', 'B', 'I', 'M', 0x03, 0xED, 0,   0,   0,   0,   0,   16};
  const size_t dataAt = block.size();
  block.resize(dataAt + 16, 0xAA);
  TIOParamsVals params;
  params.SetDpiX(300);
  params.SetDpiY(150);
  params.JPEG_MarkerList().AddMarker(0xED, block.data(), block.size());
  RefreshPhotoshopResolution(params);
  const uint8_t* data = params.JPEG_MarkerList().GetMarkerData(0);
  const uint8_t expected[16] = {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x96, 0, 0, 0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(data + dataAt, expected, 16), 0);
  // The same resource cut at the marker's end: the marker stays as it was.
  for (size_t keep : {dataAt - 4, dataAt, dataAt + 15}) {
    SCOPED_TRACE(keep);
    TIOParamsVals cut;
    cut.SetDpiX(300);
    std::vector<uint8_t> shortBlock(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(keep));
    cut.JPEG_MarkerList().AddMarker(0xED, shortBlock.data(), shortBlock.size());
    RefreshPhotoshopResolution(cut);
    EXPECT_EQ(cut.JPEG_MarkerList().GetMarkerLength(0), keep);
    EXPECT_EQ(std::memcmp(cut.JPEG_MarkerList().GetMarkerData(0), shortBlock.data(), keep), 0);
  }
}

// Resources are walked by their padded name length and data size: a named resolution resource behind
// another resource is refreshed in its data and nowhere else; a size running past the marker stops the
// walk with the marker untouched.
TEST(JpegWriter, NamedPhotoshopResolutionResourceIsFoundByTheWalk) {
  auto resource = [](uint16_t id, const std::string& name, std::vector<uint8_t> data, uint32_t size) {
    std::vector<uint8_t> r = {'8', 'B', 'I', 'M', static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    r.push_back(static_cast<uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    if (r.size() % 2 != 0) {
      r.push_back(0);
    }
    r.insert(r.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                       static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) {
      r.push_back(0);
    }
    return r;
  };
  const std::string header("Photoshop 3.0\0", 14);
  const uint8_t expected[16] = {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x96, 0, 0, 0, 1, 0, 1};
  struct Case {
    const char* what;
    std::string name;  // of the resolution resource
    bool leading;      // an IPTC resource of odd size before it
    bool sizePastEnd;  // the leading resource claims more than the marker holds
  };
  for (const Case& c : std::vector<Case>{{"even name", "Res", false, false},
                                         {"odd name, padded", "Resolution", false, false},
                                         {"behind an odd-sized resource", "Resolution", true, false},
                                         {"walk stopped by a bad size", "R", true, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block(header.begin(), header.end());
    if (c.leading) {
      const auto iptc = resource(0x0404, "", {0x1C, 2, 5, 0, 2, 'h', 'i'}, c.sizePastEnd ? 4000 : 7);
      block.insert(block.end(), iptc.begin(), iptc.end());
    }
    const auto res = resource(0x03ED, c.name, std::vector<uint8_t>(16, 0xAA), 16);
    block.insert(block.end(), res.begin(), res.end());
    const size_t dataAt = block.size() - 16;
    TIOParamsVals params;
    params.SetDpiX(300);
    params.SetDpiY(150);
    params.JPEG_MarkerList().AddMarker(0xED, block.data(), block.size());
    RefreshPhotoshopResolution(params);
    ASSERT_EQ(params.JPEG_MarkerList().GetMarkerLength(0), block.size());
    const uint8_t* data = params.JPEG_MarkerList().GetMarkerData(0);
    if (c.sizePastEnd) {
      EXPECT_EQ(std::memcmp(data, block.data(), block.size()), 0);
      continue;
    }
    EXPECT_EQ(std::memcmp(data + dataAt, expected, 16), 0);
    EXPECT_EQ(std::memcmp(data, block.data(), dataAt), 0) << "nothing before the data changes";
  }
}

// A stream that stops taking bytes sets the flag; one that throws hands its exception on after the
// library is left.
TEST(JpegWriter, FailingStreams) {
  TVxBitmap bitmap(300, 300, vx24RGB);
  TIOParamsVals params;
  FullStream full(1000);
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  EXPECT_NO_THROW(WriteJpegStream(full, bitmap, params, rec));
  EXPECT_TRUE(aborting);

  struct Throwing : TMemoryStream {
    int64_t Write(const void*, int64_t) override { throw EWriteError("disk gone"); }
  } throwing;
  aborting = false;
  try {
    WriteJpegStream(throwing, bitmap, params, rec);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
  EXPECT_TRUE(aborting);

  TVxBitmap empty;
  aborting = false;
  TMemoryStream out;
  WriteJpegStream(out, empty, params, rec);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(out.Size(), 0);
}

}  // namespace
}  // namespace vxtest
