// A photo whose name is as long as a name may be (255 bytes): turned, saved over by "Replace originals"
// (plain and with a motion photo's video), moved (within a file system and across two) and imported off a
// card. Our temporary files' names do not grow with the photo's, so each is done; had one not been, it
// would have been told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/CardCopy.h"
#include "platform/FileMove.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/HookGuards.h"
#include "workspace/browser/ImageActionsThread.h"

namespace vxtest {
namespace {

std::string LongName(char c) {
  return std::string(251, c) + ".jpg";
}

bool Decodes(const fs::path& File) {
  return RunArgs({"/usr/bin/djpeg", "-pnm", "-outfile", "/dev/null", File.string()}) == 0;
}

TEST(LongPhotoName, TurnedSavedOverMovedAndImported) {
  SaveHarness h;
  const fs::path photos = h.home.Home() / "photos";
  fs::create_directories(photos);
  const fs::path turned = photos / LongName('t');
  MakeCameraJpeg(turned, 96, 64, 1, 1);
  ASSERT_EQ(turned.filename().string().size(), 255u);

  // The turn, as the browser runs it.
  {
    vx::platform::InlineDispatcher gui;
    vx::TProgressProtocol p;
    const uint64_t id = p.Start("Rotating images", vx::ptRotate);
    vx::TImageActionsThread worker(gui, {turned}, vx::iaRotateRight,
                                   vx::TProgressReporter(p, gui, vx::rrProgress, id));
    worker.Execute();
    EXPECT_EQ(vx::RotateRefusalMessage(worker.Refusals()), "");
    EXPECT_EQ(Identify(turned).substr(0, 10), "JPEG 64 96");
  }

  // "Replace originals": a plain photo, and one with bytes after its picture.
  const fs::path motion = photos / LongName('m');
  fs::copy_file(turned, motion);
  { std::ofstream(motion, std::ios::binary | std::ios::app) << std::string(4096, 'v'); }
  h.Options().SetReplaceOriginalImages(true);
  h.Options().SetConvertImages(false);
  ASSERT_TRUE(h.engine->SaveFiles({turned.string(), motion.string()}, std::string()));
  h.RunToEnd();
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0].Failed, 0) << vx::SaveBatchMessage(h.results[0]);
  EXPECT_TRUE(Decodes(turned));
  EXPECT_EQ(ReadFile(motion).substr(fs::file_size(motion) - 4096), std::string(4096, 'v'));
  EXPECT_EQ(FolderNames(photos).size(), 2u) << "a temporary file was left";

  // Moved within the file system and across two (the copy path).
  const fs::path target = h.home.Home() / "target";
  fs::create_directories(target);
  for (bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "across file systems" : "within one");
    const fs::path from = crossDevice ? motion : turned;
    const std::string bytes = ReadFile(from);
    std::string reason;
    {
      CrossDeviceMoves moves(crossDevice);
      EXPECT_EQ(vx::platform::MoveFileNoReplace(from, target / from.filename(), nullptr, &reason), 0)
          << reason;
    }
    EXPECT_EQ(ReadFile(target / from.filename()), bytes);
    EXPECT_FALSE(fs::exists(from));
  }

  // Imported off a card, the copy checked before the photo leaves the card.
  const fs::path card = h.home.Home() / "card" / "DCIM" / "100X";
  fs::create_directories(card);
  const fs::path onCard = card / LongName('c');
  fs::copy_file(target / turned.filename(), onCard);
  const std::string bytes = ReadFile(onCard);
  vx::TDeviceOptions o;
  o.DownloadPath = (h.home.Home() / "imported").string();
  o.CreateSubfolder = false;
  o.DeleteAfterImport = true;
  const std::vector<vx::TCardCopyFile> results = vx::RunCardCopy({onCard.string()}, o, {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Copied) << results[0].Reason;
  EXPECT_TRUE(results[0].SourceDeleted);
  EXPECT_EQ(ReadFile(h.home.Home() / "imported" / onCard.filename()), bytes);
}

}  // namespace
}  // namespace vxtest
