// The road of one memory card: the test process runs the real main program; the real agent, started
// beside a copy of it, sees a card arrive and starts that copy, which hands "drive" over to this
// process; the card is imported into a dated folder, shown, selected and saved watermarked. What
// arrives on disk is judged by sha256sum, identify, exiftool and convert.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/MainWindow.h"
#include "export/SaveEngine.h"
#include "export/window/SaveUnit.h"
#include "import/ImportModuleUnit.h"
#include "tests/app/ProcessRunner.h"
#include "tests/road/RoadTestSupport.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/FusefatCard.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WindowWait.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"

int VantorixProgramMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The day the import believes it is: the dated folder is "04.05.2026".
const QDate kImportDay(2026, 5, 4);
const char* const kDatedFolder = "04.05.2026";
const std::vector<std::string> kPhotos = {"100CANON/IMG_0001.JPG", "100CANON/IMG_0002.JPG",
                                          "100CANON/IMG_0003.JPG", "100CANON/IMG_0004.JPG",
                                          "101CANON/IMG_0001.JPG"};
// Stored turned: upright it stands.
const char* const kTurnedPhoto = "100CANON/IMG_0003.JPG";

// Runs Args (no shell) to its end; its stdout, and its exit status in Status.
std::string Tool(const std::vector<std::string>& args, int* status = nullptr) {
  std::string out;
  const int code = vxtest::RunTool(args, &out);
  if (status != nullptr) {
    *status = code;
  }
  return out;
}

std::string Sha256(const fs::path& file) {
  return Tool({"/usr/bin/sha256sum", file.string()}).substr(0, 64);
}

// Files below Dir, relative and sorted; folders are left out.
std::vector<std::string> FilesBelow(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory()) {
      out.push_back(it->path().lexically_relative(dir).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// exiftool's numeric values, keyed "Group1:Tag".
std::map<std::string, std::string> ExifTags(const fs::path& file) {
  const std::string out = Tool({"/usr/bin/exiftool", "-n", "-args", "-a", "-G1", file.string()});
  std::map<std::string, std::string> tags;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end;
    const std::string line = out.substr(start, end - start);
    const size_t eq = line.find('=');
    if (line.size() > 1 && line[0] == '-' && eq != std::string::npos) {
      tags[line.substr(1, eq - 1)] = line.substr(eq + 1);
    }
    start = end + 1;
  }
  return tags;
}

// A picture as convert decodes it: rows of R, G, B bytes.
struct Picture {
  int Width = 0;
  int Height = 0;
  std::string Rgb;
  const unsigned char* At(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(Rgb.data()) + (static_cast<size_t>(y) * Width + x) * 3;
  }
};

// Options go between the file and the output, e.g. a reference made upright and resized.
Picture Decode(const fs::path& file, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"/usr/bin/convert", file.string()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-depth", "8", "ppm:-"});
  const std::string ppm = Tool(args);
  Picture p;
  int maxValue = 0;
  int used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.Width, &p.Height, &maxValue, &used) == 3 &&
      maxValue == 255 &&
      ppm.size() >= static_cast<size_t>(used) + 1 + static_cast<size_t>(p.Width) * p.Height * 3) {
    p.Rgb = ppm.substr(static_cast<size_t>(used) + 1);
  } else {
    p = Picture{};
  }
  return p;
}

bool Yellow(const unsigned char* px) {
  return px[0] > 170 && px[1] > 170 && px[2] < 100;
}
bool Blue(const unsigned char* px) {
  return px[2] > 170 && px[0] < 90 && px[1] < 90;
}

int CountYellow(const Picture& p, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      n += Yellow(p.At(x, y)) ? 1 : 0;
    }
  }
  return n;
}

// Where the card is and how it got there.
enum class CardForm { KernelVfat, FuseFat, Folder };

const char* FormName(CardForm form) {
  switch (form) {
    case CardForm::KernelVfat:
      return "a vfat image loop-mounted by the kernel in a private mount namespace";
    case CardForm::FuseFat:
      return "a vfat image mounted through fusefat in a private mount namespace";
    case CardForm::Folder:
      return "a folder (mounting is not allowed here)";
  }
  return "";
}

