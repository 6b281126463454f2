// Command handling of the main window as a table: (focused window, busy frame, command) -> what happens.
#include "app/CommandHandler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vx {

namespace {

// Every fake writes what it was asked to do into one log, in order.
struct Log {
  // Each call into a fake appends one entry. The expectations compare the exact sequence, so both
  // the order of calls and any extra call matter.
  std::vector<std::string> lines;
  // Joins the entries with "; " and puts no separator before the first. For example {"a", "b"}
  // gives "a; b", and an empty log gives "", which is how tests check that nothing happened.
  std::string Joined() const {
    std::string s;
    for (const auto& l : lines) {
      s += (s.empty() ? "" : "; ") + l;
    }
    return s;
  }
};

// Stands in for the thumbnail browser. It keeps the current folder and its listed thumbnails, logs
// folder changes and selections, and lets a test set the frame's busy state.
struct FakeBrowser : IBrowserFrame {
  Log& log;
  bool busy = false;
  std::string folder;
  std::vector<std::string> thumbnails;
  // What a listing of the folder finds now; unset: the thumbnails listed already.
  std::optional<std::vector<std::string>> onDisk;
  // -1 means no thumbnail is selected, the same value FindThumbnail returns for a miss.
  int selected = -1;
  explicit FakeBrowser(Log& l) : log(l) {}
  QWidget* FrameWidget() override { return nullptr; }
  void InitializeFrame(IMainWindow&) override {}
  void DestroyFrame() override {}
  bool IsBusy() const override { return busy; }
  void CancelTask() override { log.lines.push_back("cancel browser"); }
  void ShowFrame() override {}
  std::string SelectedFolder() const override { return folder; }
  // When onDisk is set, a fresh listing replaces the thumbnails. This models a photo that appeared
  // after the folder was first listed. Without onDisk the thumbnails the test set stay as they
  // are.
  void SelectFolder(const std::string& f) override {
    folder = f;
    if (onDisk) {
      thumbnails = *onDisk;
    }
    log.lines.push_back("folder " + f);
  }
  void ClearThumbnails() override { log.lines.push_back("clear"); }
  // Linear search for an exact full-path match. It returns the first matching index, or -1 if
  // there is none, so a photo missing from the listing reads as not found.
  int FindThumbnail(const std::string& name) const override {
    for (size_t i = 0; i < thumbnails.size(); ++i) {
      if (thumbnails[i] == name) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  void SelectThumbnail(int i) override {
    selected = i;
    log.lines.push_back("select " + std::to_string(i));
  }
  // FakeBrowser::SelectedThumbnail reports the selection saved by SelectThumbnail, or -1 when
  // nothing is selected.
  int SelectedThumbnail() const override { return selected; }
};

// Stands in for the single-photo frame. CheckChanges logs the question and returns changesOk, so a
// test decides whether unsaved changes allow closing.
struct FakeSingle : ISingleFrame {
  Log& log;
  bool busy = false;
  bool changesOk = true;
  explicit FakeSingle(Log& l) : log(l) {}
  QWidget* FrameWidget() override { return nullptr; }
  void InitializeFrame(IMainWindow&) override {}
  void DestroyFrame() override {}
  bool IsBusy() const override { return busy; }
  void CancelTask() override { log.lines.push_back("cancel single"); }
  void ShowFrame(int) override {}
  void CollapseActions() override { log.lines.push_back("collapse"); }
  bool CheckChanges() override {
    log.lines.push_back("check changes");
    return changesOk;
  }
};

// Stands in for the import hooks. When throws is set, StartImportByName fails before logging
// anything, so the expected log shows whether a failed import left any trace.
struct FakeImport : IImportHooks {
  Log& log;
  bool windowShowing = false;
  bool throws = false;
  explicit FakeImport(Log& l) : log(l) {}
  void StartImportByName(const std::string& name, TDeviceType type) override {
    if (throws) {
      throw std::runtime_error("no such device");
    }
    // dtCamera logs "import camera"; every other device type logs "import card".
    log.lines.push_back(std::string(type == dtCamera ? "import camera " : "import card ") + name);
  }
  bool ImportWindowShowing() const override { return windowShowing; }
  void UpdateDevices() override { log.lines.push_back("devices"); }
};

// Stands in for the main window. BrowserVisible and SingleVisible are always opposites, so exactly
// one frame counts as shown, and ShowBrowserFrame and ShowSingleFrame flip between them.
struct FakeHost : ICommandHost {
  Log& log;
  bool mainFocused = true;
  bool browserVisible = false;
  bool answerOk = false;
  explicit FakeHost(Log& l) : log(l) {}
  bool MainWindowFocused() const override { return mainFocused; }
  void CloseMainWindow() override { log.lines.push_back("close"); }
  void ShowBrowserFrame() override {
    browserVisible = true;
    log.lines.push_back("browser");
  }
  void ShowSingleFrame(int index) override {
    browserVisible = false;
    log.lines.push_back("single " + std::to_string(index));
  }
  bool BrowserVisible() const override { return browserVisible; }
  bool SingleVisible() const override { return !browserVisible; }
  void ArmStartupTimer(int ms) override { log.lines.push_back("timer " + std::to_string(ms)); }
  void StopStartupTimer() override {}
  void RestoreFocus() override { log.lines.push_back("focus"); }
  bool AskTerminate() override {
    log.lines.push_back("ask");
    return answerOk;
  }
  // LastFolder is fixed, so a startup without a photo is expected to select "/last".
  std::string LastFolder() const override { return "/last"; }
  void SetLastFolder(const std::string& f) override { log.lines.push_back("store folder " + f); }
  void StoreWindowPlacement() override { log.lines.push_back("store placement"); }
  void TellUser(const std::string& text) override {
    // Logs the text's first line and the remainder, joined by a space. For example "A\nB" becomes
    // "told A B". The tests build their expected strings from a message constant followed by the
    // path in the same way.
    log.lines.push_back("told " + text.substr(0, text.find('\n')) + " " + text.substr(text.find('\n') + 1));
  }
};

// Members are built in declaration order. The log therefore exists before the fakes that hold
// references to it, and the handler is built last, from fakes that are already complete.
struct Rig {
  Log log;
  FakeBrowser browser{log};
  FakeSingle single{log};
  FakeImport import{log};
  FakeHost host{log};
  TCommandHandler handler{host, browser, single, &import};
};

}  // namespace

// Each row sets the focus, which frame is busy and whether the import window shows. It then lists
// the calls expected in order, and whether a photo path stays queued for the startup timer.
TEST(CommandHandler, WorkParametersTable) {
  enum Focus { Main, Other };
  enum Busy { None, BrowserBusy, SingleBusy };
  struct Row {
    Focus focus;
    Busy busy;
    bool importWindow;
    const char* p1;
    const char* p2;
    const char* expected;
    bool pendingPhoto;
  };
  const Row rows[] = {
      {Main, None, false, "setupuninstall", "", "close; focus", false},
      {Main, None, false, "camera", "Canon EOS 5D", "import camera Canon EOS 5D; browser; focus", false},
      {Main, None, false, "drive", "/media/user/CARD 1", "import card /media/user/CARD 1; browser; focus",
       false},
      {Main, None, true, "drive", "/media/c", "import card /media/c; browser; devices; focus", false},
      {Main, None, false, "/home/u/p.jpg", "", "timer 200; focus", true},
      // Case matters: these are photo paths, not commands.
      {Main, None, false, "Camera", "x", "timer 200; focus", true},
      {Main, None, false, "SetupUninstall", "", "timer 200; focus", true},
      {Other, None, false, "setupuninstall", "", "focus", false},
      // A photo the user named is never dropped without a word.
      {Other, None, false, "/home/u/p.jpg", "", "focus; told not opened /home/u/p.jpg", false},
      {Other, None, true, "camera", "Cam", "devices; focus", false},
      {Main, BrowserBusy, false, "drive", "/media/c", "focus", false},
      {Main, BrowserBusy, true, "drive", "/media/c", "devices; focus", false},
      {Main, SingleBusy, true, "camera", "Cam", "devices; focus", false},
      {Main, SingleBusy, false, "setupuninstall", "", "focus", false},
      {Main, BrowserBusy, true, "/home/u/p.jpg", "", "focus; told not opened /home/u/p.jpg", false},
      {Main, SingleBusy, false, "/home/u/p.jpg", "", "focus; told not opened /home/u/p.jpg", false},
  };
  // A fresh Rig per row keeps state from leaking between rows.
  for (const Row& row : rows) {
    Rig rig;
    rig.host.mainFocused = row.focus == Main;
    rig.browser.busy = row.busy == BrowserBusy;
    rig.single.busy = row.busy == SingleBusy;
    rig.import.windowShowing = row.importWindow;
    rig.handler.WorkParameters(row.p1, row.p2);
    // Printed with a failing row. The enums appear as numbers, so Main is 0 and BrowserBusy is 1.
    std::string where = std::string(row.p1) + " focus=" + std::to_string(row.focus) +
                        " busy=" + std::to_string(row.busy) +
                        " importWindow=" + std::to_string(row.importWindow);
    std::string joined = rig.log.Joined();
    // The message constant is replaced by "not opened" so the table rows stay short. Only the
    // first occurrence is replaced.
    const std::string notOpened = kPhotoNotOpenedMessage;
    if (size_t at = joined.find(notOpened); at != std::string::npos) {
      joined.replace(at, notOpened.size(), "not opened");
    }
    EXPECT_EQ(joined, row.expected) << where;
    // Only rows that queue a photo keep parameters, and the kept first parameter must be the photo
    // path unchanged.
    EXPECT_EQ(rig.handler.HaveParameters(), row.pendingPhoto) << where;
    if (row.pendingPhoto) {
      EXPECT_EQ(rig.handler.ExParam1(), row.p1);
    }
  }
}

// The throw must not escape WorkParameters. The expected empty log also rules out "browser" and
// "focus" after the failed import.
TEST(CommandHandler, FailingImportIsDroppedSilently) {
  Rig rig;
  rig.import.throws = true;
  EXPECT_NO_THROW(rig.handler.WorkParameters("camera", "Gone"));
  EXPECT_EQ(rig.log.Joined(), "");
}

// SplitHandOff splits only at the first '|'. Text without a bar gives an empty second part, so
// "a|b|c" yields "a" and "b|c".
TEST(CommandHandler, HandOffSplitsAtTheFirstBar) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(TCommandHandler::SplitHandOff("camera|Nikon D 70"), P("camera", "Nikon D 70"));
  EXPECT_EQ(TCommandHandler::SplitHandOff("camera"), P("camera", ""));
  EXPECT_EQ(TCommandHandler::SplitHandOff("a|b|c"), P("a", "b|c"));
  EXPECT_EQ(TCommandHandler::SplitHandOff("|x"), P("", "x"));
  EXPECT_EQ(TCommandHandler::SplitHandOff(""), P("", ""));

