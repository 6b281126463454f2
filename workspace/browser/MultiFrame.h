// The browser frame: folder tree, thumbnails, folder commands and the move, rotate and delete tasks.
#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/MainFormHooks.h"
#include "app/core/ProgressProtocol.h"

class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace vx {

class FolderTree;
class ThumbnailView;
class TMoveThread;
class TImageActionsThread;
namespace platform {
class GuiDispatcher;
}

// What the browser asks of the parts around it; a missing one does nothing.
struct TBrowserHooks {
  // Shows the single-photo frame on thumbnail Index, or on the selection (Files, two or more).
  std::function<void(int Index)> OpenSingle;
  std::function<void(const std::vector<std::string>& Files)> OpenSelection;
  // Expands the single-photo frame's "Actions" panel (after SEdit).
  std::function<void()> ExpandActions;
  // The save window on the selected files.
  std::function<void(const std::vector<std::string>& Files)> ShowSaveForm;
  // The import window, modal.
  std::function<void()> ShowImport;
  // The folder an import's end step selects (the device's download folder, with its subfolder), when
  // the import does not select it itself.
  std::function<std::string()> ImportFolder;
  // Whenever the frame is shown: the save engine reports here from then on.
  std::function<void(TProgressProtocol& Protocol)> SetSaveHandles;
  // When the frame goes: the save engine must not report here any more.
  std::function<void(TProgressProtocol& Protocol)> ForgetSaveHandles;
};

// Loads "HourGlass.bmp" from Folder and scales it to Size x Size; a null image when it cannot be read.
QImage LoadHourGlass(const std::filesystem::path& Folder, int Size);

// Shows Text (when there is any) in a warning box over Owner once the running end step is over.
void TellAfterEndStep(QWidget* Owner, const std::string& Text);

class TMultiFrame : public QWidget, public IBrowserFrame {
  Q_OBJECT

 public:
  explicit TMultiFrame(QWidget* Parent = nullptr);
  ~TMultiFrame() override;

  void SetHooks(TBrowserHooks Hooks) { hooks_ = std::move(Hooks); }

  // IBrowserFrame.
  QWidget* FrameWidget() override { return this; }
  void InitializeFrame(IMainWindow& Owner) override;
  // Cancels a running task and waits for its worker before anything it uses goes.
  void DestroyFrame() override;
  bool IsBusy() const override { return protocol_.IsBusy(); }
  void CancelTask() override { CancelProgressButtonClick(); }
  void ShowFrame() override;
  std::string SelectedFolder() const override;
  void SelectFolder(const std::string& Folder) override;
  void ClearThumbnails() override;
  int FindThumbnail(const std::string& FileName) const override;
  void SelectThumbnail(int Index) override;
  int SelectedThumbnail() const override;

  // The progress protocol every task of this frame reports through (imports and saves too).
  TProgressProtocol& Protocol() { return protocol_; }
  // The panel for a task the caller's worker runs; 0 while another task runs.
  uint64_t ShowProgressPanel(const std::string& Caption, TProgressType ProgressType);
  // A reporter for that task: the routine decides what the panel shows.
  TProgressReporter Reporter(TReportRoutine Routine, uint64_t TaskId);
  void CancelProgressButtonClick() { protocol_.Cancel(); }
  void LockInterface(bool Locked);
  bool LockedInterface() const { return locked_; }

  // Folder and selection services.
  void FolderTreeChange();
  void UpdateSelection();
  void UpdateSelectedFiles();
  const std::vector<std::string>& SelectedFiles() const { return selectedFiles_; }
  const std::vector<int>& SelectedThumbs() const { return selectedThumbs_; }
  void WhenThumbnailsListed(std::function<void()> done) override;
  std::string GetSinglePath(int Direction);
  std::string GetImageSinglePath(int Index) const;
  std::string DeleteFromSingle(int Index, bool DeleteIndex);
  void ReAssignSelection(const std::vector<std::string>& List);

  // Tasks.
  void StartMoveFiles(const std::filesystem::path& Destination);
  void RunImageActionOnSelection(TImageAction Action, bool FromThumbButton);

  // Folder commands (the buttons under the tree).
  void CreateFolderButtonClick();
  void RenameButtonClick();
  void DeleteDirectoryButtonClick();

  // For tests.
  ThumbnailView& ThumbnailViewForTests() { return *view_; }
  FolderTree& FolderTreeForTests() { return *tree_; }
  QProgressBar& GaugeForTests() { return *gauge_; }
  QWidget& ProgressPanelForTests() { return *progressPanel_; }
  QLabel& NoImagesForTests() { return *noImages_; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  // Waiting for the selected folder's listing to end (WhenThumbnailsListed).
  std::vector<std::function<void()>> afterListing_;
  void BuildWidgets();
  void ApplyDisplay(const TProgressDisplay& Display);
  void EndTask(TProgressType Type, bool Cancelled);
  void ShowBottomPanel(QWidget* Panel);
  // Brings back into the view, each to its place, the photos of the move that are still where they were.
  void ShowPhotosLeftBehind();
  // Shows the pictures the move put back in the folder on view (see TMoveThread), each in its place by name.
  void ShowFilesPutBack();
  // After a delete: the thumbnails of the photos that left their folder go; those still there stay.
  void RemoveDeletedThumbnails();
  void ThumbSizeChange(int Item);
  void ArrangeThumbnails();
  void TrackThumbButtons(const QPoint& Pos, Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons);
  void HideThumbButtons();
  void FocusFollowsMouse(QWidget* Target);
  void OpenSelectionInSingleView();
  void UpdateNoImages();
  void ShowContextMenu(const QPoint& Pos);
  // The main window caption for the selection: the count, or the one photo's name and size.
  void UpdateCaption();
  std::string SelectedFolderOrEmpty() const;

  IMainWindow* owner_ = nullptr;
  TBrowserHooks hooks_;
  TProgressProtocol protocol_;
  bool locked_ = false;
  std::vector<int> selectedThumbs_;
  std::vector<std::string> selectedFiles_;
  QImage hourGlass_;
  int hoveredIndex_ = -1;
  int menuIndex_ = -1;

  // Widgets (owned by Qt's parent chain).
  QWidget* folderPanel_ = nullptr;
  FolderTree* tree_ = nullptr;
  QWidget* createFolderPanel_ = nullptr;
  QWidget* imageViewPanel_ = nullptr;
  ThumbnailView* view_ = nullptr;
  QToolButton* rotateLeftButton_ = nullptr;
  QToolButton* rotateRightButton_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
  QLabel* noImages_ = nullptr;
  QWidget* imagePanel_ = nullptr;
  QWidget* importPanel_ = nullptr;
  QWidget* exportPanel_ = nullptr;
  QWidget* thumbOptionsPanel_ = nullptr;
  QWidget* mSelectPanel_ = nullptr;
  QWidget* progressPanel_ = nullptr;
  QProgressBar* gauge_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* progressPicture_ = nullptr;
  QComboBox* thumbSize_ = nullptr;
  QMenu* popupMenu_ = nullptr;

  // The dispatcher outlives the workers that report through it: declared before them.
  std::unique_ptr<platform::GuiDispatcher> dispatcher_;
  std::unique_ptr<TMoveThread> moveThread_;
  // The photos of the running move, in selection order, with the place each had in the view.
  std::vector<std::pair<std::filesystem::path, int>> movePlaces_;
  std::unique_ptr<TImageActionsThread> actionThread_;
};

}  // namespace vx