bool FileHas(const char* file, const std::string& text) {
  std::ifstream in(file);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.find(text) != std::string::npos;
}

// Root with CAP_SYS_ADMIN gets a mount namespace of its own (this thread and everything it starts),
// in which a FAT image is mounted at Staging; false leaves the caller with a folder to fill.
bool MountCardImage(const fs::path& image, const fs::path& staging, CardForm* form) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  const bool kernelFat = FileHas("/proc/filesystems", "\tvfat\n");
  if (!kernelFat && (access("/usr/bin/fusefat", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0)) {
    return false;
  }
  int status = 0;
  Tool({"/usr/bin/truncate", "-s", "48M", image.string()}, &status);
  if (status == 0) {
    Tool({"/usr/sbin/mkfs.vfat", "-n", "CARD01", image.string()}, &status);
  }
  if (status != 0) {
    return false;
  }
  if (kernelFat) {
    Tool({"/usr/bin/mount", "-o", "loop", image.string(), staging.string()}, &status);
    *form = CardForm::KernelVfat;
  } else {
    Tool({"/usr/bin/fusefat", "-o", "rw+", image.string(), staging.string()}, &status);
    *form = CardForm::FuseFat;
  }
  return status == 0;
}

// Everything the road needs while the program's event loop runs.
struct Road {
  fs::path Work;
  fs::path Install;
  fs::path Media;
  fs::path Staging;
  fs::path Card;
  fs::path Download;
  fs::path Saved;
  CardForm Form = CardForm::Folder;
  std::map<std::string, std::string> CardSums;
  // The copies in the dated folder by name, and their sha256.
  std::map<std::string, std::string> Arrived;
  std::unique_ptr<vxtest::ChildProcess> Agent;
  std::vector<std::string> Dialogs;
  bool SavedThroughWindow = false;
  // The X server the program draws on; empty when it runs offscreen.
  std::string Display;
  bool Grabbed = false;
  vx::TSaveBatchResult SaveResult;
  uint64_t BatchBefore = 0;
  bool Mounted = false;

  // Unmounting ends the FUSE driver and leaves the image whole for fsck.
  void Unmount() {
    if (Mounted) {
      Tool({"/usr/bin/umount", (fs::exists(Card / "DCIM") ? Card : Staging).string()});
      Mounted = false;
      // The FUSE driver writes the card back while it ends, which can be after the unmount returned.
      if (!vxtest::WaitForFusefatToEnd(Work / "card.img")) {
        ADD_FAILURE() << "the fusefat driver never ended after its unmount";
      }
    }
  }
  ~Road() { Unmount(); }
};
Road* gRoad = nullptr;

// A box the program opens in the middle of the road is a finding, not something to wait on forever.
void CloseStrayDialogs() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal->objectName() == "SaveForm") {
    return;
  }
  std::string text = modal->windowTitle().toStdString();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    text += ": " + box->text().toStdString();
  }
  gRoad->Dialogs.push_back(text);
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

vx::TMainForm* MainForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = dynamic_cast<vx::TMainForm*>(w)) {
      return form;
    }
  }
  return nullptr;
}

void InsertCard(Road& r) {
  if (r.Form == CardForm::Folder) {
    fs::rename(r.Staging, r.Card);
  } else {
    ASSERT_EQ(::mount(r.Staging.c_str(), r.Card.c_str(), nullptr, MS_MOVE, nullptr), 0) << strerror(errno);
  }
}

