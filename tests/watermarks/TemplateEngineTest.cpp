// The template engine, the open template and the options window, driven as a user would: the
// Watermarks tab's widgets with QTest, dialogs answered by a script, the photo view grabbed.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/GuiDispatcher.h"
#include "tests/support/EventWait.h"
#include "tests/support/FreeOptionsAtEnd.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/TemplateFile.h"
#include "watermarks/WEngineUnit.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::ScriptedDialogs;
using views::ImageView;
using views::TVxImageLayer;

class TemplateEngine : public ::testing::Test {
 protected:
  TemplateEngine() {
    folder_ = TOptions::GetOptions().TemplateDataFolder();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    TVxBitmap photo;
    vxtest::MakePhoto(photo, kW, kH, RGBColor(90, 120, 150));
    view_.SetLayer0Bitmap(photo);
    view_.resize(kW, kH);
  }
  ~TemplateEngine() override { fs::remove_all(folder_); }

  // Makes the tab; with Wait, returns once the first listing has been applied.
  void MakeTab(bool Wait = true) {
    tab_ = std::make_unique<TWatermarkTab>(&view_, dispatcher_);
    if (Wait) {
      WaitListed();
    }
  }
  void WaitListed() {
    ASSERT_TRUE(
        vxtest::WaitFor([&] { return tab_->Engine().ListingsRunning() == 0 && tab_->Engine().Listed(); }));
  }
  std::vector<std::string> BoxItems() const {
    std::vector<std::string> v;
    for (int i = 0; i < tab_->PresetBox->count(); ++i) {
      v.push_back(tab_->PresetBox->itemText(i).toStdString());
    }
    return v;
  }
  TWatermarkTemplate& Current() { return *tab_->Engine().CurrentTemplate(); }
  TWOptionsForm& Form() { return tab_->OptionsForm(); }
  std::vector<QString> Asked() const {
    std::vector<QString> v;
    for (const auto& q : dialogs_.Asked) {
      v.push_back(q.Text);
    }
    return v;
  }
  void Write(const std::string& Name, const std::string& Text) { vxtest::WriteFile(folder_ / Name, Text); }

  static constexpr int kW = 640;
  static constexpr int kH = 400;
  vxtest::GuiApp app_;
  vxtest::TempHome home_;
  vxtest::FreeOptionsAtEnd options_;
  fs::path folder_;
  ScriptedDialogs dialogs_;
  platform::GuiDispatcher dispatcher_;
  ImageView view_;
  std::unique_ptr<TWatermarkTab> tab_;
};

TEST_F(TemplateEngine, ListingEnablesTheButtonsAndOnlyTheLastListingFillsTheBox) {
  // A folder that cannot be listed (here a missing one) lists as an empty one.
  fs::remove_all(folder_);
  MakeTab(false);
  // Before the first listing there is no template to save, delete or add to.
  EXPECT_EQ(tab_->Engine().CurrentTemplate(), nullptr);
  for (QWidget* w : std::initializer_list<QWidget*>{tab_->PresetBox, tab_->TempSaveButton,
                                                    tab_->TempDeleteButton, tab_->AddTextButton}) {
    EXPECT_FALSE(w->isEnabled());
  }
  tab_->Engine().SaveCurrentTemplate();
  tab_->Engine().DeleteCurrentTemplate();
  EXPECT_TRUE(dialogs_.Asked.empty());
  WaitListed();
  EXPECT_TRUE(tab_->TempSaveButton->isEnabled());
  EXPECT_EQ(BoxItems(), std::vector<std::string>{"[Empty template]"});
  ASSERT_NE(tab_->Engine().CurrentTemplate(), nullptr);
  EXPECT_EQ(Current().WatermarksCount(), 0);
  fs::create_directories(folder_);

  // notes.txt is listed as "notes" and opens as an empty template (there is no notes.vwt).
  Write("notes.txt", "[General]\nWatermarkNum=1\n");
  tab_->Engine().UpdateTemplatesList();
  tab_->Engine().UpdateTemplatesList();
  EXPECT_EQ(tab_->Engine().ListingsRunning(), 2);
  WaitListed();
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"[Empty template]", "notes"}));
  tab_->PresetBox->setCurrentIndex(1);
  EXPECT_EQ(tab_->Engine().CurIndex(), 1);
  EXPECT_EQ(Current().WatermarksCount(), 0);
  EXPECT_EQ(view_.LayersCount(), 1);
  EXPECT_EQ(tab_->WLayersBox->count(), 0);
}

