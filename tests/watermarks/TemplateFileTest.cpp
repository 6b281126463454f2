// The template file without a view: the writer against a golden file made by hand from the key
// table, the reading defaults, and hostile values brought into range.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/core/Additional.h"
#include "platform/IniFile.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"
#include "watermarks/TemplateFile.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::IniFile;

// The three watermarks of tests/fixtures/watermarks/three.vwt.
TWatermarksArray ThreeWatermarks() {
  // Each watermark starts from DefaultWatermarkOptions for its type and changes a few fields. The
  // values include negative offsets, a path with a space and two-flag font styles, and the golden
  // file must hold them in exactly that form.
  TWatermarkOptions text = DefaultWatermarkOptions(wtText);
  text.PositionZone = wpRightBottom;
  text.PosX = 12;
  text.PosY = -7;
  text.Text = "© Vantorix";
  text.TextFont.Name = "DejaVu Sans";
  text.TextFont.Color = 65535;
  text.TextFont.Style = {fsBold, fsItalic};
  text.TextBlending = vxlScreen;
  text.TextBlur = 3;
  text.SOffsetX = -2;
  text.SOffsetY = 4;
  TWatermarkOptions logo = DefaultWatermarkOptions(wtLogo);
  logo.PositionZone = wpCenter;
  logo.Shadow = false;
  logo.LPath = "/srv/logos/mark one.png";
  logo.LOpasity = 128;
  logo.LBlending = vxlLuminosity2;
  logo.LScale = 250;
  TWatermarkOptions lines = DefaultWatermarkOptions(wtLines);
  lines.TextFont.Style = {fsUnderline, fsStrikeOut};
  lines.SColor = -2147483643;  // a system colour
  lines.LinesColor = 255;
  lines.LinesOpasity = 0;
  lines.LinesECenterX = 100;
  lines.LinesECenterY = 0;
  lines.LinesThickness = 1;
  lines.LinesAngle = -54;
  lines.LinesBlending = vxlMul;
  return {text, logo, lines};
}

// The ASSERT on the sizes stops before indexing past the shorter array. The font style also gets
// its own EXPECT_EQ, so a style mismatch shows on its own line, tagged with the watermark's index.
void ExpectSame(const TWatermarksArray& a, const TWatermarksArray& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(WatermarkOptionsEqual(a[i], b[i])) << "watermark " << i;
    EXPECT_EQ(a[i].TextFont.Style, b[i].TextFont.Style) << "watermark " << i;
  }
}

// Reads the count from General, then each watermark by index from 0 to n-1. A count larger than
// the sections present still yields n entries, each read from its defaults, as
// MissingKeysReadTheFileDefaults expects.
TWatermarksArray ReadAll(const fs::path& p) {
  const IniFile f(p);
  TWatermarksArray a;
  const int n = ReadTemplateWatermarkCount(f);
  for (int i = 0; i < n; ++i) {
    a.push_back(ReadTemplateWatermark(f, i));
  }
  return a;
}

// Round trip: the written file must equal the hand-made fixture byte for byte, and reading the
// fixture must give back the same three watermarks.
TEST(TemplateFile, WritesTheGoldenFileByteForByteAndReadsItBack) {
  vxtest::TempDir dir;
  const fs::path golden = vxtest::SourceDir() / "tests/fixtures/watermarks/three.vwt";
  const fs::path out = dir.Path() / "three.vwt";
  {
    IniFile f(out);
    ASSERT_TRUE(WriteTemplateWatermarks(f, ThreeWatermarks()));
    ASSERT_TRUE(f.UpdateFile());
  }
  EXPECT_EQ(vxtest::ReadFile(out), vxtest::ReadFile(golden));
  ExpectSame(ReadAll(golden), ThreeWatermarks());
  // The style set is written as its flag names run together, with no separator.
  EXPECT_NE(vxtest::ReadFile(golden).find("FontStyle=fsBoldfsItalic\n"), std::string::npos);
}

