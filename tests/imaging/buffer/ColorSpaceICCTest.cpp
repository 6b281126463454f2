// ICC profiles: texts against exiftool, damaged tag tables, transforms, and CMYK through the built-in
// profile against LittleCMS's own transicc.
#include "imaging/buffer/ColorSpaceICC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/ColorManagement.h"
#include "tests/support/ColorDifference.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) {
    s.pop_back();
  }
  return s;
}

// What exiftool reports for each file: tag name to its first value (with -a a multi-language tag lists
// every language, the default one first). One exiftool run serves all files.
std::map<std::string, std::map<std::string, std::string>> Exiftool(const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& f : files) {
    list += f + "\n";
  }
  const std::string script =
      "import subprocess, sys\n"
      "args = ['/usr/bin/exiftool', '-a', '-s', '-charset', 'UTF8', '-ProfileDescription', "
      "'-ProfileCopyright',"
      " '-ColorSpaceData', '-ProfileConnectionSpace'] + sys.argv[1].split()\n"
      "sys.stdout.write(subprocess.run(args, capture_output=True, text=True, check=True).stdout)\n";
  std::string out;
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/python3", "-c", script, list}, &out), 0);
  std::map<std::string, std::map<std::string, std::string>> tags;
  std::istringstream in(out);
  std::string line;
  std::string file = files.size() == 1 ? files[0] : "";
  while (std::getline(in, line)) {
    if (line.rfind("======== ", 0) == 0) {
      file = line.substr(9);
      continue;
    }
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) {
      continue;
    }
    std::string tag = Trim(line.substr(0, colon));
    tags[file].emplace(tag, Trim(line.substr(colon + 3)));
  }
  return tags;
}

void PutBE32(std::vector<uint8_t>& raw, size_t pos, uint32_t v) {
  raw[pos] = uint8_t(v >> 24);
  raw[pos + 1] = uint8_t(v >> 16);
  raw[pos + 2] = uint8_t(v >> 8);
  raw[pos + 3] = uint8_t(v);
}

// A profile header with Tags tag entries, for the damaged-table cases.
std::vector<uint8_t> Header(size_t size, uint32_t tags) {
  std::vector<uint8_t> raw(size, 0);
  std::copy_n("RGB XYZ ", 8, raw.begin() + 16);
  if (size >= 132) {
    PutBE32(raw, 128, tags);
  }
  return raw;
}

TEST(ColorSpaceICC, TextsEqualExiftool) {
  const std::vector<std::string> files = {
      "/usr/share/color/icc/sRGB.icc",
      "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
      "/usr/share/color/icc/Gray.icc",
      "/usr/share/color/icc/ITULab.icc",
      "/usr/share/color/icc/LCMSLABI.ICM",
      "/usr/share/color/icc/colord/Bluish.icc",
      "/usr/share/color/icc/colord/AdobeRGB1998.icc",
      "/usr/share/color/icc/colord/ProPhotoRGB.icc",
  };
  auto reported = Exiftool(files);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> raw = ReadFile(file);
    ASSERT_GT(raw.size(), 128u);
    TVxICC icc;
    icc.LoadFromBuffer(raw.data(), raw.size());
    EXPECT_TRUE(icc.IsValid());
    EXPECT_EQ(icc.RawLength(), raw.size());
    EXPECT_FALSE(icc.Description().empty());
    auto& tags = reported[file];
    EXPECT_EQ(icc.Description(), tags["ProfileDescription"]);
    EXPECT_EQ(icc.Copyright(), tags["ProfileCopyright"]);
    EXPECT_EQ(Trim(icc.InputColorSpace()), tags["ColorSpaceData"]);
    EXPECT_EQ(Trim(icc.OutputColorSpace()), tags["ProfileConnectionSpace"]);
    EXPECT_EQ(icc.InputColorSpace().size(), 4u);
  }
}

