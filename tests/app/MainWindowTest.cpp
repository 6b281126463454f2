// The main window with stand-in frames: creation and destruction order, placement, commands and the
// focused window, the close question, the menu and the About box, the settings file's trouble told.
#include "app/MainWindow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <limits>

#include "app/AboutWindow.h"
#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ShellExecute.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vx {

namespace {

// Points at the current fixture's log_ only while that fixture lives; Note drops lines when it is
// null.
std::vector<std::string>* gLog = nullptr;

void Note(const std::string& line) {
  if (gLog) {
    gLog->push_back(line);
  }
}

// Frame whose busy state, folder and thumbnail list are set directly by the tests; its lifecycle
// calls are written to the log.
class Browser : public QWidget, public IBrowserFrame {
 public:
  bool busy = false;
  std::string folder;
  std::vector<std::string> thumbnails;
  int selected = -1;
  QWidget* FrameWidget() override { return this; }
  void InitializeFrame(IMainWindow&) override { Note("init browser"); }
  void DestroyFrame() override { Note("destroy browser"); }
  bool IsBusy() const override { return busy; }
  void CancelTask() override { Note("cancel browser"); }
  void ShowFrame() override {}
  std::string SelectedFolder() const override { return folder; }
  void SelectFolder(const std::string& f) override { folder = f; }
  void ClearThumbnails() override {}
  // Position of the name in thumbnails, or -1. With {"/trip/a.jpg", "/trip/b.jpg"}, looking up
  // "/trip/b.jpg" gives 1.
  int FindThumbnail(const std::string& name) const override {
    auto it = std::find(thumbnails.begin(), thumbnails.end(), name);
    return it == thumbnails.end() ? -1 : static_cast<int>(it - thumbnails.begin());
  }
  void SelectThumbnail(int i) override { selected = i; }
  int SelectedThumbnail() const override { return selected; }
};

class Single : public QWidget, public ISingleFrame {
 public:
  // -2 means ShowFrame was never called, which the photo-not-found case checks.
  int shownIndex = -2;
  QWidget* FrameWidget() override { return this; }
  void InitializeFrame(IMainWindow&) override { Note("init single"); }
  void DestroyFrame() override { Note("destroy single"); }
  bool IsBusy() const override { return false; }
  void CancelTask() override {}
  void ShowFrame(int index) override { shownIndex = index; }
  void CollapseActions() override {}
  bool CheckChanges() override { return true; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  // The destructor body runs before home_ is destroyed, so FreeOptions writes its settings while
  // the temporary home still exists.
  MainWindowTest() { gLog = &log_; }
  ~MainWindowTest() override {
    gLog = nullptr;
    TOptions::FreeOptions();
  }

  // Parts whose hooks log; the frames stay reachable through the returned pointers.
  TMainFormParts MakeParts(Browser** browser, Single** single) {
    TMainFormParts parts;
    auto b = std::make_unique<Browser>();
    auto s = std::make_unique<Single>();
    *browser = b.get();
    *single = s.get();
    // Ownership of the frames moves into the parts; the raw pointers stay usable for as long as
    // the form built from them lives.
    parts.Browser = std::move(b);
    parts.Single = std::move(s);
    // These hooks log whether options exist at that moment, which shows where option creation and
    // freeing fall relative to them.
    parts.RemoveBuiltInRawFormat = [] {
      Note(std::string("remove raw, options exist ") + (TOptions::Exists() ? "1" : "0"));
    };
    parts.RegisterRawPlugin = [](const std::string& path) {
      Note("plugin " + std::filesystem::path(path).filename().string());
    };
    parts.FreeImport = [] {
      Note(std::string("free import, options exist ") + (TOptions::Exists() ? "1" : "0"));
    };
    parts.FreeSaveEngine = [] { Note("free save engine"); };
    return parts;
  }

  platform::IniFile Ini() { return platform::IniFile(home_.ConfigDir() / "Vantorix" / "Options.ini"); }

  // Keeps processing events for ms milliseconds, at most 10 ms per call, so timers and
  // window-manager replies can arrive.
  void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  vxtest::TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
  std::vector<std::string> log_;
};

}  // namespace

TEST_F(MainWindowTest, CreationAndDestructionOrder) {
  Browser* browser;
  Single* single;
  {
    TMainForm form(MakeParts(&browser, &single), "", "");
    // The form stores the process id under Handle while it lives and 0 once it is destroyed.
    EXPECT_EQ(Ini().ReadInteger(kOptionsSection, "Handle", -1), getpid());
    EXPECT_TRUE(form.SingleVisible());
    EXPECT_TRUE(form.windowTitle().isEmpty());
    log_.push_back("--");
  }
  // Raw removal runs before options exist. The browser is initialised before the single frame and
  // is also destroyed first, and freeing the import runs after the options are already gone.
  const std::vector<std::string> expected = {"remove raw, options exist 0",
                                             "plugin dcrawlib.so",
                                             "init browser",
                                             "init single",
                                             "--",
                                             "destroy browser",
                                             "destroy single",
                                             "free import, options exist 0",
                                             "free save engine"};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(Ini().ReadInteger(kOptionsSection, "Handle", -1), 0);
}

TEST_F(MainWindowTest, PlacementIsRestoredAndStored) {
  TOptions& o = TOptions::GetOptions();
  o.SetWindowMaximed(false);
  o.SetWindowLeft(40);
  o.SetWindowTop(30);
  o.SetWindowWidth(700);
  o.SetWindowHeight(500);
  Browser* browser;
  Single* single;
  {
    TMainForm form(MakeParts(&browser, &single), "", "");
    form.ShowMainWindow();
    Pump(50);
    EXPECT_FALSE(form.isMaximized());
    EXPECT_EQ(form.size(), QSize(700, 500));
    form.resize(640, 480);
    form.move(50, 60);
    Pump(50);
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(o.WindowMaximed());
    EXPECT_EQ(o.WindowWidth(), 640);
    EXPECT_EQ(o.WindowHeight(), 480);
    // Left and top are compared with the window's actual position, which the window manager may
    // have shifted from the requested 50,60.
    EXPECT_EQ(o.WindowLeft(), form.x());
    EXPECT_EQ(o.WindowTop(), form.y());
  }
  platform::IniFile ini = Ini();
  EXPECT_EQ(ini.ReadString(kOptionsSection, "Maximized", ""), "False");
  EXPECT_EQ(ini.ReadString(kOptionsSection, "WWidth", ""), "640");

  // Closing while maximised keeps the stored bounds.
  TOptions& again = TOptions::GetOptions();
  // Reuses the options as the first form left them, so 640x480 must still be what is stored after
  // a maximised close.
  again.SetWindowMaximed(true);
  {
    TMainForm form(MakeParts(&browser, &single), "", "");
    form.ShowMainWindow();
    Pump(50);
    EXPECT_TRUE(form.isMaximized());
    EXPECT_TRUE(form.close());
  }
  EXPECT_EQ(Ini().ReadString(kOptionsSection, "Maximized", ""), "True");
  EXPECT_EQ(Ini().ReadString(kOptionsSection, "WWidth", ""), "640");
  EXPECT_EQ(Ini().ReadString(kOptionsSection, "WHeight", ""), "480");
}

TEST_F(MainWindowTest, StartupTimerSelectsTheLastFolderOrOpensThePhoto) {
  TOptions::GetOptions().SetLastFolder("/home/u/Pictures");
  Browser* browser;
  Single* single;
  {
    TMainForm form(MakeParts(&browser, &single), "", "");
    form.ShowMainWindow();
    EXPECT_TRUE(form.BrowserVisible());
    // The timer is still pending right after showing. Once it fires with no photo given, the
    // browser receives LastFolder.
    EXPECT_TRUE(form.StartupTimer().isActive());
    EXPECT_TRUE(vxtest::WaitFor([&] { return !form.StartupTimer().isActive(); }));
    EXPECT_EQ(browser->folder, "/home/u/Pictures");
    // The browser's folder goes back to the settings on close.
    browser->folder = "/srv/photos";
    EXPECT_TRUE(form.close());
  }
  EXPECT_EQ(Ini().ReadString(kOptionsSection, "LastFolder", ""), "/srv/photos");

  // With a photo path the single frame shows at once. After the timer the browser is set to the
  // photo's folder "/trip", and the photo's thumbnail position (1) goes to ShowFrame. The
  // thumbnail list is filled before showing so the timer can find it.
  TMainForm form(MakeParts(&browser, &single), "/trip/b.jpg", "");
  browser->thumbnails = {"/trip/a.jpg", "/trip/b.jpg"};
  form.ShowMainWindow();
  EXPECT_TRUE(form.SingleVisible());
  EXPECT_TRUE(vxtest::WaitFor([&] { return !form.StartupTimer().isActive(); }));
  EXPECT_EQ(browser->folder, "/trip");
  EXPECT_TRUE(form.SingleVisible());
  EXPECT_EQ(single->shownIndex, 1);
  form.UpdateCaption("b.jpg");
  EXPECT_EQ(form.windowTitle(), QStringLiteral("b.jpg"));
  form.ShowBrowserFrame();
  // After switching to the browser, neither UpdateCaption call changes the title set while the
  // single frame was showing.
  form.UpdateCaption("ignored");
  form.UpdateCaption();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("b.jpg"));
}

