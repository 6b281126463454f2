// Apply, Export and the question on leaving a photo, in the real single-photo frame beside the real
// browser, saving through the real save engine: what is saved over the file, when the save window
// opens instead, and that the original stays byte-identical whenever the template holds watermarks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/core/OptionsUnit.h"
#include "export/SaveEngine.h"
#include "export/window/SaveUnit.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/gui/Dialogs.h"
#include "tests/support/FramePair.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"
#include "tests/support/WindowWait.h"
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
#include "watermarks/WEngineUnit.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/RenderEngine.h"
#include "workspace/single/SingleFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using NullOwner = vxtest::NullMainWindow;
using vxtest::WaitFor;

// ImageMagick's mean of every sample, 0..255.
double FileMean(const fs::path& File) {
  std::string out;
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/identify", "-format", "%[fx:mean]", File.string()}, &out), 0);
  // identify prints the mean as a fraction of full range, so multiplying by 255 puts it on
  // PhotoMean's 0..255 scale; 0.5 becomes 127.5.
  return std::stod(out) * 255.0;
}

// Sums the first Width*3 bytes of every scan line and divides by that sample count. It reads the
// photo as three 8-bit samples per pixel, and any padding after them is skipped.
double PhotoMean(TVxBitmap& Photo) {
  double sum = 0;
  for (int y = 0; y < Photo.Height(); ++y) {
    const uint8_t* row = Photo.GetScanLine(y);
    for (int x = 0; x < Photo.Width() * 3; ++x) {
      sum += row[x];
    }
  }
  return sum / (3.0 * Photo.Width() * Photo.Height());
}

// One record per ShowSaveForm hook call. Tests count windows_ to learn whether the save window
// opened, then check what it was given.
struct SaveWindowCall {
  std::vector<std::string> Files;
  bool ShowAllFiles = false;
  size_t Watermarks = 0;
  int Brightness = 0;
};

// Every test starts with a.jpg and b.tif, both 400x300 grey gradients, in the browser. The
// single-photo frame sits beside it on one stack and is hooked to the real save engine.
class SingleApplyTest : public ::testing::Test {
 protected:
  SingleApplyTest() {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    photos_ = home_.Home() / "photos";
    fs::create_directories(photos_);
    Make("a.jpg", "gradient:gray30-gray50");
    Make("b.tif", "gradient:gray30-gray50");
    stack_.resize(1200, 800);
    vxtest::StackFrames(stack_, owner_, browser_, single_);
    single_->SetHooks(MakeHooks(true));
    stack_.show();
    browser_->SelectFolder(photos_.string());
    ThumbnailView& view = browser_->ThumbnailViewForTests();
    // Tests open photos by thumbnail index, so both must be listed before any test runs. Index 0
    // is a.jpg and 1 is b.tif, as the tests confirm through CurrentFile.
    EXPECT_TRUE(WaitFor([&] { return !view.Filling() && view.ItemCount() == 2; }));
  }