// A template save's lock file is no template: a save leaves none, a leftover one is not listed and is
// removed when no live save holds it, and one a save holds right now stays.
TEST_F(TemplateEngine, LockFilesAreNoTemplatesAndLeftoversGo) {
  Write("kept.vwt", "[General]\nWatermarkNum=0\n");
  Write("left.vwt.lock", "");
  Write("kept.vwt.lock", "");
  const int held = open((folder_ / "kept.vwt.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  MakeTab();
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"[Empty template]", "kept"}));
  EXPECT_FALSE(fs::exists(folder_ / "left.vwt.lock")) << "a leftover lock goes";
  EXPECT_TRUE(fs::exists(folder_ / "kept.vwt.lock")) << "a held lock stays";
  close(held);

  tab_->AddTextButton->click();
  dialogs_.Inputs = {QStringLiteral("mine")};
  tab_->TempSaveButton->click();
  EXPECT_TRUE(fs::is_regular_file(folder_ / "mine.vwt"));
  EXPECT_FALSE(fs::exists(folder_ / "mine.vwt.lock"));
  // The next start lists the templates only, and the lock let go of is gone.
  tab_.reset();
  MakeTab();
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"[Empty template]", "kept", "mine"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// The logo chosen for a watermark shows in the options window's preview, not only on the photo: after
// "Load file", and when the watermark is selected again.
TEST_F(TemplateEngine, LogoPreviewShowsTheLogo) {
  const fs::path logo = folder_.parent_path() / "logo.png";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "300x200", "xc:red", logo.string()}), 0);
  MakeTab();
  Form().resize(300, 500);
  tab_->AddLogoButton->click();
  tab_->AddTextButton->click();
  Current().SelectWatermark(0);
  ASSERT_EQ(Form().FormType(), wtLogo);
  views::ImageView& preview = *Form().LView;
  auto redShown = [&] {
    QApplication::processEvents();
    const QImage shot = preview.viewport()->grab().toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); y += 2) {
      for (int x = 0; x < shot.width(); x += 2) {
        const QRgb c = shot.pixel(x, y);
        red += qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
      }
    }
    return red > shot.width() * shot.height() / 4 / 10;
  };
  EXPECT_FALSE(redShown());
  dialogs_.Files = {QString::fromStdString(logo.string())};
  Form().LLoadButton->click();
  EXPECT_EQ(Current().WatermarksArray()[0].LPath, logo.string());
  EXPECT_TRUE(vxtest::WaitFor(redShown, std::chrono::seconds(10)))
      << "the preview stays black after Load file";
  // Another watermark, then the logo one again: its preview is filled from its options.
  Current().SelectWatermark(1);
  Current().SelectWatermark(0);
  Current().ShowOptionsForm();
  EXPECT_TRUE(vxtest::WaitFor(redShown, std::chrono::seconds(10)))
      << "the preview stays black when the logo is selected again";
}

