// The real main program in a private HOME: the save window opened by the browser's Export button,
// its controls changed one by one, and after the program's orderly end the same values in
// "Options.ini".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/MainWindow.h"
#include "app/core/OptionsUnit.h"
#include "export/window/SaveUnit.h"
#include "platform/IniFile.h"
#include "tests/road/RoadTestSupport.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/WindowWait.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"

// Declared here and defined by the real program's source, which the road test build compiles with
// its main renamed to this.
int VantorixProgramMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TheRun {
  fs::path Photos;
  fs::path Chosen;
  bool Driven = false;
  std::string Failure;
};
// A global because the start-up routine and timer callbacks capture nothing from the test; it
// points at the test's TheRun only while the program runs.
TheRun* gRun = nullptr;

template <typename T>
T* Child(QWidget* Form, const char* Name) {
  // A missing control is added to Failure by its object name, so the final check on Failure says
  // which control was not found.
  T* w = Form->findChild<T*>(QString::fromLatin1(Name));
  if (w == nullptr) {
    gRun->Failure += std::string("no ") + Name + "; ";
  }
  return w;
}

// What the user does in the window; each control writes its setting at once, so closing the
// window without starting keeps them.
void DriveWindow(vx::TSaveForm* form) {
  // The item index is the format's enum value, which is also what the expected map wants back as
  // SaveFormat.
  Child<QComboBox>(form, "ImageFormatBox")->setCurrentIndex(vx::ifTIFF);
  // The expected map wants vx::ioTIFF_JPEG back for this third entry, not the index 2 itself.
  Child<QComboBox>(form, "CompressorBox")->setCurrentIndex(2);
  Child<QSlider>(form, "JPEGCompLevel")->setValue(40);
  Child<QSlider>(form, "QualityBar")->setValue(61);
  Child<QSlider>(form, "SmoothBar")->setValue(7);
  // The expected map wants True, so one click must turn the box on from the state the window opens
  // in.
  Child<QCheckBox>(form, "ProgBox")->click();
  Child<QComboBox>(form, "PFilterBox")->setCurrentIndex(1);
  Child<QSpinBox>(form, "LevelEdit")->setValue(3);
  Child<QCheckBox>(form, "GTColorBox")->click();
  // Options.ini is seeded with Resize=False, so this click is what makes Resize come back True.
  Child<QCheckBox>(form, "ResizeBox")->click();
  Child<QRadioButton>(form, "HeightBox")->click();
  Child<QSpinBox>(form, "HeightEdit")->setValue(900);
  Child<QComboBox>(form, "FilterEdit")->setCurrentIndex(11);
  Child<QCheckBox>(form, "SmallImagesBox")->click();
  // With the chooser replaced, the SaveButton click below takes Chosen as the folder without any
  // dialog, and SaveImagesFolder must come back as that path.
  vx::TSaveForm::SetFolderChooserForTests([](const std::string&) { return gRun->Chosen.string(); });
  Child<QPushButton>(form, "SaveButton")->click();
  // Cleared at once so that no later folder choice goes through a closure that reads gRun.
  vx::TSaveForm::SetFolderChooserForTests(nullptr);
  Child<QRadioButton>(form, "ReplaceOriginalBox")->click();
  // Set only after every step above has run, so a run that stopped partway leaves it false.
  gRun->Driven = true;
  form->reject();
}

// Runs when the program makes its application object; the zero-delay timer waits for the event
// loop, where the main window can show.
void Schedule() {
  QTimer::singleShot(0, [] {
    vx::TMultiFrame* browser = vxtest::WaitForShownBrowser(30s);
    if (browser == nullptr) {
      gRun->Failure += "no browser; ";
      // Without a browser, quitting makes the program return, so the test fails on Failure and
      // does not hang.
      QCoreApplication::quit();
      return;
    }
    browser->SelectFolder(gRun->Photos.string());
    vx::ThumbnailView& view = browser->ThumbnailViewForTests();
    vxtest::WaitFor([&] { return !view.Filling() && view.ItemCount() == 1; }, 30s);
    // The one photo must be selected and handed to the frame, or Export has nothing to open the
    // save window on.
    view.SelectAll();
    browser->UpdateSelectedFiles();
    const std::string wrong = vxtest::AnswerModal<vx::TSaveForm>(
        [&] {
          for (QPushButton* b : browser->findChildren<QPushButton*>()) {
            if (b->text() == "Export") {
              b->click();
            }
          }
        },
        [](vx::TSaveForm& form) { DriveWindow(&form); }, "save window");
    // A non-empty answer from AnswerModal is added to Failure.
    if (!wrong.empty()) {
      gRun->Failure += wrong + "; ";
    }
    // The orderly way out: closing the main window.
    browser->window()->close();
  });
}

TEST(SaveWindowProgram, ControlsComeBackFromOptionsIniAfterTheProgramEnds) {
  vxtest::TempHome home;
  TheRun run;
  gRun = &run;
  run.Photos = home.Home() / "photos";
  run.Chosen = home.Home() / "chosen";
  fs::create_directories(run.Photos);
  ASSERT_EQ(
      vxtest::RunTool({"/usr/bin/convert", "-size", "40x30", "xc:red", (run.Photos / "a.jpg").string()}), 0);
  const fs::path data = home.ConfigDir() / "Vantorix";
  fs::create_directories(data);
  // Update checks and the first-start path are turned off. Resize starts off and the size mode at
  // 0, so the clicks in DriveWindow are what change them.
  vxtest::WriteFile(data / "Options.ini",
                    "[Vantorix Options]\nCheckUpdatesOnStartup=False\nFirstStart=False\nMaximized=False\n"
                    "ConvertImages=True\nResize=False\nResizeSizeMode=0\nResizeKeepRatio=True\n");
  setenv("VANTORIX_CAMERA_SOURCE", "none", 1);
  setenv("VANTORIX_UPDATE_HOST", "http://127.0.0.1:9", 1);
  // With 0 as the last argument, a platform the caller has already set is kept.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The destructor clears the driver when the test ends, so a later program run in this process
  // does not start Schedule.
  vxtest::DriveAtProgramStart drive(Schedule);
  char name[] = "Vantorix";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(VantorixProgramMain(1, argv), 0);
  // Cleared before the checks, while nothing more can call back into run.
  gRun = nullptr;
  EXPECT_TRUE(run.Driven);
  EXPECT_EQ(run.Failure, "");

  vx::platform::IniFile ini((data / "Options.ini").string());
  const std::map<std::string, std::string> expected = {
      {"SaveFormat", std::to_string(vx::ifTIFF)},
      {"TiffCompression", std::to_string(vx::ioTIFF_JPEG)},
      {"TiffJpegCompression", "40"},
      {"JpegQuality", "61"},
      {"JpegSmooth", "7"},
      {"JpegProgressive", "True"},
      {"PngFilter", "1"},
      {"PngCompLevel", "3"},
      {"GifUseTransparentColor", "True"},
      {"Resize", "True"},
      {"DoResizeWidth", "False"},
      {"DoResizeHeight", "True"},
      {"ResizeHeight", "900"},
      {"ResizeFilter", "11"},
      {"ResizeSmallImagesNot", "False"},
      {"SaveImagesFolder", run.Chosen.string()},
      {"ReplaceOriginal", "True"},
  };
  for (const auto& [key, value] : expected) {
    // The "?" default makes a missing key fail with its own name and not read as an empty value.
    EXPECT_EQ(ini.ReadString(vx::kOptionsSection, key, "?"), value) << key;
  }
}

}  // namespace