  // The program's hooks; with TestWatermarks the template's watermarks are the test's own.
  TSingleHooks MakeHooks(bool TestWatermarks) {
    // Starts from the browser's services and overrides only what the tests observe or drive.
    TSingleHooks hooks = BrowserServices(*browser_);
    // Switching the stack here lets a test see the frame going back to the browser through
    // stack_.currentWidget().
    hooks.ShowBrowser = [this] { stack_.setCurrentWidget(browser_); };
    hooks.SetSaveHandles = [](TProgressProtocol& p) { TSaveEngine::GetSave().SetHandles(&p); };
    hooks.ForgetSaveHandles = [](TProgressProtocol& p) { TSaveEngine::GetSave().ForgetHandles(&p); };
    // SaveFile and SaveFiles go straight to the real engine singleton, so the file on disk holds
    // what the frame asked for.
    hooks.SaveFile = [](const std::string& f, const TRenderOptions& r, bool all, const TWatermarksArray& w) {
      return TSaveEngine::GetSave().SaveFile(f, r, all, w);
    };
    hooks.SaveFiles = [](const std::vector<std::string>& f, const TRenderOptions& r, bool all,
                         const TWatermarksArray& w) {
      return TSaveEngine::GetSave().SaveFiles(f, r, all, w);
    };
    // Every call is recorded first. Only with realWindow_ is a real, modal TSaveForm shown and its
    // answer returned. Otherwise recordedStarts_ answers, nothing blocks, and no batch starts,
    // which keeps the files untouched.
    hooks.ShowSaveForm = [this](const std::vector<std::string>& files, const TRenderOptions& r, bool all,
                                const TWatermarksArray& w) {
      windows_.push_back({files, all, w.size(), r.Brightness});
      if (realWindow_) {
        TSaveForm form({}, single_->window());
        return form.ShowSaveForm(files, r, all, w);
      }
      return recordedStarts_;
    };
    // Without TestWatermarks the hook keeps what BrowserServices gave it, so the frame's own
    // watermark tab supplies the template.
    if (TestWatermarks) {
      hooks.TemplateWatermarks = [this] { return watermarks_; };
    }
    return hooks;
  }
  ~SingleApplyTest() override {
    // Both frames are destroyed before the save engine and options singletons are freed.
    single_->DestroyFrame();
    browser_->DestroyFrame();
    TSaveEngine::FreeSave();
    TOptions::FreeOptions();
  }

  void Make(const std::string& Name, const std::string& Fill) {
    // The ASSERT returns only from this helper; a failed convert still fails the test.
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "400x300", Fill, (photos_ / Name).string()}), 0);
  }

  // Opens thumbnail Index alone and brightens its preview by the Brightness bar.
  void OpenAndBrighten(int Index, int Brightness) {
    // Taken before ShowFrame so the wait can tell that a new load has finished, not an earlier
    // one.
    const int loads = single_->LoadsFinishedForTests();
    stack_.setCurrentWidget(single_);
    single_->ShowFrame(Index);
    ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > loads && !single_->IsBusy(); }));
    // With 0 the bars are left alone. Otherwise the Apply button turning enabled shows the frame
    // registered the change.
    if (Brightness != 0) {
      single_->BarForTests(rbBrightness).setValue(Brightness);
      ASSERT_TRUE(WaitFor([&] { return single_->ApplyButtonForTests().isEnabled(); }));
    }
  }

  bool BarsNeutral() {
    // Walks every bar from rbGamma to rbBlue by number, relying on those values being contiguous.
    // Each must sit at its default-render position, and Apply and Revert must both be disabled.
    for (int bar = rbGamma; bar <= rbBlue; ++bar) {
      if (single_->BarForTests(bar).value() !=
          RenderBarPosition(TRenderEngine::DefaultRender(), static_cast<TRenderBar>(bar))) {
        return false;
      }
    }
    return !single_->ApplyButtonForTests().isEnabled() && !single_->RevertButtonForTests().isEnabled();
  }

  // All three conditions are needed: the engine has stopped, the frame is idle, and a load has
  // finished after LoadsBefore. That load is the frame showing the saved file.
  void WaitForSaveEnd(int LoadsBefore) {
    ASSERT_TRUE(WaitFor([&] {
      return !TSaveEngine::GetSave().Running() && !single_->IsBusy() &&
             single_->LoadsFinishedForTests() > LoadsBefore;
    }));
  }

  // Declared first, so it is built before and destroyed after every other member.
  vxtest::TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
  NullOwner owner_;
  fs::path photos_;
  QStackedWidget stack_;
  TMultiFrame* browser_ = nullptr;
  TSingleFrame* single_ = nullptr;
  TWatermarksArray watermarks_;
  std::vector<SaveWindowCall> windows_;
  // Selects whether ShowSaveForm shows the real window or only records the call.
  bool realWindow_ = false;
  // What a recorded window answers: a batch started, or the window closed without one.
  bool recordedStarts_ = true;
};

