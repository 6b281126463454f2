// The input box under openbox's default theme on an X server of its own: the title bar openbox draws,
// grabbed from the screen, holds the whole title.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QScreen>
#include <QStyleFactory>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/Dialogs.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WindowWait.h"

namespace vx::platform {
namespace {

constexpr const char* kChildFlag = "VX_DIALOGS_XVFB_CHILD";

// The title bar of Window's frame as the screen shows it, from the frame's left edge.
struct TitleBar {
  QImage strip;
  // The columns that hold anything but the bar's own shading, grouped where they touch.
  struct Run {
    int first;
    int last;
  };
  std::vector<Run> runs;
};

TitleBar GrabTitleBar(QWidget& window) {
  QApplication::processEvents();
  QApplication::sync();
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  const QImage screen =
      QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  TitleBar bar;
  // The bar lies between the frame's top border and the window; a pixel of border kept off each side.
  bar.strip = screen.copy(QRect(frame.left(), frame.top() + 1, frame.width(), inner.top() - frame.top() - 2));
  const QImage& s = bar.strip;
  std::vector<bool> ink(static_cast<size_t>(s.width()), false);
  for (int y = 0; y < s.height(); ++y) {
    // The shading runs along each row: the row's most common colour is the bar's own.
    std::vector<QRgb> row;
    for (int x = 0; x < s.width(); ++x) {
      row.push_back(s.pixel(x, y));
    }
    std::vector<QRgb> sorted = row;
    std::sort(sorted.begin(), sorted.end());
    QRgb common = sorted[0];
    size_t best = 0;
    for (size_t i = 0, j; i < sorted.size(); i = j) {
      for (j = i; j < sorted.size() && sorted[j] == sorted[i]; ++j) {
      }
      if (j - i > best) {
        best = j - i;
        common = sorted[i];
      }
    }
    for (int x = 2; x + 2 < s.width(); ++x) {
      const QRgb c = row[static_cast<size_t>(x)];
      const int diff = std::abs(qRed(c) - qRed(common)) + std::abs(qGreen(c) - qGreen(common)) +
                       std::abs(qBlue(c) - qBlue(common));
      if (diff > 60) {
        ink[static_cast<size_t>(x)] = true;
      }
    }
  }
  // Letters of one title sit a few pixels apart at most; the icon and the buttons stand further off.
  constexpr int kGap = 8;
  for (int x = 0; x < s.width(); ++x) {
    if (!ink[static_cast<size_t>(x)]) {
      continue;
    }
    if (!bar.runs.empty() && x - bar.runs.back().last <= kGap) {
      bar.runs.back().last = x;
    } else {
      bar.runs.push_back({x, x});
    }
  }
  return bar;
}

// The widest run: the title among the icon and the buttons.
TitleBar::Run TitleRun(const TitleBar& bar) {
  TitleBar::Run best{0, -1};
  for (const TitleBar::Run& r : bar.runs) {
    if (r.last - r.first > best.last - best.first) {
      best = r;
    }
  }
  return best;
}

// Whether Part appears in Strip with its left edge at X, pixel for pixel (a few levels of rounding aside).
bool HoldsAt(const QImage& strip, const QImage& part, int x) {
  if (x < 0 || x + part.width() > strip.width() || part.height() != strip.height()) {
    return false;
  }
  for (int y = 0; y < part.height(); ++y) {
    for (int i = 0; i < part.width(); ++i) {
      const QRgb a = strip.pixel(x + i, y);
      const QRgb b = part.pixel(i, y);
      if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 ||
          std::abs(qBlue(a) - qBlue(b)) > 8) {
        return false;
      }
    }
  }
  return true;
}

struct Seen {
  // What never came, or the box that did not close; empty when all went as it should.
  std::string wrong;
  int width = 0;
  // The title's width in the box much wider, where nothing can cut it.
  int title = 0;
  // Where that whole title stands on the box as made; -1 when it does not.
  int at = -1;
  // Pixels from the title to the next thing on each side (the icon, a button).
  int roomLeft = 0;
  int roomRight = 0;
};

// Opens the box through Dialogs, grabs its title bar, widens the box well past any title and grabs
// again; the title is whole when the wide box's title stands, pixel for pixel, on the box as made.
// Openbox centres the title, so it is looked for at every place.
Seen LookAt(QWidget& owner, const QString& caption, const QString& prompt, const QString& text) {
  Seen seen;
  const std::string wrong = vxtest::AnswerModal<QInputDialog>(
      [&] { Dialogs::InputQuery(&owner, caption, prompt, text); },
      [&](QInputDialog& box) {
        // Framed by openbox (Qt knows the frame), active (the active title's colours) and all of it on
        // the screen. The active window is asked for as a click would, not left to openbox's own choice.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        box.move(10, box.y());
        box.activateWindow();
        if (!vxtest::WaitForWindowSystem([&] {
              return box.windowHandle() != nullptr && box.windowHandle()->isExposed() &&
                     box.isActiveWindow() && box.frameGeometry().top() < box.geometry().top() - 4 &&
                     screen.contains(box.frameGeometry());
            })) {
          seen.wrong = "openbox never framed the box whole on the screen and made it active";
          return;
        }
        vxtest::RunEventsFor(std::chrono::milliseconds(300));
        seen.width = box.frameGeometry().width();
        const TitleBar made = GrabTitleBar(box);
        // Well past any title.
        const int wideWidth = std::max(900, seen.width + 300);
        box.setMinimumWidth(wideWidth);
        box.move(10, box.y());
        if (!vxtest::WaitForWindowSystem([&] {
              return box.frameGeometry().width() >= wideWidth && screen.contains(box.frameGeometry());
            })) {
          seen.wrong = "openbox never showed the widened box whole on the screen";
          return;
        }
        vxtest::RunEventsFor(std::chrono::milliseconds(300));
        const TitleBar wide = GrabTitleBar(box);
        const TitleBar::Run w = TitleRun(wide);
        seen.title = w.last - w.first + 1;
        const QImage title = wide.strip.copy(w.first, 0, seen.title, wide.strip.height());
        for (int x = 0; seen.title > 1 && x + seen.title <= made.strip.width(); ++x) {
          if (HoldsAt(made.strip, title, x)) {
            seen.at = x;
            break;
          }
        }
        for (const TitleBar::Run& r : made.runs) {
          if (seen.at >= 0 && r.last < seen.at) {
            seen.roomLeft = seen.at - r.last - 1;
          }
          if (seen.at >= 0 && r.first > seen.at + seen.title - 1) {
            seen.roomRight = r.first - (seen.at + seen.title);
            break;
          }
        }
        made.strip.save(QString::fromStdString(
            (vxtest::BinaryDir() / ("input-box-title-" + std::to_string(seen.width) + ".png")).string()));
        box.accept();
      },
      "input box");
  if (seen.wrong.empty()) {
    seen.wrong = wrong;
  }
  return seen;
}

// Both boxes that ask for a name, the template's and the new folder's, show their whole title under
// openbox's default theme, with room to spare.
TEST(DialogsScreen, InputBoxesShowTheirWholeTitle) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "DialogsScreen.InputBoxesShowTheirWholeTitle", {"1280x800x24", true});
    return;
  }
  vxtest::OwnApplication<QApplication> app;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The program's own style.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  ASSERT_TRUE(vxtest::WaitFor([&] { return owner.windowHandle() && owner.windowHandle()->isExposed(); }));
  struct Box {
    const char* caption;
    const char* prompt;
    const char* text;
  } boxes[] = {{"Enter your template name", "Saving template", ""},
               {"Input folder name", "Create new folder", "New folder"}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.caption);
    const Seen seen =
        LookAt(owner, QString::fromUtf8(b.caption), QString::fromUtf8(b.prompt), QString::fromUtf8(b.text));
    std::printf(
        "[ pixels   ] \"%s\": box %d px wide, whole title %d px %s, %d px free to its left and %d px "
        "to its right\n",
        b.caption, seen.width, seen.title, seen.at >= 0 ? "shown" : "NOT shown", seen.roomLeft,
        seen.roomRight);
    ASSERT_EQ(seen.wrong, "");
    EXPECT_GE(seen.at, 0) << "the title bar does not show the whole title";
    EXPECT_GE(std::min(seen.roomLeft, seen.roomRight), 16) << "no margin beside the title";
  }
}

}  // namespace
}  // namespace vx::platform
