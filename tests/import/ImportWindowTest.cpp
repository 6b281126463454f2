// The import window driven with QTest: its entries and icons, the date and folder boxes, the settings it
// writes, the import button; and, under Xvfb, what the real window shows.
#include "import/ImportUnit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include <functional>
#include <set>

#include "import/ImportHooks.h"
#include "import/ImportModuleUnit.h"
#include "platform/IniFile.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/CpuBound.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

class ImportWindow : public ImportFixture {
 protected:
  // Two cards whose options say: subfolder on, date off, name "trip".
  void TwoCards() {
    fs::create_directories(a_.Path() / "DCIM");
    fs::create_directories(b_.Path() / "DCIM");
    UseCards({{"/dev/sdc1", std::max(a_.Path(), b_.Path()).string(), "SECOND"},
              {"/dev/sdb1", std::min(a_.Path(), b_.Path()).string(), "FIRST"}});
    vx::TOptions& o = vx::TOptions::GetOptions();
    for (const char* label : {"FIRST", "SECOND"}) {
      vx::TDeviceOptions d = o.GetDeviceOptions(label);
      d.SubfolderDate = false;
      d.SubfolderName = "trip";
      d.DownloadPath = download_.Path().string();
      o.SetDeviceOptions(d);
    }
  }
  TempDir a_;
  TempDir b_;
};

// On the box's indicator: a click right of a short text misses a check box.
void Click(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

QImage IconImage(const QIcon& icon) {
  return icon.pixmap(16, 16).toImage();
}

TEST_F(ImportWindow, ListsTheCardsWithTheCardIconAndShowsTheSelectedOnesSettings) {
  TwoCards();
  vx::TImportForm form(nullptr, Import());
  form.show();
  ASSERT_EQ(form.CameraSelectBox->count(), 2);
  EXPECT_EQ(form.CameraSelectBox->itemText(0),
            QString::fromStdString("FIRST (" + std::min(a_.Path(), b_.Path()).string() + ")"));
  EXPECT_TRUE(form.CameraSelectBox->itemText(1).startsWith(QStringLiteral("SECOND (")));
  const QImage cardIcon = IconImage(form.style()->standardIcon(QStyle::SP_DriveFDIcon));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(form.CameraSelectBox->itemData(k, vx::TImportForm::kDeviceTypeRole).toInt(), vx::dtFlash);
    EXPECT_EQ(IconImage(form.CameraSelectBox->itemIcon(k)), cardIcon);
  }
  EXPECT_EQ(form.FilesNumLabel->text(), QStringLiteral("Click Import button to proceed"));
  EXPECT_TRUE(form.ImportButton->isEnabled());
  EXPECT_EQ(form.SubfolderEdit->text(), QStringLiteral("trip"));
  EXPECT_TRUE(form.SubfolderEdit->isEnabled());
  EXPECT_EQ(form.ImageFolderBox->text(), QString::fromStdString(download_.Path().string()));

  // Picking the second card selects it in the manager; its boxes write its settings.
  form.CameraSelectBox->setCurrentIndex(1);
  emit form.CameraSelectBox->activated(1);
  EXPECT_EQ(Import().DeviceSelected(), 1);
  Click(form.DeleteBox);
  Click(form.AutoBox);
  EXPECT_TRUE(Import().D_DeleteAfterImport());
  EXPECT_EQ(Import().D_ImportAutomatically(), form.AutoBox->isChecked());
  form.SubfolderEdit->clear();
  QTest::keyClicks(form.SubfolderEdit, "beach");
  EXPECT_EQ(Import().D_SubfolderName(), "beach");
  EXPECT_EQ(Import().DevicesList()[0].DeviceOptions.SubfolderName, "trip") << "the other card is untouched";
}

