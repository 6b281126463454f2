// The single-photo frame: one photo large with zoom, the strip of the selection, the Edit, Watermarks
// and Exif tabs, navigation through the browser's folder or the selection, and its own tasks (effects,
// delete) on workers.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFormHooks.h"
#include "app/core/ProgressProtocol.h"
#include "imaging/buffer/ResampleFilter.h"
#include "workspace/single/SingleApply.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace vx {

class ThumbnailView;
class TImageActionsThread;
class TRenderEngine;
class TRenderThread;
class TMultiFrame;
class TWatermarkTab;
namespace platform {
class GuiDispatcher;
}
namespace views {
class ImageView;
}

// What the frame asks of the browser and the main window; a missing one does nothing.
struct TSingleHooks {
  // The browser's services for single mode (see TMultiFrame).
  std::function<std::string(int Direction)> GetSinglePath;
  std::function<std::string(int Index)> GetImageSinglePath;
  std::function<std::string(int Index, bool DeleteIndex)> DeleteFromSingle;
  // Selects thumbnail Index alone, without reading its picture again.
  std::function<void(int Index)> SelectThumbnail;
  std::function<int()> SelectedThumbnail;
  std::function<void()> UpdateSelection;
  std::function<void(const std::vector<std::string>& List)> ReAssignSelection;
  // The place of FileName in the browser's selection, or -1.
  std::function<int(const std::string& FileName)> SelectedIndexOf;
  // Makes the browser the visible frame.
  std::function<void()> ShowBrowser;
  // The save engine reports into the frame shown last; and must stop when the frame goes.
  std::function<void(TProgressProtocol& Protocol)> SetSaveHandles;
  std::function<void(TProgressProtocol& Protocol)> ForgetSaveHandles;
  // Saving: the save engine's batches and the save window (modal).
  TSaveFileHook SaveFile;
  TSaveFilesHook SaveFiles;
  TShowSaveFormHook ShowSaveForm;
  // The current template's watermarks.
  std::function<TWatermarksArray()> TemplateWatermarks;
  // After a save opened from here: the browser refills its selected folder, or selects Folder.
  std::function<void()> RefillBrowser;
  std::function<void(const std::string& Folder)> BrowserSelectFolder;
};

// The hooks served by a browser frame (the main window's visibility is the caller's).
TSingleHooks BrowserServices(TMultiFrame& Browser);

// A panel with a caption bar that rolls its content in and out (a double-click on the caption).
class TRollPanel : public QWidget {
 public:
  TRollPanel(const QString& Caption, QWidget* Parent);
  QWidget* Content() { return content_; }
  bool Collapsed() const { return collapsed_; }
  void SetCollapsed(bool v);
  // After every roll in or out.
  std::function<void()> OnToggle;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QLabel* caption_;
  QWidget* content_;
  bool collapsed_ = false;
};

class TSingleFrame : public QWidget, public ISingleFrame {
  Q_OBJECT

 public:
  explicit TSingleFrame(QWidget* Parent = nullptr);
  ~TSingleFrame() override;

  void SetHooks(TSingleHooks Hooks) { hooks_ = std::move(Hooks); }

  // ISingleFrame.
  QWidget* FrameWidget() override { return this; }
  void InitializeFrame(IMainWindow& Owner) override;
  // Stops the workers and waits for them before anything they use goes.
  void DestroyFrame() override;
  bool IsBusy() const override { return protocol_.IsBusy(); }
  void CancelTask() override { CancelButtonClick(); }
  void ShowFrame(int Index) override;
  void CollapseActions() override;
  void ExpandActions();
  // Asks about unapplied quick fixes; false when the caller must stay on the photo (a save was chosen).
  bool CheckChanges() override;

  // Selection mode on two or more photos (one works too: the strip stays hidden).
  void ShowFrame(const std::vector<std::string>& SelectionList);

  // Progress (the panel at the bottom).
  TProgressProtocol& Protocol() { return protocol_; }
  uint64_t ShowProgressPanel(const std::string& Caption, TProgressType ProgressType, bool CancelButton,
                             bool LockPanels = true);
  void CancelButtonClick() { protocol_.Cancel(); }
  void LockInterface(bool Locked);
  bool LockedInterface() const { return locked_; }

