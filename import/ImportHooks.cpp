// The main window's import hooks.
#include "import/ImportHooks.h"

#include <QApplication>
#include <QMainWindow>

#include "import/ImportModuleUnit.h"
#include "import/ImportUnit.h"

namespace vx {

namespace {

// The first top-level widget that is a QMainWindow, or null when none is open; the import window
// is placed over it.
QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(w)) {
      return w;
    }
  }
  return nullptr;
}

}  // namespace

// Hands the import manager two callbacks: one telling whether the import window is showing, and
// one that brings the main window forward and then opens the import window over it.
TImportHooks::TImportHooks(TProgressProtocol* browserProgress, IBrowserFrame* browser) {
  TImport& import = TImport::GetImport();
  if (browserProgress) {
    import.ReceiveProgressPointers(browserProgress, browser);
  }
  import.SetImportWindowShowing([] { return TImportForm::Showing() != nullptr;
});
  import.SetShowImportWindow([] {
    // Without a main window, the import window is still asked for, with a null parent.
    if (QWidget* main = MainWindow()) {
      main->show();
  main->raise();
  }  // namespace vx
  ShowImportWindowOverMain();
  });
  }

  void ShowImportWindowOverMain() {
    ShowImportWindow(MainWindow());
  }

  std::string ImportEndFolder() {
    return TImport::GetImport().ImportFolder();
  }

  void TImportHooks::StartImportByName(const std::string& name, TDeviceType deviceType) {
    TImport::GetImport().StartImportByName(name, deviceType);
  }

  bool TImportHooks::ImportWindowShowing() const {
    return TImportForm::Showing() != nullptr;
  }

  void TImportHooks::UpdateDevices() {
    if (TImportForm* form = TImportForm::Showing()) {
      form->UpdateDevices();
    }
  }

  void FreeImportManager() {
    TImport::FreeImport();
  }

  }  // namespace vx
