// The single-photo frame's widgets and commands; the effects and deletes run on workers.
#include "workspace/single/SingleFrame.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"
#include "platform/DesktopWallpaper.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/GuiDispatcher.h"
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
#include "watermarks/WEngineUnit.h"
#include "workspace/browser/ImageActionsThread.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/ExifTable.h"
#include "workspace/single/RenderEngine.h"
#include "workspace/single/RenderThread.h"
#include "workspace/single/SingleLogic.h"

namespace vx {

namespace {

// The check box of the delete question: ticked, the question comes again next time.
constexpr const char* kAskAgain = "Ask this question again";
// Builds and runs the single-photo frame. It has a collapsible strip of the selection, the photo
// view, a collapsible side panel with the Edit, Watermarks and Exif tabs, and a bottom bar with
// navigation, zoom and a progress panel laid over it. An opening goes from OpenImage through the
// view's load callbacks (LoadProgress, LoadFinished), which choose the zoom, fill the Exif tab
// and, in selection mode, re-apply the record's fixes on a render worker. Deletes, effects and
// large opens each run as one task of the frame's progress protocol; its display handler drives
// the gauge and its end handler, EndTask, finishes the step on the GUI thread. While shown, the
// frame filters application events for its keys and the wheel.
constexpr int kStripButtonWidth = 20;
constexpr int kStripButtonHeight = 19;
constexpr int kThumbPanelWidth = 190;
constexpr int kTabsPanelWidth = 280;
// Both roll panels are fixed to this width when collapsed.
constexpr int kRolledWidth = 22;
// Delay between the first slider move of a burst and the repaint that also enables Apply and
// Revert.
constexpr int kInterfaceDelayMs = 400;

// Indexed by TRenderBar, so the order must follow the enumeration from rbGamma to rbBlue, which
// BuildEditTab walks.
const char* const kBarNames[] = {"Gamma", "Brightness", "Contrast", "Luminance", "Saturation", "Temperature",
                                 "Tint",  "Sharpness",  "Red",      "Green",     "Blue"};
// Object names of the sliders, in the same order as kBarNames.
const char* const kBarObjects[] = {"GammaBar",      "BrightnessBar",  "ContrastBar", "LuminanceBar",
                                   "SaturationBar", "TemperatureBar", "TintBar",     "SharpnessBar",
                                   "RBar",          "GBar",           "BBar"};

QToolButton* ToolButton(QWidget* parent, QLayout* layout, const char* name, const QString& text,
                        const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setToolTip(tip);
  layout->addWidget(b);
  return b;
}

QPushButton* PushButton(QWidget* parent, QLayout* layout, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  layout->addWidget(b);
  return b;
}

// An edit field takes its own keys (the zoom box's text among them).
bool IsEditField(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) != nullptr;
}

}  // namespace

// Connects the frame's browser hooks to a TMultiFrame. Each lambda keeps a raw pointer to it, so
// the browser must outlive the frame's use of these hooks.
TSingleHooks BrowserServices(TMultiFrame& Browser) {
  TMultiFrame* b = &Browser;
  TSingleHooks h;
  h.GetSinglePath = [b](int direction) { return b->GetSinglePath(direction); };
  h.GetImageSinglePath = [b](int index) { return b->GetImageSinglePath(index); };
  h.DeleteFromSingle = [b](int index, bool deleteIndex) { return b->DeleteFromSingle(index, deleteIndex); };
  // Selecting reloads nothing: a photo about to be deleted must not be read again, or the view drops
  // its vanished file by itself and the delete's end step then removes the next thumbnail too.
  h.SelectThumbnail = [b](int index) {
    ThumbnailView& view = b->ThumbnailViewForTests();
    // An index out of range, negative ones included, leaves the browser's selection unchanged.
    if (index >= 0 && index < view.ItemCount()) {
      view.SetSelectedIndex(index);
      b->UpdateSelectedFiles();
    }
  };
  h.SelectedThumbnail = [b] { return b->SelectedThumbnail(); };
  h.UpdateSelection = [b] { b->UpdateSelection(); };
  h.ReAssignSelection = [b](const std::vector<std::string>& list) { b->ReAssignSelection(list); };
  // Gives the position by name in the browser's selected files, or -1 when the name is not there.
  // With duplicate names the first one counts.
  h.SelectedIndexOf = [b](const std::string& fileName) {
    const std::vector<std::string>& files = b->SelectedFiles();
    const auto it = std::find(files.begin(), files.end(), fileName);
    return it == files.end() ? -1 : static_cast<int>(it - files.begin());
  };
  h.RefillBrowser = [b] { b->FolderTreeChange(); };
  h.BrowserSelectFolder = [b](const std::string& folder) { b->SelectFolder(folder); };
  return h;
}

// ---- TRollPanel ----

TRollPanel::TRollPanel(const QString& Caption, QWidget* Parent) : QWidget(Parent) {
  // Lays out the caption over the content, with no margins or spacing. A double-click on the
  // caption rolls the panel up or out (eventFilter).
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  caption_ = new QLabel(Caption, this);
  caption_->setStyleSheet("QLabel { background: rgb(64,64,64); color: rgb(220,220,220); padding: 3px; }");
  caption_->installEventFilter(this);
  layout->addWidget(caption_);
  content_ = new QWidget(this);
  // The content takes all the stretch, so the caption keeps its natural height.
  layout->addWidget(content_, 1);
}

