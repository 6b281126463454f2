// The real main program in a private HOME: closing its main window while the single-photo view holds
// unapplied quick fixes asks; Yes keeps the window open while the photo is saved over itself, and the
// next close ends the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/CommandHandler.h"
#include "export/SaveEngine.h"
#include "platform/gui/Dialogs.h"
#include "tests/road/RoadTestSupport.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/TempHome.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/RenderEngine.h"
#include "workspace/single/SingleApply.h"
#include "workspace/single/SingleFrame.h"

// Defined by the real program's source, compiled into the test under this name.
int VantorixProgramMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Filled in by Drive during the program run and checked by the test once the program returns.
struct CloseRun {
  fs::path Photo;
  bool OpenAfterYes = false;
  bool Saved = false;
  int Questions = 0;
  std::string Failure;
};
// A global because Drive runs from a Qt callback that captures nothing; it points at the test's
// CloseRun only while the program runs.
CloseRun* gClose = nullptr;

// Answers Yes to every message box and counts the apply question.
class YesDialogs : public vx::platform::DialogsBackend {
 public:
  // The box answers every dialog only while this object lives, so its scope in Drive sets which
  // closes it answers.
  YesDialogs() { vx::platform::Dialogs::SetBackend(this); }
  ~YesDialogs() override { vx::platform::Dialogs::SetBackend(nullptr); }
  vx::platform::TModalResult MessageDlg(QWidget*, const QString& Text, vx::platform::TMsgDlgType,
                                        int) override {
    // The comparison adds 1 only for the apply question, so Questions counts that question alone.
    Questions += Text.toStdString() == vx::kApplyChangesQuestion;
    return vx::platform::mrYes;
  }
  vx::platform::TModalResult CheckedMessageDlg(QWidget*, const QString&, vx::platform::TMsgDlgType, int,
                                               const QString&, bool&) override {
    return vx::platform::mrYes;
  }
  std::optional<QString> InputQuery(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> OpenFileName(QWidget*, const QString&, const QString&) override {
    return std::nullopt;
  }
  int Questions = 0;
};

// identify gives the mean as a fraction from 0 to 1; the result is on the 0..255 scale, or -1 when
// the tool printed nothing.
double FileMean(const fs::path& File) {
  std::string out;
  vxtest::RunTool({"/usr/bin/identify", "-format", "%[fx:mean]", File.string()}, &out);
  return out.empty() ? -1 : std::stod(out) * 255.0;
}

void Drive() {
  vx::TMultiFrame* browser = vxtest::WaitForShownBrowser(30s);
  if (browser == nullptr) {
    gClose->Failure += "no browser; ";
    return;
  }
  QWidget* main = browser->window();
  browser->SelectFolder(gClose->Photo.parent_path().string());
  vx::ThumbnailView& view = browser->ThumbnailViewForTests();
  vxtest::WaitFor([&] { return !view.Filling() && view.ItemCount() == 1; }, 30s);
  auto* single = main->findChild<vx::TSingleFrame*>();
  // The cast fails, and Drive stops, when the main window does not implement ICommandHost.
  auto* host = dynamic_cast<vx::ICommandHost*>(main);
  if (single == nullptr || host == nullptr) {
    gClose->Failure += "no single-photo frame; ";
    return;
  }
  // Index 0 is the only thumbnail, which the wait above made sure of.
  host->ShowSingleFrame(0);
  if (!vxtest::WaitFor([&] { return single->LoadsFinishedForTests() > 0 && !single->IsBusy(); }, 30s)) {
    gClose->Failure += "the photo never opened; ";
    return;
  }
  // The brightness change is only pending; the enabled Apply button shows the frame holds an
  // unapplied fix.
  single->BarForTests(vx::rbBrightness).setValue(60);
  vxtest::WaitFor([&] { return single->ApplyButtonForTests().isEnabled(); }, 10s);
  // After the save the frame loads the photo again, which the wait below sees as this count going
  // up.
  const int loads = single->LoadsFinishedForTests();
  const double before = FileMean(gClose->Photo);
  {
    YesDialogs dialogs;
    // The dialogs answer Yes to the apply question; a window still visible afterwards means the
    // close was refused while the save runs.
    main->close();
    gClose->OpenAfterYes = main->isVisible();
    gClose->Questions = dialogs.Questions;
  }
  // The save engine has to be idle and the photo reloaded before the file is measured again.
  vxtest::WaitFor(
      [&] {
        return !vx::TSaveEngine::GetSave().Running() && !single->IsBusy() &&
               single->LoadsFinishedForTests() > loads;
      },
      60s);
  // The file counts as saved only when its mean is more than 20 levels above what it was before
  // the close.
  gClose->Saved = FileMean(gClose->Photo) > before + 20;
  // By now the fix has been applied and no dialogs are answered here, so this close ends the
  // program.
  main->close();
}

TEST(SingleCloseProgram, YesKeepsTheWindowOpenWhileThePhotoIsSaved) {
  vxtest::TempHome home;
  CloseRun run;
  gClose = &run;
  run.Photo = home.Home() / "photos" / "a.jpg";
  fs::create_directories(run.Photo.parent_path());
  ASSERT_EQ(
      vxtest::RunTool({"/usr/bin/convert", "-size", "300x200", "gradient:gray30-gray50", run.Photo.string()}),
      0);
  const fs::path data = home.ConfigDir() / "Vantorix";
  fs::create_directories(data);
  vxtest::WriteFile(data / "Options.ini",
                    "[Vantorix Options]\nCheckUpdatesOnStartup=False\nFirstStart=False\nMaximized=False\n");
  setenv("VANTORIX_CAMERA_SOURCE", "none", 1);
  setenv("VANTORIX_UPDATE_HOST", "http://127.0.0.1:9", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The zero-delay timer puts Drive on the program's event loop, after the main window exists.
  vxtest::DriveAtProgramStart drive([] { QTimer::singleShot(0, [] { Drive(); }); });
  char name[] = "Vantorix";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(VantorixProgramMain(1, argv), 0);
  gClose = nullptr;
  EXPECT_EQ(run.Failure, "");
  // Exactly one apply question: the second close must not ask again.
  EXPECT_EQ(run.Questions, 1);
  EXPECT_TRUE(run.OpenAfterYes) << "the main window closed while its photo was being saved";
  EXPECT_TRUE(run.Saved) << "the photo was not saved brighter over itself";
}

}  // namespace
