// Import manager: device list from the mounted cards, settings of the selected source, search and copy.
#include "import/ImportModuleUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

#include "app/core/Additional.h"
#include "app/core/FileFailures.h"
#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "import/ImportOutcome.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/GuiDispatcher.h"

namespace vx {

namespace {

// The single manager: GetImport makes it on first use and FreeImport destroys it; Exists tells
// whether it is alive now.
std::unique_ptr<TImport> gImport;
// When set, it replaces the system date used for a dated subfolder name.
std::function<QDate()> gToday;

// Strips trailing slashes but keeps a lone one, so "/media/card//" becomes "/media/card" and "/"
// stays "/".
std::string WithoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// ASCII only: other bytes, including those of multibyte UTF-8 names, are left as they are.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

}  // namespace

QDate ImportToday() {
  return gToday ? gToday() : QDate::currentDate();
}

void SetImportTodayForTests(std::function<QDate()> today) {
  gToday = std::move(today);
}

// Finds the card's DCIM folder whatever its letter case. Matching names are sorted so the choice
// does not depend on directory order. The first one that is a real directory (lstat, so a symbolic
// link is refused) on the same device as the mount path wins, which keeps out a folder mounted
// from elsewhere. The result is empty when the mount path cannot be read or nothing matches.
std::string FindDcimFolder(const std::string& mountPath) {
  struct stat root {};
  if (mountPath.empty() || stat(mountPath.c_str(), &root) != 0) {
    return {};
  }
  std::vector<std::string> names;
  if (DIR* dir = opendir(mountPath.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (Upper(e->d_name) == "DCIM") {
        names.push_back(e->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  const std::string base = WithoutTrailingDelimiter(mountPath);
  for (const std::string& name : names) {
    // At the file system root this avoids a double slash: "/" and "DCIM" give "/DCIM".
    const std::string path = (base == "/" ? "" : base) + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == root.st_dev) {
      return path;
    }
  }
  return {};
}

// Turns the readable-image mask into lower-case extensions with their dot: a pattern "*.JPG" gives
// ".jpg". Patterns not of the form "*.x" are skipped, as are extensions IsNotVideoFile rejects on
// the dummy name "x.jpg". Each extension appears only once.
std::vector<std::string> ReadableImageExtensions() {
  const std::string mask = BuildExtensionMask(true, false, false);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < mask.size()) {
    size_t end = mask.find(';', start);
    if (end == std::string::npos) {
      end = mask.size();
    }
    std::string pattern = mask.substr(start, end - start);
    if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
      std::string ext = pattern.substr(1);
      for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
      if (IsNotVideoFile("x" + ext) && std::find(out.begin(), out.end(), ext) == out.end()) {
        out.push_back(ext);
      }
    }
    // Steps past the ';'; after the last pattern, end equals the mask's size, which ends the loop.
    start = end + 1;
  }
  return out;
}

// Building a manager without the tag always throws; GetImport builds the single manager through
// the tag constructor.
TImport::TImport() {
  throw std::runtime_error("Cant create class TImport");
}

TImport::TImport(PrivateTag) {}

TImport::~TImport() {
  // The search first: its end may start a copy.
  search_.reset();
  // TCopyThread's destructor stops and joins its worker before the camera thread and the other
  // members go.
  copyThread_.reset();
  cameraThread_.reset();
}

// Creates the manager lazily; after FreeImport, the next call makes a fresh one with default
// state.
TImport& TImport::GetImport() {
  if (!gImport) {
    gImport = std::make_unique<TImport>(PrivateTag{});
  }
  return *gImport;
}

void TImport::FreeImport() {
  gImport.reset();
}

bool TImport::Exists() {
  return static_cast<bool>(gImport);
}

void TImport::ReceiveProgressPointers(TProgressProtocol* protocol, IBrowserFrame* browser) {
  protocol_ = protocol;
  browser_ = browser;
}

// A dispatcher set for tests takes precedence. Otherwise a GUI dispatcher is made on first use and
// kept, so every worker reports through the same one.
platform::Dispatcher& TImport::Owner() {
  if (testDispatcher_) {
    return *testDispatcher_;
  }
  if (!dispatcher_) {
    dispatcher_ = std::make_unique<platform::GuiDispatcher>();
  }
  return *dispatcher_;
}

// Rebuilds the list from scratch: cards first, sorted by mount path, then each camera that opens.
// Indices into the list can change, so a SelectedDevice chosen earlier may point at another source
// after a rebuild.
void TImport::UpdateDevicesList() {
  DevicesList_.clear();
  TFlashArray drives;
  GetFlashDrives(drives);
  // Mount paths stand where drive letters stood, and keep their order.
  std::stable_sort(drives.begin(), drives.end(),
                   [](const TFlashData& a, const TFlashData& b) { return a.Path < b.Path; });
  for (const TFlashData& d : drives) {
    TDevice device;
    device.DeviceType = dtFlash;
    device.DevicePath = d.Path;
    device.DeviceOptions = TOptions::GetOptions().GetDeviceOptions(d.Name);
    DevicesList_.push_back(std::move(device));
  }
  // Cameras after the cards. A camera is named by its model; the port keeps its identity while it
  // stays plugged in, so the download finds this camera and no other.
  platform::CameraBackend& cameras = platform::CurrentCameraBackend();
  const std::vector<platform::DetectedCamera> detected = cameras.Detect();
  for (size_t k = 0; k < detected.size(); ++k) {
    const platform::DetectedCamera& camera = detected[k];
    // A card of that label, or an earlier camera of the same model, is listed already.
    if (DeviceInList(camera.Model, DevicesList_)) {
      continue;
    }
    std::string error;
    // A session is opened only to count pictures. A camera that will not open is left out of the
    // list, and the error text is not used.
    std::unique_ptr<platform::CameraSession> session = cameras.Open(camera, &error);
    if (!session) {
      continue;
    }
    TDevice device;
    device.DeviceType = dtCamera;
    device.DevicePath = camera.Port;
    device.DevicePhotosNum = platform::CountPictures(session->Items());
    // This is the index in the detected list, not in DevicesList_. Cameras skipped above leave
    // gaps: with detected models A, A, B, the second A is skipped and B gets 2.
    device.CameraID = static_cast<int32_t>(k);
    device.DeviceOptions = TOptions::GetOptions().GetDeviceOptions(camera.Model);
    DevicesList_.push_back(std::move(device));
  }
}

namespace {

// A source as the import window lists it (and as the import's messages name it).
std::string ShownName(const TDevice& d) {
  // A card shows its saved name with the mount path in brackets, or the bare path when it has no
  // name; a camera shows only its options' name.
  if (d.DeviceType == dtFlash) {
    return d.DeviceOptions.Name.empty() ? d.DevicePath : d.DeviceOptions.Name + " (" + d.DevicePath + ")";
  }
  return d.DeviceOptions.Name;
}

}  // namespace

std::vector<std::string> TImport::GetDevicesList() {
  UpdateDevicesList();
  std::vector<std::string> out;
  for (const TDevice& d : DevicesList_) {
    out.push_back(ShownName(d));
  }
  return out;
}

void TImport::SetDeviceSelected(int index) {
  SelectedDevice = index;
}

// Null whenever SelectedDevice is negative or past the end, so every D_ accessor then falls back
// to defaults.
TDevice* TImport::Selected() {
  if (SelectedDevice < 0 || static_cast<size_t>(SelectedDevice) >= DevicesList_.size()) {
    return nullptr;
  }
  return &DevicesList_[static_cast<size_t>(SelectedDevice)];
}

const TDevice* TImport::Selected() const {
  return const_cast<TImport*>(this)->Selected();
}

// Each expansion gives a getter and a setter. The getter reads the selected source's option, or
// the field of a default TDeviceOptions when none is selected; the setter does nothing without a
// selection.
#define VX_D_PROPERTY(Type, Name, Field)                        \
  Type TImport::D_##Name() const {                              \
    const TDevice* d = Selected();                              \
    return d ? d->DeviceOptions.Field : TDeviceOptions{}.Field; \
  }                                                             \
  void TImport::SetD_##Name(const Type& v) {                    \
    if (TDevice* d = Selected()) {                              \
      d->DeviceOptions.Field = v;                               \
    }                                                           \
  }