void TRollPanel::SetCollapsed(bool v) {
  // Setting the state it already has does nothing, so OnToggle runs only on a real change.
  if (collapsed_ == v) {
    return;
  }
  collapsed_ = v;
  content_->setVisible(!v);
  // When rolled, the caption wraps to fit the narrow column.
  caption_->setWordWrap(v);
  if (v) {
    setMaximumWidth(kRolledWidth);
  } else {
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
  // OnToggle runs after the width limit has changed, so the owner reads the new state through
  // Collapsed().
  if (OnToggle) {
    OnToggle();
  }
}

bool TRollPanel::eventFilter(QObject* Watched, QEvent* Event) {
  // The double-click is consumed, so the label does nothing else with it.
  if (Watched == caption_ && Event->type() == QEvent::MouseButtonDblClick) {
    SetCollapsed(!collapsed_);
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

// ---- TSingleFrame ----

TSingleFrame::TSingleFrame(QWidget* Parent)
    : QWidget(Parent),
      renderEngine_(std::make_unique<TRenderEngine>()),
      dispatcher_(std::make_unique<platform::GuiDispatcher>()) {
  // An unset frame hook makes these forwarders return false, which the apply logic takes as a save
  // window that started no batch.
  TSingleApplyHooks applyHooks;
  // Late bound: the hooks are set after the frame is made.
  applyHooks.SaveFile = [this](const std::string& file, const TRenderOptions& r, bool all,
                               const TWatermarksArray& w) {
    return hooks_.SaveFile && hooks_.SaveFile(file, r, all, w);
  };
  applyHooks.SaveFiles = [this](const std::vector<std::string>& files, const TRenderOptions& r, bool all,
                                const TWatermarksArray& w) {
    return hooks_.SaveFiles && hooks_.SaveFiles(files, r, all, w);
  };
  applyHooks.ShowSaveForm = [this](const std::vector<std::string>& files, const TRenderOptions& r, bool all,
                                   const TWatermarksArray& w) {
    return hooks_.ShowSaveForm && hooks_.ShowSaveForm(files, r, all, w);
  };
  // Answering no to the apply question resets the fixes without reading the file again.
  applyHooks.RevertWithoutReload = [this] { RevertChanges(false); };
  applyHooks.CloseWatermarkOptions = [this] {
    if (watermarkTab_ != nullptr && watermarkTab_->OptionsForm().isVisible()) {
      watermarkTab_->OptionsForm().close();
    }
  };
  applyHooks.CloseWatermarkOptions = [this] {
    if (watermarkTab_ != nullptr) {
      watermarkTab_->OptionsForm().close();
    }
  };
  // From here the apply logic owns the hooks; applyHooks has been moved from.
  apply_ = std::make_unique<TSingleApply>(std::move(applyHooks));
  BuildWidgets();
  // Both handlers touch widgets (gauge, panels, view), so they are set only after BuildWidgets.
  protocol_.SetDisplayHandler([this](const TProgressDisplay& d) { ApplyDisplay(d); });
  protocol_.SetEndHandler([this](TProgressType type, bool cancelled) { EndTask(type, cancelled); });
}

TSingleFrame::~TSingleFrame() {
  // DestroyFrame stops the workers and removes the watermark tab while the widgets still exist.
  // Then the frame's filters and connections go. The QWidget destructor that runs afterwards
  // deletes the children, and no child signal may reach this half-destroyed frame.
  DestroyFrame();
  view_->viewport()->removeEventFilter(this);
  strip_->viewport()->removeEventFilter(this);
  imagePanel_->removeEventFilter(this);
  for (QSlider* bar : bars_) {
    bar->removeEventFilter(this);
  }
  for (QObject* child : findChildren<QObject*>()) {
    disconnect(child, nullptr, this, nullptr);
  }
}

// Makes every widget once. Order matters where later steps use earlier members: the watermark tab
// takes view_, and eventFilter treats view_, strip_ and gauge_ as the sign that the build is done.
void TSingleFrame::BuildWidgets() {
  setObjectName("SingleFrame");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  outer->addLayout(top, 1);

  // The strip of the selection on the left.
  thumbPanel_ = new TRollPanel(QStringLiteral("Selection"), this);
  thumbPanel_->setObjectName("ThumbPanel");
  // Fixed at full width; OnToggle switches between this and the rolled width.
  thumbPanel_->setFixedWidth(kThumbPanelWidth);
  thumbPanel_->setMinimumWidth(kRolledWidth);
  auto* stripLayout = new QVBoxLayout(thumbPanel_->Content());
  stripLayout->setContentsMargins(0, 0, 0, 0);
  strip_ = new ThumbnailView(thumbPanel_->Content());
  strip_->setObjectName("ImagesMView");
  strip_->SetThumbSize(150);
  strip_->SetHorizontalBorder(5);
  strip_->SetGridWidth(1);
  strip_->SetBackground(Qt::black);
  strip_->SetSelectionWidth(3);
  strip_->SetSelectionWidthNoFocus(3);
  strip_->SetSelectionColors(QColor(128, 128, 128), QColor(128, 128, 128));
  strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  stripLayout->addWidget(strip_);
  strip_->viewport()->installEventFilter(this);
  strip_->viewport()->setMouseTracking(true);
  // The delete button is a child of the strip's viewport, so TrackStripButton can place it in the
  // coordinates of a thumbnail's rectangle.
  stripButton_ = new QToolButton(strip_->viewport());
  stripButton_->setObjectName("T_DButton");
  stripButton_->setText(QStringLiteral("\u2715"));
  stripButton_->setToolTip(tr("Delete from selection"));
  stripButton_->setFixedSize(kStripButtonWidth, kStripButtonHeight);
  stripButton_->hide();
  connect(stripButton_, &QToolButton::pressed, this, [this] { StripButtonClick(); });
  // StripSelected ignores selection changes made while stripGuard_ is set.
  connect(strip_, &ThumbnailView::SelectionChanged, this, [this] { StripSelected(); });
  connect(strip_, &ThumbnailView::Scrolled, this, [this] { HideStripButton(); });
  thumbPanel_->OnToggle = [this] {
    thumbPanel_->setFixedWidth(thumbPanel_->Collapsed() ? kRolledWidth : kThumbPanelWidth);
    // A fitted photo is fitted anew to the view's new width; any other zoom stays.
    FitAgainWhenFitted();
  };
  top->addWidget(thumbPanel_);
  // Stays hidden until a selection of two or more photos is shown.
  thumbPanel_->hide();

  // The photo.
  view_ = new views::ImageView(this);
  view_->setObjectName("SingleView");
  view_->SetBackground(0);
  view_->SetScrollBarsVisible(false);
  view_->SetMouseInteract(views::vxmiMoveLayers);
  view_->viewport()->installEventFilter(this);
  view_->viewport()->setMouseTracking(true);
  view_->setFocusPolicy(Qt::StrongFocus);
  // Every paint of the view passes its back buffer through the render engine, so the quick fixes
  // show without the photo itself changing.
  view_->SetOnDrawBackBuffer([this](views::ImageView*, TVxBitmap& buffer, const QRect& drawn) {
    renderEngine_->RenderEffects(buffer, drawn);
  });
  view_->SetOnZoomIn([this](views::ImageView*) { ZoomStepped(); });
  view_->SetOnZoomOut([this](views::ImageView*) { ZoomStepped(); });
  // The loader's progress drives the opening panel; both handlers do nothing when no open is
  // pending.
  view_->IO().SetOnProgress([this](void*, int per) { LoadProgress(per); });
  view_->IO().SetOnFinishWork([this](void*) { LoadFinished(); });
  top->addWidget(view_, 1);
  // The hour glass is a child of the view, centred on it, and lets mouse events pass through.
  hourGlassImage_ = new QLabel(view_);
  hourGlassImage_->setObjectName("HourGlassImage");
  hourGlassImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hourGlassImage_->hide();

  // The side panel with the tabs.
  tabsPanel_ = new TRollPanel(QStringLiteral("Actions"), this);
  tabsPanel_->setObjectName("TabsPanel");
  tabsPanel_->setFixedWidth(kTabsPanelWidth);
  tabsPanel_->OnToggle = [this] {
    tabsPanel_->setFixedWidth(tabsPanel_->Collapsed() ? kRolledWidth : kTabsPanelWidth);
  };
  auto* tabsLayout = new QVBoxLayout(tabsPanel_->Content());
  tabsLayout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(tabsPanel_->Content());
  tabs_->addTab(BuildEditTab(), QStringLiteral("Edit"));
  tabs_->addTab(BuildWatermarkTab(), QStringLiteral("Watermarks"));
  tabs_->addTab(BuildExifTab(), QStringLiteral("Exif"));
  tabsLayout->addWidget(tabs_);
  top->addWidget(tabsPanel_);

  // The bottom bar.
  imagePanel_ = new QWidget(this);
  imagePanel_->setObjectName("ImagePanel");
  imagePanel_->setFixedHeight(40);
  auto* bar = new QHBoxLayout(imagePanel_);
  bar->setContentsMargins(4, 2, 4, 2);
  backButton_ = PushButton(imagePanel_, bar, "BackButton", tr("Back"));
  connect(backButton_, &QPushButton::clicked, this, [this] { BackToBrowser(); });
  bar->addStretch(1);
  imageOptionsPanel_ = new QWidget(imagePanel_);
  imageOptionsPanel_->setObjectName("ImageOptionsPanel");
  auto* options = new QHBoxLayout(imageOptionsPanel_);
  options->setContentsMargins(0, 0, 0, 0);
  imageBack_ = ToolButton(imageOptionsPanel_, options, "ImageBack", QStringLiteral("\u25C0"), tr("Previous"));
  zMinus_ = ToolButton(imageOptionsPanel_, options, "ZMinus", QStringLiteral("-"), tr("Zoom out"));
  zoomBox_ = new QComboBox(imageOptionsPanel_);
  zoomBox_->setObjectName("ZoomSize");
  zoomBox_->setEditable(true);
  zoomBox_->setInsertPolicy(QComboBox::NoInsert);
  // FitAgainWhenFitted compares the box's text with item 0, "Fit"; ZoomFromBoxText parses the
  // other items.
  zoomBox_->addItems({"Fit", "10%", "20%", "30%", "50%", "75%", "100%", "150%", "200%", "250%", "500%"});
  zoomBox_->setCurrentIndex(0);
  zoomBox_->setMinimumWidth(80);
  options->addWidget(zoomBox_);
  zPlus_ = ToolButton(imageOptionsPanel_, options, "ZPlus", QStringLiteral("+"), tr("Zoom in"));
  imageNext_ = ToolButton(imageOptionsPanel_, options, "ImageNext", QStringLiteral("\u25B6"), tr("Next"));
  bar->addWidget(imageOptionsPanel_);
  bar->addStretch(1);
  exportButton_ = PushButton(imagePanel_, bar, "ExportButton", tr("Export"));
  connect(exportButton_, &QPushButton::clicked, this, [this] { ExportButtonClick(); });
  outer->addWidget(imagePanel_);
  imagePanel_->installEventFilter(this);
  connect(imageBack_, &QToolButton::clicked, this, [this] { PreviousImage(); });
  connect(imageNext_, &QToolButton::clicked, this, [this] { NextImage(); });
  connect(zPlus_, &QToolButton::clicked, this, [this] { view_->ZoomIn(); });
  connect(zMinus_, &QToolButton::clicked, this, [this] { view_->ZoomOut(); });
  // activated fires for a choice from the list, returnPressed for typed text; both pass the text
  // to Zoom.
  connect(zoomBox_, &QComboBox::activated, this,
          [this](int index) { Zoom(zoomBox_->itemText(index).toStdString()); });
  connect(zoomBox_->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { Zoom(zoomBox_->lineEdit()->text().toStdString()); });

  // The progress panel lies over the bottom bar.
  progressPanel_ = new QWidget(this);
  progressPanel_->setObjectName("ProgressPanel");
  progressPanel_->setAutoFillBackground(true);
  auto* progress = new QHBoxLayout(progressPanel_);
  progress->setContentsMargins(2, 2, 2, 2);
  gauge_ = new QProgressBar(progressPanel_);
  gauge_->setObjectName("ProgressBar");
  gauge_->setRange(0, 100);
  gauge_->setTextVisible(true);
  progress->addWidget(gauge_, 1);
  cancelButton_ = new QPushButton(tr("Cancel"), progressPanel_);
  cancelButton_->setObjectName("CancelButton");
  cancelButton_->setFixedWidth(52);
  progress->addWidget(cancelButton_);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  progressPanel_->hide();

  // The view's context menu.
  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName("SinglePopupMenu");
  popupMenu_->addAction(QStringLiteral("Set as wallpaper"), this, [this] {
    // Acts only when a file is on screen; a failure shows a warning.
    if (!currentFile_.empty()) {
      if (!SetDesktopWallpaper(currentFile_)) {
        platform::Dialogs::MessageDlg(this, QString::fromUtf8(kWallpaperNotSet), platform::mtWarning,
                                      platform::mbOK);
      }
    }
  });
  popupMenu_->addSeparator();
  pRotateLeft_ = popupMenu_->addAction(QStringLiteral("Rotate Left"), this, [this] { RotateLeft(false); });
  pRotateRight_ = popupMenu_->addAction(QStringLiteral("Rotate Right"), this, [this] { RotateRight(false); });
  popupMenu_->addSeparator();
  pDeleteSelection_ = popupMenu_->addAction(QStringLiteral("Delete from selection"), this,
                                            [this] { RunImageAction(iaDeleteSelection); });
  popupMenu_->addAction(QStringLiteral("Delete from drive"), this,
                        [this] { RunImageAction(DeleteDriveAction(single_)); });
  popupMenu_->addSeparator();
  popupMenu_->addAction(QStringLiteral("Back to Viewer"), this, [this] { BackToBrowser(); });

  // Single shot: a burst of slider moves gives one delayed refresh.
  interfaceTimer_ = new QTimer(this);
  interfaceTimer_->setObjectName("InterfaceTimer");
  interfaceTimer_->setSingleShot(true);
  interfaceTimer_->setInterval(kInterfaceDelayMs);
  connect(interfaceTimer_, &QTimer::timeout, this, [this] { UpdateTimer(); });
}

// Builds the Edit tab. The grid holds one label and slider per bar, each bar taking two rows, with
// ranges and starting positions from RenderEngine's conversions. Below it come two matching sets
// of automatic-fix buttons and effect boxes: one set for single mode and one for selection mode,
// and only one is shown at a time. Apply and Revert come last.
QWidget* TSingleFrame::BuildEditTab() {
  auto* page = new QWidget;
  page->setObjectName("EditSheet");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(2);
  for (int bar = rbGamma; bar <= rbBlue; ++bar) {
    // The heading takes the even row left free before the red bar. Each bar uses row 2*bar+1, so
    // with rbRed at 8 the heading is in row 16 and the red slider in row 17.
    if (bar == rbRed) {
      grid->addWidget(new QLabel(QStringLiteral("Colorize"), page), 2 * bar, 0, 1, 2);
    }
    const TRenderBarRange range = RenderBarRange(static_cast<TRenderBar>(bar));
    auto* label = new QLabel(QString::fromLatin1(kBarNames[bar]), page);
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setObjectName(QString::fromLatin1(kBarObjects[bar]));
    slider->setRange(range.Minimum, range.Maximum);
    // The position comes from the neutral record while the tooltip reads the engine's record; both
    // are neutral here because the engine was just made.
    slider->setValue(RenderBarPosition(TRenderEngine::DefaultRender(), static_cast<TRenderBar>(bar)));
    slider->setToolTip(
        QString::fromStdString(RenderBarHint(renderEngine_->RenderOptions, static_cast<TRenderBar>(bar))));
    slider->setMouseTracking(true);
    slider->installEventFilter(this);
    // bar is captured by value and serves both as the index into bars_ and as the TRenderBar.
    connect(slider, &QSlider::valueChanged, this, [this, bar](int v) { BarChanged(bar, v); });
    // bars_ ends up indexed by TRenderBar, which ShowRenderOptions and BarChanged rely on.
    bars_.push_back(slider);
    grid->addWidget(label, 2 * bar + 1, 0);
    grid->addWidget(slider, 2 * bar + 1, 1);
  }
  layout->addLayout(grid);

  // The automatic fixes and effects: one set per mode, acting alike.
  auto makeSet = [this, page](int set, QPushButton*& ae, QPushButton*& awb, const char* names[5]) {
    auto* panel = new QWidget(page);
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    ae = PushButton(panel, buttons, names[0], QStringLiteral(" Auto Enhance  "));
    awb = PushButton(panel, buttons, names[1], QStringLiteral(" Auto w/balance"));
    l->addLayout(buttons);
    auto* boxes = new QHBoxLayout;
    auto* group = new QButtonGroup(panel);
    // The double ampersand shows a literal "&" rather than making W a shortcut.
    const QString texts[3] = {QStringLiteral("None"), QStringLiteral("B&&W"), QStringLiteral("Sepia")};
    for (int i = 0; i < 3; ++i) {
      auto* box = new QRadioButton(texts[i], panel);
      box->setObjectName(QString::fromLatin1(names[2 + i]));
      // The toggled handler casts i to TImageEffect, so the boxes must follow that enumeration's
      // order.
      group->addButton(box, i);
      boxes->addWidget(box);
      effectBoxes_[set][i] = box;
      // Only the box being checked acts; the box unchecked in the same exclusive group is ignored.
      connect(box, &QRadioButton::toggled, this, [this, i](bool on) {
        if (on) {
          SetImageEffect(static_cast<TImageEffect>(i));
        }
      });
    }
    effectBoxes_[set][0]->setChecked(true);
    l->addLayout(boxes);
    connect(ae, &QPushButton::clicked, this, [this] { AutoEnhance(); });
    connect(awb, &QPushButton::clicked, this, [this] { AutoWhiteBalance(); });
    return panel;
  };
  const char* singleNames[5] = {"AEButton", "AWBButton", "SNoneBox", "SBWBox", "SSBox"};
  const char* multiNames[5] = {"MAEButton", "MWBButton", "MNoneBox", "MBWBox", "MSBox"};
  // Checking the first box while building must not start anything.
  renderEngine_->SetChangingValues(true);
  singleEditPanel_ = makeSet(0, aeButton_, awbButton_, singleNames);
  singleEditPanel_->setObjectName("SingleEditPanel");
  auto* rotate = new QHBoxLayout;
  auto* rLeft = PushButton(singleEditPanel_, rotate, "RLeftButton", QStringLiteral("Rotate left"));
  auto* rRight = PushButton(singleEditPanel_, rotate, "RRightButton", QStringLiteral("Rotate Right"));
  static_cast<QVBoxLayout*>(singleEditPanel_->layout())->addLayout(rotate);
  connect(rLeft, &QPushButton::clicked, this, [this] { RotateLeft(true); });
  connect(rRight, &QPushButton::clicked, this, [this] { RotateRight(true); });
  multiEditPanel_ = makeSet(1, maeButton_, mwbButton_, multiNames);
  multiEditPanel_->setObjectName("MultiEditPanel");
  // From here a box toggle reaches SetImageEffect.
  renderEngine_->SetChangingValues(false);
  layout->addWidget(singleEditPanel_);
  layout->addWidget(multiEditPanel_);
  multiEditPanel_->hide();
  auto* applyRow = new QHBoxLayout;
  applyButton_ = PushButton(page, applyRow, "ApplyButton", QStringLiteral("Apply"));
  revertButton_ = PushButton(page, applyRow, "RevertButton", QStringLiteral("Revert"));
  layout->addLayout(applyRow);
  connect(applyButton_, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });
  connect(revertButton_, &QPushButton::clicked, this, [this] { RevertButtonClick(); });
  // Both stay disabled until a fix is made (ShowImageEditButtons).
  applyButton_->setEnabled(false);
  revertButton_->setEnabled(false);
  layout->addStretch(1);
  return page;
}

QWidget* TSingleFrame::BuildWatermarkTab() {
  // The tab draws on view_, so it is made after the view.
  watermarkTab_ = new TWatermarkTab(view_, *dispatcher_);
  watermarkTab_->setObjectName("WatermarkSheet");
  return watermarkTab_;
}

QWidget* TSingleFrame::BuildExifTab() {
  auto* page = new QWidget;
  page->setObjectName("ExifSheet");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  exifView_ = new QTreeWidget(page);
  exifView_->setObjectName("ExifView");
  // Six columns: a hidden key column plus the five header values of TExifInfo.
  exifView_->setColumnCount(6);
  exifView_->setColumnHidden(0, true);
  exifView_->setRootIsDecorated(false);
  // The summary is the header alone: no scroll bar may take its place, so the sections are fitted to
  // the panel's width instead (FitExifSummary).
  exifView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  exifView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  exifView_->header()->setSectionResizeMode(QHeaderView::Fixed);
  exifView_->header()->setStretchLastSection(false);
  // Resizes reach eventFilter, which fits the summary again.
  exifView_->installEventFilter(this);
  layout->addWidget(exifView_);
  exifLabel_ = new QLabel(QStringLiteral("No Exif found"), page);
  exifLabel_->setObjectName("ExifLabel");
  exifLabel_->setAlignment(Qt::AlignCenter);
  layout->addWidget(exifLabel_);
  // Three columns matching TExifRow: the hidden key, the name and the value.
  exifTable_ = new QTableWidget(0, 3, page);
  exifTable_->setObjectName("ExifTable");
  exifTable_->setHorizontalHeaderLabels({QString(), QStringLiteral("Name"), QStringLiteral("Value")});
  exifTable_->setColumnHidden(0, true);
  exifTable_->verticalHeader()->hide();
  exifTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  exifTable_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(exifTable_, 1);
  // Both stay hidden until a photo with Exif is shown; until then only the label shows.
  exifView_->hide();
  exifTable_->hide();
  return page;
}

void TSingleFrame::InitializeFrame(IMainWindow& Owner) {
  // Called after construction and before use. It sets the owner that receives captions, applies
  // the options to the view and the strip, and loads the hour-glass images.
  owner_ = &Owner;
  TOptions& options = TOptions::GetOptions();
  view_->IO().Params().SetEnableAdjustOrientation(true);
  view_->SetDelayZoomFilter(false);
  view_->SetZoomFilter(options.ZoomFilter());
  strip_->SetKeepSelectedInView(true);
  // One thumbnail loader per processor.
  strip_->SetLoaderThreads(GetProcessorCount());
  SetThumbnailCache(options.CacheSize(), options.SaveToDisk());
  showIOPr_ = true;
  hourGlass_ = LoadHourGlass(options.AppPath(), 64);
  // The strip's hour glass is sized to its thumbnails (150, set in BuildWidgets).
  stripHourGlass_ = LoadHourGlass(options.AppPath(), strip_->ThumbSize());
  // The strip's thumbnails not read yet show the hour glass.
  strip_->SetDrawHook([this](QPainter& painter, const QRect& cell, int) {
    if (!stripHourGlass_.isNull()) {
      painter.drawImage(cell.topLeft(), stripHourGlass_);
    }
  });
  if (!hourGlass_.isNull()) {
    hourGlassImage_->setPixmap(QPixmap::fromImage(hourGlass_));
    hourGlassImage_->adjustSize();
  }
  ShowImageEditButtons(false);
}

void TSingleFrame::DestroyFrame() {
  // Workers stop after their current step; their last reports are refused while we wait.
  protocol_.Cancel();
  renderThread_.reset();
  actionThread_.reset();
  // Its listing worker reports through our dispatcher: it goes before the dispatcher does.
  delete watermarkTab_;
  watermarkTab_ = nullptr;
  if (view_ != nullptr) {
    view_->WaitThreads(true);
  }
  if (hooks_.ForgetSaveHandles) {
    hooks_.ForgetSaveHandles(protocol_);
    // Cleared so a second call does not tell the save engine again.
    hooks_.ForgetSaveHandles = nullptr;
  }
  // The application-wide filter also comes off here, since a frame destroyed while shown gets no
  // hideEvent to remove it.
  if (filterInstalled_) {
    qApp->removeEventFilter(this);
    filterInstalled_ = false;
  }
}

void TSingleFrame::SetThumbnailCache(int CacheSize, bool OnDisk) {
  strip_->SetCacheSize(CacheSize);
  // Half the cache size, rounded down, is kept for thumbnails out of sight: 201 keeps 100.
  strip_->SetInvisibleKept(CacheSize / 2);
  strip_->SetCacheOnDisk(OnDisk);
}

void TSingleFrame::SetZoomFilter(TResampleFilter Filter) {
  view_->SetZoomFilter(Filter);
}

void TSingleFrame::CollapseActions() {
  tabsPanel_->SetCollapsed(true);
}

void TSingleFrame::ExpandActions() {
  tabsPanel_->SetCollapsed(false);
}

void TSingleFrame::ShowFrame(const std::vector<std::string>& SelectionList) {
  // Enters selection mode. It refills the strip, opens the first entry, brings the frame to the
  // front of its stack and lets the save engine report into this frame's protocol. The
  // single-photo overload calls this one and then switches the mode back.
  selection_ = SelectionList;
  // The fixes are reset before the first photo opens: its end must not re-apply the last photos' ones.
  renderEngine_->SetDefaults();
  ShowImageEditButtons(false);
  single_ = false;
  // The strip's own selection changes during the refill must not open photos.
  stripGuard_ = true;
  strip_->Clear();
  for (const std::string& file : selection_) {
    strip_->AppendFile(file);
  }
  // A selection of one photo shows no strip.
  thumbPanel_->setVisible(selection_.size() >= 2);
  stripGuard_ = false;
  // Selecting first also records stripItems_, which StripSelected uses to tell a dropped thumbnail
  // from a user's choice.
  SelectStripEntry(0);
  OpenStripEntry(0);
  if (auto* stack = qobject_cast<QStackedWidget*>(parentWidget())) {
    stack->setCurrentWidget(this);
  }
  pDeleteSelection_->setEnabled(true);
  ShowRenderOptions();
  if (hooks_.SetSaveHandles) {
    hooks_.SetSaveHandles(protocol_);
  }
  singleEditPanel_->hide();
  multiEditPanel_->show();
  // Rotating is offered only in single mode.
  pRotateLeft_->setEnabled(false);
  pRotateRight_->setEnabled(false);
  // Centred for the view's current size; resizeEvent centres it again.
  hourGlassImage_->move((view_->width() - hourGlassImage_->width()) / 2,
                        (view_->height() - hourGlassImage_->height()) / 2);
}

void TSingleFrame::ShowFrame(int Index) {
  // Single mode shows the browser's photo at Index. Its path comes from the browser hook, or is
  // empty when the hook is unset.
  iIndex_ = Index;
  const std::string path = hooks_.GetImageSinglePath ? hooks_.GetImageSinglePath(Index) : std::string();
  single_ = true;
  ShowFrame(std::vector<std::string>{path});
  // The list overload leaves single_ false, so single mode is set again here for the rest of this
  // setup and the later commands.
  single_ = true;
  pRotateLeft_->setEnabled(true);
  pRotateRight_->setEnabled(true);
  ShowRenderOptions();
  multiEditPanel_->hide();
  singleEditPanel_->show();
  pDeleteSelection_->setEnabled(false);
  thumbPanel_->hide();
}

bool TSingleFrame::InputLocked() const {
  // Input is locked by the kind of task running (InputLockedBy), not merely by a task being busy.
  return InputLockedBy(protocol_.ProgType());
}

// ---- Opening ----

void TSingleFrame::OpenStripEntry(int Index) {
  // Indexes out of range, -1 included, do nothing.
  if (Index < 0 || static_cast<size_t>(Index) >= selection_.size()) {
    return;
  }
  stripCurrent_ = Index;
  view_->Clear();
  OpenImage(selection_[static_cast<size_t>(Index)]);
}

// Starts loading FileName into the view; the loader's callbacks, LoadProgress and LoadFinished,
// complete the opening. openPending_ is set before LoadFromFile, so a finish reported during that
// call is not ignored. Painting stays locked from here until LoadFinished, which also runs the
// transition prepared here.
void TSingleFrame::OpenImage(const std::string& FileName) {
  // A load still running is cancelled by the next one; its opening panel goes with it.
  EndOpenTask();
  // Painting is locked at most once; paintLocked_ pairs this lock with the single unlock in
  // LoadFinished.
  if (!paintLocked_) {
    view_->LockPaint();
    paintLocked_ = true;
  }
  // The opening panel is shown only for large files.
  showIOPr_ = IsLargeFile(FileName);
  view_->SetCurrentLayer(0);
  view_->PrepareTransition();
  currentFile_ = FileName;
  openPending_ = true;
  if (watermarkTab_ != nullptr) {
    // The watermark tab is told before the photo changes and refreshed after the load
    // (RefreshTemplate in LoadFinished).
    watermarkTab_->BeforeRefresh();
  }
  view_->LoadFromFile(FileName);
}

void TSingleFrame::LoadProgress(int Percent) {
  // Percent 0 begins the opening: updates are locked and, for a large file with no opening task, a
  // task with the hour glass starts. Values 1 to 99 are passed on as reports of that task, and 100
  // ends it.
  if (!openPending_) {
    return;
  }
  if (Percent == 0) {
    if (!updateLocked_) {
      view_->LockUpdate();
      updateLocked_ = true;
    }
    // ShowProgressPanel returns 0 while another task is busy, and then the open runs without a
    // panel.
    if (showIOPr_ && openTask_ == 0) {
      // An open has no cancel button and does not lock the panels.
      openTask_ = ShowProgressPanel("Opening image", ptOpenFiles, false, false);
      if (openTask_ != 0) {
        hourGlassImage_->move((view_->width() - hourGlassImage_->width()) / 2,
                              (view_->height() - hourGlassImage_->height()) / 2);
        hourGlassImage_->setVisible(!hourGlass_.isNull());
        hourGlassImage_->raise();
      }
    }
  } else if (Percent < 100) {
    if (openTask_ != 0) {
      TProgressReport r;
      r.TaskId = openTask_;
      r.Value = Percent;
      protocol_.Report(rrProgress, r);
    }
  } else {
    EndOpenTask();
  }
}

void TSingleFrame::EndOpenTask() {
  // Calling this twice does nothing more. openTask_ is zeroed before the final report of 100 goes
  // out.
  if (openTask_ == 0) {
    return;
  }
  const uint64_t id = openTask_;
  openTask_ = 0;
  hourGlassImage_->hide();
  TProgressReport r;
  r.TaskId = id;
  r.Value = 100;
  r.Final = true;
  protocol_.Report(rrProgress, r);
}

void TSingleFrame::LoadFinished() {
  // Runs once per OpenImage. It ends the open task, unlocks updates and painting, and chooses the
  // zoom. Then it refreshes the watermark tab and the Exif tab and, in selection mode, starts
  // re-applying the record's effects unless this load was a revert.
  if (!openPending_) {
    return;
  }
  openPending_ = false;
  ++loadsFinished_;
  EndOpenTask();
  view_->SetScrollBarsVisible(false);
  if (updateLocked_) {
    updateLocked_ = false;
    view_->UnlockUpdate();
  }
  const int w = view_->Photo().Width();
  const int h = view_->Photo().Height();
  // A failed or empty load (size 0) keeps the current zoom.
  if (w > 0 && h > 0) {
    const QSize port = view_->viewport()->size();
    // A photo larger than the viewport in either direction is fitted. A 4000×3000 photo in a
    // 1200×800 viewport is fitted; an 800×600 one is shown at 100%.
    if (port.width() < w || port.height() < h) {
      view_->Fit();
      zoomBox_->setCurrentIndex(0);
      zoomBox_->setEditText(QStringLiteral("Fit"));
      zPlus_->setEnabled(view_->Zoom() < kSingleMaxZoom);
      zMinus_->setEnabled(view_->Zoom() != kSingleMinZoom);
    } else {
      view_->SetZoom(100);
      UpdateZoom(100);
    }
  }
  // The scroll bars stayed hidden while the zoom was chosen and come back now.
  view_->SetScrollBarsVisible(true);
  if (watermarkTab_ != nullptr) {
    watermarkTab_->RefreshTemplate();
  }
  if (paintLocked_) {
    paintLocked_ = false;
    view_->UnlockPaint();
    view_->RunTransition(200);
  }
  ShowExifInfo();
  // Selection mode re-applies the record's automatic fixes and effect to each newly opened photo;
  // single mode applies them only when a button is pressed.
  if (!single_ && !reloadWithoutFixes_) {
    ApplyEffectsInThread();
  }
  // The flag covers only this one load.
  reloadWithoutFixes_ = false;
}

void TSingleFrame::FitExifSummary() {
  // Sizes the summary's header so its five values fit the widget's width with no scroll bar. The
  // hidden key column is set to zero width, the font shrinks by half points down to 6 while the
  // hints are too wide, and the spare width is spread over the sections. The widget's height is
  // then that of the header.
  QHeaderView* header = exifView_->header();
  const int columns = exifView_->columnCount();
  const int frame = 2 * exifView_->frameWidth();
  const int available = exifView_->width() - frame;
  // A hidden column keeps its old width in the header's positions: it is given none first.
  header->setMinimumSectionSize(0);
  // If section 1 does not start at 0, the hidden section 0 still has width.
  if (header->sectionPosition(1) != 0) {
    header->showSection(0);
    header->resizeSection(0, 0);
    header->hideSection(0);
  }
  header->setFont(exifView_->font());
  auto needed = [&] {
    int sum = 0;
    for (int i = 1; i < columns; ++i) {
      sum += header->sectionSizeHint(i);
    }
    return sum;
  };
  // Long values in a narrow panel: a smaller type rather than a cut one.
  QFont font = exifView_->font();
  while (needed() > available && font.pointSizeF() > 6) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    header->setFont(font);
  }
  int spare = std::max(0, available - needed());
  // The spare width is split among the sections still to size, with the remainder going to the
  // later ones: 7 spare pixels over 5 sections give 1, 1, 1, 2, 2.
  for (int i = 1; i < columns; ++i) {
    const int share = spare / (columns - i);
    header->resizeSection(i, header->sectionSizeHint(i) + share);
    spare -= share;
  }
  // Only the header shows, so the widget is as tall as the header plus its frame.
  exifView_->setFixedHeight(header->sizeHint().height() + frame);
}

void TSingleFrame::ShowExifInfo() {
  // Only the file name, without its folders, goes into the caption.
  const std::string name = std::filesystem::path(currentFile_).filename().string();
  const TExifInfo info =
      BuildExifInfo(name, view_->Photo().Width(), view_->Photo().Height(), view_->IO().Params());
  if (owner_ != nullptr) {
    owner_->UpdateCaption(info.Caption);
  }
  // The caption is updated first, whether or not the photo has Exif.
  if (!info.HasExif) {
    exifLabel_->show();
    exifView_->hide();
    exifTable_->hide();
    return;
  }
  // A blank label comes first for the hidden key column, then the five header values.
  QStringList header{QString()};
  for (const std::string& h : info.Header) {
    header << QString::fromStdString(h);
  }
  exifView_->setHeaderLabels(header);
  exifView_->setColumnHidden(0, true);
  FitExifSummary();
  exifTable_->setRowCount(static_cast<int>(info.Rows.size()));
  for (int i = 0; i < static_cast<int>(info.Rows.size()); ++i) {
    const TExifRow& row = info.Rows[static_cast<size_t>(i)];
    // The table takes ownership of each item it is given.
    exifTable_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(row.Key)));
    auto* nameItem = new QTableWidgetItem(QString::fromStdString(row.Name));
    nameItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    exifTable_->setItem(i, 1, nameItem);
    exifTable_->setItem(i, 2, new QTableWidgetItem(QString::fromStdString(row.Value)));
  }
  exifView_->show();
  exifTable_->show();
  exifLabel_->hide();
}

