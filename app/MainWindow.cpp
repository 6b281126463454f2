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

#include "app/AboutWindow.h"
#include "app/core/OptionsUnit.h"
#include "app/PlaceholderFrames.h"
#include "app/UpdateWindow.h"
#include "platform/gui/Dialogs.h"

namespace vx {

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
  frames_->addWidget(parts_.Browser->FrameWidget());
  frames_->addWidget(parts_.Single->FrameWidget());
  frames_->setCurrentWidget(parts_.Single->FrameWidget());
  handler_ = std::make_unique<TCommandHandler>(*this, *parts_.Browser, *parts_.Single, parts_.Import.get());

  QMenu* menu = menuBar()->addMenu(QStringLiteral("       Vantorix   "));
  Help1 = menu->addAction(QStringLiteral("Options   "), this, &TMainForm::Help1Click);
  Help1->setObjectName(QStringLiteral("Help1"));
  Help1->setEnabled(static_cast<bool>(parts_.ShowOptions));
  menu->addSeparator();
  CheckUpdates1 = menu->addAction(QStringLiteral("Check Updates"), this, &TMainForm::CheckUpdates1Click);
  CheckUpdates1->setObjectName(QStringLiteral("CheckUpdates1"));
  About3 = menu->addAction(QStringLiteral("About"), this, &TMainForm::About3Click);
  About3->setObjectName(QStringLiteral("About3"));

  startupTimer_.setInterval(200);
  connect(&startupTimer_, &QTimer::timeout, this, [this] {
    try {
      handler_->StartupTimerTimer();
    } catch (...) {
      // A frame that fails to open the photo leaves the window as it was.
    }
  });

  qApp->installEventFilter(this);

  parts_.Browser->InitializeFrame(*this);
  parts_.Single->InitializeFrame(*this);
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  startupTimer_.stop();
  if (update_) {
    update_->StopChecks();
  }
  parts_.Browser->DestroyFrame();
  parts_.Single->DestroyFrame();
  TOptions::FreeOptions();
  if (parts_.FreeImport) {
    parts_.FreeImport();
  }
  if (parts_.FreeSaveEngine) {
    parts_.FreeSaveEngine();
  }
}

void TMainForm::ShowMainWindow() {
  RestoreWindowPlacement();
  show();
  raise();
  activateWindow();
  handler_->FormShow(param1_, param2_);
}

void TMainForm::ReceiveHandOff(const std::string& text) {
  // The sender's part: the program comes to the front before the command is looked at.
  QWidget* target = FocusedWindow();
  if (target->isMinimized()) {
    target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
  }
  target->raise();
  target->activateWindow();
  handler_->GetMessage(text);
}

void TMainForm::RestoreWindowPlacement() {
  TOptions& options = TOptions::GetOptions();
  if (options.WindowMaximed()) {
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  setWindowState(windowState() & ~Qt::WindowMaximized);
  QRect bounds(options.WindowLeft(), options.WindowTop(), options.WindowWidth(), options.WindowHeight());
  // Bounds stored on a screen that is gone would put the window out of reach.
  bool onScreen = false;
  for (QScreen* screen : QGuiApplication::screens()) {
    onScreen = onScreen || screen->availableGeometry().intersects(bounds);
  }
  if (!onScreen && QGuiApplication::primaryScreen()) {
    bounds.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  }
  move(bounds.topLeft());
  resize(bounds.size());
}

void TMainForm::StoreWindowPlacement() {
  TOptions& options = TOptions::GetOptions();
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
  if (w && w->isVisible()) {
    return w;
  }
  return const_cast<TMainForm*>(this);
}

bool TMainForm::MainWindowFocused() const {
  return FocusedWindow() == this;
}

void TMainForm::CloseMainWindow() {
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
  return frames_->currentWidget() == parts_.Browser->FrameWidget();
}

bool TMainForm::SingleVisible() const {
  return frames_->currentWidget() == parts_.Single->FrameWidget();
}

void TMainForm::ArmStartupTimer(int intervalMs) {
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
  return platform::Dialogs::MessageDlg(this, QString::fromUtf8(kTerminateQuestion), platform::mtConfirmation,
                                       platform::mbOK | platform::mbCancel) == platform::mrOk;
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
  if (update_) {
    update_->StartCheck(false);
  }
}

void TMainForm::About3Click() {
  if (about_) {
    about_->exec();
  }
}

}  // namespace vx
