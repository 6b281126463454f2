// The watermark templates hosted by the single-photo frame: a watermark added on one photo follows
// the next photo's size, and the frame's end stops a template listing still on its way.
#include <QApplication>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/FramePair.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
#include "watermarks/WEngineUnit.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Owner = vxtest::NullMainWindow;

class SingleWatermark : public ::testing::Test {
 protected:
  // Registers the formats before any photo is read, then makes two grey photos with ImageMagick,
  // the second smaller in both directions, so that a watermark placed on the first has to move on
  // the second.
  SingleWatermark() {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    photos_ = dir_.Path() / "photos";
    fs::create_directories(photos_);
    fs::create_directories(TOptions::GetOptions().TemplateDataFolder());
    for (const auto& [name, size] : {std::pair{"a.png", "800x600"}, std::pair{"b.png", "320x240"}}) {
      EXPECT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", size, "xc:gray40", (photos_ / name).string()}),
                0);
    }
    stack_.resize(1200, 900);
    // StackFrames fills browser_ and single_; the single frame then gets the browser's services
    // before anything is shown.
    vxtest::StackFrames(stack_, owner_, browser_, single_);
    single_->SetHooks(BrowserServices(*browser_));
    stack_.show();
    browser_->SelectFolder(photos_.string());
    // Both thumbnails must be in before a test opens photo 0 and then steps to photo 1.
    EXPECT_TRUE(vxtest::WaitFor(
        [&] {
          return !browser_->ThumbnailViewForTests().Filling() &&
                 browser_->ThumbnailViewForTests().ItemCount() == 2;
        },
        std::chrono::seconds(60)));
  }
  ~SingleWatermark() override {
    single_->DestroyFrame();
    browser_->DestroyFrame();
    // The options are freed only after both frames are destroyed.
    TOptions::FreeOptions();
  }

  // Members are built in this order, so the temporary home and folder exist before the application
  // and outlive it.
  vxtest::TempHome home_;
  vxtest::TempDir dir_;
  vxtest::OwnApplication<QApplication> app_;
  Owner owner_;
  fs::path photos_;
  QStackedWidget stack_;
  TMultiFrame* browser_ = nullptr;
  TSingleFrame* single_ = nullptr;
};

TEST_F(SingleWatermark, WatermarkFollowsTheNextPhotoAndTheFrameEndStopsAListing) {
  TWatermarkTab& tab = single_->WatermarkTabForTests();
  ASSERT_TRUE(vxtest::WaitFor([&] { return tab.Engine().Listed(); }, std::chrono::seconds(60)));
  stack_.setCurrentWidget(single_);
  // Waiting for the count to pass its value from before the call waits for this load rather than
  // an earlier one.
  int before = single_->LoadsFinishedForTests();
  single_->ShowFrame(0);
  ASSERT_TRUE(
      vxtest::WaitFor([&] { return single_->LoadsFinishedForTests() > before; }, std::chrono::seconds(60)));
  views::ImageView& view = single_->ViewForTests();
  ASSERT_EQ(view.Photo().Width(), 800);

  tab.AddTextButton->click();  // a new text watermark sits at the lower left
  ASSERT_EQ(tab.WLayersBox->count(), 1);
  TWatermarkTemplate& t = *tab.Engine().CurrentTemplate();
  const views::TVxImageLayer& main = view.Layer(t.MainLayerOf(0));
  // On the 600-pixel-high photo the layer's bottom edge lies below 300, in the lower half.
  EXPECT_GT(main.PosY() + main.Height(), 300);

  before = single_->LoadsFinishedForTests();
  single_->NextImage();
  ASSERT_TRUE(
      vxtest::WaitFor([&] { return single_->LoadsFinishedForTests() > before; }, std::chrono::seconds(60)));
  ASSERT_EQ(view.Photo().Width(), 320);
  EXPECT_TRUE(main.Visible());
  // On the 240-pixel-high photo the bottom edge now lies between 200 and 240: still in the lower
  // part, and inside the photo.
  EXPECT_LE(main.PosY() + main.Height(), 240);
  EXPECT_GT(main.PosY() + main.Height(), 200);

  // A listing that has not answered yet when the frame goes reports nowhere.
  tab.Engine().UpdateTemplatesList();
  single_->DestroyFrame();
  // Events still queued when the frame goes, such as the listing's answer, are delivered here.
  QApplication::processEvents();
}

}  // namespace
}  // namespace vx