TEST_F(TemplateEngine, SavingNamesAndOverwriting) {
  MakeTab();
  // Nothing to save: nothing shown.
  tab_->TempSaveButton->click();
  EXPECT_TRUE(dialogs_.Asked.empty());
  EXPECT_TRUE(dialogs_.Queried.empty());

  tab_->AddTextButton->click();
  ASSERT_EQ(Current().WatermarksCount(), 1);
  dialogs_.Inputs = {QStringLiteral("a/b"), std::nullopt, QStringLiteral("mine")};
  tab_->TempSaveButton->click();
  ASSERT_EQ(dialogs_.Queried.size(), 1u);
  EXPECT_EQ(dialogs_.Queried[0].Caption, "Enter your template name");
  EXPECT_EQ(dialogs_.Queried[0].Prompt, "Saving template");
  EXPECT_EQ(Asked(), std::vector<QString>{"Can't save template to file!"});
  tab_->TempSaveButton->click();  // cancelled
  EXPECT_EQ(dialogs_.Asked.size(), 1u);
  EXPECT_EQ(BoxItems().size(), 1u);
  tab_->TempSaveButton->click();
  EXPECT_TRUE(fs::is_regular_file(folder_ / "mine.vwt"));
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"[Empty template]", "mine"}));
  EXPECT_EQ(tab_->Engine().CurIndex(), 1);
  EXPECT_EQ(tab_->PresetBox->currentIndex(), 1);
  EXPECT_EQ(Current().WatermarksCount(), 1);  // not re-read

  // A new template under the same name: asked, OK, written, and listed a second time.
  tab_->PresetBox->setCurrentIndex(0);
  tab_->AddLinesButton->click();
  tab_->AddLinesButton->click();
  dialogs_.Inputs = {QStringLiteral("mine")};
  dialogs_.Answers = {platform::mrOk};
  tab_->TempSaveButton->click();
  EXPECT_EQ(Asked().back(), "This template already exists. Do you want to overwrite it?");
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"[Empty template]", "mine", "mine"}));
  EXPECT_EQ(tab_->Engine().CurIndex(), 2);
  platform::IniFile f(folder_ / "mine.vwt");
  EXPECT_EQ(f.ReadInteger("General", "WatermarkNum", 0), 2);
  EXPECT_EQ(f.ReadInteger("Watermark1", "WatermarkType", 0), wtLines);
  EXPECT_FALSE(Current().CheckForChanges());
  tab_->AddTextButton->click();
  EXPECT_TRUE(Current().CheckForChanges());
  // A named template saves without asking.
  const size_t asked = dialogs_.Asked.size();
  tab_->TempSaveButton->click();
  EXPECT_EQ(dialogs_.Asked.size(), asked);
  EXPECT_EQ(platform::IniFile(folder_ / "mine.vwt").ReadInteger("General", "WatermarkNum", 0), 3);
}

TEST_F(TemplateEngine, DeletingTemplates) {
  Write("a.vwt", "[General]\nWatermarkNum=1\n");
  Write("b.vwt", "[General]\nWatermarkNum=2\n");
  MakeTab();
  ASSERT_EQ(BoxItems().size(), 3u);
  // While "[Empty template]" is current: asked, nothing done.
  dialogs_.Answers = {platform::mrOk};
  tab_->TempDeleteButton->click();
  EXPECT_EQ(Asked(), std::vector<QString>{"Do you want to delete current template?"});
  EXPECT_EQ(BoxItems().size(), 3u);
  const int b = tab_->PresetBox->findText(QStringLiteral("b"));
  tab_->PresetBox->setCurrentIndex(b);
  EXPECT_EQ(Current().WatermarksCount(), 2);
  // Cancel keeps it.
  tab_->TempDeleteButton->click();
  EXPECT_TRUE(fs::exists(folder_ / "b.vwt"));
  // A file that cannot be removed (here a folder with something in it) keeps its entry.
  fs::remove(folder_ / "b.vwt");
  fs::create_directories(folder_ / "b.vwt" / "x");
  dialogs_.Answers = {platform::mrOk};
  tab_->TempDeleteButton->click();
  EXPECT_EQ(Asked().back(), "Can't delete template file!");
  EXPECT_EQ(BoxItems().size(), 3u);
  EXPECT_EQ(tab_->Engine().TemplatesList().size(), 3u);
  EXPECT_EQ(tab_->Engine().CurIndex(), b);
  EXPECT_EQ(tab_->PresetBox->currentIndex(), b);
  EXPECT_FALSE(tab_->Engine().EditingMode());
  fs::remove_all(folder_ / "b.vwt");
  Write("b.vwt", "[General]\nWatermarkNum=2\n");
  // Deleted: the entry goes and the one before it opens.
  dialogs_.Answers = {platform::mrOk};
  tab_->TempDeleteButton->click();
  EXPECT_FALSE(fs::exists(folder_ / "b.vwt"));
  EXPECT_EQ(BoxItems().size(), 2u);
  EXPECT_EQ(tab_->Engine().CurIndex(), b - 1);
  EXPECT_EQ(tab_->PresetBox->currentIndex(), b - 1);
  EXPECT_EQ(Current().WatermarksCount(), b - 1 == 0 ? 0 : 1);
  EXPECT_EQ(tab_->Engine().TemplatesList()[static_cast<size_t>(b - 1)],
            tab_->PresetBox->itemText(b - 1).toStdString());
}

