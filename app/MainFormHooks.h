// What the main window needs from the parts that plug into it: the two workspace frames, the import
// manager and window, the camera-RAW registration and the options window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/ImpTypes.h"

class QWidget;

namespace vx {

// The main window as its frames see it.
class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Sets the caption while the single-photo frame is visible; otherwise does nothing.
  virtual void UpdateCaption(const std::string& caption) = 0;
  // The browser's call when it is shown: changes nothing.
  virtual void UpdateCaption() = 0;
};

// Common to both frames. The main window owns them, places their widget in its client area (one
// visible at a time) and calls InitializeFrame once, browser first, and DestroyFrame once.
class IWorkspaceFrame {
 public:
  virtual ~IWorkspaceFrame() = default;
  virtual QWidget* FrameWidget() = 0;
  virtual void InitializeFrame(IMainWindow& owner) = 0;
  virtual void DestroyFrame() = 0;
  // Busy from showing the progress panel for a task until the task's end step.
  virtual bool IsBusy() const = 0;
  // Sets the running task's cancel flag (the progress panel's cancel button).
  virtual void CancelTask() = 0;
};

class IBrowserFrame : public IWorkspaceFrame {
 public:
  // Called after the main window has made the browser the visible frame.
  virtual void ShowFrame() = 0;
  // The folder selected in the folder tree, without a trailing "/".
  virtual std::string SelectedFolder() const = 0;
  // Selects the folder in the tree, which refills the thumbnails.
  virtual void SelectFolder(const std::string& folder) = 0;
  virtual void ClearThumbnails() = 0;
  // Index of the first thumbnail whose file name equals FileName exactly, or -1.
  virtual int FindThumbnail(const std::string& fileName) const = 0;
  // Selects that thumbnail alone (rebuilding the selection) and reloads the selected thumbnails.
  virtual void SelectThumbnail(int index) = 0;
  // The thumbnail view's selected index, or -1.
  virtual int SelectedThumbnail() const = 0;
  // Runs Done once the selected folder's photos are all listed in the view (at once when they are):
  // a folder fills in the background, so a photo looked up right after SelectFolder is not there yet.
  virtual void WhenThumbnailsListed(std::function<void()> done) { done(); }
};

class ISingleFrame : public IWorkspaceFrame {
 public:
  // Called after the main window has made the single-photo frame visible; opens the browser's
  // thumbnail Index.
  virtual void ShowFrame(int index) = 0;
  // Collapses the "Actions" panel when it is open.
  virtual void CollapseActions() = 0;
  // Asks about unapplied changes; false when the window must stay open (a save was chosen or started).
  virtual bool CheckChanges() = 0;
};

class IImportHooks {
 public:
  virtual ~IImportHooks() = default;
  // Starts the import of the named device (a camera's name, a card's mount path).
  virtual void StartImportByName(const std::string& name, TDeviceType deviceType) = 0;
  virtual bool ImportWindowShowing() const = 0;
  // Refreshes the import window's device list.
  virtual void UpdateDevices() = 0;
};

// The parts handed to the main window at creation. Missing frames are replaced by empty placeholders;
// missing hooks do nothing.
struct TMainFormParts {
  std::unique_ptr<IBrowserFrame> Browser;
  std::unique_ptr<ISingleFrame> Single;
  std::unique_ptr<IImportHooks> Import;
  // Unregisters the built-in camera-RAW reader.
  std::function<void()> RemoveBuiltInRawFormat;
  // Registers the outside camera-RAW plug-in at the given path; a missing file registers nothing.
  std::function<void(const std::string& pluginPath)> RegisterRawPlugin;
  // Shows the options window modally over Owner. Without it the menu entry is disabled.
  std::function<void(QWidget* owner)> ShowOptions;
  // Free the process-wide import manager and save engine, after the settings object.
  std::function<void()> FreeImport;
  std::function<void()> FreeSaveEngine;
};

}  // namespace vx