VX_D_PROPERTY(std::string, Name, Name)
VX_D_PROPERTY(std::string, DownloadPath, DownloadPath)
VX_D_PROPERTY(std::string, SubfolderName, SubfolderName)
#undef VX_D_PROPERTY

#define VX_D_BOOL(Name, Field)                                  \
  bool TImport::D_##Name() const {                              \
    const TDevice* d = Selected();                              \
    return d ? d->DeviceOptions.Field : TDeviceOptions{}.Field; \
  }                                                             \
  void TImport::SetD_##Name(bool v) {                           \
    if (TDevice* d = Selected()) {                              \
      d->DeviceOptions.Field = v;                               \
    }                                                           \
  }

VX_D_BOOL(DeleteAfterImport, DeleteAfterImport)
VX_D_BOOL(CreateSubfolder, CreateSubfolder)
VX_D_BOOL(ImportAutomatically, ImportAutomatically)
VX_D_BOOL(SubfolderDate, SubfolderDate)
#undef VX_D_BOOL

int TImport::D_PhotosCount() const {
  const TDevice* d = Selected();
  return d ? d->DevicePhotosNum : 0;
}

std::string TImport::D_Path() const {
  const TDevice* d = Selected();
  return d ? d->DevicePath : std::string();
}

int TImport::D_Type() const {
  const TDevice* d = Selected();
  return d ? static_cast<int>(d->DeviceType) : 0;
}

