// What a person sees of the photo view: the real widget on an X server (Xvfb), grabbed from the screen
// and checked by pixel, at Fit and at 100 %.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/OwnScreen.h"
#include "tests/views/ImageViewTestSupport.h"
#include "views/ImageView.h"

namespace vxtest {
namespace {

using namespace vx;
using vx::views::ImageView;

constexpr const char* kChildFlag = "VX_IMAGEVIEW_XVFB_CHILD";

class ImageViewScreenTest : public ImageViewFixture {};

struct Probe {
  int x;
  int y;
  TRGB colour;
  const char* what;
};

const TRGB kRed{0, 0, 255};
const TRGB kGreen{0, 255, 0};
const TRGB kBlue{255, 0, 0};
const TRGB kWhite{255, 255, 255};
const TRGB kBlack{0, 0, 0};

void CheckScreen(const QImage& Grab, std::initializer_list<Probe> Probes) {
  for (const Probe& p : Probes) {
    EXPECT_EQ(At(Grab, p.x, p.y), p.colour)
        << p.what << " at " << p.x << "," << p.y << ": " << Text(At(Grab, p.x, p.y));
  }
}

// Runs on an Xvfb display as a child of itself; the parent only starts it and reads its verdict.
TEST_F(ImageViewScreenTest, FourQuadrantsAtFitAndAt100) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "ImageViewScreenTest.FourQuadrantsAtFitAndAt100",
                           {"640x480x24", false});
    return;
  }

  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ImageView view;
  view.setWindowFlags(Qt::FramelessWindowHint);
  view.move(0, 0);
  view.resize(300, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, vxtest::kOtherProgramWaitMs));
  TVxBitmap photo;
  MakePicture(photo, 200, 100, [](int x, int y) { return Quadrant(x, y, 200, 100); });
  view.SetLayer0Bitmap(photo);

  const auto grab = [&view] {
    view.viewport()->repaint();
    QApplication::processEvents();
    QApplication::sync();
    const QPoint at = view.viewport()->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 300, 300).toImage();
  };

  // Fit: 300 x 150 from y = 75, black above and below.
  view.Fit();
  QImage screen = grab();
  ASSERT_EQ(screen.size(), QSize(300, 300));
  CheckScreen(screen, {{75, 112, kRed, "red"},
                       {225, 112, kGreen, "green"},
                       {75, 187, kBlue, "blue"},
                       {225, 187, kWhite, "white"},
                       {150, 30, kBlack, "letterbox above"},
                       {150, 270, kBlack, "letterbox below"},
                       {5, 74, kBlack, "last row above"},
                       {5, 75, kRed, "first photo row"},
                       {295, 224, kWhite, "last photo row"},
                       {295, 225, kBlack, "first row below"}});

  // 100 %: 200 x 100 centred at (50, 100), black all round.
  view.SetZoom(100);
  screen = grab();
  CheckScreen(screen, {{100, 125, kRed, "red"},
                       {200, 125, kGreen, "green"},
                       {100, 175, kBlue, "blue"},
                       {200, 175, kWhite, "white"},
                       {49, 150, kBlack, "left of the photo"},
                       {50, 150, kBlue, "photo's first column"},
                       {250, 150, kBlack, "right of the photo"},
                       {150, 99, kBlack, "above the photo"},
                       {150, 200, kBlack, "below the photo"}});
}

}  // namespace
}  // namespace vxtest