// ---- Zoom ----

void TSingleFrame::Zoom(const std::string& Value) {
  // Does nothing while the frame is hidden. A negative value from ZoomFromBoxText means fit;
  // otherwise the zoom is set and the box shows it in its text form.
  if (!isVisible()) {
    return;
  }
  const double zoom = ZoomFromBoxText(Value);
  if (zoom < 0) {
    view_->Fit();
    zoomBox_->setCurrentIndex(0);
    zoomBox_->setEditText(QStringLiteral("Fit"));
  } else {
    view_->SetZoom(zoom);
    zoomBox_->setEditText(QString::fromStdString(ZoomBoxText(zoom)));
  }
  zPlus_->setEnabled(view_->Zoom() < kSingleMaxZoom);
  // Minus is disabled only at exactly the minimum zoom; plus is disabled from the maximum upward.
  zMinus_->setEnabled(view_->Zoom() != kSingleMinZoom);
}

void TSingleFrame::UpdateZoom(double Value) {
  zoomBox_->setEditText(QString::fromStdString(ZoomBoxText(Value)));
  zPlus_->setEnabled(Value < kSingleMaxZoom);
  zMinus_->setEnabled(Value != kSingleMinZoom);
}

void TSingleFrame::FitAgainWhenFitted() {
  // The box's text is compared, so a typed "Fit" counts as much as the list item.
  if (zoomBox_->currentText() == QStringLiteral("Fit")) {
    Zoom("Fit");
  }
}

