// The save window's real widgets (offscreen): every control writes its setting at once and the same
// values come back from "Options.ini" after an orderly exit; the template box, the size units, the
// conversion lock of "Replace originals", the format message, and the two ways the window opens.
#include "export/window/SaveUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/OptionsUnit.h"
#include "export/SaveEngine.h"
#include "export/window/FormatFrames.h"
#include "export/window/SaveFormLogic.h"
#include "platform/IniFile.h"
#include "platform/gui/Dialogs.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Records the arguments of one SaveWithTemplate call.
struct TemplateCall {
  std::vector<std::string> Files;
  std::string Template;
};
// Records one SaveWithEffects call; AAll starts true so a false value can only come from the
// window.
struct EffectsCall {
  std::vector<std::string> Files;
  TRenderOptions ROptions;
  bool AAll = true;
  TWatermarksArray WArray;
};

// Members are built before the constructor body, so the options singleton is created inside the
// temporary home while the application exists.
class SaveFormTest : public ::testing::Test {
 protected:
  SaveFormTest() { TOptions::GetOptions(); }
  // The test choosers are static, so they are cleared here and cannot leak into the next test;
  // options are freed only if a test has not already freed them.
  ~SaveFormTest() override {
    TSaveForm::SetFolderChooserForTests(nullptr);
    TFrameColorButton::SetChooserForTests(nullptr);
    if (TOptions::Exists()) {
      TOptions::FreeOptions();
    }
  }

  // A window whose batches are recorded, not run.
  std::unique_ptr<TSaveForm> MakeForm() {
    // Both hooks record their arguments and report success, so Start closes the window without
    // running any batch.
    TSaveFormHooks hooks;
    hooks.SaveWithTemplate = [this](const std::vector<std::string>& files, const std::string& name) {
      templateCalls_.push_back({files, name});
      return true;
    };
    hooks.SaveWithEffects = [this](const std::vector<std::string>& files, const TRenderOptions& r, bool all,
                                   const TWatermarksArray& w) {
      effectsCalls_.push_back({files, r, all, w});
      return true;
    };
    // The photo list is read when Start asks for it, so a test can set allPhotos_ before making
    // the form.
    hooks.AllPhotos = [this] { return allPhotos_; };
    return std::make_unique<TSaveForm>(std::move(hooks));
  }

  template <typename T>
  static T* Child(TSaveForm& Form, const char* Name) {
    // A missing widget is reported with its name, and nullptr is returned.
    T* w = Form.findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(w, nullptr) << Name;
    return w;
  }

  // Returns the box's item texts in order.
  static std::vector<std::string> Items(QComboBox* Box) {
    std::vector<std::string> items;
    for (int i = 0; i < Box->count(); ++i) {
      items.push_back(Box->itemText(i).toStdString());
    }
    return items;
  }

  vxtest::TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
  std::vector<TemplateCall> templateCalls_;
  std::vector<EffectsCall> effectsCalls_;
  std::vector<std::string> allPhotos_;
};

