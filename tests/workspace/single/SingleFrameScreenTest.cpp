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

TEST(SingleFrameScreenTest, FourQuadrantPhotoFittedWithTheExifTabOpen) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "SingleFrameScreenTest.FourQuadrantPhotoFittedWithTheExifTabOpen",
                           {"1280x800x24", false});
    return;
  }

  vxtest::TempHome home;
  vxtest::TempDir dir;
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  TOptions::GetOptions();
  // Red, green over blue, white: 1200 x 900, larger than the view, so it opens fitted.
  const std::string photo = (dir.Path() / "quadrants.png").string();
  ASSERT_EQ(
      vxtest::RunTool({"/usr/bin/convert", "(", "-size", "600x450", "xc:red", "xc:lime", "+append", ")", "(",
                       "-size", "600x450", "xc:blue", "xc:white", "+append", ")", "-append", photo}),
      0);
  NullOwner owner;
  {
    QStackedWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    auto* browser = new TMultiFrame(&window);
    auto* single = new TSingleFrame(&window);
    window.addWidget(browser);
    window.addWidget(single);
    browser->InitializeFrame(owner);
    single->InitializeFrame(owner);
    window.move(0, 0);
    window.resize(1200, 760);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, vxtest::kWallBackstopMs));
    single->ShowFrame(std::vector<std::string>{photo});
    single->TabsForTests().setCurrentIndex(2);
    views::ImageView& view = single->ViewForTests();
    vxtest::WaitFor([&] { return single->LoadsFinishedForTests() != 0 && !view.TransitionRunning(); });
    ASSERT_EQ(single->LoadsFinishedForTests(), 1);
    view.viewport()->repaint();
    QApplication::processEvents();
    QApplication::sync();
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect drawn = view.DrawnRect();
    ASSERT_GT(drawn.width(), 100);
    const QPoint origin = view.viewport()->mapToGlobal(QPoint(0, 0));
    const QRect onScreen = drawn.translated(origin);
    struct Probe {
      double fx, fy;
      QRgb colour;
      const char* what;
    } probes[] = {{0.25, 0.25, qRgb(255, 0, 0), "red"},
                  {0.75, 0.25, qRgb(0, 255, 0), "green"},
                  {0.25, 0.75, qRgb(0, 0, 255), "blue"},
                  {0.75, 0.75, qRgb(255, 255, 255), "white"}};
    for (const Probe& p : probes) {
      const QPoint at(onScreen.left() + static_cast<int>(p.fx * onScreen.width()),
                      onScreen.top() + static_cast<int>(p.fy * onScreen.height()));
      const QRgb got = screen.pixel(at);
      EXPECT_EQ(got & 0xFFFFFF, p.colour & 0xFFFFFF) << p.what << " at " << at.x() << "," << at.y();
    }
    // The view is wider than the fitted photo: black beside it.
    if (drawn.left() > 2) {
      EXPECT_EQ(screen.pixel(origin + QPoint(1, drawn.center().y())) & 0xFFFFFF, 0u);
    }
    EXPECT_EQ(single->ZoomBoxForTests().currentText(), QStringLiteral("Fit"));
    EXPECT_TRUE(single->ZoomBoxForTests().isVisible());
    EXPECT_TRUE(single->ExifLabelForTests().isVisible()) << "the Exif tab is the one shown";
    single->DestroyFrame();
    browser->DestroyFrame();
  }
  TOptions::FreeOptions();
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

