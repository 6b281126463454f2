// The options window: zoom filter, thumbnail cache place and size, update check at start-up.
#pragma once

#include <QDialog>

#include <functional>

#include "imaging/buffer/ResampleFilter.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace vx {

// Where the options take effect at once. Any may be empty (the view is not there).
struct TOptionsTargets {
  std::function<void(int cacheSize, bool onDisk)> SetThumbnailCache;
  std::function<void(TResampleFilter filter)> SetZoomFilter;
  // Refills the browser's thumbnails from its folder (the browser waits for a running task's end).
  std::function<void()> RefillThumbnails;
};

class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  TOptionsForm(QWidget* parent, TOptionsTargets targets);

  // The controls from the settings. A stored zoom filter the box does not list shows no item.
  void FillFromOptions();
  // OK: the controls into the settings, the settings into the views, then the window closes.
  void ApplyOptions();

  QComboBox* FilterEdit;
  QComboBox* StoreBox;
  QSpinBox* CacheEdit;
  QCheckBox* CUBox;
  QPushButton* OkButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TOptionsTargets targets_;
};

// Shows the window modally over Owner.
void ShowOptionsWindow(QWidget* owner, const TOptionsTargets& targets);

}  // namespace vx
