// The single-photo frame's plain decisions.
#include "workspace/single/SingleLogic.h"

#include <algorithm>

#include "app/core/Additional.h"
#include "imaging/buffer/Numeric.h"

namespace vx {

std::string ZoomBoxText(double zoom) {
  return std::to_string(RoundToInt(zoom)) + "%";
}

double ZoomFromBoxText(const std::string& text) {
  const int percent = ParsePercent(text);
  if (percent == -1) {
    return -1;
  }
  // A zoom of 0 or less has no picture, and a huge one would ask the view for a gigantic canvas.
  return std::clamp(static_cast<double>(percent), kSingleMinZoom, kSingleMaxZoom);
}

double LimitStepZoom(double zoom) {
  return zoom > kSingleMaxZoom ? kSingleMaxZoom : zoom;
}

int StripNeighbour(int current, int count, int direction) {
  const int next = current + direction;
  return current >= 0 && next >= 0 && next < count ? next : -1;
}

int RotateLeftAngle(int angle) {
  return angle + 90 >= 360 ? 0 : angle + 90;
}

int RotateRightAngle(int angle) {
  return angle - 90 < 0 ? 270 : angle - 90;
}

TImageAction DeleteKeyAction(bool singleMode) {
  return singleMode ? iaDelete : iaDeleteSelection;
}

TImageAction DeleteDriveAction(bool singleMode) {
  return singleMode ? iaDelete : iaDeleteSelectionAndFile;
}

bool InputLockedBy(TProgressType task) {
  return task == ptRenderPercent || task == ptDelete || task == ptSaveFiles;
}

}  // namespace vx
