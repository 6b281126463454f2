// The browser frame's widgets and commands; the tasks themselves run on the move and action workers.
#include "workspace/browser/MultiFrame.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "app/widgets/AdditionalGui.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/operations/ImageProc.h"
#include "platform/DesktopWallpaper.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/GuiDispatcher.h"
#include "views/FolderTree.h"
#include "views/ThumbnailLoader.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/FolderCommands.h"
#include "workspace/browser/ImageActionsThread.h"
#include "workspace/browser/MoveThread.h"

namespace vx {

namespace {

// Each hover button is 20 by 19 px. TrackThumbButtons puts three in a row with 6 px gaps, so the
// row is 3*20+12 = 72 px wide and sits centred across the hovered cell.
constexpr int kHoverWidth = 20;
constexpr int kHoverHeight = 19;
// The check box of the delete question: ticked, the question comes again next time.
constexpr const char* kAskAgain = "Ask this question again";

// Unpacks a color with red in the lowest byte, green in the next and blue in the third; higher
// bits are dropped. For example, 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor FromTColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Starts hidden at a fixed size. TrackThumbButtons moves it over the hovered thumbnail and shows
// it; HideThumbButtons hides it again.
QToolButton* HoverButton(QWidget* parent, const QString& text, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setFixedSize(kHoverWidth, kHoverHeight);
  b->setAutoRaise(false);
  b->hide();
  return b;
}

// Parents the button to parent and adds it to layout, with a tooltip only when one is given. It is
// returned so the caller can connect its clicked signal.
QPushButton* Button(QWidget* parent, QLayout* layout, const QString& text, const QString& tip = {}) {
  auto* b = new QPushButton(text, parent);
  if (!tip.isEmpty()) {
    b->setToolTip(tip);
  }
  layout->addWidget(b);
  return b;
}

}  // namespace

// Reads HourGlass.bmp from Folder and scales it to a Size by Size square, whatever its aspect. An
// aborted load, an empty bitmap, Size <= 0, a missing scan line or any exception all give a null
// QImage, and the draw hook then paints nothing.
QImage LoadHourGlass(const std::filesystem::path& Folder, int Size) {
  try {
    TVxBitmap bitmap;
    std::unique_ptr<TImageIO> io = TImageIO::CreateFromBitmap(&bitmap);
    io->LoadFromFile(Folder / "HourGlass.bmp");
    if (io->Aborting() || bitmap.Width() <= 0 || bitmap.Height() <= 0 || Size <= 0) {
      return QImage();
    }
    TImageProc proc;
    proc.SetAttachedVxBitmap(&bitmap);
    // Resizes in place through the attached bitmap, so the Width and Height read below are already
    // Size.
    proc.Resample(Size, Size, rfLanczos3, false);
    if (bitmap.PixelFormat() != vx24RGB) {
      bitmap.SetPixelFormat(vx24RGB);
    }
    // Each row copy takes Width*3 bytes, three per pixel, which is why the pixel format is forced
    // to 24-bit just above. If the QImage could not be allocated it is null: the loop does not run
    // and the null image is returned.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_BGR888);
    for (int y = 0; y < bitmap.Height() && !image.isNull(); ++y) {
      const uint8_t* row = bitmap.GetScanLine(y);
      if (row == nullptr) {
        return QImage();
      }
      std::copy(row, row + static_cast<size_t>(bitmap.Width()) * 3, image.scanLine(y));
    }
    return image;
  } catch (...) {
    return QImage();
  }
}

// The widgets must exist before the handlers are set, since ApplyDisplay and EndTask touch the
// panels. The protocol's display handler drives the progress panel, and its end handler runs
// EndTask once a task is over.
TMultiFrame::TMultiFrame(QWidget* Parent)
    : QWidget(Parent), dispatcher_(std::make_unique<platform::GuiDispatcher>()) {
  BuildWidgets();
  protocol_.SetDisplayHandler([this](const TProgressDisplay& d) { ApplyDisplay(d); });
  protocol_.SetEndHandler([this](TProgressType type, bool cancelled) { EndTask(type, cancelled); });
}

TMultiFrame::~TMultiFrame() {
  // Cancels the protocol and destroys both workers, which stop and join, before any member they
  // report to is destroyed.
  DestroyFrame();
  // The child widgets go after this object's members: nothing they send may reach them then.
  for (QObject* child : findChildren<QObject*>()) {
    disconnect(child, nullptr, this, nullptr);
  }
}

// Lays out a top row, with the folder panel fixed at 240 px on the left and the stretching
// thumbnail view on the right, above a bottom bar 40 px high. The event filters installed here all
// feed eventFilter.
void TMultiFrame::BuildWidgets() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  outer->addLayout(top, 1);

  // Folder panel on the left.
  folderPanel_ = new QWidget(this);
  folderPanel_->setObjectName("FolderPanel");
  folderPanel_->setFixedWidth(240);
  auto* folderLayout = new QVBoxLayout(folderPanel_);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(QStringLiteral(" Folder view"), folderPanel_);
  caption->setObjectName("FolderPanelCaption");
  // Lets eventFilter see a double-click on the caption, which it recognises by object name and
  // uses to roll the tree up or down.
  caption->installEventFilter(this);
  folderLayout->addWidget(caption);
  tree_ = new FolderTree(folderPanel_);
  folderLayout->addWidget(tree_, 1);
  createFolderPanel_ = new QWidget(folderPanel_);
  auto* folderButtons = new QHBoxLayout(createFolderPanel_);
  folderButtons->setContentsMargins(2, 2, 2, 2);
  connect(Button(createFolderPanel_, folderButtons, tr("New"), tr("Create folder")), &QPushButton::clicked,
          this, [this] { CreateFolderButtonClick(); });
  connect(Button(createFolderPanel_, folderButtons, tr("Rename"), tr("Rename folder")), &QPushButton::clicked,
          this, [this] { RenameButtonClick(); });
  connect(Button(createFolderPanel_, folderButtons, tr("Delete"), tr("Delete folder")), &QPushButton::clicked,
          this, [this] { DeleteDirectoryButtonClick(); });
  folderLayout->addWidget(createFolderPanel_);
  top->addWidget(folderPanel_);