// A landscape and a portrait photo opened at Fit, turned right and then left through the view's menu:
// after each turn the whole photo lies inside the view (the zoom box still says Fit, no scroll bar), and
// the screen shows its four quadrants turned with it and black around it.
TEST(SingleFrameScreenTest, FittedPhotoStaysInsideTheViewAfterEveryTurn) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "SingleFrameScreenTest.FittedPhotoStaysInsideTheViewAfterEveryTurn",
                           {"1280x800x24", true});
    return;
  }
  vxtest::TempHome home;
  vxtest::TempDir dir;
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  TOptions::GetOptions();
  // Red, green over blue, white; both larger than the view, so both open fitted.
  const fs::path photos = dir.Path() / "photos";
  fs::create_directories(photos);
  for (const auto& [name, w, h] : {std::tuple<const char*, int, int>{"a-landscape.png", 1600, 900},
                                   std::tuple<const char*, int, int>{"b-portrait.png", 900, 1600}}) {
    const std::string half = std::to_string(w / 2) + "x" + std::to_string(h / 2);
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "(", "-size", half, "xc:red", "xc:lime", "+append", ")",
                               "(", "-size", half, "xc:blue", "xc:white", "+append", ")", "-append",
                               (photos / name).string()}),
              0);
  }
  const QRgb red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF;
  NullOwner owner;
  {
    QStackedWidget window;
    auto* browser = new TMultiFrame(&window);
    auto* single = new TSingleFrame(&window);
    window.addWidget(browser);
    window.addWidget(single);
    browser->InitializeFrame(owner);
    single->InitializeFrame(owner);
    single->SetHooks(BrowserServices(*browser));
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, vxtest::kWallBackstopMs));
    browser->SelectFolder(photos.string());
    ThumbnailView& thumbs = browser->ThumbnailViewForTests();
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
      window.setCurrentWidget(single);
      const int before = single->LoadsFinishedForTests();
      single->ShowFrame(index);
      ASSERT_TRUE(vxtest::WaitFor(
          [&] { return single->LoadsFinishedForTests() > before && !view.TransitionRunning(); }));
      ASSERT_EQ(single->ZoomBoxForTests().currentText(), QStringLiteral("Fit"));
      // Opened, turned right, turned left again: the quadrants as each shows them.
      const std::array<QRgb, 4> seen[3] = {
          {red, green, blue, white}, {blue, red, white, green}, {red, green, blue, white}};
      for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step == 0 ? "opened" : step == 1 ? "turned right" : "turned left");
        if (step > 0) {
          ASSERT_TRUE(turn[step - 1]->isEnabled());
          turn[step - 1]->trigger();
        }
        vxtest::RunEventsFor(std::chrono::milliseconds(100));
        view.viewport()->repaint();
        QApplication::processEvents();
        QApplication::sync();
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
        EXPECT_TRUE(port.contains(drawn))
            << "drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
            << " in " << port.width() << "x" << port.height();
        // Fitted: it touches two opposite sides of the view.
        EXPECT_TRUE(drawn.width() >= port.width() - 2 || drawn.height() >= port.height() - 2);
        const QImage screen =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint origin = view.viewport()->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(Quadrants(screen, drawn.translated(origin)), seen[step]);
        // Black beside the photo on the two sides it leaves free.
        const bool tall = drawn.height() * port.width() > drawn.width() * port.height();
        const QPoint free[2] = {
            tall ? QPoint(drawn.left() - 3, drawn.center().y()) : QPoint(drawn.center().x(), drawn.top() - 3),
            tall ? QPoint(drawn.right() + 3, drawn.center().y())
                 : QPoint(drawn.center().x(), drawn.bottom() + 3)};
        for (const QPoint& p : free) {
          EXPECT_EQ(screen.pixel(origin + p) & 0xFFFFFF, 0u) << "at " << p.x() << "," << p.y();
        }
        std::printf("[ pixels   ] %s, %s: photo drawn %dx%d at %d,%d in a view of %dx%d\n",
                    index == 0 ? "landscape" : "portrait",
                    step == 0   ? "opened"
                    : step == 1 ? "right"
                                : "left",
                    drawn.width(), drawn.height(), drawn.x(), drawn.y(), port.width(), port.height());
      }
    }
    single->DestroyFrame();
    browser->DestroyFrame();
  }
  TOptions::FreeOptions();
}

}  // namespace
}  // namespace vx
