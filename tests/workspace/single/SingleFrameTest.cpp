// The single-photo frame with the real browser beside it: opening zooms, the zoom box, navigation in
// both modes, removing from the selection, the live preview, effects that keep the keys out, turns and
// where the options take effect.
#include "workspace/single/SingleFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/core/OptionsUnit.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/operations/ImageProc.h"
#include "platform/DesktopWallpaper.h"
#include "platform/gui/Dialogs.h"
#include "tests/support/FramePair.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/OptionsTargets.h"
#include "workspace/single/RenderEngine.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using vxtest::WaitFor;

// Stands in for the main window and keeps the last caption the frame sends, so a test can compare
// it with text such as "a.png (800 px X 600 px)". The overload without an argument changes
// nothing, so Caption still holds the caption sent before it.
class CaptionOwner : public IMainWindow {
 public:
  void UpdateCaption(const std::string& caption) override { Caption = caption; }
  void UpdateCaption() override {}
  std::string Caption;
};

// The view's picture as 24-bit rows, for comparing with our own processing.
bool SameRgb(const QImage& a, const QImage& b) {
  // Different sizes return false before any conversion. Equal sizes also ensure that the memcmp
  // below reads the same row length from both images.
  if (a.size() != b.size()) {
    return false;
  }
  // Converting both images to RGB888 lets pictures from different sources be compared, for example
  // the view's rendering and the output of ToImage. It also drops any alpha. Only width × 3 bytes
  // are compared per row, so the padding at the end of a scan line is ignored: at width 801 that
  // is 2403 bytes of a 2404-byte row.
  const QImage x = a.convertToFormat(QImage::Format_RGB888);
  const QImage y = b.convertToFormat(QImage::Format_RGB888);
  for (int row = 0; row < x.height(); ++row) {
    if (std::memcmp(x.constScanLine(row), y.constScanLine(row), static_cast<size_t>(x.width()) * 3) != 0) {
      return false;
    }
  }
  return true;
}

// Copies a three-byte-per-pixel TVxBitmap into a new RGB888 image, swapping the first and third
// byte of each pixel. Bitmap bytes 10, 20, 30 become red 30, green 20, blue 10.
QImage ToImage(TVxBitmap& b) {
  QImage out(b.Width(), b.Height(), QImage::Format_RGB888);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* src = b.GetScanLine(y);
    uint8_t* dst = out.scanLine(y);
    // Our rows are blue, green, red.
    for (int x = 0; x < b.Width(); ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return out;
}

// Does the reverse of ToImage with the same byte swap, so ToImage after FromImage gives back the
// RGB888 form of the input. If Allocate fails, the ASSERT leaves this function early and the
// bitmap is not filled.
void FromImage(const QImage& in, TVxBitmap& b) {
  const QImage img = in.convertToFormat(QImage::Format_RGB888);
  ASSERT_TRUE(b.Allocate(img.width(), img.height(), vx24RGB));
  for (int y = 0; y < img.height(); ++y) {
    const uint8_t* src = img.constScanLine(y);
    uint8_t* dst = b.GetScanLine(y);
    for (int x = 0; x < img.width(); ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
}

class SingleFrameTest : public ::testing::Test {
 protected:
  // The formats are registered before any photo is read. The three photos exist before the browser
  // opens their folder. The constructor waits for exactly three thumbnails, because the tests use
  // indices 0, 1 and 2 for a, b and c. EXPECT is used rather than ASSERT, so a timeout is recorded
  // but the test still runs.
  SingleFrameTest() {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    TOptions::GetOptions().SetDeleteConfirmed(true);
    photos_ = dir_.Path() / "photos";
    fs::create_directories(photos_);
    // A gradient with a plasma of detail, so turns, gamma and enhancement all change something.
    Make("a.png", "800x600", "gradient:red-blue");
    Make("b.png", "4000x3000", "gradient:yellow-navy");
    Make("c.png", "320x240", "gradient:lime-black");
    // The window is larger than a.png (800 × 600), so that photo opens at 100 %. It is smaller
    // than b.png (4000 × 3000), so b opens fitted.
    stack_.resize(1400, 900);
    vxtest::StackFrames(stack_, owner_, browser_, single_);
    TSingleHooks hooks = BrowserServices(*browser_);
    // Only ShowBrowser is replaced; the other services from BrowserServices stay as they are. The
    // count lets tests check how often the frame asked for the browser, and the switch lets them
    // check which widget is current.
    hooks.ShowBrowser = [this] {
      ++browserShown_;
      stack_.setCurrentWidget(browser_);
    };
    single_->SetHooks(std::move(hooks));
    stack_.show();
    browser_->SelectFolder(photos_.string());
    ThumbnailView& view = browser_->ThumbnailViewForTests();
    EXPECT_TRUE(WaitFor([&] { return !view.Filling() && view.ItemCount() == 3; }));
  }
  // The single frame is torn down before the browser, and both before the options are freed. The
  // members are then destroyed in reverse declaration order.
  ~SingleFrameTest() override {
    single_->DestroyFrame();
    browser_->DestroyFrame();
    TOptions::FreeOptions();
  }

  // "-swirl 90" twists the gradient so the pixels vary along both axes. A failing convert is
  // recorded, and the constructor goes on.
  void Make(const std::string& name, const std::string& size, const std::string& fill) {
    EXPECT_EQ(
        vxtest::RunTool({"/usr/bin/convert", "-size", size, fill, "-swirl", "90", (photos_ / name).string()}),
        0);
  }
  std::string Photo(const std::string& name) const { return (photos_ / name).string(); }

  // Opens the browser's thumbnail Index in single mode and waits for the photo.
  void OpenSingle(int index) {
    // The single frame is made current before the load starts, as it would be when the user opens
    // a photo.
    stack_.setCurrentWidget(single_);
    // The counter is read before ShowFrame, so a load that finishes quickly is still caught. The
    // ">" test accepts one or more finished loads.
    const int before = single_->LoadsFinishedForTests();
    single_->ShowFrame(index);
    ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > before; }));
  }
  // The caller must read LoadsFinishedForTests before the action that starts the load; otherwise a
  // fast load is missed and the wait times out.
  void WaitLoad(int before) {
    ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > before; }));
  }
  void WaitIdle() {
    ASSERT_TRUE(WaitFor([&] { return !single_->IsBusy(); }));
  }
  // selectAll makes the typed text replace the box's text instead of adding to it; Return commits
  // the entry.
  void TypeZoom(const QString& text) {
    QLineEdit* edit = single_->ZoomBoxForTests().lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // Pixels shown, once the transition is over.
  QImage Shown() {
    views::ImageView& view = single_->ViewForTests();
    // Waiting for the end of the transition makes the returned picture the settled one rather than
    // a frame from the transition.
    EXPECT_TRUE(WaitFor([&] { return !view.TransitionRunning(); }));
    return view.RenderToImage();
  }

  // The declaration order matters. home_ and dir_ come before the application and the options,
  // which are created with that HOME. The frames stack comes after app_, so it is destroyed before
  // the application.
  vxtest::TempHome home_;
  vxtest::TempDir dir_;
  vxtest::OwnApplication<QApplication> app_;
  CaptionOwner owner_;
  fs::path photos_;
  QStackedWidget stack_;
  TMultiFrame* browser_ = nullptr;
  TSingleFrame* single_ = nullptr;
  int browserShown_ = 0;
};

