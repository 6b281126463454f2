// The main window: start-up, menu, hand-off receiver, placement and close.
#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/AboutWindow.h"
#include "app/PlaceholderFrames.h"
#include "app/UpdateWindow.h"
#include "app/core/OptionsUnit.h"
#include "platform/gui/Dialogs.h"

namespace vx {

namespace {

// The free area of the screen the stored bounds overlap most; the primary one's when they overlap
// none. The sums are 64-bit: the stored values may be anything a 32-bit field holds.
std::optional<QRect> ScreenAreaFor(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Starting from the primary screen means bounds that overlap no screen are still placed on the
  // primary one. A later screen replaces it only with a strictly larger overlap, so on a tie the
  // screen listed first wins.
  QScreen* best = QGuiApplication::primaryScreen();
  int64_t bestOverlap = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect a = screen->availableGeometry();
    // The overlap width is the smaller right edge minus the larger left edge. For example, bounds
    // 100..900 against a screen spanning 0..1920 give 900 - 100 = 800. Zero or less means no
    // overlap on this axis, and the height works the same way.
    int64_t w =
        std::min<int64_t>(int64_t{left} + width, int64_t{a.x()} + a.width()) - std::max<int64_t>(left, a.x());
    int64_t h =
        std::min<int64_t>(int64_t{top} + height, int64_t{a.y()} + a.height()) - std::max<int64_t>(top, a.y());
    // Each factor is at most about twice the 32-bit range, so the product of width and height
    // stays within 64 bits.
    if (w > 0 && h > 0 && w * h > bestOverlap) {
      best = screen;
      bestOverlap = w * h;
    }
  }
  // primaryScreen gives null when there are no screens; the window then keeps the size the
  // constructor gave it.
  if (!best) {
    return std::nullopt;
  }
  return best->availableGeometry();
}

// Value moved into Lo..Hi; Lo when the range is empty.
int ClampInto(int64_t value, int64_t lo, int64_t hi) {
  // The min is applied before the max, so when Lo exceeds Hi the result is Lo. For example, 5000
  // in 0..880 gives 880, and -3000 in 0..880 gives 0.
  return static_cast<int>(std::max(lo, std::min(value, hi)));
}

}  // namespace

// The built-in camera-RAW reader is unregistered before the plug-in is registered. The plug-in's
// path is the settings' program path with the file name appended.
TMainForm::TMainForm(TMainFormParts parts, std::string param1, std::string param2)
    : parts_(std::move(parts)), param1_(std::move(param1)), param2_(std::move(param2)) {
  if (parts_.RemoveBuiltInRawFormat) {
    parts_.RemoveBuiltInRawFormat();
  }
  TOptions& options = TOptions::GetOptions();
  if (parts_.RegisterRawPlugin) {
    parts_.RegisterRawPlugin(options.AppPath() + "dcrawlib.so");
  }

  resize(1040, 658);
  frames_ = new QStackedWidget(this);
  setCentralWidget(frames_);
  if (!parts_.Browser) {
    parts_.Browser = std::make_unique<TPlaceholderBrowserFrame>();
  }
  if (!parts_.Single) {
    parts_.Single = std::make_unique<TPlaceholderSingleFrame>();
  }
  // The handler is built only after the placeholders have filled any missing frame, so it never
  // holds a reference to a null frame.
  frames_->addWidget(parts_.Browser->FrameWidget());
  frames_->addWidget(parts_.Single->FrameWidget());
  // The single frame starts out current; the browser becomes current only through
  // ShowBrowserFrame.
  frames_->setCurrentWidget(parts_.Single->FrameWidget());
  handler_ = std::make_unique<TCommandHandler>(*this, *parts_.Browser, *parts_.Single, parts_.Import.get());

  QMenu* menu = menuBar()->addMenu(QStringLiteral("       Vantorix   "));
  Help1 = menu->addAction(QStringLiteral("Options   "), this, &TMainForm::Help1Click);
  Help1->setObjectName(QStringLiteral("Help1"));
  // The entry stays disabled when no ShowOptions callback was supplied, matching Help1Click, which
  // does nothing without one.
  Help1->setEnabled(static_cast<bool>(parts_.ShowOptions));
  menu->addSeparator();
  CheckUpdates1 = menu->addAction(QStringLiteral("Check Updates"), this, &TMainForm::CheckUpdates1Click);
  CheckUpdates1->setObjectName(QStringLiteral("CheckUpdates1"));
  About3 = menu->addAction(QStringLiteral("About"), this, &TMainForm::About3Click);
  About3->setObjectName(QStringLiteral("About3"));

  startupTimer_.setInterval(200);
  // The timer is not single-shot: StartupTimerTimer stops it first. The catch keeps a failing
  // frame's exception from leaving the slot.
  connect(&startupTimer_, &QTimer::timeout, this, [this] {
    try {
      handler_->StartupTimerTimer();
    } catch (...) {
      // A frame that fails to open the photo leaves the window as it was.
    }
  });

  // Filtering every application event lets any top-level window's activation update lastActive_,
  // which FocusedWindow and MainWindowFocused rely on.
  qApp->installEventFilter(this);

  // The frames are initialised last, browser first, so they see a window whose stack, menu and
  // handler already exist.
  parts_.Browser->InitializeFrame(*this);
  parts_.Single->InitializeFrame(*this);
}