TEST_F(TemplateEngine, ReadingCasesAndAShorterSave) {
  Write("two.vwt", "[General]\nWatermarkNum=2\n[Watermark0]\nWatermarkType=2\n");
  Write("zero.vwt", "[General]\nWatermarkNum=0\n[Watermark0]\nText=left over\n");
  Write("broken.vwt", "[General]\nWatermarkNum=3\n[Watermark0]\nText=kept\n[Watermark1]\nPosX=ten\n");
  MakeTab();
  auto open = [&](const char* name) { tab_->PresetBox->setCurrentIndex(tab_->PresetBox->findText(name)); };
  open("two");
  ASSERT_EQ(Current().WatermarksCount(), 2);
  EXPECT_EQ(view_.LayersCount(), 1 + 1 + 2);
  const TWatermarkOptions d = Current().WatermarksArray()[1];
  EXPECT_EQ(d.WatermarkType, wtText);
  EXPECT_EQ(d.Text, "Sample Watermark");
  EXPECT_EQ(d.TextFont.Name, "Arial");
  EXPECT_EQ(d.TextFont.Size, 44);
  EXPECT_EQ(d.TextFont.Color, 65535);
  EXPECT_EQ(d.PositionZone, wpLeftBottom);
  EXPECT_EQ(d.PosX, 2);
  EXPECT_EQ(d.PosY, 2);
  EXPECT_TRUE(d.Shadow);
  EXPECT_EQ(tab_->WLayersBox->count(), 2);
  open("zero");
  EXPECT_EQ(Current().WatermarksCount(), 0);
  EXPECT_EQ(view_.LayersCount(), 1);
  // A value that does not convert ends the load; what was read before it stays.
  open("broken");
  EXPECT_EQ(Current().WatermarksCount(), 1);
  EXPECT_FALSE(Current().LoadError().empty());
  EXPECT_EQ(Current().WatermarksArray()[0].Text, "kept");

  // Our three watermarks saved by the template equal the golden file; one saved over it keeps the
  // other sections and loads as one.
  fs::copy_file(vxtest::SourceDir() / "tests/fixtures/watermarks/three.vwt", folder_ / "golden.vwt");
  tab_->Engine().UpdateTemplatesList();
  WaitListed();
  open("golden");
  ASSERT_EQ(Current().WatermarksCount(), 3);
  const fs::path copy = folder_ / "copy.vwt";
  ASSERT_TRUE(Current().SaveToFile(copy));
  EXPECT_EQ(vxtest::ReadFile(copy), vxtest::ReadFile(folder_ / "golden.vwt"));
  Current().SelectWatermark(0);
  Current().DeleteCurrentWatermark();
  Current().SelectWatermark(0);
  Current().DeleteCurrentWatermark();
  ASSERT_TRUE(Current().SaveToFile(folder_ / "golden.vwt"));
  open("two");
  open("golden");
  EXPECT_EQ(Current().WatermarksCount(), 1);
  EXPECT_EQ(Current().WatermarksArray()[0].WatermarkType, wtLines);
  platform::IniFile f(folder_ / "golden.vwt");
  EXPECT_TRUE(f.SectionExists("Watermark1"));
  EXPECT_TRUE(f.SectionExists("Watermark2"));
}

