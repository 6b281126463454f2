// The Exif tab's texts for photos tagged by exiftool, each compared with exiftool's own numbers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "tests/support/TempHome.h"
#include "workspace/single/ExifTable.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Runs exiftool with -n, for numeric values instead of printed text, and -s -s, for tag names as
// keys, asking only for the listed tags. It then splits each "Key: value" output line into the
// map. A tag the file lacks gives no line and so no entry: callers test presence with count(), and
// operator[] on a missing key yields an empty string.
std::map<std::string, std::string> ExiftoolNumbers(const fs::path& file) {
  std::string out;
  vxtest::RunTool({"/usr/bin/exiftool", "-n", "-s", "-s", "-ISO", "-FocalLength", "-FNumber", "-ExifImageWidth",
                   "-ExifImageHeight", "-DateTimeOriginal", "-Make", "-Model", "-Flash", "-GPSLatitude",
                   "-GPSLongitude", "-GPSImgDirection", file.string()},
                  &out);
  std::map<std::string, std::string> tags;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      // The key stops at the first space or colon, so any padding before the colon is not part of
      // it. The value starts just after ": ".
      std::string key = line.substr(0, line.find_first_of(" :"));
      tags[key] = line.substr(colon + 2);
    }
  }
  return tags;
}

// Makes a 64x48 solid-colour image with ImageMagick's convert, then writes the tag assignments
// into it with exiftool in place; -overwrite_original leaves no backup file in the directory. Tool
// failures use EXPECT, so the test goes on and the later checks show what went wrong.
fs::path TaggedPhoto(const fs::path& dir, const std::string& name, const std::vector<std::string>& tags) {
  fs::path file = dir / name;
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "64x48", "xc:#336699", file.string()}), 0);
  std::vector<std::string> args = {"/usr/bin/exiftool", "-q", "-overwrite_original"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(file.string());
  EXPECT_EQ(vxtest::RunTool(args), 0);
  return file;
}

// Decodes the file through TImageIO's JPEG path and builds the table from the decoded parameters,
// passing the file name and decoded size for the caption. The codec is registered on each call, so
// every test can use Info without setup of its own.
TExifInfo Info(const fs::path& file) {
  RegisterJpegCodec();
  TImageIO io;
  io.LoadFromFileJpeg(file);
  return BuildExifInfo(file.filename().string(), io.Params().Width(), io.Params().Height(), io.Params());
}

// Returns the first matching row's value, or "<missing>", so an absent row is told apart from a
// row that is present but empty.
std::string Row(const TExifInfo& info, const std::string& key) {
  for (const TExifRow& r : info.Rows) {
    if (r.Key == key) {
      return r.Value;
    }
  }
  return "<missing>";
}