// Writing one watermark over a three-watermark file leaves the old Watermark1 and Watermark2
// sections in place. A read still returns only one watermark, because ReadAll reads as many
// sections as the count says.
TEST(TemplateFile, ShorterTemplateKeepsTheLongerOnesSectionsAndReadsAsItsCount) {
  vxtest::TempDir dir;
  const fs::path p = dir.Path() / "t.vwt";
  fs::copy_file(vxtest::SourceDir() / "tests/fixtures/watermarks/three.vwt", p);
  // Index 2 is the lines watermark. It is written as Watermark0, and the old logo keeps its LPath
  // in Watermark1.
  TWatermarksArray one = {ThreeWatermarks()[2]};
  {
    IniFile f(p);
    ASSERT_TRUE(WriteTemplateWatermarks(f, one));
    ASSERT_TRUE(f.UpdateFile());
  }
  const IniFile f(p);
  EXPECT_TRUE(f.SectionExists("Watermark1"));
  EXPECT_TRUE(f.SectionExists("Watermark2"));
  EXPECT_EQ(f.ReadString("Watermark1", "LPath", ""), "/srv/logos/mark one.png");
  ExpectSame(ReadAll(p), one);
}

TEST(TemplateFile, MissingKeysReadTheFileDefaults) {
  vxtest::TempDir dir;
  const fs::path p = dir.Path() / "d.vwt";
  // WatermarkType=1 is the only key given, for the first watermark. The second watermark has no
  // section at all, so all of its fields come from the reading defaults.
  vxtest::WriteFile(p, "[General]\nWatermarkNum=2\n[Watermark0]\nWatermarkType=1\n");
  const TWatermarksArray a = ReadAll(p);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].WatermarkType, wtLogo);
  const TWatermarkOptions& d = a[1];
  // want starts from a default-constructed TWatermarkOptions. Every field not set here must read
  // back as that constructor leaves it.
  TWatermarkOptions want;
  want.WatermarkType = wtText;
  want.PositionZone = wpLeftBottom;
  want.PosX = want.PosY = 2;
  want.Text = "Sample Watermark";
  want.TextFont = {"Arial", 44, 65535, {}};
  want.TextOpasity = 255;
  want.Shadow = true;
  want.SOffsetX = want.SOffsetY = 2;
  want.SOpasity = 170;
  want.LOpasity = 255;
  want.LScale = 100;
  want.LinesColor = 8421504;
  want.LinesOpasity = 170;
  want.LinesECenterX = want.LinesECenterY = 30;
  want.LinesThickness = 100;
  EXPECT_TRUE(WatermarkOptionsEqual(d, want));
  EXPECT_EQ(d.TextFont.Style, TFontStyles{});
}

