// Where the options window's settings take effect in the running program: the browser's thumbnail
// cache and the photo view of the single-photo frame.
#pragma once

#include "app/OptionsWindow.h"

namespace vx {

class TMultiFrame;
class TSingleFrame;

// The refill of the browser's thumbnails waits for the end of a task the browser runs: its end step
// works on the thumbnails the task started with.
TOptionsTargets FrameOptionsTargets(TMultiFrame& Browser, TSingleFrame& Single);

// Refills the browser's thumbnails from its folder now, or once its running task has ended (one refill
// however often it is asked for meanwhile).
void RefillWhenIdle(TMultiFrame& Browser);

}  // namespace vx