  // Zoom.
  void Zoom(const std::string& Value);
  void UpdateZoom(double Value);
  void SetZoomFilter(TResampleFilter Filter);

  // Navigation and commands.
  void NextImage();
  void PreviousImage();
  void BackToBrowser();
  void RunImageAction(TImageAction Action);
  void RotateLeft(bool FromButton);
  void RotateRight(bool FromButton);
  void AutoEnhance();
  void AutoWhiteBalance();
  void SetImageEffect(TImageEffect Effect);
  void ShowRenderOptions();
  void ShowImageEditButtons(bool State);
  void ApplyButtonClick();
  void ExportButtonClick();
  void RevertButtonClick() { RevertChanges(true); }
  // Neutral quick fixes on the record and the bars; Reload reads the photo from its file again.
  void RevertChanges(bool Reload);
  bool ImageEditButtonsEnabled() const { return editButtons_; }
  // The strip's thumbnail settings follow the options.
  void SetThumbnailCache(int CacheSize, bool OnDisk);

  // State.
  bool SingleMode() const { return single_; }
  int IIndex() const { return iIndex_; }
  const std::vector<std::string>& Selection() const { return selection_; }
  const std::string& CurrentFile() const { return currentFile_; }
  TRenderEngine& RenderEngine() { return *renderEngine_; }
  // Keys, wheel zoom and the context menu are dropped now.
  bool InputLocked() const;

