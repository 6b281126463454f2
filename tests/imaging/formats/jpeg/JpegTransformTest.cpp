// Lossless JPEG transforms checked byte for byte against jpegtran, a camera-like rotation checked with
// exiftool, the EXIF injection's placements, and the file forms' failure paths.
#include "imaging/formats/jpeg/JpegTransform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/metadata/ExifBlock.h"
#include "tests/imaging/formats/jpeg/JpegTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace vx;
using namespace vxtest;
namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<uint8_t> Segment(uint8_t Code, const std::vector<uint8_t>& Payload) {
  std::vector<uint8_t> s(Payload.size() + 4);
  s[0] = 0xFF;
  s[1] = Code;
  s[2] = uint8_t((Payload.size() + 2) >> 8);
  s[3] = uint8_t(Payload.size() + 2);
  std::copy(Payload.begin(), Payload.end(), s.begin() + 4);
  return s;
}

std::vector<uint8_t> Text(const std::string& S) {
  return std::vector<uint8_t>(S.begin(), S.end());
}

// "Exif", IFD 0 with Make and the EXIF pointer, the EXIF IFD with the pixel width and height as SHORT.
std::vector<uint8_t> SmallExif(bool Motorola, int Width, int Height) {
  std::vector<uint8_t> t;
  auto u16 = [&](uint32_t v) {
    if (Motorola) {
      t.push_back(uint8_t(v >> 8)), t.push_back(uint8_t(v));
    } else {
      t.push_back(uint8_t(v)), t.push_back(uint8_t(v >> 8));
    }
  };
  auto u32 = [&](uint32_t v) {
    if (Motorola) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  };
  t = Text(Motorola ? "MM" : "II");
  u16(42), u32(8);
  // IFD 0 at 8: two entries, then the next-IFD link; "Cam" fits in the value field.
  u16(2);
  u16(0x010F), u16(2), u32(4), t.insert(t.end(), {'C', 'a', 'm', 0});
  u16(0x8769), u16(4), u32(1), u32(8 + 2 + 24 + 4);
  u32(0);
  // The EXIF IFD at 38.
  u16(2);
  u16(0xA002), u16(3), u32(1), u16(uint32_t(Width)), u16(0);
  u16(0xA003), u16(3), u32(1), u16(uint32_t(Height)), u16(0);
  u32(0);
  std::vector<uint8_t> block(t.size() + 6);
  std::memcpy(block.data(), "Exif\0", 6);
  std::copy(t.begin(), t.end(), block.begin() + 6);
  return block;
}

// cjpeg's file (SOI, JFIF APP0, the rest) with a comment, an EXIF APP1 and an APP2 added; EXIF-first
// drops the JFIF header and puts the EXIF block first, as cameras do.
std::vector<uint8_t> WithMarkers(const std::vector<uint8_t>& Jpeg, bool ExifFirst, bool Motorola, int W,
                                 int H) {
  const size_t app0End = 4 + ((size_t(Jpeg[4]) << 8) | Jpeg[5]);
  std::vector<uint8_t> out(Jpeg.begin(), Jpeg.begin() + 2);
  auto add = [&](const std::vector<uint8_t>& s) { out.insert(out.end(), s.begin(), s.end()); };
  const std::vector<uint8_t> exif = Segment(0xE1, SmallExif(Motorola, W, H));
  if (ExifFirst) {
    add(exif);
  } else {
    out.insert(out.end(), Jpeg.begin() + 2, Jpeg.begin() + std::ptrdiff_t(app0End));
    add(exif);
  }
  add(Segment(0xFE, Text("a comment")));
  add(Segment(0xE2, Text("APP2 payload")));
  out.insert(out.end(), Jpeg.begin() + std::ptrdiff_t(app0End), Jpeg.end());
  return out;
}

const char* JpegtranSwitch(int Transform) {
  switch (Transform) {
    case kJpegFlipHorizontal:
      return "-flip horizontal";
    case kJpegFlipVertical:
      return "-flip vertical";
    case kJpegTranspose:
      return "-transpose";
    case kJpegTransverse:
      return "-transverse";
    case kJpegRotate90:
      return "-rotate 90";
    case kJpegRotate180:
      return "-rotate 180";
    default:
      return "-rotate 270";
  }
}