void TSingleFrame::ZoomStepped() {
  // A step past kSingleMaxZoom is pulled back by LimitStepZoom before the box is updated.
  if (view_->Zoom() > kSingleMaxZoom) {
    view_->SetZoom(LimitStepZoom(view_->Zoom()));
  }
  UpdateZoom(view_->Zoom());
}

// ---- Navigation ----

int TSingleFrame::StripItemOf(const std::string& FileName) const {
  // A linear search by path, because strip positions and selection positions differ once the strip
  // drops a photo.
  for (int i = 0; i < strip_->ItemCount(); ++i) {
    if (strip_->ItemPath(i).string() == FileName) {
      return i;
    }
  }
  return -1;
}

int TSingleFrame::SelectionIndexOf(const std::string& FileName) const {
  // Gives -1 when the file is not in the selection; with duplicates the first one counts.
  const auto it = std::find(selection_.begin(), selection_.end(), FileName);
  return it == selection_.end() ? -1 : static_cast<int>(it - selection_.begin());
}

void TSingleFrame::SelectStripEntry(int Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= selection_.size()) {
    return;
  }
  // The strip drops a photo whose thumbnail cannot be read: its entries are found by name.
  const int item = StripItemOf(selection_[static_cast<size_t>(Index)]);
  if (item >= 0) {
    stripGuard_ = true;
    strip_->SetSelectedIndex(item);
    stripGuard_ = false;
  }
  // Recorded after every deliberate change, so StripSelected can tell the strip's own removals
  // apart from a user's choice.
  stripItems_ = strip_->ItemCount();
}