TEST_F(MainWindowTest, CommandsWaitForTheMainWindowToBeTheFocusedOne) {
  platform::ScriptedDialogs dialogs;
  Browser* browser;
  Single* single;
  TMainForm form(MakeParts(&browser, &single), "", "");
  form.ShowMainWindow();
  Pump(50);
  QApplication::setActiveWindow(&form);
  Pump(20);
  EXPECT_TRUE(form.MainWindowFocused());

  // Another window of the program (an options window, say) is active: the command is dropped.
  QDialog other(&form);
  other.show();
  QApplication::setActiveWindow(&other);
  Pump(20);
  EXPECT_FALSE(form.MainWindowFocused());
  // Handed off while another window is active, setupuninstall is ignored and the form stays
  // visible.
  form.ReceiveHandOff("setupuninstall");
  Pump(100);
  EXPECT_TRUE(form.isVisible());
  // A photo is not opened then either, and the user is told so over the window that has the focus.
  EXPECT_TRUE(dialogs.Asked.empty());
  // A photo handed off then is not stored as parameters. The message, with the path on its second
  // line, is owned by the active dialog.
  form.ReceiveHandOff("/p/y.jpg");
  Pump(100);
  ASSERT_EQ(dialogs.Asked.size(), 1u);
  EXPECT_EQ(dialogs.Asked[0].Text, QString::fromUtf8(kPhotoNotOpenedMessage) + "\n/p/y.jpg");
  EXPECT_EQ(dialogs.Asked[0].Owner, &other);
  EXPECT_FALSE(form.Commands().HaveParameters());

  // Back on the main window (the other one closed): obeyed.
  other.close();
  Pump(20);
  EXPECT_TRUE(form.MainWindowFocused());
  // Once the main window is focused, the parameters are stored at once. With thumbnails empty,
  // FindThumbnail gives -1 and the not-found message follows after events run.
  form.ReceiveHandOff("/p/x.jpg");
  EXPECT_TRUE(form.Commands().HaveParameters());
  EXPECT_EQ(form.Commands().ExParam1(), "/p/x.jpg");
  vxtest::WaitFor([&] { return dialogs.Asked.size() >= 2; });
  // Not in its folder: said so, and no photo opened in its place.
  ASSERT_EQ(dialogs.Asked.size(), 2u);
  EXPECT_EQ(dialogs.Asked[1].Text, QString::fromUtf8(kPhotoNotFoundMessage) + "\n/p/x.jpg");
  EXPECT_TRUE(form.BrowserVisible());
  EXPECT_EQ(single->shownIndex, -2);
  // Now focused and idle, setupuninstall hides the main window.
  form.ReceiveHandOff("setupuninstall");
  Pump(100);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindowTest, CloseWhileBusyAsksAndStaysOpen) {
  Browser* browser;
  Single* single;
  TMainForm form(MakeParts(&browser, &single), "", "");
  form.ShowMainWindow();
  browser->busy = true;
  platform::ScriptedDialogs dialogs;
  // The first close is answered Cancel and the second OK. Both closes still fail, but only the OK
  // answer cancels the browser's task, so "cancel browser" is logged once.
  dialogs.Answers = {platform::mrCancel, platform::mrOk};
  EXPECT_FALSE(form.close());
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(dialogs.Asked.size(), 2u);
  EXPECT_EQ(dialogs.Asked[0].Text,
            QStringLiteral("Current process is still running. Do you want to terminate it?"));
  EXPECT_EQ(dialogs.Asked[0].Type, platform::mtConfirmation);
  EXPECT_EQ(dialogs.Asked[0].Buttons, platform::mbOK | platform::mbCancel);
  EXPECT_EQ(dialogs.Asked[0].Owner, &form);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "cancel browser"), 1);
  // A command while busy is dropped too.
  form.ReceiveHandOff("setupuninstall");
  Pump(50);
  EXPECT_TRUE(form.isVisible());
  browser->busy = false;
  // Once no longer busy, the close goes through without asking again.
  EXPECT_TRUE(form.close());
  EXPECT_EQ(dialogs.Asked.size(), 2u);
}

