// What a person sees of a watermark added in the Watermarks tab: the real windows on an X server of
// their own (Xvfb), the photo view grabbed from the screen and checked by pixel.
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/OptionsUnit.h"
#include "platform/gui/GuiDispatcher.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/TempHome.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/WEngineUnit.h"

namespace vx {
namespace {

// When this environment flag is absent, the test reruns itself on its own screen with the flag set
// and returns. Only the rerun does the work.
constexpr const char* kChildFlag = "VX_WATERMARK_XVFB_CHILD";

// Allows five levels per channel, so only almost pure yellow counts. Edge pixels of the lettering
// that blend with the blue-grey photo fall outside this test.
bool Yellow(QRgb c) {
  return qRed(c) >= 250 && qGreen(c) >= 250 && qBlue(c) <= 5;
}

TEST(TemplateScreen, YellowTestAtTheLowerRightOnly) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "TemplateScreen.YellowTestAtTheLowerRightOnly",
                           {"1024x768x24", false});
    return;
  }

  vxtest::GuiApp app;
  // The grab below reads real screen pixels, so the test requires the xcb platform.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  vxtest::TempHome home;
  // The template folder is created under the temporary home before the tab is built.
  std::filesystem::create_directories(TOptions::GetOptions().TemplateDataFolder());
  platform::GuiDispatcher dispatcher;
  QWidget window;
  window.setWindowFlags(Qt::FramelessWindowHint);
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new views::ImageView;
  view->setFixedSize(400, 300);
  layout->addWidget(view);
  auto* tab = new TWatermarkTab(view, dispatcher);
  layout->addWidget(tab);
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, vxtest::kOtherProgramWaitMs));
  TVxBitmap photo;
  vxtest::MakePhoto(photo, 400, 300, RGBColor(40, 60, 90));
  view->SetLayer0Bitmap(photo);
  view->SetZoom(100);
  // Waits until the engine reports Listed before a watermark is added to its current template.
  ASSERT_TRUE(vxtest::WaitFor([&] { return tab->Engine().Listed(); }));

  TWatermarkOptions o = vxtest::DejaVuText("TEST", 40);
  o.TextFont.Color = RGBColor(255, 255, 0);
  o.TextOpasity = 256;
  o.Shadow = false;
  o.PositionZone = wpRightBottom;
  o.PosX = 10;
  o.PosY = 10;
  tab->Engine().CurrentTemplate()->AddWatermark(o);
  EXPECT_TRUE(tab->OptionsForm().isVisible());
  EXPECT_EQ(tab->OptionsForm().windowTitle(), "Text watermark");

  view->viewport()->repaint();
  QApplication::processEvents();
  QApplication::sync();
  // Grabs the viewport's 400 x 300 area from the screen at its global position. What is checked is
  // therefore what the X server shows.
  const QPoint at = view->viewport()->mapToGlobal(QPoint(0, 0));
  const QImage grab = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 400, 300).toImage();
  ASSERT_EQ(grab.size(), QSize(400, 300));
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (Yellow(grab.pixel(x, y))) {
        (x >= 200 && y >= 150 && x < 390 && y < 290 ? inside : outside)++;
      }
    }
  }
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace vx
