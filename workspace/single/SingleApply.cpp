// The single-photo frame's apply, export and leave-the-photo decisions.
#include "workspace/single/SingleApply.h"

#include "app/core/Additional.h"
#include "platform/gui/Dialogs.h"
#include "workspace/single/RenderEngine.h"

namespace vx {

void TSingleApply::OpenSaveWindow(const TSingleApplyState& State, bool ShowAllFiles) {
  // Set before the window opens, in case the batch ends while it closes; a window closed without a
  // batch leaves no return to the browser behind for the next save (an Apply over the photo).
  needRevertBack_ = true;
  if (!hooks_.ShowSaveForm ||
      !hooks_.ShowSaveForm(State.Selection, State.RenderOptions, ShowAllFiles, State.Watermarks)) {
    needRevertBack_ = false;
  }
}

void TSingleApply::Apply(const TSingleApplyState& State) {
  const bool supported = IsSupportedImage(State.CurrentFile);
  if (State.Single) {
    // Watermarks are never burnt into the original: with any in the template the window asks where to.
    if (supported && State.Watermarks.empty()) {
      if (hooks_.SaveFile) {
        hooks_.SaveFile(State.CurrentFile, State.RenderOptions, true, State.Watermarks);
      }
    } else {
      OpenSaveWindow(State, true);
    }
    return;
  }
  if (supported) {
    if (hooks_.SaveFiles) {
      hooks_.SaveFiles(State.Selection, State.RenderOptions, false, State.Watermarks);
    }
  } else {
    OpenSaveWindow(State, false);
  }
}

void TSingleApply::Export(const TSingleApplyState& State) {
  if (hooks_.CloseWatermarkOptions) {
    hooks_.CloseWatermarkOptions();
  }
  OpenSaveWindow(State, State.Single);
}

bool TSingleApply::CheckChanges(const TSingleApplyState& State, QWidget* Owner) {
  // Watermarks alone never ask: only the quick fixes change the photo itself.
  if (RenderOptionsEqual(State.RenderOptions, TRenderEngine::DefaultRender())) {
    return true;
  }
  const platform::TModalResult answer =
      platform::Dialogs::MessageDlg(Owner, QString::fromLatin1(kApplyChangesQuestion),
                                    platform::mtConfirmation, platform::mbYes | platform::mbNo);
  if (answer != platform::mrYes) {
    if (hooks_.RevertWithoutReload) {
      hooks_.RevertWithoutReload();
    }
    return true;
  }
  if (State.Single) {
    // The same rule as Apply: a template with watermarks goes through the save window, so that its
    // watermarks never land in the original file.
    Apply(State);
  } else {
    OpenSaveWindow(State, false);
  }
  return false;
}

}  // namespace vx