// The zoom box accepts whole percents with or without a sign, falls back to Fit on anything else,
// and clamps values into the range 1 to 2000.
TEST_F(SingleFrameTest, OpeningZoomsAndTheZoomBoxTakesPercentsWithinTwoThousand) {
  OpenSingle(0);  // a.png, 800 x 600, smaller than the view
  views::ImageView& view = single_->ViewForTests();
  QComboBox& box = single_->ZoomBoxForTests();
  EXPECT_EQ(single_->CurrentFile(), Photo("a.png"));
  EXPECT_EQ(view.Zoom(), 100);
  EXPECT_EQ(box.currentText(), QStringLiteral("100%"));
  EXPECT_EQ(owner_.Caption, "a.png (800 px X 600 px)");
  EXPECT_FALSE(single_->ExifLabelForTests().isHidden()) << "a PNG has no camera data";
  EXPECT_TRUE(single_->ExifTableForTests().isHidden());

  // Right from a.png opens b.png. At 4000 × 3000 it is larger than the view, so the zoom falls
  // below 100 and the box shows its first entry, "Fit".
  int before = single_->LoadsFinishedForTests();
  QTest::keyClick(&view, Qt::Key_Right);  // b.png, 4000 x 3000
  WaitLoad(before);
  EXPECT_EQ(single_->CurrentFile(), Photo("b.png"));
  EXPECT_LT(view.Zoom(), 100);
  EXPECT_EQ(box.currentText(), QStringLiteral("Fit"));
  EXPECT_EQ(box.currentIndex(), 0);
  // The drawn rectangle is the last paint's: paint now, whatever the load on the machine.
  QApplication::processEvents();
  view.viewport()->repaint();
  const QRect drawn = view.DrawnRect();
  EXPECT_TRUE(view.viewport()->rect().contains(drawn)) << "the whole photo is in the view";

  // A Zoom of -1 marks rows that should end fitted. Traced: "250%" gives 250 like "250"; "abc"
  // gives Fit; "5000" is clamped to 2000; "0" is raised to 1, shown as "1%".
  struct Typed {
    QString Text;
    double Zoom;  // -1: fitted
    QString Box;
  } table[] = {{"250", 250, "250%"}, {"250%", 250, "250%"},   {"abc", -1, "Fit"},
               {"75", 75, "75%"},    {"5000", 2000, "2000%"}, {"0", 1, "1%"}};
  for (const Typed& t : table) {
    SCOPED_TRACE(t.Text.toStdString());
    TypeZoom(t.Text);
    // The exact fitted zoom depends on the view's size, so only "below 100 and wholly inside the
    // view" is checked.
    if (t.Zoom < 0) {
      EXPECT_LT(view.Zoom(), 100);
      QApplication::processEvents();
      view.viewport()->repaint();
      EXPECT_TRUE(view.viewport()->rect().contains(view.DrawnRect()));
    } else {
      EXPECT_EQ(view.Zoom(), t.Zoom);
    }
    EXPECT_EQ(box.currentText(), t.Box);
  }
  // The last table row left the zoom at 1 %, the lowest value, so the minus button is disabled.
  EXPECT_FALSE(single_->ZoomMinusForTests().isEnabled()) << "at 1 %";

  // Zooming in step by step stops at 2000 and the plus button goes grey there.
  TypeZoom("1500");
  EXPECT_TRUE(single_->ZoomPlusForTests().isEnabled());
  // From 1500 at most five clicks are allowed; the loop stops as soon as plus is disabled. Each
  // step is checked never to pass 2000. Ctrl+= at the top changes nothing, and Ctrl+- goes below
  // it.
  for (int i = 0; i < 5 && single_->ZoomPlusForTests().isEnabled(); ++i) {
    QTest::mouseClick(&single_->ZoomPlusForTests(), Qt::LeftButton);
    EXPECT_LE(view.Zoom(), 2000);
  }
  EXPECT_EQ(view.Zoom(), 2000);
  EXPECT_EQ(box.currentText(), QStringLiteral("2000%"));
  EXPECT_FALSE(single_->ZoomPlusForTests().isEnabled());
  QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(view.Zoom(), 2000);
  QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_LT(view.Zoom(), 2000);
  // The expected text is built from the zoom truncated to an integer.
  EXPECT_EQ(box.currentText(), QString::fromStdString(std::to_string(static_cast<int>(view.Zoom())) + "%"));
}

