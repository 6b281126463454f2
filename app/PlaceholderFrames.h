// Empty stand-ins for the browser and single-photo frames until the real frames are plugged in.
#pragma once

#include <QWidget>

#include <string>

#include "app/MainFormHooks.h"

namespace vx {

// Remembers the selected folder, so the last folder survives a run; has no thumbnails.
class TPlaceholderBrowserFrame : public QWidget, public IBrowserFrame {
 public:
  using QWidget::QWidget;
  QWidget* FrameWidget() override { return this; }
  void InitializeFrame(IMainWindow&) override {}
  void DestroyFrame() override {}
  bool IsBusy() const override { return false; }
  void CancelTask() override {}
  void ShowFrame() override {}
  std::string SelectedFolder() const override { return folder_; }
  void SelectFolder(const std::string& folder) override { folder_ = folder; }
  void ClearThumbnails() override {}
  int FindThumbnail(const std::string&) const override { return -1; }
  void SelectThumbnail(int) override {}
  int SelectedThumbnail() const override { return -1; }

 private:
  std::string folder_;
};

class TPlaceholderSingleFrame : public QWidget, public ISingleFrame {
 public:
  using QWidget::QWidget;
  QWidget* FrameWidget() override { return this; }
  void InitializeFrame(IMainWindow&) override {}
  void DestroyFrame() override {}
  bool IsBusy() const override { return false; }
  void CancelTask() override {}
  void ShowFrame(int) override {}
  void CollapseActions() override {}
  bool CheckChanges() override { return true; }
};

}  // namespace vx
