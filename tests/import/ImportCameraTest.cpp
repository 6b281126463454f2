// Cameras in the import: listed after the cards, named by their model, counted, chosen by the "camera"
// command, downloaded into the download folder through the browser's progress panel.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "import/ImportModuleUnit.h"
#include "import/ImportUnit.h"
#include "platform/Camera.h"
#include "platform/gui/Dialogs.h"
#include "tests/import/ImportFixture.h"

namespace vxtest {
namespace {

using vx::platform::FakeCameraBackend;

class ImportCamera : public ImportFixture {
 protected:
  ImportCamera() {
    auto fake = std::make_unique<FakeCameraBackend>();
    fake_ = fake.get();
    vx::platform::SetCameraBackend(std::move(fake));
  }
  ~ImportCamera() override { vx::platform::SetCameraBackend(nullptr); }

  FakeCameraBackend::Camera& AddCamera(const std::string& model, const std::string& port, int pictures) {
    FakeCameraBackend::Camera cam;
    cam.Id = {model, port};
    for (int i = 1; i <= pictures; ++i) {
      cam.Files["/DCIM/100CAM/IMG_" + std::to_string(1000 + i) + ".JPG"] = Noise(2000 + i, i);
    }
    fake_->Cameras.push_back(cam);
    return fake_->Cameras.back();
  }

