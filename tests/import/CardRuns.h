// What takes photos off a card in the tests, each run as the program runs it, and what the user is told.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "import/ImportOutcome.h"
#include "platform/FileSearch.h"
#include "platform/SourceRemoval.h"
#include "platform/WorkerThread.h"
#include "workspace/browser/MoveThread.h"

namespace vxtest {

// An import into Target itself (no subfolder) that takes each photo off the card once it arrived.
inline vx::TDeviceOptions DeletingImport(const std::filesystem::path& target) {
  vx::TDeviceOptions o;
  o.DownloadPath = target.string();
  o.CreateSubfolder = false;
  o.DeleteAfterImport = true;
  return o;
}

// The browser's move thread, dropping Files on Target, run on this thread.
inline std::string MoveWithTheBrowser(const std::vector<std::filesystem::path>& files,
                                      const std::filesystem::path& target) {
  vx::platform::InlineDispatcher gui;
  vx::TProgressProtocol progress;
  const uint64_t id = progress.Start("Moving files", vx::ptMove);
  vx::TMoveThread move(gui, files, target, vx::TProgressReporter(progress, gui, vx::rrProgress, id));
  move.Execute();
  return vx::MoveFailureMessage(move.Failures());
}

// The import's whole road over the card at Card (named Name): its search puts back what a stopped removal
// left in each folder it enters, then the copy thread imports into Target, keeping the photos on the card.
inline std::string SearchAndImportKeeping(const std::filesystem::path& card,
                                          const std::filesystem::path& target, const std::string& name) {
  auto found = std::make_shared<std::vector<vx::platform::TSetAsideFound>>();
  vx::platform::TSearchRequest request{(card / "DCIM").string(), {".jpg"}};
  vx::SweepWhileSearching(request, found);
  const std::vector<std::string> files = vx::platform::SearchFiles(request, nullptr, {});
  vx::platform::InlineDispatcher gui;
  vx::TProgressProtocol progress;
  const uint64_t id = progress.Start("Searching files", vx::ptFlashCopy);
  vx::TDeviceOptions keeping = DeletingImport(target);
  keeping.DeleteAfterImport = false;
  vx::TCopyThread copy(gui, progress, id, keeping, {}, {}, {});
  copy.Start(files, vx::TCardPlace(card.string()), *found);
  copy.Join();
  return vx::ImportOutcomeMessage(copy.Results(), {vx::dtFlash, name, false}, copy.FoundSetAside());
}

// The camera import thread, as the import window runs it, over the folder Served taken as a camera by the
// camera library's Directory Browse driver, deleting what arrived in Target: what it told, with whether it
// took the camera for gone.
inline std::string CameraImportThreadOver(vx::platform::CameraBackend& backend,
                                          const std::filesystem::path& served,
                                          const std::filesystem::path& target,
                                          std::vector<vx::TCameraDownloadFile>* results = nullptr) {
  vx::platform::InlineDispatcher gui;
  vx::TProgressProtocol progress;
  const uint64_t id = progress.Start("Downloading files", vx::ptCameraCopy);
  vx::TCameraImportThread download(gui, progress, id, backend,
                                   {"Directory Browse", "disk:" + served.string()}, DeletingImport(target),
                                   {}, {}, {});
  download.Start();
  download.Join();
  if (results != nullptr) {
    *results = download.Results();
  }
  return vx::ImportOutcomeMessage(download.Results(),
                                  {vx::dtCamera, "Directory Browse", download.CameraGone()},
                                  download.FoundSetAside());
}

}  // namespace vxtest