TEST_F(SingleFrameTest, NextWrapsInSingleModeStopsInSelectionModeAndCancelsARunningLoad) {
  // Index 2 is c.png, the last photo. Right wraps to index 0 (a.png), and Left from there goes
  // back to c.png.
  OpenSingle(2);  // the last photo of the folder
  views::ImageView& view = single_->ViewForTests();
  int before = single_->LoadsFinishedForTests();
  QTest::keyClick(&view, Qt::Key_Right);
  WaitLoad(before);
  EXPECT_EQ(single_->CurrentFile(), Photo("a.png")) << "wraps to the first";
  EXPECT_EQ(single_->IIndex(), 0);
  before = single_->LoadsFinishedForTests();
  QTest::keyClick(&view, Qt::Key_Left);
  WaitLoad(before);
  EXPECT_EQ(single_->CurrentFile(), Photo("c.png"));

  // Three Next presses at once: each cancels the load before it; the last photo is the one shown.
  before = single_->LoadsFinishedForTests();
  // Space also moves to the next photo. Three presses in a row go from c through a and b back to
  // c. Exactly one more finished load, and width 320, show that only the last load finished, and
  // that the photo shown is c's own.
  const int dropped = view.DroppedIOMessagesForTests();
  QTest::keyClick(&view, Qt::Key_Right);  // a
  QTest::keyClick(&view, Qt::Key_Right);  // b (large)
  QTest::keyClick(&view, Qt::Key_Space);  // c
  WaitLoad(before);
  ASSERT_TRUE(WaitFor([&] { return !single_->IsBusy(); }));
  EXPECT_EQ(single_->CurrentFile(), Photo("c.png"));
  EXPECT_EQ(view.Photo().Width(), 320);
  EXPECT_EQ(single_->LoadsFinishedForTests(), before + 1) << "only the last load finished";
  // The dropped-message counter is only checked not to fall.
  EXPECT_GE(view.DroppedIOMessagesForTests(), dropped);
  EXPECT_FALSE(view.PaintLocked());

  // Selection mode: the strip walks without wrapping.
  before = single_->LoadsFinishedForTests();
  // The vector overload switches to selection mode and shows the thumbnail strip. The test checks
  // this with SingleMode and the strip's visibility.
  single_->ShowFrame({Photo("a.png"), Photo("c.png")});
  WaitLoad(before);
  EXPECT_FALSE(single_->SingleMode());
  EXPECT_TRUE(single_->ThumbPanelForTests().isVisibleTo(single_));
  before = single_->LoadsFinishedForTests();
  QTest::keyClick(&view, Qt::Key_Right);
  WaitLoad(before);
  EXPECT_EQ(single_->CurrentFile(), Photo("c.png"));
  before = single_->LoadsFinishedForTests();
  QTest::keyClick(&view, Qt::Key_Right);
  QTest::keyClick(&view, Qt::Key_Space);
  // One round of events is enough to show that no load starts: the count and the file stay the
  // same, so the strip does not wrap.
  QApplication::processEvents();
  EXPECT_EQ(single_->LoadsFinishedForTests(), before) << "nothing after the last strip photo";
  EXPECT_EQ(single_->CurrentFile(), Photo("c.png"));
  // Back to the browser.
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_EQ(browserShown_, 1);
}