TEST(ColorSpaceICC, ShortAndDamagedProfilesKeepTheirBytesAndReadOnlyInside) {
  // 128 bytes or less: kept (the writers write them back) but no texts.
  std::vector<uint8_t> tiny = Header(128, 0);
  TVxICC icc;
  icc.LoadFromBuffer(tiny.data(), tiny.size());
  EXPECT_EQ(icc.RawLength(), 128u);
  EXPECT_FALSE(icc.IsValid());
  EXPECT_TRUE(icc.InputColorSpace().empty());
  std::ostringstream saved;
  struct Sink {
    std::ostringstream& out;
    void Write(const void* p, size_t n) { out.write(static_cast<const char*>(p), std::streamsize(n)); }
  } sink{saved};
  icc.SaveToStream(sink, true);
  EXPECT_EQ(saved.str().size(), 128u);

  // A tag count far beyond the bytes: only the entries inside the profile are read.
  std::vector<uint8_t> claims = Header(160, 1000);
  std::copy_n("desc", 4, claims.begin() + 132);
  PutBE32(claims, 136, 144);
  PutBE32(claims, 140, 16);
  std::copy_n("ab", 3, claims.begin() + 156);
  icc.LoadFromBuffer(claims.data(), claims.size());
  EXPECT_EQ(icc.Description(), "ab");
  EXPECT_EQ(icc.InputColorSpace(), "RGB ");
  EXPECT_EQ(icc.OutputColorSpace(), "XYZ ");

  // Texts that run to the end without a terminator, offsets past the end, and negative counts.
  std::vector<uint8_t> open = Header(200, 2);
  std::copy_n("cprt", 4, open.begin() + 132);
  PutBE32(open, 136, 180);
  PutBE32(open, 140, 20);
  std::fill(open.begin() + 188, open.end(), 'x');
  std::copy_n("desc", 4, open.begin() + 144);
  PutBE32(open, 148, 0x7FFFFFF0);
  PutBE32(open, 152, 20);
  icc.LoadFromBuffer(open.data(), open.size());
  EXPECT_TRUE(icc.Copyright().empty());
  EXPECT_TRUE(icc.Description().empty());
  PutBE32(open, 128, 0xFFFFFFFF);
  icc.LoadFromBuffer(open.data(), open.size());
  EXPECT_TRUE(icc.Copyright().empty());

  // A multi-language text whose record points outside the tag.
  std::vector<uint8_t> ml = Header(220, 1);
  std::copy_n("desc", 4, ml.begin() + 132);
  PutBE32(ml, 136, 144);
  PutBE32(ml, 140, 40);
  std::copy_n("mluc", 4, ml.begin() + 144);
  PutBE32(ml, 152, 1);
  PutBE32(ml, 156, 12);
  std::copy_n("enUS", 4, ml.begin() + 160);
  PutBE32(ml, 164, 8);
  PutBE32(ml, 168, 1000);
  icc.LoadFromBuffer(ml.data(), ml.size());
  EXPECT_TRUE(icc.Description().empty());
  PutBE32(ml, 168, 28);
  std::copy_n(std::string("\0H\0i\0!\0\0", 8).data(), 8, ml.begin() + 172);
  icc.LoadFromBuffer(ml.data(), ml.size());
  EXPECT_EQ(icc.Description(), "Hi!");
}

TEST(ColorSpaceICC, CheckTransformFitsTheDataColourSpace) {
  std::vector<uint8_t> raw = ReadFile("/usr/share/color/icc/sRGB.icc");
  TVxICC rgb;
  rgb.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_TRUE(rgb.CheckTransform(vxcmsBGR));
  EXPECT_TRUE(rgb.CheckTransform(vxcmsRGB48_SE));
  EXPECT_FALSE(rgb.CheckTransform(vxcmsCMYK));
  EXPECT_FALSE(rgb.CheckTransform(vxcmsGray8));
  EXPECT_FALSE(rgb.CheckTransform(static_cast<TVxColorSpace>(42)));
  std::vector<uint8_t> cmykRaw = InflateBuiltInCMYKProfile();
  TVxICC cmyk;
  cmyk.LoadFromBuffer(cmykRaw.data(), cmykRaw.size());
  EXPECT_TRUE(cmyk.CheckTransform(vxcmsCMYK6));
  EXPECT_FALSE(cmyk.CheckTransform(vxcmsBGR));
  TVxICC none;
  none.Assign_sRGBProfile();
  EXPECT_TRUE(none.IsValid());
  EXPECT_TRUE(none.Description().empty());
  EXPECT_TRUE(none.CheckTransform(vxcmsCMYK));  // no texts: anything fits
}

