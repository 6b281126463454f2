// The options window, the tray icon and its menu, and the wiring of the watchers to the decisions.
#include "agent/AgentWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "agent/AgentSettings.h"
#include "agent/Autorun.h"
#include "agent/MountWatcher.h"
#include "agent/UsbWatcher.h"
#include "platform/gui/Dialogs.h"

namespace vx::agent {

namespace {

// Intervals of the MountWatcher poll and of the UsbWatcher poll used when udev is not; 2 and 3
// seconds.
constexpr int kMountPollMs = 2000;
constexpr int kCameraPollMs = 3000;

// Drawn at run time on a transparent 32×32 pixmap, so the window and the tray icon use the same
// picture.
QIcon AgentIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 90, 160));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 8, 28, 20, 4, 4);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(16, 18), 6, 6);
  return QIcon(pixmap);
}

}  // namespace

TAgentForm::TAgentForm(TLauncher launcher, std::unique_ptr<platform::CameraDetector> cameras, bool pollCameras)
    : core_(std::move(launcher)), cameras_(std::move(cameras)) {
  setWindowTitle(QStringLiteral("Options"));
  // The hints ask for a title bar and a minimise button only, leaving out the close and maximise
  // buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
  setWindowIcon(AgentIcon());
  cameraBox_ = new QCheckBox(QStringLiteral("Detect camera connection"), this);
  sdCardBox_ = new QCheckBox(QStringLiteral("Detect camera SD cards"), this);
  // The autostart of the desktop session, at login.
  autorunBox_ = new QCheckBox(QStringLiteral("Start agent at login"), this);
  // "&&" shows one ampersand instead of marking a shortcut.
  applyButton_ = new QPushButton(QStringLiteral("Apply&&Hide"), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cameraBox_);
  layout->addWidget(sdCardBox_);
  layout->addWidget(autorunBox_);
  layout->addWidget(applyButton_, 0, Qt::AlignHCenter);
  connect(applyButton_, &QPushButton::clicked, this, &TAgentForm::ApplyAndHide);

  // The boxes and the core start from the same stored switches, so what the window shows is what
  // is in force until the next Apply.
  TAgentSwitches switches = ReadAgentSwitches();
  sdCardBox_->setChecked(switches.DetectFlash);
  cameraBox_->setChecked(switches.DetectCamera);
  autorunBox_->setChecked(switches.Autorun);
  core_.SetDetection(switches.DetectCamera, switches.DetectFlash);

  // What is there already is no news: take note of it before any event can arrive.
  core_.VolumesNow(platform::CurrentVolumeSource().RemovableVolumes());
  // cameras_ is dereferenced here and in CheckCameras, so the constructor needs a non-null
  // detector.
  core_.CamerasNow(cameras_->Detect());
  // Both watchers have this form as parent, so Qt deletes them along with it.
  mounts_ = new MountWatcher(kMountPollMs, this);
  usb_ = new UsbWatcher(pollCameras, kCameraPollMs, this);
  connect(mounts_, &MountWatcher::Changed, this, &TAgentForm::CheckVolumes);
  connect(usb_, &UsbWatcher::MaybeConnected, this, &TAgentForm::CheckCameras);
}

TAgentForm::~TAgentForm() = default;

bool TAgentForm::Start() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayMenu_ = new QMenu(this);
    trayMenu_->addAction(QStringLiteral("Options"), this, &TAgentForm::ShowOptions);
    // Exit goes through close(), so closeEvent asks for confirmation before the agent stops.
    trayMenu_->addAction(QStringLiteral("Exit"), this, &QWidget::close);
    tray_ = new QSystemTrayIcon(AgentIcon(), this);
    tray_->setToolTip(QStringLiteral("Vantorix Agent"));
    tray_->setContextMenu(trayMenu_);
    // The left button opens the same menu as the right one.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) {
        trayMenu_->popup(QCursor::pos());
      }
    });
    tray_->show();
    return true;
  }
  // With no tray the window itself is shown, centred, and false tells AgentMain to report it.
  CentreOnScreen();
  show();
  return false;
}

void TAgentForm::CentreOnScreen() {
  // adjustSize comes first so that frameGeometry has the final size before centring; with no
  // primary screen the window keeps its current position.
  adjustSize();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TAgentForm::Terminate() {
  // Set before close() so that closeEvent accepts without asking; quit() is still needed because
  // the application does not end when its last window closes.
  terminating_ = true;
  close();
  QApplication::quit();
}

void TAgentForm::CheckVolumes() {
  core_.VolumesNow(platform::CurrentVolumeSource().RemovableVolumes());
}

void TAgentForm::CheckCameras() {
  core_.CamerasNow(cameras_->Detect());
}

void TAgentForm::ShowOptions() {
  // Centred only when hidden, so a window that is open and has been moved by the user stays where
  // it is.
  if (!isVisible()) {
    CentreOnScreen();
  }
  showNormal();
  raise();
  activateWindow();
}

void TAgentForm::ApplyAndHide() {
  TAgentSwitches switches;
  switches.DetectCamera = cameraBox_->isChecked();
  switches.DetectFlash = sdCardBox_->isChecked();
  switches.Autorun = autorunBox_->isChecked();
  // The save result is ignored: detection changes take effect even if the file cannot be written.
  WriteAgentSwitches(switches);
  core_.SetDetection(switches.DetectCamera, switches.DetectFlash);
  std::string reason;
  std::string self = QCoreApplication::applicationFilePath().toStdString();
  // Applied on every Apply, even when unchanged: on rewrites the entry with the current program
  // path, off removes it.
  if (!SetAutorun(switches.Autorun, "Vantorix Agent", self, &reason)) {
    platform::Dialogs::MessageDlg(this, QString::fromUtf8(kAutorunFailed) + QStringLiteral("\n") +
                                            QString::fromStdString(reason),
                                  platform::mtError, platform::mbOK);
  }
  if (tray_) {
    hide();
  } else {
    // Without a tray a hidden window could never come back.
    showMinimized();
  }
}

void TAgentForm::closeEvent(QCloseEvent* event) {
  if (terminating_) {
    event->accept();
    return;
  }
  if (platform::Dialogs::MessageDlg(this,
                                    QStringLiteral("Do you want to close Vantorix Agent?\n"
                                                   "This will stop camera and flash detection"),
                                    platform::mtConfirmation, platform::mbYes | platform::mbNo) != platform::mrYes) {
    event->ignore();
    return;
  }
  event->accept();
  // The application is set not to quit when its last window closes, so ending the loop is
  // explicit.
  QApplication::quit();
}

void TAgentForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // With a tray, minimising hides the window into the tray; without one it stays minimised in the
  // taskbar so it can be restored.
  if (event->type() == QEvent::WindowStateChange && tray_ && isMinimized()) {
    hide();
  }
}

}  // namespace vx::agent
