// The single-photo frame under a real window manager (openbox on an X server of the test's own): every
// window it opens comes up transient for the main window, on top and active; the Exif tab's summary
// row is shown whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/ScreenGrab.h"
#include "tests/support/TempHome.h"
#include "tests/support/WindowWait.h"
#include "views/ImageView.h"
#include "watermarks/WEngineUnit.h"
#include "watermarks/WOptionsUnit.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildFlag = "VX_WINDOW_MANAGER_CHILD";

using vxtest::InFront;
using vxtest::WaitInFront;

uint64_t Id(QWidget* W) {
  return static_cast<uint64_t>(W->window()->winId());
}

TEST(WindowManagerScreen, WindowsComeUpInFrontAndTheExifSummaryIsWhole) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "WindowManagerScreen.*", {"1280x800x24", true});
    return;
  }

  vxtest::TempHome home;
  vxtest::TempDir dir;
  vxtest::OwnApplication<QApplication> app;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  fs::create_directories(TOptions::GetOptions().TemplateDataFolder());
  // Camera data whose summary is as long as it gets.
  const std::string photo = (dir.Path() / "camera.jpg").string();
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "800x600", "xc:gray40", photo}), 0);
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/exiftool", "-q", "-overwrite_original", "-ISO=12800",
                             "-FocalLength=1200", "-ExposureCompensation=-1.67", "-FNumber=22",
                             "-ExposureTime=1/8000", "-DateTimeOriginal=2014:02:21 12:34:56", photo}),
            0);
  vxtest::NullMainWindow owner;
  {
    QStackedWidget window;
    window.setWindowTitle(QStringLiteral("Main"));
    auto* browser = new TMultiFrame(&window);
    auto* single = new TSingleFrame(&window);
    window.addWidget(browser);
    window.addWidget(single);
    browser->InitializeFrame(owner);
    single->InitializeFrame(owner);
    window.setCurrentWidget(single);
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, vxtest::kOtherProgramWaitMs));
    window.activateWindow();
    const uint64_t main = Id(&window);
    ASSERT_TRUE(WaitInFront(main).active) << "the main window never became active";

    single->ShowFrame(std::vector<std::string>{photo});
    ASSERT_TRUE(vxtest::WaitFor([&] { return single->LoadsFinishedForTests() == 1; }));

    // The summary row: no scroll bar in its place, the header whole in the list, every section whole
    // in the header, and each one's text drawn on the screen.
    single->TabsForTests().setCurrentIndex(2);
    QTreeWidget& summary = single->ExifViewForTests();
    ASSERT_TRUE(vxtest::WaitFor([&] { return summary.isVisible(); }));
    QTest::qWait(100);
    QHeaderView* header = summary.header();
    EXPECT_FALSE(summary.horizontalScrollBar()->isVisible());
    EXPECT_GE(header->height(), header->sizeHint().height());
    const QRect inList(header->mapTo(&summary, QPoint(0, 0)), header->size());
    EXPECT_TRUE(summary.rect().contains(inList)) << "header cut by the list";
    EXPECT_LE(summary.height(), inList.bottom() + 1 + 2 * summary.frameWidth() + 1);
    const QImage screen = vxtest::GrabScreen(window);
    const QPoint origin = header->mapToGlobal(QPoint(0, 0));
    int lastRight = 0;
    for (int i = 1; i <= 5; ++i) {
      const int left = header->sectionViewportPosition(i);
      const int width = header->sectionSize(i);
      const QString text = summary.headerItem()->text(i);
      EXPECT_FALSE(text.isEmpty()) << i;
      EXPECT_GE(left, lastRight) << i;
      EXPECT_LE(left + width, header->width()) << "section " << i << " cut: " << text.toStdString();
      EXPECT_GE(width, header->fontMetrics().horizontalAdvance(text)) << text.toStdString();
      lastRight = left + width;
      // Text pixels: darker than the header's face, inside the section, on the screen.
      const QRect cell(origin.x() + left, origin.y(), width, header->height());
      const QRgb face = screen.pixel(cell.left() + 1, cell.top() + 1);
      int ink = 0;
      for (int y = cell.top() + 1; y < cell.bottom(); ++y) {
        for (int x = cell.left() + 2; x < cell.right() - 1; ++x) {
          ink += qGray(screen.pixel(x, y)) + 60 < qGray(face) ? 1 : 0;
        }
      }
      EXPECT_GT(ink, 10) << "no text seen for " << text.toStdString();
    }

    // The watermark options window of each kind: transient for the main window, on top, active.
    single->TabsForTests().setCurrentIndex(1);
    TWatermarkTab& tab = single->WatermarkTabForTests();
    ASSERT_TRUE(vxtest::WaitFor([&] { return tab.Engine().Listed(); }));
    struct Kind {
      QToolButton* button;
      const char* what;
    } kinds[] = {{tab.AddLogoButton, "logo"}, {tab.AddLinesButton, "lines"}, {tab.AddTextButton, "text"}};
    for (const Kind& k : kinds) {
      k.button->click();
      TWOptionsForm& form = tab.OptionsForm();
      ASSERT_TRUE(vxtest::WaitFor([&] { return form.isVisible(); })) << k.what;
      const InFront seen = WaitInFront(Id(&form));
      EXPECT_TRUE(seen.active) << k.what << " options window not active";
      EXPECT_TRUE(seen.top) << k.what << " options window not on top";
      EXPECT_EQ(seen.transientFor, main) << k.what;
      form.close();
      window.activateWindow();
      ASSERT_TRUE(WaitInFront(main).active);
    }

    // The modal template-name box, and the message box that follows a name the file system refuses.
    struct Modal {
      std::function<void(QWidget*)> answer;
      const char* what;
      InFront seen;
      bool found = false;
    } boxes[] = {
        {[](QWidget* w) {
           auto* box = static_cast<QInputDialog*>(w);
           // Its title whole in openbox's title bar (bold, beside the icon and three buttons
           // about as wide as the bar is high), and its prompt whole in the box.
           QFont bold = box->font();
           bold.setBold(true);
           const QFontMetrics title(bold);
           EXPECT_GE(box->width(), title.horizontalAdvance(box->windowTitle()) + 4 * (title.height() + 6))
               << box->windowTitle().toStdString();
           EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->labelText()));
           box->setTextValue(QStringLiteral("a/b"));
         },
         "template-name box",
         {},
         false},
        {nullptr, "message box", {}, false}};
    int next = 0;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || next >= 2 || !modal->isVisible()) {
        return;
      }
      watch.stop();
      Modal& m = boxes[next++];
      m.found = true;
      m.seen = WaitInFront(Id(modal));
      if (m.answer) {
        m.answer(modal);
        static_cast<QDialog*>(modal)->accept();
      } else {
        static_cast<QDialog*>(modal)->reject();
      }
      watch.start();
    });
    watch.start();
    tab.TempSaveButton->click();
    watch.stop();
    for (const Modal& m : boxes) {
      ASSERT_TRUE(m.found) << m.what;
      EXPECT_TRUE(m.seen.active) << m.what << " not active";
      EXPECT_TRUE(m.seen.top) << m.what << " not on top";
      EXPECT_EQ(m.seen.transientFor, main) << m.what;
    }
    single->DestroyFrame();
    browser->DestroyFrame();
  }
  TOptions::FreeOptions();
}

}  // namespace
}  // namespace vx