// The bytes from the first segment that is neither APPn nor COM on: the frame without its metadata (an
// EXIF thumbnail holds tables of its own).
std::vector<uint8_t> Frame(const std::vector<uint8_t>& Jpeg) {
  size_t at = 2;
  while (at + 4 <= Jpeg.size() && Jpeg[at] == 0xFF &&
         ((Jpeg[at + 1] >= 0xE0 && Jpeg[at + 1] <= 0xEF) || Jpeg[at + 1] == 0xFE)) {
    at += 2 + ((size_t(Jpeg[at + 2]) << 8) | Jpeg[at + 3]);
  }
  return std::vector<uint8_t>(Jpeg.begin() + std::ptrdiff_t(std::min(at, Jpeg.size())), Jpeg.end());
}

const char* const kCopyNames[] = {"none", "comments", "all"};

std::vector<uint8_t> Transformed(const std::vector<uint8_t>& In, int Transform, bool Gray, int Copy,
                                 bool UpdateEXIF = false, TJpegCutRect Cut = {}, bool* Ok = nullptr) {
  TVxMemStream input(In.data(), int64_t(In.size()));
  TMemoryStream output;
  const bool ok = TransformJpegStreams(input, output, Transform, Gray, UpdateEXIF, Cut, Copy);
  if (Ok != nullptr) {
    *Ok = ok;
  }
  return ok ? std::vector<uint8_t>(output.Memory(), output.Memory() + output.Size()) : std::vector<uint8_t>{};
}

class JpegTransformTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterBuiltInFormatCodecs(); }
  vxtest::CodecsRestored codecs_;
  fs::path Path(const std::string& Name) const { return dir_.Path() / Name; }
  // cjpeg of the synthetic photo with the given extra switches.
  std::vector<uint8_t> Cjpeg(int W, int H, const std::string& Switches) {
    const fs::path ppm = Path("src.ppm");
    WritePhotoPpm(ppm, W, H);
    const fs::path jpg = Path("src.jpg");
    EXPECT_EQ(Sh("cjpeg -quality 85 " + Switches + " -outfile " + jpg.string() + " " + ppm.string()), 0);
    return ReadBytes(jpg);
  }
  // jpegtran's result; empty when it refused, which Refusals allows.
  std::vector<uint8_t> Jpegtran(const std::vector<uint8_t>& In, const std::string& Switches,
                                bool Refusals = false) {
    WriteBytes(Path("in.jpg"), In);
    const fs::path out = Path("oracle.jpg");
    fs::remove(out);
    const int status = Sh("jpegtran " + Switches + " -outfile " + out.string() + " " +
                          Path("in.jpg").string() + " 2>/dev/null");
    if (status != 0) {
      EXPECT_TRUE(Refusals) << Switches;
      return {};
    }
    return ReadBytes(out);
  }
  Pnm Djpeg(const std::vector<uint8_t>& Jpeg, const std::string& Name) {
    WriteBytes(Path(Name + ".jpg"), Jpeg);
    EXPECT_EQ(Sh("djpeg -pnm -outfile " + Path(Name + ".pnm").string() + " " + Path(Name + ".jpg").string()),
              0);
    return ReadPnm(Path(Name + ".pnm"));
  }

  TempDir dir_;
};

// Sampling layouts, then codings that must not matter: progressive, arithmetic, restarts, and quality 100,
// whose coefficients reach the ends of the range a baseline scan codes. A single component whose frame
// declares a larger sampling is still coded one 8 x 8 block per MCU.
const char* const kSamplings[] = {"-sample 1x1",
                                  "-sample 2x1",
                                  "-sample 1x2",
                                  "-sample 2x2",
                                  "-sample 4x1",
                                  "-sample 2x2,1x2,2x1",
                                  "-sample 1x2,2x1,1x1",
                                  "-grayscale",
                                  "-grayscale -sample 2x2",
                                  "-grayscale -sample 2x1",
                                  "-grayscale -sample 1x2",
                                  "-progressive -sample 2x2",
                                  "-arithmetic -sample 2x1",
                                  "-restart 1 -sample 1x2",
                                  "-quality 100 -sample 1x1"};