TEST_F(MainWindowTest, MenuAndAboutBox) {
  Browser* browser;
  Single* single;
  TMainForm form(MakeParts(&browser, &single), "", "");
  QList<QAction*> top = form.menuBar()->actions();
  ASSERT_EQ(top.size(), 1);
  // The exact texts, padding spaces included, are what these checks expect.
  EXPECT_EQ(top[0]->text(), QStringLiteral("       Vantorix   "));
  QStringList entries;
  for (QAction* a : top[0]->menu()->actions()) {
    entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  }
  EXPECT_EQ(entries, QStringList({"Options   ", "-", "Check Updates", "About"}));
  EXPECT_FALSE(form.Help1->isEnabled());

  EXPECT_EQ(TAboutForm::VersionText(), QStringLiteral("Version 2.2    Release date: February 21, 2014"));
  auto* about = new TAboutForm(&form, "https://host.test/");
  form.SetAboutForm(about);
  QString shownVersion;
  // The About box is modal, so trigger() blocks. This timer, parented to the box, reads the shown
  // version and clicks Close while the box is up.
  QTimer::singleShot(50, about, [&] {
    shownVersion = about->VersionLabel->text();
    about->CloseButton->click();
  });
  form.About3->trigger();
  EXPECT_EQ(shownVersion, TAboutForm::VersionText());
  EXPECT_EQ(about->windowTitle(), QStringLiteral("              About"));
  EXPECT_EQ(about->WebsiteLabel->text().contains(">Website<"), true);

  std::vector<QString> opened;
  // Links are routed to this recorder instead of being opened; resetting to nullptr afterwards
  // keeps later tests unaffected.
  platform::SetWebPageOpener([&](const QUrl& u) {
    opened.push_back(u.toString());
    return true;
  });
  emit about->WebsiteLabel->linkActivated("https://host.test/");
  emit about->LicenseLabel->linkActivated("https://host.test/license.txt");
  platform::SetWebPageOpener(nullptr);
  EXPECT_EQ(opened, std::vector<QString>({"https://host.test/", "https://host.test/license.txt"}));
  EXPECT_TRUE(about->LicenseLabel->text().contains("https://host.test/license.txt"));
}