  // Thumbnails on the right.
  imageViewPanel_ = new QWidget(this);
  auto* viewLayout = new QVBoxLayout(imageViewPanel_);
  viewLayout->setContentsMargins(0, 0, 0, 0);
  view_ = new ThumbnailView(imageViewPanel_);
  viewLayout->addWidget(view_);
  top->addWidget(imageViewPanel_, 1);
  // The filter on the view receives key presses; the filter on its viewport receives mouse moves,
  // presses and resizes.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  view_->viewport()->setMouseTracking(true);
  // The buttons are children of the viewport, so ItemRect's coordinates place them directly.
  rotateLeftButton_ = HoverButton(view_->viewport(), QStringLiteral("\u21BA"), tr("Rotate left"));
  rotateRightButton_ = HoverButton(view_->viewport(), QStringLiteral("\u21BB"), tr("Rotate right"));
  deleteButton_ = HoverButton(view_->viewport(), QStringLiteral("\u2715"), tr("Delete"));
  // These act on press, not click. With FromThumbButton true, RunImageActionOnSelection first
  // selects the thumbnail under the buttons.
  connect(rotateLeftButton_, &QToolButton::pressed, this,
          [this] { RunImageActionOnSelection(iaRotateLeft, true); });
  connect(rotateRightButton_, &QToolButton::pressed, this,
          [this] { RunImageActionOnSelection(iaRotateRight, true); });
  connect(deleteButton_, &QToolButton::pressed, this, [this] { RunImageActionOnSelection(iaDelete, true); });
  // A child of the view that ignores the mouse. UpdateNoImages shows it only for an empty view and
  // keeps it centred.
  noImages_ = new QLabel(view_);
  noImages_->setObjectName("NoImages");
  noImages_->setText(tr("No images"));
  noImages_->setAlignment(Qt::AlignCenter);
  noImages_->setStyleSheet("QLabel { color: rgb(128,128,128); background: transparent; font-size: 18px; }");
  noImages_->setAttribute(Qt::WA_TransparentForMouseEvents);
  noImages_->adjustSize();

  // Bottom bar.
  imagePanel_ = new QWidget(this);
  imagePanel_->setObjectName("ImagePanel");
  imagePanel_->setFixedHeight(40);
  auto* bar = new QHBoxLayout(imagePanel_);
  bar->setContentsMargins(4, 2, 4, 2);
  importPanel_ = new QWidget(imagePanel_);
  auto* importLayout = new QHBoxLayout(importPanel_);
  importLayout->setContentsMargins(0, 0, 0, 0);
  connect(Button(importPanel_, importLayout, tr("Import")), &QPushButton::clicked, this, [this] {
    if (hooks_.ShowImport) {
      hooks_.ShowImport();
    }
  });
  bar->addWidget(importPanel_);
  bar->addStretch(1);

  thumbOptionsPanel_ = new QWidget(imagePanel_);
  auto* options = new QHBoxLayout(thumbOptionsPanel_);
  options->setContentsMargins(0, 0, 0, 0);
  connect(Button(thumbOptionsPanel_, options, tr("Select all")), &QPushButton::clicked, this, [this] {
    view_->SelectAll();
    UpdateSelectedFiles();
  });
  auto* zoomIn = Button(thumbOptionsPanel_, options, QStringLiteral("+"));
  auto* zoomOut = Button(thumbOptionsPanel_, options, QStringLiteral("-"));
  connect(Button(thumbOptionsPanel_, options, tr("Edit")), &QPushButton::clicked, this, [this] {
    OpenSelectionInSingleView();
    if (hooks_.ExpandActions) {
      hooks_.ExpandActions();
    }
  });
  thumbSize_ = new QComboBox(thumbOptionsPanel_);
  // Nine sizes from 100 to 500 px in steps of 50: index i means 100 + 50*i, the same formula used
  // in InitializeFrame and ThumbSizeChange. Index 2 is the default of 200 px.
  for (int i = 0; i < 9; ++i) {
    thumbSize_->addItem(QString::number(100 + i * 50) + " px");
  }
  thumbSize_->setCurrentIndex(2);
  options->addWidget(thumbSize_);
  // The zoom buttons only change this index, so every size change goes through ThumbSizeChange.
  connect(thumbSize_, &QComboBox::currentIndexChanged, this, [this](int item) { ThumbSizeChange(item); });
  // Zooming in stops at the last item (500 px); zooming out stops at the first (100 px).
  connect(zoomIn, &QPushButton::clicked, this, [this] {
    if (thumbSize_->currentIndex() + 1 < thumbSize_->count()) {
      thumbSize_->setCurrentIndex(thumbSize_->currentIndex() + 1);
    }
  });
  connect(zoomOut, &QPushButton::clicked, this, [this] {
    if (thumbSize_->currentIndex() > 0) {
      thumbSize_->setCurrentIndex(thumbSize_->currentIndex() - 1);
    }
  });
  bar->addWidget(thumbOptionsPanel_);