TEST_F(SingleApplyTest, ApplySavesABrighterJpegOverItselfAndTheViewShowsIt) {
  const fs::path jpeg = photos_ / "a.jpg";
  const double before = FileMean(jpeg);
  // watermarks_ is empty here, so a JPEG Apply needs no save window.
  OpenAndBrighten(0, 60);
  ASSERT_EQ(single_->CurrentFile(), jpeg.string());
  const int loads = single_->LoadsFinishedForTests();
  single_->ApplyButtonForTests().click();
  WaitForSaveEnd(loads);
  EXPECT_TRUE(windows_.empty());
  const double after = FileMean(jpeg);
  // A margin of 20 levels out of 255 separates a real brightening from re-encoding noise.
  EXPECT_GT(after, before + 20) << "the file holds the brighter photo";
  EXPECT_TRUE(BarsNeutral());
  // The view shows the file as saved, with nothing drawn over it.
  EXPECT_NEAR(PhotoMean(single_->ViewForTests().Photo()), after, 1.5);
  EXPECT_EQ(stack_.currentWidget(), single_) << "a save without the window stays on the photo";
}

TEST_F(SingleApplyTest, ApplyOpensTheSaveWindowForAWatermarkOrATiff) {
  const fs::path jpeg = photos_ / "a.jpg";
  const fs::path tiff = photos_ / "b.tif";
  const std::string jpegBytes = vxtest::ReadFile(jpeg);
  const std::string tiffBytes = vxtest::ReadFile(tiff);
  // One default watermark is enough: only the count reaches the hook.
  watermarks_.resize(1);
  OpenAndBrighten(0, 40);
  single_->ApplyButtonForTests().click();
  ASSERT_EQ(windows_.size(), 1u);
  EXPECT_EQ(windows_[0].Files, std::vector<std::string>{jpeg.string()});
  EXPECT_TRUE(windows_[0].ShowAllFiles);
  EXPECT_EQ(windows_[0].Watermarks, 1u);
  EXPECT_EQ(windows_[0].Brightness, 40);
  // The recorded window answered that a batch started, so the frame still has its preview to
  // revert.
  EXPECT_TRUE(single_->NeedRevertBackForTests());

  watermarks_.clear();
  OpenAndBrighten(1, 40);
  ASSERT_EQ(single_->CurrentFile(), tiff.string());
  single_->ApplyButtonForTests().click();
  ASSERT_EQ(windows_.size(), 2u);
  EXPECT_EQ(windows_[1].Files, std::vector<std::string>{tiff.string()});
  EXPECT_EQ(windows_[1].Watermarks, 0u);
  // Export opens it whatever the photo; closed without a batch, the next save stays on the photo.
  recordedStarts_ = false;
  // recordedStarts_ is now false, so the window reports closing without a batch and nothing is
  // left to revert.
  single_->ExportButtonForTests().click();
  ASSERT_EQ(windows_.size(), 3u);
  EXPECT_FALSE(single_->NeedRevertBackForTests());
  EXPECT_FALSE(TSaveEngine::GetSave().Running());
  // No batch ever started, so both originals are byte-identical.
  EXPECT_EQ(vxtest::ReadFile(jpeg), jpegBytes);
  EXPECT_EQ(vxtest::ReadFile(tiff), tiffBytes);
}

TEST_F(SingleApplyTest, LeavingAPhotoAsksOnlyForQuickFixes) {
  const fs::path jpeg = photos_ / "a.jpg";
  const std::string bytes = vxtest::ReadFile(jpeg);
  platform::ScriptedDialogs dialogs;
  // A watermark alone asks nothing.
  watermarks_.resize(1);
  // Brightness 0 leaves the bars neutral; a watermark in the template alone counts as no change.
  OpenAndBrighten(0, 0);
  EXPECT_TRUE(single_->CheckChanges());
  EXPECT_TRUE(dialogs.Asked.empty());

  // No: neutral bars, and the caller goes on.
  OpenAndBrighten(0, 50);
  // CheckChanges returns true when the caller may go on; No discards the bars.
  dialogs.Answers = {platform::mrNo};
  EXPECT_TRUE(single_->CheckChanges());
  ASSERT_EQ(dialogs.Asked.size(), 1u);
  EXPECT_EQ(dialogs.Asked[0].Text.toStdString(), kApplyChangesQuestion);
  EXPECT_EQ(dialogs.Asked[0].Type, platform::mtConfirmation);
  EXPECT_EQ(dialogs.Asked[0].Buttons, platform::mbYes | platform::mbNo);
  EXPECT_TRUE(BarsNeutral());

  // Yes with a watermark in the template: the save window, never the watermark in the original.
  single_->BarForTests(rbBrightness).setValue(50);
  ASSERT_TRUE(WaitFor([&] { return single_->ApplyButtonForTests().isEnabled(); }));
  dialogs.Answers = {platform::mrYes};
  // Yes plus a watermark routes to the save window, and the caller is told to stay.
  EXPECT_FALSE(single_->CheckChanges());
  ASSERT_EQ(windows_.size(), 1u);
  EXPECT_EQ(windows_[0].Watermarks, 1u);
  EXPECT_TRUE(single_->NeedRevertBackForTests());
  // Lets any queued work run before checking that no save started and the JPEG is unchanged.
  QApplication::processEvents();
  EXPECT_FALSE(TSaveEngine::GetSave().Running());
  EXPECT_EQ(vxtest::ReadFile(jpeg), bytes);
  // Asked is cumulative: the No question plus this Yes question make two.
  EXPECT_EQ(dialogs.Asked.size(), 2u);
}

