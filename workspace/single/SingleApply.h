// The single-photo frame's apply, export and leave-the-photo decisions: which photos go to the save
// engine directly and when the save window opens instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"

class QWidget;

namespace vx {

inline constexpr const char* kApplyChangesQuestion = "Do you want to apply changes to image(s)?";

// What the frame shows and edits when a button is pressed.
struct TSingleApplyState {
  bool Single = true;
  // The photo on the view.
  std::string CurrentFile;
  std::vector<std::string> Selection;
  TRenderOptions RenderOptions;
  // The current template's watermarks.
  TWatermarksArray Watermarks;
};

// The save engine's batches of one photo and of several, and the save window (modal; true when it started
// a batch): the frame passes its own hooks of these kinds on to the apply logic.
using TSaveFileHook = std::function<bool(const std::string& FileName, const TRenderOptions& ROptions,
                                         bool AAll, const TWatermarksArray& WArray)>;
using TSaveFilesHook =
    std::function<bool(const std::vector<std::string>& Files, const TRenderOptions& ROptions, bool AAll,
                       const TWatermarksArray& WArray)>;
using TShowSaveFormHook =
    std::function<bool(const std::vector<std::string>& SaveList, const TRenderOptions& ROptions,
                       bool ShowAllFiles, const TWatermarksArray& WArray)>;

struct TSingleApplyHooks {
  TSaveFileHook SaveFile;
  TSaveFilesHook SaveFiles;
  TShowSaveFormHook ShowSaveForm;
  // Closes the watermark options window when it is showing.
  std::function<void()> CloseWatermarkOptions;
  // Neutral quick fixes on the record and the controls, the photo on screen not reloaded.
  std::function<void()> RevertWithoutReload;
};

class TSingleApply {
 public:
  explicit TSingleApply(TSingleApplyHooks Hooks) : hooks_(std::move(Hooks)) {}

  void Apply(const TSingleApplyState& State);
  void Export(const TSingleApplyState& State);
  // True when the caller may leave the photo now; asks over Owner when quick fixes are unapplied.
  bool CheckChanges(const TSingleApplyState& State, QWidget* Owner);

  // The save window was opened from the frame: the end of that save goes back to the browser.
  bool NeedRevertBack() const { return needRevertBack_; }
  void ClearNeedRevertBack() { needRevertBack_ = false; }

 private:
  void OpenSaveWindow(const TSingleApplyState& State, bool ShowAllFiles);

  TSingleApplyHooks hooks_;
  bool needRevertBack_ = false;
};

}  // namespace vx
