// The options window: Apply&Hide stores the switches and the autostart entry; closing asks first;
// on a real X server (Xvfb, no tray) the window is shown with its controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <filesystem>

#include "agent/AgentWindow.h"
#include "agent/Autorun.h"
#include "platform/IniFile.h"
#include "platform/gui/Dialogs.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/TempHome.h"

namespace vx::agent {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<TAgentForm> MakeForm(std::vector<std::vector<std::string>>* calls) {
  return std::make_unique<TAgentForm>(
      [calls](const std::vector<std::string>& args) {
        calls->push_back(args);
        return true;
      },
      std::make_unique<platform::FakeCameraDetector>(std::vector<platform::DetectedCamera>{}), true);
}

TEST(AgentWindow, ApplyAndHideStoresSwitchesAndAutostart) {
  vxtest::TempHome home;
  int argc = 1;
  char name[] = "agent";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  platform::ScriptedDialogs dialogs;
  std::vector<std::vector<std::string>> calls;
  auto form = MakeForm(&calls);
  EXPECT_FALSE(form->Start());  // no tray offscreen: the window stays in sight
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->windowTitle(), "Options");
  EXPECT_EQ(form->ApplyButton()->text(), "Apply&&Hide");
  EXPECT_FALSE(form->CameraBox()->isChecked());
  EXPECT_FALSE(form->SDCardBox()->isChecked());

  fs::path ini = home.ConfigDir() / "Vantorix" / "Options.ini";
  struct Case {
    bool camera, flash, autorun;
  } cases[] = {{true, true, true}, {false, true, false}};
  for (const Case& c : cases) {
    form->CameraBox()->setChecked(c.camera);
    form->SDCardBox()->setChecked(c.flash);
    form->AutorunBox()->setChecked(c.autorun);
    QTest::mouseClick(form->ApplyButton(), Qt::LeftButton);
    platform::IniFile file(ini);
    EXPECT_EQ(file.ReadString("Agent Options", "DetectCamera", ""), c.camera ? "True" : "False");
    EXPECT_EQ(file.ReadString("Agent Options", "DetectFlash", ""), c.flash ? "True" : "False");
    EXPECT_EQ(file.ReadString("Agent Options", "Autorun", ""), c.autorun ? "True" : "False");
    EXPECT_EQ(fs::exists(AutostartEntryPath()), c.autorun);
    if (c.autorun) {
      EXPECT_NE(vxtest::ReadFile(AutostartEntryPath()).find(QCoreApplication::applicationFilePath().toStdString()),
                std::string::npos);
    }
    // Without a tray the window only minimises, or it could never come back.
    EXPECT_TRUE(form->isVisible());
    form->showNormal();
  }
  EXPECT_TRUE(dialogs.Asked.empty());

  // An autostart folder that cannot be made: the message and the system's reason.
  fs::remove_all(home.ConfigDir() / "autostart");
  vxtest::WriteFile(home.ConfigDir() / "autostart", "a file");
  form->AutorunBox()->setChecked(true);
  QTest::mouseClick(form->ApplyButton(), Qt::LeftButton);
  ASSERT_EQ(dialogs.Asked.size(), 1u);
  EXPECT_TRUE(dialogs.Asked[0].Text.startsWith(QString::fromUtf8(kAutorunFailed) + "\n"));
  EXPECT_GT(dialogs.Asked[0].Text.size(), QString::fromUtf8(kAutorunFailed).size() + 1);

  // Closing asks; No keeps the agent.
  dialogs.Answers = {platform::mrNo};
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs.Asked.back().Text,
            "Do you want to close Vantorix Agent?\nThis will stop camera and flash detection");
  dialogs.Answers = {platform::mrYes};
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(calls.empty());
}

// Runs again on an X server of its own; the copy there does the grabbing.
TEST(AgentWindowOnX, ShownWithItsControlsWhereNoTrayExists) {
  if (!vxtest::InScreenChild("VX_AGENT_UNDER_XVFB")) {
    vxtest::TempHome home;
    vxtest::RunOnOwnScreen("VX_AGENT_UNDER_XVFB", "AgentWindowOnX.*", {"800x600x24", false});
    return;
  }
  int argc = 1;
  char name[] = "agent";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  std::vector<std::vector<std::string>> calls;
  auto form = MakeForm(&calls);
  EXPECT_FALSE(form->Start());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QTest::qWait(200);
  // In the middle of the screen, not where the server happens to put a new window.
  const QPoint middle = form->screen()->availableGeometry().center();
  EXPECT_LE((form->frameGeometry().center() - middle).manhattanLength(), 4)
      << form->frameGeometry().x() << "," << form->frameGeometry().y();
  EXPECT_EQ(form->AutorunBox()->text(), QStringLiteral("Start agent at login"));
  QImage shot = form->screen()->grabWindow(form->winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  const double scale = shot.width() / double(form->width());
  for (QWidget* w : std::initializer_list<QWidget*>{form->CameraBox(), form->SDCardBox(), form->AutorunBox(),
                                                     form->ApplyButton()}) {
    SCOPED_TRACE(w->objectName().toStdString() + " " + qobject_cast<QAbstractButton*>(w)->text().toStdString());
    ASSERT_TRUE(w->isVisible());
    QRect r(w->mapTo(form.get(), QPoint(0, 0)) * scale, w->size() * scale);
    ASSERT_TRUE(shot.rect().contains(r));
    // Drawn, not blank: the control's box holds more than one colour.
    QRgb first = shot.pixel(r.topLeft());
    bool varied = false;
    for (int y = r.top(); y <= r.bottom() && !varied; ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        if (shot.pixel(x, y) != first) {
          varied = true;
          break;
        }
      }
    }
    EXPECT_TRUE(varied);
  }
}

}  // namespace
}  // namespace vx::agent