  mSelectPanel_ = new QWidget(imagePanel_);
  auto* multi = new QHBoxLayout(mSelectPanel_);
  multi->setContentsMargins(0, 0, 0, 0);
  // Asks for confirmation only when every thumbnail in the folder is selected: with 10 of 10
  // selected it asks, with 9 of 10 it rotates straight away.
  auto askRotate = [this](TImageAction action) {
    if (view_->SelectedCount() == view_->ItemCount() &&
        platform::Dialogs::MessageDlg(this, QStringLiteral("Are you sure to rotate images in folder?"),
                                      platform::mtConfirmation,
                                      platform::mbOK | platform::mbCancel) != platform::mrOk) {
      return;
    }
    RunImageActionOnSelection(action, false);
  };
  // Captures askRotate by value; the copy carries this with it.
  connect(Button(mSelectPanel_, multi, QStringLiteral("\u21BA"), tr("Rotate left")), &QPushButton::clicked,
          this, [askRotate] { askRotate(iaRotateLeft); });
  connect(Button(mSelectPanel_, multi, QStringLiteral("\u21BB"), tr("Rotate right")), &QPushButton::clicked,
          this, [askRotate] { askRotate(iaRotateRight); });
  connect(Button(mSelectPanel_, multi, tr("Delete")), &QPushButton::clicked, this,
          [this] { RunImageActionOnSelection(iaDelete, false); });
  connect(Button(mSelectPanel_, multi, tr("Edit")), &QPushButton::clicked, this,
          [this] { OpenSelectionInSingleView(); });
  mSelectPanel_->hide();
  bar->addWidget(mSelectPanel_);

  progressPanel_ = new QWidget(imagePanel_);
  progressPanel_->setObjectName("ProgressPanel");
  progressPanel_->setAttribute(Qt::WA_OpaquePaintEvent, false);
  auto* progress = new QHBoxLayout(progressPanel_);
  progress->setContentsMargins(0, 0, 0, 0);
  progressPicture_ = new QLabel(QStringLiteral("\u231B"), progressPanel_);
  progressLabel_ = new QLabel(progressPanel_);
  gauge_ = new QProgressBar(progressPanel_);
  gauge_->setRange(0, 100);
  gauge_->setMinimumWidth(300);
  gauge_->setTextVisible(true);
  progress->addWidget(progressPicture_);
  progress->addWidget(progressLabel_);
  progress->addWidget(gauge_);
  connect(Button(progressPanel_, progress, tr("Cancel")), &QPushButton::clicked, this,
          [this] { CancelProgressButtonClick(); });
  progressPanel_->hide();
  // Shown alone between the two stretches while a task runs: the gauge takes most of the free width, so
  // that the file an import names has room on its one line.
  bar->addWidget(progressPanel_, 4);
  bar->addStretch(1);

  exportPanel_ = new QWidget(imagePanel_);
  auto* exportLayout = new QHBoxLayout(exportPanel_);
  exportLayout->setContentsMargins(0, 0, 0, 0);
  connect(Button(exportPanel_, exportLayout, tr("Export")), &QPushButton::clicked, this, [this] {
    if (!selectedFiles_.empty() && hooks_.ShowSaveForm) {
      hooks_.ShowSaveForm(selectedFiles_);
    }
  });
  bar->addWidget(exportPanel_);
  outer->addWidget(imagePanel_);

  popupMenu_ = new QMenu(this);
  connect(popupMenu_->addAction(tr("Set as wallpaper")), &QAction::triggered, this, [this] {
    // menuIndex_ is set by a right press and reset to -1 by any other press, so an action that
    // does not come from a right press onto a thumbnail does nothing.
    if (menuIndex_ >= 0 && menuIndex_ < view_->ItemCount()) {
      // Only some desktops can be told; on the others the user must hear that nothing changed.
      if (!SetDesktopWallpaper(GetImageSinglePath(menuIndex_))) {
        platform::Dialogs::MessageDlg(this, QString::fromUtf8(kWallpaperNotSet), platform::mtWarning,
                                      platform::mbOK);
      }
    }
  });
  popupMenu_->addSeparator();
  connect(popupMenu_->addAction(tr("Edit")), &QAction::triggered, this,
          [this] { OpenSelectionInSingleView(); });
  popupMenu_->addSeparator();
  connect(popupMenu_->addAction(tr("Export image")), &QAction::triggered, this, [this] {
    if (!selectedFiles_.empty() && hooks_.ShowSaveForm) {
      hooks_.ShowSaveForm(selectedFiles_);
    }
  });

  // The shortcut works anywhere in this frame and its children, but it selects only when the view
  // itself has focus.
  auto* selectAll = new QAction(this);
  selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(selectAll);
  connect(selectAll, &QAction::triggered, this, [this] {
    if (isVisible() && view_->hasFocus()) {
      view_->SelectAll();
      UpdateSelectedFiles();
    }
  });

  connect(tree_, &FolderTree::FolderChanged, this, [this] { FolderTreeChange(); });
  // The dropped list is ignored: StartMoveFiles reads the selection again and moves that.
  connect(tree_, &FolderTree::ThumbnailsDropped, this,
          [this](const std::filesystem::path& folder, const std::vector<std::filesystem::path>&) {
            StartMoveFiles(folder);
          });
  connect(view_, &ThumbnailView::SelectionChanged, this, [this] { UpdateSelectedFiles(); });
  connect(view_, &ThumbnailView::DrawingProgress, this, [this](int, int) { UpdateNoImages(); });
  // A photo turned on disk is read again: its caption follows once its new size is known.
  connect(view_, &ThumbnailView::ItemLoaded, this, [this](int Index) {
    if (selectedThumbs_.size() == 1 && selectedThumbs_[0] == Index && !protocol_.IsBusy()) {
      UpdateCaption();
    }
  });
  // Swaps the callbacks out before running them. A callback that queues another one therefore adds
  // to a fresh list, not to the vector being iterated.
  connect(view_, &ThumbnailView::FillFinished, this, [this] {
    UpdateNoImages();
    std::vector<std::function<void()>> waiting;
    waiting.swap(afterListing_);
    for (auto& done : waiting) {
      done();
    }
  });
  connect(view_, &ThumbnailView::Scrolled, this, [this] { HideThumbButtons(); });
  connect(view_, &ThumbnailView::ItemDoubleClicked, this, [this](int) { OpenSelectionInSingleView(); });
  // After a drag the selection is emptied, so the bottom bar and caption return to their
  // no-selection state.
  connect(view_, &ThumbnailView::DragFinished, this, [this](Qt::DropAction) {
    view_->ClearSelection();
    UpdateSelectedFiles();
    HideThumbButtons();
  });
  tree_->viewport()->setMouseTracking(true);
  tree_->viewport()->installEventFilter(this);
  folderPanel_->installEventFilter(this);
  imagePanel_->installEventFilter(this);
  // Paints the hourglass at each drawn cell's top-left corner whenever one is loaded; the index
  // argument is not used.
  view_->SetDrawHook([this](QPainter& painter, const QRect& cell, int) {
    if (!hourGlass_.isNull()) {
      painter.drawImage(cell.topLeft(), hourGlass_);
    }
  });
}