TEST(ColorSpaceICC, TransformIsReusedUntilTheFormatsChange) {
  std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
  TVxICC cmyk;
  cmyk.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_EQ(cmyk.Description(), "Vantorix coated offset CMYK (FOGRA39L)");
  EXPECT_EQ(cmyk.InputColorSpace(), "CMYK");
  EXPECT_EQ(cmyk.OutputColorSpace(), "Lab ");
  TVxICC srgb;
  srgb.Assign_sRGBProfile();
  const uint8_t paper[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  uint8_t out[8] = {};
  ASSERT_TRUE(cmyk.Transform(srgb, vxcmsCMYK, vxcmsBGR, 0, 0, paper, out, 2));
  auto first = cmyk.MSTransform();
  ASSERT_TRUE(cmyk.Transform(srgb, vxcmsCMYK, vxcmsBGR, 0, 0, paper, out, 2));
  EXPECT_EQ(cmyk.MSTransform(), first);
  EXPECT_FALSE(cmyk.IsApplied());
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 255));
  // Another output layout makes a new transform and marks the profile applied.
  ASSERT_TRUE(cmyk.Transform(srgb, vxcmsCMYK6, vxcmsBGR, 0, 0, paper, out, 1));
  EXPECT_TRUE(cmyk.IsApplied());
  EXPECT_TRUE(cmyk.IsTransforming());
  // A layout the conversion does not write, or a profile of the wrong kind, is refused and writes nothing.
  uint8_t untouched[4] = {7, 7, 7, 7};
  EXPECT_FALSE(cmyk.Transform(srgb, vxcmsCMYK, vxcmsGray8, 0, 0, paper, untouched, 1));
  EXPECT_FALSE(srgb.Transform(cmyk, vxcmsCMYK, vxcmsBGR, 0, 0, paper, untouched, 1));
  EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 4), std::vector<uint8_t>(4, 7));
  cmyk.FreeTransform();
  EXPECT_FALSE(cmyk.IsTransforming());
  // Assign copies the bytes and opens them again; Clear empties.
  TVxICC copy;
  copy.Assign(cmyk);
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.RawLength(), cmyk.RawLength());
  EXPECT_FALSE(copy.IsApplied());
  copy.Clear();
  EXPECT_FALSE(copy.IsValid());
  EXPECT_EQ(copy.RawLength(), 0u);
}

TEST(ColorSpaceICC, ConvertBitmapReplacesThePixelsAndMarksTheProfileApplied) {
  ASSERT_TRUE(LoadDefaultCMYKProfile());
  std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
  TVxICC cmyk;
  cmyk.LoadFromBuffer(raw.data(), raw.size());
  TVxICC srgb;
  srgb.Assign_sRGBProfile();
  TVxBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(7, 3, vxCMYK));
  std::vector<TCMYK> pixels;
  for (int y = 0; y < 3; ++y) {
    auto* row = reinterpret_cast<TCMYK*>(bmp.GetScanLine(y));
    for (int x = 0; x < 7; ++x) {
      row[x] = TCMYK{uint8_t(x * 40), uint8_t(y * 100), uint8_t(255 - x * 30), uint8_t(200 + y * 20)};
      pixels.push_back(row[x]);
    }
  }
  bmp.AlphaChannel()->GetScanLine(1)[2] = 17;
  // Layouts the conversion does not write, or formats it does not know, leave the image alone.
  EXPECT_FALSE(cmyk.ConvertBitmap(bmp, vx8g, srgb));
  EXPECT_FALSE(cmyk.ConvertBitmap(bmp, vx32RGB, srgb));
  EXPECT_EQ(bmp.PixelFormat(), vxCMYK);
  EXPECT_FALSE(cmyk.IsApplied());
  ASSERT_TRUE(cmyk.ConvertBitmap(bmp, vx24RGB, srgb));
  EXPECT_TRUE(cmyk.IsApplied());
  EXPECT_FALSE(cmyk.IsTransforming());
  ASSERT_EQ(bmp.PixelFormat(), vx24RGB);
  ASSERT_EQ(bmp.Width(), 7);
  // The bitmap's own transform runs the whole pipeline; CMYKToRGB interpolates on the precalculated
  // grid of the built-in profile, one level away at most here.
  for (int y = 0; y < 3; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bmp.GetScanLine(y));
    for (int x = 0; x < 7; ++x) {
      const TRGB grid = CMYKToRGB(pixels[y * 7 + x]);
      EXPECT_LE(
          std::max({std::abs(row[x].r - grid.r), std::abs(row[x].g - grid.g), std::abs(row[x].b - grid.b)}),
          1)
          << x << "," << y;
    }
  }
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_EQ(bmp.AlphaChannel()->GetScanLine(1)[2], 17);
}

// The three profiles a parameter object would hold, reached through the getter the format code installs.
TVxParamsProfiles gParams;