// One sampling layout a test: jpegtran runs thousands of times over them all, which a machine busy
// starting other processes slows many times over.
class JpegTransformSameBytes : public JpegTransformTest, public ::testing::WithParamInterface<const char*> {};

// Every transform, marker copy and grey mode over a sampling layout, at sizes that leave partial MCUs on
// both edges (and one with no whole MCU at all), for JFIF-first and EXIF-first files in both byte orders:
// the same bytes as jpegtran -trim.
TEST_P(JpegTransformSameBytes, AsJpegtran) {
  const std::string sampling = GetParam();
  const std::vector<std::pair<int, int>> sizes = {{53, 37}, {70, 9}, {13, 11}};
  struct Run {
    int transform;
    int copy;
    bool gray;
  };
  std::vector<Run> runs;
  for (int transform = kJpegFlipHorizontal; transform <= kJpegRotate270; ++transform) {
    for (int copy = kJpegCopyNone; copy <= kJpegCopyAll; ++copy) {
      runs.push_back({transform, copy, false});
    }
    // Grey output does not depend on the markers: once, with every marker copied.
    runs.push_back({transform, kJpegCopyAll, true});
  }
  int failures = 0;
  int cases = 0;
  for (const auto& [w, h] : sizes) {
    const std::vector<uint8_t> plain = Cjpeg(w, h, sampling);
    for (int layout = 0; layout < 3; ++layout) {
      const std::vector<uint8_t> src = WithMarkers(plain, layout > 0, layout == 2, w, h);
      WriteBytes(Path("in.jpg"), src);
      // One shell for all of jpegtran's runs on this source; a refused run leaves no file.
      std::string script;
      for (size_t i = 0; i < runs.size(); ++i) {
        const fs::path out = Path("oracle" + std::to_string(i) + ".jpg");
        fs::remove(out);
        script += std::string("jpegtran ") + JpegtranSwitch(runs[i].transform) + " -trim -copy " +
                  kCopyNames[runs[i].copy] + (runs[i].gray ? " -grayscale" : "") + " -outfile " +
                  out.string() + " " + Path("in.jpg").string() + " 2>/dev/null || rm -f " + out.string() +
                  "\n";
      }
      Sh(script);
      for (size_t i = 0; i < runs.size(); ++i) {
        const fs::path out = Path("oracle" + std::to_string(i) + ".jpg");
        // jpegtran refuses grey output when the luminance is not sampled at the full rate; so must we.
        const std::vector<uint8_t> expected = fs::exists(out) ? ReadBytes(out) : std::vector<uint8_t>{};
        EXPECT_TRUE(!expected.empty() || runs[i].gray) << sampling << " run " << i;
        const std::vector<uint8_t> ours = Transformed(src, runs[i].transform, runs[i].gray, runs[i].copy);
        ++cases;
        if (ours != expected && ++failures <= 8) {
          ADD_FAILURE() << sampling << " " << w << "x" << h << " layout " << layout << ": transform "
                        << runs[i].transform << " copy " << runs[i].copy << " grey " << runs[i].gray
                        << " gives " << ours.size() << " bytes against " << expected.size();
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

INSTANTIATE_TEST_SUITE_P(EverySampling, JpegTransformSameBytes, ::testing::ValuesIn(kSamplings),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             const bool plain = std::isalnum(static_cast<unsigned char>(*c)) != 0;
                             if (plain || (!name.empty() && name.back() != '_')) {
                               name += plain ? *c : '_';
                             }
                           }
                           return name;
                         });

// A cut keeps the rectangle from its MCU-aligned corner on; the decoded pixels equal jpegtran -crop's
// with the same corner and size (the rectangle clipped to the picture).
TEST_F(JpegTransformTest, CutMatchesJpegtranCropPixels) {
  struct Case {
    const char* sampling;
    TJpegCutRect rect;
  };
  const Case cases[] = {
      {"-sample 2x2", {0, 0, 15, 15}},  {"-sample 2x2", {5, 7, 40, 30}},
      {"-sample 2x1", {17, 3, 52, 36}}, {"-sample 2x2,1x2,2x1", {20, 20, 100, 100}},
      {"-sample 1x1", {-5, -5, 9, 9}},  {"-grayscale", {9, 1, 9, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> src = Cjpeg(53, 37, c.sampling);
    const int left = std::max(c.rect.Left, 0);
    const int top = std::max(c.rect.Top, 0);
    const int w = std::min(c.rect.Right, 52) - left + 1;
    const int h = std::min(c.rect.Bottom, 36) - top + 1;
    const std::vector<uint8_t> ours = Transformed(src, kJpegCut, false, kJpegCopyAll, false, c.rect);
    ASSERT_FALSE(ours.empty()) << c.sampling;
    const std::vector<uint8_t> theirs =
        Jpegtran(src, "-crop " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(left) +
                          "+" + std::to_string(top));
    const Pnm a = Djpeg(ours, "ours");
    const Pnm b = Djpeg(theirs, "theirs");
    EXPECT_EQ(a.width, b.width) << c.sampling << " " << left << "," << top;
    EXPECT_EQ(a.height, b.height) << c.sampling << " " << left << "," << top;
    EXPECT_TRUE(a.pixels == b.pixels) << c.sampling << " " << left << "," << top;
  }
  // A rectangle wholly outside the picture, or turned inside out, is refused.
  const std::vector<uint8_t> src = Cjpeg(53, 37, "");
  bool ok = true;
  Transformed(src, kJpegCut, false, kJpegCopyAll, false, {60, 0, 70, 10}, &ok);
  EXPECT_FALSE(ok);
  Transformed(src, kJpegCut, false, kJpegCopyAll, false, {10, 10, 5, 20}, &ok);
  EXPECT_FALSE(ok);
}

// Not a JPEG, a truncated one, an unknown code, a CMYK file turned grey: false and nothing is written.
TEST_F(JpegTransformTest, RefusesWhatItCannotTransform) {
  const std::vector<uint8_t> jpeg = Cjpeg(40, 30, "");
  std::vector<uint8_t> cmyk;
  {
    WritePhotoPpm(Path("c.ppm"), 40, 30);
    ASSERT_EQ(Sh("convert " + Path("c.ppm").string() + " -colorspace CMYK " + Path("c.jpg").string()), 0);
    cmyk = ReadBytes(Path("c.jpg"));
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int transform;
    bool gray;
  };
  // The frame header's size fields raised far past the pixel limit.
  std::vector<uint8_t> huge = jpeg;
  for (size_t i = 2; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xFD;
      huge[i + 6] = huge[i + 8] = 0xE8;
      break;
    }
  }
  std::vector<uint8_t> outOfRange =
      ReadBytes(SourceDir() / "fuzz/corpus/jpeg-transform/crash-dc-out-of-range.bin");
  outOfRange.resize(outOfRange.size() - 4);  // the harness's mode bytes
  {
    // jpegtran warns about the damaged source (exit status 2) and writes its result all the same.
    WriteBytes(Path("range-in.jpg"), outOfRange);
    Sh("jpegtran -rotate 90 -copy none -outfile " + Path("range.jpg").string() + " " +
       Path("range-in.jpg").string() + " 2>/dev/null");
    std::string warnings;
    Sh("djpeg -outfile /dev/null " + Path("range.jpg").string() + " 2>&1", &warnings);
    EXPECT_NE(warnings.find("premature end of data segment"), std::string::npos) << warnings;
  }
  std::vector<uint8_t> late(200, 0x20);
  late.insert(late.end(), jpeg.begin(), jpeg.end());
  const Case cases[] = {
      {"PNG bytes", Text("\x89PNG\r\n\x1a\n and more bytes"), kJpegRotate90, false},
      {"start past 150 bytes", late, kJpegRotate90, false},
      {"truncated header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 120), kJpegRotate90, false},
      // jpegtran writes these with the lost part grey; a photo is not rewritten as if it were whole.
      {"cut off in the scan",
       std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 7 / 10)),
       kJpegFlipHorizontal, false},
      {"claims 65000 x 65000", huge, kJpegRotate180, false},
      // Damaged scans that decode to DC values no baseline scan can code: jpegtran's result of this
      // file does not decode cleanly.
      {"coefficients out of range", outOfRange, kJpegRotate90, false},
      {"unknown code", jpeg, 9, false},
      {"code 0", jpeg, 0, false},
      {"CMYK to grey", cmyk, kJpegFlipVertical, true},
  };
  SetMaxImagePixels(uint64_t{256} << 20);
  for (const Case& c : cases) {
    for (const bool update : {false, true}) {
      TVxMemStream input(c.bytes.data(), int64_t(c.bytes.size()));
      TMemoryStream output;
      EXPECT_FALSE(TransformJpegStreams(input, output, c.transform, c.gray, update, {}, kJpegCopyAll))
          << c.what;
      if (update) {
        EXPECT_EQ(output.Size(), 0) << c.what;
      }
    }
  }
  SetMaxImagePixels(kDefaultMaxImagePixels);
  // A stream that takes only part of the result fails the transform, with and without the refresh.
  for (const bool update : {false, true}) {
    TVxMemStream input(jpeg.data(), int64_t(jpeg.size()));
    FullStream full(300);
    EXPECT_FALSE(TransformJpegStreams(input, full, kJpegRotate90, false, update, {}, kJpegCopyAll));
  }
}

// The photo the browser turns right: EXIF first as cameras write it (and, as an edited photo, after a
// JFIF header), orientation 6, a thumbnail, XMP and a comment.
TEST_F(JpegTransformTest, CameraPhotoRotatedRight) {
  for (const bool exifFirst : {true, false}) {
    SCOPED_TRACE(exifFirst ? "EXIF first" : "JFIF first");
    const fs::path photo = Path(exifFirst ? "photo.jpg" : "photo-jfif.jpg");
    WriteBytes(photo, Cjpeg(400, 300, "-sample 2x1"));
    WriteBytes(Path("thumb.jpg"), Cjpeg(160, 120, ""));
    ASSERT_EQ(Sh(std::string("exiftool -q -q -overwrite_original -n ") + (exifFirst ? "-JFIF:all= " : "") +
                 "-Make=Canon '-Model=Canon EOS 5D' "
                 "-Orientation=6 '-DateTimeOriginal=2026:03:04 05:06:07' -ExposureTime=0.004 -FNumber=5.6 "
                 "-ISO=400 -ExifImageWidth=400 -ExifImageHeight=300 -XMP:Title=Trip '-Comment=kept' "
                 "'-ThumbnailImage<=" +
                 Path("thumb.jpg").string() + "' " + photo.string()),
              0);
    const std::vector<uint8_t> before = ReadBytes(photo);
    ASSERT_EQ(MarkerCodes(before)[1], exifFirst ? 0xE1 : 0xE0);
    const std::string fields =
        "-s3 -n -Make -Model -DateTimeOriginal -ExposureTime -FNumber -ISO -XMP:Title -Comment";
    std::string tracked;
    ASSERT_EQ(Sh("exiftool " + fields + " " + photo.string(), &tracked), 0);
    chmod(photo.c_str(), 0640);

    ASSERT_TRUE(TransformJpegFile(photo, kJpegRotate90, false, true, {}, kJpegCopyAll));

    std::string out;
    ASSERT_EQ(
        Sh("exiftool -s3 -n -File:ImageWidth -File:ImageHeight -EXIF:ExifImageWidth -EXIF:ExifImageHeight "
           "-Orientation " +
               photo.string(),
           &out),
        0);
    // 300 trimmed to whole 8-pixel MCU rows; the EXIF sizes follow the frame in both layouts.
    EXPECT_EQ(out, "296\n400\n296\n400\n1\n");
    std::string after;
    ASSERT_EQ(Sh("exiftool " + fields + " " + photo.string(), &after), 0);
    EXPECT_EQ(after, tracked);
    ASSERT_EQ(Sh("exiftool -b -ThumbnailImage " + photo.string() + " > " + Path("t.jpg").string()), 0);
    const Pnm thumb = Djpeg(ReadBytes(Path("t.jpg")), "thumb");
    EXPECT_EQ(thumb.width, 160);
    EXPECT_EQ(thumb.height, 216);
    std::string validate;
    Sh("exiftool -validate -error -warning -a " + photo.string(), &validate);
    EXPECT_NE(validate.find("Validate"), std::string::npos) << validate;
    EXPECT_EQ(validate.find("Error"), std::string::npos) << validate;
    // The frame is jpegtran's rotation; every APPn and COM marker is still there.
    const std::vector<uint8_t> rotated = ReadBytes(photo);
    EXPECT_EQ(Frame(rotated), Frame(Jpegtran(before, "-rotate 90 -trim -copy none")));
    std::vector<int> codes = MarkerCodes(rotated);
    std::vector<int> codesBefore = MarkerCodes(before);
    codes.erase(std::remove(codes.begin(), codes.end(), 0xDB), codes.end());
    codesBefore.erase(std::remove(codesBefore.begin(), codesBefore.end(), 0xDB), codesBefore.end());
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4),
              std::vector<int>(codesBefore.begin(), codesBefore.begin() + 4));
    struct stat st {};
    ASSERT_EQ(stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the photo carries its name: no backup, no temporary file.
    for (const auto& e : fs::directory_iterator(dir_.Path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "photo.jpg" || name == "photo-jfif.jpg" || name.find("photo") == std::string::npos)
          << name;
    }
  }
}

// Bytes after the end marker (a phone's motion-photo video, a second picture) follow the turned
// picture unchanged: the result is jpegtran's turn of the picture alone, then those bytes.
TEST_F(JpegTransformTest, DataAfterTheEndMarkerFollowTheTurnedPicture) {
  const std::vector<uint8_t> picture = Cjpeg(100, 60, "-sample 2x2");
  std::vector<uint8_t> video = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'};
  for (int i = 0; i < 70000; ++i) {
    video.push_back(uint8_t((i * 131) >> 2));
  }
  for (uint8_t b : {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9}) {
    video.push_back(b);
  }
  const std::vector<uint8_t> tails[] = {{}, {0x00}, video};
  const std::vector<uint8_t> oracle = Jpegtran(picture, "-rotate 90 -trim -copy all");
  ASSERT_FALSE(oracle.empty());
  for (const std::vector<uint8_t>& tail : tails) {
    for (bool updateExif : {false, true}) {
      SCOPED_TRACE(std::to_string(tail.size()) + (updateExif ? " refreshed" : ""));
      std::vector<uint8_t> in = picture;
      in.insert(in.end(), tail.begin(), tail.end());
      std::vector<uint8_t> want =
          updateExif ? Transformed(picture, kJpegRotate90, false, kJpegCopyAll, true) : oracle;
      want.insert(want.end(), tail.begin(), tail.end());
      EXPECT_EQ(Transformed(in, kJpegRotate90, false, kJpegCopyAll, updateExif), want);
    }
  }
}

// The refresh cannot place a block in a file with neither APP0 nor APP1 (CMYK, markers not copied): the
// transformed stream comes out as it is, never cut short.
TEST_F(JpegTransformTest, FailedRefreshKeepsTheTransformedStream) {
  WritePhotoPpm(Path("c.ppm"), 48, 32);
  ASSERT_EQ(Sh("convert " + Path("c.ppm").string() + " -colorspace CMYK " + Path("c.jpg").string()), 0);
  const std::vector<uint8_t> cmyk = ReadBytes(Path("c.jpg"));
  bool ok = false;
  const std::vector<uint8_t> refreshed =
      Transformed(cmyk, kJpegRotate270, false, kJpegCopyNone, true, {}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(refreshed, Transformed(cmyk, kJpegRotate270, false, kJpegCopyNone));
  EXPECT_EQ(refreshed, Jpegtran(cmyk, "-rotate 270 -trim -copy none"));
  // Copying every marker keeps the Adobe marker once: the encoder writes its own.
  EXPECT_EQ(Transformed(cmyk, kJpegRotate270, false, kJpegCopyAll),
            Jpegtran(cmyk, "-rotate 270 -trim -copy all"));
}

// A write that the file-size limit stops leaves the photo byte-identical and no temporary file behind.
TEST_F(JpegTransformTest, WriteFailureLeavesTheOriginal) {
  const fs::path photo = Path("photo.jpg");
  WriteBytes(photo, Cjpeg(300, 200, ""));
  for (const fs::path& extra : {Path("src.ppm"), Path("src.jpg")}) {
    fs::remove(extra);
  }
  const std::vector<uint8_t> before = ReadBytes(photo);
  for (const bool update : {false, true}) {
    // The child starts afresh (exec), so no worker pool of this process is missing in it.
    const int code = RunInChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      setenv("VX_TRANSFORM_PHOTO", photo.c_str(), 1);
      setenv("VX_TRANSFORM_UPDATE", update ? "1" : "0", 1);
      execl("/proc/self/exe", "/proc/self/exe",
            "--gtest_filter=JpegTransformChild.DISABLED_UnderFileSizeLimit",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
      return 127;
    });
    EXPECT_EQ(code, 0) << update;
    EXPECT_EQ(ReadBytes(photo), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path())) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
  }
  // The same call without the limit succeeds and replaces the photo.
  ASSERT_TRUE(TransformJpegFile(photo, kJpegRotate90, false, false, {}, kJpegCopyAll));
  EXPECT_EQ(ReadBytes(photo), Jpegtran(before, "-rotate 90 -trim -copy all"));
  // A missing file, and one that is no JPEG, fail without leaving anything.
  EXPECT_FALSE(TransformJpegFile(Path("missing.jpg"), kJpegRotate90, false, true, {}, kJpegCopyAll));
  WriteBytes(Path("note.txt"), Text("not a picture"));
  EXPECT_FALSE(TransformJpegFile(Path("note.txt"), kJpegRotate90, false, true, {}, kJpegCopyAll));
  EXPECT_EQ(ReadBytes(Path("note.txt")), Text("not a picture"));
  EXPECT_FALSE(fs::exists(Path("missing.jpg")));
}

// Run only as the child above: exit status 1 when the transform reported success.
TEST(JpegTransformChild, DISABLED_UnderFileSizeLimit) {
  const char* photo = std::getenv("VX_TRANSFORM_PHOTO");
  const char* update = std::getenv("VX_TRANSFORM_UPDATE");
  ASSERT_NE(photo, nullptr);
  RegisterBuiltInFormatCodecs();
  const bool ok =
      TransformJpegFile(photo, kJpegRotate90, false, update != nullptr && update[0] == '1', {}, kJpegCopyAll);
  _exit(ok ? 1 : 0);
}

// ---- EXIF injection ----

class JpegInjectTest : public JpegTransformTest {};

// The placement table: where the new block goes and what stays, for the file form and the stream form.
TEST_F(JpegInjectTest, PlacesTheNewBlock) {
  const std::vector<uint8_t> base = Cjpeg(24, 16, "");
  const size_t app0End = 4 + ((size_t(base[4]) << 8) | base[5]);
  const std::vector<uint8_t> app0(base.begin() + 2, base.begin() + std::ptrdiff_t(app0End));
  const std::vector<uint8_t> rest(base.begin() + std::ptrdiff_t(app0End), base.end());
  const std::vector<uint8_t> oldExif = Segment(0xE1, SmallExif(true, 24, 16));
  const std::vector<uint8_t> xmp = Segment(0xE1, Text("http://ns.adobe.com/xap/1.0/\0<x/>"s));
  const std::vector<uint8_t> app2 = Segment(0xE2, Text("APP2"));
  const std::vector<uint8_t> fill = {0xFF, 0xFF};
  const std::vector<uint8_t> soi = {0xFF, 0xD8};
  const std::vector<uint8_t> trailer = Text("trailing bytes\xFF\xD8");
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  const std::vector<uint8_t> NEW = {0};  // stands for the new segment in the expected layouts
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    std::vector<std::vector<uint8_t>> expected;  // empty: false and untouched
  };
  const std::vector<Case> cases = {
      {"APP0, EXIF, XMP", cat({soi, app0, oldExif, xmp, rest}), {soi, app0, NEW, xmp, rest}},
      {"EXIF first, APP2", cat({soi, oldExif, app2, rest}), {soi, NEW, app2, rest}},
      {"XMP before EXIF", cat({soi, xmp, oldExif, rest}), {soi, xmp, NEW, rest}},
      {"two EXIF after APP0", cat({soi, app0, oldExif, oldExif, rest}), {soi, app0, NEW, rest}},
      {"trailing bytes", cat({soi, app0, rest, trailer}), {soi, app0, NEW, rest, trailer}},
      {"fill bytes", cat({soi, fill, app0, fill, oldExif, rest}), {soi, fill, app0, NEW, fill, rest}},
      {"neither APP0 nor APP1", cat({soi, app2, rest}), {}},
      {"PNG", Text("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xFF\xE0\0\x10JFIF"s), {}},
      {"no start of image", cat({app0, oldExif, rest}), {}},
      {"segment length 1", cat({soi, {0xFF, 0xE0, 0x00, 0x01}, app0, rest}), {}},
      {"segment past the end", cat({soi, app0, {0xFF, 0xE2, 0x40, 0x00, 1, 2, 3}}), {}},
      {"marker code 0x05", cat({soi, app0, {0xFF, 0x05}, rest}), {}},
  };
  TImageIO io;
  io.Params().SetEXIF_Make("Vantorix");
  io.Params().SetEXIF_Orientation(1);
  io.Params().SetEXIF_HasEXIFData(true);
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildEXIFAPP1(io.Params(), block));
  const std::vector<uint8_t> fresh = Segment(0xE1, block);
  int finished = 0;
  io.SetOnFinishWork([&finished](void*) { ++finished; });
  // Progress rises, never repeats a value, and reaches 100 at the end of a complete file.
  std::vector<int> progress;
  io.SetOnProgress([&progress](void*, int per) { progress.push_back(per); });
  for (const Case& c : cases) {
    std::vector<uint8_t> expected;
    for (const auto& part : c.expected) {
      const std::vector<uint8_t>& p = part == NEW ? fresh : part;
      expected.insert(expected.end(), p.begin(), p.end());
    }
    const fs::path file = Path("inject.jpg");
    WriteBytes(file, c.in);
    finished = 0;
    progress.clear();
    const bool result = io.InjectJpegEXIF(file);
    if (result) {
      // The finish step's own 100 comes last.
      ASSERT_GE(progress.size(), 2u) << c.what;
      progress.pop_back();
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) &&
                  std::adjacent_find(progress.begin(), progress.end()) == progress.end())
          << c.what;
      EXPECT_EQ(progress.back(), 100) << c.what;
    }
    EXPECT_EQ(finished, 1) << c.what;
    EXPECT_EQ(result, !c.expected.empty()) << c.what;
    EXPECT_EQ(ReadBytes(file), c.expected.empty() ? c.in : expected) << c.what;
    TVxMemStream input(c.in.data(), int64_t(c.in.size()));
    TMemoryStream output;
    EXPECT_EQ(io.InjectJpegEXIFStream(input, output), !c.expected.empty()) << c.what;
    if (!c.expected.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(output.Memory(), output.Memory() + output.Size()), expected) << c.what;
    }
  }
  // exiftool reads the injected block of a real file.
  WriteBytes(Path("real.jpg"), cat({soi, app0, oldExif, rest}));
  ASSERT_TRUE(io.InjectJpegEXIF(Path("real.jpg")));
  std::string make;
  ASSERT_EQ(Sh("exiftool -s3 -Make " + Path("real.jpg").string(), &make), 0);
  EXPECT_EQ(make, "Vantorix\n");
  // A file that cannot be opened raises the open failure after the finish step.
  finished = 0;
  EXPECT_THROW(io.InjectJpegEXIF(Path("missing.jpg")), EFOpenError);
  EXPECT_EQ(finished, 1);
}

// A block that does not fit one segment even without its thumbnail and maker note is not written: the
// file keeps its old EXIF block.
TEST_F(JpegInjectTest, OversizedBlockLeavesTheFile) {
  const std::vector<uint8_t> base = Cjpeg(24, 16, "");
  const size_t app0End = 4 + ((size_t(base[4]) << 8) | base[5]);
  std::vector<uint8_t> in(base.begin(), base.begin() + std::ptrdiff_t(app0End));
  const std::vector<uint8_t> exif = Segment(0xE1, SmallExif(false, 24, 16));
  in.insert(in.end(), exif.begin(), exif.end());
  in.insert(in.end(), base.begin() + std::ptrdiff_t(app0End), base.end());
  WriteBytes(Path("big.jpg"), in);
  TImageIO io;
  io.Params().SetEXIF_ImageDescription(std::string(70000, 'd'));
  io.Params().SetEXIF_HasEXIFData(true);
  EXPECT_FALSE(io.InjectJpegEXIF(Path("big.jpg")));
  EXPECT_EQ(ReadBytes(Path("big.jpg")), in);
}

}  // namespace