void DriveTheRoad(Road& r) {
  vx::TMainForm* form = MainForm();
  ASSERT_NE(form, nullptr);
  auto* browser = form->findChild<vx::TMultiFrame*>();
  ASSERT_NE(browser, nullptr);
  vx::ThumbnailView& view = browser->ThumbnailViewForTests();

  // The start-up timer has shown the last folder, as it does long before anyone inserts a card.
  ASSERT_TRUE(vxtest::WaitFor([&] { return browser->SelectedFolder() == r.Work.string(); }, 20s))
      << browser->SelectedFolder();

  // 1. The agent watches first; the card arrives after it.
  r.Agent = std::make_unique<vxtest::ChildProcess>(
      std::vector<std::string>{(r.Install / "VantorixAgent").string()});
  ASSERT_TRUE(r.Agent->WaitForOutput("ready", 20s)) << r.Agent->Output();
  InsertCard(r);

  // 2. The second start hands "drive" over; the import runs at once and the browser shows its folder.
  const fs::path dated = r.Download / kDatedFolder;
  bool sawBusy = false;
  const bool imported = vxtest::WaitFor(
      [&] {
        sawBusy = sawBusy || browser->IsBusy();
        return sawBusy && !browser->IsBusy() && browser->SelectedFolder() == dated.string();
      },
      90s);
  if (!imported) {
    std::string found;
    for (const std::string& name : FilesBelow(r.Download)) {
      found += " " + name;
    }
    for (const std::string& box : r.Dialogs) {
      found += "\nbox: " + box;
    }
    FAIL() << "busy seen: " << sawBusy << ", busy now: " << browser->IsBusy() << ", folder "
           << browser->SelectedFolder() << ", downloaded:" << found << "\nagent said: " << r.Agent->Output();
  }
  std::map<std::string, std::string>& arrived = r.Arrived;
  for (const std::string& name : FilesBelow(dated)) {
    arrived[name] = Sha256(dated / name);
  }
  ASSERT_EQ(arrived.size(), 5u) << "in the dated folder";
  std::multiset<std::string> cardSums, arrivedSums;
  for (const auto& [name, sum] : r.CardSums) {
    cardSums.insert(sum);
  }
  for (const auto& [name, sum] : arrived) {
    arrivedSums.insert(sum);
    EXPECT_TRUE(name.rfind("IMG_000", 0) == 0) << name;
  }
  EXPECT_EQ(arrivedSums, cardSums) << "a photo changed or was replaced on the way";
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"}) {
    EXPECT_EQ(arrived.count(name), 1u) << name;
  }
  EXPECT_EQ(FilesBelow(r.Card / "DCIM"), std::vector<std::string>{"100CANON/MVI_0005.MOV"})
      << "left on the card";
  ASSERT_TRUE(vxtest::WaitFor(
      [&] {
        if (view.ItemCount() != 5) {
          return false;
        }
        for (int i = 0; i < 5; ++i) {
          if (!view.IsItemLoaded(i)) {
            return false;
          }
        }
        return true;
      },
      60s))
      << view.ItemCount() << " thumbnails";
  EXPECT_FALSE(browser->IsBusy());
  if (QGuiApplication::platformName() == "xcb") {
    // What the X server shows: each of the five cells holds a picture, not a flat background.
    vxtest::RunEventsFor(700ms);
    const fs::path shot = r.Work / "screen.ppm";
    int grabbed = 0;
    Tool({"/usr/bin/import", "-display", r.Display, "-window", "root", shot.string()}, &grabbed);
    const Picture screen = Decode(shot);
    ASSERT_EQ(grabbed, 0);
    ASSERT_GT(screen.Width, 0);
    for (int i = 0; i < 5; ++i) {
      const QRect cell = view.ItemRect(i);
      const QPoint at = view.viewport()->mapToGlobal(cell.topLeft());
      std::set<int> shades;
      int lit = 0;
      int left = cell.width(), right = -1, top = cell.height(), bottom = -1;
      for (int y = std::max(0, at.y()); y < std::min(screen.Height, at.y() + cell.height()); ++y) {
        for (int x = std::max(0, at.x()); x < std::min(screen.Width, at.x() + cell.width()); ++x) {
          const unsigned char* px = screen.At(x, y);
          if (px[0] + px[1] + px[2] > 30) {
            ++lit;
            left = std::min(left, x - at.x());
            right = std::max(right, x - at.x());
            top = std::min(top, y - at.y());
            bottom = std::max(bottom, y - at.y());
          }
          shades.insert(px[0] << 16 | px[1] << 8 | px[2]);
        }
      }
      EXPECT_GT(lit, cell.width() * cell.height() / 4) << "thumbnail cell " << i << " is dark";
      // Each photo stands as it does upright: the turned one is taller than wide.
      const bool turned = view.ItemPath(i).filename() == "IMG_0003.JPG";
      EXPECT_EQ(bottom - top > right - left, turned)
          << view.ItemPath(i) << " drawn " << (right - left + 1) << " x " << (bottom - top + 1);
      EXPECT_GT(shades.size(), 40u) << "thumbnail cell " << i << " holds no picture";
    }
    r.Grabbed = true;
  }

  // 3. Select all, then save the selection.
  form->activateWindow();
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  vxtest::WaitFor([&] { return browser->SelectedFiles().size() == 5; }, 5s);
  ASSERT_EQ(browser->SelectedFiles().size(), 5u) << "Ctrl+A in the thumbnails";

  vx::TSaveEngine& engine = vx::TSaveEngine::GetSave();
  r.BatchBefore = engine.BatchId();
  // The save window is modal: it is filled in and started from inside its own loop.
  QPushButton* exportButton = nullptr;
  for (QPushButton* b : browser->findChildren<QPushButton*>()) {
    if (b->text() == "Export") {
      exportButton = b;
    }
  }
  ASSERT_NE(exportButton, nullptr);
  const std::string wrong = vxtest::AnswerModal<vx::TSaveForm>(
      [&] { exportButton->click(); },
      [&r](vx::TSaveForm& shown) {
        QWidget* window = &shown;
        auto check = [window](const char* name) {
          if (auto* box = window->findChild<QAbstractButton*>(name)) {
            box->setChecked(true);
          }
        };
        auto choose = [window](const char* name, const QString& text) {
          if (auto* box = window->findChild<QComboBox*>(name)) {
            box->setCurrentIndex(box->findText(text));
          }
        };
        auto number = [window](const char* name, int value) {
          if (auto* box = window->findChild<QSpinBox*>(name)) {
            box->setValue(value);
          }
        };
        check("SelectedBox");
        check("ConvertBox");
        choose("ImageFormatBox", "JPEG");
        check("ResizeBox");
        choose("SizeTypeEdit", "percent");
        number("WidthEdit", 50);
        number("HeightEdit", 50);
        check("KRatioBox");
        check("WatermarkBox");
        choose("TemplatesBox", "Road");
        check("SaveToBox");
        if (auto* edit = window->findChild<QLineEdit*>("SaveEdit")) {
          edit->setText(QString::fromStdString(r.Saved.string()));
        }
        if (auto* start = window->findChild<QAbstractButton*>("StartButton")) {
          r.SavedThroughWindow = true;
          start->click();
        }
      },
      "save window");
  ASSERT_EQ(wrong, "");
  ASSERT_TRUE(r.SavedThroughWindow) << "the save window did not come up";
  ASSERT_TRUE(vxtest::WaitFor(
      [&] { return engine.BatchId() != r.BatchBefore && !engine.Running() && !browser->IsBusy(); }, 90s))
      << "the save never ended";
  r.SaveResult = engine.LastResult();
}