TEST_F(SaveFormTest, EachControlWritesItsSettingAtOnceAndOptionsIniKeepsIt) {
  auto form = MakeForm();
  form->PrepareForBrowser({"/x/a.jpg"});
  form->show();
  TSaveForm& f = *form;
  const TOptions& o = TOptions::GetOptions();
  const fs::path target = home_.Home() / "chosen";
  // Both choosers are replaced so the folder and colour buttons finish without dialogs: the folder
  // becomes "chosen" and the colour becomes 0x12, 0x34, 0x56.
  TSaveForm::SetFolderChooserForTests([&](const std::string&) { return target.string(); });
  TFrameColorButton::SetChooserForTests([](const QColor&) { return QColor(0x12, 0x34, 0x56); });

  // Written is the file's value after the whole table (nullptr where a later row changes it).
  struct Row {
    const char* What;
    std::function<void()> Act;
    std::function<bool()> Holds;
    const char* Key;
    const char* Written;
  };
  // Written is nullptr where a later row or step rewrites the key: convert goes on again, height
  // 777 and width 640 become 100 at the percent row, and the folder is typed later. The colour is
  // stored with blue in the high byte, 0x563412, which is 5649426 in decimal. Format index 2 is
  // PNG.
  const std::vector<Row> rows = {
      {"format PNG", [&] { Child<QComboBox>(f, "ImageFormatBox")->setCurrentIndex(2); },
       [&] { return o.SavingFormat() == ifPNG; }, "SaveFormat", "2"},
      {"convert off", [&] { Child<QCheckBox>(f, "ConvertBox")->click(); }, [&] { return !o.ConvertImages(); },
       "ConvertImages", nullptr},
      {"resize on", [&] { Child<QCheckBox>(f, "ResizeBox")->click(); }, [&] { return o.Resize(); }, "Resize",
       "True"},
      {"keep ratio off", [&] { Child<QCheckBox>(f, "KRatioBox")->click(); },
       [&] { return !o.ResizeKeepRatio(); }, "ResizeKeepRatio", "False"},
      {"height side", [&] { Child<QRadioButton>(f, "HeightBox")->click(); },
       [&] { return o.HaveResizeHeight() && !o.HaveResizeWidth(); }, "DoResizeHeight", "True"},
      {"height 777", [&] { Child<QSpinBox>(f, "HeightEdit")->setValue(777); },
       [&] { return o.ResizeHeight() == 777; }, "ResizeHeight", nullptr},
      {"width 640", [&] { Child<QSpinBox>(f, "WidthEdit")->setValue(640); },
       [&] { return o.ResizeWidth() == 640; }, "ResizeWidth", nullptr},
      {"filter Lanczos", [&] { Child<QComboBox>(f, "FilterEdit")->setCurrentIndex(5); },
       [&] { return o.ResizeFilter() == rfLanczos3; }, "ResizeFilter", "5"},
      {"small images resized", [&] { Child<QCheckBox>(f, "SmallImagesBox")->click(); },
       [&] { return !o.ResizeNotSmallImages(); }, "ResizeSmallImagesNot", "False"},
      {"convert on again", [&] { Child<QCheckBox>(f, "ConvertBox")->click(); },
       [&] { return o.ConvertImages(); }, "ConvertImages", "True"},
      {"quality 77", [&] { Child<QSlider>(f, "QualityBar")->setValue(77); },
       [&] { return o.JpegQuality() == 77; }, "JpegQuality", "77"},
      {"smoothness 12", [&] { Child<QSlider>(f, "SmoothBar")->setValue(12); },
       [&] { return o.JpegSmooth() == 12; }, "JpegSmooth", "12"},
      {"progressive", [&] { Child<QCheckBox>(f, "ProgBox")->click(); }, [&] { return o.JpegProgressive(); },
       "JpegProgressive", "True"},
      {"TIFF LZW", [&] { Child<QComboBox>(f, "CompressorBox")->setCurrentIndex(1); },
       [&] { return o.TiffShowCompression() == 1; }, "TiffCompression", nullptr},
      {"TIFF Jpeg", [&] { Child<QComboBox>(f, "CompressorBox")->setCurrentIndex(2); },
       [&] { return o.TiffShowCompression() == 2; }, "TiffCompression", nullptr},
      {"TIFF level 33", [&] { Child<QSlider>(f, "JPEGCompLevel")->setValue(33); },
       [&] { return o.TIFFJpegCompLevel() == 33; }, "TiffJpegCompression", "33"},
      {"PNG filter Up", [&] { Child<QComboBox>(f, "PFilterBox")->setCurrentIndex(3); },
       [&] { return o.PNGFilter() == ioPNG_FILTER_UP; }, "PngFilter", "3"},
      {"PNG level 8", [&] { Child<QSpinBox>(f, "LevelEdit")->setValue(8); },
       [&] { return o.PNGCompressionLevel() == 8; }, "PngCompLevel", "8"},
      {"GIF transparent", [&] { Child<QCheckBox>(f, "GTColorBox")->click(); },
       [&] { return o.GIFUseTransparentColor(); }, "GifUseTransparentColor", "True"},
      {"GIF colour", [&] { Child<TFrameColorButton>(f, "GColorBox")->click(); },
       [&] { return o.GIFTransparentColor() == 0x563412; }, "Gifbackcolor", "5649426"},
      {"folder chosen", [&] { Child<QPushButton>(f, "SaveButton")->click(); },
       [&] { return o.SaveImagesFolder() == target.string(); }, "SaveImagesFolder", nullptr},
      {"replace originals", [&] { Child<QRadioButton>(f, "ReplaceOriginalBox")->click(); },
       [&] { return o.ReplaceOriginalImages(); }, "ReplaceOriginal", nullptr},
      {"percent", [&] { Child<QComboBox>(f, "SizeTypeEdit")->setCurrentIndex(1); },
       [&] { return o.ResizeSizeMode() == rtPercent; }, "ResizeSizeMode", "1"},
  };
  // Each row is checked at once after its action, which proves the write happens on each change
  // and not when the window closes.
  for (const Row& row : rows) {
    row.Act();
    EXPECT_TRUE(row.Holds()) << row.What;
  }
  // The TIFF compression key holds the compression the box index maps to.
  const std::string tiff = std::to_string(o.TIFFCompression());
  // Typing a relative folder keeps it absolute once the edit is left.
  Child<QRadioButton>(f, "SaveToBox")->click();
  // Choosing a save folder turns off replacing the originals.
  EXPECT_FALSE(o.ReplaceOriginalImages());
  QLineEdit* edit = Child<QLineEdit>(f, "SaveEdit");
  // After clearing, keyClicks types "rel/out" and Return commits the edit.
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, "rel/out");
  QTest::keyClick(edit, Qt::Key_Return);
  // The expected folder is the relative text resolved against the current directory and
  // normalised.
  const std::string typed = (fs::current_path() / "rel/out").lexically_normal().string();
  EXPECT_EQ(o.SaveImagesFolder(), typed);
  EXPECT_EQ(edit->text().toStdString(), typed);
  // The window goes first, so nothing writes to the options while they are freed.
  form.reset();

  // The file name is taken while the options still exist; FreeOptions must report spNone before
  // the written file is read.
  const std::string ini = TOptions::GetOptions().IniFileName();
  ASSERT_EQ(TOptions::FreeOptions(), TOptions::spNone);
  platform::IniFile file(ini);
  // Rows whose key is rewritten later are skipped; the values left by those later steps are
  // checked one by one below.
  for (const Row& row : rows) {
    if (row.Written != nullptr) {
      EXPECT_EQ(file.ReadString(kOptionsSection, row.Key, "?"), row.Written) << row.What;
    }
  }
  EXPECT_EQ(file.ReadString(kOptionsSection, "TiffCompression", "?"), tiff);
  EXPECT_EQ(file.ReadString(kOptionsSection, "SaveImagesFolder", "?"), typed);
  // False comes from SaveToBox, DoResizeWidth from choosing the height side, and both sizes of 100
  // from the last switch to percent.
  EXPECT_EQ(file.ReadString(kOptionsSection, "ReplaceOriginal", "?"), "False");
  EXPECT_EQ(file.ReadString(kOptionsSection, "DoResizeWidth", "?"), "False");
  EXPECT_EQ(file.ReadString(kOptionsSection, "ResizeWidth", "?"), "100");
  EXPECT_EQ(file.ReadString(kOptionsSection, "ResizeHeight", "?"), "100");

  // The next run's window shows what the last one left.
  auto again = MakeForm();
  again->PrepareForBrowser({"/x/a.jpg"});
  EXPECT_EQ(Child<QComboBox>(*again, "ImageFormatBox")->currentIndex(), 2);
  EXPECT_EQ(Child<QSlider>(*again, "QualityBar")->value(), 77);
  // The height is 100 and not 777, because the percent row reset both sizes.
  EXPECT_EQ(Child<QSpinBox>(*again, "HeightEdit")->value(), 100);
  EXPECT_TRUE(Child<QRadioButton>(*again, "HeightBox")->isChecked());
  EXPECT_EQ(Child<QComboBox>(*again, "SizeTypeEdit")->currentText(), "percent");
  EXPECT_EQ(Child<QLineEdit>(*again, "SaveEdit")->text().toStdString(), typed);
}

