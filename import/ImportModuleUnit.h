// The import manager: the list of import sources, the selected source's settings, starting an import.
#pragma once

#include <QDate>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFormHooks.h"
#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "platform/FileSearch.h"
#include "platform/WorkerThread.h"

namespace vx {

// Today as the import names dated folders; tests set their own clock (empty puts the real one back).
QDate ImportToday();
void SetImportTodayForTests(std::function<QDate()> today);

// The folder of a card's photos: the mount path's "DCIM" folder in whatever letter case the card stores
// it, a real folder on the card's own volume (never a link). Empty when there is none.
std::string FindDcimFolder(const std::string& mountPath);

// Lower-case extensions with their dot of every readable image format (no video).
std::vector<std::string> ReadableImageExtensions();

// One per process, reached through GetImport; everything runs on the GUI thread.
class TImport {
 public:
  // Refuses: the one instance comes from GetImport.
  TImport();
  ~TImport();
  TImport(const TImport&) = delete;
  TImport& operator=(const TImport&) = delete;

  static TImport& GetImport();
  // Joins what still runs and frees the instance; the main window calls it when it is destroyed.
  static void FreeImport();
  static bool Exists();

  // The browser's progress state, handed over once. Browser, when given, gets the end step's folder
  // selected here; a browser that selects ImportFolder itself at a task's end passes null.
  void ReceiveProgressPointers(TProgressProtocol* protocol, IBrowserFrame* browser);

  void UpdateDevicesList();
  // One entry per source in list order: a card's label and, in parentheses, its mount path (the path
  // alone without a label); a camera's name.
  std::vector<std::string> GetDevicesList();
  const std::vector<TDevice>& DevicesList() const { return DevicesList_; }

  int DeviceSelected() const { return SelectedDevice; }
  void SetDeviceSelected(int index);

  // The selected source's settings. Reading with no valid selection gives the defaults; writing then
  // changes nothing. Writing changes the list in memory only; the settings file is written when an
  // import starts.
  std::string D_Name() const;
  void SetD_Name(const std::string& v);
  bool D_DeleteAfterImport() const;
  void SetD_DeleteAfterImport(bool v);
  std::string D_DownloadPath() const;
  void SetD_DownloadPath(const std::string& v);
  bool D_CreateSubfolder() const;
  void SetD_CreateSubfolder(bool v);
  bool D_ImportAutomatically() const;
  void SetD_ImportAutomatically(bool v);
  std::string D_SubfolderName() const;
  void SetD_SubfolderName(const std::string& v);
  bool D_SubfolderDate() const;
  void SetD_SubfolderDate(bool v);
  int D_PhotosCount() const;
  std::string D_Path() const;
  int D_Type() const;
  int D_CameraID() const;

  // Starts the import of the selected source with a snapshot of its settings; nothing while the browser
  // is busy or without a valid selection.
  void StartImport();
  // The card copy of the paths found (after the search of the running task), and what the search put back
  // on the card, to be told.
  void StartCopyFiles(const std::vector<std::string>& filesList,
                      std::vector<platform::TSetAsideFound> foundSetAside = {});
  // The "drive" (a mount path, whole) and "camera" (a name) commands. No match imports nothing and shows
  // the import window as for a source that does not import automatically.
  void StartImportByName(const std::string& name, TDeviceType device);

  // The folder the last import's end step selects: the download folder, with the subfolder when one
  // was made (without a trailing "/").
  std::string ImportFolder() const;

  // The card search of the running task under Path, putting back in every folder it enters what a stopped
  // import or move set aside there; its end starts the copy unless cancelled.
  void SearchForFiles(const std::string& path);

  // Shows the main window and then the import window modally; set by the program.
  void SetShowImportWindow(std::function<void()> show) { showImportWindow_ = std::move(show); }
  void SetImportWindowShowing(std::function<bool()> showing) { importWindowShowing_ = std::move(showing); }
  // The state of the overwrite question's check box, as the user last left it.
  bool OverwriteNotShowChecked() const { return overwriteChecked_; }
  void SetOverwriteNotShowChecked(bool v) { overwriteChecked_ = v; }

  // Tests: a dispatcher of their own instead of the GUI thread's (not owned; set before any import).
  void SetDispatcherForTests(platform::Dispatcher* dispatcher) { testDispatcher_ = dispatcher; }
  TCopyThread* CopyThread() { return copyThread_.get(); }
  TCameraImportThread* CameraThread() { return cameraThread_.get(); }
  // Waits for the search and the copy of the last import.
  void JoinForTests();

 private:
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  explicit TImport(PrivateTag);

 private:
  TDevice* Selected();
  const TDevice* Selected() const;
  platform::Dispatcher& Owner();
  TOverwriteAnswer AskOverwrite(const std::string& fileName);
  void EndStep(const TDeviceOptions& options);
  void EndTask(const TDeviceOptions& options);
  void StartCameraImport(const TDevice& device);

  std::vector<TDevice> DevicesList_;
  int SelectedDevice = 0;
  TProgressProtocol* protocol_ = nullptr;
  IBrowserFrame* browser_ = nullptr;
  uint64_t taskId_ = 0;
  TDeviceOptions importOptions_;
  // The card of the running import as it started, and its name in the messages.
  std::string cardName_;
  TCardPlace card_;
  bool overwriteChecked_ = false;
  std::function<void()> showImportWindow_;
  std::function<bool()> importWindowShowing_;
  platform::Dispatcher* testDispatcher_ = nullptr;
  std::unique_ptr<platform::Dispatcher> dispatcher_;
  // After the dispatcher: both are joined before it goes.
  std::unique_ptr<platform::TFileSearch> search_;
  std::unique_ptr<TCopyThread> copyThread_;
  std::unique_ptr<TCameraImportThread> cameraThread_;
};

}  // namespace vx
