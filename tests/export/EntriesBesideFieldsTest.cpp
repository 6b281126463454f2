// Orientation, resolution and description entries that stand in the EXIF directory beside IFD 0's, with
// IFD 0's value and with another: through the browser's quarter turn and a batch save in which each photo
// comes right after one with other values, no entry written contradicts the field written, and the one
// orientation exiftool reads turns the stored pixels upright.
#include <set>
#include <sstream>

#include "platform/SystemInfo.h"
#include "tests/export/SaveTestSupport.h"
#include "workspace/browser/ImageActionsThread.h"

namespace vxtest {
namespace {

using TTags = std::map<std::string, std::string>;

struct Row {
  const char* name;
  const char* tag;        // as exiftool names it
  const char* exifValue;  // written to the EXIF directory, beside IFD 0's
  const char* ifd0Value;
};

// Every photo: IFD 0 orientation 6, 240 dpi and the description "Harbour".
const Row kRows[] = {
    {"orientation-same", "Orientation", "6", "6"},
    {"orientation-other", "Orientation", "8", "6"},
    {"xres-same", "XResolution", "240", "240"},
    {"xres-other", "XResolution", "150", "240"},
    {"description-same", "ImageDescription", "Harbour", "Harbour"},
    {"description-other", "ImageDescription", "Quay", "Harbour"},
};

// A row's photo as JPEG or TIFF; the two have stems of their own, as the saved files take them.
std::string PhotoName(const Row& R, bool Tiff) {
  return std::string(R.name) + (Tiff ? "-tif.tif" : ".jpg");
}

const std::vector<std::string> kCompared = {"Orientation", "XResolution", "ImageDescription"};

// The values of Tag in IFD 0 and the EXIF directory (the thumbnail's IFD 1 and JFIF are the picture's
// own business), as exiftool reads them.
std::set<std::string> ValuesOf(const TTags& Tags, const std::string& Tag) {
  std::set<std::string> values;
  for (const char* group : {"IFD0", "ExifIFD"}) {
    const auto it = Tags.find(std::string(group) + ":" + Tag);
    if (it == Tags.end()) {
      continue;
    }
    size_t start = 0;
    while (start <= it->second.size()) {
      const size_t end = std::min(it->second.find('\n', start), it->second.size());
      values.insert(it->second.substr(start, end - start));
      start = end + 1;
    }
  }
  return values;
}

// "WIDTH HEIGHT DIFFERENCE against WIDTH HEIGHT": Result turned upright by its orientation, against
// Source turned upright (and a quarter turn right when Turned). ImageMagick turns both (Pillow turns some
// TIFF files upright on its own while reading them); Pillow compares.
std::string UprightAgainst(const fs::path& Source, const fs::path& Result, bool Turned) {
  const fs::path a = Result.parent_path() / (Result.filename().string() + ".source.png");
  const fs::path b = Result.parent_path() / (Result.filename().string() + ".result.png");
  if (RunArgs({"/usr/bin/convert", Source.string(), "-quiet", "-auto-orient", a.string()}) != 0 ||
      RunArgs({"/usr/bin/convert", Result.string(), "-quiet", "-auto-orient", b.string()}) != 0) {
    return "";
  }
  std::string out;
  RunArgs({"/usr/bin/python3", "-c",
           "import sys\n"
           "from PIL import Image, ImageChops, ImageStat\n"
           "a = Image.open(sys.argv[1]).convert('RGB')\n"
           "if sys.argv[3] == '1':\n"
           "    a = a.transpose(Image.Transpose.ROTATE_270)\n"
           "b = Image.open(sys.argv[2]).convert('RGB')\n"
           "d = sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3 if a.size == b.size else 255\n"
           "print(b.size[0], b.size[1], round(d), 'against', a.size[0], a.size[1])\n",
           a.string(), b.string(), Turned ? "1" : "0"},
          &out);
  fs::remove(a);
  fs::remove(b);
  return out.substr(0, out.find('\n'));
}

class EntriesBesideFields : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::platform::SetProcessorCountForTests(1);
    src = h.home.Home() / "src";
    fs::create_directories(src);
    int seed = 1;
    // Every photo's entries written by one exiftool run (it starts slowly), a command for each photo.
    std::vector<std::string> write{"/usr/bin/exiftool"};
    std::vector<fs::path> photos;
    for (const Row& r : kRows) {
      SCOPED_TRACE(r.name);
      const fs::path jpeg = src / PhotoName(r, false);
      const fs::path tiff = src / PhotoName(r, true);
      MakeCameraJpeg(jpeg, 96, 64, 6, ++seed);
      ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "96x64", "-seed", std::to_string(seed),
                         "plasma:fractal", "-depth", "8", "-compress", "none", tiff.string()}),
                0);
      for (const fs::path& photo : {jpeg, tiff}) {
        write.insert(
            write.end(),
            {"-IFD0:Orientation#=6", "-IFD0:XResolution=240", "-IFD0:YResolution=240",
             "-IFD0:ResolutionUnit=2", "-IFD0:ImageDescription=Harbour", "-ExifIFD:ExposureTime=0.004",
             std::string("-ExifIFD:") + r.tag + "#=" + r.exifValue, photo.string(), "-execute"});
        photos.push_back(photo);
      }
    }
    write.insert(write.end(), {"-common_args", "-q", "-n", "-overwrite_original"});
    ASSERT_EQ(RunArgs(write), 0);
    // The fixtures are what they claim: exiftool finds each entry in the EXIF directory.
    const auto all = ExifTagsOfEach(photos, {"-Orientation", "-XResolution", "-ImageDescription"});
    for (size_t i = 0; i < photos.size(); ++i) {
      const Row& r = kRows[i / 2];
      const auto found = all.find(photos[i].string());
      ASSERT_TRUE(found != all.end()) << photos[i];
      const TTags& tags = found->second;
      ASSERT_EQ(tags.count(std::string("ExifIFD:") + r.tag), 1u) << photos[i];
      EXPECT_EQ(tags.at(std::string("ExifIFD:") + r.tag), r.exifValue) << photos[i];
      EXPECT_EQ(tags.at(std::string("IFD0:") + r.tag), r.ifd0Value) << photos[i];
    }
    // The photo each one follows in the batch: other values in every field compared.
    other = src / "other.jpg";
    MakeCameraJpeg(other, 64, 96, 3, 40);
    ASSERT_EQ(RunArgs({"/usr/bin/exiftool", "-q", "-n", "-overwrite_original", "-IFD0:XResolution=96",
                       "-IFD0:YResolution=96", "-IFD0:ResolutionUnit=2", "-IFD0:ImageDescription=Field",
                       other.string()}),
              0);
  }
  void TearDown() override { vx::platform::SetProcessorCountForTests(std::nullopt); }

  // No entry of the compared tags says other than its field, an entry that says what the field says is
  // kept where the field was not changed, and the orientation turns the pixels upright.
  // Tags: exiftool's view of every result (ExifTagsOfEach over them, once).
  void Expect(const Row& R, const fs::path& Source, const fs::path& Result, bool Turned,
              const std::map<std::string, TTags>& Tags) {
    SCOPED_TRACE(Result.filename().string());
    ASSERT_TRUE(fs::exists(Result));
    ASSERT_EQ(Tags.count(Result.string()), 1u);
    const TTags& tags = Tags.at(Result.string());
    for (const std::string& tag : kCompared) {
      const std::set<std::string> values = ValuesOf(tags, tag);
      EXPECT_LE(values.size(), 1u) << tag << " written with " << values.size() << " values";
    }
    EXPECT_EQ(ValuesOf(tags, "Orientation").size(), 1u) << "one orientation";
    const std::string tag(R.tag);
    if (tag != "Orientation" && std::string(R.exifValue) == R.ifd0Value) {
      const auto kept = tags.find("ExifIFD:" + tag);
      EXPECT_EQ(kept != tags.end() ? kept->second : "(none)", R.exifValue) << "the entry beside the field";
    }
    // Stored 96 x 64 and turned by orientation 6: upright the photo stands 64 x 96.
    const std::string size = Turned ? "96 64" : "64 96";
    std::istringstream upright(UprightAgainst(Source, Result, Turned));
    int width = 0;
    int height = 0;
    int difference = 255;
    upright >> width >> height >> difference;
    EXPECT_EQ(std::to_string(width) + " " + std::to_string(height), size) << upright.str();
    EXPECT_LT(difference, 12) << upright.str();
  }

  SaveHarness h;
  fs::path src;
  fs::path other;
};

