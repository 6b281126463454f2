// The import window: the sources, the selected source's settings and the import button.
#pragma once

#include <QDialog>

#include <map>
#include <string>

#include "app/core/ImpTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vx {

class TImport;

inline constexpr const char* kNoneDevicesFound = "<None devices found>";

// Modal; each showing rebuilds the source list. The card search and the overwrite question live in the
// import manager, so an import started here goes on after the window has closed. What the user changes
// here is written to the settings file when the window closes, imported or not, and before a refresh
// rebuilds the list from that file.
class TImportForm : public QDialog {
  Q_OBJECT

 public:
  // Item data role of the device box holding the source's TDeviceType (absent for the "none" entry).
  static constexpr int kDeviceTypeRole = Qt::UserRole + 1;

  TImportForm(QWidget* parent, TImport& import);
  ~TImportForm() override;

  // The window being shown, or null.
  static TImportForm* Showing();

  void UpdateDevices();
  void UpdateCameraInfo(int cameraId);

  QComboBox* CameraSelectBox;
  QPushButton* ResfreshButton;
  QLabel* FilesNumLabel;
  QLineEdit* ImageFolderBox;
  QToolButton* ImageFolderButton;
  QCheckBox* AutoBox;
  QCheckBox* DeleteBox;
  QCheckBox* SubfolderBox;
  QCheckBox* DateSubfolderBox;
  QLineEdit* SubfolderEdit;
  QPushButton* ImportButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void CameraSelectBoxClick();
  void SubfolderBoxClick(bool checked);
  void DateSubfolderBoxClick(bool checked);
  void ImportButtonClick();
  void SetOptionControlsEnabled(bool enabled);
  void SetToday();
  // Keeps the selected source's settings as the user left them, to be written when the window closes.
  void Edited();
  // Writes the settings the user changed in this window into the settings file.
  void WriteEdited();

  TImport& import_;
  // Filling the controls from a source's settings is no change of the user's.
  bool filling_ = false;
  // By source name: the last state the user left each changed source in.
  std::map<std::string, TDeviceOptions> edited_;
};

// Shows the import window modally over Owner.
void ShowImportWindow(QWidget* owner);

}  // namespace vx