// Needs TOptions to exist. The view keeps half of the cache for thumbnails out of sight: a cache
// size of 400 keeps 200. The hourglass is scaled to the thumbnail size taken from the combo box.
void TMultiFrame::InitializeFrame(IMainWindow& Owner) {
  owner_ = &Owner;
  tree_->SetColors(FromTColor(4802889), FromTColor(14408408));
  progressPanel_->setAttribute(Qt::WA_NoSystemBackground, false);
  TOptions& options = TOptions::GetOptions();
  view_->SetKeepSelectedInView(true);
  view_->SetSelectionWidthNoFocus(3);
  view_->SetCacheSize(options.CacheSize());
  view_->SetInvisibleKept(options.CacheSize() / 2);
  view_->SetCacheOnDisk(options.SaveToDisk());
  view_->SetLoaderThreads(GetProcessorCount());
  view_->SetThumbSize(thumbSize_->currentIndex() * 50 + 100);
  hourGlass_ = LoadHourGlass(options.AppPath(), view_->ThumbSize());
}

void TMultiFrame::DestroyFrame() {
  // Workers stop after their current file; their last reports are refused while we wait.
  protocol_.Cancel();
  moveThread_.reset();
  actionThread_.reset();
  // Clears the hook after use, so a second call, such as the destructor's after an earlier one,
  // skips it.
  if (hooks_.ForgetSaveHandles) {
    hooks_.ForgetSaveHandles(protocol_);
    hooks_.ForgetSaveHandles = nullptr;
  }
}

void TMultiFrame::ShowFrame() {
  // A null event skips the base class and only re-centres the empty-folder label.
  resizeEvent(nullptr);
  if (owner_ != nullptr) {
    owner_->UpdateCaption();
  }
  // The single-photo frame's caption named its photo, which may since have been deleted or dropped: the
  // caption is the browser's selection again.
  UpdateCaption();
  if (hooks_.SetSaveHandles) {
    hooks_.SetSaveHandles(protocol_);
  }
}