void TSingleFrame::StripSelected() {
  // Opens the photo picked in the strip, mapping its strip item back to the selection by path.
  // Guarded changes, removals by the strip itself and a pick of the current photo open nothing.
  if (stripGuard_) {
    return;
  }
  if (strip_->ItemCount() != stripItems_) {
    // The strip removed an unreadable photo by itself and moved its selection: not the user's choice.
    SelectStripEntry(stripCurrent_);
    return;
  }
  const int item = strip_->SelectedIndex();
  if (item < 0) {
    return;
  }
  const int index = SelectionIndexOf(strip_->ItemPath(item).string());
  if (index < 0 || index == stripCurrent_) {
    return;
  }
  OpenStripEntry(index);
}

void TSingleFrame::NextImage() {
  if (InputLocked()) {
    return;
  }
  // Selection mode steps through its own strip; a negative neighbour leaves the current photo
  // shown.
  if (!single_) {
    const int next = StripNeighbour(stripCurrent_, static_cast<int>(selection_.size()), 1);
    if (next >= 0) {
      SelectStripEntry(next);
      OpenStripEntry(next);
    }
    return;
  }
  // After a yes to the apply question a save starts and this photo stays; after a no the fixes are
  // reset and the step goes on.
  if (!CheckChanges() || !hooks_.GetSinglePath) {
    return;
  }
  if (hooks_.SelectThumbnail) {
    hooks_.SelectThumbnail(iIndex_);
  }
  const std::string path = hooks_.GetSinglePath(1);
  // An empty path means there is no next photo, so the current one stays.
  if (path.empty()) {
    return;
  }
  // The browser's selected thumbnail after its step becomes this photo's index.
  iIndex_ = hooks_.SelectedThumbnail ? hooks_.SelectedThumbnail() : iIndex_;
  // In single mode the selection holds only the photo on screen.
  selection_.assign(1, path);
  OpenImage(path);
}