TEST(ColorSpaceICC, RowConverterUsesTheFileProfileOnlyWithColourManagementOn) {
  std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
  TVxICC input;
  input.LoadFromBuffer(raw.data(), raw.size());
  TVxICC output;
  output.Assign_sRGBProfile();
  gParams = TVxParamsProfiles{&input, nullptr, &output};
  SetParamsProfilesGetter([](TIOParamsVals*, TVxParamsProfiles& p) {
    p = gParams;
    return true;
  });
  int dummy = 0;
  auto* params = reinterpret_cast<TIOParamsVals*>(&dummy);
  const TCMYK ink[2] = {{0, 255, 255, 255}, {255, 0, 255, 200}};
  TRGB out[2];
  TRGB formula[2];
  GetGlobalSettings().SetUseCMYKProfile(false);
  DefaultConvertColor(ink, vxcmsCMYK, formula, vxcmsBGR, 2, params);
  EXPECT_FALSE(input.IsTransforming());  // colour management is off by default
  GetGlobalSettings().SetEnableCMS(true);
  DefaultConvertColor(ink, vxcmsCMYK, out, vxcmsBGR, 2, params);
  EXPECT_TRUE(input.IsTransforming());
  EXPECT_NE(out[0], formula[0]);
  // A profile that does not fit the row, or one already applied, leaves the built-in rules to it.
  const TRGB rgb[1] = {{10, 20, 30}};
  TCIELab lab[1];
  DefaultConvertColor(rgb, vxcmsBGR, lab, vxcmsCIELab, 1, params);
  EXPECT_EQ(lab[0], RGBToLab(rgb[0]));
  input.FreeTransform();
  DefaultConvertColor(ink, vxcmsCMYK, out, vxcmsBGR, 2, params);
  EXPECT_EQ(out[0], formula[0]);
  GetGlobalSettings().SetEnableCMS(false);
  GetGlobalSettings().SetUseCMYKProfile(true);
  SetParamsProfilesGetter(nullptr);
}

TEST(ColorSpaceICC, WithoutTheModuleProfilesStayClosed) {
  platform::SetColorManagementBlockedForTests(true);
  TVxICC srgb;
  srgb.Assign_sRGBProfile();
  EXPECT_FALSE(srgb.IsValid());
  std::vector<uint8_t> raw = ReadFile("/usr/share/color/icc/sRGB.icc");
  TVxICC file;
  file.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(file.RawLength(), raw.size());
  EXPECT_EQ(file.Description(), "sRGB");
  uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_FALSE(file.Transform(srgb, vxcmsBGR, vxcmsBGR, 0, 0, px, px, 1));
  platform::SetColorManagementBlockedForTests(false);
}

// Runs transicc (floating-point mode: RGB 0..255, CMYK inks in percent) on Input, one colour
// per line, and returns every value it printed scaled to 16 bits, as the module hands colours over.
std::vector<int> Transicc(const std::string& from, const std::string& to, const std::string& input) {
  std::string out;
  std::string script =
      "import subprocess, sys\n"
      "r = subprocess.run(['transicc', '-t0', '-n', '-i' + sys.argv[1], '-o' + sys.argv[2]],"
      " input=sys.argv[3], capture_output=True, text=True, check=True)\n"
      "scale = 257 if sys.argv[2] == '*sRGB' else 655.35\n"
      "print(*[min(65535, max(0, round(float(v) * scale))) for v in r.stdout.split()])\n";
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/python3", "-c", script, from, to, input}, &out), 0);
  std::istringstream in(out);
  std::vector<int> values;
  int v;
  while (in >> v) {
    values.push_back(v);
  }
  return values;
}

std::string Percent(int stored) {
  return std::to_string((65535 - 257 * stored) / 655.35);
}