TEST(ExifTable, CameraPhotoRowsAgreeWithExiftool) {
  vxtest::TempDir dir;
  fs::path photo = TaggedPhoto(dir.Path(), "cam.jpg",
                               {"-Make=Canon", "-Model=Canon EOS 5D", "-DateTimeOriginal=2015:03:05 10:11:12",
                                "-ExposureTime=0.004", "-FNumber=2.8", "-ISO=400", "-FocalLength=35",
                                "-EXIF:Flash#=16", "-WhiteBalance#=1", "-ExposureProgram#=3", "-SceneCaptureType#=3",
                                "-MeteringMode#=5", "-ExposureMode#=2", "-ExifImageWidth=64", "-ExifImageHeight=48",
                                "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
                                "-GPSLongitudeRef=E", "-GPSAltitude=35.5", "-GPSImgDirection=123.25",
                                "-GPSImgDirectionRef=T"});
  auto tool = ExiftoolNumbers(photo);
  TExifInfo info = Info(photo);
  ASSERT_TRUE(info.HasExif);
  EXPECT_EQ(info.Caption, "cam.jpg (64 px X 48 px)");
  // Header slots checked here: 0 ISO, 1 focal length, 2 exposure bias, 3 f-number, 4 exposure
  // time. The expected texts come from exiftool's numbers, so the table must print the same
  // values.
  EXPECT_EQ(info.Header[0], "ISO " + tool["ISO"]);
  EXPECT_EQ(info.Header[1], tool["FocalLength"] + " mm");
  EXPECT_EQ(info.Header[2], "-");  // no bias
  EXPECT_EQ(info.Header[3], "f/" + tool["FNumber"]);
  // An exposure time of 0.004 s is shown as a fraction: 1 / 0.004 = 250, giving "1/250".
  EXPECT_EQ(info.Header[4], "1/250");
  EXPECT_EQ(Row(info, "Pixel Size"), tool["ExifImageWidth"] + " X " + tool["ExifImageHeight"]);
  EXPECT_EQ(Row(info, "Date"), tool["DateTimeOriginal"]);
  EXPECT_EQ(Row(info, "CameraMake"), tool["Make"]);
  EXPECT_EQ(Row(info, "CameraModel"), tool["Model"]);
  // The stored flash code is confirmed as 16 before the row text is judged.
  EXPECT_EQ(tool["Flash"], "16");
  EXPECT_EQ(Row(info, "Flash"), "Not fired, compulsory mode");
  // These rows name the numeric codes written with "#=": white balance 1, exposure program 3,
  // scene type 3, metering 5 and exposure mode 2.
  EXPECT_EQ(Row(info, "White balance"), "Manual");
  EXPECT_EQ(Row(info, "Exposure"), "Aperture priority");
  EXPECT_EQ(Row(info, "Shooting mode"), "Night scene");
  EXPECT_EQ(Row(info, "Metering mode"), "Multi-segment");
  EXPECT_EQ(Row(info, "Exposure mode"), "Auto-bracket");
  // With position tags present, the "GPS" row is a heading with an empty value; the next test
  // shows "None" there when the photo has no GPS.
  EXPECT_EQ(Row(info, "GPS"), "");
  // Prints exiftool's decimal degrees with six decimals, as the table does. "\xC2\xB0" is the
  // UTF-8 degree sign, which comes before the reference letter.
  auto fixed6 = [](const std::string& v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", std::stod(v));
    return std::string(buf);
  };
  EXPECT_EQ(Row(info, "Latitude"), fixed6(tool["GPSLatitude"]) + "\xC2\xB0 N");
  EXPECT_EQ(Row(info, "Longitude"), fixed6(tool["GPSLongitude"]) + "\xC2\xB0 E");
  // Altitude is compared with a literal because exiftool was not asked for it.
  EXPECT_EQ(Row(info, "Altitude"), "35.5 m");
  EXPECT_EQ(Row(info, "Direction"), fixed6(tool["GPSImgDirection"]) + "\xC2\xB0 T");
  // Gap rows sit between the groups.
  EXPECT_EQ(info.Rows[3].Key, "");
  EXPECT_EQ(info.Rows[3].Name, "");
}