// A photo that cannot be read leaves the view empty, unlocked and ready for the next one.
TEST_F(SingleFrameTest, UnreadablePhotosLeaveTheViewEmptyAndUsable) {
  // There are three ways to fail: wrong content under a PNG name, a name no reader knows, and a
  // missing file. Each is opened first, with a.png after it, so Right must then load a.png
  // normally.
  vxtest::WriteFile(dir_.Path() / "broken.png", "not a picture");
  vxtest::WriteFile(dir_.Path() / "notes.xyz", "no reader for this name");
  stack_.setCurrentWidget(single_);
  for (const char* name : {"broken.png", "notes.xyz", "missing.png"}) {
    SCOPED_TRACE(name);
    const int before = single_->LoadsFinishedForTests();
    single_->ShowFrame(std::vector<std::string>{(dir_.Path() / name).string(), Photo("a.png")});
    // A failed load still counts as finished, so WaitLoad returns. Width 0 is the empty view.
    WaitLoad(before);
    EXPECT_EQ(single_->ViewForTests().Photo().Width(), 0);
    EXPECT_FALSE(single_->ViewForTests().PaintLocked());
    EXPECT_FALSE(single_->IsBusy());
    const int next = single_->LoadsFinishedForTests();
    QTest::keyClick(&single_->ViewForTests(), Qt::Key_Right);
    WaitLoad(next);
    EXPECT_EQ(single_->CurrentFile(), Photo("a.png"));
    // Exactly one more load: the failed photo leaves nothing pending.
    EXPECT_EQ(single_->LoadsFinishedForTests(), next + 1);
    EXPECT_EQ(single_->ViewForTests().Photo().Width(), 800);
  }
}

TEST_F(SingleFrameTest, RemovingFromTheSelectionKeepsFilesAndTheLastOneReturnsToTheBrowser) {
  ThumbnailView& thumbs = browser_->ThumbnailViewForTests();
  // UpdateSelectedFiles copies the view's selection into SelectedFiles, which is then used as the
  // strip's list.
  thumbs.SelectAll();
  browser_->UpdateSelectedFiles();
  ASSERT_EQ(browser_->SelectedFiles().size(), 3u);
  stack_.setCurrentWidget(single_);
  int before = single_->LoadsFinishedForTests();
  single_->ShowFrame(browser_->SelectedFiles());
  WaitLoad(before);
  // The context menu's entry on the first strip photo.
  before = single_->LoadsFinishedForTests();
  // Removing the current photo, a.png, from the selection moves to the next one, b.png. The
  // browser's selection is updated to match.
  single_->RunImageAction(iaDeleteSelection);
  WaitLoad(before);
  EXPECT_EQ(single_->Selection(), (std::vector<std::string>{Photo("b.png"), Photo("c.png")}));
  EXPECT_EQ(single_->CurrentFile(), Photo("b.png"));
  EXPECT_EQ(single_->StripForTests().ItemCount(), 2);
  EXPECT_EQ(browser_->SelectedFiles(), single_->Selection()) << "the browser's selection follows";
  // Delete removes from the selection here, never a file.
  before = single_->LoadsFinishedForTests();
  // In selection mode Delete removes b.png from the list; c.png remains.
  QTest::keyClick(&single_->ViewForTests(), Qt::Key_Delete);
  WaitLoad(before);
  EXPECT_EQ(single_->Selection(), (std::vector<std::string>{Photo("c.png")}));
  EXPECT_EQ(browserShown_, 0);
  // With nothing left there is no load to wait for. The frame returns to the browser at once, and
  // all three files and thumbnails remain.
  single_->RunImageAction(iaDeleteSelection);
  EXPECT_TRUE(single_->Selection().empty());
  EXPECT_EQ(browserShown_, 1);
  EXPECT_EQ(stack_.currentWidget(), browser_);
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    EXPECT_TRUE(fs::exists(photos_ / name)) << name;
  }
  EXPECT_EQ(thumbs.ItemCount(), 3);
}