int TImport::D_CameraID() const {
  const TDevice* d = Selected();
  return d ? d->CameraID : 0;
}

// Cameras are downloaded directly; cards are searched first and then copied. Nothing starts
// without a selection or a progress protocol, or when the protocol refuses a new task (id 0).
void TImport::StartImport() {
  const TDevice* device = Selected();
  if (!device || !protocol_) {
    return;
  }
  if (device->DeviceType == dtCamera) {
    StartCameraImport(*device);
    return;
  }
  const uint64_t taskId = protocol_->Start("Searching files", ptFlashCopy);
  if (taskId == 0) {
    return;
  }
  taskId_ = taskId;
  // What the user set now is what this import uses, whatever changes while it runs.
  importOptions_ = device->DeviceOptions;
  cardName_ = ShownName(*device);
  // Remembers what the mount path leads to now, so the copy can tell at its end whether the card
  // was pulled.
  card_ = TCardPlace(device->DevicePath);
  TOptions::GetOptions().SetDeviceOptions(importOptions_);
  SearchForFiles(device->DevicePath);
}

namespace {

// Runs on the owner's thread in the import's end step, once the thread has written its results.
template <typename TFile>
void TellImportFailures(const std::vector<TFile>& results, const TImportSource& source,
                        const std::vector<platform::TSetAsideFound>& foundSetAside) {
  const std::string text = ImportOutcomeMessage(results, source, foundSetAside);
  if (!text.empty()) {
    platform::Dialogs::MessageDlg(QApplication::activeWindow(), QString::fromStdString(text),
                                  ImportOutcomeIcon(results, foundSetAside), platform::mbOK);
  }
}

}  // namespace