// The filter and timer go first so no activation or timeout reaches the handler during teardown.
// Settings are freed after the frames, and the problem their last save reports is still told. The
// import manager and save engine are freed after the settings.
TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  startupTimer_.stop();
  if (update_) {
    update_->StopChecks();
  }
  parts_.Browser->DestroyFrame();
  parts_.Single->DestroyFrame();
  ReportSettingsProblem(TOptions::FreeOptions());
  if (parts_.FreeImport) {
    parts_.FreeImport();
  }
  if (parts_.FreeSaveEngine) {
    parts_.FreeSaveEngine();
  }
}

void TMainForm::ShowMainWindow() {
  // Placement is restored before show so the window appears at its stored place. The settings
  // problem is told after show so its box has a visible parent.
  RestoreWindowPlacement();
  show();
  raise();
  activateWindow();
  ReportSettingsProblem(TOptions::GetOptions().SettingsProblem());
  handler_->FormShow(param1_, param2_);
}

void TMainForm::ReceiveHandOff(const std::string& text) {
  // The sender's part: the program comes to the front before the command is looked at.
  QWidget* target = FocusedWindow();
  // A minimized target is restored before it is raised. The target may be a dialog rather than the
  // main window, and then WorkParameters does not obey a photo or device command.
  if (target->isMinimized()) {
    target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
  }
  target->raise();
  target->activateWindow();
  handler_->GetMessage(text);
}

