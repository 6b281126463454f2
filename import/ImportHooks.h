// The main window's import hooks over the import manager and its window.
#pragma once

#include <string>

#include "app/MainFormHooks.h"
#include "app/core/ProgressProtocol.h"

namespace vx {

class TImportHooks : public IImportHooks {
 public:
  // Hands the manager the browser's progress state when given (and, when the browser does not select
  // the import's folder itself at a task's end, the frame for that end step). Without it an import
  // starts only once the browser has called TImport::ReceiveProgressPointers.
  explicit TImportHooks(TProgressProtocol* browserProgress = nullptr, IBrowserFrame* browser = nullptr);

  void StartImportByName(const std::string& name, TDeviceType deviceType) override;
  bool ImportWindowShowing() const override;
  void UpdateDevices() override;
};

// The import window over the main window, modal (the browser's import button).
void ShowImportWindowOverMain();
// The folder the ending import's end step selects.
std::string ImportEndFolder();
// For TMainFormParts::FreeImport.
void FreeImportManager();

}  // namespace vx
