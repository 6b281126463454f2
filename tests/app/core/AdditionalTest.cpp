// Shared routines: extension tests, names, numbers and font styles as text, sizes, cards.
#include "app/core/Additional.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>

#include "platform/Drives.h"
#include "platform/SystemInfo.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

// The extension is matched without regard to case. Only the last extension counts, so neither a
// dotted directory name nor "jpg.zip" is taken as an image. "tif" and "bmp" are not supported,
// although "tiff" is. An empty name is neither supported nor a non-video file.
TEST(Additional, ExtensionTests) {
  struct Case {
    const char* name;
    bool supported;
    bool notVideo;
  } cases[] = {
      {"/p/a.jpg", true, true}, {"/p/A.JPG", true, true},
      {"x.jpeg", true, true},   {"x.tiff", true, true},
      {"x.tif", false, true},   {"x.bmp", false, true},
      {"x.Gif", true, true},    {"x.png", true, true},
      {"x.psd", true, true},    {"clip.MOV", false, false},
      {"c.mp4", false, false},  {"c.avi", false, false},
      {"c.mpg", false, false},  {"/dir.jpg/noext", false, true},
      {"", false, false},       {"archive.jpg.zip", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSupportedImage(c.name), c.supported) << c.name;
    EXPECT_EQ(IsNotVideoFile(c.name), c.notVideo) << c.name;
  }
  // An empty list counts as all supported. A single unsupported name makes the whole list fail.
  EXPECT_TRUE(AllFilesSupported({}));
  EXPECT_TRUE(AllFilesSupported({"a.jpg", "b.PNG"}));
  EXPECT_FALSE(AllFilesSupported({"a.jpg", "b.tif"}));
}

TEST(Additional, NamesAndPercent) {
  const std::pair<const char*, bool> names[] = {
      {"Holiday 2024", true}, {"", false},    {"a:b", false},  {"a/b", false}, {"a\\b", false},
      {"a*b", false},         {"a?b", false}, {"a\"b", false}, {"a<b", false}, {"a>b", false},
      {"a|b", false},         {".", false},   {"..", false},   {"...", true},  {"Фото", true},
  };
  for (auto [n, ok] : names) {
    EXPECT_EQ(IsValidFileName(n), ok) << n;
  }
  // A single trailing percent sign is optional, and a minus sign is allowed. Anything that is not
  // a number, or that does not fit, gives -1.
  const std::pair<const char*, int> percents[] = {{"150%", 150}, {"150", 150},       {"%", -1},
                                                  {"abc", -1},   {"", -1},           {"-20%", -20},
                                                  {"1%%", -1},   {"99999999999", -1}};
  for (auto [t, v] : percents) {
    EXPECT_EQ(ParsePercent(t), v) << t;
  }
  // Both the directory and only the last extension are removed.
  EXPECT_EQ(FileNameWithoutExt("/photos/photo.jpg"), "photo");
  EXPECT_EQ(FileNameWithoutExt("/photos/x.jpgs.jpg"), "x.jpgs");
  EXPECT_EQ(FileNameWithoutExt("/a.b/noext"), "noext");

  // The device's name is compared with case taken into account.
  std::vector<TDevice> devices(1);
  devices[0].DeviceOptions.Name = "Canon EOS";
  EXPECT_TRUE(DeviceInList("Canon EOS", devices));
  EXPECT_FALSE(DeviceInList("canon eos", devices));
}

