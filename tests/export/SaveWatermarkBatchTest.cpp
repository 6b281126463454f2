// Batches with watermarks: drawn before the quick fixes, so they turn with the photo and the
// adjustments apply over them; and many threads write exactly what one thread writes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <chrono>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "imaging/buffer/BandRunner.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/CpuBound.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TestPictures.h"
#include "watermarks/render/WatermarkDraw.h"

namespace vxtest {
namespace {

// Fonts need a GUI application.
class GuiApp {
 public:
  GuiApp() {}

 private:
  vxtest::OwnApplication<QGuiApplication> app_;
};

struct Rgb {
  int r, g, b;
};

Rgb PixelAt(vx::TVxBitmap& image, int x, int y) {
  const uint8_t* p = image.GetScanLine(y) + x * 3;
  return {p[2], p[1], p[0]};
}

// A red 20 x 10 logo in the top-left corner of a grey 200 x 100 photo, turned 90 degrees with the blue
// channel raised: the logo ends in the bottom-left corner of the 100 x 200 result, blue raised over it.
TEST(SaveWatermarkBatch, WatermarkTurnsWithThePhotoAndAdjustmentsApplyOverIt) {
  GuiApp app;
  SaveHarness h;
  const fs::path photo = h.home.Home() / "grey.png";
  const fs::path logo = h.home.Home() / "logo.png";
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "200x100", "xc:rgb(128,128,128)", photo.string()}), 0);
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "20x10", "xc:rgb(255,0,0)", logo.string()}), 0);
  h.Options().SetSaveImagesFolder((h.home.Home() / "out").string());
  h.Options().SetConvertImages(true);
  h.Options().SetSavingFormat(vx::ifPNG);

  vx::TWatermarkOptions w;
  w.WatermarkType = vx::wtLogo;
  w.PositionZone = vx::wpLeftTop;
  w.LPath = logo.string();
  w.LScale = 100;
  w.LOpasity = 256;
  vx::TRenderOptions r;
  r.RotationAngle = 90;
  r.BChannel = 60;
  ASSERT_TRUE(h.engine->SaveFile(photo.string(), r, false, {w}));
  h.RunToEnd();
  ASSERT_EQ(h.results.back().Failed, 0);

  vx::TVxBitmap out;
  auto io = vx::TImageIO::CreateFromBitmap(&out);
  io->LoadFromFile(h.home.Home() / "out/grey.png");
  ASSERT_FALSE(io->Aborting());
  ASSERT_EQ(out.Width(), 100);
  ASSERT_EQ(out.Height(), 200);
  const Rgb corner = PixelAt(out, 2, 197);
  const Rgb inner = PixelAt(out, 7, 182);
  const Rgb grey = PixelAt(out, 50, 100);
  const Rgb top = PixelAt(out, 2, 2);
  for (const Rgb& logoPixel : {corner, inner}) {
    EXPECT_EQ(logoPixel.r, 255);
    EXPECT_EQ(logoPixel.g, 0);
    EXPECT_GT(logoPixel.b, 30) << "the adjustment did not reach the watermark";
  }
  EXPECT_EQ(grey.r, 128);
  EXPECT_GT(grey.b, grey.r + 30);
  EXPECT_EQ(top.r, grey.r) << "the logo stayed where the photo's top-left corner was";
  // Just past the turned logo the photo shows again.
  EXPECT_EQ(PixelAt(out, 12, 197).r, 128);
  EXPECT_EQ(PixelAt(out, 2, 177).r, 128);
}