TEST_F(ImportWindow, DateAndCreateFolderBoxes) {
  TwoCards();
  vx::SetImportTodayForTests([] { return QDate(2015, 3, 5); });
  vx::TImportForm form(nullptr, Import());
  form.show();
  Click(form.DateSubfolderBox);
  EXPECT_EQ(form.SubfolderEdit->text(), QStringLiteral("2015.03.05"));
  EXPECT_FALSE(form.SubfolderEdit->isEnabled());
  EXPECT_EQ(Import().D_SubfolderName(), "2015.03.05");
  EXPECT_TRUE(Import().D_SubfolderDate());

  Click(form.DateSubfolderBox);
  EXPECT_TRUE(form.SubfolderEdit->isEnabled());
  form.SubfolderEdit->setText(QStringLiteral("kept"));
  Click(form.SubfolderBox);
  EXPECT_FALSE(form.SubfolderBox->isChecked());
  EXPECT_FALSE(form.SubfolderEdit->isEnabled());
  EXPECT_FALSE(form.DateSubfolderBox->isEnabled());
  EXPECT_EQ(form.SubfolderEdit->text(), QStringLiteral("kept"));
  EXPECT_EQ(Import().D_SubfolderName(), "kept");
  EXPECT_FALSE(Import().D_CreateSubfolder());
  Click(form.SubfolderBox);
  EXPECT_TRUE(form.DateSubfolderBox->isEnabled());
  EXPECT_TRUE(form.SubfolderEdit->isEnabled());
}