TEST_F(SingleApplyTest, YesWithoutWatermarksKeepsTheCallerWhileTheSaveRuns) {
  // What closing the main window does: the frame says "stay" and the save runs to its end.
  const fs::path jpeg = photos_ / "a.jpg";
  const double before = FileMean(jpeg);
  platform::ScriptedDialogs dialogs;
  OpenAndBrighten(0, 60);
  const int loads = single_->LoadsFinishedForTests();
  dialogs.Answers = {platform::mrYes};
  EXPECT_FALSE(single_->CheckChanges());
  // Either may hold at this moment, depending on how far the save has already got.
  EXPECT_TRUE(TSaveEngine::GetSave().Running() || single_->IsBusy());
  WaitForSaveEnd(loads);
  EXPECT_GT(FileMean(jpeg), before + 20);
  EXPECT_TRUE(BarsNeutral());
  // Nothing is left to ask about: the next close goes through.
  EXPECT_TRUE(single_->CheckChanges());
  EXPECT_EQ(dialogs.Asked.size(), 1u);
}

TEST_F(SingleApplyTest, ExportThroughTheWindowGoesBackToTheBrowserOnTheSaveFolder) {
  const fs::path jpeg = photos_ / "a.jpg";
  const fs::path out = home_.Home() / "out";
  const std::string bytes = vxtest::ReadFile(jpeg);
  const double before = FileMean(jpeg);
  TOptions& options = TOptions::GetOptions();
  options.SetSaveImagesFolder(out.string());
  // Replace off and convert off: the save writes a.jpg into out and leaves the original.
  options.SetReplaceOriginalImages(false);
  options.SetConvertImages(false);
  OpenAndBrighten(0, 60);
  realWindow_ = true;
  bool started = false;
  const std::string wrong =
      vxtest::AnswerModal<TSaveForm>([&] { single_->ExportButtonForTests().click(); },
                                     [&](TSaveForm& form) {
                                       // Opened from the single frame, the window uses its
                                       // single-photo height.
                                       EXPECT_EQ(form.height(), TSaveForm::kSingleHeight);
                                       started = true;
                                       form.findChild<QPushButton*>("StartButton")->click();
                                     },
                                     "save window");
  EXPECT_EQ(wrong, "");
  ASSERT_TRUE(started);
  // After the batch, the frame returns to the browser opened on the save folder.
  ASSERT_TRUE(WaitFor([&] {
    return !TSaveEngine::GetSave().Running() && !single_->IsBusy() && stack_.currentWidget() == browser_ &&
           browser_->SelectedFolder() == out.string();
  }));
  EXPECT_FALSE(single_->NeedRevertBackForTests());
  EXPECT_TRUE(BarsNeutral());
  EXPECT_EQ(vxtest::ReadFile(jpeg), bytes);
  ASSERT_TRUE(fs::exists(out / "a.jpg"));
  EXPECT_GT(FileMean(out / "a.jpg"), before + 20);
}

