// What a person sees of the single-photo frame: the real frame in a window on an X server (Xvfb) of its
// own, with the Exif tab open, grabbed from the screen and checked by pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/TempHome.h"
#include "views/ImageView.h"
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

}  // namespace
}  // namespace vx
