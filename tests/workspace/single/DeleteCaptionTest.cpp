// The main window's caption once the single-photo frame has deleted the last photo of its selection: the
// browser shows again, and so does its caption, never the name of a photo that is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPictures.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using vxtest::WaitFor;

TEST(DeleteCaption, DeletingTheLastPhotoOfTheSelectionGivesTheBrowsersCaptionBack) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  vxtest::OwnApplication<QApplication> app;
  RegisterDefaultFileFormats();
  RegisterBuiltInFormatCodecs();
  const fs::path photos = dir.Path() / "photos";
  fs::create_directories(photos);
  ASSERT_TRUE(vxtest::WriteThreeColourPhotos(photos, "320x240"));
  // The frames wired to the main window as the program wires them.
  TMainFormParts parts;
  auto browserFrame = std::make_unique<TMultiFrame>();
  auto singleFrame = std::make_unique<TSingleFrame>();
  TMultiFrame* browser = browserFrame.get();
  TSingleFrame* single = singleFrame.get();
  TSingleHooks hooks = BrowserServices(*browser);
  hooks.ShowBrowser = [browser] {
    if (auto* host = dynamic_cast<ICommandHost*>(browser->window())) {
      host->ShowBrowserFrame();
    }
  };
  single->SetHooks(std::move(hooks));
  parts.Browser = std::move(browserFrame);
  parts.Single = std::move(singleFrame);
  TMainForm form(std::move(parts), "", "");
  TOptions::GetOptions().SetDeleteConfirmed(true);
  form.show();
  form.ShowBrowserFrame();
  browser->SelectFolder(photos.string());
  ThumbnailView& view = browser->ThumbnailViewForTests();
  ASSERT_TRUE(WaitFor([&] { return !view.Filling() && view.ItemCount() == 3; }));
  view.SetSelectedIndex(0);
  view.AddToSelection(1);
  browser->UpdateSelectedFiles();
  EXPECT_EQ(form.windowTitle().toStdString(), "2 images selected");

  single->ShowFrame(browser->SelectedFiles());
  ASSERT_TRUE(form.SingleVisible());
  const std::vector<QString> shown = {QStringLiteral("p0.png (320 px X 240 px)"),
                                      QStringLiteral("p1.png (320 px X 240 px)")};
  ASSERT_TRUE(WaitFor([&] { return form.windowTitle() == shown[0]; })) << form.windowTitle().toStdString();
  // "Delete from drive", twice: the second is the selection's last photo.
  single->RunImageAction(iaDeleteSelectionAndFile);
  ASSERT_TRUE(WaitFor([&] { return !single->IsBusy() && form.windowTitle() == shown[1]; }))
      << form.windowTitle().toStdString();
  single->RunImageAction(iaDeleteSelectionAndFile);
  ASSERT_TRUE(WaitFor([&] { return !single->IsBusy() && form.BrowserVisible(); }));
  QApplication::processEvents();
  EXPECT_FALSE(fs::exists(photos / "p1.png"));
  EXPECT_EQ(view.ItemCount(), 1);
  // The browser keeps one photo selected, and the caption is its own again.
  ASSERT_EQ(browser->SelectedFiles(), std::vector<std::string>{(photos / "p2.png").string()});
  EXPECT_EQ(form.windowTitle().toStdString(), "p2.png (320 px X 240 px)") << "not the browser's caption";
}

}  // namespace
}  // namespace vx