TEST_F(SingleFrameTest, DeleteInSingleModeRemovesTheFileAndOpensTheNextPhoto) {
  OpenSingle(0);
  int before = single_->LoadsFinishedForTests();
  // Deleting is not finished when the key returns: the frame is busy, and the browser has the one
  // photo at index 0 selected.
  QTest::keyClick(&single_->ViewForTests(), Qt::Key_Delete);
  EXPECT_TRUE(single_->IsBusy());
  EXPECT_EQ(browser_->ThumbnailViewForTests().SelectedCount(), 1);
  EXPECT_EQ(browser_->ThumbnailViewForTests().SelectedIndex(), 0);
  WaitIdle();
  WaitLoad(before);
  EXPECT_FALSE(fs::exists(photos_ / "a.png"));
  EXPECT_EQ(browser_->ThumbnailViewForTests().ItemCount(), 2);
  // After the file is gone there are two thumbnails, and the frame shows whatever the browser now
  // holds at the frame's index.
  EXPECT_EQ(single_->CurrentFile(), browser_->GetImageSinglePath(single_->IIndex()));
  EXPECT_EQ(browserShown_, 0);
}

TEST_F(SingleFrameTest, GammaPreviewEqualsGammaCorrectInsideTheDrawnRectangleOnly) {
  OpenSingle(0);  // 800 x 600 at 100 % in a larger view: black around it
  views::ImageView& view = single_->ViewForTests();
  const QImage plain = Shown();
  const QRect drawn = view.DrawnRect();
  // The view is wider than the 800 × 600 photo, so there are letterbox pixels to check.
  ASSERT_GT(view.viewport()->width(), drawn.width());
  ASSERT_EQ(drawn.size(), QSize(800, 600));

  QSlider& gamma = single_->BarForTests(rbGamma);
  // Traced: slider 150 gives a gamma of 1.5 and the tooltip "1.5". The preview comes from the
  // interface timer, so the picture is taken only once the edit buttons are enabled again.
  gamma.setValue(150);
  EXPECT_EQ(single_->RenderEngine().RenderOptions.Gamma, 1.5);
  EXPECT_EQ(gamma.toolTip(), QStringLiteral("1.5"));
  EXPECT_TRUE(single_->InterfaceTimerForTests().isActive());
  ASSERT_TRUE(WaitFor([&] { return single_->ImageEditButtonsEnabled(); }));
  const QImage preview = view.RenderToImage();

  // The expected preview is the plain drawn part run through GammaCorrect. The second check shows
  // that gamma did change the pixels.
  TVxBitmap part;
  FromImage(plain.copy(drawn), part);
  TImageProc proc;
  proc.SetAttachedVxBitmap(&part);
  proc.GammaCorrect(1.5, {vxcRed, vxcGreen, vxcBlue});
  EXPECT_TRUE(SameRgb(preview.copy(drawn), ToImage(part)));
  EXPECT_FALSE(SameRgb(preview.copy(drawn), plain.copy(drawn)));
  // The letterbox stays black.
  const QImage rgb = preview.convertToFormat(QImage::Format_RGB888);
  for (const QPoint p :
       {QPoint(0, 0), QPoint(drawn.left() - 1, drawn.center().y()),
        QPoint(drawn.right() + 1, drawn.center().y()), QPoint(rgb.width() - 1, rgb.height() - 1)}) {
    // This skips points that fall inside the photo or outside the picture, such as drawn.left() -
    // 1 when the photo starts at x 0.
    if (!drawn.contains(p) && rgb.rect().contains(p)) {
      EXPECT_EQ(rgb.pixel(p) & 0xFFFFFF, 0u) << p.x() << "," << p.y();
    }
  }
  // Temperature bar 30 previews 3000 (gamma back to 1 first); then every bar neutral shows the view's
  // own drawing again.
  gamma.setValue(100);
  // Traced: bar 30 gives a temperature of 3000, and the tooltip says 3000.
  single_->BarForTests(rbTemperature).setValue(30);
  EXPECT_EQ(single_->RenderEngine().RenderOptions.Temperature, 3000);
  EXPECT_EQ(single_->BarForTests(rbTemperature).toolTip(), QStringLiteral("3000"));
  TVxBitmap warm;
  FromImage(plain.copy(drawn), warm);
  TImageProc warmProc;
  warmProc.SetAttachedVxBitmap(&warm);
  warmProc.AdjustTemperature(3000);
  EXPECT_TRUE(SameRgb(view.RenderToImage().copy(drawn), ToImage(warm)));
  // With bar 65 the whole rendering, letterbox included, must equal the plain one.
  single_->BarForTests(rbTemperature).setValue(65);
  EXPECT_TRUE(SameRgb(view.RenderToImage(), plain));
  // The wheel over a focused bar moves it one step and goes no further.
  gamma.setFocus();
  // An angle delta of 120 is one standard wheel notch. It moves the focused bar from 100 to 101,
  // one step and no more.
  QWheelEvent wheel(QPointF(5, 5), gamma.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&gamma, &wheel);
  EXPECT_EQ(gamma.value(), 101);
}

