// The main window's import hooks over the import manager and its window.
#pragma once

#include <memory>

#include "app/MainFormHooks.h"
#include "app/core/ProgressProtocol.h"

namespace vx {

class TImportHooks : public IImportHooks {
 public:
  // Hands the manager the browser's progress state and frame for its reports and end step.
  TImportHooks(TProgressProtocol* browserProgress, IBrowserFrame* browser);

  void StartImportByName(const std::string& name, TDeviceType deviceType) override;
  bool ImportWindowShowing() const override;
  void UpdateDevices() override;
};

// For TMainFormParts::FreeImport.
void FreeImportManager();

}  // namespace vx