TEST(ColorSpaceICC, CMYKThroughTheProfileMatchesTransicc) {
  ASSERT_TRUE(LoadDefaultCMYKProfile());
  vxtest::TempDir dir;
  std::string profile = (dir.Path() / "cmyk.icc").string();
  std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
  std::ofstream(profile, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());

  // CMYK to RGB: stored bytes over a grid, inks handed to transicc in percent. The profile path
  // interpolates on a 33-point grid precalculated from the whole pipeline; against transicc's whole
  // pipeline on this 7^4 grid it measured max Delta E 2000 0.85, mean 0.021 (both at 8 bits). The bounds
  // are those of a 52^4 grid: max 2.1, mean 0.1.
  const uint8_t levels[] = {0, 40, 85, 128, 170, 215, 255};
  std::vector<TCMYK> cmyk;
  std::string input;
  for (uint8_t c : levels) {
    for (uint8_t m : levels) {
      for (uint8_t y : levels) {
        for (uint8_t k : levels) {
          cmyk.push_back(TCMYK{c, m, y, k});
          input += Percent(c) + " " + Percent(m) + " " + Percent(y) + " " + Percent(k) + "\n";
        }
      }
    }
  }
  std::vector<int> ref = Transicc(profile, "*sRGB", input);
  ASSERT_EQ(ref.size(), cmyk.size() * 3);
  std::vector<TRGB> row(cmyk.size());
  CMYKRowToBGR(cmyk.data(), row.data(), int64_t(cmyk.size()));
  double worstDE = 0;
  double sumDE = 0;
  for (size_t i = 0; i < cmyk.size(); ++i) {
    TRGB one = CMYKToRGB(cmyk[i]);
    ASSERT_EQ(one, row[i]);
    const double de =
        vxtest::DeltaE2000(vxtest::SRGBToLab(row[i].r, row[i].g, row[i].b),
                           vxtest::SRGBToLab(ref[3 * i] >> 8, ref[3 * i + 1] >> 8, ref[3 * i + 2] >> 8));
    EXPECT_LE(de, 2.1) << "stored cmyk " << int(cmyk[i].c) << " " << int(cmyk[i].m) << " " << int(cmyk[i].y)
                       << " " << int(cmyk[i].k) << ": ours " << int(row[i].r) << " " << int(row[i].g) << " "
                       << int(row[i].b) << ", transicc " << ref[3 * i] << " " << ref[3 * i + 1] << " "
                       << ref[3 * i + 2];
    worstDE = std::max(worstDE, de);
    sumDE += de;
  }
  const double meanDE = sumDE / static_cast<double>(cmyk.size());
  RecordProperty("MaxDeltaE2000", std::to_string(worstDE));
  RecordProperty("MeanDeltaE2000", std::to_string(meanDE));
  std::printf("CMYK to RGB against transicc: max Delta E 2000 %.3f, mean %.4f\n", worstDE, meanDE);
  EXPECT_LE(worstDE, 2.1);
  EXPECT_LE(meanDE, 0.1);
  // Paper white is white, and the profile is not the formula.
  EXPECT_EQ(CMYKToRGB(TCMYK{255, 255, 255, 255}), (TRGB{255, 255, 255}));
  EXPECT_NE(CMYKToRGB(TCMYK{0, 255, 255, 255}), (TRGB{255, 255, 0}));

  // RGB to CMYK, through the whole pipeline: stored byte = 255 - high byte of the ink.
  std::vector<TRGB> rgb;
  input.clear();
  for (int r = 0; r < 256; r += 51) {
    for (int g = 0; g < 256; g += 51) {
      for (int b = 0; b < 256; b += 51) {
        rgb.push_back(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
        input += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
      }
    }
  }
  ref = Transicc("*sRGB", profile, input);
  ASSERT_EQ(ref.size(), rgb.size() * 4);
  std::vector<TCMYK> back(rgb.size());
  DefaultConvertColor(rgb.data(), vxcmsBGR, back.data(), vxcmsCMYK, int(rgb.size()), nullptr);
  int worst = 0;
  for (size_t i = 0; i < rgb.size(); ++i) {
    ASSERT_EQ(RGBToCMYK(rgb[i]), back[i]);
    const uint8_t got[4] = {back[i].c, back[i].m, back[i].y, back[i].k};
    for (int k = 0; k < 4; ++k) {
      worst = std::max(worst, std::abs(got[k] - (255 - (ref[4 * i + k] >> 8))));
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(ColorSpaceICC, ManyThreadsConvertCMYKRowsOnFirstUse) {
  // Every thread starts converting at once, so the first use of the profiles races; run this under
  // the thread sanitizer build as well.
  std::vector<TCMYK> src(3000);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = TCMYK{uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29), uint8_t(255 - i % 256)};
  }
  constexpr int kThreads = 12;
  std::vector<std::vector<TRGB>> results(kThreads, std::vector<TRGB>(src.size()));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int pass = 0; pass < 4; ++pass) {
        CMYKRowToBGR(src.data(), results[t].data(), int64_t(src.size()));
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  ASSERT_TRUE(LoadDefaultCMYKProfile());
  std::vector<TRGB> reference(src.size());
  CMYKRowToBGR(src.data(), reference.data(), int64_t(src.size()));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], reference) << "thread " << t;
  }
}

}  // namespace
}  // namespace vx