TEST_F(SingleFrameTest, RotateLeftFourTimesGivesTheStartBack) {
  OpenSingle(0);
  views::ImageView& view = single_->ViewForTests();
  TVxBitmap start;
  start.Assign(view.Photo());
  // Each left turn adds 90 degrees: 90, 180, 270, then 0. The width alternates between 600 and
  // 800. start keeps the first pixels for the comparison after four turns.
  for (int i = 0; i < 4; ++i) {
    single_->RotateLeft(true);
    EXPECT_EQ(single_->RenderEngine().RenderOptions.RotationAngle, (i + 1) * 90 % 360);
    EXPECT_EQ(view.Photo().Width(), i % 2 == 0 ? 600 : 800);
  }
  EXPECT_TRUE(SameRgb(ToImage(view.Photo()), ToImage(start)));
  // Turning right from 0 degrees gives 270.
  single_->RotateRight(false);
  EXPECT_EQ(single_->RenderEngine().RenderOptions.RotationAngle, 270);
}

TEST_F(SingleFrameTest, AutoEnhanceRunsOnACopyAndKeysMenuAndDeleteWaitForIt) {
  OpenSingle(1);  // b.png, 4000 x 3000
  views::ImageView& view = single_->ViewForTests();
  TVxBitmap expected;
  // The expected result comes from running AutoImageEnhance1 directly on a copy, with the
  // parameters 60, 20, 25 and 2. The block ends proc before expected is compared.
  expected.Assign(view.Photo());
  {
    TImageProc proc;
    proc.SetAttachedVxBitmap(&expected);
    proc.AutoImageEnhance1(60, 20, 25, 2);
  }
  const uint8_t* shownRows = view.Photo().GetScanLine(0);
  single_->AutoEnhance();
  ASSERT_TRUE(single_->IsBusy());
  EXPECT_TRUE(single_->InputLocked());
  // The view's first row stays at the same address while the effect runs, so the view does not get
  // a new buffer in the meantime.
  EXPECT_EQ(view.Photo().GetScanLine(0), shownRows) << "the view keeps its own photo meanwhile";
  // Right, Delete, Escape and the right button are dropped: the photo belongs to the effect now.
  QTest::keyClick(&view, Qt::Key_Right);
  QTest::keyClick(&view, Qt::Key_Delete);
  QTest::keyClick(&view, Qt::Key_Escape);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &press);
  // None of the dropped inputs take effect: the file, the photo and the browser count stay the
  // same, and the popup menu never opens.
  EXPECT_FALSE(single_->PopupMenuForTests().isVisible());
  WaitIdle();
  EXPECT_EQ(single_->CurrentFile(), Photo("b.png"));
  EXPECT_TRUE(fs::exists(photos_ / "b.png"));
  EXPECT_EQ(browserShown_, 0);
  EXPECT_TRUE(single_->RenderEngine().RenderOptions.AutoEnhance);
  ASSERT_EQ(view.Photo().Width(), 4000);
  EXPECT_TRUE(SameRgb(ToImage(view.Photo()), ToImage(expected)));

  // "None" shows the photo as its file holds it; the auto button stays off.
  const int before = single_->LoadsFinishedForTests();
  // ieNone reloads the photo, so the test waits for a load. The pixels differ from the enhanced
  // ones afterwards.
  single_->SetImageEffect(ieNone);
  WaitLoad(before);
  EXPECT_FALSE(single_->IsBusy());
  EXPECT_FALSE(SameRgb(ToImage(view.Photo()), ToImage(expected)));
  EXPECT_FALSE(single_->findChild<QWidget*>("AEButton")->isEnabled());
}

