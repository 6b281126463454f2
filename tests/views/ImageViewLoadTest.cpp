// Loads into the photo view on its I/O thread: progress and one end, a second open while the first
// runs, the paint lock and the cross-dissolve around a load, and a view destroyed mid-load. Run under
// the thread sanitizer as well.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/views/ImageViewTestSupport.h"
#include "views/ImageView.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;
using namespace vx;
using vx::views::ImageView;

class ImageViewLoadTest : public ImageViewFixture {
 protected:
  void SetUp() override {
    FreeFormatRegistry();
    ASSERT_TRUE(RegisterDefaultFileFormats());
    RegisterBuiltInFormatCodecs();
    SealFormatRegistry();
    // 6000 x 4000 in four quadrants, written by ImageMagick.
    big_ = dir_.Path() / "big.jpg";
    small_ = dir_.Path() / "small.jpg";
    ASSERT_EQ(
        RunTool({"convert", "-size", "3000x2000", "xc:red", "xc:lime", "+append", "(", "-size", "3000x2000",
                 "xc:blue", "xc:white", "+append", ")", "-append", "-quality", "90", big_.string()}),
        0);
    ASSERT_EQ(RunTool({"convert", "-size", "64x48", "xc:#808080", small_.string()}), 0);
  }

  void TearDown() override { FreeFormatRegistry(); }

  // Records what the view's I/O object reports on the GUI thread.
  void Watch(ImageView& View) {
    View.IO().SetOnProgress([this](void*, int per) { progress_.push_back(per); });
    View.IO().SetOnFinishWork(
        [this, &View](void*) { ends_.push_back(QSize(View.Photo().Width(), View.Photo().Height())); });
  }

  TempDir dir_;
  fs::path big_;
  fs::path small_;
  std::vector<int> progress_;
  std::vector<QSize> ends_;
};

// The call returns before the photo is read; the percentages rise, the last is 100, and exactly one end
// comes, by which time layer 0 holds the photo. The reading buffer is never the one on screen.
TEST_F(ImageViewLoadTest, ProgressRisesThenOneEnd) {
  ImageView view;
  view.resize(300, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, vxtest::kWallBackstopMs));
  Watch(view);
  EXPECT_NE(view.CurrentVxBitmap(), &view.Photo());
  view.LoadFromFile(big_);
  EXPECT_TRUE(view.Photo().IsEmpty());
  ASSERT_TRUE(SpinUntil([&] { return !ends_.empty(); }));
  SpinFor(300);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0], QSize(6000, 4000));
  EXPECT_FALSE(view.IO().Aborting());
  ASSERT_GE(progress_.size(), 3u);
  for (size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_GT(progress_[i], progress_[i - 1]) << "at " << i;
  }
  EXPECT_EQ(progress_.back(), 100);
  EXPECT_EQ(view.DroppedIOMessagesForTests(), 0);

  view.Fit();
  const QImage shown = view.RenderToImage();
  EXPECT_DOUBLE_EQ(view.Zoom(), 5);
  const TRGB red = At(shown, 75, 50);
  const TRGB white = At(shown, 225, 150);
  EXPECT_GT(red.r, 240);
  EXPECT_LT(red.g, 16);
  EXPECT_GT(white.b, 240);
  EXPECT_GT(white.g, 240);
}

// A second open while the first runs stops the first: only the second's end is handled and the view
// shows the second photo, whether the first had only begun or was well into its rows.
TEST_F(ImageViewLoadTest, SecondOpenDuringTheFirstHandlesOnlyTheSecond) {
  for (bool waitForRows : {false, true}) {
    SCOPED_TRACE(waitForRows ? "first load under way" : "first load just asked for");
    progress_.clear();
    ends_.clear();
    ImageView view;
    view.resize(200, 200);
    view.show();
    Watch(view);
    view.LoadFromFile(big_);
    const uint32_t first = view.CurrentWorkId();
    if (waitForRows) {
      ASSERT_TRUE(SpinUntil([&] { return !progress_.empty() && progress_.back() > 0; }));
    }
    view.LoadFromFile(small_);
    EXPECT_NE(view.CurrentWorkId(), first);
    ASSERT_TRUE(SpinUntil([&] { return !ends_.empty(); }));
    SpinFor(300);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0], QSize(64, 48));
    EXPECT_EQ(view.Photo().Width(), 64);
    EXPECT_GE(view.DroppedIOMessagesForTests(), 1) << "the first load's end came and was dropped";
  }
}

// Around a load as the single-photo frame does it: painting locked keeps the old picture on screen
// while the new one arrives; after the unlock the new one shows, with the old fading out over it.
TEST_F(ImageViewLoadTest, PaintLockAndCrossDissolveAroundALoad) {
  ImageView view;
  view.resize(120, 80);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, vxtest::kWallBackstopMs));
  Watch(view);
  TVxBitmap old;
  MakePicture(old, 120, 80, [](int, int) { return TRGB{255, 0, 0}; });
  view.SetLayer0Bitmap(old);
  view.SetZoom(100);
  (void)view.viewport()->grab();

  view.LockPaint();
  view.PrepareTransition();
  view.LoadFromFile(small_);
  ASSERT_TRUE(SpinUntil([&] { return !ends_.empty(); }));
  view.Fit();
  EXPECT_EQ(At(view.viewport()->grab().toImage(), 60, 40), (TRGB{255, 0, 0})) << "painting is locked";
  view.UnlockPaint();
  view.RunTransition(200);
  EXPECT_TRUE(view.TransitionRunning());
  const TRGB during = At(view.viewport()->grab().toImage(), 60, 40);
  EXPECT_GE(during.b, 128) << "the old picture fades over the new";
  ASSERT_TRUE(SpinUntil([&] {
    (void)view.viewport()->grab();
    return !view.TransitionRunning();
  }));
  const TRGB after = At(view.viewport()->grab().toImage(), 60, 40);
  EXPECT_NEAR(after.r, 128, 2);
  EXPECT_NEAR(after.b, 128, 2);
}

// A name no reader takes ends at once: the finish step with Aborting set, no thread, an empty photo
// instead of the previous one; the next good load is not hindered.
TEST_F(ImageViewLoadTest, RefusedLoadEndsAtOnceAndEmptiesThePhoto) {
  ImageView view;
  Watch(view);
  TVxBitmap old;
  MakePicture(old, 10, 10, [](int, int) { return TRGB{1, 2, 3}; });
  view.SetLayer0Bitmap(old);
  const fs::path odd = dir_.Path() / "notes.unknownext";
  WriteFile(odd, "not a picture");
  view.LoadFromFile(odd);
  EXPECT_TRUE(view.IO().Aborting());
  EXPECT_TRUE(view.Photo().IsEmpty());
  EXPECT_EQ(ends_.size(), 1u);
  view.LoadFromFile(small_);
  ASSERT_TRUE(SpinUntil([&] { return ends_.size() == 2; }));
  EXPECT_EQ(ends_[1], QSize(64, 48));
  EXPECT_FALSE(view.IO().Aborting());
}

// Destroying the view while a load runs cancels and joins it; nothing arrives afterwards.
TEST_F(ImageViewLoadTest, DestroyedMidLoad) {
  {
    ImageView view;
    Watch(view);
    view.LoadFromFile(big_);
    ASSERT_TRUE(SpinUntil([&] { return !progress_.empty(); }));
  }
  SpinFor(200);
  EXPECT_TRUE(ends_.empty());
}

}  // namespace
}  // namespace vxtest