TEST_F(SingleApplyTest, SelectionModeSavesTheSelectionOrAsksThroughTheWindow) {
  const fs::path out = home_.Home() / "out";
  TOptions& options = TOptions::GetOptions();
  options.SetSaveImagesFolder(out.string());
  options.SetReplaceOriginalImages(false);
  options.SetConvertImages(true);
  options.SetSavingFormat(ifPNG);
  const std::vector<std::string> selection = {(photos_ / "a.jpg").string(), (photos_ / "b.tif").string()};
  const int loads = single_->LoadsFinishedForTests();
  stack_.setCurrentWidget(single_);
  // Passing a list of files opens the frame in selection mode, which SingleMode then reports as
  // false.
  single_->ShowFrame(selection);
  ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > loads && !single_->IsBusy(); }));
  ASSERT_FALSE(single_->SingleMode());
  single_->BarForTests(rbBrightness).setValue(50);
  ASSERT_TRUE(WaitFor([&] { return single_->ApplyButtonForTests().isEnabled(); }));
  // The photo on the view is a JPEG: the whole selection goes to the engine, into the save folder.
  const int before = single_->LoadsFinishedForTests();
  single_->ApplyButtonForTests().click();
  // a.jpg is on the view, so Apply saves the whole selection without the window. Convert is on
  // with PNG, so both land in out as PNG at the source size.
  WaitForSaveEnd(before);
  EXPECT_TRUE(windows_.empty());
  EXPECT_EQ(stack_.currentWidget(), single_);
  for (const char* name : {"a.png", "b.png"}) {
    std::string described;
    ASSERT_EQ(
        vxtest::RunTool({"/usr/bin/identify", "-format", "%m %w %h", (out / name).string()}, &described), 0)
        << name;
    EXPECT_EQ(described, "PNG 400 300");
  }
  EXPECT_TRUE(BarsNeutral());
  // Leaving with Yes in selection mode always asks where, without the photo choice.
  single_->BarForTests(rbBrightness).setValue(30);
  ASSERT_TRUE(WaitFor([&] { return single_->ApplyButtonForTests().isEnabled(); }));
  platform::ScriptedDialogs dialogs;
  dialogs.Answers = {platform::mrYes};
  EXPECT_FALSE(single_->CheckChanges());
  ASSERT_EQ(windows_.size(), 1u);
  EXPECT_EQ(windows_[0].Files, selection);
  // In selection mode the window receives the whole selection, with ShowAllFiles false.
  EXPECT_FALSE(windows_[0].ShowAllFiles);
}

TEST_F(SingleApplyTest, TheOpenTemplatesWatermarksGoToTheSaveWindow) {
  const fs::path folder = TOptions::GetOptions().TemplateDataFolder();
  // A template with two text watermarks, in the folder the watermark tab lists.
  vxtest::WriteFile(folder / "mark.vwt",
                    "[General]\nWatermarkNum=2\n[Watermark0]\nWatermarkType=0\nText=one\n"
                    "[Watermark1]\nWatermarkType=0\nText=two\n");
  // Without test watermarks, the template chosen in the frame's tab decides what reaches the save
  // window.
  single_->SetHooks(MakeHooks(false));
  OpenAndBrighten(0, 40);
  TWatermarkTab& tab = single_->WatermarkTabForTests();
  // The frame listed the folder when it was made, before the template was there.
  tab.Engine().UpdateTemplatesList();
  // Waits until listing is done and the box holds two entries, then picks index 1. The test then
  // confirms that it chose this two-watermark template.
  ASSERT_TRUE(WaitFor([&] { return tab.Engine().Listed() && tab.PresetBox->count() == 2; }));
  tab.PresetBox->setCurrentIndex(1);
  ASSERT_NE(tab.Engine().CurrentTemplate(), nullptr);
  ASSERT_EQ(tab.Engine().CurrentTemplate()->WatermarksArray().size(), 2u);
  single_->ApplyButtonForTests().click();
  ASSERT_EQ(windows_.size(), 1u);
  EXPECT_EQ(windows_[0].Watermarks, 2u);
  // The recorded window started no batch.
  EXPECT_FALSE(TSaveEngine::GetSave().Running());
}

}  // namespace
}  // namespace vx