// The view paints all the time while the worker enhances: it never draws what the worker writes (run
// under the thread sanitizer, this shows any such access).
TEST_F(SingleFrameTest, AutoEnhanceOnA24MegapixelPhotoWhileTheViewRepaintsEveryFiveMilliseconds) {
  const std::string large = (dir_.Path() / "large.png").string();
  // 6000 × 4000 is 24 million pixels, so the worker runs long enough to overlap many timer ticks.
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "6000x4000", "gradient:orange-teal", large}), 0);
  stack_.setCurrentWidget(single_);
  const int before = single_->LoadsFinishedForTests();
  single_->ShowFrame(std::vector<std::string>{large});
  WaitLoad(before);
  views::ImageView& view = single_->ViewForTests();
  ASSERT_EQ(view.Photo().Width(), 6000);
  TVxBitmap expected;
  expected.Assign(view.Photo());
  {
    TImageProc proc;
    proc.SetAttachedVxBitmap(&expected);
    proc.AutoImageEnhance1(60, 20, 25, 2);
  }
  int paints = 0;
  QTimer repaint;
  repaint.setInterval(5);
  // Every 5 ms the GUI thread paints the viewport and renders the view while the worker is
  // enhancing. paints > 0 shows that at least one such paint happened.
  QObject::connect(&repaint, &QTimer::timeout, [&] {
    view.viewport()->repaint();
    view.RenderToImage();
    ++paints;
  });
  repaint.start();
  single_->AutoEnhance();
  ASSERT_TRUE(single_->IsBusy());
  WaitIdle();
  repaint.stop();
  EXPECT_GT(paints, 0);
  EXPECT_TRUE(SameRgb(ToImage(view.Photo()), ToImage(expected)));
}

TEST_F(SingleFrameTest, SelectionModeAppliesTheChosenFixesToEachNewPhoto) {
  stack_.setCurrentWidget(single_);
  int before = single_->LoadsFinishedForTests();
  single_->ShowFrame({Photo("a.png"), Photo("c.png")});
  WaitLoad(before);
  // After the effect, WaitIdle ensures the black-and-white pass has finished before the pixels are
  // sampled.
  single_->SetImageEffect(ieBW);
  WaitIdle();
  // Checks every seventh pixel in both directions; for 800 × 600 that is 115 × 86 points. Any
  // point whose red, green and blue differ makes it false.
  auto grey = [&] {
    const QImage img = ToImage(single_->ViewForTests().Photo());
    for (int y = 0; y < img.height(); y += 7) {
      for (int x = 0; x < img.width(); x += 7) {
        const QRgb p = img.pixel(x, y);
        if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) {
          return false;
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(grey());
  before = single_->LoadsFinishedForTests();
  single_->NextImage();
  WaitLoad(before);
  // NextImage loads c.png, and the chosen effect runs again on it, so the test waits for both the
  // load and the busy state.
  WaitIdle();
  EXPECT_EQ(single_->CurrentFile(), Photo("c.png"));
  EXPECT_TRUE(grey()) << "the next photo gets black and white too";
}

// The Exif tab of photos tagged by exiftool; its numbers are read back with exiftool -n.
TEST_F(SingleFrameTest, ExifTabShowsWhatExiftoolWrote) {
  struct Case {
    const char* Exposure;
    const char* HeaderText;
  } cases[] = {{"0.004", "1/250"}, {"2", "2s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Exposure);
    const std::string jpg = (dir_.Path() / (std::string("camera") + c.Exposure + ".jpg")).string();
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "640x480", "gradient:red-blue", jpg}), 0);
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/exiftool", "-q", "-overwrite_original",
                               std::string("-ExposureTime=") + c.Exposure, "-ISO=200", "-FNumber=2.8",
                               "-FocalLength=35", "-Make=Testmaker", "-Model=T1", "-EXIF:Flash#=1", jpg}),
              0);
    std::string iso;
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/exiftool", "-s3", "-n", "-ISO", jpg}, &iso), 0);
    stack_.setCurrentWidget(single_);
    const int before = single_->LoadsFinishedForTests();
    single_->ShowFrame(std::vector<std::string>{jpg});
    WaitLoad(before);
    EXPECT_EQ(owner_.Caption, fs::path(jpg).filename().string() + " (640 px X 480 px)");
    // The label hidden means camera data was found, which is the opposite of the PNG case.
    ASSERT_TRUE(single_->ExifLabelForTests().isHidden());
    const QTreeWidgetItem* header = single_->ExifViewForTests().headerItem();
    // The exiftool output ends with a newline, which is cut off: "200\n" gives index 2 + 1, so
    // "200". Empty output would give npos + 1 = 0, an empty string.
    EXPECT_EQ(header->text(1).toStdString(), "ISO " + iso.substr(0, iso.find_last_not_of("\n") + 1));
    EXPECT_EQ(header->text(2), QStringLiteral("35 mm"));
    EXPECT_EQ(header->text(3), QStringLiteral("-")) << "no bias";
    EXPECT_EQ(header->text(4), QStringLiteral("f/2.8"));
    EXPECT_EQ(header->text(5), QString::fromLatin1(c.HeaderText));
    QTableWidget& table = single_->ExifTableForTests();
    // Finds a row by the name in column 1 and returns column 2. "(no row)" makes a missing row
    // show up in the failure message.
    auto value = [&](const char* name) {
      for (int row = 0; row < table.rowCount(); ++row) {
        if (table.item(row, 1) != nullptr && table.item(row, 1)->text() == QLatin1String(name)) {
          return table.item(row, 2)->text();
        }
      }
      return QStringLiteral("(no row)");
    };
    EXPECT_EQ(value("Camera Make"), QStringLiteral("Testmaker"));
    EXPECT_EQ(value("Camera Model"), QStringLiteral("T1"));
    EXPECT_EQ(value("Flash"), QStringLiteral("Fired"));
    EXPECT_EQ(value("GPS info"), QStringLiteral("None"));
  }
}