TEST_F(ImportWindow, NoCardsDisablesEverything) {
  UseCards({});
  vx::TImportForm form(nullptr, Import());
  form.show();
  ASSERT_EQ(form.CameraSelectBox->count(), 1);
  EXPECT_EQ(form.CameraSelectBox->itemText(0), QStringLiteral("<None devices found>"));
  EXPECT_TRUE(form.CameraSelectBox->itemIcon(0).isNull());
  EXPECT_EQ(form.FilesNumLabel->text(), QStringLiteral("Connect camera/sd card to import from"));
  for (QWidget* w :
       std::initializer_list<QWidget*>{form.DeleteBox, form.ImageFolderBox, form.SubfolderBox, form.AutoBox,
                                       form.ImportButton, form.SubfolderEdit, form.DateSubfolderBox}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
}

// The main window's hooks: a "drive" command while the window is open refreshes its list.
TEST_F(ImportWindow, HooksRefreshTheOpenWindow) {
  UseCards({});
  vx::TImportHooks hooks(&protocol_);
  EXPECT_FALSE(hooks.ImportWindowShowing());
  vx::TImportForm form(nullptr, Import());
  form.show();
  EXPECT_TRUE(hooks.ImportWindowShowing());
  EXPECT_EQ(form.CameraSelectBox->itemText(0), QStringLiteral("<None devices found>"));
  fs::create_directories(card_ / "DCIM");
  UseOneCard(card_);
  hooks.UpdateDevices();
  EXPECT_EQ(form.CameraSelectBox->itemText(0), QString::fromStdString("CARD01 (" + card_.string() + ")"));
  EXPECT_TRUE(form.ImportButton->isEnabled());
  form.hide();
  EXPECT_FALSE(hooks.ImportWindowShowing());
}

TEST_F(ImportWindow, ImportButtonStartsTheImportAndCloses) {
  TwoCards();
  Spit(std::min(a_.Path(), b_.Path()) / "DCIM" / "100X" / "IMG_0001.JPG", "photo");
  vx::TImportForm form(nullptr, Import());
  form.show();
  EXPECT_EQ(vx::TImportForm::Showing(), &form);
  QTest::mouseClick(form.ImportButton, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(vx::TImportForm::Showing(), nullptr);
  ASSERT_TRUE(protocol_.IsBusy());
  RunToEnd();
  EXPECT_EQ(Tree(download_.Path()), std::vector<std::string>{"trip/IMG_0001.JPG"});
}

// What the user changes in the window holds after it closes without importing, however it closes: the
// next "drive" command for a card whose automatic import was unticked offers the window instead of
// emptying the card; a refresh in between keeps the changes; the other card keeps its own.
TEST_F(ImportWindow, ChangesAreKeptWhenTheWindowClosesWithoutImporting) {
  struct Case {
    const char* how;
    std::function<void(vx::TImportForm&)> close;
  };
  const std::vector<Case> cases = {
      {"Escape", [](vx::TImportForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"closed by its frame", [](vx::TImportForm& f) { f.close(); }},
  };
  TwoCards();
  const fs::path first = std::min(a_.Path(), b_.Path());
  Spit(first / "DCIM" / "100X" / "IMG_0001.JPG", "photo");
  const std::string ini = vx::TOptions::GetOptions().IniFileName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    {  // Before the case: the first card imports automatically and keeps its photos.
      vx::TOptions& o = vx::TOptions::GetOptions();
      vx::TDeviceOptions d = o.GetDeviceOptions("FIRST");
      d.ImportAutomatically = true;
      d.DeleteAfterImport = true;
      o.SetDeviceOptions(d);
    }
    windowShown_ = 0;
    {
      vx::TImportForm form(nullptr, Import());
      form.show();
      ASSERT_EQ(form.CameraSelectBox->currentIndex(), 0);
      ASSERT_TRUE(form.AutoBox->isChecked());
      Click(form.AutoBox);
      form.ResfreshButton->click();
      EXPECT_FALSE(form.AutoBox->isChecked()) << "a refresh keeps what the user changed";
      form.CameraSelectBox->setCurrentIndex(1);
      emit form.CameraSelectBox->activated(1);
      form.ImageFolderBox->setText(QStringLiteral("/elsewhere"));
      c.close(form);
      EXPECT_FALSE(form.isVisible());
      EXPECT_FALSE(protocol_.IsBusy());
    }
    vx::platform::IniFile file(ini);
    EXPECT_EQ(file.ReadString(vx::TOptions::DeviceSectionName("FIRST"), "ImportAutomatically", "?"), "False");
    EXPECT_EQ(file.ReadString(vx::TOptions::DeviceSectionName("SECOND"), "DownloadPath", "?"), "/elsewhere");
    EXPECT_EQ(file.ReadString(vx::TOptions::DeviceSectionName("FIRST"), "DownloadPath", "?"),
              download_.Path().string());
    // The next time the card comes, nothing is imported or deleted without asking.
    Import().StartImportByName(first.string(), vx::dtFlash);
    EXPECT_FALSE(protocol_.IsBusy());
    EXPECT_EQ(windowShown_, 1);
    EXPECT_TRUE(fs::exists(first / "DCIM" / "100X" / "IMG_0001.JPG"));
    vx::TImportForm again(nullptr, Import());
    again.show();
    EXPECT_FALSE(again.AutoBox->isChecked());
    again.hide();
  }
}

// The real window on a real X server, grabbed from the screen: the list shows the card's label and the
// hint. The pixels of each control are compared with a control of the same text drawn alone.
TEST(ImportWindowOnScreen, XvfbGrabShowsTheCardAndTheHint) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  TempDir work;
  TempHome home;  // made here, so the parent removes it after the child's _exit
  OwnXvfb server("800x600x24");
  if (server.Display().empty()) {
    GTEST_SKIP() << "Xvfb did not start";
  }
  const std::string display = server.Display();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", display.c_str(), 1);
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    QApplication::setFont(font);
    fs::create_directories(work.Path() / "card" / "DCIM");
    vx::platform::SetVolumeSource(std::make_unique<vx::platform::FakeVolumeSource>(
        std::vector<vx::platform::MountedVolume>{{"/dev/sdz1", (work.Path() / "card").string(), "CARD01"}}));
    vx::TImportForm form(nullptr, vx::TImport::GetImport());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, vxtest::kOtherProgramWaitMs)) {
      _exit(4);
    }
    QTest::qWait(200);
    const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
    shot.save(QString::fromStdString((vxtest::BinaryDir() / "import-window.png").string()));
    // What the box and the label would look like drawn alone, at the same size.
    auto same = [&](QWidget* w) {
      const QRect r(w->mapTo(&form, QPoint(0, 0)), w->size());
      const QImage part = shot.copy(r).convertToFormat(QImage::Format_RGB32);
      const QImage alone = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
      return part.size() == alone.size() && part == alone;
    };
    const bool texts = form.CameraSelectBox->currentText().startsWith(QStringLiteral("CARD01 (")) &&
                       form.FilesNumLabel->text() == QStringLiteral("Click Import button to proceed");
    // The label's region must hold ink, not only background.
    const QRect lr(form.FilesNumLabel->mapTo(&form, QPoint(0, 0)), form.FilesNumLabel->size());
    const QImage label = shot.copy(lr);
    std::set<QRgb> colours;
    for (int y = 0; y < label.height(); ++y) {
      for (int x = 0; x < label.width(); ++x) {
        colours.insert(label.pixel(x, y));
      }
    }
    vx::TImport::FreeImport();
    vx::platform::SetVolumeSource(nullptr);
    _exit(!texts                        ? 5
          : !same(form.FilesNumLabel)   ? 6
          : !same(form.CameraSelectBox) ? 7
          : colours.size() < 3          ? 8
                                        : 0);
  }
  int status = 0;
  vxtest::WaitChild(child, &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "4: never exposed, 5: texts, 6: label pixels, 7: list pixels, 8: no ink";
  std::cout << "[          ] grabbed " << (vxtest::BinaryDir() / "import-window.png").string() << "\n";
}

}  // namespace
}  // namespace vxtest