// Each hostile file opened as a template: bounded in time and memory, and what opens is drawable.
TEST_F(TemplateEngine, HostileTemplatesOpenWithinBounds) {
  const fs::path fifo = home_.Home() / "logo.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string big(1u << 20, 'W');
  const std::string one = "[General]\nWatermarkNum=1\n[Watermark0]\n";
  const std::pair<const char*, std::string> cases[] = {
      {"huge", "[General]\nWatermarkNum=2147483647\n"},
      {"negative", "[General]\nWatermarkNum=-2147483648\n"},
      {"nan", "[General]\nWatermarkNum=lots\n"},
      {"font", one + "FontSize=1000000000\n"},
      {"scale", one + "WatermarkType=1\nLScale=0\n"},
      {"blend", one + "TextBlending=99\nSBlending=99\n"},
      {"kind", one + "WatermarkType=7\n"},
      {"zone", one + "PositionZone=9\n"},
      {"text", one + "Text=" + big + "\n"},
      {"fifo", one + "WatermarkType=1\nLPath=" + fifo.string() + "\n"},
      {"lines", one + "WatermarkType=2\nLiThickness=2147483647\nLiAngle=-2147483648\n"},
  };
  for (const auto& [name, text] : cases) {
    Write(std::string(name) + ".vwt", text);
  }
  // A template that is no file at all: opening it must not wait for a writer.
  ASSERT_EQ(mkfifo((folder_ / "pipe.vwt").c_str(), 0600), 0);
  MakeTab();
  const double start = vxtest::CpuSeconds();
  struct Want {
    const char* name;
    int count;
  };
  const Want wants[] = {{"huge", kMaxTemplateWatermarks},
                        {"negative", 0},
                        {"nan", 0},
                        {"font", 1},
                        {"scale", 1},
                        {"blend", 1},
                        {"kind", 0},
                        {"zone", 1},
                        {"text", 1},
                        {"fifo", 1},
                        {"lines", 1},
                        {"pipe", 0}};
  for (const Want& w : wants) {
    tab_->PresetBox->setCurrentIndex(tab_->PresetBox->findText(w.name));
    ASSERT_EQ(Current().WatermarksCount(), w.count) << w.name;
    EXPECT_EQ(tab_->WLayersBox->count(), w.count) << w.name;
    view_.RenderToImage();
    if (w.count == 1) {
      const TWatermarkOptions o = Current().WatermarksArray()[0];
      EXPECT_LE(o.TextFont.Size, 500) << w.name;
      EXPECT_GE(o.LScale, 1) << w.name;
      EXPECT_EQ(o.TextBlending, vxlNormal) << w.name;
      EXPECT_LE(o.PositionZone, wpCenter) << w.name;
      EXPECT_LE(o.Text.size(), kMaxTemplateTextBytes) << w.name;
    }
  }
  // A bound against looping for ever, not a speed figure: processor time, which other work on the machine
  // does not stretch.
  EXPECT_LT(vxtest::CpuSeconds() - start, 120.0);
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  EXPECT_LT(use.ru_maxrss, 3L << 20) << "kilobytes";  // under 3 GB, sanitizer shadow included
}

TEST_F(TemplateEngine, DeletingTheFirstOfThreeKeepsTheOthersLayersInStep) {
  MakeTab();
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, vxtest::kWallBackstopMs));
  view_.SetZoom(100);
  const TWatermarkPosition zones[] = {wpLeftTop, wpRightTop, wpRightBottom};
  for (TWatermarkPosition z : zones) {
    TWatermarkOptions o = vxtest::DejaVuText("Mark", 40);
    o.PositionZone = z;
    Current().AddWatermark(o);
  }
  ASSERT_EQ(view_.LayersCount(), 7);
  const TVxImageLayer* thirdMain = &view_.Layer(Current().MainLayerOf(2));
  Current().SelectWatermark(0);
  Current().DeleteCurrentWatermark();
  ASSERT_EQ(view_.LayersCount(), 5);
  EXPECT_EQ(Current().MainLayerOf(1), 4);
  EXPECT_EQ(&view_.Layer(4), thirdMain);
  EXPECT_EQ(Current().Selected(), 1);

  // Select the second (the old middle one) through its row, then click the third's layer.
  QTest::mouseClick(tab_->WLayersBox->viewport(), Qt::LeftButton, {},
                    tab_->WLayersBox->visualItemRect(tab_->WLayersBox->item(0)).topLeft() + QPoint(10, 3));
  EXPECT_EQ(Current().Selected(), 0);
  const QPointF at = view_.PhotoToScreen(thirdMain->PosX() + thirdMain->Width() / 2.0,
                                         thirdMain->PosY() + thirdMain->Height() / 2.0);
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, at.toPoint());
  EXPECT_EQ(Current().Selected(), 1);
  EXPECT_EQ(tab_->WLayersBox->currentRow(), 1);
  // Deleting it removes its own two layers: the middle one's stay.
  const TVxImageLayer* middleMain = &view_.Layer(Current().MainLayerOf(0));
  Current().DeleteCurrentWatermark();
  ASSERT_EQ(view_.LayersCount(), 3);
  EXPECT_EQ(&view_.Layer(2), middleMain);
  EXPECT_EQ(Current().WatermarksArray()[0].PositionZone, wpRightTop);
  EXPECT_EQ(tab_->WLayersBox->count(), 1);
}