TEST_F(SingleFrameTest, OptionsApplyAtOnceAndTheRefillWaitsForTheBrowsersTask) {
  TOptionsTargets targets = FrameOptionsTargets(*browser_, *single_);
  targets.SetZoomFilter(rfBicubic);
  EXPECT_EQ(single_->ViewForTests().ZoomFilter(), rfBicubic);
  // The browser's cache follows; the invisible thumbnails it keeps and the strip's cache keep their
  // start-up values.
  const ThumbnailView& strip = single_->StripForTests();
  const int kept = browser_->ThumbnailViewForTests().InvisibleKept();
  const int stripSize = strip.CacheSize();
  const int stripKept = strip.InvisibleKept();
  const bool stripDisk = strip.CacheOnDisk();
  // 77 must differ from the strip's size, or the check that the strip keeps its size could not
  // tell the two apart.
  ASSERT_NE(stripSize, 77);
  targets.SetThumbnailCache(77, !stripDisk);
  EXPECT_EQ(browser_->ThumbnailViewForTests().CacheSize(), 77);
  EXPECT_EQ(browser_->ThumbnailViewForTests().CacheOnDisk(), !stripDisk);
  EXPECT_EQ(browser_->ThumbnailViewForTests().InvisibleKept(), kept);
  EXPECT_EQ(strip.CacheSize(), stripSize);
  EXPECT_EQ(strip.InvisibleKept(), stripKept);
  EXPECT_EQ(strip.CacheOnDisk(), stripDisk);

  // A task runs in the browser: its end step works on the thumbnails it started with.
  ThumbnailView& thumbs = browser_->ThumbnailViewForTests();
  // A nonzero id means the task is open. While it is open, the new file and both refill requests
  // must not change the thumbnails; ten rounds of up to 20 ms give a refill time to show up if it
  // happens.
  const uint64_t task = browser_->ShowProgressPanel("Moving files", ptMove);
  ASSERT_NE(task, 0u);
  Make("d.png", "64x48", "gradient:white-black");
  targets.RefillThumbnails();
  targets.RefillThumbnails();
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(thumbs.ItemCount(), 3) << "no refill under the task";
  TProgressReport end;
  end.TaskId = task;
  end.Value = 100;
  end.Final = true;
  // The final report closes the task. After that the refill requested earlier runs and finds
  // d.png, giving four thumbnails.
  ASSERT_TRUE(browser_->Protocol().Report(rrProgress, end));
  ASSERT_TRUE(WaitFor([&] { return !thumbs.Filling() && thumbs.ItemCount() == 4; }));
  // Idle: at once.
  fs::remove(photos_ / "d.png");
  // With no task open, the refill runs immediately and d.png's removal brings the count back to
  // three.
  targets.RefillThumbnails();
  ASSERT_TRUE(WaitFor([&] { return !thumbs.Filling() && thumbs.ItemCount() == 3; }));
}

// A desktop that cannot be told about a wallpaper: the user hears that nothing changed.
TEST_F(SingleFrameTest, WallpaperThatCannotBeSetIsTold) {
  OpenSingle(0);
  const char* old = std::getenv("XDG_CURRENT_DESKTOP");
  // The value is copied because setenv may overwrite the string that getenv returned.
  const std::string saved = old ? old : "";
  setenv("XDG_CURRENT_DESKTOP", "NoSuchDesktop", 1);
  platform::ScriptedDialogs script;
  QAction* wallpaper = nullptr;
  for (QAction* action : single_->PopupMenuForTests().actions()) {
    if (action->text() == QStringLiteral("Set as wallpaper")) {
      wallpaper = action;
    }
  }
  ASSERT_NE(wallpaper, nullptr);
  wallpaper->trigger();
  // The variable is restored before the assertions, so a failing ASSERT does not leave the
  // environment changed.
  if (old) {
    setenv("XDG_CURRENT_DESKTOP", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  // ScriptedDialogs records each message instead of showing it. Exactly one warning with
  // kWallpaperNotSet must have been asked.
  ASSERT_EQ(script.Asked.size(), 1u);
  EXPECT_EQ(script.Asked[0].Type, platform::mtWarning);
  EXPECT_EQ(script.Asked[0].Text.toStdString(), kWallpaperNotSet);
}

}  // namespace
}  // namespace vx
