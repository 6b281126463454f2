// What a person sees of the single-photo frame: the real frame in a window on an X server (Xvfb) of its
// own, with the Exif tab open, grabbed from the screen and checked by pixel.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/ScreenGrab.h"
#include "tests/support/TempHome.h"
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildFlag = "VX_SINGLEFRAME_XVFB_CHILD";

class NullOwner : public IMainWindow {
 public:
  void UpdateCaption(const std::string&) override {}
  void UpdateCaption() override {}
};

// What a test needs in its screen child: its own HOME and folder, the application on the X server and
// the formats; the settings go before the HOME does.
class ScreenChild {
 public:
  ScreenChild() : app_(argc_, argv_) {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    TOptions::GetOptions();
  }
  ~ScreenChild() { TOptions::FreeOptions(); }
  const fs::path& Dir() const { return dir_.Path(); }

 private:
  vxtest::TempHome home_;
  vxtest::TempDir dir_;
  int argc_ = 1;
  char arg0_[5] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QApplication app_;
};

// The browser and the single-photo frame in one window, as the main window holds them.
struct Frames {
  Frames() : browser(new TMultiFrame(&window)), single(new TSingleFrame(&window)) {
    window.addWidget(browser);
    window.addWidget(single);
    browser->InitializeFrame(owner);
    single->InitializeFrame(owner);
    single->SetHooks(BrowserServices(*browser));
  }
  ~Frames() {
    single->DestroyFrame();
    browser->DestroyFrame();
  }
  NullOwner owner;
  QStackedWidget window;
  TMultiFrame* browser;
  TSingleFrame* single;
};

// A W x H photo of four quadrants: red, green over blue, white.
void WriteQuadrants(const fs::path& File, int W, int H) {
  const std::string half = std::to_string(W / 2) + "x" + std::to_string(H / 2);
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "(", "-size", half, "xc:red", "xc:lime", "+append", ")", "(",
                             "-size", half, "xc:blue", "xc:white", "+append", ")", "-append", File.string()}),
            0);
}
constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// The screen as the X server shows it, once View has painted.
QImage GrabScreen(views::ImageView& View) {
  return vxtest::GrabScreen(*View.viewport());
}

// The colours of the four quadrants of a photo as the screen shows it inside Drawn (in screen
// coordinates): top left, top right, bottom left, bottom right.
std::array<QRgb, 4> Quadrants(const QImage& Screen, const QRect& Drawn) {
  std::array<QRgb, 4> out{};
  const double f[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  for (int i = 0; i < 4; ++i) {
    out[static_cast<size_t>(i)] = Screen.pixel(Drawn.left() + static_cast<int>(f[i][0] * Drawn.width()),
                                               Drawn.top() + static_cast<int>(f[i][1] * Drawn.height())) &
                                  0xFFFFFF;
  }
  return out;
}

TEST(SingleFrameScreenTest, FourQuadrantPhotoFittedWithTheExifTabOpen) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "SingleFrameScreenTest.FourQuadrantPhotoFittedWithTheExifTabOpen",
                           {"1280x800x24", false});
    return;
  }
  ScreenChild child;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // 1200 x 900, larger than the view, so it opens fitted.
  const fs::path photo = child.Dir() / "quadrants.png";
  WriteQuadrants(photo, 1200, 900);
  Frames frames;
  TSingleFrame* single = frames.single;
  frames.window.setWindowFlags(Qt::FramelessWindowHint);
  frames.window.move(0, 0);
  frames.window.resize(1200, 760);
  frames.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frames.window, vxtest::kOtherProgramWaitMs));
  single->ShowFrame(std::vector<std::string>{photo.string()});
  single->TabsForTests().setCurrentIndex(2);
  views::ImageView& view = single->ViewForTests();
  vxtest::WaitFor([&] { return single->LoadsFinishedForTests() != 0 && !view.TransitionRunning(); });
  ASSERT_EQ(single->LoadsFinishedForTests(), 1);
  const QImage screen = GrabScreen(view);
  const QRect drawn = view.DrawnRect();
  ASSERT_GT(drawn.width(), 100);
  const QPoint origin = view.viewport()->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(Quadrants(screen, drawn.translated(origin)), (std::array<QRgb, 4>{kRed, kGreen, kBlue, kWhite}));
  // The view is wider than the fitted photo: black beside it.
  if (drawn.left() > 2) {
    EXPECT_EQ(screen.pixel(origin + QPoint(1, drawn.center().y())) & 0xFFFFFF, 0u);
  }
  EXPECT_EQ(single->ZoomBoxForTests().currentText(), QStringLiteral("Fit"));
  EXPECT_TRUE(single->ZoomBoxForTests().isVisible());
  EXPECT_TRUE(single->ExifLabelForTests().isVisible()) << "the Exif tab is the one shown";
}