void TSingleFrame::PreviousImage() {
  if (InputLocked()) {
    return;
  }
  // Selection mode walks its own strip only: the folder's photos are not part of the selection.
  if (!single_) {
    const int previous = StripNeighbour(stripCurrent_, static_cast<int>(selection_.size()), -1);
    if (previous >= 0) {
      SelectStripEntry(previous);
      OpenStripEntry(previous);
    }
    return;
  }
  if (!CheckChanges() || !hooks_.GetSinglePath) {
    return;
  }
  if (hooks_.SelectThumbnail) {
    hooks_.SelectThumbnail(iIndex_);
  }
  // Direction -1 asks the browser for the previous photo.
  const std::string path = hooks_.GetSinglePath(-1);
  if (path.empty()) {
    return;
  }
  iIndex_ = hooks_.SelectedThumbnail ? hooks_.SelectedThumbnail() : iIndex_;
  selection_.assign(1, path);
  OpenImage(path);
}

void TSingleFrame::BackToBrowser() {
  if (InputLocked() || !CheckChanges()) {
    return;
  }
  // In single mode the browser's thumbnail follows the last photo shown before the browser
  // returns.
  if (single_ && hooks_.SelectThumbnail) {
    hooks_.SelectThumbnail(iIndex_);
  }
  if (hooks_.UpdateSelection) {
    hooks_.UpdateSelection();
  }
  ShowBrowserNow();
}

void TSingleFrame::ShowBrowserNow() {
  if (hooks_.ShowBrowser) {
    hooks_.ShowBrowser();
  }
}

// ---- Deleting ----

void TSingleFrame::RunImageAction(TImageAction Action) {
  // Runs only while idle or while an open is running; EndOpenTask below ends the open. File
  // deletes ask first unless the question was turned off. A selection-only removal drops the entry
  // at once and starts no worker. A file delete runs on a TImageActionsThread that reports into a
  // ptDelete task, and EndTask completes it.
  if (protocol_.IsBusy() && protocol_.ProgType() != ptOpenFiles) {
    return;
  }
  // Only these two actions remove the file; iaDeleteSelection only takes the photo out of the
  // selection.
  const bool fileGoes = Action == iaDelete || Action == iaDeleteSelectionAndFile;
  if (fileGoes && TOptions::Exists() && !TOptions::GetOptions().DeleteConfirmed()) {
    bool askAgain = true;
    if (platform::Dialogs::CheckedMessageDlg(this, QStringLiteral("Are you sure to delete this file(s)?"),
                                             platform::mtConfirmation, platform::mbOK | platform::mbCancel,
                                             QString::fromUtf8(kAskAgain), askAgain) != platform::mrOk) {
      return;
    }
    // Unticking the box saves the answer, so later deletes skip the question.
    TOptions::GetOptions().SetDeleteConfirmed(!askAgain);
  }
  std::string path;
  if (Action == iaDeleteSelection || Action == iaDeleteSelectionAndFile) {
    const int pos = stripCurrent_;
    if (pos < 0 || static_cast<size_t>(pos) >= selection_.size()) {
      return;
    }
    path = selection_[static_cast<size_t>(pos)];
    // A photo whose file is to go leaves the selection only once it has gone (the delete's end step).
    if (Action == iaDeleteSelection) {
      DropFromSelection(pos, false);
    }
  } else if (Action == iaDelete) {
    if (hooks_.SelectThumbnail) {
      hooks_.SelectThumbnail(iIndex_);
    }
    path = currentFile_;
  }
  // Reached after the drop for iaDeleteSelection, or when there is no path to delete.
  if (!fileGoes || path.empty()) {
    return;
  }
  EndOpenTask();
  const uint64_t id = ShowProgressPanel("Deleting image", ptDelete, false);
  if (id == 0) {
    return;
  }
  // Remembered by path so the end step can find the entry even if the selection has shifted by
  // then.
  deleting_ = path;
  actionThread_.reset();
  actionThread_ =
      std::make_unique<TImageActionsThread>(*dispatcher_, std::vector<std::filesystem::path>{path}, iaDelete,
                                            TProgressReporter(protocol_, *dispatcher_, rrProgress, id));
  actionThread_->Start();
}

void TSingleFrame::DropFromSelection(int Pos, bool AlsoFromBrowserView) {
  // Removes entry Pos, which must be a valid index, from the selection, the strip and the
  // browser's selection. It then opens the entry now at Pos, or the new last one, and goes back to
  // the browser when none is left.
  const std::string path = selection_[static_cast<size_t>(Pos)];
  selection_.erase(selection_.begin() + Pos);
  const int item = StripItemOf(path);
  if (item >= 0) {
    stripGuard_ = true;
    strip_->RemoveItem(item);
    stripGuard_ = false;
  }
  stripItems_ = strip_->ItemCount();
  HideStripButton();
  // The photo's place in the browser's selection, found by name: the browser may have dropped an
  // unreadable photo from its view, and the last photo's place is not the new current one's.
  const int selected = hooks_.SelectedIndexOf ? hooks_.SelectedIndexOf(path) : Pos;
  if (hooks_.DeleteFromSingle && selected >= 0) {
    hooks_.DeleteFromSingle(selected, AlsoFromBrowserView);
  }
  // After a file delete the browser's view has lost the photo too, so its selection is set to the
  // remaining list.
  if (AlsoFromBrowserView && hooks_.ReAssignSelection) {
    hooks_.ReAssignSelection(selection_);
  }
  if (selection_.empty()) {
    stripCurrent_ = -1;
    view_->Clear();
    ShowBrowserNow();
  } else {
    // Dropping entry 2 of 3 opens the new last entry, index 1; dropping entry 0 opens the new
    // entry 0.
    const int next = std::min(Pos, static_cast<int>(selection_.size()) - 1);
    SelectStripEntry(next);
    OpenStripEntry(next);
  }
}

void TSingleFrame::StripButtonClick() {
  // The thumbnail under the button is mapped to its selection entry by path and made current
  // before it is dropped.
  if (stripButtonIndex_ < 0 || stripButtonIndex_ >= strip_->ItemCount() || InputLocked()) {
    return;
  }
  const int index = SelectionIndexOf(strip_->ItemPath(stripButtonIndex_).string());
  if (index < 0) {
    return;
  }
  if (index != stripCurrent_) {
    stripCurrent_ = index;
    SelectStripEntry(index);
  }
  RunImageAction(iaDeleteSelection);
}

void TSingleFrame::TrackStripButton(const QPoint& Pos) {
  // Shows the delete button over the hovered thumbnail, centred across it and near its bottom
  // edge. The button is hidden when the pointer is off the items or the interface is locked.
  const int index = strip_->ItemAt(Pos, true);
  if (index < 0 || locked_) {
    HideStripButton();
    return;
  }
  const QRect r = strip_->ItemRect(index);
  stripButtonIndex_ = index;
  // Example: for an item 150 wide at left 10 and the 20-wide button, x = 10 + (150 − 20 − 4) / 2 =
  // 73.
  stripButton_->move(r.left() + (r.width() - stripButton_->width() - 4) / 2,
                     r.top() + r.height() - stripButton_->height() - 8);
  stripButton_->show();
  stripButton_->raise();
}

void TSingleFrame::HideStripButton() {
  // The index is reset so StripButtonClick does nothing after the button is hidden.
  stripButton_->hide();
  stripButtonIndex_ = -1;
}

// ---- Progress ----

uint64_t TSingleFrame::ShowProgressPanel(const std::string& Caption, TProgressType ProgressType,
                                         bool CancelButton, bool LockPanels) {
  // Starts a protocol task and places the progress panel over the middle of the bottom bar; the
  // display handler shows it later. Returns the task's id. It returns 0 when a task is already
  // busy or the protocol refuses, and then any lock taken here is released.
  if (protocol_.IsBusy()) {
    return 0;
  }
  if (LockPanels) {
    LockInterface(true);
  }
  cancelButton_->setVisible(CancelButton);
  // The panel is wider when it must hold the cancel button.
  const int width = CancelButton ? 470 : 414;
  // Example: on a 1000-wide bar at x 0 with no cancel button, x = (1000 − 414) / 2 = 293, inset 2
  // pixels at the top and bottom.
  progressPanel_->setGeometry((imagePanel_->width() - width) / 2 + imagePanel_->x(), imagePanel_->y() + 2,
                              width, imagePanel_->height() - 4);
  const uint64_t id = protocol_.Start(Caption, ProgressType);
  if (id == 0 && LockPanels) {
    LockInterface(false);
  }
  return id;
}

void TSingleFrame::LockInterface(bool Locked) {
  // locked_ also keeps the strip's delete button from appearing (TrackStripButton).
  locked_ = Locked;
  for (QWidget* w : {static_cast<QWidget*>(thumbPanel_), static_cast<QWidget*>(view_),
                     static_cast<QWidget*>(tabsPanel_), imagePanel_}) {
    w->setEnabled(!Locked);
  }
  if (Locked) {
    HideStripButton();
  }
}