// Runs once the application object exists: the road starts from the event loop, and the program
// ends after it whatever happened on the way.
void ScheduleRoad() {
  QTimer::singleShot(0, [] {
    auto* watchdog = new QTimer(qApp);
    QObject::connect(watchdog, &QTimer::timeout, [] { CloseStrayDialogs(); });
    watchdog->start(300);
    DriveTheRoad(*gRoad);
    watchdog->stop();
    if (gRoad->Agent) {
      kill(gRoad->Agent->Pid(), SIGTERM);
      gRoad->Agent->Wait(5s);
    }
    QCoreApplication::quit();
  });
}

void WriteSettings(const vxtest::TempHome& home, const Road& r) {
  const fs::path data = home.ConfigDir() / "Vantorix";
  fs::create_directories(data / "Templates");
  vxtest::WriteFile(data / "Options.ini",
                    "[Vantorix Options]\n"
                    "CheckUpdatesOnStartup=False\n"
                    "FirstStart=False\n"
                    "Maximized=False\n"
                    "LastFolder=" +
                        r.Work.string() +
                        "\n"
                        "SaveImagesFolder=" +
                        r.Saved.string() +
                        "\n"
                        "ReplaceOriginal=False\n"
                        "ConvertImages=True\n"
                        "SaveFormat=0\n"
                        "JpegQuality=90\n"
                        "Resize=True\n"
                        "ResizeSizeMode=1\n"
                        "ResizeWidth=50\n"
                        "ResizeHeight=50\n"
                        "ResizeKeepRatio=True\n"
                        "[Agent Options]\n"
                        "DetectFlash=True\n"
                        "DetectCamera=False\n"
                        "[CARD01]\n"
                        "ImportAutomatically=True\n"
                        "CreateSubfolder=True\n"
                        "SubfolderDate=True\n"
                        "DeleteAfterImport=True\n"
                        "DownloadPath=" +
                        r.Download.string() + "/\n");
  // Blue lines along both diagonals under a yellow text in the lower-right corner.
  vxtest::WriteFile(data / "Templates" / "Road.vwt",
                    "[General]\n"
                    "WatermarkNum=2\n"
                    "[Watermark0]\n"
                    "WatermarkType=2\n"
                    "LiColor=16711680\n"
                    "LiOpasity=255\n"
                    "LiECenterX=0\n"
                    "LiECenterY=0\n"
                    "LiThickness=12\n"
                    "LiAngle=0\n"
                    "LiBlending=0\n"
                    "[Watermark1]\n"
                    "WatermarkType=0\n"
                    "PositionZone=3\n"
                    "PosX=20\n"
                    "PosY=20\n"
                    "Text=ROAD\n"
                    "FontName=DejaVu Sans\n"
                    "FontSize=80\n"
                    "FontColor=65535\n"
                    "TextBlending=0\n"
                    "TextBlur=0\n"
                    "TextOpasity=255\n"
                    "Shadow=False\n");
}