// With no template files in the folder, the box offers only "None" and stays disabled until
// watermarks are ticked.
TEST_F(SaveFormTest, BrowserWithoutTemplatesOffersOnlyNoneAndSavesWithoutWatermarks) {
  auto form = MakeForm();
  form->PrepareForBrowser({"/p/a.jpg", "/p/b.png"});
  form->show();
  EXPECT_EQ(form->height(), TSaveForm::kBrowserHeight);
  for (const char* panel : {"FilesPanel", "TopPanel", "WatermarkPanel", "SavePanel"}) {
    EXPECT_TRUE(Child<QWidget>(*form, panel)->isVisible()) << panel;
  }
  EXPECT_TRUE(Child<QRadioButton>(*form, "SelectedBox")->isChecked());
  QComboBox* box = Child<QComboBox>(*form, "TemplatesBox");
  EXPECT_EQ(Items(box), std::vector<std::string>{"None"});
  EXPECT_FALSE(box->isEnabled());
  Child<QCheckBox>(*form, "WatermarkBox")->click();
  EXPECT_TRUE(box->isEnabled());
  // With watermarks left unticked, Start sends an empty template name and the selected photos.
  Child<QPushButton>(*form, "StartButton")->click();
  ASSERT_EQ(templateCalls_.size(), 1u);
  EXPECT_EQ(templateCalls_[0].Template, "");
  EXPECT_EQ(templateCalls_[0].Files, (std::vector<std::string>{"/p/a.jpg", "/p/b.png"}));
  EXPECT_TRUE(effectsCalls_.empty());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(SaveFormTest, BrowserWithTwoTemplatesListsTheirNamesWithoutNone) {
  // Listed when the window opens, not copied from a box whose listing may not have arrived yet.
  const fs::path folder = TOptions::GetOptions().TemplateDataFolder();
  // Both files are written before the window opens; the list comes out sorted, so "Big sign"
  // precedes "Corner".
  vxtest::WriteFile(folder / "Corner.vwt", "[General]\nWatermarkNum=0\n");
  vxtest::WriteFile(folder / "Big sign.vwt", "[General]\nWatermarkNum=0\n");
  allPhotos_ = {"/f/1.jpg", "/f/2.jpg", "/f/3.jpg"};
  auto form = MakeForm();
  form->PrepareForBrowser({"/f/2.jpg"});
  form->show();
  QComboBox* box = Child<QComboBox>(*form, "TemplatesBox");
  EXPECT_EQ(Items(box), (std::vector<std::string>{"Big sign", "Corner"}));
  EXPECT_EQ(box->currentIndex(), 0);
  Child<QCheckBox>(*form, "WatermarkBox")->click();
  // Index 1 is "Corner" in the sorted list.
  box->setCurrentIndex(1);
  // With all photos chosen, the files come from the AllPhotos hook and not from the selection.
  Child<QRadioButton>(*form, "AllPhotosBox")->click();
  Child<QPushButton>(*form, "StartButton")->click();
  // Unticked again: no watermarks.
  form->PrepareForBrowser({"/f/2.jpg"});
  Child<QCheckBox>(*form, "WatermarkBox")->click();
  Child<QPushButton>(*form, "StartButton")->click();
  ASSERT_EQ(templateCalls_.size(), 2u);
  EXPECT_EQ(templateCalls_[0].Template, "Corner");
  EXPECT_EQ(templateCalls_[0].Files, allPhotos_);
  EXPECT_EQ(templateCalls_[1].Template, "");
  EXPECT_EQ(templateCalls_[1].Files, std::vector<std::string>{"/f/2.jpg"});
}

TEST_F(SaveFormTest, PercentSetsBothSizesTo100AndPixelsKeepsThem) {
  TOptions& o = TOptions::GetOptions();
  o.SetResize(true);
  o.SetResizeWidth(1920);
  o.SetResizeHeight(1080);
  auto form = MakeForm();
  form->PrepareForBrowser({"/x/a.jpg"});
  form->show();
  QComboBox* unit = Child<QComboBox>(*form, "SizeTypeEdit");
  QSpinBox* width = Child<QSpinBox>(*form, "WidthEdit");
  QSpinBox* height = Child<QSpinBox>(*form, "HeightEdit");
  EXPECT_EQ(width->value(), 1920);
  unit->setCurrentIndex(1);
  // Switching to percent sets both sizes to 100, here from 1920 and 1080, in both the spin boxes
  // and the options.
  EXPECT_EQ(width->value(), 100);
  EXPECT_EQ(height->value(), 100);
  EXPECT_EQ(o.ResizeWidth(), 100);
  EXPECT_EQ(o.ResizeHeight(), 100);
  // One "%" label is expected per size field.
  const auto units = form->findChildren<QLabel*>();
  int percentLabels = 0;
  for (QLabel* l : units) {
    percentLabels += l->text() == "%";
  }
  EXPECT_EQ(percentLabels, 2);
  // Going back to pixels keeps 100 rather than restoring 1920.
  unit->setCurrentIndex(0);
  EXPECT_EQ(width->value(), 100);
  EXPECT_EQ(height->value(), 100);
  EXPECT_EQ(o.ResizeWidth(), 100);
  EXPECT_EQ(o.ResizeSizeMode(), rtPixels);
  // With the ratio kept the photo fits into both sizes; without it the user picks the side that is
  // resized and only that side's size can be edited.
  QRadioButton* byWidth = Child<QRadioButton>(*form, "WidthBox");
  QRadioButton* byHeight = Child<QRadioButton>(*form, "HeightBox");
  EXPECT_FALSE(byWidth->isVisible());
  EXPECT_FALSE(byHeight->isVisible());
  EXPECT_TRUE(width->isEnabled());
  EXPECT_TRUE(height->isEnabled());
  // Keep ratio starts on, so this click turns it off and shows the side buttons, with width as the
  // side chosen.
  Child<QCheckBox>(*form, "KRatioBox")->click();
  EXPECT_TRUE(byWidth->isVisible());
  EXPECT_TRUE(byHeight->isVisible());
  EXPECT_TRUE(width->isEnabled());
  EXPECT_FALSE(height->isEnabled());
  byHeight->click();
  EXPECT_FALSE(width->isEnabled());
  EXPECT_TRUE(height->isEnabled());
  EXPECT_TRUE(o.HaveResizeHeight() && !o.HaveResizeWidth());
  // With resizing off, both the width edit and the unit box are disabled.
  Child<QCheckBox>(*form, "ResizeBox")->click();
  EXPECT_FALSE(width->isEnabled());
  EXPECT_FALSE(unit->isEnabled());
}

// A settings file that asks for both sides opens on the width alone: the side shown is the side saved.
TEST_F(SaveFormTest, BothSidesInTheFileOpenAsTheWidthAlone) {
  // Both sides are stored as set, with the ratio not kept, so the window has to pick one side.
  TOptions& o = TOptions::GetOptions();
  o.SetResize(true);
  o.SetResizeKeepRatio(false);
  o.SetHaveResizeWidth(true);
  o.SetHaveResizeHeight(true);
  auto form = MakeForm();
  form->PrepareForBrowser({"/x/a.jpg"});
  form->show();
  EXPECT_TRUE(Child<QRadioButton>(*form, "WidthBox")->isChecked());
  EXPECT_FALSE(Child<QSpinBox>(*form, "HeightEdit")->isEnabled());
  EXPECT_TRUE(o.HaveResizeWidth());
  EXPECT_FALSE(o.HaveResizeHeight());
}

TEST_F(SaveFormTest, ReplaceOriginalsLocksConversionAndBmpWithoutConversionSavesNothing) {
  TOptions& o = TOptions::GetOptions();
  // Compression index 1 is LZW; the level slider belongs to index 2.
  o.SetSavingFormat(ifTIFF);
  o.SetTiffShowCompression(1);
  auto form = MakeForm();
  form->PrepareForBrowser({"/b/one.bmp", "/b/two.bmp"});
  form->show();
  QCheckBox* convert = Child<QCheckBox>(*form, "ConvertBox");
  QComboBox* format = Child<QComboBox>(*form, "ImageFormatBox");
  QComboBox* compressor = Child<QComboBox>(*form, "CompressorBox");
  QSlider* level = Child<QSlider>(*form, "JPEGCompLevel");
  EXPECT_TRUE(Child<QWidget>(*form, "TiffFrame")->isVisible());
  EXPECT_FALSE(Child<QWidget>(*form, "JPEGFrame")->isVisible());
  EXPECT_TRUE(compressor->isEnabled());
  EXPECT_FALSE(level->isEnabled()) << "the level belongs to JPEG compression";
  compressor->setCurrentIndex(2);
  EXPECT_TRUE(level->isEnabled());
  // Replacing the originals disables conversion as a whole: the convert box, format, compressor
  // and level.
  Child<QRadioButton>(*form, "ReplaceOriginalBox")->click();
  for (QWidget* w : std::initializer_list<QWidget*>{convert, format, compressor, level}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  // Going back to a save folder enables the format again; replace is then ticked once more for the
  // checks below.
  Child<QRadioButton>(*form, "SaveToBox")->click();
  EXPECT_TRUE(format->isEnabled());
  Child<QRadioButton>(*form, "ReplaceOriginalBox")->click();
  // Conversion off and the originals replaced: BMP is not a format we save.
  o.SetConvertImages(false);
  // ScriptedDialogs records each message instead of showing it, so the test can read what was
  // asked.
  platform::ScriptedDialogs dialogs;
  Child<QPushButton>(*form, "StartButton")->click();
  ASSERT_EQ(dialogs.Asked.size(), 1u);
  EXPECT_EQ(dialogs.Asked[0].Text.toStdString(), kFormatMessage);
  EXPECT_EQ(dialogs.Asked[0].Type, platform::mtInformation);
  EXPECT_EQ(dialogs.Asked[0].Buttons, platform::mbOK);
  EXPECT_TRUE(templateCalls_.empty());
  // The window stays open and nothing is saved, so the user can change the settings.
  EXPECT_TRUE(form->isVisible());
  // The same photos with conversion on are saved.
  o.SetConvertImages(true);
  Child<QPushButton>(*form, "StartButton")->click();
  EXPECT_EQ(templateCalls_.size(), 1u);
}

TEST_F(SaveFormTest, FromTheSinglePhotoFrameNoWatermarkPanelAndTheWatermarksTravel) {
  // Two watermarks with different fields, to check that each one travels whole.
  TWatermarksArray marks(2);
  marks[0].Text = "first";
  marks[1].WatermarkType = wtLines;
  TRenderOptions fixes;
  fixes.Brightness = 40;
  // The files panel follows showAll, yet each batch call receives false for AAll.
  for (bool showAll : {true, false}) {
    effectsCalls_.clear();
    auto form = MakeForm();
    form->PrepareForSingle({"/s/a.jpg", "/s/b.jpg"}, fixes, showAll, marks);
    form->show();
    // Opened for a single photo, the window has its own height and no watermark panel.
    EXPECT_EQ(form->height(), TSaveForm::kSingleHeight);
    EXPECT_FALSE(Child<QWidget>(*form, "WatermarkPanel")->isVisible());
    EXPECT_EQ(Child<QWidget>(*form, "FilesPanel")->isVisible(), showAll);
    Child<QPushButton>(*form, "StartButton")->click();
    ASSERT_EQ(effectsCalls_.size(), 1u);
    EXPECT_TRUE(templateCalls_.empty());
    EXPECT_EQ(effectsCalls_[0].Files, (std::vector<std::string>{"/s/a.jpg", "/s/b.jpg"}));
    EXPECT_EQ(effectsCalls_[0].ROptions.Brightness, 40);
    EXPECT_FALSE(effectsCalls_[0].AAll);
    ASSERT_EQ(effectsCalls_[0].WArray.size(), 2u);
    EXPECT_EQ(effectsCalls_[0].WArray[0].Text, "first");
    EXPECT_EQ(effectsCalls_[0].WArray[1].WatermarkType, wtLines);
  }
  // Opened from the browser afterwards: the window is whole again and carries no watermarks.
  auto form = MakeForm();
  // Preparing for the browser after a single-photo opening restores the browser height and panel
  // and drops the stored watermarks and effects.
  form->PrepareForSingle({"/s/a.jpg"}, fixes, false, marks);
  form->PrepareForBrowser({"/s/a.jpg"});
  form->show();
  EXPECT_EQ(form->height(), TSaveForm::kBrowserHeight);
  EXPECT_TRUE(Child<QWidget>(*form, "WatermarkPanel")->isVisible());
  EXPECT_TRUE(form->WatermarksArray().empty());
  EXPECT_FALSE(form->HaveEffects());
}

TEST_F(SaveFormTest, AnUnreadableTemplateIsToldAndTheWindowStaysOpen) {
  // The real engine: the template is read before anything starts.
  vxtest::WriteFile(fs::path(TOptions::GetOptions().TemplateDataFolder()) / "Broken.vwt",
                    "[General]\nWatermarkNum=many\n");
  TOptions::GetOptions().SetSaveImagesFolder((home_.Home() / "out").string());
  // Default-constructed, so Start uses the real engine and not recording hooks.
  TSaveForm form;
  form.PrepareForBrowser({(home_.Home() / "a.jpg").string()});
  form.show();
  Child<QCheckBox>(form, "WatermarkBox")->click();
  // The broken file is the only template, so it is the current one once watermarks are ticked.
  ASSERT_EQ(Child<QComboBox>(form, "TemplatesBox")->currentText(), "Broken");
  platform::ScriptedDialogs dialogs;
  Child<QPushButton>(form, "StartButton")->click();
  ASSERT_EQ(dialogs.Asked.size(), 1u);
  EXPECT_EQ(dialogs.Asked[0].Type, platform::mtError);
  EXPECT_TRUE(form.isVisible());
  // The output folder was never created, showing the template is read before any writing begins.
  EXPECT_FALSE(fs::exists(home_.Home() / "out"));
  // Frees the save engine singleton that the real hooks used.
  TSaveEngine::FreeSave();
}

TEST(SaveFormLogic, EnablingAndStartFollowTheSettings) {
  vxtest::TempHome home;
  TOptions& o = TOptions::GetOptions();
  TSaveFormLogic logic(o);
  struct Case {
    bool Replace, Convert, Resize, KeepRatio, Width;
    int Tiff;
    bool GifColour;
    TSaveFormEnabling Expected;
  };
  // ConvertBox, ConvertPanel, TiffLevel, GifColor, ResizePanel, SideButtonsVisible, WidthEdit, HeightEdit.
  const Case cases[] = {
      {false, true, true, true, true, 2, true, {true, true, true, true, true, false, true, true}},
      {false, true, true, true, false, 1, false, {true, true, false, false, true, false, true, true}},
      {false, false, true, false, true, 2, true, {true, false, false, false, true, true, true, false}},
      {false, false, true, false, false, 2, true, {true, false, false, false, true, true, false, true}},
      {true, true, false, true, true, 2, true, {false, false, false, false, false, false, false, false}},
      {true, true, false, false, true, 2, true, {false, false, false, false, false, true, false, false}},
  };
  // Each case sets every input on the same logic object, so leftover state from the case before
  // cannot decide the result.
  for (const Case& c : cases) {
    logic.ReplaceOriginalChanged(c.Replace);
    logic.ConvertClicked(c.Convert);
    logic.ResizeClicked(c.Resize);
    logic.KeepRatioClicked(c.KeepRatio);
    // Exactly one side is chosen per case.
    c.Width ? logic.WidthSideClicked(true) : logic.HeightSideClicked(true);
    logic.TiffCompressionChanged(c.Tiff);
    logic.GifUseColorClicked(c.GifColour);
    // The third case shows conversion off closing the TIFF level and GIF colour even though both
    // are asked for; the last two show replacing the originals switching everything off, except
    // that the side buttons stay visible when the ratio is not kept.
    const TSaveFormEnabling e = logic.Enabling();
    const TSaveFormEnabling& x = c.Expected;
    EXPECT_EQ((std::vector<bool>{e.ConvertBox, e.ConvertPanel, e.TiffLevel, e.GifColor, e.ResizePanel,
                                 e.SideButtonsVisible, e.WidthEdit, e.HeightEdit}),
              (std::vector<bool>{x.ConvertBox, x.ConvertPanel, x.TiffLevel, x.GifColor, x.ResizePanel,
                                 x.SideButtonsVisible, x.WidthEdit, x.HeightEdit}))
        << c.Replace << c.Convert << c.Resize << c.KeepRatio << c.Width << c.Tiff << c.GifColour;
  }
  // Out-of-range values from a control never reach the settings.
  logic.FormatChanged(ifPNG);
  // 7 is not a format index, so the format stays PNG.
  logic.FormatChanged(7);
  EXPECT_EQ(o.SavingFormat(), ifPNG);
  logic.FilterChanged(rfProjectBW);
  logic.FilterChanged(rfMitchell);
  EXPECT_EQ(o.ResizeFilter(), rfMitchell);
  // Rounding is half to even: 49.5 becomes 50 and 50.5 becomes 50.
  logic.WidthChanged(49.5);
  EXPECT_EQ(o.ResizeWidth(), 50) << "halves to even";
  logic.HeightChanged(50.5);
  EXPECT_EQ(o.ResizeHeight(), 50);

  // Extensions are compared without case, so ".JPG" passes; ".tif" and ".bmp" are not in the list
  // and bring the format message when the first argument is false.
  const std::vector<std::string> written = {"/a.JPG", "/b.jpeg", "/c.png", "/d.gif", "/e.tiff", "/f.psd"};
  EXPECT_EQ(TSaveFormLogic::StartKind(false, false, written), skTemplate);
  EXPECT_EQ(TSaveFormLogic::StartKind(false, true, written), skEffects);
  EXPECT_EQ(TSaveFormLogic::StartKind(false, false, {"/a.jpg", "/b.tif"}), skFormatMessage);
  EXPECT_EQ(TSaveFormLogic::StartKind(false, true, {"/a.bmp"}), skFormatMessage);
  // With the first argument true, the BMP file starts a template batch, as in the Replace
  // originals test once conversion is on.
  EXPECT_EQ(TSaveFormLogic::StartKind(true, false, {"/a.bmp"}), skTemplate);
  TOptions::FreeOptions();
}

TEST(SaveFormLogic, TemplateItemsAndFolderListing) {
  // An empty list or one holding only the empty item gives "None"; once a real name is present,
  // the empty item is dropped.
  EXPECT_EQ(TSaveFormLogic::TemplateItems({}), std::vector<std::string>{"None"});
  EXPECT_EQ(TSaveFormLogic::TemplateItems({kEmptyTemplateItem}), std::vector<std::string>{"None"});
  EXPECT_EQ(TSaveFormLogic::TemplateItems({kEmptyTemplateItem, "A"}), std::vector<std::string>{"A"});
  vxtest::TempDir dir;
  // A missing folder still gives the list with just the empty item.
  EXPECT_EQ(TSaveFormLogic::ListTemplateFolder(dir.Path() / "missing"),
            std::vector<std::string>{kEmptyTemplateItem});
  vxtest::WriteFile(dir.Path() / "b.vwt", "");
  vxtest::WriteFile(dir.Path() / "a.vwt", "");
  // A directory named like a template is not listed.
  fs::create_directories(dir.Path() / "sub.vwt");
  // A leftover save lock is no template, and goes.
  vxtest::WriteFile(dir.Path() / "a.vwt.lock", "");
  // Names come back sorted with ".vwt" removed, after the empty item.
  EXPECT_EQ(TSaveFormLogic::ListTemplateFolder(dir.Path()),
            (std::vector<std::string>{kEmptyTemplateItem, "a", "b"}));
  EXPECT_FALSE(fs::exists(dir.Path() / "a.vwt.lock"));
  // A name is returned only when both flags are true and the name is not "None".
  EXPECT_EQ(TSaveFormLogic::StartTemplate(true, true, "None"), "");
  EXPECT_EQ(TSaveFormLogic::StartTemplate(true, false, "A"), "");
  EXPECT_EQ(TSaveFormLogic::StartTemplate(false, true, "A"), "");
  EXPECT_EQ(TSaveFormLogic::StartTemplate(true, true, "A"), "A");
}

}  // namespace
}  // namespace vx