void TSingleFrame::ApplyDisplay(const TProgressDisplay& d) {
  if (!d.PanelVisible) {
    return;  // the end step hides it
  }
  gauge_->setValue(d.Gauge);
  QString text = QString::fromStdString(d.GaugeText);
  // The progress bar's format treats % as a placeholder, so each literal percent sign is doubled.
  gauge_->setFormat(text.replace('%', QStringLiteral("%%")));
  progressPanel_->show();
  progressPanel_->raise();
}

void TSingleFrame::EndTask(TProgressType Type, bool) {
  // The protocol's end handler hides the panel, unlocks, and then finishes by task type. A delete
  // that left refusals changes nothing. Otherwise single mode asks the browser for the next photo,
  // and selection mode drops the deleted entry from everywhere. An effect run repaints; a save
  // runs UpdateSaveEnd.
  progressPanel_->hide();
  if (locked_) {
    LockInterface(false);
  }
  switch (Type) {
    case ptDelete: {
      const std::vector<TFileFailure> left =
          actionThread_ ? actionThread_->Refusals() : std::vector<TFileFailure>{};
      if (!left.empty()) {
        // Still in its folder: the photo stays shown, and the user hears why.
        TellAfterEndStep(this, DeleteFailureMessage(left));
      } else if (single_) {
        view_->Clear();
        const std::string next =
            hooks_.DeleteFromSingle ? hooks_.DeleteFromSingle(-1, false) : std::string("Empty");
        // "Empty" or an empty path means the browser has no photo left, so the frame returns to
        // it.
        if (next == "Empty" || next.empty()) {
          stripGuard_ = true;
          strip_->Clear();
          stripGuard_ = false;
          ShowBrowserNow();
        } else {
          iIndex_ = hooks_.SelectedThumbnail ? hooks_.SelectedThumbnail() : iIndex_;
          selection_.assign(1, next);
          OpenImage(next);
        }
      } else if (const int pos = SelectionIndexOf(deleting_); pos >= 0) {
        DropFromSelection(pos, true);
      }
      break;
    }
    case ptRenderPercent:
      view_->Repaint();
      break;
    case ptSaveFiles:
      UpdateSaveEnd();
      break;
    default:
      break;
  }
}

// ---- Apply, export and revert ----

void TSingleFrame::ShowImageEditButtons(bool State) {
  // editButtons_ is kept even before the Edit tab exists; the buttons are touched only once they
  // are built.
  editButtons_ = State;
  if (applyButton_ != nullptr) {
    applyButton_->setEnabled(State);
    revertButton_->setEnabled(State);
  }
}

TSingleApplyState TSingleFrame::ApplyState() const {
  // A snapshot for the apply logic. Watermarks come from the frame's hook when it is set, else
  // from the watermark tab's current template, else there are none.
  TSingleApplyState state;
  state.Single = single_;
  state.CurrentFile = currentFile_;
  state.Selection = selection_;
  state.RenderOptions = renderEngine_->RenderOptions;
  if (hooks_.TemplateWatermarks) {
    state.Watermarks = hooks_.TemplateWatermarks();
  } else if (watermarkTab_ != nullptr && watermarkTab_->Engine().CurrentTemplate() != nullptr) {
    state.Watermarks = watermarkTab_->Engine().CurrentTemplate()->WatermarksArray();
  }
  return state;
}

void TSingleFrame::ApplyButtonClick() {
  apply_->Apply(ApplyState());
}

void TSingleFrame::ExportButtonClick() {
  apply_->Export(ApplyState());
}

bool TSingleFrame::CheckChanges() {
  return apply_->CheckChanges(ApplyState(), this);
}

void TSingleFrame::RevertChanges(bool Reload) {
  // Resets the record and the controls. With Reload the file is opened again and the fixes are not
  // re-applied; without it only the overlay is repainted.
  renderEngine_->SetDefaults();
  ShowImageEditButtons(false);
  ShowRenderOptions();
  if (Reload && !currentFile_.empty()) {
    // Drops what was applied on screen only: the view shows the file as it is now.
    reloadWithoutFixes_ = true;
    OpenImage(currentFile_);
  } else {
    view_->Repaint();
  }
}

// The end of a save that reported into this frame.
void TSingleFrame::UpdateSaveEnd() {
  // After every save the fixes are reset and the photo is read again from disk.
  RevertChanges(true);
  // A save started from a save window opened here ends in the browser: refilled in place when
  // originals were replaced, otherwise showing the save folder.
  if (apply_->NeedRevertBack()) {
    apply_->ClearNeedRevertBack();
    stripGuard_ = true;
    strip_->Clear();
    stripGuard_ = false;
    ShowBrowserNow();
    if (TOptions::GetOptions().ReplaceOriginalImages()) {
      if (hooks_.RefillBrowser) {
        hooks_.RefillBrowser();
      }
    } else if (hooks_.BrowserSelectFolder) {
      hooks_.BrowserSelectFolder(TOptions::GetOptions().SaveImagesFolder());
    }
    return;
  }
  // Otherwise the strip's thumbnails are reloaded, up to the smaller of the two counts, since the
  // strip may have dropped entries.
  for (int i = 0; i < static_cast<int>(selection_.size()) && i < strip_->ItemCount(); ++i) {
    strip_->ReloadItem(i);
  }
}

// ---- Quick fixes ----

void TSingleFrame::ShowRenderOptions() {
  // Sets every control from the record with their handlers muted. An auto button is disabled once
  // its fix is in the record, and both effect sets show the record's effect.
  TRenderEngine& engine = *renderEngine_;
  engine.SetChangingValues(true);
  for (int bar = rbGamma; bar <= rbBlue; ++bar) {
    bars_[static_cast<size_t>(bar)]->setValue(
        RenderBarPosition(engine.RenderOptions, static_cast<TRenderBar>(bar)));
    bars_[static_cast<size_t>(bar)]->setToolTip(
        QString::fromStdString(RenderBarHint(engine.RenderOptions, static_cast<TRenderBar>(bar))));
  }
  aeButton_->setEnabled(!engine.RenderOptions.AutoEnhance);
  maeButton_->setEnabled(!engine.RenderOptions.AutoEnhance);
  awbButton_->setEnabled(!engine.RenderOptions.AutoWB);
  mwbButton_->setEnabled(!engine.RenderOptions.AutoWB);
  for (auto& set : effectBoxes_) {
    // ImageEffect indexes the boxes directly, matching the box ids 0 to 2.
    set[engine.RenderOptions.ImageEffect]->setChecked(true);
  }
  engine.SetChangingValues(false);
}

void TSingleFrame::BarChanged(int Bar, int Position) {
  TRenderEngine& engine = *renderEngine_;
  // Slider moves made by ShowRenderOptions are ignored here.
  if (engine.ChangingValues()) {
    return;
  }
  SetRenderBar(engine.RenderOptions, static_cast<TRenderBar>(Bar), Position);
  // Further moves do not restart the timer, so the refresh comes 400 ms after the first move of a
  // burst, not after the last.
  if (!interfaceTimer_->isActive()) {
    interfaceTimer_->start();
  }
  bars_[static_cast<size_t>(Bar)]->setToolTip(
      QString::fromStdString(RenderBarHint(engine.RenderOptions, static_cast<TRenderBar>(Bar))));
}

void TSingleFrame::UpdateTimer() {
  interfaceTimer_->stop();
  ShowImageEditButtons(true);
  view_->Repaint();
}

void TSingleFrame::StartEffects(std::vector<TRenderEffect> Effects, bool SingleModeThread,
                                const std::string& Caption) {
  // Nothing starts for an empty list or an empty photo, nor while another task is busy.
  if (Effects.empty() || view_->Photo().Width() <= 0) {
    return;
  }
  EndOpenTask();
  const uint64_t id = ShowProgressPanel(Caption, ptRenderPercent, false);
  if (id == 0) {
    return;
  }
  // The worker gets its own copy: the view keeps painting the photo it owns until the result is in.
  auto copy = std::make_unique<TVxBitmap>();
  copy->Assign(view_->Photo());
  // The previous render thread is destroyed first, and its destructor joins it.
  renderThread_.reset();
  renderThread_ = std::make_unique<TRenderThread>(*dispatcher_, protocol_, id);
  renderThread_->Start(std::move(copy), std::move(Effects), SingleModeThread,
                       [this](std::unique_ptr<TVxBitmap> result) {
                         // An empty result leaves the view as it was; otherwise the result
                         // replaces layer 0 on the GUI thread and a fitted view is fitted again.
                         if (result && result->Width() > 0) {
                           view_->SetLayer0Bitmap(*result);
                           view_->Update();
                           FitAgainWhenFitted();
                         }
                       });
}

void TSingleFrame::AutoEnhance() {
  if (protocol_.IsBusy()) {
    return;
  }
  // The fix is recorded before the run, so selection mode re-applies it to later photos; the
  // record keeps it even when the run does not start.
  renderEngine_->RenderOptions.AutoEnhance = true;
  aeButton_->setEnabled(false);
  maeButton_->setEnabled(false);
  StartEffects({reAutoEn}, true, "Auto Enhancing image");
  ShowImageEditButtons(true);
}