void TImport::StartCameraImport(const TDevice& device) {
  const uint64_t taskId = protocol_->Start("Downloading files", ptCameraCopy);
  if (taskId == 0) {
    return;
  }
  taskId_ = taskId;
  importOptions_ = device.DeviceOptions;
  TOptions::GetOptions().SetDeviceOptions(importOptions_);
  const TDeviceOptions options = importOptions_;
  const std::string name = ShownName(device);
  // Each camera import asks afresh: a box ticked from the start would give every existing file the
  // first answer, overwrite included, without the user choosing that.
  overwriteChecked_ = false;
  // The previous camera thread object is destroyed before the new one is made.
  cameraThread_.reset();
  cameraThread_ = std::make_unique<TCameraImportThread>(
      Owner(), *protocol_, taskId, platform::CurrentCameraBackend(),
      platform::DetectedCamera{device.DeviceOptions.Name, device.DevicePath}, options,
      [this](const std::string& name) { return AskOverwrite(name); },
      [](const std::string& message) {
        platform::Dialogs::MessageDlg(QApplication::activeWindow(), QString::fromStdString(message),
                                      platform::mtError, platform::mbOK);
      },
      [this, options, name] {
        // Selects the folder, then reports failures from the thread's results, which are read only
        // here, once the thread has written them.
        EndStep(options);
        TellImportFailures(cameraThread_->Results(), {dtCamera, name, cameraThread_->CameraGone()},
                           cameraThread_->FoundSetAside());
      });
  cameraThread_->Start();
}

// Searches under DCIM for image files and puts back set-aside files in each folder it enters.
// Progress and end events carry the task id of this start, so events arriving after another task
// began are dropped.
void TImport::SearchForFiles(const std::string& path) {
  if (!search_) {
    search_ = std::make_unique<platform::TFileSearch>(Owner());
  }
  const uint64_t taskId = taskId_;
  const std::string dcim = FindDcimFolder(path);
  platform::TSearchRequest request;
  // When no DCIM folder is found, the root is still the literal path plus "/DCIM", for example
  // "/media/card/DCIM".
  request.Root = dcim.empty() ? path + "/DCIM" : dcim;
  request.Extensions = ReadableImageExtensions();
  auto found = std::make_shared<std::vector<platform::TSetAsideFound>>();
  SweepWhileSearching(request, found);
  platform::TFileSearch::TEvents events;
  events.Progress = [this, taskId](size_t found) {
    if (!protocol_ || protocol_->TaskId() != taskId) {
      return;
    }
    // Cancelling stops the search, and no progress is reported for that event.
    if (*protocol_->CancelAction()) {
      search_->Stop();
      return;
    }
    TProgressReport r;
    r.TaskId = taskId;
    r.Value = 0;
    // Clamped to INT32_MAX so the count fits the report's int field.
    r.SearchedFiles = static_cast<int>(std::min<size_t>(found, INT32_MAX));
    protocol_->Report(rrImportSD, r);
  };
  events.End = [this, taskId, found](const std::vector<std::string>& paths, bool) {
    // Also dropped once the protocol is no longer busy.
    if (!protocol_ || protocol_->TaskId() != taskId || !protocol_->IsBusy()) {
      return;
    }
    TProgressReport r;
    r.TaskId = taskId;
    // Value 100 marks the search as complete; the copy then reports from 100 upward.
    r.Value = 100;
    r.SearchedFiles = static_cast<int>(std::min<size_t>(paths.size(), INT32_MAX));
    protocol_->Report(rrImportSD, r);
    if (*protocol_->CancelAction()) {
      // What came back is told all the same: it is in view again.
      EndTask(importOptions_);
      TellImportFailures(std::vector<TCardCopyFile>{}, {dtFlash, cardName_, false}, *found);
      return;
    }
    StartCopyFiles(paths, *found);
  };
  search_->Start(std::move(request), std::move(events));
}

void TImport::StartCopyFiles(const std::vector<std::string>& filesList,
                             std::vector<platform::TSetAsideFound> foundSetAside) {
  if (!protocol_) {
    return;
  }
  // Any earlier copy thread is destroyed first, which stops and joins its worker.
  copyThread_.reset();
  const TDeviceOptions options = importOptions_;
  const std::string name = cardName_;
  copyThread_ = std::make_unique<TCopyThread>(
      Owner(), *protocol_, taskId_, options, [this](const std::string& name) { return AskOverwrite(name); },
      [](const std::string& message) {
        platform::Dialogs::MessageDlg(QApplication::activeWindow(), QString::fromStdString(message),
                                      platform::mtError, platform::mbOK);
      },
      [this, options, name] {
        EndStep(options);
        TellImportFailures(copyThread_->Results(), {dtFlash, name, copyThread_->CardGone()},
                           copyThread_->FoundSetAside());
      });
  // The card place captured in StartImport lets the thread decide CardGone at its end.
  copyThread_->Start(filesList, card_, std::move(foundSetAside));
}

