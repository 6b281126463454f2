// Watermarks in the single-photo frame as a person sees them, under openbox on an X server of the test's
// own: a text wider than the photo is drawn on the photo only, and the logo's file dialog hands the focus
// back to the "Image watermark" window that opened it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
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

constexpr const char* kChildFlag = "VX_WATERMARK_SCREEN_CHILD";

uint64_t Id(QWidget* W) {
  return static_cast<uint64_t>(W->window()->winId());
}

std::string Display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

bool ActiveIs(uint64_t Window) {
  return vxtest::WaitForWindowSystem([&] { return vxtest::ActiveWindow(Display()) == Window; });
}

// The browser and the single-photo frame in one main window, showing Photo.
class Frames {
 public:
  explicit Frames(const std::string& Photo) {
    window_.setWindowTitle(QStringLiteral("Main"));
    browser_ = new TMultiFrame(&window_);
    single_ = new TSingleFrame(&window_);
    window_.addWidget(browser_);
    window_.addWidget(single_);
    browser_->InitializeFrame(owner_);
    single_->InitializeFrame(owner_);
    window_.setCurrentWidget(single_);
    window_.resize(1100, 700);
    window_.show();
    exposed_ = QTest::qWaitForWindowExposed(&window_, vxtest::kOtherProgramWaitMs);
    window_.activateWindow();
    single_->ShowFrame(std::vector<std::string>{Photo});
    views::ImageView& view = single_->ViewForTests();
    loaded_ =
        vxtest::WaitFor([&] { return single_->LoadsFinishedForTests() == 1 && !view.TransitionRunning(); },
                        std::chrono::seconds(60));
    single_->TabsForTests().setCurrentIndex(1);
    listed_ = vxtest::WaitFor([&] { return Tab().Engine().Listed(); });
  }
  ~Frames() {
    single_->DestroyFrame();
    browser_->DestroyFrame();
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  bool Ready() const { return exposed_ && loaded_ && listed_; }
  QWidget& Window() { return window_; }
  TSingleFrame& Single() { return *single_; }
  TWatermarkTab& Tab() { return single_->WatermarkTabForTests(); }

 private:
  vxtest::NullMainWindow owner_;
  QStackedWidget window_;
  TMultiFrame* browser_ = nullptr;
  TSingleFrame* single_ = nullptr;
  bool exposed_ = false;
  bool loaded_ = false;
  bool listed_ = false;
};

// Mid grey, smaller than the view, so that it opens at 100 % with black around it.
std::string GreyPhoto(const fs::path& Folder) {
  const std::string photo = (Folder / "grey.png").string();
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "200x133", "xc:rgb(128,128,128)", photo}), 0);
  return photo;
}

// What the child process of each test holds: a home of its own, the formats, the settings and the photo.
struct ScreenChild {
  ScreenChild() {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    fs::create_directories(TOptions::GetOptions().TemplateDataFolder());
    photo = GreyPhoto(dir.Path());
  }
  ~ScreenChild() { TOptions::FreeOptions(); }
  ScreenChild(const ScreenChild&) = delete;
  ScreenChild& operator=(const ScreenChild&) = delete;

  vxtest::TempHome home;
  vxtest::TempDir dir;
  vxtest::OwnApplication<QApplication> app;
  std::string photo;
};