// Values a shared file may carry: each one read alone, kept within what the controls offer.
TEST(TemplateFile, HostileValuesAreBroughtIntoRange) {
  vxtest::TempDir dir;
  // Each case names, through a pointer to member, the int field whose clamped value is checked.
  // This lets one loop cover fields of any name, including keys such as LiOpasity that map to
  // differently named fields.
  struct Case {
    const char* key;
    const char* value;
    int want;
    int TWatermarkOptions::*field;
  };
  // Opacities clamp to 0..256, blurs to 0..100, LScale to 1..500 and the line centres to 0..100.
  // For example, TextOpasity 99999 reads as 256 and LScale 0 reads as 1. The 32-bit extremes clamp
  // the same way.
  const Case cases[] = {
      {"TextOpasity", "-5", 0, &TWatermarkOptions::TextOpasity},
      {"TextOpasity", "99999", 256, &TWatermarkOptions::TextOpasity},
      {"SOpasity", "2147483647", 256, &TWatermarkOptions::SOpasity},
      {"LOpasity", "-2147483648", 0, &TWatermarkOptions::LOpasity},
      {"LiOpasity", "300", 256, &TWatermarkOptions::LinesOpasity},
      {"TextBlur", "1000000", 100, &TWatermarkOptions::TextBlur},
      {"SBlur", "-1", 0, &TWatermarkOptions::SBlur},
      {"LScale", "0", 1, &TWatermarkOptions::LScale},
      {"LScale", "100000", 500, &TWatermarkOptions::LScale},
      {"LiECenterX", "101", 100, &TWatermarkOptions::LinesECenterX},
      {"LiECenterY", "-3", 0, &TWatermarkOptions::LinesECenterY},
      {"LiThickness", "2000000000", kMaxLinesThickness, &TWatermarkOptions::LinesThickness},
      {"LiAngle", "999", 53, &TWatermarkOptions::LinesAngle},
      {"PosX", "-2147483648", -kMaxTemplateOffset, &TWatermarkOptions::PosX},
      {"SOffsetY", "2147483647", kMaxTemplateOffset, &TWatermarkOptions::SOffsetY},
  };
  for (const Case& c : cases) {
    // The same path is rewritten for every case, so each read sees only that case's key.
    const fs::path p = dir.Path() / "h.vwt";
    vxtest::WriteFile(
        p, std::string("[General]\nWatermarkNum=1\n[Watermark0]\n") + c.key + "=" + c.value + "\n");
    const TWatermarksArray a = ReadAll(p);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].*(c.field), c.want) << c.key << "=" << c.value;
  }
  // The count is clamped to 0..kMaxTemplateWatermarks. A count that is not an integer, is too
  // large for any integer or is empty makes the read throw std::invalid_argument.
  struct Whole {
    const char* text;
    int count;  // -1: the read throws
  };
  const fs::path p = dir.Path() / "w.vwt";
  const Whole wholes[] = {
      {"[General]\nWatermarkNum=2147483647\n", kMaxTemplateWatermarks},
      {"[General]\nWatermarkNum=-2147483648\n", 0},
      {"[General]\nWatermarkNum=99999999999999999999\n", -1},
      {"[General]\nWatermarkNum=3x\n", -1},
      {"[General]\nWatermarkNum=\n", -1},
      {"[General]\nWatermarkNum=1\n[Watermark0]\nFontSize=1000000000\nTextBlending=99\nWatermarkType=7\n"
       "PositionZone=9\n",
       1},
  };
  for (const Whole& w : wholes) {
    vxtest::WriteFile(p, w.text);
    if (w.count < 0) {
      EXPECT_THROW(ReadAll(p), std::invalid_argument) << w.text;
      continue;
    }
    const TWatermarksArray a = ReadAll(p);
    ASSERT_EQ(static_cast<int>(a.size()), w.count) << w.text;
    // Only the last case has a count of 1. Its font size 1000000000 reads as 500, and the
    // out-of-range blending and zone read as vxlNormal and wpLeftBottom.
    if (w.count == 1) {
      EXPECT_EQ(a[0].TextFont.Size, 500);
      EXPECT_EQ(a[0].TextBlending, vxlNormal);
      EXPECT_EQ(a[0].WatermarkType, wt);
      EXPECT_EQ(a[0].PositionZone, wpLeftBottom);
    }
  }
  // A megabyte of text is cut to the cap, on a character boundary.
  std::string big;
  // Each "aé™" piece is 1 + 2 + 3 UTF-8 bytes. Pieces are appended until the string reaches 1 MiB,
  // far past the cap.
  while (big.size() < (1u << 20)) {
    big += "aé™";
  }
  vxtest::WriteFile(p, "[General]\nWatermarkNum=1\n[Watermark0]\nText=" + big + "\n");
  const TWatermarksArray a = ReadAll(p);
  ASSERT_EQ(a.size(), 1u);
  // The longest character here is three bytes, so backing off to a character boundary loses fewer
  // than three bytes. The lower bound allows three.
  EXPECT_LE(a[0].Text.size(), kMaxTemplateTextBytes);
  EXPECT_GE(a[0].Text.size(), kMaxTemplateTextBytes - 3);
  // The kept text must be an exact prefix of the input.
  EXPECT_EQ(big.compare(0, a[0].Text.size(), a[0].Text), 0);
  // Masking with 0xC0 and comparing with 0x80 tests for a UTF-8 continuation byte. The first byte
  // dropped must not be one, or the cut would have split a character.
  EXPECT_NE(static_cast<unsigned char>(big[a[0].Text.size()]) & 0xC0, 0x80);
}

}  // namespace
}  // namespace vx
