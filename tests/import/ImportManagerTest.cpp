// The import manager: the device list from the mounted cards, the "drive" command, and whole imports
// from a folder standing in for a card (search, copy, reports, end step).
#include <gtest/gtest.h>

#include "app/core/OptionsUnit.h"
#include "import/ImportModuleUnit.h"
#include "platform/gui/Dialogs.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/EventWait.h"

namespace vxtest {
namespace {

using vx::TImport;

class ImportManager : public ImportFixture {};

TEST_F(ImportManager, CardsAreListedInMountPathOrderAndTheDriveCommandMatchesWholePaths) {
  TempDir b;
  TempDir a;
  TempDir noDcim;
  fs::create_directories(b.Path() / "DCIM");
  fs::create_directories(a.Path() / "dcim");  // cards store the name in any case
  const fs::path first = std::min(a.Path(), b.Path());
  const fs::path second = std::max(a.Path(), b.Path());
  UseCards({{"/dev/sdc1", second.string(), "CARD_B"},
            {"/dev/sdb1", noDcim.Path().string(), "NO_DCIM"},
            {"/dev/sdd1", first.string(), ""}});
  TImport& im = Import();
  const std::vector<std::string> entries = im.GetDevicesList();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], first.string()) << "a card without a label shows its mount path";
  EXPECT_EQ(entries[1], "CARD_B (" + second.string() + ")");
  EXPECT_EQ(im.DevicesList()[0].DeviceType, vx::dtFlash);
  EXPECT_EQ(im.DevicesList()[1].DeviceOptions.Name, "CARD_B");

  // Neither imports on its own: the command selects, then shows the window.
  vx::TOptions& o = vx::TOptions::GetOptions();
  for (const fs::path& p : {first, second}) {
    vx::TDeviceOptions d = o.GetDeviceOptions(p == second ? "CARD_B" : "");
    d.ImportAutomatically = false;
    o.SetDeviceOptions(d);
  }
  im.StartImportByName(second.string(), vx::dtFlash);
  EXPECT_EQ(im.DeviceSelected(), 1);
  EXPECT_EQ(im.D_Path(), second.string());
  EXPECT_EQ(windowShown_, 1);
  EXPECT_FALSE(protocol_.IsBusy());

  // A prefix, a trailing "/", another case or a camera of that name match nothing: nothing starts and
  // the window is shown as for a source that does not import automatically.
  for (const std::string& name : {second.string().substr(0, second.string().size() - 1),
                                  second.string() + "/", std::string("CARD_B")}) {
    SCOPED_TRACE(name);
    windowShown_ = 0;
    im.StartImportByName(name, vx::dtFlash);
    EXPECT_FALSE(protocol_.IsBusy());
    EXPECT_EQ(windowShown_, 1);
  }
  im.StartImportByName(second.string(), vx::dtCamera);
  EXPECT_FALSE(protocol_.IsBusy());

  // The window already showing is not shown again.
  im.SetImportWindowShowing([] { return true; });
  windowShown_ = 0;
  im.StartImportByName("/nowhere", vx::dtFlash);
  EXPECT_EQ(windowShown_, 0);

  // A selection beyond a shorter list reads nothing outside it.
  UseCards({});
  im.UpdateDevicesList();
  EXPECT_EQ(im.DeviceSelected(), 1);
  EXPECT_EQ(im.D_Path(), "");
  EXPECT_TRUE(im.D_CreateSubfolder()) << "the defaults, read from no element";
  im.SetD_SubfolderName("x");
  im.StartImport();
  EXPECT_FALSE(protocol_.IsBusy());
}

