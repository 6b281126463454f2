// The agent's one window: its options, hidden in the tray; it owns the detection.
#pragma once

#include <QWidget>

#include <memory>

#include "agent/AgentCore.h"

class QCheckBox;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace vx::agent {

class MountWatcher;
class UsbWatcher;

class TAgentForm : public QWidget {
  Q_OBJECT
 public:
  TAgentForm(TLauncher launcher, std::unique_ptr<platform::CameraDetector> cameras, bool pollCameras);
  ~TAgentForm() override;

  // Shows the tray icon and stays hidden; without a tray the window is shown instead. False then.
  bool Start();
  // Ends the agent without asking ("setupuninstall").
  void Terminate();

  QCheckBox* CameraBox() const { return cameraBox_; }
  QCheckBox* SDCardBox() const { return sdCardBox_; }
  QCheckBox* AutorunBox() const { return autorunBox_; }
  QPushButton* ApplyButton() const { return applyButton_; }
  TAgentCore& Core() { return core_; }

  // What detection looks at, run now (the watchers call these).
  void CheckVolumes();
  void CheckCameras();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyAndHide();
  void ShowOptions();
  // Places the window in the middle of the screen's free area.
  void CentreOnScreen();

  TAgentCore core_;
  std::unique_ptr<platform::CameraDetector> cameras_;
  QCheckBox* cameraBox_;
  QCheckBox* sdCardBox_;
  QCheckBox* autorunBox_;
  QPushButton* applyButton_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  MountWatcher* mounts_;
  UsbWatcher* usb_;
  bool terminating_ = false;
};

}  // namespace vx::agent