// A landscape and a portrait photo opened at Fit, turned right and then left through the view's menu:
// after each turn the whole photo lies inside the view (the zoom box still says Fit, no scroll bar), and
// the screen shows its four quadrants turned with it and black around it.
TEST(SingleFrameScreenTest, FittedPhotoStaysInsideTheViewAfterEveryTurn) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "SingleFrameScreenTest.FittedPhotoStaysInsideTheViewAfterEveryTurn",
                           {"1280x800x24", true});
    return;
  }
  ScreenChild child;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // Both larger than the view, so both open fitted.
  const fs::path photos = child.Dir() / "photos";
  fs::create_directories(photos);
  WriteQuadrants(photos / "a-landscape.png", 1600, 900);
  WriteQuadrants(photos / "b-portrait.png", 900, 1600);
  Frames frames;
  TSingleFrame* single = frames.single;
  frames.window.resize(1100, 700);
  frames.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frames.window, vxtest::kOtherProgramWaitMs));
  frames.browser->SelectFolder(photos.string());
  ThumbnailView& thumbs = frames.browser->ThumbnailViewForTests();
  ASSERT_TRUE(vxtest::WaitFor([&] { return !thumbs.Filling() && thumbs.ItemCount() == 2; }));
  views::ImageView& view = single->ViewForTests();
  QAction* turn[2] = {nullptr, nullptr};
  for (QAction* a : single->PopupMenuForTests().actions()) {
    turn[0] = a->text() == QStringLiteral("Rotate Right") ? a : turn[0];
    turn[1] = a->text() == QStringLiteral("Rotate Left") ? a : turn[1];
  }
  ASSERT_TRUE(turn[0] != nullptr && turn[1] != nullptr);
  for (int index : {0, 1}) {
    SCOPED_TRACE(index == 0 ? "landscape" : "portrait");
    frames.window.setCurrentWidget(single);
    const int before = single->LoadsFinishedForTests();
    single->ShowFrame(index);
    ASSERT_TRUE(vxtest::WaitFor(
        [&] { return single->LoadsFinishedForTests() > before && !view.TransitionRunning(); }));
    ASSERT_EQ(single->ZoomBoxForTests().currentText(), QStringLiteral("Fit"));
    // Opened, turned right, turned left again: the quadrants as each shows them.
    const char* steps[3] = {"opened", "turned right", "turned left"};
    const std::array<QRgb, 4> seen[3] = {
        {kRed, kGreen, kBlue, kWhite}, {kBlue, kRed, kWhite, kGreen}, {kRed, kGreen, kBlue, kWhite}};
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(steps[step]);
      if (step > 0) {
        ASSERT_TRUE(turn[step - 1]->isEnabled());
        turn[step - 1]->trigger();
      }
      vxtest::RunEventsFor(std::chrono::milliseconds(100));
      const QImage screen = GrabScreen(view);
      EXPECT_EQ(single->ZoomBoxForTests().currentText(), QStringLiteral("Fit"));
      EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
      EXPECT_FALSE(view.verticalScrollBar()->isVisible());
      const QRect port = view.viewport()->rect();
      const QRect drawn = view.DrawnRect();
      // The whole photo at the view's zoom is what is drawn, and the view holds it.
      const QSize whole(static_cast<int>(std::lround(view.Photo().Width() * view.Zoom() / 100)),
                        static_cast<int>(std::lround(view.Photo().Height() * view.Zoom() / 100)));
      EXPECT_LE(std::abs(drawn.width() - whole.width()) + std::abs(drawn.height() - whole.height()), 2)
          << "drawn " << drawn.width() << "x" << drawn.height() << " of " << whole.width() << "x"
          << whole.height();
      EXPECT_TRUE(port.contains(drawn)) << "drawn at " << drawn.x() << "," << drawn.y();
      // Fitted: it touches two opposite sides of the view.
      EXPECT_TRUE(drawn.width() >= port.width() - 2 || drawn.height() >= port.height() - 2);
      const QPoint origin = view.viewport()->mapToGlobal(QPoint(0, 0));
      EXPECT_EQ(Quadrants(screen, drawn.translated(origin)), seen[step]);
      // Black beside the photo on the two sides it leaves free.
      const bool tall = drawn.height() * port.width() > drawn.width() * port.height();
      for (const QPoint& p :
           {tall ? QPoint(drawn.left() - 3, drawn.center().y()) : QPoint(drawn.center().x(), drawn.top() - 3),
            tall ? QPoint(drawn.right() + 3, drawn.center().y())
                 : QPoint(drawn.center().x(), drawn.bottom() + 3)}) {
        EXPECT_EQ(screen.pixel(origin + p) & 0xFFFFFF, 0u) << "at " << p.x() << "," << p.y();
      }
      std::printf("[ pixels   ] %s, %s: photo drawn %dx%d at %d,%d in a view of %dx%d\n",
                  index == 0 ? "landscape" : "portrait", steps[step], drawn.width(), drawn.height(),
                  drawn.x(), drawn.y(), port.width(), port.height());
    }
  }
}

}  // namespace
}  // namespace vx