// A German locale writes 1.5 as "1,5". If that locale is missing, the test is skipped.
TEST(Additional, FloatTextIgnoresTheLocalesSeparator) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ(buf, "1,5");  // the locale is really in force
  // The format uses "0" for a fixed digit, "#" for a digit that may be dropped, and "," for
  // thousands grouping. Halves round to even: 2.5 gives "2", 3.5 gives "4" and 1.25 gives "1.2". A
  // value that rounds to zero, such as -0.04, loses its minus sign.
  const std::tuple<const char*, double, const char*> cases[] = {
      {"0.00", 3.14159, "3.14"}, {"0.##", 2.5, "2.5"},
      {"0.##", 2.0, "2"},        {"#,##0.0", 1234567.89, "1,234,567.9"},
      {"0", 2.5, "2"},           {"0", 3.5, "4"},
      {"00.0", 1.25, "01.2"},    {"0.0", -1.25, "-1.2"},
      {"0.0", -0.04, "0.0"},
  };
  for (auto [fmt, v, want] : cases) {
    EXPECT_EQ(FormatFloatDot(fmt, v), want) << fmt << " " << v;
  }
  // Surrounding spaces and exponents are accepted. A comma, an empty string or text throws
  // invalid_argument.
  EXPECT_DOUBLE_EQ(StrToFloatDot("2.5"), 2.5);
  EXPECT_DOUBLE_EQ(StrToFloatDot(" -0.125 "), -0.125);
  EXPECT_DOUBLE_EQ(StrToFloatDot("1e3"), 1000.0);
  EXPECT_THROW(StrToFloatDot("2,5"), std::invalid_argument);
  EXPECT_THROW(StrToFloatDot(""), std::invalid_argument);
  EXPECT_THROW(StrToFloatDot("abc"), std::invalid_argument);
  // The C locale is restored so that later tests format numbers as before.
  std::setlocale(LC_ALL, "C");
}

// Names are joined in a fixed order (bold, italic, strike-out, underline) whatever order they were
// added in. Reading the text back finds each name as a case-sensitive substring. The loop goes
// through all 16 combinations.
TEST(Additional, FontStyleText) {
  EXPECT_EQ(FontStyleToText({}), "");
  EXPECT_EQ(FontStyleToText({fsBold, fsUnderline}), "fsBoldfsUnderline");
  EXPECT_EQ(FontStyleToText({fsUnderline, fsStrikeOut, fsItalic, fsBold}),
            "fsBoldfsItalicfsStrikeOutfsUnderline");
  for (int bits = 0; bits < 16; ++bits) {
    TFontStyles s;
    for (int i = 0; i < 4; ++i) {
      if (bits & (1 << i)) {
        s.Include(static_cast<TFontStyle>(i));
      }
    }
    EXPECT_EQ(TextToFontStyle(FontStyleToText(s)), s) << bits;
    EXPECT_EQ(FontStyleToGdiPlus(s), bits);  // fsBold, fsItalic, fsUnderline, fsStrikeOut = 1, 2, 4, 8
  }
  EXPECT_EQ(TextToFontStyle("xxfsItalicyy"), TFontStyles({fsItalic}));
  EXPECT_EQ(TextToFontStyle("fsbold"), TFontStyles());
}

// Sizes are set with truncate, so the files are sparse. The large-file limit is 7340032 bytes,
// which is 7 × 1048576, and it is inclusive: one byte below it is not large. A missing file has
// size 0 and is not large.
TEST(Additional, FileSizesAndTheLargeFileBoundary) {
  vxtest::TempDir dir;
  auto make = [&](const char* name, off_t size) {
    auto p = dir.Path() / name;
    std::ofstream(p).close();
    EXPECT_EQ(truncate(p.c_str(), size), 0);
    return p.string();
  };
  EXPECT_FALSE(IsLargeFile(make("a", 7340031)));
  EXPECT_TRUE(IsLargeFile(make("b", 7340032)));
  EXPECT_EQ(FileSizeByName(make("c", 5368709120LL)), 5368709120LL);  // sparse, 5 GiB
  EXPECT_EQ(FileSizeByName((dir.Path() / "missing").string()), 0);
  EXPECT_FALSE(IsLargeFile((dir.Path() / "missing").string()));
}

// A count of 300 is clamped to 255. Passing nullopt brings back the real count, which is at least
// 1.
TEST(Additional, ProcessorCountIsClampedToEightBits) {
  platform::SetProcessorCountForTests(300);
  EXPECT_EQ(GetProcessorCount(), 255);
  platform::SetProcessorCountForTests(1);
  EXPECT_EQ(GetProcessorCount(), 1);
  platform::SetProcessorCountForTests(std::nullopt);
  EXPECT_GE(GetProcessorCount(), 1);
}

