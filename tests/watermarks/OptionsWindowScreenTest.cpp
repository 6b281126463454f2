// The watermark options window as openbox shows it on an X server of its own: the shadow's switch on the
// caption bar, grabbed from the screen and read by pixel.
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/core/Additional.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/ScreenGrab.h"
#include "tests/support/TempHome.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/WOptionsUnit.h"

namespace vx {
namespace {

constexpr const char* kChildFlag = "VX_WOPTIONS_XVFB_CHILD";

// The dark pixels inside the box's check indicator (its frame left out), as the screen shows it.
int InkInIndicator(QCheckBox& box) {
  const QImage screen = vxtest::GrabScreen(box);
  QStyleOptionButton option;
  option.initFrom(&box);
  const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
  const QRect inside = indicator.adjusted(2, 2, -2, -2).translated(box.mapToGlobal(QPoint(0, 0)));
  int ink = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      ink += qGray(screen.pixel(x, y)) < 128 ? 1 : 0;
    }
  }
  return ink;
}

// The text watermark's shadow switch shows a tick when the shadow is on and none when it is off, set
// from the watermark and by a click alike.
TEST(OptionsWindowScreen, ShadowSwitchShowsATickOnlyWhenOn) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "OptionsWindowScreen.ShadowSwitchShowsATickOnlyWhenOn",
                           {"1024x768x24", true});
    return;
  }
  vxtest::GuiApp app;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The program's own style.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  vxtest::TempHome home;
  // Its owner, as in the program: the window it stays beside.
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, vxtest::kOtherProgramWaitMs))
      << "the owner window was never shown on the screen";
  TWOptionsForm form(&owner);
  TWatermarkOptions o = DefaultWatermarkOptions(wtText);
  o.Shadow = true;
  form.SetOptions(o);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, vxtest::kOtherProgramWaitMs))
      << "the options window was never shown on the screen";
  vxtest::RunEventsFor(std::chrono::milliseconds(200));
  QCheckBox& box = *form.WSEnableBox;
  ASSERT_TRUE(box.isVisible());
  EXPECT_EQ(box.size(), QSize(16, 16));

  const int onFromOptions = InkInIndicator(box);
  o.Shadow = false;
  form.SetOptions(o);
  const int offFromOptions = InkInIndicator(box);
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.rect().center());
  ASSERT_TRUE(box.isChecked());
  const int onByClick = InkInIndicator(box);
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.rect().center());
  ASSERT_FALSE(box.isChecked());
  const int offByClick = InkInIndicator(box);
  std::printf("[ pixels   ] dark pixels in the switch: on %d, off %d; clicked on %d, off %d\n", onFromOptions,
              offFromOptions, onByClick, offByClick);
  EXPECT_GE(onFromOptions, 6) << "no tick while the shadow is on";
  EXPECT_GE(onByClick, 6) << "no tick after a click turned the shadow on";
  EXPECT_EQ(offFromOptions, 0) << "ink while the shadow is off";
  EXPECT_EQ(offByClick, 0) << "ink after a click turned the shadow off";
}

}  // namespace
}  // namespace vx