// The row's two buttons: the first shows the options window of the pressed row, the second deletes it.
TEST_F(TemplateEngine, RowButtonsShowOptionsAndDelete) {
  MakeTab();
  tab_->resize(400, 300);
  tab_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tab_.get()));
  Current().AddWatermark(wtText);
  Current().AddWatermark(wtLines);
  Form().hide();
  QListWidget* list = tab_->WLayersBox;
  const QRect row0 = list->visualItemRect(list->item(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.topLeft() + QPoint(228, 10));  // between them
  EXPECT_EQ(Current().Selected(), 0);
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(Current().WatermarksCount(), 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.topLeft() + QPoint(227, 10));
  EXPECT_TRUE(Form().isVisible());
  EXPECT_EQ(Form().windowTitle(), "Text watermark");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.topLeft() + QPoint(240, 26));
  ASSERT_EQ(Current().WatermarksCount(), 1);
  EXPECT_EQ(Current().WatermarksArray()[0].WatermarkType, wtLines);
  EXPECT_EQ(view_.LayersCount(), 2);
  EXPECT_EQ(list->count(), 1);
}

TEST_F(TemplateEngine, OptionsWindowPanelsCaptionsAndHeights) {
  MakeTab();
  TWOptionsForm& f = Form();
  auto height = [&](std::initializer_list<QWidget*> panels) {
    int h = 28;
    for (QWidget* p : panels) {
      h += TWOptionsForm::PanelHeight(p);
    }
    return h;
  };
  auto shown = [&](QWidget* w) { return !w->isHidden(); };
  TWatermarkOptions logo = DefaultWatermarkOptions(wtLogo);
  Current().AddWatermark(DefaultWatermarkOptions(wtText));
  Current().AddWatermark(logo);
  EXPECT_EQ(f.windowTitle(), "Image watermark");
  EXPECT_TRUE(shown(f.LogoPanel) && shown(f.PositionPanel));
  EXPECT_FALSE(shown(f.TextPanel) || shown(f.ShadowPanel) || shown(f.TextEffectsPanel) ||
               shown(f.LinesPanel));
  EXPECT_EQ(f.height(), height({f.LogoPanel, f.PositionPanel}));
  Current().AddWatermark(wtLines);
  EXPECT_EQ(f.windowTitle(), "Lines watermark");
  EXPECT_TRUE(shown(f.LinesPanel));
  EXPECT_FALSE(shown(f.PositionPanel) || shown(f.LogoPanel) || shown(f.TextPanel));
  EXPECT_EQ(f.height(), height({f.LinesPanel}));
  Current().SelectWatermark(0);
  EXPECT_EQ(f.windowTitle(), "Text watermark");
  EXPECT_FALSE(shown(f.LinesPanel) || shown(f.LogoPanel));
  EXPECT_TRUE(shown(f.WSEnableBox));
  const int full = height({f.TextPanel, f.TextEffectsPanel, f.ShadowPanel, f.PositionPanel});
  EXPECT_EQ(f.height(), full);
  // Rolling the shadow panel up shrinks the window by what the panel lost.
  const int before = TWOptionsForm::PanelHeight(f.ShadowPanel);
  f.ShadowPanel->SetCollapsed(true);
  EXPECT_LT(TWOptionsForm::PanelHeight(f.ShadowPanel), before);
  EXPECT_EQ(f.height(), full - (before - TWOptionsForm::PanelHeight(f.ShadowPanel)));
  f.ShadowPanel->SetCollapsed(false);
  EXPECT_EQ(f.height(), full);

  // The centre zone: its button checked, the offsets off.
  TWatermarkOptions centre = DefaultWatermarkOptions(wtText);
  centre.PositionZone = wpCenter;
  centre.TextFont.Style = {fsBold, fsStrikeOut};
  Current().AddWatermark(centre);
  EXPECT_TRUE(f.PosCenterBox->isChecked());
  EXPECT_FALSE(f.PosOffXBox->isEnabled() || f.PosOffYBox->isEnabled() || f.OffXLabel->isEnabled());
  EXPECT_TRUE(f.WBoldButton->isChecked() && f.WStrikedButton->isChecked());
  EXPECT_FALSE(f.WItalicButton->isChecked() || f.WUnderlinedButton->isChecked());
  // Filling the window changed nothing in the watermark.
  EXPECT_TRUE(WatermarkOptionsEqual(Current().WatermarksArray()[3], centre));
  EXPECT_EQ(Current().WatermarksArray()[3].TextFont.Style, centre.TextFont.Style);
}