// A volume is kept only if its mount folder exists and holds a DCIM folder, matched in any case.
// The list is cleared before it is filled. Volumes keep the order of the source and their labels,
// even an empty one. The volume source is reset to nullptr afterwards.
TEST(Additional, FlashDrivesAreRemovableVolumesWithDcim) {
  vxtest::TempDir dir;
  auto card = dir.Path() / "NIKON D90";
  auto upper = dir.Path() / "stick";
  auto empty = dir.Path() / "empty";
  std::filesystem::create_directories(card / "DCIM" / "100NIKON");
  std::filesystem::create_directories(upper / "dcim");
  std::filesystem::create_directories(empty / "Music");
  std::ofstream(dir.Path() / "file").close();
  platform::SetVolumeSource(std::make_unique<platform::FakeVolumeSource>(std::vector<platform::MountedVolume>{
      {"/dev/sdb1", card.string(), "NIKON D90"},
      {"/dev/sdc1", empty.string(), "MUSIC"},
      {"/dev/sdd1", upper.string(), ""},
      {"/dev/sde1", (dir.Path() / "gone").string(), "GONE"},
  }));
  TFlashArray drives{TFlashData{"stale", "", "/x"}};
  GetFlashDrives(drives);
  platform::SetVolumeSource(nullptr);
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].Name, "NIKON D90");
  EXPECT_EQ(drives[0].Path, card.string());
  EXPECT_EQ(drives[0].Serial, "");
  EXPECT_EQ(drives[1].Name, "");
  EXPECT_EQ(drives[1].Path, upper.string());
}

// Each watermark type gets its own default position. The option comparisons look at each field,
// and Gamma is compared exactly, so a difference of 1e-7 already counts.
TEST(Additional, DefaultWatermarkOptionsAndComparisons) {
  TWatermarkOptions t = DefaultWatermarkOptions(wtText);
  TWatermarkOptions l = DefaultWatermarkOptions(wtLines);
  EXPECT_EQ(t.PositionZone, wpLeftBottom);
  EXPECT_EQ(l.PositionZone, wpRightBottom);
  EXPECT_EQ(t.Text, "Sample watermark");
  EXPECT_EQ(t.TextFont.Name, "Verdana");
  EXPECT_EQ(t.TextFont.Size, 52);
  EXPECT_EQ(t.TextFont.Color, RGBColor(236, 121, 44));
  EXPECT_EQ(t.LinesColor, RGBColor(160, 160, 164));
  EXPECT_EQ(t.TextOpasity, 256);
  EXPECT_EQ(t.SOpasity, 160);
  EXPECT_EQ(t.LinesOpasity, 60);
  EXPECT_EQ(t.LinesECenterX, 24);
  EXPECT_EQ(t.LinesECenterY, 13);
  EXPECT_TRUE(t.Shadow);
  EXPECT_TRUE(WatermarkOptionsEqual(t, DefaultWatermarkOptions(wtText)));
  EXPECT_FALSE(WatermarkOptionsEqual(t, l));
  TWatermarkOptions moved = t;
  moved.PosX = 11;
  EXPECT_FALSE(WatermarkOptionsEqual(t, moved));

  TRenderOptions a, b;
  EXPECT_TRUE(RenderOptionsEqual(a, b));
  b.Gamma = 1.0000001;
  EXPECT_FALSE(RenderOptionsEqual(a, b));
  b = a;
  b.RotationAngle = 90;
  EXPECT_FALSE(RenderOptionsEqual(a, b));
  // A rectangle whose four values are all 0 still contains the point (0,0) but not (1,0).
  EXPECT_TRUE(IsPointInRect({0, 0}, {0, 0, 0, 0}));
  EXPECT_FALSE(IsPointInRect({1, 0}, {0, 0, 0, 0}));
}

}  // namespace
}  // namespace vx