// Strips trailing slashes but keeps a lone root: "/a/b//" becomes "/a/b" and "/" stays "/". An
// empty selected path gives an empty string.
std::string TMultiFrame::SelectedFolderOrEmpty() const {
  std::string folder = tree_->SelectedPath().string();
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

std::string TMultiFrame::SelectedFolder() const {
  return SelectedFolderOrEmpty();
}

void TMultiFrame::SelectFolder(const std::string& Folder) {
  if (Folder.empty()) {
    return;
  }
  // The comparison is by string after trimming, so passing "/a/b/" does not match "/a/b". When the
  // folder is already selected, its thumbnails are read again directly.
  if (SelectedFolderOrEmpty() == Folder) {
    FolderTreeChange();
    return;
  }
  tree_->SelectPath(Folder);
}

void TMultiFrame::ClearThumbnails() {
  view_->Clear();
  UpdateSelectedFiles();
  UpdateNoImages();
}

// Runs done at once unless a fill is under way; otherwise the FillFinished handler runs it once
// the listing ends.
void TMultiFrame::WhenThumbnailsListed(std::function<void()> done) {
  if (view_->Filling()) {
    afterListing_.push_back(std::move(done));
  } else {
    done();
  }
}

// Compares whole path strings in view order and returns the first match, or -1 when none matches.
int TMultiFrame::FindThumbnail(const std::string& FileName) const {
  for (int i = 0; i < view_->ItemCount(); ++i) {
    if (view_->ItemPath(i).string() == FileName) {
      return i;
    }
  }
  return -1;
}

void TMultiFrame::SelectThumbnail(int Index) {
  // Out-of-range indices are ignored. Otherwise the single selection is set, then the selected
  // thumbnails are reloaded.
  if (Index < 0 || Index >= view_->ItemCount()) {
    return;
  }
  view_->SetSelectedIndex(Index);
  UpdateSelectedFiles();
  UpdateSelection();
}

int TMultiFrame::SelectedThumbnail() const {
  return view_->SelectedIndex();
}

uint64_t TMultiFrame::ShowProgressPanel(const std::string& Caption, TProgressType ProgressType) {
  // The display handler locks the panels when the task starts, also for tasks others start.
  return protocol_.Start(Caption, ProgressType);
}

TProgressReporter TMultiFrame::Reporter(TReportRoutine Routine, uint64_t TaskId) {
  // Binds a worker's reports to this frame's protocol, delivered through the GUI dispatcher under
  // TaskId.
  return TProgressReporter(protocol_, *dispatcher_, Routine, TaskId);
}

void TMultiFrame::LockInterface(bool Locked) {
  locked_ = Locked;
  // The bottom options panels and the progress panel are not disabled, so the Cancel button stays
  // usable during a task.
  for (QWidget* w : {folderPanel_, imageViewPanel_, importPanel_, exportPanel_}) {
    w->setEnabled(!Locked);
  }
  if (Locked) {
    HideThumbButtons();
  }
}

void TMultiFrame::ApplyDisplay(const TProgressDisplay& d) {
  if (!d.PanelVisible) {
    return;  // the end step puts the right panel back
  }
  // Locks only on the first visible display of a task; later displays only refresh the gauge and
  // label.
  if (!locked_) {
    LockInterface(true);
  }
  ShowBottomPanel(progressPanel_);
  gauge_->setValue(d.Gauge);
  // An import names the file in hand by its whole path on the card: the gauge keeps one line, the path's
  // folder shortened before the file's own name.
  const QFontMetrics metrics = gauge_->fontMetrics();
  // Uses the minimum width before the gauge has been laid out, less two average characters of
  // margin. For example, width 300 and an average character of 7 px leave 286 px.
  const int room = std::max(gauge_->width(), gauge_->minimumWidth()) - 2 * metrics.averageCharWidth();
  QString text = ElideNamingFile(QString::fromStdString(d.GaugeText), QString::fromStdString(d.GaugeFile),
                                 metrics, room);
  // QProgressBar reads % as the start of a placeholder in its format, so every literal % is
  // doubled.
  gauge_->setFormat(text.replace('%', QStringLiteral("%%")));
  gauge_->setVisible(d.GaugeVisible);
  progressLabel_->setText(QString::fromStdString(d.LabelText));
  progressLabel_->setVisible(d.LabelVisible);
  progressPicture_->setVisible(d.PictureVisible);
}

// Does the work for each task type and then brings the interface back. The last step re-reads the
// selection, which also picks the bottom panel and the caption. Warnings go through
// TellAfterEndStep, so they appear only once this step has returned.
void TMultiFrame::EndTask(TProgressType Type, bool) {
  switch (Type) {
    case ptDelete:
      RemoveDeletedThumbnails();
      if (actionThread_) {
        TellAfterEndStep(this, DeleteFailureMessage(actionThread_->Refusals()));
      }
      break;
    case ptRotate:
      UpdateSelection();
      if (actionThread_) {
        TellAfterEndStep(this, RotateRefusalMessage(actionThread_->Refusals()));
      }
      break;
    case ptMove:
      if (moveThread_) {
        // Left-behind photos go back to their places first. ShowFilesPutBack then places the swept
        // files by name among them, and the warning is queued last.
        ShowPhotosLeftBehind();
        ShowFilesPutBack();
        TellAfterEndStep(this, MoveFailureMessage(moveThread_->Failures()));
      }
      break;
    case ptSaveFiles:
      // When originals were replaced the current folder is read again; otherwise the saved copies'
      // folder is shown.
      if (TOptions::GetOptions().ReplaceOriginalImages()) {
        FolderTreeChange();
      } else {
        SelectFolder(TOptions::GetOptions().SaveImagesFolder());
      }
      break;
    case ptFlashCopy:
    case ptCameraCopy:
      tree_->Refresh();
      if (hooks_.ImportFolder) {
        SelectFolder(hooks_.ImportFolder());
      }
      break;
    default:
      break;
  }
  progressPanel_->hide();
  LockInterface(false);
  UpdateSelectedFiles();
}

void TMultiFrame::ShowPhotosLeftBehind() {
  // They left the view when the task started. Those still in the folder (not moved, for whatever reason)
  // come back to the places they left, selected as the user left them: appended at the end of a long
  // folder they would look lost.
  std::set<std::filesystem::path> shown;
  // Paths already in view are skipped below, so no photo is ever inserted twice.
  for (int i = 0; i < view_->ItemCount(); ++i) {
    shown.insert(view_->ItemPath(i));
  }
  // The selection is read once at the end of the end step: read after each photo put back, it would take
  // time growing with the square of their count.
  const QSignalBlocker quiet(view_);
  std::vector<std::pair<std::filesystem::path, int>> byPlace = movePlaces_;
  // Inserting in rising order of old place rebuilds the old order. Example: places 2, 5 and 7,
  // where only 5 moved. Photo 2 goes back at 2; 5 raises missing to 1; 7 goes back at 6, the place
  // it had before, counted without the photo that left.
  std::stable_sort(byPlace.begin(), byPlace.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::map<std::filesystem::path, int> back;
  // A photo that did not come back holds no place: those after it sit one place lower.
  int missing = 0;
  for (const auto& [file, place] : byPlace) {
    std::error_code ec;
    // A photo no longer a regular file at its old path is counted as missing, just like one
    // already shown.
    if (shown.count(file) == 0 && std::filesystem::is_regular_file(file, ec)) {
      view_->InsertFile(place - missing, file);
      // Where the folder now holds fewer items than the recorded place, the index kept for
      // selection is clamped to the last item.
      back[file] = std::min(place - missing, view_->ItemCount() - 1);
      shown.insert(file);
    } else {
      ++missing;
    }
  }
  bool first = true;
  // Walks the old selection order, so the first photo to come back becomes the current item and
  // the rest are added to it.
  for (const auto& [file, place] : movePlaces_) {
    const auto it = back.find(file);
    if (it == back.end()) {
      continue;
    }
    if (first) {
      view_->SetSelectedIndex(it->second);
      first = false;
    } else {
      view_->AddToSelection(it->second);
    }
  }
  movePlaces_.clear();
  UpdateNoImages();
}

void TMultiFrame::ShowFilesPutBack() {
  // The folder was read before the move's sweep put these back, so the view lacks them until it is read
  // again. One that could not be put back stays under a hidden name, which the view does not list.
  const std::string folder = SelectedFolderOrEmpty();
  if (folder.empty()) {
    return;
  }
  // Both sides are normalised, so "/a/b" and "/a/./b" count as the same folder.
  const std::filesystem::path onView = std::filesystem::path(folder).lexically_normal();
  std::set<std::filesystem::path> shown;
  for (int i = 0; i < view_->ItemCount(); ++i) {
    shown.insert(view_->ItemPath(i));
  }
  // Quiet as the photos left behind come back; the end step reads the selection once afterwards.
  const QSignalBlocker quiet(view_);
  for (const TMoveFailure& f : moveThread_->Failures()) {
    if (f.Left != mlFoundSetAside || f.Error != 0) {
      continue;
    }
    const std::filesystem::path& where = f.KeptAs.empty() ? f.File : f.KeptAs;
    if (where.parent_path().lexically_normal() != onView || shown.count(where) != 0 ||
        !IsThumbnailCandidate(where)) {
      continue;
    }
    // Where a fresh read of the folder would list it.
    const std::string name = where.filename().string();
    // Stops at the first listed name that sorts after the new one. Inserting "d" among "a", "c"
    // and "e" passes "a" and "c" and stops at "e", giving place 2.
    int place = 0;
    while (place < view_->ItemCount() &&
           !ThumbnailNameLess(name, view_->ItemPath(place).filename().string())) {
      ++place;
    }
    view_->InsertFile(place, where);
    shown.insert(where);
  }
  UpdateNoImages();
}

void TMultiFrame::RemoveDeletedThumbnails() {
  // The selection is the task's photos (the panels were locked). Those still in their folder (the system
  // refused, or a cancel came first) stay in view and selected; removing them would hide a photo that is
  // there. So do those the task could not delete for a folder that went (a card pulled): the photo is still
  // on the card.
  std::set<std::filesystem::path> refused;
  if (actionThread_) {
    for (const TFileFailure& f : actionThread_->Refusals()) {
      refused.insert(f.File);
    }
  }
  std::vector<int> gone;
  bool stays = false;
  for (int index : view_->Selection()) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as still there. Any result
    // other than not_found, an error included, keeps the thumbnail.
    if (refused.count(view_->ItemPath(index)) == 0 &&
        std::filesystem::symlink_status(view_->ItemPath(index), ec).type() ==
            std::filesystem::file_type::not_found) {
      gone.push_back(index);
    } else {
      stays = true;
    }
  }
  // When every selected photo is gone they are all removed in one call; otherwise only the gone
  // ones are removed, one by one.
  if (!stays) {
    view_->RemoveSelected();
  } else if (!gone.empty()) {
    const QSignalBlocker quiet(view_);
    // Removes from the highest index down, so each removal leaves the lower indices still to be
    // removed valid: for 1 and 4, 4 goes first, then 1.
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    for (int index : gone) {
      view_->RemoveItem(index);
    }
    view_->viewport()->update();
  }
  UpdateNoImages();
}

// Empty text shows nothing. Text is captured by copy, because the caller's string is gone by the
// time the queued call runs.
void TellAfterEndStep(QWidget* Owner, const std::string& Text) {
  if (Text.empty()) {
    return;
  }
  // After the end step, so that the panels are back when the box shows.
  QMetaObject::invokeMethod(
      Owner,
      [Owner, Text] {
        platform::Dialogs::MessageDlg(Owner, QString::fromStdString(Text), platform::mtWarning,
                                      platform::mbOK);
      },
      Qt::QueuedConnection);
}

// Of the three swappable panels, all but Panel are hidden, and Panel is then shown.
void TMultiFrame::ShowBottomPanel(QWidget* Panel) {
  for (QWidget* w : {thumbOptionsPanel_, mSelectPanel_, progressPanel_}) {
    if (w != Panel) {
      w->hide();
    }
  }
  Panel->show();
}

void TMultiFrame::FolderTreeChange() {
  // Shows the label and then lets UpdateNoImages hide it again when the fill already has items.
  view_->Clear();
  HideThumbButtons();
  const std::filesystem::path folder = tree_->SelectedPath();
  if (!folder.empty()) {
    view_->FillFromFolder(folder);
  }
  noImages_->show();
  UpdateSelectedFiles();
  UpdateNoImages();
}

void TMultiFrame::UpdateNoImages() {
  if (noImages_ == nullptr) {
    return;  // events during construction
  }
  noImages_->setVisible(view_->ItemCount() == 0);
  // Centres the label in the view: a view of 800x600 and a label of 100x30 put it at (350, 285).
  noImages_->move((view_->width() - noImages_->width()) / 2, (view_->height() - noImages_->height()) / 2);
}

void TMultiFrame::UpdateSelection() {
  // Reloads each selected thumbnail so that rotated photos are read from disk again, skipping
  // indices that no longer exist.
  for (int index : selectedThumbs_) {
    if (index >= 0 && index < view_->ItemCount()) {
      view_->ReloadItem(index);
    }
  }
}

void TMultiFrame::UpdateSelectedFiles() {
  // Keeps selectedThumbs_ and selectedFiles_ in the same order, one entry each; StartMoveFiles
  // relies on this when it pairs file i with thumbnail i.
  selectedThumbs_ = view_->Selection();
  selectedFiles_.clear();
  for (int index : selectedThumbs_) {
    selectedFiles_.push_back(view_->ItemPath(index).string());
  }
  const size_t count = selectedThumbs_.size();
  if (count > 1) {
    HideThumbButtons();  // they act on one photo only
  }
  if (protocol_.IsBusy()) {
    return;  // the progress panel stays
  }
  ShowBottomPanel(count < 2 ? thumbOptionsPanel_ : mSelectPanel_);
  UpdateCaption();
}

void TMultiFrame::UpdateCaption() {
  // A hidden frame leaves the window title alone, so another frame's title stays as it is.
  if (!isVisible()) {
    return;
  }
  const size_t count = selectedThumbs_.size();
  if (count >= 2) {
    window()->setWindowTitle(QString::number(count) + " images selected");
  } else if (count == 1) {
    const QSize size = view_->ImageOriginalSize(selectedThumbs_[0]);
    // Example title: "a.jpg (4000 px X 3000 px)", using the size the view reports for the original
    // image.
    window()->setWindowTitle(QString::fromStdString(view_->ItemPath(selectedThumbs_[0]).filename().string()) +
                             " (" + QString::number(size.width()) + " px" + " X " +
                             QString::number(size.height()) + " px)");
  } else {
    // Nothing selected (another folder, say): no caption tells of photos that are no longer chosen.
    window()->setWindowTitle(QString());
  }
}

// Steps to the next or previous thumbnail with wrap-around, makes it the selection and returns its
// path. With 5 items, going forward from 4 gives 0; any Direction other than 1 goes back, from 0
// to 4. No selection counts as item 0.
std::string TMultiFrame::GetSinglePath(int Direction) {
  const int count = view_->ItemCount();
  if (count == 0) {
    return std::string();
  }
  const int current = std::max(view_->SelectedIndex(), 0);
  const int next = Direction == 1 ? (current + 1) % count : (current - 1 + count) % count;
  view_->SetSelectedIndex(next);
  UpdateSelectedFiles();
  return view_->ItemPath(next).string();
}

std::string TMultiFrame::GetImageSinglePath(int Index) const {
  if (Index < 0 || Index >= view_->ItemCount()) {
    return std::string();
  }
  return view_->ItemPath(Index).string();
}

// Index is a position within the selection, not a view index. With it, that thumbnail is
// deselected and removed only when DeleteIndex is set, and an empty string is returned. With -1,
// every selected item is removed; the result is "Empty" for an emptied view, otherwise the path at
// the new selected index, which is empty when nothing is selected.
std::string TMultiFrame::DeleteFromSingle(int Index, bool DeleteIndex) {
  if (Index != -1) {
    if (Index >= 0 && static_cast<size_t>(Index) < selectedThumbs_.size()) {
      const int thumb = selectedThumbs_[static_cast<size_t>(Index)];
      view_->Deselect(thumb);
      if (DeleteIndex) {
        view_->RemoveItem(thumb);
      }
    }
    UpdateSelectedFiles();
    return std::string();
  }
  view_->RemoveSelected();
  view_->viewport()->update();
  UpdateSelectedFiles();
  UpdateNoImages();
  if (view_->ItemCount() == 0) {
    return "Empty";
  }
  return GetImageSinglePath(view_->SelectedIndex());
}

void TMultiFrame::ReAssignSelection(const std::vector<std::string>& List) {
  for (int i = 0; i < view_->ItemCount(); ++i) {
    const std::string path = view_->ItemPath(i).string();
    // Adds matches to the current selection without clearing it first, looking each item up
    // linearly in List.
    if (std::find(List.begin(), List.end(), path) != List.end()) {
      view_->AddToSelection(i);
    }
  }
  UpdateSelectedFiles();
}

void TMultiFrame::StartMoveFiles(const std::filesystem::path& Destination) {
  UpdateSelectedFiles();
  if (protocol_.IsBusy() || selectedFiles_.empty() || Destination.empty()) {
    return;
  }
  std::vector<std::filesystem::path> files(selectedFiles_.begin(), selectedFiles_.end());
  const uint64_t id = ShowProgressPanel("Moving files", ptMove);
  if (id == 0) {
    return;
  }
  // Places must be recorded before RemoveSelected, while selectedThumbs_ still index the view;
  // ShowPhotosLeftBehind later uses them to put unmoved photos back.
  movePlaces_.clear();
  for (size_t i = 0; i < files.size(); ++i) {
    movePlaces_.emplace_back(files[i], selectedThumbs_[i]);
  }
  // Resetting first destroys the previous worker, which cancels and joins, before the new one is
  // made.
  moveThread_.reset();
  moveThread_ =
      std::make_unique<TMoveThread>(*dispatcher_, std::move(files), Destination, Reporter(rrProgress, id));
  moveThread_->Start();
  view_->RemoveSelected();
  UpdateSelectedFiles();
  UpdateNoImages();
}

void TMultiFrame::RunImageActionOnSelection(TImageAction Action, bool FromThumbButton) {
  if (protocol_.IsBusy()) {
    return;
  }
  if (!view_->hasFocus() && isVisible() && window()->isActiveWindow()) {
    view_->setFocus();
  }
  TOptions& options = TOptions::GetOptions();
  if (Action == iaDelete && !options.DeleteConfirmed()) {
    // The ticked box means "ask again", so unticking it sets DeleteConfirmed and later deletes go
    // ahead without asking.
    bool askAgain = true;
    if (platform::Dialogs::CheckedMessageDlg(this, QStringLiteral("Are you sure to delete this file(s)?"),
                                             platform::mtConfirmation, platform::mbOK | platform::mbCancel,
                                             QString::fromUtf8(kAskAgain), askAgain) != platform::mrOk) {
      return;
    }
    options.SetDeleteConfirmed(!askAgain);
  }
  if (FromThumbButton) {
    // TrackThumbButtons put the rotate-left button inside the hovered cell, so its position finds
    // that thumbnail whichever of the three buttons was pressed.
    const int index = view_->ItemAt(rotateLeftButton_->pos(), false);
    if (index >= 0 && index < view_->ItemCount()) {
      view_->SetSelectedIndex(index);
    }
  }
  UpdateSelectedFiles();
  if (selectedFiles_.empty()) {
    return;
  }
  std::vector<std::filesystem::path> files(selectedFiles_.begin(), selectedFiles_.end());
  const bool rotation = Action == iaRotateLeft || Action == iaRotateRight;
  const uint64_t id =
      ShowProgressPanel(rotation ? "Rotating images" : "Deleting images", rotation ? ptRotate : ptDelete);
  if (id == 0) {
    return;
  }
  actionThread_.reset();
  actionThread_ =
      std::make_unique<TImageActionsThread>(*dispatcher_, std::move(files), Action, Reporter(rrProgress, id));
  actionThread_->Start();
}

void TMultiFrame::CreateFolderButtonClick() {
  const std::string folder = SelectedFolderOrEmpty();
  if (folder.empty()) {
    return;
  }
  std::string created;
  // A new folder's path comes back in created, and stays empty when none was made.
  CreateFolderCommand(this, folder, &created);
  tree_->Refresh();
  // A folder low in the tree gets its new subfolder just below the visible rows.
  if (!created.empty()) {
    tree_->RevealPath(created);
  }
}

void TMultiFrame::RenameButtonClick() {
  const std::string folder = SelectedFolderOrEmpty();
  if (folder.empty()) {
    return;
  }
  // The command returns the path to select afterwards. The thumbnails are read again explicitly,
  // since selecting that path may not trigger a change.
  const std::string after = RenameFolderCommand(this, folder);
  tree_->Refresh();
  tree_->SelectPath(after);
  FolderTreeChange();
}

void TMultiFrame::DeleteDirectoryButtonClick() {
  const std::string folder = SelectedFolderOrEmpty();
  if (folder.empty()) {
    return;
  }
  const std::string after = DeleteFolderCommand(this, folder);
  tree_->Refresh();
  // The tree is left alone when the command hands back the same folder, for example when nothing
  // was deleted.
  if (after != folder) {
    tree_->SelectPath(after);
  }
}

void TMultiFrame::ThumbSizeChange(int Item) {
  // Item 3 gives 250 px. The size is set before the folder is read again and the grid rearranged,
  // so every thumbnail is made at the new size.
  const int size = Item * 50 + 100;
  view_->Clear();
  view_->SetThumbSize(size);
  if (TOptions::Exists()) {
    hourGlass_ = LoadHourGlass(TOptions::GetOptions().AppPath(), size);
  }
  view_->viewport()->update();
  FolderTreeChange();
  ArrangeThumbnails();
}

void TMultiFrame::ArrangeThumbnails() {
  // The column count and side border come from the viewport width and the thumbnail size.
  const TThumbnailArrangement a = vx::ArrangeThumbnails(view_->viewport()->width(), view_->ThumbSize());
  view_->SetGridWidth(a.Columns);
  view_->SetHorizontalBorder(a.HorizontalBorder);
}

void TMultiFrame::TrackThumbButtons(const QPoint& Pos, Qt::KeyboardModifiers Modifiers,
                                    Qt::MouseButtons Buttons) {
  // No buttons appear while Shift or Ctrl is held or the left button is down, as during selecting
  // or dragging; the current state of the buttons is kept.
  if ((Modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) || (Buttons & Qt::LeftButton)) {
    return;
  }
  const int index = view_->ItemAt(Pos, false);
  if (index < 0 || view_->SelectedCount() > 1) {
    HideThumbButtons();
    return;
  }
  hoveredIndex_ = index;
  const QRect r = view_->ItemRect(index);
  // For a 200 px wide cell at x = 0, left is (200 - 72) / 2 = 64, so the buttons sit at 64, 90 and
  // 116, 8 px above the cell's bottom.
  const int left = r.left() + (r.width() - 3 * kHoverWidth - 12) / 2;
  const int top = r.top() + r.height() - kHoverHeight - 8;
  rotateLeftButton_->move(left, top);
  rotateRightButton_->move(left + kHoverWidth + 6, top);
  deleteButton_->move(left + 2 * (kHoverWidth + 6), top);
  for (QToolButton* b : {rotateLeftButton_, rotateRightButton_, deleteButton_}) {
    if (!b->isVisible()) {
      b->show();
    }
  }
}

void TMultiFrame::HideThumbButtons() {
  for (QToolButton* b : {rotateLeftButton_, rotateRightButton_, deleteButton_}) {
    if (b->isVisible()) {
      b->hide();
    }
  }
}

void TMultiFrame::OpenSelectionInSingleView() {
  UpdateSelectedFiles();
  if (selectedThumbs_.empty()) {
    return;
  }
  if (selectedThumbs_.size() == 1) {
    // One thumbnail opens by its view index; several open by their paths.
    if (hooks_.OpenSingle) {
      hooks_.OpenSingle(selectedThumbs_[0]);
    }
  } else if (hooks_.OpenSelection) {
    hooks_.OpenSelection(selectedFiles_);
  }
}

void TMultiFrame::ShowContextMenu(const QPoint& Pos) {
  // The item under the press decides what "Set as wallpaper" acts on; the menu opens at the press
  // point in screen coordinates.
  menuIndex_ = view_->ItemAt(Pos, true);
  popupMenu_->popup(view_->viewport()->mapToGlobal(Pos));
}

// Consumes only Return, Enter and Delete on the view; every other event goes on to the base class.
bool TMultiFrame::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == view_->viewport()) {
    switch (Event->type()) {
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(Event);
        TrackThumbButtons(e->position().toPoint(), e->modifiers(), e->buttons());
        FocusFollowsMouse(view_);
        break;
      }
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(Event);
        if (e->button() == Qt::RightButton) {
          ShowContextMenu(e->position().toPoint());
        } else {
          menuIndex_ = -1;
        }
        break;
      }
      case QEvent::Resize:
        ArrangeThumbnails();
        UpdateNoImages();
        break;
      default:
        break;
    }
  } else if (Watched == view_ && Event->type() == QEvent::KeyPress) {
    auto* e = static_cast<QKeyEvent*>(Event);
    HideThumbButtons();
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      OpenSelectionInSingleView();
      return true;
    }
    if (e->key() == Qt::Key_Delete) {
      RunImageActionOnSelection(iaDelete, false);
      return true;
    }
  } else if (Watched == tree_->viewport() && Event->type() == QEvent::MouseMove) {
    FocusFollowsMouse(tree_);
  } else if ((Watched == folderPanel_ || Watched == imagePanel_ || Watched == tree_->viewport()) &&
             Event->type() == QEvent::Enter) {
    HideThumbButtons();
  } else if (Event->type() == QEvent::MouseButtonDblClick && Watched->objectName() == "FolderPanelCaption") {
    // One double-click hides the tree together with its folder buttons, and the next shows both
    // again.
    const bool rolled = tree_->isVisible();
    tree_->setVisible(!rolled);
    createFolderPanel_->setVisible(!rolled);
  }
  return QWidget::eventFilter(Watched, Event);
}

void TMultiFrame::FocusFollowsMouse(QWidget* Target) {
  // Takes focus only while this frame's window is the active one, so hovering never pulls focus
  // from another window.
  if (!Target->hasFocus() && isVisible() && window()->isActiveWindow()) {
    Target->setFocus();
  }
}

void TMultiFrame::resizeEvent(QResizeEvent* Event) {
  // ShowFrame calls this with a null event, for which only the label is re-centred.
  if (Event != nullptr) {
    QWidget::resizeEvent(Event);
  }
  UpdateNoImages();
}

}  // namespace vx