void CheckSavedPhoto(const Road& r, const std::string& photo, const fs::path& source, const fs::path& saved,
                     const std::map<std::string, std::string>& sourceTags) {
  SCOPED_TRACE(photo + " saved as " + saved.string());
  const bool turned = photo == kTurnedPhoto;
  const int w = turned ? 1000 : 1500;
  const int h = turned ? 1500 : 1000;
  EXPECT_EQ(Tool({"/usr/bin/identify", "-format", "%m %w %h", saved.string()}),
            "JPEG " + std::to_string(w) + " " + std::to_string(h));
  auto tags = ExifTags(saved);
  EXPECT_EQ(tags["IFD0:Orientation"], "1");
  for (const char* key : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal", "Nikon:ColorMode"}) {
    EXPECT_FALSE(sourceTags.at(key).empty()) << key;
    EXPECT_EQ(tags[key], sourceTags.at(key)) << key;
  }
  const fs::path thumb = r.Work / "thumb-check.jpg";
  vxtest::WriteFile(thumb, Tool({"/usr/bin/exiftool", "-b", "-ThumbnailImage", saved.string()}));
  EXPECT_EQ(Tool({"/usr/bin/identify", "-format", "%w", thumb.string()}), "160") << "EXIF thumbnail";

  const Picture p = Decode(saved);
  ASSERT_EQ(p.Width, w);
  ASSERT_EQ(p.Height, h);
  // The watermark text in the lower-right corner, and none of its colour where the photo has no watermark.
  EXPECT_GT(CountYellow(p, w * 6 / 10, h * 8 / 10, w, h), 300) << "no yellow text in the lower-right corner";
  EXPECT_EQ(CountYellow(p, 0, 0, w * 4 / 10, h * 2 / 10), 0) << "yellow where no text is";
  // The lines along both diagonals, the photo's own grey between them.
  for (double t : {0.15, 0.3, 0.45, 0.6, 0.75}) {
    const int y = static_cast<int>(t * (h - 1));
    const int x = static_cast<int>(t * (w - 1));
    EXPECT_TRUE(Blue(p.At(x, y))) << "falling diagonal at " << x << "," << y;
    EXPECT_TRUE(Blue(p.At(w - 1 - x, y))) << "rising diagonal at " << (w - 1 - x) << "," << y;
  }
  const unsigned char* between = p.At(w / 2, h / 10);
  EXPECT_FALSE(Blue(between) || Yellow(between)) << "the top middle is the photo's own";
  // Between the lines at the top the photo is its source, upright: ImageMagick turns and shrinks it.
  const Picture reference =
      Decode(source, {"-auto-orient", "-resize", std::to_string(w) + "x" + std::to_string(h) + "!"});
  ASSERT_EQ(reference.Width, w);
  ASSERT_EQ(reference.Height, h);
  double difference = 0;
  int64_t samples = 0;
  for (int y = h / 50; y < h / 8; ++y) {
    for (int x = w * 4 / 10; x < w * 6 / 10; ++x) {
      for (int c = 0; c < 3; ++c) {
        difference += std::abs(int{p.At(x, y)[c]} - int{reference.At(x, y)[c]});
        ++samples;
      }
    }
  }
  EXPECT_LT(difference / static_cast<double>(samples), 6.0) << "not the source's picture, upright";
}