// Stored bounds larger than the screen, or far off it, are brought within the screen's free area: a
// hand-edited width of 100000 would otherwise ask for a backing store of gigabytes.
TEST_F(MainWindowTest, StoredPlacementIsBroughtWithinTheScreen) {
  // Rows cover huge sizes, extreme corners at both ends of int32, a far negative position with a
  // small size, a window off the right edge, zero and negative sizes, and a left edge near the
  // int32 maximum.
  const int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  struct Row {
    int32_t left, top, width, height;
  } rows[] = {
      {0, 0, 100000, 100000}, {kMax, kMax, kMax, kMax}, {kMin, kMin, kMax, kMax}, {-100000, -50000, 300, 200},
      {5000, 100, 400, 300},  {100, 100, 0, -5},        {kMax - 10, 0, 20, 20},
  };
  Browser* browser;
  Single* single;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.left << "," << r.top << " " << r.width << "x" << r.height);
    TOptions& o = TOptions::GetOptions();
    o.SetWindowMaximed(false);
    o.SetWindowLeft(r.left);
    o.SetWindowTop(r.top);
    o.SetWindowWidth(r.width);
    o.SetWindowHeight(r.height);
    TMainForm form(MakeParts(&browser, &single), "", "");
    form.ShowMainWindow();
    Pump(20);
    // The window's position (its frame's corner) and its size; the frame the window manager adds
    // is not known before the window is shown.
    QRect placed(form.pos(), form.size());
    QRect screen = form.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    // When the stored size is at least the free area in both directions, the window takes exactly
    // that area.
    if (r.width >= screen.width() && r.height >= screen.height()) {
      EXPECT_EQ(form.size(), screen.size());
    }
    if (r.width == 300) {
      // A window that fits keeps its size, moved only as far as it must be.
      EXPECT_EQ(placed, QRect(screen.topLeft(), QSize(300, 200)));
    }
    if (r.width == 400) {
      // QRect's right() is x + width - 1. On a free area starting at 0 and 1280 wide, right() is
      // 1279, so the window lands at x = 880 with its top kept at 100.
      EXPECT_EQ(placed, QRect(screen.right() + 1 - 400, 100, 400, 300));
    }
  }
}