  FakeCameraBackend* fake_;
};

TEST_F(ImportCamera, CamerasFollowTheCardsOncePerNameAndOnlyWhenTheyOpen) {
  fs::create_directories(card_ / "DCIM");
  UseOneCard(card_, "CARD01");
  AddCamera("Cam A", "usb:001,002", 12);
  AddCamera("CARD01", "usb:001,003", 3);  // named like the card: not listed
  AddCamera("Twin", "usb:001,004", 2);
  AddCamera("Twin", "usb:001,005", 4);  // a second body of one model shares its name: only the first
  AddCamera("Broken", "usb:001,006", 1).FailOpen = true;
  std::vector<std::string> list = Import().GetDevicesList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "CARD01 (" + card_.string() + ")");
  EXPECT_EQ(list[1], "Cam A");
  EXPECT_EQ(list[2], "Twin");
  Import().SetDeviceSelected(1);
  EXPECT_EQ(Import().D_Type(), vx::dtCamera);
  EXPECT_EQ(Import().D_PhotosCount(), 12);
  EXPECT_EQ(Import().D_Path(), "usb:001,002");
  EXPECT_EQ(Import().D_CameraID(), 0);
  Import().SetDeviceSelected(2);
  EXPECT_EQ(Import().D_PhotosCount(), 2);
}

TEST_F(ImportCamera, TheCameraCommandMatchesTheExactNameAndDownloads) {
  FakeCameraBackend::Camera& cam = AddCamera("Name With Blanks", "usb:002,007", 3);
  cam.Files["/DCIM/100CAM/MVI_2000.MOV"] = "movie";
  vx::SetImportTodayForTests([] { return QDate(2015, 3, 5); });
  vx::TOptions& o = vx::TOptions::GetOptions();
  vx::TDeviceOptions d = o.GetDeviceOptions("Name With Blanks");
  d.DownloadPath = download_.Path().string();
  d.DeleteAfterImport = true;
  o.SetDeviceOptions(d);

  // Another letter case is another camera: nothing starts, the window is offered.
  Import().StartImportByName("name with blanks", vx::dtCamera);
  EXPECT_FALSE(protocol_.IsBusy());
  EXPECT_EQ(windowShown_, 1);

  std::vector<int> gauges;
  std::vector<std::string> texts;
  protocol_.SetDisplayHandler([&](const vx::TProgressDisplay& shown) {
    gauges.push_back(shown.Gauge);
    texts.push_back(shown.GaugeText);
  });
  Import().StartImportByName("Name With Blanks", vx::dtCamera);
  ASSERT_TRUE(protocol_.IsBusy());
  EXPECT_EQ(protocol_.ProgType(), vx::ptCameraCopy);
  RunToEnd();
  const fs::path dated = download_.Path() / "05.03.2015";
  EXPECT_EQ(Tree(dated), (std::vector<std::string>{"IMG_1001.JPG", "IMG_1002.JPG", "IMG_1003.JPG"}));
  EXPECT_EQ(vxtest::ReadFile(dated / "IMG_1002.JPG"), Noise(2002, 2));
  // The photos left the camera after arriving; the video stays.
  EXPECT_EQ(fake_->Cameras[0].Files.size(), 1u);
  EXPECT_EQ(fake_->Cameras[0].Files.count("/DCIM/100CAM/MVI_2000.MOV"), 1u);
  EXPECT_EQ(*protocol_.Progress(), 201);
  EXPECT_EQ(ends_, 1);
  EXPECT_EQ(browser_.selected, dated.string());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Deleting files from camera"), texts.end());
}

TEST_F(ImportCamera, TheCameraGoneBeforeTheStartDownloadsNothingAndEnds) {
  AddCamera("Cam A", "usb:001,002", 4);
  vx::TImport& im = Import();
  im.UpdateDevicesList();
  im.SetDeviceSelected(0);
  im.SetD_DownloadPath(download_.Path().string());
  im.SetD_CreateSubfolder(false);
  im.SetD_DeleteAfterImport(true);
  // Unplugged, and another camera of the same model now sits elsewhere.
  fake_->Cameras[0].Id.Port = "usb:003,001";
  im.StartImport();
  ASSERT_TRUE(protocol_.IsBusy());
  RunToEnd();
  EXPECT_TRUE(Tree(download_.Path()).empty());
  EXPECT_EQ(fake_->Cameras[0].Files.size(), 4u);
  EXPECT_EQ(*protocol_.Progress(), 201);
}

TEST_F(ImportCamera, WindowCountsTheSelectedCamerasPictures) {
  struct Case {
    int pictures;
    bool enabled;
  } cases[] = {{12, true}, {0, false}};
  for (const Case& c : cases) {
    fake_->Cameras.clear();
    AddCamera("Cam A", "usb:001,002", c.pictures);
    vx::TImportForm form(nullptr, Import());
    form.show();
    ASSERT_EQ(form.CameraSelectBox->count(), 1);
    EXPECT_EQ(form.CameraSelectBox->itemData(0, vx::TImportForm::kDeviceTypeRole).toInt(), vx::dtCamera);
    EXPECT_EQ(form.FilesNumLabel->text(), QString::number(c.pictures) + " image(s) found on Cam A");
    EXPECT_EQ(form.ImportButton->isEnabled(), c.enabled);
  }
}

// The overwrite question of a camera import starts with "Do not display this message again" unticked,
// however the last import left it: the user's first answer is not taken for every file unasked.
TEST_F(ImportCamera, TheOverwriteQuestionStartsUnticked) {
  AddCamera("Cam A", "usb:001,002", 3);
  vx::TImport& im = Import();
  im.UpdateDevicesList();
  im.SetDeviceSelected(0);
  im.SetD_DownloadPath(download_.Path().string());
  im.SetD_CreateSubfolder(false);
  im.SetD_DeleteAfterImport(false);
  for (int i = 1; i <= 3; ++i) {
    Spit(download_.Path() / ("IMG_" + std::to_string(1000 + i) + ".JPG"), "old");
  }
  // Left ticked by an earlier import.
  im.SetOverwriteNotShowChecked(true);
  vx::platform::ScriptedDialogs dialogs;
  dialogs.Answers = {vx::platform::mrOk, vx::platform::mrCancel, vx::platform::mrOk};
  im.StartImport();
  RunToEnd();
  ASSERT_EQ(dialogs.Asked.size(), 3u) << "each existing file is asked about";
  for (const auto& asked : dialogs.Asked) {
    EXPECT_EQ(asked.CheckText, QStringLiteral("Do not display this message again"));
  }
  EXPECT_FALSE(dialogs.Asked[0].CheckedOnEntry);
  EXPECT_EQ(vxtest::ReadFile(download_.Path() / "IMG_1001.JPG"), Noise(2001, 1));
  EXPECT_EQ(vxtest::ReadFile(download_.Path() / "IMG_1002.JPG"), "old");
  EXPECT_EQ(vxtest::ReadFile(download_.Path() / "IMG_1003.JPG"), Noise(2003, 3));
}

}  // namespace
}  // namespace vxtest
