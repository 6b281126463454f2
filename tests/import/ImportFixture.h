// A card in a folder (or a mount), a download folder, the browser's progress state and a fake browser,
// all wired to a fresh import manager whose worker calls wait for the test to pump them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/MainFormHooks.h"
#include "app/core/OptionsUnit.h"
#include "app/core/ProgressProtocol.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "import/ImportModuleUnit.h"
#include "platform/Drives.h"
#include "platform/WorkerThread.h"
#include "tests/support/CpuBound.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vxtest {

namespace fs = std::filesystem;

// Gives bytes that depend only on Size and Seed, so the same call always writes the same content
// and different seeds give different photos. Each byte is the low part of one generator draw.
inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) {
    c = static_cast<char>(rng());
  }
  return s;
}

// Creates the parent folders first, so a file deep under a card folder can be written in one call.
// Binary mode keeps the bytes unchanged.
inline void Spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// sha256sum judges equal content.
inline std::string Sha256(const fs::path& p) {
  std::string out;
  vxtest::RunTool({"/usr/bin/sha256sum", p.string()}, &out);
  // Keeps the first 64 characters, which hold the hex digest, and drops the file name that
  // sha256sum prints after it.
  return out.substr(0, 64);
}

// Every file below Dir, relative, sorted; hidden temporary files included.
inline std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  // A folder that does not exist gives an empty list rather than an error from the iterator.
  if (!fs::exists(dir)) {
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Plain folders are skipped, so a file in a subfolder shows only as "first/IMG_0001.JPG".
    // Symlinks are listed even when they point to folders.
    if (e.is_symlink() || !e.is_directory()) {
      out.push_back(e.path().lexically_relative(dir).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every method does nothing except folder selection, which keeps the last folder and counts the
// calls, so a test can check the import's end step.
class FakeBrowser : public vx::IBrowserFrame {
 public:
  QWidget* FrameWidget() override { return nullptr; }
  void InitializeFrame(vx::IMainWindow&) override {}
  void DestroyFrame() override {}
  bool IsBusy() const override { return false; }
  void CancelTask() override {}
  void ShowFrame() override {}
  std::string SelectedFolder() const override { return selected; }
  void SelectFolder(const std::string& folder) override {
    selected = folder;
    ++selects;
  }
  void ClearThumbnails() override {}
  int FindThumbnail(const std::string&) const override { return -1; }
  void SelectThumbnail(int) override {}
  int SelectedThumbnail() const override { return -1; }

  std::string selected;
  int selects = 0;
};

class ImportFixture : public ::testing::Test {
 protected:
  // Points the import singleton at the pumped dispatcher, so worker calls queue until RunToEnd
  // pumps them. It also hands the import the protocol and browser and counts window shows and task
  // ends.
  ImportFixture() {
    vx::RegisterDefaultFileFormats();
    vx::TImport& import = vx::TImport::GetImport();
    import.SetDispatcherForTests(&owner_);
    import.ReceiveProgressPointers(&protocol_, &browser_);
    import.SetShowImportWindow([this] { ++windowShown_;
  });
  protocol_.SetEndHandler([this](vx::TProgressType, bool cancelled) {
    ++ends_;
    endedCancelled_ = cancelled;
  });
  card_ = cardDir_.Path();
} ~ImportFixture() override {
  vx::TImport::FreeImport();
  vx::platform::SetVolumeSource(nullptr);
  vx::SetImportTodayForTests({});
  vx::TOptions::FreeOptions();
}

vx::TImport& Import() {
  return vx::TImport::GetImport();
}

void UseCards(std::vector<vx::platform::MountedVolume> volumes) {
  // Replaces the volume source; the import sees the new cards only at its next device list update.
  vx::platform::SetVolumeSource(std::make_unique<vx::platform::FakeVolumeSource>(std::move(volumes)));
}
void UseOneCard(const fs::path& mount, const std::string& label = "CARD01") {
  UseCards({{"/dev/sdz1", mount.string(), label}});
}

// Selects the first card and sets where and how it imports.
void Configure(bool deleteAfter, bool subfolder = false, const std::string& name = {}) {
  vx::TImport& im = Import();
  // The list must be refreshed before index 0 is selected, or the selection would point into the
  // old list. The date is switched off so that Name is used as given.
  im.UpdateDevicesList();
  im.SetDeviceSelected(0);
  im.SetD_DownloadPath(download_.Path().string());
  im.SetD_DeleteAfterImport(deleteAfter);
  im.SetD_CreateSubfolder(subfolder);
  im.SetD_SubfolderDate(false);
  im.SetD_SubfolderName(name);
}

// Pumps the worker calls until the task has ended (and its threads with it).
void RunToEnd() {
  // Bounded by 60 seconds of processor time; it sleeps 200 microseconds only when nothing was
  // pumped.
  vxtest::CpuBound bound(std::chrono::seconds(60));
  while (protocol_.IsBusy() && !bound.Passed()) {
    if (owner_.Pump() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ASSERT_FALSE(protocol_.IsBusy()) << "the import never ended";
  // Waits for the worker threads, then pumps once more to deliver what they posted while ending.
  Import().JoinForTests();
  owner_.Pump();
}

// Members are built in declaration order and destroyed in reverse, so the application exists
// before all the others and outlives them.
vxtest::OwnApplication<QApplication> app_;
TempHome home_;
TempDir cardDir_;
TempDir download_;
fs::path card_;
vx::platform::PumpedDispatcher owner_;
vx::TProgressProtocol protocol_;
FakeBrowser browser_;
int windowShown_ = 0;
int ends_ = 0;
bool endedCancelled_ = false;
};  // namespace vxtest

}  // namespace vxtest