// 32 camera photos with a text, a lines and a logo watermark, resized and saved as JPEG by eight
// threads, are byte for byte what one thread writes (also run under ThreadSanitizer).
TEST(SaveWatermarkBatch, EightThreadsWriteWhatOneThreadWrites) {
  GuiApp app;
  SaveHarness h;
  const fs::path src = h.home.Home() / "src";
  fs::create_directories(src);
  std::vector<std::string> photos;
  for (int i = 0; i < 4; ++i) {
    MakeCameraJpeg(src / ("base" + std::to_string(i) + ".jpg"), 480 - 40 * i, 360, 1 + 5 * (i % 2), i + 1);
  }
  for (int i = 0; i < 32; ++i) {
    const fs::path p = src / ("IMG_" + std::to_string(i) + ".JPG");
    fs::copy_file(src / ("base" + std::to_string(i % 4) + ".jpg"), p);
    photos.push_back(p.string());
  }
  const fs::path logo = h.home.Home() / "logo.png";
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "60x30", "gradient:yellow-blue", logo.string()}), 0);
  vx::TWatermarkOptions text;
  text.WatermarkType = vx::wtText;
  text.PositionZone = vx::wpRightBottom;
  text.PosX = 10;
  text.PosY = 10;
  text.Text = "Vantorix";
  text.TextFont.Name = "DejaVu Sans";
  text.TextFont.Size = 30;
  text.TextFont.Color = vx::RGBColor(255, 255, 0);
  text.TextOpasity = 200;
  text.TextBlur = 5;
  text.Shadow = true;
  text.SOffsetX = 2;
  text.SOffsetY = 2;
  text.SBlur = 20;
  text.SOpasity = 160;
  vx::TWatermarkOptions lines;
  lines.WatermarkType = vx::wtLines;
  lines.LinesColor = vx::RGBColor(200, 200, 200);
  lines.LinesOpasity = 60;
  lines.LinesThickness = 12;
  lines.LinesECenterX = 24;
  lines.LinesECenterY = 13;
  vx::TWatermarkOptions picture;
  picture.WatermarkType = vx::wtLogo;
  picture.PositionZone = vx::wpCenter;
  picture.LPath = logo.string();
  picture.LScale = 150;
  picture.LOpasity = 180;
  const vx::TWatermarksArray watermarks{lines, picture, text};

  h.Options().SetConvertImages(true);
  h.Options().SetSavingFormat(vx::ifJpeg);
  h.Options().SetJpegQuality(85);
  h.Options().SetResize(true);
  h.Options().SetResizeKeepRatio(true);
  h.Options().SetResizeWidth(300);
  h.Options().SetResizeHeight(300);
  // Threads 0 stands for one thread without watermarks.
  std::map<int, std::map<std::string, std::string>> runs;
  for (int threads : {1, 8, 0}) {
    vx::platform::SetProcessorCountForTests(threads == 0 ? 1 : threads);
    const fs::path out = h.home.Home() / ("out" + std::to_string(threads));
    h.Options().SetSaveImagesFolder(out.string());
    vx::TRenderOptions fixes;
    fixes.Brightness = 10;
    fixes.Sharpness = 20;
    ASSERT_TRUE(
        h.engine->SaveFiles(photos, fixes, false, threads == 0 ? vx::TWatermarksArray{} : watermarks));
    h.RunToEnd();
    ASSERT_EQ(h.results.back().Failed, 0);
    // What the batch kept for its next photo goes with it.
    EXPECT_EQ(vx::WatermarkDrawCacheBytes(), 0u);
    for (const std::string& name : FolderNames(out)) {
      runs[threads][name] = ReadFile(out / name);
    }
  }
  vx::platform::SetProcessorCountForTests(std::nullopt);
  ASSERT_EQ(runs[1].size(), 32u);
  ASSERT_EQ(runs[8].size(), 32u);
  for (const auto& [name, bytes] : runs[1]) {
    EXPECT_TRUE(runs[8][name] == bytes) << name;
    EXPECT_FALSE(runs[0][name] == bytes) << name << ": no watermark drawn";
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The hostile shared templates: each batch either refuses before it starts or finishes within a bound on
// its processor time, in a child process whose peak memory stays under 1 GB.
struct HostileRun {
  int exitCode = -1;
  double cpuSeconds = 0;
  long peakKilobytes = 0;
};

HostileRun RunHostile(const std::function<int()>& Body) {
  HostileRun run;
  pid_t child = fork();
  if (child == 0) {
    // Pool threads an earlier test started in this process did not come through the fork.
    vx::SetBandThreadsFailForTests(true);
    // A runaway batch is stopped well before a test's own timeout.
    CapChildCpu(std::chrono::seconds(250));
    _exit(Body());
  }
  if (child < 0) {
    return run;
  }
  const ChildEnd end = WaitChildBounded(child, std::chrono::seconds(250));
  if (!end.Reaped) {
    return run;
  }
  const rusage& usage = end.Usage;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakKilobytes = usage.ru_maxrss;
  run.exitCode = WIFEXITED(end.Status) ? WEXITSTATUS(end.Status)
                                       : 100 + (WIFSIGNALED(end.Status) ? WTERMSIG(end.Status) : 0);
  return run;
}

vx::TWatermarkOptions LongText(int Index) {
  vx::TWatermarkOptions o;
  o.WatermarkType = vx::wtText;
  std::string text;
  while (text.size() < 1024) {
    text += "Shared template text " + std::to_string(Index) + ", ";
  }
  text.resize(1024);
  o.Text = text;
  o.TextFont.Name = "DejaVu Sans";
  o.TextFont.Size = 500;
  o.TextBlur = 30;
  o.Shadow = true;
  o.SBlur = 40;
  o.PositionZone = Index % 2 == 0 ? vx::wpCenter : vx::wpLeftBottom;
  o.PosX = -37 * Index;
  return o;
}

TEST(SaveWatermarkHostile, HugeTemplatesFinishOrAreRefusedWithinBounds) {
  TempDir dir;
  const fs::path logo = dir.Path() / "huge-logo.png";
  // 20,000 x 20,000 grey pixels, compressed a row at a time.
  ASSERT_EQ(WriteHugeGreyPng(logo), 0);
  std::string size;
  // ImageMagick's policy refuses pictures this large; Pillow reads the header.
  ASSERT_EQ(RunArgs({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nImage.MAX_IMAGE_PIXELS = None\n"
                     "print('%dx%d' % Image.open(sys.argv[1]).size, end='')",
                     logo.string()},
                    &size),
            0);
  ASSERT_EQ(size, "20000x20000");

  vx::TWatermarksArray one{LongText(0)};
  vx::TWatermarksArray many;
  for (int i = 0; i < 256; ++i) {
    many.push_back(LongText(i));
  }
  vx::TWatermarkOptions huge;
  huge.WatermarkType = vx::wtLogo;
  huge.LPath = logo.string();
  huge.LScale = 500;
  struct Case {
    const char* name;
    vx::TWatermarksArray watermarks;
    bool refused;
  } cases[] = {
      {"one long text", one, false}, {"256 long texts", many, false}, {"huge logo at 500 %", {huge}, true}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostileRun run = RunHostile([&] {
      GuiApp app;
      SaveHarness h;
      const fs::path src = h.home.Home() / "src";
      const fs::path out = h.home.Home() / "out";
      fs::create_directories(src);
      std::vector<std::string> photos;
      for (int i = 0; i < 2; ++i) {
        MakeCameraJpeg(src / ("IMG_" + std::to_string(i) + ".jpg"), 640, 480, 1, i + 1);
        photos.push_back((src / ("IMG_" + std::to_string(i) + ".jpg")).string());
      }
      h.Options().SetSaveImagesFolder(out.string());
      h.Options().SetConvertImages(true);
      h.Options().SetSavingFormat(vx::ifPNG);
      try {
        if (!h.engine->SaveFiles(photos, vx::TRenderOptions{}, false, c.watermarks)) {
          return 10;
        }
      } catch (const std::runtime_error& e) {
        // Refused before anything started, naming the logo.
        const bool named = std::string(e.what()).find("huge-logo.png") != std::string::npos;
        return named && !fs::exists(out) && !h.engine->Running() ? 20 : 21;
      }
      h.RunToEnd();
      if (h.results.size() != 1 || h.results[0].Failed != 0) {
        return 11;
      }
      // Both photos saved, with the lettering burnt in.
      for (int i = 0; i < 2; ++i) {
        std::string diff;
        RunArgs({"/usr/bin/compare", "-metric", "AE", (src / ("IMG_" + std::to_string(i) + ".jpg")).string(),
                 (out / ("IMG_" + std::to_string(i) + ".png")).string(), "null:"},
                &diff);
        if (!fs::exists(out / ("IMG_" + std::to_string(i) + ".png")) || diff == "0") {
          return 12;
        }
      }
      return 0;
    });
    std::cout << c.name << ": " << run.cpuSeconds << " s of processor time, peak " << run.peakKilobytes / 1024
              << " MB\n";
    EXPECT_EQ(run.exitCode, c.refused ? 20 : 0);
    EXPECT_LT(run.peakKilobytes, 1024L * 1024) << "peak kilobytes";
    EXPECT_LT(run.cpuSeconds, 200.0);
  }
}

}  // namespace
}  // namespace vxtest
