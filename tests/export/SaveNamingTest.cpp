// Where and how each kind of batch writes a photo, checked by identify, djpeg and exiftool: the
// conversions, keep format and replace at quality 80 with the EXIF block describing the saved photo,
// and the numbered names that keep a batch from writing one target twice or over its own sources.
#include <fstream>

#include "tests/export/SaveTestSupport.h"

namespace vxtest {
namespace {

// What exiftool -validate may report about a block we write, each with the reason it is written so.
const std::vector<std::string> kAllowedWarnings = {
    "Missing required JPEG ExifIFD tag 0x9101 ComponentsConfiguration",  // not a field we carry
    "is not allowed in JPEG",  // the thumbnail is an old-style JPEG page with its strip tags
};

std::vector<std::string> UnexpectedValidation(const fs::path& File) {
  const auto tags = ExifTags(File, {"-validate", "-warning", "-error"});
  std::vector<std::string> bad;
  const auto summary = tags.find("ExifTool:Validate");
  if (summary == tags.end() || summary->second.find("rror") != std::string::npos) {
    bad.push_back("summary: " + (summary == tags.end() ? std::string("none") : summary->second));
  }
  if (const auto e = tags.find("ExifTool:Error"); e != tags.end()) {
    bad.push_back("error: " + e->second);
  }
  if (const auto w = tags.find("ExifTool:Warning"); w != tags.end()) {
    size_t start = 0;
    while (start < w->second.size()) {
      size_t end = w->second.find('\n', start);
      end = end == std::string::npos ? w->second.size() : end;
      const std::string line = w->second.substr(start, end - start);
      bool allowed = false;
      for (const std::string& a : kAllowedWarnings) {
        allowed = allowed || line.find(a) != std::string::npos;
      }
      if (!allowed) {
        bad.push_back("warning: " + line);
      }
      start = end + 1;
    }
  }
  return bad;
}

// A JPEG written by the batch: the camera's fields and maker note kept, upright, its EXIF size the
// saved size, a new 160-pixel thumbnail, valid by exiftool, decoded by djpeg.
void ExpectCameraJpeg(const fs::path& File, int Width, int Height, int Quality) {
  SCOPED_TRACE(File.string());
  EXPECT_EQ(Identify(File), "JPEG " + std::to_string(Width) + " " + std::to_string(Height) + " " +
                                std::to_string(Quality));
  std::string pnm;
  EXPECT_EQ(RunArgs({"/usr/bin/djpeg", "-pnm", File.string()}, &pnm), 0);
  EXPECT_EQ(pnm.rfind("P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n", 0), 0u);
  auto tags = ExifTags(File);
  EXPECT_EQ(tags["IFD0:Make"], "NIKON");
  EXPECT_EQ(tags["IFD0:Model"], "Vantorix Z");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2026:05:04 03:02:01");
  EXPECT_EQ(tags["IFD0:Orientation"], "1");
  EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], std::to_string(Width));
  EXPECT_EQ(tags["ExifIFD:ExifImageHeight"], std::to_string(Height));
  EXPECT_EQ(tags["Nikon:ColorMode"], "Hello maker") << "maker note lost";
  std::string thumb;
  EXPECT_EQ(RunArgs({"/usr/bin/exiftool", "-b", "-ThumbnailImage", File.string()}, &thumb), 0);
  const fs::path thumbFile = File.parent_path() / ".thumb-check.jpg";
  WriteFile(thumbFile, thumb);
  const std::string id = Identify(thumbFile);
  EXPECT_EQ(id.rfind("JPEG 160 ", 0), 0u) << id;
  fs::remove(thumbFile);
  for (const std::string& line : UnexpectedValidation(File)) {
    ADD_FAILURE() << line;
  }
}

class SaveNaming : public ::testing::Test {
 protected:
  void SetUp() override {
    src = h.home.Home() / "photos";
    out = h.home.Home() / "out";
    fs::create_directories(src);
    // Turned by its orientation: 600 x 400 as stored, 400 x 600 upright.
    MakeCameraJpeg(src / "IMG_1.JPG", 600, 400, 6);
    h.Options().SetSaveImagesFolder(out.string());
    h.Options().SetResize(false);
  }

  void Save(const std::vector<std::string>& files) {
    ASSERT_TRUE(h.engine->SaveFiles(files, std::string()));
    h.RunToEnd();
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back().Failed, 0);
  }

  SaveHarness h;
  fs::path src;
  fs::path out;
};