  // For tests.
  views::ImageView& ViewForTests() { return *view_; }
  ThumbnailView& StripForTests() { return *strip_; }
  QComboBox& ZoomBoxForTests() { return *zoomBox_; }
  QToolButton& ZoomPlusForTests() { return *zPlus_; }
  QToolButton& ZoomMinusForTests() { return *zMinus_; }
  QSlider& BarForTests(int Bar) { return *bars_.at(static_cast<size_t>(Bar)); }
  QTabWidget& TabsForTests() { return *tabs_; }
  QTableWidget& ExifTableForTests() { return *exifTable_; }
  QTreeWidget& ExifViewForTests() { return *exifView_; }
  QLabel& ExifLabelForTests() { return *exifLabel_; }
  QMenu& PopupMenuForTests() { return *popupMenu_; }
  TRollPanel& ThumbPanelForTests() { return *thumbPanel_; }
  TWatermarkTab& WatermarkTabForTests() { return *watermarkTab_; }
  QTimer& InterfaceTimerForTests() { return *interfaceTimer_; }
  QPushButton& ApplyButtonForTests() { return *applyButton_; }
  QPushButton& RevertButtonForTests() { return *revertButton_; }
  QPushButton& ExportButtonForTests() { return *exportButton_; }
  bool NeedRevertBackForTests() const { return apply_->NeedRevertBack(); }
  // Loads that finished (the view's finish-work event) since the frame was made.
  int LoadsFinishedForTests() const { return loadsFinished_; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  void BuildWidgets();
  QWidget* BuildEditTab();
  QWidget* BuildWatermarkTab();
  QWidget* BuildExifTab();
  void OpenImage(const std::string& FileName);
  void OpenStripEntry(int Index);
  void LoadProgress(int Percent);
  void LoadFinished();
  void EndOpenTask();
  void ShowExifInfo();
  // Sizes the summary's sections to the list's width and the list to the header's height.
  void FitExifSummary();
  void ApplyEffectsInThread();
  void StartEffects(std::vector<TRenderEffect> Effects, bool SingleModeThread, const std::string& Caption);
  void ApplyDisplay(const TProgressDisplay& Display);
  void EndTask(TProgressType Type, bool Cancelled);
  void BarChanged(int Bar, int Position);
  void UpdateTimer();
  void ZoomStepped();
  // While the zoom box says "Fit", fits the photo again (after a change of its size or of the view's).
  void FitAgainWhenFitted();
  void ShowPopup(const QPoint& GlobalPos);
  bool HandleKey(QWidget* Receiver, int Key, Qt::KeyboardModifiers Modifiers);
  void TrackStripButton(const QPoint& Pos);
  void HideStripButton();
  void StripButtonClick();
  // Drops selection entry Pos from the selection and the strip, and from the browser's selection (and its
  // view when AlsoFromBrowserView); then opens the next entry, or shows the browser when none is left.
  void DropFromSelection(int Pos, bool AlsoFromBrowserView);
  void StripSelected();
  // The strip item showing FileName, or -1; the place of FileName in the selection, or -1.
  int StripItemOf(const std::string& FileName) const;
  int SelectionIndexOf(const std::string& FileName) const;
  // Selects the strip's item of selection entry Index without opening it.
  void SelectStripEntry(int Index);
  void ShowBrowserNow();
  TSingleApplyState ApplyState() const;
  void UpdateSaveEnd();

  IMainWindow* owner_ = nullptr;
  TSingleHooks hooks_;
  TProgressProtocol protocol_;
  bool locked_ = false;
  bool single_ = false;
  int iIndex_ = -1;
  std::vector<std::string> selection_;
  std::string currentFile_;
  // The file the running delete takes.
  std::string deleting_;
  bool showIOPr_ = true;
  bool editButtons_ = false;
  // One open at a time holds the paint lock and the update lock until its end; a newer open
  // cancels the older one and takes its locks over.
  bool openPending_ = false;
  bool paintLocked_ = false;
  bool updateLocked_ = false;
  uint64_t openTask_ = 0;
  bool stripGuard_ = false;
  // The selection entry on the view (selection mode), and the strip's item count we know of.
  int stripCurrent_ = -1;
  int stripItems_ = 0;
  // The next load shows the file as it is ("None"): the fixes chosen so far are not applied to it.
  bool reloadWithoutFixes_ = false;
  int loadsFinished_ = 0;
  bool filterInstalled_ = false;
  // The picture over the view while a large photo opens, and the strip's placeholder.
  QImage hourGlass_;
  QImage stripHourGlass_;

  std::unique_ptr<TRenderEngine> renderEngine_;
  std::unique_ptr<TSingleApply> apply_;

  // Widgets (owned by Qt's parent chain).
  views::ImageView* view_ = nullptr;
  QLabel* hourGlassImage_ = nullptr;
  TRollPanel* thumbPanel_ = nullptr;
  ThumbnailView* strip_ = nullptr;
  QToolButton* stripButton_ = nullptr;
  int stripButtonIndex_ = -1;
  QWidget* imagePanel_ = nullptr;
  QWidget* imageOptionsPanel_ = nullptr;
  QPushButton* backButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPushButton* revertButton_ = nullptr;
  QToolButton* imageBack_ = nullptr;
  QToolButton* imageNext_ = nullptr;
  QToolButton* zPlus_ = nullptr;
  QToolButton* zMinus_ = nullptr;
  QComboBox* zoomBox_ = nullptr;
  QWidget* progressPanel_ = nullptr;
  QProgressBar* gauge_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  TRollPanel* tabsPanel_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  // The Watermarks sheet: the template engine and its widgets; freed in DestroyFrame.
  TWatermarkTab* watermarkTab_ = nullptr;
  std::vector<QSlider*> bars_;
  QWidget* singleEditPanel_ = nullptr;
  QWidget* multiEditPanel_ = nullptr;
  QPushButton* aeButton_ = nullptr;
  QPushButton* awbButton_ = nullptr;
  QPushButton* maeButton_ = nullptr;
  QPushButton* mwbButton_ = nullptr;
  QRadioButton* effectBoxes_[2][3] = {};
  QTreeWidget* exifView_ = nullptr;
  QLabel* exifLabel_ = nullptr;
  QTableWidget* exifTable_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  QAction* pRotateLeft_ = nullptr;
  QAction* pRotateRight_ = nullptr;
  QAction* pDeleteSelection_ = nullptr;
  QTimer* interfaceTimer_ = nullptr;

  // The dispatcher outlives the workers that report through it: declared before them.
  std::unique_ptr<platform::GuiDispatcher> dispatcher_;
  std::unique_ptr<TRenderThread> renderThread_;
  std::unique_ptr<TImageActionsThread> actionThread_;
};

}  // namespace vx
