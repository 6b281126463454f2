// The save window opened by the browser's real export button, running the real save engine: three
// photos converted to PNG at 50 % land halved in the save folder, which the browser then shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/core/OptionsUnit.h"
#include "export/SaveEngine.h"
#include "export/window/SaveUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/WindowWait.h"
#include "views/FolderTree.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using NullOwner = vxtest::NullMainWindow;
using vxtest::WaitFor;

bool FolderShown(TMultiFrame& Frame, const fs::path& Folder) {
  ThumbnailView& view = Frame.ThumbnailViewForTests();
  if (view.Filling() || Frame.SelectedFolder() != Folder.string()) {
    return false;
  }
  for (int i = 0; i < view.ItemCount(); ++i) {
    if (!view.IsItemLoaded(i)) {
      return false;
    }
  }
  return true;
}

// Runs the whole export path with real widgets and the real save engine, so each step waits on
// actual files and thumbnails rather than on recorded calls.
TEST(BrowserSave, ThreePhotosToPngAtHalfSizeThroughTheRealWindow) {
  vxtest::TempHome home;
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  TOptions& options = TOptions::GetOptions();
  const fs::path photos = home.Home() / "photos";
  const fs::path saved = home.Home() / "saved";
  fs::create_directories(photos);
  // Every width and height is even, so halving is exact: 400x300 becomes 200x150, 322x242 becomes
  // 161x121 and 200x120 becomes 100x60, which the final check compares with integer division.
  const int sizes[3][2] = {{400, 300}, {322, 242}, {200, 120}};
  for (int i = 0; i < 3; ++i) {
    const fs::path file = photos / ("p" + std::to_string(i) + ".jpg");
    // ImageMagick's convert writes each photo as a red-to-blue gradient, and the test stops at
    // once if the tool exits nonzero, since nothing later can pass without the photos.
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size",
                               std::to_string(sizes[i][0]) + "x" + std::to_string(sizes[i][1]),
                               "gradient:red-blue", file.string()}),
              0);
  }

  NullOwner owner;
  auto frame = std::make_unique<TMultiFrame>();
  TMultiFrame* browser = frame.get();
  TBrowserHooks hooks;
  // These two hooks attach the browser's progress protocol to the save engine singleton and detach
  // it again; without them the batch would run with no handles to report progress to.
  hooks.SetSaveHandles = [](TProgressProtocol& p) { TSaveEngine::GetSave().SetHandles(&p); };
  hooks.ForgetSaveHandles = [](TProgressProtocol& p) { TSaveEngine::GetSave().ForgetHandles(&p); };
  // As the program wires it.
  hooks.ShowSaveForm = [browser](const std::vector<std::string>& files) {
    // With "all photos" chosen, the window asks the browser for each photo path by index.
    TSaveFormHooks formHooks;
    formHooks.AllPhotos = [browser] {
      return ListByIndex([browser](int i) { return browser->GetImageSinglePath(i); });
    };
    // The form is a local, so it exists only while ShowSaveForm runs; the window's life is bounded
    // by this call.
    TSaveForm form(std::move(formHooks), browser->window());
    form.ShowSaveForm(files);
  };
  frame->SetHooks(std::move(hooks));
  frame->resize(1000, 600);
  frame->InitializeFrame(owner);
  frame->show();
  frame->ShowFrame();
  frame->SelectFolder(photos.string());
  // Selecting before every thumbnail has loaded could leave items out of SelectAll, so the test
  // waits for FolderShown first.
  ASSERT_TRUE(WaitFor([&] { return FolderShown(*frame, photos); }));
  frame->ThumbnailViewForTests().SelectAll();
  // SelectedFiles is read only after UpdateSelectedFiles has copied the view's selection into the
  // frame.
  frame->UpdateSelectedFiles();
  ASSERT_EQ(frame->SelectedFiles().size(), 3u);

  // The user's choices, made in the window the export button opens.
  bool driven = false;
  QPushButton* exportButton = nullptr;
  // The button is found by its caption; if several match, the last one found is used.
  for (QPushButton* b : frame->findChildren<QPushButton*>()) {
    if (b->text() == "Export") {
      exportButton = b;
    }
  }
  ASSERT_NE(exportButton, nullptr);
  // AnswerModal clicks Export and then runs the second lambda on the TSaveForm that opens; the
  // test requires its returned string to be empty.
  const std::string wrong = vxtest::AnswerModal<TSaveForm>(
      [&] { exportButton->click(); },
      [&](TSaveForm& shown) {
        TSaveForm* form = &shown;
        EXPECT_EQ(form->height(), TSaveForm::kBrowserHeight);
        form->findChild<QComboBox*>("ImageFormatBox")->setCurrentIndex(ifPNG);
        // The convert box is clicked only when unticked, so it ends ticked whatever the stored
        // option was.
        if (!form->findChild<QCheckBox*>("ConvertBox")->isChecked()) {
          form->findChild<QCheckBox*>("ConvertBox")->click();
        }
        // A click toggles the box, so this relies on resizing being off when the window opens.
        form->findChild<QCheckBox*>("ResizeBox")->click();
        form->findChild<QComboBox*>("SizeTypeEdit")->setCurrentIndex(rtPercent);
        // With the unit set to percent, 50 means half of each side.
        form->findChild<QSpinBox*>("WidthEdit")->setValue(50);
        form->findChild<QComboBox*>("FilterEdit")->setCurrentIndex(rfBicubic);
        // Unticking this box lets small images be resized too, matching the "small images resized"
        // row in the form tests.
        form->findChild<QCheckBox*>("SmallImagesBox")->setChecked(false);
        form->findChild<QRadioButton*>("SaveToBox")->click();
        // The chooser returns the save folder without a dialog, and it is cleared straight after
        // so later code gets the normal chooser.
        TSaveForm::SetFolderChooserForTests([&](const std::string&) { return saved.string(); });
        form->findChild<QPushButton*>("SaveButton")->click();
        TSaveForm::SetFolderChooserForTests(nullptr);
        // The flag is set before Start because Start is the last step: it closes the window and
        // begins the batch.
        driven = true;
        form->findChild<QPushButton*>("StartButton")->click();
      },
      "save window");
  EXPECT_EQ(wrong, "");
  ASSERT_TRUE(driven);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the window closes when the batch starts";
  // Both conditions must hold: the engine finished and the browser no longer busy, so the end step
  // has run before files are checked.
  ASSERT_TRUE(WaitFor([&] { return !TSaveEngine::GetSave().Running() && !frame->IsBusy(); }));
  EXPECT_EQ(TSaveEngine::GetSave().LastResult().Failed, 0);
  EXPECT_EQ(options.SaveImagesFolder(), saved.string());

  for (int i = 0; i < 3; ++i) {
    const fs::path out = saved / ("p" + std::to_string(i) + ".png");
    std::string described;
    // The identify format "%m %w %h" prints, for the first photo, "PNG 200 150".
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/identify", "-format", "%m %w %h", out.string()}, &described), 0)
        << out;
    EXPECT_EQ(described, "PNG " + std::to_string(sizes[i][0] / 2) + " " + std::to_string(sizes[i][1] / 2));
  }
  // The end step shows the save folder.
  ASSERT_TRUE(WaitFor([&] { return FolderShown(*frame, saved); }));
  // Exactly three thumbnails show that only the three converted files were written there.
  EXPECT_EQ(frame->ThumbnailViewForTests().ItemCount(), 3);

  // The frame is destroyed before the singletons it may use are freed.
  frame->DestroyFrame();
  frame.reset();
  TSaveEngine::FreeSave();
  TOptions::FreeOptions();
}

}  // namespace
}  // namespace vx