TEST(CardRoad, FromTheAgentToWatermarkedCopies) {
  vxtest::TempHome home;
  Road r;
  gRoad = &r;
  r.Work = home.Home() / "road";
  r.Install = r.Work / "install";
  r.Media = r.Work / "media";
  r.Staging = r.Work / "staging";
  r.Card = r.Media / "CARD01";
  r.Download = home.Home() / "download";
  r.Saved = home.Home() / "saved";
  fs::create_directories(r.Install);
  fs::create_directories(r.Media);
  fs::create_directories(r.Staging);

  // The programs as installed: the agent starts the "Vantorix" in its own folder.
  fs::copy_file(vxtest::BinaryDir() / "VantorixAgent", r.Install / "VantorixAgent");
  fs::copy_file(vxtest::BinaryDir() / "Vantorix", r.Install / "Vantorix");

  const bool mounted = MountCardImage(r.Work / "card.img", r.Staging, &r.Form);
  if (!mounted) {
    r.Form = CardForm::Folder;
  } else {
    r.Mounted = true;
    fs::create_directories(r.Card);
  }
  std::printf("[ road     ] the card is %s\n", FormName(r.Form));
  std::fflush(stdout);
  int status = 0;
  const std::string made = Tool(
      {"/bin/sh", (vxtest::SourceDir() / "tests/fixtures/road/make-card.sh").string(), r.Staging.string()},
      &status);
  ASSERT_EQ(status, 0) << made;
  std::map<std::string, std::map<std::string, std::string>> sourceTags;
  for (const std::string& photo : kPhotos) {
    r.CardSums[photo] = Sha256(r.Staging / "DCIM" / photo);
    sourceTags[photo] = ExifTags(r.Staging / "DCIM" / photo);
  }

  WriteSettings(home, r);
  setenv("VANTORIX_VOLUME_SOURCE",
         ((r.Form == CardForm::Folder ? "folders-in:" : "mounts-under:") + r.Media.string()).c_str(), 1);
  setenv("VANTORIX_CAMERA_SOURCE", "none", 1);
  setenv("VANTORIX_UPDATE_HOST", "http://127.0.0.1:9", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vx::SetImportTodayForTests([] { return kImportDay; });
  // On an X server of its own where Xvfb is installed, so that the screen can be grabbed.
  vxtest::OwnXvfb server;
  r.Display = server.Display();
  if (!r.Display.empty()) {
    setenv("DISPLAY", r.Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  vxtest::DriveAtProgramStart drive(ScheduleRoad);
  char name[] = "Vantorix";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(VantorixProgramMain(1, argv), 0);
  r.Agent.reset();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("DISPLAY");
  std::printf("[ road     ] %s\n",
              r.Grabbed ? "the thumbnails grabbed from Xvfb" : "offscreen (no Xvfb here): no screen grab");

  EXPECT_EQ(r.Dialogs, std::vector<std::string>{}) << "boxes opened on the road";
  if (!::testing::Test::HasFatalFailure()) {
    std::printf("[ road     ] saved through %s\n",
                r.SavedThroughWindow ? "the save window" : "the save engine directly");
    EXPECT_EQ(r.SaveResult.Files, 5);
    EXPECT_EQ(r.SaveResult.Failed, 0);
    EXPECT_FALSE(r.SaveResult.Cancelled);
    // Named after their sources (the copies in the dated folder), with the extension of JPEG.
    std::vector<std::string> expected;
    for (const auto& [name, sum] : r.Arrived) {
      expected.push_back(fs::path(name).stem().string() + ".jpg");
    }
    EXPECT_EQ(FilesBelow(r.Saved), expected);
    for (const std::string& photo : kPhotos) {
      // Each photo under the name its copy got (one IMG_0001 is numbered).
      std::string copy;
      for (const auto& [name, sum] : r.Arrived) {
        if (sum == r.CardSums[photo]) {
          copy = name;
        }
      }
      if (copy.empty()) {
        ADD_FAILURE() << "no copy of " << photo;
        continue;
      }
      CheckSavedPhoto(r, photo, r.Download / kDatedFolder / copy,
                      r.Saved / (fs::path(copy).stem().string() + ".jpg"), sourceTags[photo]);
    }
  }

  if (r.Mounted) {
    r.Unmount();
    int fsck = 0;
    Tool({"/usr/sbin/fsck.vfat", "-n", (r.Work / "card.img").string()}, &fsck);
    EXPECT_EQ(fsck, 0) << "the card's FAT after the import";
  }
  vx::SetImportTodayForTests({});
  gRoad = nullptr;
}

}  // namespace

namespace {

// Everything a photo of the card can be found as: its place on the card, or a copy under any name below
// the download folder; no file there holds anything but a whole photo.
std::string CheckNothingLost(const std::map<std::string, std::string>& originals, const fs::path& card,
                             const fs::path& download) {
  std::string bad;
  std::multiset<std::string> copies;
  for (const std::string& name : FilesBelow(download)) {
    if (fs::path(name).filename().string().rfind('.', 0) == 0) {
      continue;  // a copy in progress under a hidden name
    }
    const std::string sum = Sha256(download / name);
    copies.insert(sum);
    bool whole = false;
    for (const auto& [photo, original] : originals) {
      whole = whole || original == sum;
    }
    if (!whole) {
      bad += "broken copy " + name + "\n";
    }
  }
  for (const auto& [photo, sum] : originals) {
    const fs::path onCard = card / "DCIM" / photo;
    const bool kept = fs::exists(onCard) && Sha256(onCard) == sum;
    if (!kept && copies.count(sum) == 0) {
      bad += "lost " + photo + "\n";
    }
    if (fs::exists(onCard) && !kept) {
      bad += "changed on the card " + photo + "\n";
    }
  }
  return bad;
}

// Waits until the card holds no photo, or nothing has changed for a while (the program may be asking
// whether to replace a copy a killed run left behind).
void WaitForQuiet(const fs::path& card, const fs::path& download, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto state = [&] {
    std::vector<std::string> all = FilesBelow(card);
    for (const std::string& name : FilesBelow(download)) {
      std::error_code ec;
      all.push_back(name + ":" + std::to_string(fs::file_size(download / name, ec)));
    }
    return all;
  };
  auto last = state();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    auto now = state();
    if (!now.empty() && now.front() == "DCIM/100CANON/MVI_0005.MOV" && FilesBelow(card).size() == 1) {
      return;
    }
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since > 3s) {
      return;
    }
  }
}

TEST(CardRoad, MainProgramKilledDuringTheCopyLosesNoPhoto) {
  vxtest::TempHome home;
  const fs::path work = home.Home() / "road";
  const fs::path media = work / "media";
  const fs::path card = media / "CARD01";
  const fs::path master = work / "master";
  const fs::path download = home.Home() / "download";
  fs::create_directories(media);
  fs::create_directories(master / "DCIM" / "100CANON");
  fs::create_directories(master / "DCIM" / "101CANON");
  Road settings;
  settings.Work = work;
  settings.Download = download;
  settings.Saved = home.Home() / "saved";
  WriteSettings(home, settings);

  // Larger photos: the copy takes long enough to be cut anywhere.
  std::map<std::string, std::string> originals;
  std::mt19937 rng(2026);
  for (const std::string& photo :
       {std::string("100CANON/IMG_0001.JPG"), std::string("100CANON/IMG_0002.JPG"),
        std::string("100CANON/IMG_0003.JPG"), std::string("100CANON/IMG_0004.JPG"),
        std::string("101CANON/IMG_0001.JPG"), std::string("101CANON/IMG_0006.JPG")}) {
    std::string bytes(12 << 20, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(rng());
    }
    vxtest::WriteFile(master / "DCIM" / photo, bytes);
    originals[photo] = Sha256(master / "DCIM" / photo);
  }
  vxtest::WriteFile(master / "DCIM" / "100CANON" / "MVI_0005.MOV", "movie");

  setenv("VANTORIX_VOLUME_SOURCE", ("folders-in:" + media.string()).c_str(), 1);
  setenv("VANTORIX_CAMERA_SOURCE", "none", 1);
  setenv("VANTORIX_UPDATE_HOST", "http://127.0.0.1:9", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string program = (vxtest::BinaryDir() / "Vantorix").string();
  // The copy is fast: a random point is a random number of files seen below the download folder,
  // then a random few microseconds more.
  std::uniform_int_distribution<int> filesSeen(1, 6);
  std::uniform_int_distribution<int> extraMicroseconds(0, 3000);
  int stalled = 0;
  int cut = 0;
  std::string states;
  for (int run = 0; run < 10; ++run) {
    fs::remove_all(card);
    fs::remove_all(download);
    fs::copy(master, card, fs::copy_options::recursive);
    const size_t seen = static_cast<size_t>(filesSeen(rng));
    const int delay = extraMicroseconds(rng);
    {
      vxtest::ChildProcess first({program, "drive", card.string()});
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (FilesBelow(download).size() < seen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200us);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      first.Kill(SIGKILL);
      first.Wait(10s);
    }
    // Cut in the middle: some of the card already below the download folder, some still on the card.
    const size_t onCard = FilesBelow(card).size();
    const size_t below = FilesBelow(download).size();
    cut += onCard > 1 && below > 0 ? 1 : 0;
    states += " " + std::to_string(below) + "/" + std::to_string(onCard - 1);
    {
      vxtest::ChildProcess again({program, "drive", card.string()});
      WaitForQuiet(card, download, 60s);
      again.Kill(SIGKILL);
      again.Wait(10s);
    }
    if (FilesBelow(card) != std::vector<std::string>{"DCIM/100CANON/MVI_0005.MOV"}) {
      ++stalled;
    }
    EXPECT_EQ(CheckNothingLost(originals, card, download), "")
        << "run " << run << ", killed " << delay << " us after " << seen << " files";
  }
  // Files below the download folder / photos left on the card when each run was killed.
  std::printf(
      "[ road     ] 10 imports killed with SIGKILL (copied/left:%s), %d cut in the middle, then repeated; "
      "%d repeats stopped at a question\n",
      states.c_str(), cut, stalled);
  EXPECT_GT(cut, 0) << "no kill landed during a copy";
}

}  // namespace