void TMainForm::RestoreWindowPlacement() {
  TOptions& options = TOptions::GetOptions();
  // When maximized, the stored bounds are ignored. Otherwise the maximized flag is cleared first
  // so the resize and move below apply to the normal geometry.
  if (options.WindowMaximed()) {
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  setWindowState(windowState() & ~Qt::WindowMaximized);
  const int32_t left = options.WindowLeft(), top = options.WindowTop();
  auto area = ScreenAreaFor(left, top, options.WindowWidth(), options.WindowHeight());
  if (!area) {
    return;
  }
  // Stale or hand-edited bounds must neither put the window out of reach nor ask for a backing store
  // of gigabytes: the size is cut to the screen's free area, then the window (as large as its
  // minimum size makes it) is moved as far as it takes to lie wholly inside.
  resize(ClampInto(options.WindowWidth(), 1, area->width()),
         ClampInto(options.WindowHeight(), 1, area->height()));
  // The room is taken from width() after the resize, which the minimum size may have enlarged.
  // With an area of 0,0 1920x1040, left -3000 and width 1040, x becomes ClampInto(-3000, 0, 880) =
  // 0.
  move(ClampInto(left, area->x(), int64_t{area->x()} + area->width() - width()),
       ClampInto(top, area->y(), int64_t{area->y()} + area->height() - height()));
}

void TMainForm::StoreWindowPlacement() {
  TOptions& options = TOptions::GetOptions();
  // Only the flag is written when maximized, so the last normal bounds stay stored for a later
  // un-maximized start.
  if (isMaximized()) {
    options.SetWindowMaximed(true);
    return;
  }
  options.SetWindowMaximed(false);
  options.SetWindowTop(y());
  options.SetWindowLeft(x());
  options.SetWindowWidth(width());
  options.SetWindowHeight(height());
}

void TMainForm::UpdateCaption(const std::string& caption) {
  if (SingleVisible()) {
    setWindowTitle(QString::fromStdString(caption));
  }
}

QWidget* TMainForm::FocusedWindow() const {
  QWidget* w = lastActive_.data();
  // lastActive_ becomes null once its window is deleted, and a hidden window is skipped; both fall
  // back to the main window.
  if (w && w->isVisible()) {
    return w;
  }
  return const_cast<TMainForm*>(this);
}

bool TMainForm::MainWindowFocused() const {
  return FocusedWindow() == this;
}

void TMainForm::CloseMainWindow() {
  // Queued, so close and its CloseQuery run only after WorkParameters has returned.
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void TMainForm::ShowBrowserFrame() {
  frames_->setCurrentWidget(parts_.Browser->FrameWidget());
  parts_.Browser->ShowFrame();
}

void TMainForm::ShowSingleFrame(int index) {
  frames_->setCurrentWidget(parts_.Single->FrameWidget());
  parts_.Single->ShowFrame(index);
}

bool TMainForm::BrowserVisible() const {
  // Visibility here means being the stack's current widget, so it holds even while the main window
  // is minimized.
  return frames_->currentWidget() == parts_.Browser->FrameWidget();
}

bool TMainForm::SingleVisible() const {
  return frames_->currentWidget() == parts_.Single->FrameWidget();
}

void TMainForm::ArmStartupTimer(int intervalMs) {
  // start restarts a running timer, so commands arriving within 200 ms give one timeout for the
  // latest path.
  startupTimer_.setInterval(intervalMs);
  startupTimer_.start();
}

void TMainForm::StopStartupTimer() {
  startupTimer_.stop();
}

void TMainForm::RestoreFocus() {
  QWidget* target = FocusedWindow();
  target->raise();
  target->activateWindow();
}

bool TMainForm::AskTerminate() {
  // Any result other than OK, closing the box included, counts as Cancel.
  return platform::Dialogs::MessageDlg(this, QString::fromUtf8(kTerminateQuestion), platform::mtConfirmation,
                                       platform::mbOK | platform::mbCancel) == platform::mrOk;
}

void TMainForm::TellUser(const std::string& text) {
  // After the command's return: a hand-off is answered before anything waits on the user.
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        platform::Dialogs::MessageDlg(FocusedWindow(), QString::fromStdString(text), platform::mtWarning,
                                      platform::mbOK);
      },
      Qt::QueuedConnection);
}

std::string TMainForm::LastFolder() const {
  return TOptions::GetOptions().LastFolder();
}

void TMainForm::SetLastFolder(const std::string& folder) {
  TOptions::GetOptions().SetLastFolder(folder);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  try {
    canClose = handler_->CloseQuery();
  } catch (...) {
    // When the checks throw, the close goes ahead.
    canClose = true;
  }
  if (canClose) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    Qt::WindowType type = w->windowType();
    // Only top-level windows other than popups and tooltips are recorded. The base result is
    // returned, so no event is consumed here.
    if (w->isWindow() && type != Qt::Popup && type != Qt::ToolTip) {
      lastActive_ = w;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::Help1Click() {
  if (parts_.ShowOptions) {
    parts_.ShowOptions(this);
  }
}

void TMainForm::CheckUpdates1Click() {
  // Both entries do nothing until SetUpdateForm or SetAboutForm is called, or after those windows
  // are deleted, since the pointers become null.
  if (update_) {
    update_->StartCheck(false);
  }
}

void TMainForm::About3Click() {
  if (about_) {
    about_->exec();
  }
}

void TMainForm::ReportSettingsProblem(TOptions::TSettingsProblem problem) {
  // One flag covers both calls, the start-up check and the exit save, so at most one message is
  // shown per run. spUnreadable picks its own text; any other problem picks the not-saved text.
  if (problem == TOptions::spNone || settingsProblemTold_) {
    return;
  }
  settingsProblemTold_ = true;
  const char* text =
      problem == TOptions::spUnreadable ? kSettingsUnreadableMessage : kSettingsNotSavedMessage;
  // Once the window is gone (the last save, at exit) the message stands on its own.
  platform::Dialogs::MessageDlg(isVisible() ? this : nullptr, QString::fromUtf8(text), platform::mtWarning,
                                platform::mbOK);
}

}  // namespace vx
