// Rotation as an image processor operation.
#include <cstdio>
#include <string>

#include "imaging/operations/ImageProc.h"
#include "imaging/operations/rotate/Rotate.h"

namespace vx {

void TImageProc::Rotate(double Angle, bool AntiAlias, TVxAntialiasMode AntialiasMode,
                        TColor BackgroundColor) {
  if (Angle == 0 || !CheckAttachedBitmap({})) {
    return;
  }
  if (fAutoUndo) {
    char caption[64];
    std::snprintf(caption, sizeof caption, "Rotate %.2f", Angle);
    SaveUndoCaptioned(caption, vxuImage);
  }
  if (BackgroundColor == -1) {
    BackgroundColor = GetBackground();
  }
  // The buffer routes its turns through the engine; a processor is the usual first user.
  InstallRotationEngine();
  fVxBitmap->RotateEx(Angle, AntiAlias, AntialiasMode, BackgroundColor, fOnProgress, this);
  Update();
  DoFinishWork();
}

}  // namespace vx