// Shows the overwrite question with a "Do not display this message again" box. The box's state is
// kept in overwriteChecked_ and carries into the next question; the answer is whether OK was
// pressed, plus the box state.
TOverwriteAnswer TImport::AskOverwrite(const std::string& fileName) {
  bool checked = overwriteChecked_;
  const platform::TModalResult r = platform::Dialogs::CheckedMessageDlg(
      QApplication::activeWindow(), QString::fromStdString(OverwriteQuestion(fileName)),
      platform::mtConfirmation, platform::mbOK | platform::mbCancel, QString::fromUtf8(kDoNotDisplayAgain),
      checked);
  overwriteChecked_ = checked;
  return TOverwriteAnswer{r == platform::mrOk, checked};
}

// Sends the final report, value 201, and runs the end step only when the protocol accepts it.
void TImport::EndTask(const TDeviceOptions& options) {
  TProgressReport last;
  last.TaskId = taskId_;
  last.Value = 201;
  last.Final = true;
  if (protocol_ && protocol_->Report(rrImportSD, last)) {
    EndStep(options);
  }
}

namespace {

// Gives the download path, plus the subfolder when one is made, without a trailing slash:
// "/home/u/Pics/" with subfolder "Trip" gives "/home/u/Pics/Trip", and without it "/home/u/Pics".
std::string EndFolder(const TDeviceOptions& options) {
  std::string folder = options.DownloadPath;
  if (options.CreateSubfolder) {
    folder = WithoutTrailingDelimiter(folder) + "/" + options.SubfolderName;
  }
  return WithoutTrailingDelimiter(folder);
}

}  // namespace

// The folder of the import started last, from the options captured at its start.
std::string TImport::ImportFolder() const {
  return EndFolder(importOptions_);
}

void TImport::EndStep(const TDeviceOptions& options) {
  if (browser_) {
    browser_->SelectFolder(EndFolder(options));
  }
}

// Selects the last source of the given type whose mount path (card) or options name (camera)
// equals name. When that source imports automatically, it gets a dd.MM.yyyy subfolder name if
// SubfolderDate is set, and the import starts. Otherwise the import window is shown unless it
// already is.
void TImport::StartImportByName(const std::string& name, TDeviceType device) {
  UpdateDevicesList();
  int match = -1;
  for (size_t k = 0; k < DevicesList_.size(); ++k) {
    const TDevice& d = DevicesList_[k];
    if (d.DeviceType != device) {
      continue;
    }
    if ((device == dtFlash && d.DevicePath == name) || (device == dtCamera && d.DeviceOptions.Name == name)) {
      match = static_cast<int>(k);
    }
  }
  if (match >= 0) {
    SelectedDevice = match;
    if (D_ImportAutomatically()) {
      if (D_SubfolderDate()) {
        // The name goes into the selected source's stored options, which StartImport then copies
        // into importOptions_.
        SetD_SubfolderName(ImportToday().toString(QStringLiteral("dd.MM.yyyy")).toStdString());
      }
      StartImport();
      return;
    }
  }
  if (!(importWindowShowing_ && importWindowShowing_()) && showImportWindow_) {
    showImportWindow_();
  }
}

// Waits for the search and then for each worker thread that exists, in that order.
void TImport::JoinForTests() {
  if (search_) {
    search_->Join();
  }
  if (copyThread_) {
    copyThread_->Join();
  }
  if (cameraThread_) {
    cameraThread_->Join();
  }
}

}  // namespace vx