TEST_F(EntriesBesideFields, TheQuarterTurnWritesNoEntryAgainstItsFields) {
  const fs::path out = h.home.Home() / "turned";
  fs::create_directories(out);
  std::vector<fs::path> results;
  for (const Row& r : kRows) {
    const std::string name = PhotoName(r, false);
    fs::copy_file(src / name, out / name);
    ASSERT_TRUE(vx::RotatePhotoFile(out / name, vx::iaRotateRight)) << name;
    results.push_back(out / name);
  }
  const auto tags = ExifTagsOfEach(results, {"-Orientation", "-XResolution", "-ImageDescription"});
  for (const Row& r : kRows) {
    const std::string name = PhotoName(r, false);
    Expect(r, src / name, out / name, true, tags);
  }
}

TEST_F(EntriesBesideFields, ABatchSaveAfterAPhotoWithOtherValuesWritesNoEntryAgainstItsFields) {
  std::vector<std::string> files;
  for (const bool tiff : {false, true}) {
    for (const Row& r : kRows) {
      // One save thread, one I/O object: each photo is read right after the other one.
      const fs::path before = src / ("other-" + fs::path(PhotoName(r, tiff)).stem().string() + ".jpg");
      fs::copy_file(other, before);
      files.push_back(before.string());
      files.push_back((src / PhotoName(r, tiff)).string());
    }
  }
  const struct {
    vx::TSaveImageFormat format;
    const char* extension;
  } targets[] = {{vx::ifJpeg, ".jpg"}, {vx::ifTIFF, ".tif"}};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.extension);
    const fs::path out = h.home.Home() / (std::string("saved") + target.extension);
    h.Options().SetSaveImagesFolder(out.string());
    h.Options().SetResize(false);
    h.Options().SetConvertImages(true);
    h.Options().SetSavingFormat(target.format);
    h.results.clear();
    ASSERT_TRUE(h.engine->SaveFiles(files, std::string()));
    h.RunToEnd();
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back().Failed, 0);
    std::vector<fs::path> results;
    for (const bool tiff : {false, true}) {
      for (const Row& r : kRows) {
        results.push_back(out / (fs::path(PhotoName(r, tiff)).stem().string() + target.extension));
      }
    }
    const auto tags = ExifTagsOfEach(results, {"-Orientation", "-XResolution", "-ImageDescription"});
    for (const bool tiff : {false, true}) {
      for (const Row& r : kRows) {
        const fs::path source = src / PhotoName(r, tiff);
        Expect(r, source, out / (source.stem().string() + target.extension), false, tags);
      }
    }
  }
}

}  // namespace
}  // namespace vxtest
