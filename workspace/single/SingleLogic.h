// The single-photo frame's decisions that need no window: the zoom box's text, walking the strip,
// the quarter turns of the record and which tasks shut the keyboard and mouse out.
#pragma once

#include <string>

#include "app/core/ImpTypes.h"

namespace vx {

constexpr double kSingleMaxZoom = 2000;
constexpr double kSingleMinZoom = 1;

// The zoom box's text for a zoom: the nearest whole number followed by "%".
std::string ZoomBoxText(double zoom);
// What text typed into the zoom box asks for: -1 fits the photo, anything else is a zoom in percent
// kept between 1 and 2000.
double ZoomFromBoxText(const std::string& text);
// A zoom step never leaves the view above 2000.
double LimitStepZoom(double zoom);

// The strip entry Direction (+1 or -1) away from Current, or -1 at either end (the strip does not wrap).
int StripNeighbour(int current, int count, int direction);

// RotationAngle after a quarter turn to the left (+90, 360 wrapping to 0) or to the right (-90).
int RotateLeftAngle(int angle);
int RotateRightAngle(int angle);

// The Delete key and "Delete from drive" in either mode.
TImageAction DeleteKeyAction(bool singleMode);
TImageAction DeleteDriveAction(bool singleMode);

// Keys, wheel zoom and the context menu are dropped while one of these tasks runs: each works on the
// photo on screen or the files behind it. Opening a photo is not one: the next photo cancels it.
bool InputLockedBy(TProgressType task);

}  // namespace vx