  Rig rig;
  // A hand-off message is split and then acted on like command-line parameters; the path keeps its
  // space.
  rig.handler.GetMessage("drive|/media/u/NO NAME");
  EXPECT_EQ(rig.log.Joined(), "import card /media/u/NO NAME; browser; focus");
  // An empty text or an empty command obeys nothing.
  Rig empty;
  // Neither call may log anything or queue a photo.
  empty.handler.GetMessage("");
  empty.handler.GetMessage("|/x");
  EXPECT_EQ(empty.log.Joined(), "");
  EXPECT_FALSE(empty.handler.HaveParameters());
}

// FormShow without arguments shows the browser and arms a 200 ms timer. A drive command that
// arrives while another window has focus is then dropped, and the timer must still open the last
// folder rather than take "drive" for a photo.
TEST(CommandHandler, DroppedCommandIsNotTakenForAPhotoByAPendingTimer) {
  Rig rig;
  rig.handler.FormShow("", "");
  EXPECT_EQ(rig.log.Joined(), "browser; timer 200");
  rig.host.mainFocused = false;
  rig.handler.GetMessage("drive|/media/c");
  rig.log.lines.clear();
  rig.handler.StartupTimerTimer();
  EXPECT_EQ(rig.log.Joined(), "folder /last");
}

TEST(CommandHandler, FormShowWithArguments) {
  Rig photo;
  photo.handler.FormShow("/p/a.jpg", "");
  EXPECT_EQ(photo.log.Joined(), "timer 200; focus");
  Rig camera;
  camera.handler.FormShow("camera", "Cam");
  EXPECT_EQ(camera.log.Joined(), "import camera Cam; browser; focus");
  EXPECT_FALSE(camera.handler.HaveParameters());
  Rig uninstall;
  uninstall.handler.FormShow("setupuninstall", "");
  EXPECT_EQ(uninstall.log.Joined(), "close; focus");
}

// The named photo opens, or the user is told it was not found: never another photo in its place. A
// folder listed before the photo arrived is listed again once.
TEST(CommandHandler, StartupTimerOpensThePhotoOrSaysItWasNotFound) {
  // folderBefore, thumbnails and selectedBefore give the browser's state when the photo arrives;
  // onDisk is what a new listing would find.
  struct Row {
    const char* what;
    std::string folderBefore;
    std::vector<std::string> thumbnails;
    std::optional<std::vector<std::string>> onDisk;
    int selectedBefore;
    const char* expected;
  };
  const std::string photo = "/pics/trip/b.jpg";
  // The user-facing message is followed by the photo's path, as FakeHost::TellUser logs it.
  const std::string notFound = std::string("told ") + kPhotoNotFoundMessage + " " + photo;
  // When the photo is not found, the test expects its folder to be listed again, the browser shown
  // and the user told.
  const std::string relistNotFound = "clear; folder /pics/trip; browser; " + notFound;
  // The rows keep c_str() pointers to relistNotFound, which stays alive as long as the array.
  const Row rows[] = {
      {"other folder",
       "/pics",
       {"/pics/trip/a.jpg", photo},
       std::nullopt,
       -1,
       "clear; folder /pics/trip; select 1; collapse; single 1"},
      {"folder already selected: thumbnails kept",
       "/pics/trip",
       {"/pics/trip/a.jpg", photo},
       std::nullopt,
       0,
       "select 1; collapse; single 1"},
      {"added after the folder was listed: listed again and opened",
       "/pics/trip",
       {"/pics/trip/a.jpg", "/pics/trip/c.jpg"},
       std::vector<std::string>{"/pics/trip/a.jpg", photo, "/pics/trip/c.jpg"},
       0,
       "clear; folder /pics/trip; select 1; collapse; single 1"},
      {"not in the folder: told, the selected photo is not opened instead",
       "/pics/trip",
       {"/pics/trip/a.jpg"},
       std::nullopt,
       0,
       relistNotFound.c_str()},
      {"folder listed just now: not listed a second time",
       "/pics",
       {"/pics/trip/a.jpg"},
       std::nullopt,
       0,
       relistNotFound.c_str()},
      {"empty folder", "/pics/trip", {}, std::nullopt, -1, relistNotFound.c_str()},
  };
  // WorkParameters queues the photo; the log is cleared so only what the timer does is compared.
  for (const Row& row : rows) {
    Rig rig;
    rig.browser.folder = row.folderBefore;
    rig.browser.thumbnails = row.thumbnails;
    rig.browser.onDisk = row.onDisk;
    rig.browser.selected = row.selectedBefore;
    rig.handler.WorkParameters(photo, "");
    rig.log.lines.clear();
    rig.handler.StartupTimerTimer();
    EXPECT_EQ(rig.log.Joined(), row.expected) << row.what;
    // Whether the photo opens or not, the timer must leave no queued parameters.
    EXPECT_FALSE(rig.handler.HaveParameters());
  }
  // The parent folder of "/top.jpg" is "/". With an empty listing the photo is reported as not
  // found.
  Rig root;
  root.handler.WorkParameters("/top.jpg", "");
  root.log.lines.clear();
  root.handler.StartupTimerTimer();
  EXPECT_EQ(root.log.Joined(),
            std::string("clear; folder /; browser; told ") + kPhotoNotFoundMessage + " /top.jpg");
}

// Columns are the visible frame, busy states, the answer to the terminate question and the result
// of CheckChanges. The closes column says whether CloseQuery lets the window close.
TEST(CommandHandler, CloseQueryTable) {
  struct Row {
    bool browserVisible;
    bool browserBusy;
    bool singleBusy;
    bool answerOk;
    bool changesOk;
    bool closes;
    const char* expected;
  };
  // Every row expects the browser's folder and the window placement to be stored before anything
  // else. The row's expected text starts with "; " so it continues this prefix.
  const char* stored = "store folder /f; store placement";
  const Row rows[] = {
      {true, false, false, false, true, true, ""},
      {true, true, false, true, true, false, "; ask; cancel browser"},
      {true, true, false, false, true, false, "; ask"},
      // The single-photo frame's task does not matter while the browser is shown, and back.
      {true, false, true, false, true, true, ""},
      {false, true, false, false, true, true, "; check changes"},
      {false, false, true, true, true, false, "; ask; cancel single"},
      {false, false, true, false, true, false, "; ask"},
      {false, false, false, false, false, false, "; check changes"},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.browser.folder = "/f";
    rig.host.browserVisible = row.browserVisible;
    rig.browser.busy = row.browserBusy;
    rig.single.busy = row.singleBusy;
    rig.host.answerOk = row.answerOk;
    rig.single.changesOk = row.changesOk;
    // A busy task in the visible frame is cancelled only when the user agrees, and a refusal keeps
    // the window open. For example, row two gives "store folder /f; store placement; ask; cancel
    // browser" and false.
    EXPECT_EQ(rig.handler.CloseQuery(), row.closes);
    EXPECT_EQ(rig.log.Joined(), std::string(stored) + row.expected);
  }
}

}  // namespace vx
