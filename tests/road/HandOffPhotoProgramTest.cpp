// The real main program in a private HOME, given photos by a second start's hand-off over its socket:
// a photo added to the shown folder after it was listed opens (not the photo listed in its place); a
// photo that is not there, or one handed over while another window has the focus, is said so and
// opens nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/CommandHandler.h"
#include "app/ProgramEntry.h"
#include "platform/HandOff.h"
#include "platform/gui/Dialogs.h"
#include "views/ThumbnailView.h"
#include "tests/road/RoadTestSupport.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/TempHome.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

int VantorixProgramMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds what Drive observes while the program runs, so the test can check it after the program
// returns. Failure collects notes that each end in "; ", and stays empty only if every step was
// reached.
struct HandOffRun {
  fs::path Folder;
  fs::path Later;  // copied into Folder after it was listed
  std::string Opened;
  std::string OpenedWhileMissing;
  std::string OpenedWhileElsewhere;
  std::vector<std::string> Told;
  bool BrowserAfterMissing = false;
  std::string Failure;
};
// Points at the test's run only while the program runs; Drive uses it unchecked, so it must be set
// before the program starts.
HandOffRun* gRun = nullptr;

// Records every message box and answers it at once.
class RecordingDialogs : public vx::platform::DialogsBackend {
 public:
  // Installs itself as the dialog backend for as long as it lives, so every message box during
  // Drive is recorded here.
  RecordingDialogs() { vx::platform::Dialogs::SetBackend(this); }
  ~RecordingDialogs() override { vx::platform::Dialogs::SetBackend(nullptr); }
  // Records the text and answers OK without showing anything, so the program's loop is never held
  // up.
  vx::platform::TModalResult MessageDlg(QWidget*, const QString& Text, vx::platform::TMsgDlgType,
                                        int) override {
    Told.push_back(Text.toStdString());
    return vx::platform::mrOk;
  }
  vx::platform::TModalResult CheckedMessageDlg(QWidget*, const QString& Text, vx::platform::TMsgDlgType, int,
                                               const QString&, bool&) override {
    Told.push_back(Text.toStdString());
    return vx::platform::mrOk;
  }
  std::optional<QString> InputQuery(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> OpenFileName(QWidget*, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::vector<std::string> Told;
};

// Sends Text as a second start would, while the program's loop runs here.
bool HandOff(const std::string& Text) {
  // Without a socket path, nothing is sent and false is returned.
  const auto socket = vx::platform::HandOffSocketPath(vx::kHandOffName);
  if (!socket) {
    return false;
  }
  bool sent = false;
  std::atomic<bool> done{false};
  // The send may block up to its 60s limits, so it runs on a thread while this thread waits up to
  // 20s; join still waits if that wait gives up. sent is written before done and read only after
  // join.
  std::thread sender([&] {
    sent = vx::platform::SendHandOff(*socket, Text, 60s, 60s);
    done = true;
  });
  vxtest::WaitFor([&] { return done.load(); }, 20s);
  sender.join();
  return sent;
}

// Runs on the program's loop and makes three hand-offs in order: a photo added after listing, a
// missing photo, and a photo sent while another window is active. OpenedWhileMissing is compared
// with Opened, so the steps cannot be reordered.
void Drive() {
  vx::TMultiFrame* browser = vxtest::WaitForShownBrowser(30s);
  if (browser == nullptr) {
    gRun->Failure += "no browser; ";
    return;
  }
  QWidget* main = browser->window();
  // The main window must act as the command host and hold a single-photo frame; without either,
  // the run records a failure and nothing is handed off.
  auto* host = dynamic_cast<vx::ICommandHost*>(main);
  auto* single = main->findChild<vx::TSingleFrame*>();
  if (host == nullptr || single == nullptr) {
    gRun->Failure += "no main window parts; ";
    return;
  }
  RecordingDialogs dialogs;
  browser->SelectFolder(gRun->Folder.string());
  vx::ThumbnailView& view = browser->ThumbnailViewForTests();
  // Only a.jpg and b.jpg exist yet, so two items means the listing ended before the new photo
  // arrives.
  if (!vxtest::WaitFor([&] { return !view.Filling() && view.ItemCount() == 2; }, 30s)) {
    gRun->Failure += "the folder was not listed; ";
    return;
  }
  // Listed in the place of b.jpg once the folder is read again.
  const fs::path added = gRun->Folder / "ab.jpg";
  fs::copy_file(gRun->Later, added);
  if (!HandOff(added.string())) {
    gRun->Failure += "hand-off not answered; ";
  }
  // The wait's result is not checked here; a timeout shows up later as a wrong Opened.
  vxtest::WaitFor([&] { return host->SingleVisible() && single->LoadsFinishedForTests() > 0; }, 30s);
  gRun->Opened = single->CurrentFile();

  // Back to the browser, so a missing photo must leave the browser shown rather than switch views.
  host->ShowBrowserFrame();
  HandOff((gRun->Folder / "gone.jpg").string());
  vxtest::WaitFor([&] { return !dialogs.Told.empty(); }, 10s);
  // The extra time lets any wrongful opening happen before the state is read.
  vxtest::RunEventsFor(500ms);
  gRun->BrowserAfterMissing = host->BrowserVisible();
  gRun->OpenedWhileMissing = single->CurrentFile();

  QDialog other(main);
  other.show();
  // The dialog takes the focus, so the main window is not the active one when the hand-off
  // arrives.
  QApplication::setActiveWindow(&other);
  vxtest::RunEventsFor(200ms);
  HandOff((gRun->Folder / "a.jpg").string());
  vxtest::WaitFor([&] { return dialogs.Told.size() >= 2; }, 10s);
  vxtest::RunEventsFor(500ms);
  // "browser" stands for the single-photo view not being shown.
  gRun->OpenedWhileElsewhere = host->SingleVisible() ? single->CurrentFile() : std::string("browser");
  gRun->Told = dialogs.Told;
  other.close();
  // Closing the main window ends the loop, letting the program's main return.
  main->close();
}

TEST(HandOffPhotoProgram, NamedPhotoOpensOrTheUserIsToldNeverAnotherPhoto) {
  vxtest::TempHome home;
  HandOffRun run;
  gRun = &run;
  run.Folder = home.Home() / "photos";
  run.Later = home.Home() / "later.jpg";
  fs::create_directories(run.Folder);
  for (const char* name : {"a.jpg", "b.jpg"}) {
    ASSERT_EQ(
        vxtest::RunTool({"/usr/bin/convert", "-size", "120x80", "xc:gray50", (run.Folder / name).string()}),
        0);
  }
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "90x60", "xc:red", run.Later.string()}), 0);
  const fs::path data = home.ConfigDir() / "Vantorix";
  fs::create_directories(data);
  vxtest::WriteFile(data / "Options.ini",
                    "[Vantorix Options]\nCheckUpdatesOnStartup=False\nFirstStart=False\nMaximized=False\n");
  setenv("VANTORIX_CAMERA_SOURCE", "none", 1);
  setenv("VANTORIX_UPDATE_HOST", "http://127.0.0.1:9", 1);
  // Overwrite is 0 here, so a platform already chosen by the caller is kept; the two settings
  // above always replace any existing value.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The zero-delay timer makes Drive run once the program's event loop is running.
  vxtest::DriveAtProgramStart drive([] { QTimer::singleShot(0, [] { Drive(); }); });
  char name[] = "Vantorix";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(VantorixProgramMain(1, argv), 0);
  gRun = nullptr;
  EXPECT_EQ(run.Failure, "");
  EXPECT_EQ(run.Opened, (run.Folder / "ab.jpg").string()) << "another photo opened in its place";
  EXPECT_EQ(run.OpenedWhileMissing, run.Opened) << "a missing photo opened another one";
  EXPECT_TRUE(run.BrowserAfterMissing);
  EXPECT_EQ(run.OpenedWhileElsewhere, "browser");
  ASSERT_EQ(run.Told.size(), 2u);
  // Each message is the fixed text, a newline, then the full path that was handed off.
  EXPECT_EQ(run.Told[0], std::string(vx::kPhotoNotFoundMessage) + "\n" + (run.Folder / "gone.jpg").string());
  EXPECT_EQ(run.Told[1], std::string(vx::kPhotoNotOpenedMessage) + "\n" + (run.Folder / "a.jpg").string());
}

}  // namespace