// The default text watermark ("Sample watermark", 52 pixels) runs far past a 200 x 133 photo's right
// edge; on the screen its letters and shadow stay inside the photo, and the view around it stays black.
TEST(WatermarkScreen, TextWiderThanThePhotoIsDrawnOnThePhotoOnly) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "WatermarkScreen.TextWiderThanThePhotoIsDrawnOnThePhotoOnly",
                           {"1280x800x24", true});
    return;
  }
  ScreenChild child;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  {
    Frames frames(child.photo);
    ASSERT_TRUE(frames.Ready());
    views::ImageView& view = frames.Single().ViewForTests();
    frames.Tab().AddTextButton->click();
    TWOptionsForm& form = frames.Tab().OptionsForm();
    ASSERT_TRUE(vxtest::WaitFor([&] { return form.isVisible(); }));
    form.close();
    ASSERT_GE(view.LayersCount(), 2);
    // The text layer reaches past the photo's right edge: there is something to keep off the background.
    int widest = 0;
    for (int i = 1; i < view.LayersCount(); ++i) {
      widest = std::max(widest, view.Layer(i).PosX() + view.Layer(i).Width());
    }
    ASSERT_GT(widest, 200 + 100);
    // No selection box, so that every pixel off the photo is the view's own.
    view.SetCurrentLayer(0);
    frames.Window().activateWindow();
    ASSERT_TRUE(ActiveIs(Id(&frames.Window())));
    QTest::qWait(200);
    const QImage screen = vxtest::GrabScreen(*view.viewport());
    const QRect photoRect = view.DrawnRect().translated(view.viewport()->mapToGlobal(QPoint(0, 0)));
    ASSERT_EQ(photoRect.size(), QSize(200, 133)) << "not at 100 %";
    const QRect viewRect(view.viewport()->mapToGlobal(QPoint(0, 0)), view.viewport()->size());
    int lettering = 0;
    int offPhoto = 0;
    QPoint firstOff;
    for (int y = viewRect.top(); y <= viewRect.bottom(); ++y) {
      for (int x = viewRect.left(); x <= viewRect.right(); ++x) {
        const QRgb c = screen.pixel(x, y) & 0xFFFFFF;
        if (photoRect.contains(x, y)) {
          lettering += c != qRgb(128, 128, 128) ? 1 : 0;
        } else if (c != 0) {
          if (offPhoto++ == 0) {
            firstOff = QPoint(x, y);
          }
        }
      }
    }
    EXPECT_GT(lettering, 200) << "no watermark drawn on the photo";
    EXPECT_EQ(offPhoto, 0) << "drawn beside the photo, first at " << firstOff.x() - photoRect.left() << ","
                           << firstOff.y() - photoRect.top() << " from its corner";
  }
}

// "Load file" of a logo watermark: the dialog opens in the user's Pictures folder (the watermark has no
// logo yet) and, once a file is chosen, the "Image watermark" window is the active one again, not the
// main window.
TEST(WatermarkScreen, LogoDialogHandsTheFocusBackToItsOwner) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    vxtest::RunOnOwnScreen(kChildFlag, "WatermarkScreen.LogoDialogHandsTheFocusBackToItsOwner",
                           {"1280x800x24", true});
    return;
  }
  ScreenChild child;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  fs::create_directories(child.home.PicturesDir());
  const fs::path logo = child.home.PicturesDir() / "logo.png";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "40x30", "xc:red", logo.string()}), 0);
  {
    Frames frames(child.photo);
    ASSERT_TRUE(frames.Ready());
    ASSERT_TRUE(ActiveIs(Id(&frames.Window())));
    frames.Tab().AddLogoButton->click();
    TWOptionsForm& form = frames.Tab().OptionsForm();
    ASSERT_TRUE(vxtest::WaitFor([&] { return form.isVisible(); }));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Image watermark"));
    ASSERT_TRUE(ActiveIs(Id(&form))) << "the options window never became active";

    // Answered as a person would: once the dialog is up and active, the logo's name typed and Open
    // pressed; again while the dialog stays (it may still be listing its folder), and any box it opens
    // on the way (a name it could not find yet) is closed.
    bool seen = false;
    bool dialogActive = false;
    QString openedIn;
    int ticks = 0;
    QStringList otherBoxes;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (modal != nullptr && dialog == nullptr && modal->isVisible()) {
        otherBoxes << modal->windowTitle();
        static_cast<QDialog*>(modal)->reject();
        return;
      }
      if (dialog == nullptr || !dialog->isVisible()) {
        return;
      }
      if (!seen) {
        seen = true;
        dialogActive = ActiveIs(Id(dialog));
        openedIn = dialog->directory().absolutePath();
      }
      if (++ticks % 3 == 0) {
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
          name->setText(QString::fromStdString(logo.string()));
        }
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);  // its Open button
      }
      if (ticks > 300) {
        dialog->reject();
      }
    });
    watch.start();
    form.LLoadButton->click();
    watch.stop();
    ASSERT_TRUE(seen) << "no file dialog";
    EXPECT_TRUE(dialogActive) << "the file dialog was not the active window";
    EXPECT_EQ(fs::path(openedIn.toStdString()), child.home.PicturesDir());
    EXPECT_EQ(frames.Tab().Engine().CurrentTemplate()->WatermarksArray().back().LPath, logo.string())
        << "boxes on the way: " << otherBoxes.join(", ").toStdString();
    EXPECT_TRUE(ActiveIs(Id(&form))) << "the focus did not come back to the options window; active: "
                                     << vxtest::ActiveWindow(Display()) << ", main " << Id(&frames.Window());
    // And it stays there once the window manager has settled.
    QTest::qWait(500);
    EXPECT_EQ(vxtest::ActiveWindow(Display()), Id(&form));
    form.close();
  }
}

}  // namespace
}  // namespace vx