TEST(ExifTable, HeaderEdgesAndPhotosWithoutGpsOrExif) {
  vxtest::TempDir dir;
  struct Case {
    std::string exposure;
    std::string bias;
    std::string time;
    std::string biasText;
  } cases[] = {{"2", "0", "2s", "0.00ev"}, {"0.5", "-0.67", "1/2", "-0.67ev"}, {"0", "1.5", "-", "1.50ev"}};
  for (const Case& c : cases) {
    // The file name takes the first character of the expected time, giving e2.jpg, e1.jpg and
    // e-.jpg, so the cases do not overwrite each other.
    fs::path photo = TaggedPhoto(dir.Path(), "e" + c.time.substr(0, 1) + ".jpg",
                                 {"-Make=X", "-ExposureTime=" + c.exposure, "-ExposureCompensation=" + c.bias});
    TExifInfo info = Info(photo);
    ASSERT_TRUE(info.HasExif);
    EXPECT_EQ(info.Header[4], c.time) << c.exposure;
    EXPECT_EQ(info.Header[2], c.biasText) << c.bias;
    EXPECT_EQ(Row(info, "GPS"), "None");
    EXPECT_EQ(info.Rows.back().Key, "GPS");
  }
  // This file has no Exif at all, so there are no rows, yet the caption still comes from the
  // decoded size.
  fs::path plain = dir.Path() / "plain.jpg";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "10x10", "xc:red", plain.string()}), 0);
  TExifInfo none = Info(plain);
  EXPECT_FALSE(none.HasExif);
  EXPECT_TRUE(none.Rows.empty());
  EXPECT_EQ(none.Caption, "plain.jpg (10 px X 10 px)");
  EXPECT_EQ(ExposureTimeText(-1), "-");
  // 1/3 s gives "1/3", since its reciprocal is 3.
  EXPECT_EQ(ExposureTimeText(1.0 / 3), "1/3");
}

// What the photo does not carry is shown empty, never as the field's absent value (0, -1): with and without
// the size and flash tags (exiftool says which the file holds), and a flash that did not fire (a real 0).
TEST(ExifTable, ValuesThePhotoDoesNotCarryAreEmpty) {
  vxtest::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> tags;
    std::string size;
    std::string flash;
  } cases[] = {
      {"size and flash",
       {"-ExifImageWidth=3000", "-ExifImageHeight=2000", "-EXIF:Flash#=0"},
       "3000 X 2000",
       "Did not fire"},
      {"neither", {}, "", ""},
      {"flash only", {"-EXIF:Flash#=1"}, "", "Fired"},
      {"width only", {"-ExifImageWidth=3000", "-EXIF:Flash#=24"}, "", "24"},
  };
  // Numbers the files p0.jpg to p3.jpg, so each case gets its own photo.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tags = c.tags;
    // "-Make=X" goes into every case so the file always carries an Exif block, and HasExif holds
    // even for "neither".
    tags.push_back("-Make=X");
    const fs::path photo = TaggedPhoto(dir.Path(), "p" + std::to_string(n++) + ".jpg", tags);
    auto tool = ExiftoolNumbers(photo);
    // exiftool's own output first confirms which tags the file holds. An empty expected text means
    // the tag must be absent from the file.
    EXPECT_EQ(tool.count("Flash"), c.flash.empty() ? 0u : 1u);
    EXPECT_EQ(tool.count("ExifImageHeight"), c.size.empty() ? 0u : 1u);
    const TExifInfo info = Info(photo);
    ASSERT_TRUE(info.HasExif);
    // A width without a height shows nothing. Flash 0 shows "Did not fire", so a real 0 is not
    // taken as absent. Code 24, which has no name here, shows as "24".
    EXPECT_EQ(Row(info, "Pixel Size"), c.size);
    EXPECT_EQ(Row(info, "Flash"), c.flash);
    // Nothing else was tagged: no header value and no named code.
    for (int h : {0, 1, 3}) {
      EXPECT_EQ(info.Header[static_cast<size_t>(h)], "") << h;
    }
    for (const char* key : {"White balance", "Exposure", "Shooting mode", "Metering mode", "Exposure mode"}) {
      EXPECT_EQ(Row(info, key), "") << key;
    }
  }
  // A position without height or bearing.
  const fs::path here = TaggedPhoto(
      dir.Path(), "gps.jpg",
      {"-Make=X", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=0", "-GPSLongitudeRef=E"});
  const TExifInfo info = Info(here);
  // A longitude of 0 is a real value and prints as 0.000000. The missing altitude and direction
  // print as empty rows, not as zero.
  EXPECT_EQ(Row(info, "Longitude"), "0.000000\xC2\xB0 E");
  EXPECT_EQ(Row(info, "Altitude"), "");
  EXPECT_EQ(Row(info, "Direction"), "");
}

}  // namespace
}  // namespace vx
