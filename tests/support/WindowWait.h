// Waiting on windows: for the X server and the window manager to show, frame or activate one, and for
// the modal window that a call brings up. Each wait is bounded by kOtherProgramWait and says what never
// came, and a modal window is closed whatever happened, so that the call that opened it returns.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/CpuBound.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnWindowManager.h"

namespace vxtest {

// Runs the event loop until Done holds (true) or kOtherProgramWait of wall time has gone by (false).
inline bool WaitForWindowSystem(const std::function<bool()>& Done) {
  return WaitFor(Done, std::chrono::minutes(1), kOtherProgramWait);
}

// What the window manager says about a window: active, on top of every managed window, and whose
// transient it is.
struct InFront {
  bool active = false;
  bool top = false;
  uint64_t transientFor = 0;
};

// Waits until the window manager of this process's display holds Window active and on top, and says
// how far it came.
inline InFront WaitInFront(uint64_t Window) {
  const char* variable = std::getenv("DISPLAY");
  const std::string display = variable != nullptr ? variable : "";
  InFront seen;
  WaitForWindowSystem([&] {
    seen.active = ActiveWindow(display) == Window;
    seen.top = TopWindow(display) == Window;
    return seen.active && seen.top;
  });
  seen.transientFor = TransientFor(display, Window);
  return seen;
}

// Closes a modal window as its close button would.
inline void CloseModal(QWidget& Window) {
  if (auto* dialog = qobject_cast<QDialog*>(&Window)) {
    dialog->reject();
  } else {
    Window.close();
  }
}

// Calls Open, which brings up a modal window of type Box and returns once it is closed, and answers that
// window from inside its own event loop: looks for it until it is shown, hands it to Answer, and closes
// it if it is still open when Answer returns (a check that failed on the way, a button that did not end
// it). Past Bound nothing is answered any more: every modal window is closed as it comes, the awaited
// one too, so that Open returns and the test fails instead of hanging. Gives what went wrong, in words
// that name What; empty when the window came in time, was answered and closed itself.
template <typename Box>
std::string AnswerModal(const std::function<void()>& Open, const std::function<void(Box&)>& Answer,
                        const std::string& What, std::chrono::milliseconds Bound = kOtherProgramWait) {
  std::string wrong;
  bool answered = false;
  QPointer<QWidget> lastClosed;
  QElapsedTimer clock;
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (clock.elapsed() > Bound.count()) {
      if (wrong.empty()) {
        const auto ms = Bound.count();
        wrong = "no " + What + " came up within " +
                (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
      }
      if (modal != nullptr && modal->isVisible()) {
        if (modal != lastClosed) {
          wrong += " (\"" + modal->windowTitle().toStdString() + "\", a " + modal->metaObject()->className() +
                   ", was open past it; closed)";
          lastClosed = modal;
        }
        CloseModal(*modal);
      }
      return;
    }
    auto* box = qobject_cast<Box*>(modal);
    if (box != nullptr && box->isVisible()) {
      look.stop();
      QPointer<Box> held(box);
      Answer(*box);
      answered = true;
      if (held != nullptr && held->isVisible()) {
        wrong = "the " + What + " stayed open after its answer";
        CloseModal(*held);
      }
    }
  });
  clock.start();
  look.start();
  Open();
  look.stop();
  if (!answered && wrong.empty()) {
    wrong = "no " + What + " came up: the call returned without it";
  }
  return wrong;
}

}  // namespace vxtest