TEST_F(SaveNaming, ConversionToEachFormat) {
  struct Case {
    vx::TSaveImageFormat format;
    const char* name;
    const char* identify;
  };
  const std::vector<Case> table = {
      {vx::ifPNG, "IMG_1.png", "PNG 400 600 "},   {vx::ifGif, "IMG_1.gif", "GIF 400 600 "},
      {vx::ifTIFF, "IMG_1.tif", "TIFF 400 600 "}, {vx::ifPSD, "IMG_1.psd", "PSD 400 600 "},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    h.Options().SetConvertImages(true);
    h.Options().SetSavingFormat(c.format);
    Save({(src / "IMG_1.JPG").string()});
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{c.name});
    EXPECT_EQ(Identify(out / c.name).rfind(c.identify, 0), 0u) << Identify(out / c.name);
    if (c.format == vx::ifPNG) {
      EXPECT_EQ(ExifTags(out / c.name).count("IFD0:Make"), 0u) << "no EXIF in PNG";
    }
  }
  fs::remove_all(out);
  h.Options().SetSavingFormat(vx::ifJpeg);
  h.Options().SetJpegQuality(90);
  Save({(src / "IMG_1.JPG").string()});
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{"IMG_1.jpg"});
  ExpectCameraJpeg(out / "IMG_1.jpg", 400, 600, 90);
}

TEST_F(SaveNaming, KeepFormatAndReplaceWriteQuality80WithTheirEXIF) {
  h.Options().SetConvertImages(false);
  Save({(src / "IMG_1.JPG").string()});
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{"IMG_1.JPG"});
  ExpectCameraJpeg(out / "IMG_1.JPG", 400, 600, 80);

  h.Options().SetReplaceOriginalImages(true);
  Save({(src / "IMG_1.JPG").string()});
  // One rename over the original: no temporary file is left beside it.
  EXPECT_EQ(FolderNames(src), std::vector<std::string>{"IMG_1.JPG"});
  ExpectCameraJpeg(src / "IMG_1.JPG", 400, 600, 80);
}

// IMG_1.JPG and IMG_1.PNG converted to JPEG both want IMG_1.jpg: the later one in the list gets a
// numbered name, and each target holds its own photo.
TEST_F(SaveNaming, TwoPhotosWantingOneTarget) {
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue", (src / "IMG_1.PNG").string()}), 0);
  h.Options().SetConvertImages(true);
  h.Options().SetSavingFormat(vx::ifJpeg);
  vx::platform::SetProcessorCountForTests(2);
  Save({(src / "IMG_1.JPG").string(), (src / "IMG_1.PNG").string()});
  vx::platform::SetProcessorCountForTests(std::nullopt);
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"IMG_1.jpg", "IMG_1_1.jpg"}));
  EXPECT_EQ(Identify(out / "IMG_1.jpg").rfind("JPEG 400 600", 0), 0u);
  EXPECT_EQ(Identify(out / "IMG_1_1.jpg").rfind("JPEG 64 48", 0), 0u);
}

// Outside replace mode a batch never writes over one of its sources: keep format into the photos' own
// folder, and a conversion whose target is another photo of the batch.
TEST_F(SaveNaming, NeverOverwritesItsOwnSources) {
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue", (src / "IMG_1.png").string()}), 0);
  MakeCameraJpeg(src / "IMG_1.jpg", 80, 60, 1, 2);
  const std::string before1 = ReadFile(src / "IMG_1.JPG");
  const std::string before2 = ReadFile(src / "IMG_1.jpg");
  const std::string before3 = ReadFile(src / "IMG_1.png");
  h.Options().SetSaveImagesFolder(src.string() + "/");

  h.Options().SetConvertImages(false);
  Save({(src / "IMG_1.JPG").string()});
  EXPECT_TRUE(ReadFile(src / "IMG_1.JPG") == before1);
  EXPECT_EQ(Identify(src / "IMG_1_1.JPG").rfind("JPEG 400 600 80", 0), 0u);

  h.Options().SetConvertImages(true);
  h.Options().SetSavingFormat(vx::ifJpeg);
  Save({(src / "IMG_1.png").string(), (src / "IMG_1.jpg").string()});
  EXPECT_TRUE(ReadFile(src / "IMG_1.jpg") == before2);
  EXPECT_TRUE(ReadFile(src / "IMG_1.png") == before3);
  EXPECT_EQ(Identify(src / "IMG_1_1.jpg").rfind("JPEG 64 48", 0), 0u);
  EXPECT_EQ(Identify(src / "IMG_1_2.jpg").rfind("JPEG 80 60", 0), 0u);
  EXPECT_EQ(FolderNames(src), (std::vector<std::string>{"IMG_1.JPG", "IMG_1.jpg", "IMG_1.png", "IMG_1_1.JPG",
                                                        "IMG_1_1.jpg", "IMG_1_2.jpg"}));
}

// A target that is a source under another name (a hard link in the save folder, or a folder that
// ignores letter case) is the source itself: it gets a numbered name too.
TEST_F(SaveNaming, TargetThatIsTheSourceUnderAnotherName) {
  fs::create_directories(out);
  fs::create_hard_link(src / "IMG_1.JPG", out / "IMG_1.JPG");
  const std::string before = ReadFile(src / "IMG_1.JPG");
  h.Options().SetConvertImages(false);
  Save({(src / "IMG_1.JPG").string()});
  EXPECT_TRUE(ReadFile(src / "IMG_1.JPG") == before);
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"IMG_1.JPG", "IMG_1_1.JPG"}));
}

}  // namespace
}  // namespace vxtest
