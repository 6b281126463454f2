// The batch's template reader: the file's defaults, its count, conversion errors, names that could leave
// the template folder, values outside their enumerations, and what a batch burns in.
#include <fstream>

#include "export/TemplateWatermarks.h"
#include "platform/IniFile.h"
#include "tests/export/SaveTestSupport.h"

namespace vxtest {
namespace {

class TemplateWatermarks : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    const fs::path folder = vx::TOptions::GetOptions().TemplateDataFolder();
    fs::create_directories(folder);
    WriteFile(folder / (name + ".vwt"), text);
  }
  TempHome home;
  FreeOptionsAtEnd options;
};

// "WatermarkNum" 2 with only the section of index 0: the second is a text watermark with every
// reading default.
TEST_F(TemplateWatermarks, MissingSectionReadsTheFileDefaults) {
  Write("two", "[General]\nWatermarkNum=2\n[Watermark0]\nWatermarkType=2\nLiColor=255\nLiAngle=-40\n"
               "FontStyle=fsBoldfsItalic\nShadow=False\n");
  const vx::TWatermarksArray a = vx::LoadTemplateWatermarks("two");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].WatermarkType, vx::wtLines);
  EXPECT_EQ(a[0].LinesColor, 255);
  EXPECT_EQ(a[0].LinesAngle, -40);
  EXPECT_TRUE(a[0].TextFont.Style.Contains(vx::fsBold));
  EXPECT_TRUE(a[0].TextFont.Style.Contains(vx::fsItalic));
  EXPECT_FALSE(a[0].Shadow);
  const vx::TWatermarkOptions& d = a[1];
  EXPECT_EQ(d.WatermarkType, vx::wtText);
  EXPECT_EQ(d.PositionZone, vx::wpLeftBottom);
  EXPECT_EQ(d.PosX, 2);
  EXPECT_EQ(d.PosY, 2);
  EXPECT_EQ(d.Text, "Sample Watermark");
  EXPECT_EQ(d.TextFont.Name, "Arial");
  EXPECT_EQ(d.TextFont.Size, 44);
  EXPECT_EQ(d.TextFont.Color, 65535);
  EXPECT_TRUE(d.TextFont.Style.Empty());
  EXPECT_EQ(d.TextOpasity, 255);
  EXPECT_TRUE(d.Shadow);
  EXPECT_EQ(d.SOffsetX, 2);
  EXPECT_EQ(d.SOpasity, 170);
  EXPECT_EQ(d.LOpasity, 255);
  EXPECT_EQ(d.LScale, 100);
  EXPECT_EQ(d.LinesColor, 8421504);
  EXPECT_EQ(d.LinesOpasity, 170);
  EXPECT_EQ(d.LinesECenterX, 30);
  EXPECT_EQ(d.LinesECenterY, 30);
  EXPECT_EQ(d.LinesThickness, 100);
}

TEST_F(TemplateWatermarks, EmptyArraysAndRefusedNames) {
  Write("zero", "[General]\nWatermarkNum=0\n[Watermark0]\nText=left over\n");
  Write("negative", "[General]\nWatermarkNum=-3\n");
  EXPECT_TRUE(vx::LoadTemplateWatermarks("zero").empty());
  EXPECT_TRUE(vx::LoadTemplateWatermarks("negative").empty());
  EXPECT_TRUE(vx::LoadTemplateWatermarks("no such template").empty());
  EXPECT_TRUE(vx::LoadTemplateWatermarks("").empty());
  // A name is never a path: a template outside the folder is not read.
  const fs::path outside = home.Home() / "evil.vwt";
  WriteFile(outside, "[General]\nWatermarkNum=1\n");
  const std::string relative = "../../../../../../../../.." + outside.parent_path().string() + "/evil";
  EXPECT_TRUE(vx::LoadTemplateWatermarks(relative).empty());
  EXPECT_TRUE(vx::LoadTemplateWatermarks("..").empty());
}