TEST_F(ImportManager, AutomaticDriveCommandImportsIntoTheDatedFolderAndReportsTheEnd) {
  for (int i = 1; i <= 4; ++i) {
    Spit(card_ / "DCIM" / "100X" / ("IMG_000" + std::to_string(i) + ".JPG"), Noise(5000 + i, i));
  }
  Spit(card_ / "DCIM" / "100X" / "MVI_0005.MOV", "movie");
  UseOneCard(card_);
  vx::SetImportTodayForTests([] { return QDate(2015, 3, 5); });
  vx::TOptions& o = vx::TOptions::GetOptions();
  vx::TDeviceOptions d = o.GetDeviceOptions("CARD01");
  EXPECT_TRUE(d.ImportAutomatically && d.SubfolderDate && d.CreateSubfolder) << "a new card's defaults";
  d.DownloadPath = download_.Path().string();  // without a trailing "/"
  o.SetDeviceOptions(d);

  std::vector<int> searchCounts;
  protocol_.SetDisplayHandler([&](const vx::TProgressDisplay& shown) {
    if (shown.LabelVisible) {
      searchCounts.push_back(std::atoi(shown.LabelText.c_str()));
    }
  });
  Import().StartImportByName(card_.string(), vx::dtFlash);
  EXPECT_EQ(windowShown_, 0);
  ASSERT_TRUE(protocol_.IsBusy());
  EXPECT_EQ(protocol_.ProgType(), vx::ptFlashCopy);
  RunToEnd();

  const fs::path dated = download_.Path() / "05.03.2015";
  EXPECT_EQ(Tree(dated),
            (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"}));
  EXPECT_EQ(Sha256(dated / "IMG_0003.JPG"), Sha256(card_ / "DCIM" / "100X" / "IMG_0003.JPG"));
  EXPECT_EQ(*protocol_.Progress(), 201);
  EXPECT_EQ(ends_, 1);
  EXPECT_FALSE(endedCancelled_);
  EXPECT_EQ(browser_.selected, dated.string()) << "the end step selects the folder the photos went to";
  EXPECT_EQ(Import().ImportFolder(), dated.string());
  ASSERT_FALSE(searchCounts.empty());
  EXPECT_EQ(searchCounts.back(), 4) << "the search shows the photos found";
  // The options were written when the import started.
  EXPECT_EQ(vx::TOptions::GetOptions().GetDeviceOptions("CARD01").SubfolderName, "05.03.2015");
}

// Four photos report 100, 125, 150, 175 after their copies, then 201 ends the task.
TEST_F(ImportManager, CopyReportsPerFileValuesThenTheEnd) {
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) {
    const fs::path p = card_ / "DCIM" / "100X" / ("IMG_000" + std::to_string(i) + ".JPG");
    Spit(p, Noise(100, i));
    files.push_back(p.string());
  }
  std::vector<int> values;
  vx::TCardCopyHooks hooks;
  hooks.Report = [&](int v, const std::string&) {
    values.push_back(v);
    return true;
  };
  vx::TDeviceOptions opt;
  opt.DownloadPath = download_.Path().string();
  opt.CreateSubfolder = false;
  vx::RunCardCopy(files, opt, hooks);
  EXPECT_EQ(values, (std::vector<int>{100, 125, 150, 175}));
}

TEST_F(ImportManager, CancelDuringTheSearchStartsNoCopy) {
  Spit(card_ / "DCIM" / "100X" / "IMG_0001.JPG", "photo");
  UseOneCard(card_);
  Configure(/*deleteAfter=*/true);
  Import().StartImport();
  ASSERT_TRUE(protocol_.IsBusy());
  protocol_.Cancel();
  RunToEnd();
  EXPECT_EQ(Import().CopyThread(), nullptr);
  EXPECT_EQ(ends_, 1);
  EXPECT_TRUE(endedCancelled_);
  EXPECT_TRUE(Tree(download_.Path()).empty());
  EXPECT_TRUE(fs::exists(card_ / "DCIM" / "100X" / "IMG_0001.JPG"));
}

// Options changed while an import runs do not reach it: it uses what was set when it started.
TEST_F(ImportManager, TheImportUsesASnapshotOfTheOptions) {
  Spit(card_ / "DCIM" / "100X" / "IMG_0001.JPG", "photo");
  UseOneCard(card_);
  Configure(/*deleteAfter=*/false, /*subfolder=*/true, "first");
  Import().StartImport();
  Import().SetD_SubfolderName("second");
  Import().SetD_DeleteAfterImport(true);
  Import().SetD_DownloadPath("/nonexistent");
  RunToEnd();
  EXPECT_EQ(Tree(download_.Path()), std::vector<std::string>{"first/IMG_0001.JPG"});
  EXPECT_TRUE(fs::exists(card_ / "DCIM" / "100X" / "IMG_0001.JPG"));
}

TEST_F(ImportManager, SubfolderNamesThatLeaveTheDownloadFolderAreRefused) {
  Spit(card_ / "DCIM" / "100X" / "IMG_0001.JPG", "photo");
  UseOneCard(card_);
  for (const std::string name : {"../x", "a/b", "..", "", "a\\b"}) {
    SCOPED_TRACE(name);
    vx::platform::ScriptedDialogs dialogs;
    Configure(/*deleteAfter=*/true, /*subfolder=*/true, name);
    Import().StartImport();
    RunToEnd();
    ASSERT_EQ(dialogs.Asked.size(), 1u);
    EXPECT_EQ(dialogs.Asked[0].Text, QStringLiteral("Cant create directory with such name!"));
    EXPECT_TRUE(Tree(download_.Path()).empty());
    EXPECT_TRUE(Tree(download_.Path().parent_path() / "x").empty());
    EXPECT_TRUE(fs::exists(card_ / "DCIM" / "100X" / "IMG_0001.JPG"));
    EXPECT_EQ(*protocol_.Progress(), 201);
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The program's own path: search and copy threads reach the GUI thread through its event loop.
TEST_F(ImportManager, RunsThroughTheGuiThreadsEventLoop) {
  Spit(card_ / "DCIM" / "100X" / "IMG_0001.JPG", Noise(300000, 1));
  Spit(card_ / "DCIM" / "101X" / "IMG_0001.JPG", Noise(300000, 2));
  Spit(download_.Path() / "IMG_0001.JPG", "there before");
  UseOneCard(card_);
  Configure(/*deleteAfter=*/true);
  Import().SetDispatcherForTests(nullptr);
  vx::platform::ScriptedDialogs dialogs;
  dialogs.Answers = {vx::platform::mrOk};
  Import().StartImport();
  // Bounded by the processor time the import spends, not by how often the loop turns on a busy machine.
  ASSERT_TRUE(WaitFor([&] { return !protocol_.IsBusy(); }));
  EXPECT_EQ(dialogs.Asked.size(), 1u) << "asked about the file that was there, not the one it wrote";
  EXPECT_EQ(Tree(download_.Path()), (std::vector<std::string>{"IMG_0001 (2).JPG", "IMG_0001.JPG"}));
  EXPECT_EQ(Sha256(download_.Path() / "IMG_0001.JPG").size(), 64u);
  EXPECT_TRUE(Tree(card_ / "DCIM").empty());
  EXPECT_EQ(*protocol_.Progress(), 201);
}

}  // namespace
}  // namespace vxtest