void TSingleFrame::AutoWhiteBalance() {
  if (protocol_.IsBusy()) {
    return;
  }
  // Same as AutoEnhance, for the white balance fix.
  renderEngine_->RenderOptions.AutoWB = true;
  awbButton_->setEnabled(false);
  mwbButton_->setEnabled(false);
  StartEffects({reAutoWB}, true, "Auto White balance");
  ShowImageEditButtons(true);
}

void TSingleFrame::SetImageEffect(TImageEffect Effect) {
  TRenderEngine& engine = *renderEngine_;
  // Ignored while controls are set from the record, which includes the syncing just below.
  if (engine.ChangingValues()) {
    return;
  }
  // Both sets show the same choice.
  engine.SetChangingValues(true);
  for (auto& set : effectBoxes_) {
    set[Effect]->setChecked(true);
  }
  engine.SetChangingValues(false);
  engine.RenderOptions.ImageEffect = Effect;
  // ieNone has no effect to run, so the photo is opened again without fixes.
  if (Effect == ieNone) {
    // Back to the photo as its file holds it; the record keeps the automatic fixes for saving.
    if (!currentFile_.empty()) {
      reloadWithoutFixes_ = true;
      OpenImage(currentFile_);
    }
  } else {
    // Effects act on layer 0, the photo.
    view_->SetCurrentLayer(0);
    StartEffects({Effect == ieBW ? reBW : reSepia}, true,
                 Effect == ieBW ? "Applying B&W " : "Applying Sepia ");
  }
  ShowImageEditButtons(true);
}

void TSingleFrame::ApplyEffectsInThread() {
  // Selection mode's re-apply after each load runs auto enhance, then white balance, then the
  // effect, as one list with shared progress.
  std::vector<TRenderEffect> effects = EffectsToReapply(renderEngine_->RenderOptions);
  if (!effects.empty()) {
    StartEffects(std::move(effects), false, "Applying effects to image");
  }
}

void TSingleFrame::RotateLeft(bool FromButton) {
  if (InputLocked()) {
    return;
  }
  // Records the new angle and turns the photo on screen by 90. Only the Edit tab's button enables
  // Apply and Revert; the menu's rotate does not.
  renderEngine_->RenderOptions.RotationAngle = RotateLeftAngle(renderEngine_->RenderOptions.RotationAngle);
  view_->RotatePhoto(90);
  FitAgainWhenFitted();
  if (FromButton) {
    ShowImageEditButtons(true);
  }
}

void TSingleFrame::RotateRight(bool FromButton) {
  if (InputLocked()) {
    return;
  }
  renderEngine_->RenderOptions.RotationAngle = RotateRightAngle(renderEngine_->RenderOptions.RotationAngle);
  // The view turns by 270 for a right rotation.
  view_->RotatePhoto(270);
  FitAgainWhenFitted();
  if (FromButton) {
    ShowImageEditButtons(true);
  }
}

// ---- Events ----

void TSingleFrame::ShowPopup(const QPoint& GlobalPos) {
  popupMenu_->popup(GlobalPos);
}

bool TSingleFrame::HandleKey(QWidget* Receiver, int Key, Qt::KeyboardModifiers Modifiers) {
  // Returns true when the key was used or swallowed. Ctrl+= or keypad Ctrl++ zooms in and Ctrl+-
  // zooms out. Right or Space goes to the next photo, Left to the previous one, Backspace or
  // Escape back to the browser, and Delete deletes.
  const bool ctrl = (Modifiers & Qt::ControlModifier) != 0;
  const bool zoomIn =
      ctrl && (Key == Qt::Key_Equal || ((Modifiers & Qt::KeypadModifier) && Key == Qt::Key_Plus));
  const bool zoomOut = ctrl && Key == Qt::Key_Minus;
  const bool navigation =
      !ctrl && (Key == Qt::Key_Right || Key == Qt::Key_Space || Key == Qt::Key_Left ||
                Key == Qt::Key_Backspace || Key == Qt::Key_Escape || Key == Qt::Key_Delete);
  if (!zoomIn && !zoomOut && !navigation) {
    return false;
  }
  // Navigation keys are left to a line edit, so typing in the zoom box keeps its Backspace and
  // arrows.
  if (navigation && (IsEditField(QApplication::focusWidget()) || IsEditField(Receiver))) {
    return false;
  }
  if (InputLocked()) {
    return true;  // swallowed: the photo on screen belongs to the running task
  }
  if (zoomIn) {
    view_->ZoomIn();
  } else if (zoomOut) {
    view_->ZoomOut();
  } else if (Key == Qt::Key_Right || Key == Qt::Key_Space) {
    NextImage();
  } else if (Key == Qt::Key_Left) {
    PreviousImage();
  } else if (Key == Qt::Key_Backspace || Key == Qt::Key_Escape) {
    BackToBrowser();
  } else if (Key == Qt::Key_Delete) {
    RunImageAction(DeleteKeyAction(single_));
  }
  return true;
}

bool TSingleFrame::eventFilter(QObject* Watched, QEvent* Event) {
  // Installed on the application while the frame is shown, and on the view and strip viewports,
  // the bottom bar, the sliders and the Exif summary. Returning true stops the event. Resizes of
  // the summary are handled before the build check, since they can arrive while widgets are still
  // being made.
  if (Watched == exifView_ && exifView_ != nullptr && Event->type() == QEvent::Resize) {
    FitExifSummary();
  }
  if (view_ == nullptr || strip_ == nullptr || gauge_ == nullptr) {
    return QWidget::eventFilter(Watched, Event);  // still being built
  }
  const QEvent::Type type = Event->type();
  // The program-wide rules while the frame is visible: keys for the frame, the wheel for a focused bar.
  if (type == QEvent::KeyPress && isVisible()) {
    auto* w = qobject_cast<QWidget*>(Watched);
    // The first receiver inside the frame takes it; a key handled here goes no further.
    if (w != nullptr && (w == this || isAncestorOf(w))) {
      auto* key = static_cast<QKeyEvent*>(Event);
      if (HandleKey(w, key->key(), key->modifiers())) {
        return true;
      }
    }
  }
  if (type == QEvent::Wheel && isVisible()) {
    QWidget* focus = QApplication::focusWidget();
    // The wheel anywhere steps the focused slider by one single step, upward for a positive delta,
    // and goes no further.
    for (QSlider* bar : bars_) {
      if (focus == bar) {
        const int delta = static_cast<QWheelEvent*>(Event)->angleDelta().y();
        if (delta != 0) {
          bar->setValue(bar->value() + (delta > 0 ? bar->singleStep() : -bar->singleStep()));
        }
        return true;
      }
    }
    // While input is locked, the wheel does not reach the view.
    if (Watched == view_->viewport() && InputLocked()) {
      return true;
    }
  }
  if (Watched == view_->viewport()) {
    if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(Event)->button() == Qt::RightButton) {
      if (!InputLocked()) {
        ShowPopup(static_cast<QMouseEvent*>(Event)->globalPosition().toPoint());
      }
      // Right presses are consumed even when locked, so the view never sees them.
      return true;
    }
    if (type == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      BackToBrowser();
      return true;
    }
    if (type == QEvent::MouseMove) {
      HideStripButton();
      // Hovering the view gives it focus so keys reach it, but only in the active window.
      if (!view_->hasFocus() && isVisible() && window()->isActiveWindow()) {
        view_->setFocus();
      }
    }
  } else if (Watched == imagePanel_) {
    if (type == QEvent::Enter) {
      HideStripButton();
    }
  } else if (Watched == strip_->viewport()) {
    if (type == QEvent::MouseMove) {
      TrackStripButton(static_cast<QMouseEvent*>(Event)->position().toPoint());
    } else if (type == QEvent::Wheel || type == QEvent::Leave) {
      // Leaving the strip onto the button itself keeps the button shown.
      if (type == QEvent::Wheel || !stripButton_->underMouse()) {
        HideStripButton();
      }
    } else if (type == QEvent::Enter && !strip_->hasFocus() && isVisible() && window()->isActiveWindow()) {
      strip_->setFocus();
    }
  } else if (type == QEvent::MouseMove) {
    // Hovering a slider focuses it, so the wheel moves it.
    for (QSlider* bar : bars_) {
      if (Watched == bar && !bar->hasFocus() && isVisible() && window()->isActiveWindow()) {
        bar->setFocus();
      }
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TSingleFrame::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // Any resize fits a loaded photo again, whatever zoom it had.
  if (view_->Photo().Width() > 0) {
    Zoom("Fit");
  }
  hourGlassImage_->move((view_->width() - hourGlassImage_->width()) / 2,
                        (view_->height() - hourGlassImage_->height()) / 2);
}

void TSingleFrame::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // The application filter is on only while the frame is shown; the flag keeps it from being
  // installed twice.
  if (!filterInstalled_) {
    qApp->installEventFilter(this);
    filterInstalled_ = true;
  }
}

void TSingleFrame::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  // Removed on hide, so hidden frames see no application events.
  if (filterInstalled_) {
    qApp->removeEventFilter(this);
    filterInstalled_ = false;
  }
}

}  // namespace vx
