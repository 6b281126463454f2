// The browser and the single-photo frame in one stack, as the main window holds them.
#pragma once

#include <QStackedWidget>

#include "app/MainFormHooks.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vxtest {

// Makes both frames in Stack (which owns them), each initialised for Owner; the single-photo frame's hooks
// are the caller's to set.
inline void StackFrames(QStackedWidget& Stack, vx::IMainWindow& Owner, vx::TMultiFrame*& Browser,
                        vx::TSingleFrame*& Single) {
  Browser = new vx::TMultiFrame(&Stack);
  Single = new vx::TSingleFrame(&Stack);
  Stack.addWidget(Browser);
  Stack.addWidget(Single);
  Browser->InitializeFrame(Owner);
  Single->InitializeFrame(Owner);
}

}  // namespace vxtest
