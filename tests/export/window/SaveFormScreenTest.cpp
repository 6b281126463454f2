// The real save window on a real X server (Xvfb), opened by the browser's Export button: grabbed as a
// person would see it, with the JPEG frame drawn and the convert box ticked, 437 pixels high.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/OptionsUnit.h"
#include "export/SaveEngine.h"
#include "export/window/SaveUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/TempHome.h"
#include "tests/support/WindowWait.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using NullOwner = vxtest::NullMainWindow;

// The number of pixels that differ between the same rectangle of two grabs.
int Differing(const QImage& A, const QImage& B, const QRect& R) {
  // Compares pixel values one by one over R; both edges are inclusive, as QRect's bottom() and
  // right() are.
  int n = 0;
  for (int y = R.top(); y <= R.bottom(); ++y) {
    for (int x = R.left(); x <= R.right(); ++x) {
      n += A.pixel(x, y) != B.pixel(x, y);
    }
  }
  return n;
}

// Counts distinct colours with a linear search of those seen so far, which is slow only for large
// rectangles; a flat area gives 1.
int Colours(const QImage& Shot, const QRect& R) {
  std::vector<QRgb> seen;
  for (int y = R.top(); y <= R.bottom(); ++y) {
    for (int x = R.left(); x <= R.right(); ++x) {
      if (std::find(seen.begin(), seen.end(), Shot.pixel(x, y)) == seen.end()) {
        seen.push_back(Shot.pixel(x, y));
      }
    }
  }
  return static_cast<int>(seen.size());
}

// Runs again on an X server of its own; the copy there does the grabbing.
TEST(SaveFormOnX, FromTheBrowserWithTheJpegFrameAndConversionTicked) {
  // Outside the child process the test only starts itself again under a 1280x1024 24-bit screen of
  // its own, filtered to this suite, and returns; the grabbing runs in that child.
  if (!vxtest::InScreenChild("VX_SAVE_FORM_UNDER_XVFB")) {
    vxtest::TempHome home;
    vxtest::RunOnOwnScreen("VX_SAVE_FORM_UNDER_XVFB", "SaveFormOnX.*", {"1280x1024x24", false});
    return;
  }
  vxtest::TempHome home;
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  // Grabs show real pixels only under the xcb platform, so anything else fails here.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  TOptions& options = TOptions::GetOptions();
  // Stored before the window opens, so it opens on JPEG with conversion ticked, which is the state
  // to be grabbed.
  options.SetSavingFormat(ifJpeg);
  options.SetConvertImages(true);
  const fs::path photos = home.Home() / "photos";
  fs::create_directories(photos);
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "64x48", "xc:red", (photos / "a.jpg").string()}),
            0);

  NullOwner owner;
  auto frame = std::make_unique<TMultiFrame>();
  TMultiFrame* browser = frame.get();
  TBrowserHooks hooks;
  hooks.ShowSaveForm = [browser](const std::vector<std::string>& files) {
    TSaveFormHooks formHooks;
    formHooks.AllPhotos = [browser] {
      return ListByIndex([browser](int i) { return browser->GetImageSinglePath(i); });
    };
    TSaveForm form(std::move(formHooks), browser->window());
    form.ShowSaveForm(files);
  };
  frame->SetHooks(std::move(hooks));
  frame->resize(900, 600);
  frame->InitializeFrame(owner);
  frame->show();
  frame->ShowFrame();
  frame->SelectFolder(photos.string());
  ThumbnailView& view = frame->ThumbnailViewForTests();
  ASSERT_TRUE(
      vxtest::WaitFor([&] { return !view.Filling() && view.ItemCount() == 1; }, std::chrono::seconds(30)));
  view.SelectAll();
  frame->UpdateSelectedFiles();

  bool checked = false;
  QPushButton* exportButton = nullptr;
  for (QPushButton* b : frame->findChildren<QPushButton*>()) {
    if (b->text() == "Export") {
      exportButton = b;
    }
  }
  ASSERT_NE(exportButton, nullptr);
  const std::string wrong = vxtest::AnswerModal<TSaveForm>(
      [&] { exportButton->click(); },
      [&](TSaveForm& shown) {
        TSaveForm* form = &shown;
        // The window must be exposed before a grab shows it; the further 300 ms gives painting
        // time to finish.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form, vxtest::kOtherProgramWaitMs)) << "never shown";
        QTest::qWait(300);
        EXPECT_EQ(form->geometry().height(), TSaveForm::kBrowserHeight);
        auto* jpegFrame = form->findChild<QWidget*>("JPEGFrame");
        auto* convert = form->findChild<QCheckBox*>("ConvertBox");
        ASSERT_TRUE(jpegFrame->isVisible());
        ASSERT_TRUE(convert->isChecked());
        const QImage ticked = form->screen()->grabWindow(form->winId()).toImage();
        ASSERT_FALSE(ticked.isNull());
        // Maps widget coordinates to grab pixels: a 400-pixel-wide form grabbed 800 pixels wide
        // gives a scale of 2.
        const double scale = ticked.width() / double(form->width());
        auto rectOf = [&](QWidget* w) {
          // The widget's offset within the form and its size are both scaled, so the rectangle
          // lands on the same area in the grab.
          return QRect(w->mapTo(form, QPoint(0, 0)) * scale, w->size() * scale);
        };
        // The JPEG frame is drawn: its quality and smoothness bars and its labels.
        const QRect frameRect = rectOf(jpegFrame);
        ASSERT_TRUE(ticked.rect().contains(frameRect));
        // A flat, unpainted frame would show one or two colours; more than three means its bars
        // and labels were drawn.
        EXPECT_GT(Colours(ticked, frameRect), 3);
        for (const char* bar : {"QualityBar", "SmoothBar"}) {
          const QRect r = rectOf(form->findChild<QWidget*>(bar));
          EXPECT_GT(Colours(ticked, r), 2) << bar;
        }
        // The tick is on screen: unticking changes the box's pixels, ticking again brings them back.
        const QRect box = rectOf(convert);
        // A click toggles the box; the 200 ms waits let the repaint reach the screen before the
        // next grab.
        convert->click();
        QTest::qWait(200);
        const QImage unticked = form->screen()->grabWindow(form->winId()).toImage();
        EXPECT_GT(Differing(ticked, unticked, box), 10);
        convert->click();
        QTest::qWait(200);
        const QImage again = form->screen()->grabWindow(form->winId()).toImage();
        // Zero differing pixels means ticking again restores exactly the first image of the box.
        EXPECT_EQ(Differing(ticked, again, box), 0);
        checked = true;
        // Rejecting closes the window without starting a batch.
        form->reject();
      },
      "save window");
  EXPECT_EQ(wrong, "");
  EXPECT_TRUE(checked);
  frame->DestroyFrame();
  frame.reset();
  TSaveEngine::FreeSave();
  TOptions::FreeOptions();
}

}  // namespace
}  // namespace vx