// The settings file's trouble is told once: at the start when the file cannot be read (it is then
// left as it was, through the exit), or when a save fails, at the start or at the last save.
TEST_F(MainWindowTest, SettingsTroubleIsToldOnce) {
  const QString unreadable = QString::fromUtf8(kSettingsUnreadableMessage);
  const QString notSaved = QString::fromUtf8(kSettingsNotSavedMessage);
  const std::filesystem::path ini = home_.ConfigDir() / "Vantorix" / "Options.ini";
  std::filesystem::create_directories(ini.parent_path());
  Browser* browser;
  Single* single;
  {
    // Too large to be read: the one kind of unreadable file root cannot open anyway.
    const std::string head = "[Vantorix Options]\nCacheSize=7\n[Agent Options]\nAutorun=True\n";
    vxtest::WriteFile(ini, head);
    // Zero-pads the file to one byte past IniFile's size limit, so reading it is refused whatever
    // the file's permissions.
    std::filesystem::resize_file(ini, platform::IniFile::kMaxFileSize + 1);
    const std::string before = vxtest::ReadFile(ini);
    platform::ScriptedDialogs dialogs;
    {
      TMainForm form(MakeParts(&browser, &single), "", "");
      form.ShowMainWindow();
      ASSERT_EQ(dialogs.Asked.size(), 1u);
      EXPECT_EQ(dialogs.Asked[0].Text, unreadable);
      EXPECT_EQ(dialogs.Asked[0].Type, platform::mtWarning);
      EXPECT_EQ(dialogs.Asked[0].Buttons, platform::mbOK);
      EXPECT_EQ(dialogs.Asked[0].Owner, &form);
      // The CacheSize of 7 in the file is not taken in; 50 is held instead.
      EXPECT_EQ(TOptions::GetOptions().CacheSize(), 50);
      EXPECT_TRUE(form.close());
    }
    EXPECT_EQ(dialogs.Asked.size(), 1u);
    // The oversized file is left byte for byte as it was, through both the start and the exit.
    EXPECT_TRUE(vxtest::ReadFile(ini) == before);
    std::filesystem::remove(ini);
  }
  // Shortens the wait for the save lock to 100 ms so a held lock fails quickly; reset to 0 at the
  // end.
  platform::IniFile::SetSaveLockTimeoutForTests(std::chrono::milliseconds(100));
  auto holdLock = [&] {
    // Takes an exclusive flock on the settings path plus ".lock", which is what a save contends
    // for here.
    int fd = open((ini.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    return fd;
  };
  {
    // Held through the start and the exit.
    platform::ScriptedDialogs dialogs;
    int held = holdLock();
    {
      TMainForm form(MakeParts(&browser, &single), "", "");
      form.ShowMainWindow();
      ASSERT_EQ(dialogs.Asked.size(), 1u);
      EXPECT_EQ(dialogs.Asked[0].Text, notSaved);
      EXPECT_TRUE(form.close());
    }
    close(held);
    EXPECT_EQ(dialogs.Asked.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(ini));
  }
  {
    // Held at the exit only.
    platform::ScriptedDialogs dialogs;
    int held = -1;
    {
      TMainForm form(MakeParts(&browser, &single), "", "");
      form.ShowMainWindow();
      EXPECT_TRUE(dialogs.Asked.empty());
      EXPECT_TRUE(form.close());
      // The lock is taken after close but before the form is destroyed, so only the last save
      // fails. That message has no owner, and Handle still holds the pid because the save writing
      // 0 never happened.
      held = holdLock();
    }
    close(held);
    ASSERT_EQ(dialogs.Asked.size(), 1u);
    EXPECT_EQ(dialogs.Asked[0].Text, notSaved);
    EXPECT_EQ(dialogs.Asked[0].Owner, nullptr);
    EXPECT_EQ(Ini().ReadInteger(kOptionsSection, "Handle", -1), getpid());  // the last save did not happen
  }
  platform::IniFile::SetSaveLockTimeoutForTests(std::chrono::milliseconds(0));
}

}  // namespace vx