TEST_F(TemplateEngine, ControlsChangeTheWatermarkAndTheView) {
  MakeTab();
  TWOptionsForm& f = Form();
  TWatermarkOptions o = vxtest::DejaVuText("Photo", 60);
  o.PositionZone = wpLeftTop;
  o.PosX = 20;
  o.PosY = 20;
  o.Shadow = false;
  o.TextFont.Color = RGBColor(255, 255, 255);
  o.TextOpasity = 256;
  Current().AddWatermark(o);
  // The symbols: "©" in front, "™" at the end; the row follows.
  f.InsertSymbol(0);
  f.InsertSymbol(2);
  EXPECT_EQ(f.WTextEdit->text(), QString::fromUtf8("©Photo™"));
  EXPECT_EQ(Current().WatermarksArray()[0].Text, "©Photo™");
  EXPECT_EQ(tab_->WLayersBox->item(0)->text().toStdString(), Current().GetWatermarkName(0));

  const TVxImageLayer& main = view_.Layer(Current().MainLayerOf(0));
  auto brightest = [&](const QImage& img) {
    int best = 0;
    for (int y = main.PosY(); y < main.PosY() + main.Height() && y < img.height(); ++y) {
      for (int x = main.PosX(); x < main.PosX() + main.Width() && x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        best = std::max(best, c.red() + c.green() + c.blue());
      }
    }
    return best;
  };
  view_.SetZoom(100);
  view_.SetViewXY(0, 0);
  EXPECT_GT(brightest(view_.RenderToImage()), 700);
  f.WColorBox->SetColor(RGBColor(0, 0, 0));
  EXPECT_EQ(Current().WatermarksArray()[0].TextFont.Color, 0);
  EXPECT_LT(brightest(view_.RenderToImage()), 400);
  f.WFSizeBox->setEditText(QStringLiteral("nine"));
  EXPECT_EQ(Current().WatermarksArray()[0].TextFont.Size, 60);
  f.WFSizeBox->setEditText(QStringLiteral("9000"));
  EXPECT_EQ(Current().WatermarksArray()[0].TextFont.Size, 500);
  f.PosRightTopBox->click();
  EXPECT_EQ(Current().WatermarksArray()[0].PositionZone, wpRightTop);
  f.PosCenterBox->click();
  EXPECT_EQ(Current().WatermarksArray()[0].PositionZone, wpCenter);
  EXPECT_FALSE(f.PosOffXBox->isEnabled());
  f.WItalicButton->click();
  EXPECT_TRUE(Current().WatermarksArray()[0].TextFont.Style.Contains(fsItalic));
  f.WBlendBox->setCurrentIndex(vxlScreen);
  EXPECT_EQ(Current().WatermarksArray()[0].TextBlending, vxlScreen);
  // A logo chosen through the dialog.
  const fs::path logo = home_.Home() / "logo.png";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "30x20", "xc:red", logo.string()}), 0);
  Current().AddWatermark(wtLogo);
  dialogs_.Files = {std::nullopt, QString::fromStdString(logo.string())};
  f.LLoadButton->click();  // cancelled
  EXPECT_EQ(Current().WatermarksArray()[1].LPath, "");
  f.LLoadButton->click();
  ASSERT_EQ(dialogs_.FileFilters.size(), 2u);
  EXPECT_TRUE(dialogs_.FileFilters[0].startsWith("All (*.bmp *.gif *.png *.jpg *.jpeg)"));
  EXPECT_EQ(Current().WatermarksArray()[1].LPath, logo.string());
  EXPECT_EQ(tab_->WLayersBox->item(1)->text().toStdString(), Current().GetWatermarkName(1));
  // The dialog opens in the user's Pictures folder while the watermark has no logo, then in the folder
  // of its logo (not wherever the program was started).
  f.LLoadButton->click();  // cancelled
  ASSERT_EQ(dialogs_.FileFolders.size(), 3u);
  EXPECT_EQ(fs::path(dialogs_.FileFolders[0].toStdString()), home_.PicturesDir());
  EXPECT_EQ(fs::path(dialogs_.FileFolders[2].toStdString()), home_.Home());
  EXPECT_EQ(Current().WatermarksArray()[1].LPath, logo.string());
}

}  // namespace
}  // namespace vx
