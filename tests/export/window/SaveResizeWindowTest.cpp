// Resizing as the save window offers it, through the real batch: the boxes and switches set in the window
// against the sizes of the files the save writes (read back by ImageMagick). Every size box the window
// enables is one the save uses; without the aspect ratio kept the user picks the side.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "export/window/SaveUnit.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/OwnApplication.h"

namespace vxtest {
namespace {

enum Side { kBox, kByWidth, kByHeight };

struct Row {
  const char* What;
  int W, H;
  Side How;
  bool Percent;
  int WidthBox, HeightBox;
  bool NotSmall;
  int WantW, WantH;
};

template <typename T>
T* Child(vx::TSaveForm& Form, const char* Name) {
  T* w = Form.findChild<T*>(QString::fromLatin1(Name));
  EXPECT_NE(w, nullptr) << Name;
  return w;
}

// Ticks a check box to the state wanted by clicking it, as the user does.
void SetTicked(QCheckBox* Box, bool On) {
  if (Box->isChecked() != On) {
    Box->click();
  }
}

TEST(SaveResizeWindow, BoxesAndSwitchesAgainstTheSavedSizes) {
  OwnApplication<QApplication> app;
  SaveHarness h;
  const std::vector<Row> rows = {
      // Keep aspect ratio: fitted into both boxes; a photo is left alone only when it fits both.
      {"width 400 in a tall box", 640, 480, kBox, false, 400, 1024, true, 400, 300},
      {"one side above the box", 1000, 700, kBox, false, 800, 800, true, 800, 560},
      {"fits both sides", 640, 480, kBox, false, 800, 800, true, 640, 480},
      {"fits both, enlarged when asked", 640, 480, kBox, false, 800, 800, false, 800, 600},
      {"portrait into a tall box", 480, 640, kBox, false, 300, 1024, true, 300, 400},
      {"height alone too large", 640, 480, kBox, false, 1024, 300, true, 400, 300},
      {"percent of both", 640, 480, kBox, true, 50, 50, true, 320, 240},
      // Without it: by the side chosen, the other following.
      {"by width", 640, 480, kByWidth, false, 320, 999, true, 320, 240},
      {"by height", 640, 480, kByHeight, false, 999, 240, true, 320, 240},
      {"by width, narrower photo left", 640, 480, kByWidth, false, 800, 10, true, 640, 480},
      {"by height, enlarged when asked", 640, 480, kByHeight, false, 10, 960, false, 1280, 960},
      {"percent of the height", 640, 480, kByHeight, true, 999, 50, true, 320, 240},
  };
  const fs::path sources = h.home.Home() / "sources";
  fs::create_directories(sources);
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    const std::string size = std::to_string(r.W) + "x" + std::to_string(r.H);
    const fs::path source = sources / ("p" + std::to_string(n) + ".png");
    const fs::path folder = h.home.Home() / ("out" + std::to_string(n++));
    ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", size, "gradient:red-blue", source.string()}), 0);

    vx::TSaveFormHooks hooks;
    hooks.SaveWithTemplate = [&](const std::vector<std::string>& files, const std::string& name) {
      return h.engine->SaveFiles(files, name);
    };
    vx::TSaveForm form(std::move(hooks));
    form.PrepareForBrowser({source.string()});
    form.show();
    SetTicked(Child<QCheckBox>(form, "ConvertBox"), false);
    SetTicked(Child<QCheckBox>(form, "ResizeBox"), true);
    SetTicked(Child<QCheckBox>(form, "KRatioBox"), r.How == kBox);
    Child<QComboBox>(form, "SizeTypeEdit")->setCurrentIndex(r.Percent ? 1 : 0);
    SetTicked(Child<QCheckBox>(form, "SmallImagesBox"), r.NotSmall);
    auto* byWidth = Child<QRadioButton>(form, "WidthBox");
    auto* byHeight = Child<QRadioButton>(form, "HeightBox");
    // The side is offered exactly when the save resizes by one side.
    EXPECT_EQ(byWidth->isVisible(), r.How != kBox);
    EXPECT_EQ(byHeight->isVisible(), r.How != kBox);
    if (r.How != kBox) {
      (r.How == kByWidth ? byWidth : byHeight)->click();
    }
    auto* width = Child<QSpinBox>(form, "WidthEdit");
    auto* height = Child<QSpinBox>(form, "HeightEdit");
    EXPECT_EQ(width->isEnabled(), r.How != kByHeight);
    EXPECT_EQ(height->isEnabled(), r.How != kByWidth);
    // A box the window leaves disabled keeps whatever it holds; the save must not depend on it.
    width->setValue(r.WidthBox);
    height->setValue(r.HeightBox);
    Child<QRadioButton>(form, "SaveToBox")->click();
    h.Options().SetSaveImagesFolder(folder.string());
    Child<QPushButton>(form, "StartButton")->click();
    h.RunToEnd();
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back().Failed, 0);
    std::string saved;
    RunArgs({"/usr/bin/identify", "-format", "%m %w %h", (folder / source.filename()).string()}, &saved);
    EXPECT_EQ(saved, "PNG " + std::to_string(r.WantW) + " " + std::to_string(r.WantH));
  }
}

}  // namespace
}  // namespace vxtest