TEST_F(TemplateWatermarks, HostileValues) {
  // A huge count reads a bounded number of watermarks; ordinals outside their enumerations read as the
  // key's default, an unknown kind as one that draws nothing.
  Write("hostile", "[General]\nWatermarkNum=2147483647\n[Watermark0]\nWatermarkType=7\nPositionZone=99\n"
                   "TextBlending=-1\nSBlending=100000\nLBlending=3\n");
  const vx::TWatermarksArray a = vx::LoadTemplateWatermarks("hostile");
  ASSERT_EQ(a.size(), static_cast<size_t>(vx::kMaxTemplateWatermarks));
  EXPECT_EQ(a[0].WatermarkType, vx::wt);
  EXPECT_EQ(a[0].PositionZone, vx::wpLeftBottom);
  EXPECT_EQ(a[0].TextBlending, vx::vxlNormal);
  EXPECT_EQ(a[0].SBlending, vx::vxlNormal);
  EXPECT_EQ(a[0].LBlending, vx::vxlDiv);
  // A value that is not a number, or does not fit 32 bits, stops the load with a conversion error.
  for (const char* bad : {"PosX=ten", "FontSize=99999999999", "Shadow=maybe", "LScale="}) {
    Write("bad", std::string("[General]\nWatermarkNum=1\n[Watermark0]\n") + bad + "\n");
    EXPECT_THROW(vx::LoadTemplateWatermarks("bad"), std::invalid_argument) << bad;
  }
  Write("badcount", "[General]\nWatermarkNum=two\n");
  EXPECT_THROW(vx::LoadTemplateWatermarks("badcount"), std::invalid_argument);
}

// A batch with a template that cannot be read starts nothing; one whose template does not exist, and a
// browser batch after a batch with watermarks, burn in none.
TEST(TemplateBatch, BrokenTemplateStartsNothingAndMissingOneDrawsNothing) {
  SaveHarness h;
  const fs::path folder = h.Options().TemplateDataFolder();
  fs::create_directories(folder);
  WriteFile(folder / "broken.vwt", "[General]\nWatermarkNum=1\n[Watermark0]\nPosX=x\n");
  const fs::path photo = h.home.Home() / "grey.png";
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "60x40", "xc:rgb(100,100,100)", photo.string()}), 0);
  h.Options().SetSaveImagesFolder((h.home.Home() / "out").string());
  h.Options().SetConvertImages(true);
  h.Options().SetSavingFormat(vx::ifPNG);
  EXPECT_THROW(h.engine->SaveFiles({photo.string()}, std::string("broken")), std::invalid_argument);
  EXPECT_FALSE(h.engine->Running());
  EXPECT_FALSE(h.frame.IsBusy());

  const fs::path logo = h.home.Home() / "logo.png";
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "10x10", "xc:rgb(255,0,0)", logo.string()}), 0);
  vx::TWatermarkOptions w;
  w.WatermarkType = vx::wtLogo;
  w.LPath = logo.string();
  w.LScale = 100;
  w.LOpasity = 256;
  ASSERT_TRUE(h.engine->SaveFiles({photo.string()}, vx::TRenderOptions{}, false, {w}));
  h.RunToEnd();
  const std::string marked = ReadFile(h.home.Home() / "out/grey.png");
  for (const std::string name : {"", "missing"}) {
    // A batch never replaces what is in the save folder: the last photo goes first.
    fs::remove(h.home.Home() / "out/grey.png");
    ASSERT_TRUE(h.engine->SaveFiles({photo.string()}, name));
    h.RunToEnd();
    const std::string plain = ReadFile(h.home.Home() / "out/grey.png");
    EXPECT_FALSE(plain == marked) << "template '" << name << "'";
    std::string pixel;
    RunArgs({"/usr/bin/convert", (h.home.Home() / "out/grey.png").string(), "-format", "%[pixel:p{0,0}]", "info:"},
            &pixel);
    EXPECT_TRUE(pixel == "srgb(100,100,100)" || pixel == "gray(100)" || pixel == "grey(100)") << pixel;
  }
}

}  // namespace
}  // namespace vxtest
