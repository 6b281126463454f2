// EXIF blocks: exiftool-made files read field by field in both byte orders, our blocks checked by exiftool
// and djpeg, camera-RAW-like streams, hostile structures and random round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/metadata/ExifBlock.h"
#include "imaging/formats/tiff/TIFFReader.h"
#include "tests/imaging/formats/metadata/ExifTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"
#include "tests/imaging/formats/tiff/TiffDump.h"

namespace vxtest {
namespace {

using namespace vx;
using P = TIOParamsVals;

// One field as exiftool -n prints it: a text, or numbers separated by spaces.
struct Field {
  // Group-qualified tag as exiftool prints it with its group, looked up in the map ExifTool
  // returns and used as the label of each failure.
  const char* Tag;
  // When true the two values must match as strings exactly; when false both are read as
  // space-separated numbers and compared by SameNumbers within a relative tolerance.
  bool Text;
  // Renders the parameters' value in the shape exiftool -n prints it, so the same getter serves
  // the comparison with exiftool and the comparison of a built block with its read-back.
  std::function<std::string(const P&)> Get;
};

// Ten significant digits with %g, so both sides of a comparison print alike: 0.004 gives "0.004",
// 1234.5 gives "1234.5", and a third gives "0.3333333333"; 64 bytes hold any double in this form.
std::string Num(double v) {
  char b[64];
  snprintf(b, sizeof b, "%.10g", v);
  return b;
}
// Joins with single spaces and no leading one: {12, 34, 56.5} gives "12 34 56.5", and an empty
// list gives an empty string.
std::string Nums(std::initializer_list<double> vs) {
  std::string out;
  for (double v : vs) {
    out += (out.empty() ? "" : " ") + Num(v);
  }
  return out;
}

// T, N, DMS and A each build one Field from an accessor name; they are undefined again after
// Fields so their one-letter names stay inside the table.
#define T(tag, name)                               \
  Field {                                          \
    tag, true, [](const P& p) { return p.name(); } \
  }
// A single number through Num, e.g. an orientation of 6 prints "6" and a resolution of 240 prints
// "240".
#define N(tag, name)                                     \
  Field {                                                \
    tag, false, [](const P& p) { return Num(p.name()); } \
  }
// Degrees, minutes and seconds as the decimal degrees exiftool -n prints.
#define DMS(tag, prefix)                                                                       \
  Field {                                                                                      \
    tag, false, [](const P& p) {                                                               \
      return Num(p.prefix##Degrees() + p.prefix##Minutes() / 60 + p.prefix##Seconds() / 3600); \
    }                                                                                          \
  }
// Indexed accessor read at 0 .. n-1 and joined by spaces, e.g. the two-value white point prints
// "0.3127 0.329".
#define A(tag, name, n)                       \
  Field {                                     \
    tag, false, [](const P& p) {              \
      std::string s;                          \
      for (int i = 0; i < n; ++i)             \
        s += (i ? " " : "") + Num(p.name(i)); \
      return s;                               \
    }                                         \
  }

// Built once on first call as a function-local static and shared by reference across every test;
// order does not matter because every use looks fields up by Tag.
const std::vector<Field>& Fields() {
  static const std::vector<Field> f = {
      T("IFD0:ImageDescription", EXIF_ImageDescription),
      T("IFD0:Make", EXIF_Make),
      T("IFD0:Model", EXIF_Model),
      N("IFD0:Orientation", EXIF_Orientation),
      N("IFD0:XResolution", EXIF_XResolution),
      N("IFD0:YResolution", EXIF_YResolution),
      N("IFD0:ResolutionUnit", EXIF_ResolutionUnit),
      T("IFD0:Software", EXIF_Software),
      T("IFD0:ModifyDate", EXIF_DateTime),
      T("IFD0:Artist", EXIF_Artist),
      A("IFD0:WhitePoint", EXIF_WhitePoint, 2),
      A("IFD0:PrimaryChromaticities", EXIF_PrimaryChromaticities, 6),
      A("IFD0:YCbCrCoefficients", EXIF_YCbCrCoefficients, 3),
      N("IFD0:YCbCrPositioning", EXIF_YCbCrPositioning),
      A("IFD0:ReferenceBlackWhite", EXIF_ReferenceBlackWhite, 6),
      N("IFD0:Rating", EXIF_XPRating),
      T("IFD0:Copyright", EXIF_Copyright),
      T("IFD0:XPTitle", EXIF_XPTitle),
      T("IFD0:XPComment", EXIF_XPComment),
      T("IFD0:XPAuthor", EXIF_XPAuthor),
      T("IFD0:XPKeywords", EXIF_XPKeywords),
      T("IFD0:XPSubject", EXIF_XPSubject),
      N("ExifIFD:ExposureTime", EXIF_ExposureTime),
      N("ExifIFD:FNumber", EXIF_FNumber),
      N("ExifIFD:ExposureProgram", EXIF_ExposureProgram),
      Field{"ExifIFD:ISO", false,
            [](const P& p) {
              // A second rating of zero prints as one number, so a photo tagged "-ISO=200 400"
              // compares as "200 400" while a single rating of 200 compares as "200".
              return p.EXIF_ISOSpeedRatings(1) != 0
                         ? Nums({double(p.EXIF_ISOSpeedRatings(0)), double(p.EXIF_ISOSpeedRatings(1))})
                         : Num(p.EXIF_ISOSpeedRatings(0));
            }},
      T("ExifIFD:ExifVersion", EXIF_ExifVersion),
      T("ExifIFD:DateTimeOriginal", EXIF_DateTimeOriginal),
      T("ExifIFD:CreateDate", EXIF_DateTimeDigitized),
      N("ExifIFD:CompressedBitsPerPixel", EXIF_CompressedBitsPerPixel),
      // exiftool turns the APEX values into seconds and f-numbers even with -n.
      Field{"ExifIFD:ShutterSpeedValue", false,
            [](const P& p) { return Num(std::pow(2.0, -p.EXIF_ShutterSpeedValue())); }},
      Field{"ExifIFD:ApertureValue", false,
            [](const P& p) { return Num(std::pow(2.0, p.EXIF_ApertureValue() / 2)); }},
      N("ExifIFD:BrightnessValue", EXIF_BrightnessValue),
      N("ExifIFD:ExposureCompensation", EXIF_ExposureBiasValue),
      Field{"ExifIFD:MaxApertureValue", false,
            [](const P& p) { return Num(std::pow(2.0, p.EXIF_MaxApertureValue() / 2)); }},
      N("ExifIFD:SubjectDistance", EXIF_SubjectDistance),
      N("ExifIFD:MeteringMode", EXIF_MeteringMode),
      N("ExifIFD:LightSource", EXIF_LightSource),
      N("ExifIFD:Flash", EXIF_Flash),
      N("ExifIFD:FocalLength", EXIF_FocalLength),
      T("ExifIFD:UserComment", EXIF_UserComment),
      T("ExifIFD:SubSecTime", EXIF_SubsecTime),
      T("ExifIFD:SubSecTimeOriginal", EXIF_SubsecTimeOriginal),
      T("ExifIFD:SubSecTimeDigitized", EXIF_SubsecTimeDigitized),
      T("ExifIFD:FlashpixVersion", EXIF_FlashPixVersion),
      N("ExifIFD:ColorSpace", EXIF_ColorSpace),
      N("ExifIFD:ExifImageWidth", EXIF_ExifImageWidth),
      N("ExifIFD:ExifImageHeight", EXIF_ExifImageHeight),
      T("ExifIFD:RelatedSoundFile", EXIF_RelatedSoundFile),
      N("ExifIFD:FocalPlaneXResolution", EXIF_FocalPlaneXResolution),
      N("ExifIFD:FocalPlaneYResolution", EXIF_FocalPlaneYResolution),
      N("ExifIFD:FocalPlaneResolutionUnit", EXIF_FocalPlaneResolutionUnit),
      N("ExifIFD:ExposureIndex", EXIF_ExposureIndex),
      N("ExifIFD:SensingMethod", EXIF_SensingMethod),
      N("ExifIFD:FileSource", EXIF_FileSource),
      N("ExifIFD:SceneType", EXIF_SceneType),
      N("ExifIFD:ExposureMode", EXIF_ExposureMode),
      N("ExifIFD:WhiteBalance", EXIF_WhiteBalance),
      N("ExifIFD:DigitalZoomRatio", EXIF_DigitalZoomRatio),
      N("ExifIFD:FocalLengthIn35mmFormat", EXIF_FocalLengthIn35mmFilm),
      N("ExifIFD:SceneCaptureType", EXIF_SceneCaptureType),
      N("ExifIFD:GainControl", EXIF_GainControl),
      N("ExifIFD:Contrast", EXIF_Contrast),
      N("ExifIFD:Saturation", EXIF_Saturation),
      N("ExifIFD:Sharpness", EXIF_Sharpness),
      N("ExifIFD:SubjectDistanceRange", EXIF_SubjectDistanceRange),
      T("ExifIFD:ImageUniqueID", EXIF_ImageUniqueID),
      Field{"GPS:GPSVersionID", true,
            [](const P& p) {
              std::string s = p.EXIF_GPSVersionID();
              std::replace(s.begin(), s.end(), '.', ' ');
              return s;
            }},
      T("GPS:GPSLatitudeRef", EXIF_GPSLatitudeRef),
      DMS("GPS:GPSLatitude", EXIF_GPSLatitude),
      T("GPS:GPSLongitudeRef", EXIF_GPSLongitudeRef),
      DMS("GPS:GPSLongitude", EXIF_GPSLongitude),
      T("GPS:GPSAltitudeRef", EXIF_GPSAltitudeRef),
      N("GPS:GPSAltitude", EXIF_GPSAltitude),
      Field{"GPS:GPSTimeStamp", false,
            [](const P& p) {
              // Hour, minute and second as three numbers; Normalise also splits exiftool's colon
              // form, so "12:34:56.5" and "12 34 56.5" compare alike.
              return Nums(
                  {p.EXIF_GPSTimeStampHour(), p.EXIF_GPSTimeStampMinute(), p.EXIF_GPSTimeStampSecond()});
            }},
      T("GPS:GPSSatellites", EXIF_GPSSatellites),
      T("GPS:GPSStatus", EXIF_GPSStatus),
      T("GPS:GPSMeasureMode", EXIF_GPSMeasureMode),
      N("GPS:GPSDOP", EXIF_GPSDOP),
      T("GPS:GPSSpeedRef", EXIF_GPSSpeedRef),
      N("GPS:GPSSpeed", EXIF_GPSSpeed),
      T("GPS:GPSTrackRef", EXIF_GPSTrackRef),
      N("GPS:GPSTrack", EXIF_GPSTrack),
      T("GPS:GPSImgDirectionRef", EXIF_GPSImgDirectionRef),
      N("GPS:GPSImgDirection", EXIF_GPSImgDirection),
      T("GPS:GPSMapDatum", EXIF_GPSMapDatum),
      T("GPS:GPSDestLatitudeRef", EXIF_GPSDestLatitudeRef),
      DMS("GPS:GPSDestLatitude", EXIF_GPSDestLatitude),
      T("GPS:GPSDestLongitudeRef", EXIF_GPSDestLongitudeRef),
      DMS("GPS:GPSDestLongitude", EXIF_GPSDestLongitude),
      T("GPS:GPSDestBearingRef", EXIF_GPSDestBearingRef),
      N("GPS:GPSDestBearing", EXIF_GPSDestBearing),
      T("GPS:GPSDestDistanceRef", EXIF_GPSDestDistanceRef),
      N("GPS:GPSDestDistance", EXIF_GPSDestDistance),
      T("GPS:GPSDateStamp", EXIF_GPSDateStamp),
  };
  // The same vector for every call, since the static is initialised only once.
  return f;
}
#undef T
#undef DMS
#undef N
#undef A

// exiftool's numbers, however it separates them, as the same %.10g texts as ours.
std::string Normalise(const std::string& Value) {
  // Rebuilds the value token by token, each reparsed and reprinted through Num so exiftool's
  // spelling of a number no longer matters.
  std::string out;
  std::string token;
  // Emits the pending token, if any; the emptiness check means runs of separators such as ": " add
  // no empty tokens.
  auto flush = [&] {
    if (!token.empty()) {
      out += (out.empty() ? "" : " ") + Num(std::stod(token));
      token.clear();
    }
  };
  for (char c : Value) {
    // Colons split as well as spaces, so a time "00:00:00" becomes "0 0 0".
    if (c == ' ' || c == ':') {
      flush();
    } else {
      token += c;
    }
  }
  // The last token has no separator after it and is emitted here.
  flush();
  return out;
}

// Walks both texts in step; a pair may differ by at most one millionth of the larger of 1 and the
// magnitude of the value from A, e.g. 1234.5 allows 0.0012345 and 0.004 allows 0.000001.
bool SameNumbers(const std::string& A, const std::string& B) {
  std::istringstream a(A);
  std::istringstream b(B);
  double x = 0;
  double y = 0;
  while (a >> x) {
    // A B with fewer numbers fails here; one with a pair too far apart fails on the tolerance.
    if (!(b >> y) || std::fabs(x - y) > 1e-6 * std::max(1.0, std::fabs(x))) {
      return false;
    }
  }
  // A B with more numbers than A fails here; two empty texts compare equal.
  return !(b >> y);
}

// Every field exiftool reports equals ours; every field it does not report is absent in ours.
void ExpectFieldsMatch(const std::map<std::string, std::string>& Tool, const P& Params) {
  // Each tracked tag is looked up in exiftool's map and skipped when exiftool does not print it.
  for (const Field& f : Fields()) {
    const auto it = Tool.find(f.Tag);
    if (it == Tool.end()) {
      continue;
    }
    // Text fields compare verbatim; numeric ones compare after exiftool's text is normalised, so
    // separators and number spelling do not matter.
    const std::string ours = f.Get(Params);
    if (f.Text) {
      EXPECT_EQ(ours, it->second) << f.Tag;
    } else {
      EXPECT_TRUE(SameNumbers(ours, Normalise(it->second)))
          << f.Tag << ": ours " << ours << ", exiftool " << it->second;
    }
  }
}

// The exiftool arguments of a camera-like photo: every field of the three tables.
std::vector<std::string> CameraTags(int Orientation, bool UnicodeComment) {
  // One argument per tracked field, so every entry of Fields has a value to compare; the
  // orientation and the comment's character set vary per call, and the Unicode comment holds
  // non-ASCII letters so its code comes back as UNICODE.
  return {"-ImageDescription=A test scene",
          "-Make=NIKON",
          "-Model=Vantorix Z",
          "-Orientation=" + std::to_string(Orientation),
          "-IFD0:XResolution=240",
          "-IFD0:YResolution=240",
          "-IFD0:ResolutionUnit=2",
          "-Software=Firmware 1.0",
          "-ModifyDate=2026:05:04 03:02:01",
          "-Artist=Jo Photographer",
          "-WhitePoint=0.3127 0.329",
          "-PrimaryChromaticities=0.64 0.33 0.3 0.6 0.15 0.06",
          "-YCbCrCoefficients=0.299 0.587 0.114",
          "-YCbCrPositioning=2",
          "-ReferenceBlackWhite=0 255 128 255 128 255",
          "-Rating=4",
          "-Copyright=(c) Jo",
          "-XPTitle=Zürich by night €",
          "-XPComment=A comment",
          "-XPAuthor=Jo",
          "-XPKeywords=city;night",
          "-XPSubject=Skyline",
          "-ExposureTime=0.004",
          "-FNumber=2.8",
          "-ExposureProgram=2",
          "-ISO=200 400",
          "-ExifVersion=0230",
          "-DateTimeOriginal=2026:05:04 03:02:01",
          "-CreateDate=2026:05:04 03:02:02",
          "-CompressedBitsPerPixel=4",
          "-ShutterSpeedValue=0.004",
          "-ApertureValue=2.8",
          "-BrightnessValue=-1.25",
          "-ExposureCompensation=-0.7",
          "-MaxApertureValue=2",
          "-SubjectDistance=3.5",
          "-MeteringMode=5",
          "-LightSource=1",
          "-Flash=16",
          "-FocalLength=35",
          UnicodeComment ? "-UserComment=Grüße aus Zürich" : "-UserComment=Plain words",
          "-SubSecTime=12",
          "-SubSecTimeOriginal=34",
          "-SubSecTimeDigitized=56",
          "-FlashpixVersion=0100",
          "-ColorSpace=1",
          "-ExifImageWidth=6000",
          "-ExifImageHeight=4000",
          "-RelatedSoundFile=SND00001.WAV",
          "-FocalPlaneXResolution=1234.5",
          "-FocalPlaneYResolution=1234.5",
          "-FocalPlaneResolutionUnit=3",
          "-ExposureIndex=200",
          "-SensingMethod=2",
          "-FileSource=3",
          "-SceneType=1",
          "-ExposureMode=1",
          "-WhiteBalance=1",
          "-DigitalZoomRatio=1.5",
          "-FocalLengthIn35mmFormat=52",
          "-SceneCaptureType=3",
          "-GainControl=1",
          "-Contrast=2",
          "-Saturation=1",
          "-Sharpness=2",
          "-SubjectDistanceRange=3",
          "-ImageUniqueID=0123456789abcdef0123456789abcdef",
          "-GPSVersionID=2 2 0 0",
          "-GPSLatitudeRef=N",
          "-GPSLatitude=47.375",
          "-GPSLongitudeRef=W",
          "-GPSLongitude=8.5425",
          "-GPSAltitudeRef=1",
          "-GPSAltitude=408.5",
          "-GPSTimeStamp=12 34 56.5",
          "-GPSSatellites=7",
          "-GPSStatus=A",
          "-GPSMeasureMode=3",
          "-GPSDOP=1.25",
          "-GPSSpeedRef=K",
          "-GPSSpeed=12.5",
          "-GPSTrackRef=T",
          "-GPSTrack=270.5",
          "-GPSImgDirectionRef=M",
          "-GPSImgDirection=90.25",
          "-GPSMapDatum=WGS-84",
          "-GPSDestLatitudeRef=N",
          "-GPSDestLatitude=46.5",
          "-GPSDestLongitudeRef=E",
          "-GPSDestLongitude=7.25",
          "-GPSDestBearingRef=T",
          "-GPSDestBearing=45.5",
          "-GPSDestDistanceRef=K",
          "-GPSDestDistance=1.5",
          "-GPSDateStamp=2026:05:04"};
}

// Runs a tool for its exit status alone, discarding whatever it prints.
int RunArgs(const std::vector<std::string>& Args) {
  std::string ignored;
  return vxtest::RunTool(Args, &ignored);
}

// Options of one exiftool-tagged test photo, combined by MakeTagged.
struct Variant {
  // Written into IFD 0 as given; 1 to 8 are used.
  int Orientation;
  // Chooses MM over II through -ExifByteOrder, so the reader sees both byte orders.
  bool BigEndian;
  bool UnicodeComment;
  // Embeds a 160 x 120 JPEG as IFD 1's picture.
  bool Thumbnail;
  // Embeds the maker-note fixture bytes from the source tree.
  bool MakerNote;
};

// A JPEG made by ImageMagick, tagged by exiftool as the variant says.
std::filesystem::path MakeTagged(const TempDir& Dir, const Variant& V) {
  // The orientation in the output name keeps each call's result apart in one directory; base and
  // thumb are rebuilt on every call. EXPECT, not ASSERT, because gtest's fatal assertions work
  // only in functions returning void.
  const auto base = Dir.Path() / "base.jpg";
  const auto thumb = Dir.Path() / "thumb.jpg";
  const auto out = Dir.Path() / ("tagged" + std::to_string(V.Orientation) + ".jpg");
  // Two ImageMagick gradients: the 64 x 48 photo and a 160 x 120 picture for the thumbnail.
  EXPECT_EQ(RunTool({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue", base.string()}), 0);
  EXPECT_EQ(RunTool({"/usr/bin/convert", "-size", "160x120", "gradient:yellow-navy", thumb.string()}), 0);
  // -n makes exiftool take the numeric values as written rather than as printed names.
  std::vector<std::string> args{"/usr/bin/exiftool", "-n", "-q",
                                "-ExifByteOrder=" + std::string(V.BigEndian ? "MM" : "II")};
  for (const std::string& a : CameraTags(V.Orientation, V.UnicodeComment)) {
    args.push_back(a);
  }
  if (V.Thumbnail) {
    args.push_back("-ThumbnailImage<=" + thumb.string());
  }
  if (V.MakerNote) {
    args.push_back("-MakerNotes<=" + (SourceDir() / "tests/fixtures/metadata/note-nikon3.bin").string());
  }
  // -o writes a new file from base, leaving base untouched for the next call.
  args.insert(args.end(), {"-o", out.string(), base.string()});
  EXPECT_EQ(RunArgs(args), 0);
  return out;
}

class ExifBlock : public JpegDouble {};

// One photo per orientation, each with a different mix of byte order, comment, thumbnail and maker
// note.
TEST_F(ExifBlock, ExiftoolFilesReadFieldByFieldInBothByteOrdersAndEveryOrientation) {
  TempDir dir;
  for (int o = 1; o <= 8; ++o) {
    // Even orientations are MM, 3 and 6 carry a Unicode comment, odd ones a thumbnail, and 2 and 5
    // a maker note; orientation 6, for one, is MM with a Unicode comment and neither thumbnail nor
    // note.
    const Variant v{o, o % 2 == 0, o % 3 == 0, o % 2 == 1, o == 2 || o == 5};
    SCOPED_TRACE("orientation " + std::to_string(o) + (v.BigEndian ? " MM" : " II"));
    const auto file = MakeTagged(dir, v);
    // The APP1 payload, starting with the six-byte Exif prefix that ReadEXIFFromAPP1 expects.
    const std::vector<uint8_t> app1 = ExifSegment(ReadBytes(file));
    ASSERT_FALSE(app1.empty());
    P params;
    ASSERT_TRUE(ReadEXIFFromAPP1(app1.data(), app1.size(), params));
    EXPECT_TRUE(params.EXIF_HasEXIFData());
    const auto tool = ExifTool(file);
    // Proves exiftool read the file; without it ExpectFieldsMatch, which skips tags exiftool
    // leaves out, would pass on an empty map.
    ASSERT_EQ(tool.count("IFD0:Make"), 1u);
    ExpectFieldsMatch(tool, params);
    // The eight-byte character code, padded with NULs, built with explicit lengths because the
    // literals hold embedded zeros.
    EXPECT_EQ(params.EXIF_UserCommentCode(), std::string(v.UnicodeComment ? "UNICODE\0" : "ASCII\0\0\0", 8));
    // The maker note only parses into entries for the two variants that embed it.
    EXPECT_EQ(params.EXIF_MakerNote().EntryCount() > 0, v.MakerNote);
    if (v.Thumbnail) {
      ASSERT_NE(params.EXIF_Bitmap(), nullptr);
      // Turned upright: quarter turns swap the sides.
      const bool swapped = o >= 5;
      // Only odd orientations carry a thumbnail, so 5 and 7 come back as 120 x 160 while 1 and 3
      // keep 160 x 120.
      EXPECT_EQ(params.EXIF_Bitmap()->Width(), swapped ? 120 : 160);
      EXPECT_EQ(params.EXIF_Bitmap()->Height(), swapped ? 160 : 120);
    } else {
      // Without a thumbnail the reader may leave no bitmap or an empty one; both are accepted.
      EXPECT_TRUE(params.EXIF_Bitmap() == nullptr || params.EXIF_Bitmap()->IsEmpty());
    }
  }
}

// What exiftool -validate may say about a block we write, each with the reason it is written that way.
const std::vector<std::pair<std::string, std::string>> kAllowedWarnings = {
    {"Non-standard count (1) for GPS", "one-letter references sit inside the entry without their zero"},
    {"Missing required JPEG ExifIFD tag 0x9101 ComponentsConfiguration", "not a field the parameters carry"},
    {"is not allowed in JPEG", "the thumbnail is an old-style JPEG page with its size and strip tags"},
};

// exiftool -validate's warnings minus the allowed ones, and its summary when it counts any error.
std::vector<std::string> UnexpectedValidation(const std::filesystem::path& File) {
  // One exiftool run with -validate, -warning and -error; its summary, error and warning lines
  // come back as entries of one map.
  const auto tags = ExifTool(File, {"-validate", "-warning", "-error"});
  std::vector<std::string> bad;
  const auto summary = tags.find("ExifTool:Validate");
  // A missing summary fails, and "rror" matches both "Error" and "error" in the summary's wording.
  if (summary == tags.end() || summary->second.find("rror") != std::string::npos) {
    bad.push_back("summary: " + (summary == tags.end() ? std::string("none") : summary->second));
  }
  if (const auto error = tags.find("ExifTool:Error"); error != tags.end()) {
    bad.push_back("error: " + error->second);
  }
  if (const auto warnings = tags.find("ExifTool:Warning"); warnings != tags.end()) {
    // All warnings arrive as one value, one per line, and each line must contain one of the
    // allowed texts.
    std::istringstream lines(warnings->second);
    std::string line;
    while (std::getline(lines, line)) {
      const bool allowed = std::any_of(kAllowedWarnings.begin(), kAllowedWarnings.end(), [&](const auto& a) {
        return line.find(a.first) != std::string::npos;
      });
      if (!allowed) {
        bad.push_back("warning: " + line);
      }
    }
  }
  return bad;
}

// A saved photo against its source: exiftool validates it with only the allowed warnings, every field of
// the three tables and every decoded maker-note tag is unchanged, and djpeg decodes the new 160 x 107
// thumbnail.
void ExpectSavedLikeSource(const std::filesystem::path& Source, const std::filesystem::path& Saved) {
  // Every unexpected line is its own non-fatal failure, so a run lists all of them at once.
  for (const std::string& line : UnexpectedValidation(Saved)) {
    ADD_FAILURE() << line;
  }
  const auto before = ExifTool(Source);
  const auto after = ExifTool(Saved);
  // Only fields present in the source are checked; one that vanishes on save stops the helper
  // through the ASSERT.
  for (const Field& f : Fields()) {
    const auto b = before.find(f.Tag);
    if (b == before.end()) {
      continue;
    }
    const auto a = after.find(f.Tag);
    ASSERT_NE(a, after.end()) << f.Tag << " lost";
    // Both sides come from exiftool here, so numeric values are normalised on both before
    // comparing.
    EXPECT_TRUE(f.Text ? a->second == b->second : SameNumbers(Normalise(a->second), Normalise(b->second)))
        << f.Tag << ": " << a->second << " vs " << b->second;
  }
  for (const auto& [key, value] : before) {
    // rfind with position 0 is a prefix test, picking out every decoded maker-note tag of the
    // source; each must keep its value, and a lost one shows as "(missing)".
    if (key.rfind("Nikon:", 0) == 0) {
      EXPECT_EQ(after.count(key) ? after.at(key) : "(missing)", value) << key;
    }
  }
  const auto thumbFile = Saved.parent_path() / "thumb-out.jpg";
  // The shell redirect writes exiftool's binary thumbnail output into a file djpeg can open.
  ASSERT_EQ(RunArgs({"/bin/sh", "-c",
                     "/usr/bin/exiftool -b -ThumbnailImage '" + Saved.string() + "' > '" +
                         thumbFile.string() + "'"}),
            0);
  std::string pnm;
  ASSERT_EQ(RunTool({"/usr/bin/djpeg", "-pnm", thumbFile.string()}, &pnm), 0);
  // djpeg's binary PPM header must start the output, naming width 160 and height 107, the size of
  // the thumbnail the callers install.
  EXPECT_EQ(pnm.rfind("P6\n160 107\n", 0), 0u) << pnm.substr(0, 20);
}

// A photo's EXIF loaded from an exiftool-made file, given a new 160-pixel thumbnail and saved into a new
// JPEG: exiftool validates it, every tracked field is unchanged, and djpeg decodes the thumbnail.
TEST_F(ExifBlock, LoadAndSaveOfACameraPhotoKeepsEveryFieldAndValidates) {
  // Orientation 6, MM, Unicode comment, thumbnail and maker note: every option at once, with a
  // quarter-turn orientation.
  TempDir dir;
  const auto source = MakeTagged(dir, Variant{6, true, true, true, true});
  const std::vector<uint8_t> app1 = ExifSegment(ReadBytes(source));
  P params;
  ASSERT_TRUE(ReadEXIFFromAPP1(app1.data(), app1.size(), params));
  auto thumb = std::make_unique<TVxBitmap>();
  ASSERT_TRUE(thumb->Allocate(160, 107, vx24RGB));
  // A gradient rather than a flat fill, wrapping modulo 256, so the thumbnail is not trivial to
  // compress.
  for (int y = 0; y < 107; ++y) {
    uint8_t* row = thumb->GetScanLine(y);
    for (int x = 0; x < 160 * 3; ++x) {
      row[x] = static_cast<uint8_t>(x + y * 2);
    }
  }
  // The bitmap's ownership moves into the parameters.
  params.SetEXIF_Bitmap(std::move(thumb));
  std::vector<uint8_t> block;
  // The APP1 builder must keep the block within one marker segment's limit.
  ASSERT_TRUE(BuildEXIFAPP1(params, block));
  EXPECT_LE(block.size(), kMaxAPP1Data);

  const auto base = dir.Path() / "plain.jpg";
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "64x48", "gradient:green-white", base.string()}), 0);
  const auto saved = dir.Path() / "saved.jpg";
  // The built block is put into a plain ImageMagick JPEG, so everything exiftool reads from it
  // comes from our bytes.
  WriteBytes(saved, WithApp1(ReadBytes(base), block));

  ExpectSavedLikeSource(source, saved);
}

// Random values for every field of the three tables, each one a block can carry exactly.
void RandomFields(std::mt19937& Rng, P& Params) {
  // pick is inclusive at both ends; real gives thousandths from 0.001 to 999.999, and text gives 1
  // to n characters between 'A' and 'z', which includes the six punctuation marks between 'Z' and
  // 'a'.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng); };
  auto real = [&] { return pick(1, 999999) / 1000.0; };
  auto text = [&](int n) {
    std::string t;
    const int len = pick(1, n);
    for (int i = 0; i < len; ++i) {
      t += static_cast<char>(pick('A', 'z'));
    }
    return t;
  };
  // Set first so the block is built at all.
  Params.SetEXIF_HasEXIFData(true);
  Params.SetEXIF_ImageDescription(text(40));
  Params.SetEXIF_Make(text(4));
  Params.SetEXIF_Model(text(30));
  Params.SetEXIF_Orientation(pick(1, 8));
  Params.SetEXIF_XResolution(pick(1, 1200));
  Params.SetEXIF_YResolution(pick(1, 1200));
  Params.SetEXIF_ResolutionUnit(2);  // always written in inches
  Params.SetEXIF_Software(text(20));
  Params.SetEXIF_DateTime("2026:01:02 03:04:05");
  Params.SetEXIF_Artist(text(10));
  // Six chromaticities and six black-and-white references from the same loop.
  for (int i = 0; i < 6; ++i) {
    Params.SetEXIF_PrimaryChromaticities(i, real());
    Params.SetEXIF_ReferenceBlackWhite(i, real());
  }
  for (int i = 0; i < 3; ++i) {
    Params.SetEXIF_YCbCrCoefficients(i, real());
  }
  Params.SetEXIF_WhitePoint(0, real());
  Params.SetEXIF_WhitePoint(1, real());
  Params.SetEXIF_YCbCrPositioning(pick(1, 2));
  Params.SetEXIF_XPRating(pick(0, 5));
  Params.SetEXIF_Copyright(text(12));
  // A non-ASCII letter checks that the XP text keeps characters beyond ASCII.
  Params.SetEXIF_XPTitle("Tïtle " + text(3));
  Params.SetEXIF_XPComment(text(1));
  Params.SetEXIF_XPAuthor(text(9));
  Params.SetEXIF_XPKeywords(text(9));
  Params.SetEXIF_XPSubject(text(9));
  Params.SetEXIF_ExposureTime(real());
  Params.SetEXIF_FNumber(real());
  Params.SetEXIF_ExposureProgram(pick(0, 8));
  Params.SetEXIF_ISOSpeedRatings(0, pick(1, 65535));
  // The product makes the second rating zero about half the time, covering both the one-number and
  // two-number forms of the ISO getter.
  Params.SetEXIF_ISOSpeedRatings(1, pick(0, 1) * pick(1, 65535));
  Params.SetEXIF_ExifVersion("0220");
  Params.SetEXIF_DateTimeOriginal("2026:01:02 03:04:06");
  Params.SetEXIF_DateTimeDigitized("2026:01:02 03:04:07");
  Params.SetEXIF_CompressedBitsPerPixel(real());
  // Negative values check that the shutter speed, brightness and exposure bias keep their sign
  // through the block.
  Params.SetEXIF_ShutterSpeedValue(-real());
  Params.SetEXIF_ApertureValue(real());
  Params.SetEXIF_BrightnessValue(-real());
  Params.SetEXIF_ExposureBiasValue(-real());
  Params.SetEXIF_MaxApertureValue(real());
  Params.SetEXIF_SubjectDistance(real());
  Params.SetEXIF_MeteringMode(pick(0, 6));
  Params.SetEXIF_LightSource(pick(0, 24));
  Params.SetEXIF_Flash(pick(0, 95));
  Params.SetEXIF_FocalLength(real());
  // Built with an explicit length of 8, since a plain literal would stop at the first NUL.
  Params.SetEXIF_UserCommentCode(pick(0, 1) ? std::string("ASCII\0\0\0", 8) : std::string("UNICODE\0", 8));
  Params.SetEXIF_UserComment(text(50));
  Params.SetEXIF_SubsecTime(std::to_string(pick(0, 999)));
  Params.SetEXIF_SubsecTimeOriginal(std::to_string(pick(0, 999)));
  Params.SetEXIF_SubsecTimeDigitized(std::to_string(pick(0, 999)));
  Params.SetEXIF_FlashPixVersion("0100");
  Params.SetEXIF_ColorSpace(pick(1, 2));
  Params.SetEXIF_ExifImageWidth(pick(1, 65535));
  Params.SetEXIF_ExifImageHeight(pick(1, 65535));
  Params.SetEXIF_RelatedSoundFile(text(12));
  Params.SetEXIF_FocalPlaneXResolution(real());
  Params.SetEXIF_FocalPlaneYResolution(real());
  Params.SetEXIF_FocalPlaneResolutionUnit(pick(1, 3));
  Params.SetEXIF_ExposureIndex(real());
  Params.SetEXIF_SensingMethod(pick(1, 8));
  Params.SetEXIF_FileSource(pick(0, 3));
  Params.SetEXIF_SceneType(pick(0, 1));
  Params.SetEXIF_ExposureMode(pick(0, 2));
  Params.SetEXIF_WhiteBalance(pick(0, 1));
  Params.SetEXIF_DigitalZoomRatio(real());
  Params.SetEXIF_FocalLengthIn35mmFilm(pick(0, 65535));
  Params.SetEXIF_SceneCaptureType(pick(0, 3));
  Params.SetEXIF_GainControl(pick(0, 4));
  Params.SetEXIF_Contrast(pick(0, 2));
  Params.SetEXIF_Saturation(pick(0, 2));
  Params.SetEXIF_Sharpness(pick(0, 2));
  Params.SetEXIF_SubjectDistanceRange(pick(0, 3));
  Params.SetEXIF_ImageUniqueID(text(32));
  // Two random bytes then two zeros, in the dotted form the getter returns.
  Params.SetEXIF_GPSVersionID(std::to_string(pick(0, 255)) + "." + std::to_string(pick(0, 255)) + ".0.0");
  Params.SetEXIF_GPSLatitudeRef(pick(0, 1) ? "N" : "S");
  Params.SetEXIF_GPSLatitudeDegrees(pick(0, 89));
  Params.SetEXIF_GPSLatitudeMinutes(pick(0, 59));
  // Thousandths divided by 20 give at most 49.99995, below a minute.
  Params.SetEXIF_GPSLatitudeSeconds(real() / 20);
  Params.SetEXIF_GPSLongitudeRef(pick(0, 1) ? "E" : "W");
  Params.SetEXIF_GPSLongitudeDegrees(pick(0, 179));
  Params.SetEXIF_GPSLongitudeMinutes(pick(0, 59));
  Params.SetEXIF_GPSLongitudeSeconds(real() / 20);
  // The altitude reference is carried as the text "0" or "1".
  Params.SetEXIF_GPSAltitudeRef(std::to_string(pick(0, 1)));
  Params.SetEXIF_GPSAltitude(real());
  Params.SetEXIF_GPSTimeStampHour(pick(0, 23));
  Params.SetEXIF_GPSTimeStampMinute(pick(0, 59));
  Params.SetEXIF_GPSTimeStampSecond(pick(0, 59));
  Params.SetEXIF_GPSSatellites(text(10));
  Params.SetEXIF_GPSStatus(pick(0, 1) ? "A" : "V");
  Params.SetEXIF_GPSMeasureMode(pick(0, 1) ? "2" : "3");
  Params.SetEXIF_GPSDOP(real());
  Params.SetEXIF_GPSSpeedRef("K");
  Params.SetEXIF_GPSSpeed(real());
  Params.SetEXIF_GPSTrackRef("T");
  // Divided by 3 gives at most 333.333, inside a full turn; the third is not exact in thousandths,
  // which SameNumbers' tolerance absorbs.
  Params.SetEXIF_GPSTrack(real() / 3);
  Params.SetEXIF_GPSImgDirectionRef("M");
  Params.SetEXIF_GPSImgDirection(real() / 3);
  Params.SetEXIF_GPSMapDatum(text(8));
  Params.SetEXIF_GPSDestLatitudeRef("N");
  Params.SetEXIF_GPSDestLatitudeDegrees(pick(0, 89));
  Params.SetEXIF_GPSDestLatitudeMinutes(pick(0, 59));
  // Whole destination seconds, unlike the position's fractional ones.
  Params.SetEXIF_GPSDestLatitudeSeconds(pick(0, 59));
  Params.SetEXIF_GPSDestLongitudeRef("E");
  Params.SetEXIF_GPSDestLongitudeDegrees(pick(0, 179));
  Params.SetEXIF_GPSDestLongitudeMinutes(pick(0, 59));
  Params.SetEXIF_GPSDestLongitudeSeconds(pick(0, 59));
  Params.SetEXIF_GPSDestBearingRef("T");
  Params.SetEXIF_GPSDestBearing(real() / 3);
  Params.SetEXIF_GPSDestDistanceRef("K");
  Params.SetEXIF_GPSDestDistance(real());
  Params.SetEXIF_GPSDateStamp("2026:01:02");
}

TEST_F(ExifBlock, RandomFieldsComeBackEqualFromABlockWeBuild) {
  // A fixed seed gives the same 40 rounds on every run, so a failing round can be replayed.
  std::mt19937 rng(19);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    P source;
    RandomFields(rng, source);
    std::vector<uint8_t> block;
    // With true the block is one ReadEXIFFromAPP1 accepts; with false, as the tests below use, it
    // is a bare TIFF structure written straight to a .tif file.
    ASSERT_TRUE(BuildEXIFBlock(source, block, true));
    P back;
    ASSERT_TRUE(ReadEXIFFromAPP1(block.data(), block.size(), back));
    for (const Field& f : Fields()) {
      const std::string a = f.Get(source);
      const std::string b = f.Get(back);
      if (f.Text) {
        EXPECT_EQ(b, a) << f.Tag;
      } else {
        EXPECT_TRUE(SameNumbers(a, b)) << f.Tag << ": " << a << " -> " << b;
      }
    }
    // The character code is not in the field table and is checked on its own.
    EXPECT_EQ(back.EXIF_UserCommentCode(), source.EXIF_UserCommentCode());
    // Sorted copies compare the tag sets without regard to their order.
    auto sorted = [](std::vector<int32_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(back.EXIF_Tags()), sorted(source.EXIF_Tags()));
  }
}

// A block we build, as a TIFF file: libtiff finds IFD 0 and the thumbnail page with their entries sorted
// and every value where its entry says, and tiffdump's values of IFD 1 are the ones written.
TEST_F(ExifBlock, BuiltStructureIsATIFFLibtiffReads) {
  // Seed 7 fixes the random fields; the thumbnail is a flat 64 x 48 fill.
  std::mt19937 rng(7);
  P params;
  RandomFields(rng, params);
  auto thumb = std::make_unique<TVxBitmap>();
  ASSERT_TRUE(thumb->Allocate(64, 48, vx24RGB));
  thumb->Fill(0x204060);
  params.SetEXIF_Bitmap(std::move(thumb));
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildEXIFBlock(params, block, false));
  TempDir dir;
  const auto file = dir.Path() / "block.tif";
  WriteBytes(file, block);
  std::string info;
  // tiffinfo's exit status is not checked; its text is scanned for complaints about order and
  // errors.
  RunTool({"/usr/bin/tiffinfo", file.string()}, &info);
  EXPECT_EQ(info.find("not sorted"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  const auto dump = TiffDump(file);
  // IFD 0 and the thumbnail page, no more.
  ASSERT_EQ(dump.size(), 2u);
  for (const auto& ifd : dump) {
    for (size_t i = 1; i < ifd.size(); ++i) {
      // Strictly ascending tags inside every directory, as TIFF requires.
      EXPECT_LT(ifd[i - 1].Tag, ifd[i].Tag);
    }
  }
  std::map<uint16_t, std::string> page;
  for (const DumpedTag& t : dump[1]) {
    page[t.Tag] = t.Values;
  }
  // Width 64, length 48, three 8-bit samples, compression 6 (old-style JPEG), photometric 6
  // (YCbCr), JPEG process 1, subsampling 2 x 2 and 3 samples per pixel, all standard TIFF tag
  // numbers.
  EXPECT_EQ(page[256], "64");
  EXPECT_EQ(page[257], "48");
  EXPECT_EQ(page[258], "8 8 8");
  EXPECT_EQ(page[259], "6");
  EXPECT_EQ(page[262], "6");
  EXPECT_EQ(page[512], "1");
  EXPECT_EQ(page[530], "2 2");
  EXPECT_EQ(page[277], "3");
  // The JPEG lies where IFD 1 points, and the strip is its scan.
  const uint32_t start = static_cast<uint32_t>(std::stoul(page[513]));
  // Tag 513 is the embedded JPEG's offset and 514 its length; the sum is taken in 64 bits so a
  // huge value cannot wrap past the check.
  const uint32_t length = static_cast<uint32_t>(std::stoul(page[514]));
  ASSERT_LE(uint64_t{start} + length, block.size());
  // The JPEG starts with SOI (FF D8) and ends with EOI (FF D9).
  EXPECT_EQ(block[start], 0xFF);
  EXPECT_EQ(block[start + 1], 0xD8);
  EXPECT_EQ(block[start + length - 2], 0xFF);
  EXPECT_EQ(block[start + length - 1], 0xD9);
  // StripOffsets must land on the JPEG's start-of-scan marker (FF DA).
  const uint32_t scan = static_cast<uint32_t>(std::stoul(page[273]));
  EXPECT_EQ(block[scan], 0xFF);
  EXPECT_EQ(block[scan + 1], 0xDA);
  // StripByteCounts covers the scan to the JPEG's end: with start 1000, length 2000 and scan at
  // 1600, the count is 1400.
  EXPECT_EQ(std::stoul(page[279]), start + length - scan);
}

// Make, a GPS version and two destination references: the smallest data that still yields an EXIF
// and a GPS directory.
TEST_F(ExifBlock, EdgeCasesOfTheLayout) {
  P params;
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Make("Cam");
  params.SetEXIF_GPSVersionID("2.2.0.0");
  params.SetEXIF_GPSDestLatitudeRef("N");
  params.SetEXIF_GPSDestLongitudeRef("E");
  // A maker note of 12 bytes is not written.
  const uint8_t note[12] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0};
  params.EXIF_MakerNote().Data().Write(note, sizeof note);
  std::vector<uint8_t> block;
  // Built in the APP1 form so it can be read back below.
  ASSERT_TRUE(BuildEXIFBlock(params, block, true));
  const std::string bytes(block.begin(), block.end());
  // The GPSVersionID entry in II order: tag 0 as 00 00, type BYTE as 01 00, count 4 as 04 00 00
  // 00, then the four bytes 2 2 0 0 inside the entry.
  EXPECT_NE(bytes.find(std::string("\0\0\1\0\4\0\0\0\2\2\0\0", 12)), std::string::npos)
      << "GPSVersionID as bytes 2 2 0 0";
  P back;
  ASSERT_TRUE(ReadEXIFFromAPP1(block.data(), block.size(), back));
  EXPECT_EQ(back.EXIF_GPSVersionID(), "2.2.0.0");
  EXPECT_EQ(back.EXIF_GPSDestLatitudeRef(), "N");
  EXPECT_EQ(back.EXIF_GPSDestLongitudeRef(), "E");
  // The 12-byte note does not come back.
  EXPECT_EQ(back.EXIF_MakerNote().Data().Size(), 0);
  EXPECT_TRUE(back.EXIF_Bitmap() == nullptr || back.EXIF_Bitmap()->IsEmpty()) << "no IFD 1, no thumbnail";

  // Without GPS data no GPS pointer is written: a text emptied holds no value any more.
  params.SetEXIF_GPSVersionID("");
  params.SetEXIF_GPSDestLatitudeRef("");
  params.SetEXIF_GPSDestLongitudeRef("");
  // A bare TIFF this time, so tiffdump can open it.
  ASSERT_TRUE(BuildEXIFBlock(params, block, false));
  TempDir dir;
  WriteBytes(dir.Path() / "b.tif", block);
  std::string dump;
  RunTool({"/usr/bin/tiffdump", (dir.Path() / "b.tif").string()}, &dump);
  // Tag 34853 is the GPS directory pointer and 34665 the EXIF one: the first must be gone while
  // the second stays.
  EXPECT_EQ(dump.find("34853 ("), std::string::npos) << dump;
  EXPECT_NE(dump.find("34665 ("), std::string::npos) << dump;
  EXPECT_NE(dump.find("Orientation (274) SHORT (3) 1<1>"), std::string::npos) << "never an orientation of 0";

  // EXIF and GPS pointers of type IFD read as the offsets they are, in both byte orders.
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "IFD-typed pointers, II" : "IFD-typed pointers, MM");
    // A hand-built TIFF: IFD 0 at 8 holds EXIF and GPS pointers of type 13 to directories at 40
    // and 60, which hold exposure program 2 and altitude 35.
    const std::vector<uint8_t> structure = BuildTiff(intel, 8,
                                                     {{8, {{34665, 13, 1, 40}, {34853, 13, 1, 60}}, 0},
                                                      {40, {{34850, 3, 1, 2}}, 0},
                                                      {60, {{6, 3, 1, 35}}, 0}},
                                                     80);
    // The six-byte APP1 prefix, "Exif" and two NULs, before the TIFF bytes.
    std::vector<uint8_t> typed{'E', 'x', 'i', 'f', 0, 0};
    typed.insert(typed.end(), structure.begin(), structure.end());
    P read;
    ASSERT_TRUE(ReadEXIFFromAPP1(typed.data(), typed.size(), read));
    EXPECT_EQ(read.EXIF_ExposureProgram(), 2);
    EXPECT_EQ(read.EXIF_GPSAltitude(), 35);
  }

  // A UserComment of 8 bytes reads as an empty comment with the UNICODE code.
  const std::vector<uint8_t> tiff =
      BuildTiff(true, 8, {{8, {{34665, 4, 1, 26}}, 0}, {26, {{37510, 7, 8, 44}}, 0}}, 60);
  std::vector<uint8_t> app1{'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // Offsets count from the TIFF header, so the eight code bytes go at 44 past the six-byte prefix.
  std::copy_n("ASCII\0\0\0", 8, app1.begin() + 6 + 44);
  P comment;
  ASSERT_TRUE(ReadEXIFFromAPP1(app1.data(), app1.size(), comment));
  EXPECT_EQ(comment.EXIF_UserComment(), "");
  EXPECT_EQ(comment.EXIF_UserCommentCode(), std::string("UNICODE\0", 8));

  // A foreign prefix changes nothing.
  const uint8_t xmp[] = "http://ns.adobe.com/xap/1.0/";
  P untouched;
  untouched.SetEXIF_Make("Kept");
  // A refused block returns false and leaves the parameters as they were, HasEXIFData included.
  EXPECT_FALSE(ReadEXIFFromAPP1(xmp, sizeof xmp, untouched));
  EXPECT_EQ(untouched.EXIF_Make(), "Kept");
  EXPECT_FALSE(untouched.EXIF_HasEXIFData());
}

// The GPS directory holds what was read or set and nothing else: a position without a version gets
// version 2.2.0.0, a version alone stays alone, zero set by the caller is a value, and a reset, a copy and
// a read-write round trip keep the same set. exiftool reads each block.
TEST_F(ExifBlock, GPSDirectoryHoldsWhatWasReadOrSet) {
  // One way of filling the parameters and exactly the GPS tags exiftool must then print.
  struct Case {
    const char* what;
    std::function<void(P&)> set;
    std::map<std::string, std::string> gps;  // every GPS tag exiftool reads
  };
  const std::vector<Case> cases = {
      {"nothing", [](P&) {}, {}},
      {"a position only",
       [](P& p) { p.SetEXIF_GPSLatitude(-33.8675); },
       {{"GPS:GPSVersionID", "2 2 0 0"}, {"GPS:GPSLatitudeRef", "S"}, {"GPS:GPSLatitude", "33.8675"}}},
      {"a version only", [](P& p) { p.SetEXIF_GPSVersionID("2.3.0.0"); }, {{"GPS:GPSVersionID", "2 3 0 0"}}},
      {"zero height at midnight",
       [](P& p) {
         // Zero set explicitly counts as a value, so altitude and time stamp are written and the
         // default version is added.
         p.SetEXIF_GPSAltitude(0);
         p.SetEXIF_GPSTimeStampHour(0);
       },
       {{"GPS:GPSVersionID", "2 2 0 0"}, {"GPS:GPSAltitude", "0"}, {"GPS:GPSTimeStamp", "00:00:00"}}},
      {"set, then reset",
       [](P& p) {
         // Set, then cleared; HasEXIFData is set again so a block is still built, and it must hold
         // no GPS tags.
         p.SetEXIF_GPSLongitude(8.5);
         p.ResetEXIF();
         p.SetEXIF_HasEXIFData(true);
       },
       {}},
      {"a text emptied again",
       [](P& p) {
         // Emptying the only GPS text must leave nothing to write.
         p.SetEXIF_GPSMapDatum("WGS-84");
         p.SetEXIF_GPSMapDatum("");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P params;
    params.SetEXIF_HasEXIFData(true);
    c.set(params);
    // Written as set, after a copy, and after reading our own block back.
    P copy;
    // The copy must carry the same set of GPS values as its source.
    copy.Assign(params);
    std::vector<uint8_t> block;
    ASSERT_TRUE(BuildEXIFBlock(params, block, true));
    P back;
    ASSERT_TRUE(ReadEXIFFromAPP1(block.data(), block.size(), back));
    // All three parameter sets, the original, the copy and the one read back, must give exiftool
    // the same GPS tags.
    for (P* p : {&params, &copy, &back}) {
      std::vector<uint8_t> tiff;
      ASSERT_TRUE(BuildEXIFBlock(*p, tiff, false));
      // A fresh directory for each pass, so each exiftool run sees only its own file.
      TempDir dir;
      WriteBytes(dir.Path() / "gps.tif", tiff);
      std::map<std::string, std::string> gps;
      for (const auto& [key, value] : ExifTool(dir.Path() / "gps.tif", {"-GPS:all"})) {
        // Prefix test on the group name; any extra or missing GPS tag makes the maps differ.
        if (key.rfind("GPS:", 0) == 0) {
          gps[key] = value;
        }
      }
      EXPECT_EQ(gps, c.gps);
    }
  }
}

TEST_F(ExifBlock, APP1BlockDropsTheThumbnailThenTheMakerNoteThenItself) {
  P params;
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Make("Cam");
  auto noise = std::make_unique<TVxBitmap>();
  ASSERT_TRUE(noise->Allocate(400, 400, vx24RGB));
  std::mt19937 rng(3);
  // Random bytes barely compress, so a 400 x 400 JPEG thumbnail overflows one segment, as the next
  // assertion confirms.
  for (int y = 0; y < 400; ++y) {
    uint8_t* row = noise->GetScanLine(y);
    for (int x = 0; x < 1200; ++x) {
      row[x] = static_cast<uint8_t>(rng());
    }
  }
  params.SetEXIF_Bitmap(std::move(noise));
  std::vector<uint8_t> full;
  ASSERT_TRUE(BuildEXIFBlock(params, full, true));
  ASSERT_GT(full.size(), kMaxAPP1Data) << "the noise thumbnail must not fit";
  std::vector<uint8_t> block;
  // The APP1 builder drops the thumbnail to fit and still returns true; Make survives.
  ASSERT_TRUE(BuildEXIFAPP1(params, block));
  EXPECT_LE(block.size(), kMaxAPP1Data);
  ASSERT_NE(params.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(params.EXIF_Bitmap()->Width(), 400) << "the parameters keep their thumbnail";
  P back;
  ASSERT_TRUE(ReadEXIFFromAPP1(block.data(), block.size(), back));
  EXPECT_EQ(back.EXIF_Make(), "Cam");
  EXPECT_TRUE(back.EXIF_Bitmap() == nullptr || back.EXIF_Bitmap()->IsEmpty());

  // A maker note that alone fills most of a segment goes next, after the thumbnail.
  std::vector<uint8_t> note(2 + 12 + 4 + 60000, 0x5A);
  PutLE16(note.data(), 1);
  PutLE16(note.data() + 2, 0x0001);
  PutLE16(note.data() + 4, 7);
  PutLE32(note.data() + 6, 60000);
  PutLE32(note.data() + 10, 18);
  PutLE32(note.data() + 14, 0);
  params.EXIF_MakerNote().Data().Write(note.data(), static_cast<int64_t>(note.size()));
  params.EXIF_MakerNote().Update();
  params.SetEXIF_Copyright(std::string(6000, 'c'));
  ASSERT_TRUE(BuildEXIFBlock(params, full, true));
  {
    // The note on its own fits and is kept, so dropping it below is due to the combined size only.
    P noteOnly;
    noteOnly.SetEXIF_HasEXIFData(true);
    noteOnly.EXIF_MakerNote().Assign(params.EXIF_MakerNote());
    std::vector<uint8_t> alone;
    ASSERT_TRUE(BuildEXIFAPP1(noteOnly, alone));
    P back2;
    ASSERT_TRUE(ReadEXIFFromAPP1(alone.data(), alone.size(), back2));
    EXPECT_EQ(back2.EXIF_MakerNote().EntryCount(), 1) << "the note alone fits and is written";
  }
  ASSERT_TRUE(BuildEXIFAPP1(params, block));
  EXPECT_LE(block.size(), kMaxAPP1Data);
  P noNote;
  ASSERT_TRUE(ReadEXIFFromAPP1(block.data(), block.size(), noNote));
  EXPECT_EQ(noNote.EXIF_Copyright(), std::string(6000, 'c'));
  EXPECT_EQ(noNote.EXIF_MakerNote().Data().Size(), 0);
  EXPECT_EQ(params.EXIF_MakerNote().Data().Size(), static_cast<int64_t>(note.size()))
      << "the parameters keep it";

  // Texts alone too long for a segment: no block at all, never a wrapped length.
  params.SetEXIF_ImageDescription(std::string(70000, 'x'));
  EXPECT_FALSE(BuildEXIFAPP1(params, block));
  EXPECT_TRUE(block.empty());
}

// A camera-RAW-like stream: bytes before the TIFF header, so every offset counts from a non-zero base,
// the GPS sub-IFD's too.
TEST_F(ExifBlock, RawStreamWithTheHeaderPastItsStartReadsItsGPS) {
  // Orientation 3 in MM with a thumbnail and no note.
  TempDir dir;
  const auto tagged = MakeTagged(dir, Variant{3, true, false, true, false});
  const std::vector<uint8_t> app1 = ExifSegment(ReadBytes(tagged));
  P ours;
  ours.SetEXIF_HasEXIFData(true);
  ours.SetEXIF_Model("Raw body");
  ours.SetEXIF_GPSVersionID("2.3.0.0");
  ours.SetEXIF_GPSLatitudeRef("S");
  ours.SetEXIF_GPSLatitudeDegrees(33);
  ours.SetEXIF_GPSLatitudeMinutes(51);
  std::vector<uint8_t> built;
  ASSERT_TRUE(BuildEXIFBlock(ours, built, false));
  // exiftool's APP1 without its six-byte prefix is a bare TIFF, like our built block.
  std::vector<uint8_t> fromExiftool(app1.begin() + 6, app1.end());
  for (const std::vector<uint8_t>* tiff : {&built, &fromExiftool}) {
    // 3000 bytes before the TIFF and 500 after, so every offset must be taken from a base of 3000.
    std::vector<uint8_t> raw(3000, 0x55);
    raw.insert(raw.end(), tiff->begin(), tiff->end());
    raw.resize(raw.size() + 500, 0xAA);
    TVxMemStream stream(raw.data(), static_cast<int64_t>(raw.size()));
    // Starting at 17, FindTIFFHeader reports the header 2983 bytes ahead of the current position
    // and returns the stream to 17.
    stream.Seek(17, soBeginning);
    ASSERT_EQ(FindTIFFHeader(stream), 3000 - 17);
    EXPECT_EQ(stream.Position(), 17);
    // The raw read starts at the header and leaves the stream where it started.
    stream.Seek(3000, soBeginning);
    P params;
    EXPECT_TRUE(ReadEXIFFromRawStream(stream, params));
    EXPECT_EQ(stream.Position(), 3000);
    if (tiff == &built) {
      EXPECT_EQ(params.EXIF_Model(), "Raw body");
      EXPECT_EQ(params.EXIF_GPSVersionID(), "2.3.0.0");
      EXPECT_EQ(params.EXIF_GPSLatitudeRef(), "S");
      EXPECT_EQ(params.EXIF_GPSLatitudeDegrees(), 33);
      EXPECT_EQ(params.EXIF_GPSLatitudeMinutes(), 51);
    } else {
      ExpectFieldsMatch(ExifTool(tagged), params);
      EXPECT_EQ(params.EXIF_GPSLatitudeRef(), "N");
      ASSERT_NE(params.EXIF_Bitmap(), nullptr);
      // Orientation 3 is a half turn, so the thumbnail keeps its 160-pixel width.
      EXPECT_EQ(params.EXIF_Bitmap()->Width(), 160) << "IFD 1's picture, the only one";
    }
  }
  // "RO" for a version, at the stream's start.
  const uint8_t ro[] = {'I', 'I', 0x52, 0x4F, 8, 0, 0, 0, 0, 0};
  // A header at the very start is found at 0; 64 zero bytes hold no header and give -1.
  TVxMemStream roStream(ro, sizeof ro);
  EXPECT_EQ(FindTIFFHeader(roStream), 0);
  const uint8_t none[64] = {};
  TVxMemStream noneStream(none, sizeof none);
  EXPECT_EQ(FindTIFFHeader(noneStream), -1);
}

std::vector<uint8_t> App1Of(const std::vector<uint8_t>& Tiff) {
  // The vector starts zeroed, so copying four letters leaves the two NULs of the six-byte prefix
  // in place.
  std::vector<uint8_t> app1(6 + Tiff.size(), 0);
  std::copy_n("Exif", 4, app1.begin());
  std::copy(Tiff.begin(), Tiff.end(), app1.begin() + 6);
  return app1;
}

// A small baseline JPEG whose frame header claims Width x Height.
std::vector<uint8_t> JpegClaiming(int Width, int Height) {
  // A real 16 x 16 grey JPEG, whose SOF0 header is then patched to claim the given size.
  TVxBitmap picture;
  picture.Allocate(16, 16, vx24RGB);
  picture.Fill(0x808080);
  TMemoryStream out;
  P params;
  TProgressRec progress;
  DoubleJpegWrite(out, picture, params, progress);
  std::vector<uint8_t> jpeg(out.Memory(), out.Memory() + out.Size());
  // Walks the segments from just after SOI, each step 2 plus the segment's big-endian length;
  // stopping at i + 9 keeps the width bytes inside the buffer.
  for (size_t i = 2; i + 9 < jpeg.size(); i += 2 + GetBE16(jpeg.data() + i + 2)) {
    if (jpeg[i + 1] == 0xC0) {
      // After marker (2 bytes), length (2) and precision (1), height sits at 5 and width at 7,
      // both 16 bits, which holds 60000.
      PutBE16(jpeg.data() + i + 5, static_cast<uint16_t>(Height));
      PutBE16(jpeg.data() + i + 7, static_cast<uint16_t>(Width));
      break;
    }
  }
  return jpeg;
}

// Through the I/O object and the program's JPEG codec: the load fills the fields and the thumbnail
// (turned upright), the save writes the block back with a new 160-pixel thumbnail.
TEST(ExifInJpeg, LoadAndSaveThroughTheJpegCodec) {
  // The codec registry is cleared before and after so it holds just the JPEG codec during the
  // test.
  TempHome home;
  TempDir dir;
  ClearFormatCodecsForTests();
  RegisterJpegCodec();
  // Orientation 6 with every option, the same source as the direct load and save test.
  const auto source = MakeTagged(dir, Variant{6, true, true, true, true});
  TImageIO io;
  io.LoadFromFileJpeg(source);
  ASSERT_FALSE(io.Aborting());
  const auto before = ExifTool(source);
  ExpectFieldsMatch(before, io.Params());
  ASSERT_NE(io.Params().EXIF_Bitmap(), nullptr);
  // The 160 x 120 thumbnail comes back turned upright for orientation 6, as 120 x 160.
  EXPECT_EQ(io.Params().EXIF_Bitmap()->Width(), 120);
  EXPECT_EQ(io.Params().EXIF_Bitmap()->Height(), 160);
  EXPECT_EQ(io.Params().DpiX(), 240) << "the JFIF header gave no resolution";

  auto thumb = std::make_unique<TVxBitmap>();
  ASSERT_TRUE(thumb->Allocate(160, 107, vx24RGB));
  thumb->Fill(0x336699);
  // The new thumbnail replaces the loaded one; ExpectSavedLikeSource expects 160 x 107 after the
  // save.
  io.Params().SetEXIF_Bitmap(std::move(thumb));
  const auto saved = dir.Path() / "saved.jpg";
  io.SaveToFileJpeg(saved);
  ASSERT_FALSE(io.Aborting());
  ExpectSavedLikeSource(source, saved);
  ClearFormatCodecsForTests();
}

// The EXIF resolution counts only without a JFIF one, centimetres converted once: 28.35 per cm is 72 DPI,
// and a JFIF header of 300 DPI keeps 300 beside an EXIF 72.
TEST(ExifInJpeg, ResolutionFromExifOnlyWithoutJfif) {
  TempHome home;
  TempDir dir;
  ClearFormatCodecsForTests();
  RegisterJpegCodec();
  const auto plain = dir.Path() / "plain.jpg";
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "8x8", "xc:gray", plain.string()}), 0);
  // exiftool arguments applied to the grey photo and the resolution the load must then report.
  struct Case {
    std::vector<std::string> Args;
    int Dpi;
  };
  // One I/O object for all, the 300 dpi JFIF photo first: a later photo without a JFIF header must not
  // meet its density.
  TImageIO io;
  for (const Case& c : std::vector<Case>{
           {{"-IFD0:XResolution=72", "-IFD0:YResolution=72", "-IFD0:ResolutionUnit=2",
             "-JFIF:XResolution=300", "-JFIF:YResolution=300", "-JFIF:ResolutionUnit=1"},
            300},
           {{"-JFIF:all=", "-IFD0:XResolution=72", "-IFD0:YResolution=72", "-IFD0:ResolutionUnit=2"}, 72},
           {{"-IFD0:XResolution=28.35", "-IFD0:YResolution=28.35", "-IFD0:ResolutionUnit=3"}, 72},
           {{"-JFIF:all=", "-IFD0:XResolution=96", "-IFD0:YResolution=96", "-IFD0:ResolutionUnit=2"}, 96}}) {
    // The first argument's group names the file apart from the DPI, so the two 72 cases become
    // res72-JFIF.jpg and res72-IFD0.jpg.
    const auto file = dir.Path() / ("res" + std::to_string(c.Dpi) + "-" + c.Args[0].substr(1, 4) + ".jpg");
    std::vector<std::string> args{"/usr/bin/exiftool", "-q", "-n"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"-o", file.string(), plain.string()});
    // exiftool writes a new file from plain each time, leaving plain unchanged.
    ASSERT_EQ(RunArgs(args), 0);
    SCOPED_TRACE(file.filename().string());
    io.LoadFromFileJpeg(file);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().DpiX(), c.Dpi);
    EXPECT_EQ(io.Params().DpiY(), c.Dpi);
  }
  ClearFormatCodecsForTests();
}

// Hostile EXIF blocks: each is read to its end or refused, never past the data (run under the
// sanitizers), and what they could not hold stays absent.
TEST_F(ExifBlock, HostileBlocksAreReadCleanly) {
  // A count or offset of 0xFFFFFFFF, used wherever a case needs the largest value.
  const uint32_t all = 0xFFFFFFFF;
  struct Case {
    std::string Name;
    std::vector<uint8_t> Data;
  };
  std::vector<Case> cases;
  for (bool intel : {true, false}) {
    const std::string order = intel ? " II" : " MM";
    // IFD 0 -> IFD 1 -> IFD 0; the EXIF pointer at IFD 0, the GPS pointer at the EXIF IFD, which points on.
    cases.push_back(
        {"IFD cycles" + order,
         App1Of(BuildTiff(intel, 8,
                          {{8, {{271, 2, 4, 0x41424344}, {34665, 4, 1, 8}, {34853, 4, 1, 60}}, 60},
                           {60, {{34665, 4, 1, 60}, {513, 4, 1, 8}, {514, 4, 1, 50}}, 8}}))});
    // The same cycles through pointers of type IFD, and IFD-typed pointers past the end.
    cases.push_back(
        {"IFD-typed cycles" + order,
         App1Of(BuildTiff(intel, 8,
                          {{8, {{271, 2, 4, 0x41424344}, {34665, 13, 1, 8}, {34853, 13, 1, 60}}, 60},
                           {60, {{34665, 13, 1, 60}, {513, 4, 1, 8}, {514, 4, 1, 50}}, 8}}))});
    // Both pointers have type IFD but lead far past the block, one by its offset and one by a huge
    // count.
    cases.push_back(
        {"IFD-typed pointers past the end" + order,
         App1Of(BuildTiff(intel, 8, {{8, {{34665, 13, 1, all}, {34853, 13, all, 0x7FFFFFF0}}, 0}}))});
    // Entries no field holds: counts of 0xFFFFFFFF, an unknown type, values past the end, a GPS directory
    // that is IFD 0 again, and an interoperability directory pointing back at the EXIF one.
    cases.push_back(
        {"kept entries out of bounds" + order,
         App1Of(BuildTiff(
             intel, 8,
             {{8, {{316, 2, all, 8}, {18249, 99, 2, 8}, {34665, 4, 1, 80}, {34853, 4, 1, 8}}, 0},
              {80,
               {{37396, 3, all, 8}, {40965, 4, 1, 140}, {42034, 5, 0x20000000, 8}, {42036, 2, 9, all}},
               0},
              {140, {{1, 2, all, 8}, {2, 7, 4, 0x30313030}, {40965, 13, 1, 80}}, 0}},
             200))});
    // An entry count of 0xFFFF in the block's last two bytes.
    std::vector<uint8_t> last = BuildTiff(intel, 8, {{8, {{34665, 4, 1, 26}}, 26}}, 28);
    // The EXIF directory sits at 26 in a 28-byte structure, so its count is the final two bytes;
    // 0xFFFF entries of 12 bytes would need 786420 bytes.
    last[26] = last[27] = 0xFF;
    cases.push_back({"count 0xFFFF at the end" + order, App1Of(last)});
    // A count of 0xFFFFFFFF for every kind of value the EXIF tags read.
    cases.push_back(
        {"counts of 0xFFFFFFFF" + order,
         App1Of(BuildTiff(intel, 8,
                          {{8,
                            {{271, 2, all, 8},
                             {282, 5, all, 8},
                             {318, 5, all, 8},
                             {531, 3, all, 8},
                             {18246, 4, all, 8},
                             {34665, 4, 1, 140},
                             {34853, 4, 1, 260},
                             {40091, 1, all, 8}},
                            0},
                           {140,
                            {{33434, 5, all, 8},
                             {34850, 3, all, 8},
                             {34855, 3, all, 8},
                             {36864, 7, all, 8},
                             {37379, 10, all, 8},
                             {37500, 7, all, 8},
                             {37510, 7, all, 8},
                             {40962, 4, all, 8},
                             {41728, 7, all, 8}},
                            0},
                           {260, {{0, 1, all, 8}, {1, 2, all, 8}, {2, 5, all, 8}, {5, 1, all, 8}}, 0}},
                          320))});
    // IFD 1 says 60,000 x 60,000: refused by its tags.
    std::vector<uint8_t> big = BuildTiff(
        intel, 8,
        {{8, {{271, 2, 3, 0x00424142}}, 40},
         {40, {{256, 4, 1, 60000}, {257, 4, 1, 60000}, {259, 3, 1, 6}, {513, 4, 1, 120}, {514, 4, 1, 0}}, 0}},
        120);
    const std::vector<uint8_t> claim = JpegClaiming(60000, 60000);
    big.insert(big.end(), claim.begin(), claim.end());
    // The 514 entry is the fifth of IFD 1 at 40: past the 2-byte count, four 12-byte entries, and
    // the entry's tag, type and count, its value sits at 40 + 2 + 48 + 8 = 98.
    Put32(big.data() + 40 + 2 + 4 * 12 + 8, static_cast<uint32_t>(claim.size()), intel);
    cases.push_back({"60000 x 60000 thumbnail by its tags" + order, App1Of(big)});
    // No size tags: the JPEG's own frame says 60,000 x 60,000, past the per-image limit set below.
    std::vector<uint8_t> untagged = BuildTiff(
        intel, 8, {{8, {{271, 2, 3, 0x00424142}}, 40}, {40, {{259, 3, 1, 6}, {513, 4, 1, 80}}, 0}}, 80);
    untagged.insert(untagged.end(), claim.begin(), claim.end());
    cases.push_back({"60000 x 60000 thumbnail by its frame" + order, App1Of(untagged)});
  }
  // The header points IFD 0 at 8, but only 7 TIFF bytes follow the prefix.
  cases.push_back({"13-byte APP1", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0}});
  // Five bytes: the prefix lacks its second NUL and no TIFF follows.
  cases.push_back({"prefix only", {'E', 'x', 'i', 'f', 0}});

  const uint64_t pixels = MaxImagePixels();
  // The limit drops to 2^24 pixels, 16,777,216, far below 60000 x 60000 = 3.6 billion; the loop
  // uses EXPECT only, so the old limit is always restored after it.
  SetMaxImagePixels(uint64_t{1} << 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    P params;
    // Every case, even the prefix alone, reads as present EXIF data; what it cannot hold stays
    // empty.
    EXPECT_TRUE(ReadEXIFFromAPP1(c.Data.data(), c.Data.size(), params));
    EXPECT_TRUE(params.EXIF_HasEXIFData());
    EXPECT_TRUE(params.EXIF_Bitmap() == nullptr || params.EXIF_Bitmap()->IsEmpty());
    EXPECT_EQ(params.EXIF_MakerNote().Data().Size(), 0);
    EXPECT_EQ(params.EXIF_UserComment(), "");
    EXPECT_EQ(params.EXIF_XPTitle(), "");
    // (Single rationals of a huge array read their first element when it lies inside the block.)
    EXPECT_EQ(params.EXIF_GPSVersionID(), "");
    for (const TExifKeptEntry& e : params.EXIF_KeptEntries().Entries()) {
      // No kept value may be longer than the whole block it came from.
      EXPECT_LE(e.Value.size(), c.Data.size()) << e.Tag;
    }
    // A block rebuilt from whatever was read is whole.
    std::vector<uint8_t> block;
    // Whatever was read must still build into a block.
    EXPECT_TRUE(BuildEXIFAPP1(params, block));
  }
  SetMaxImagePixels(pixels);
  // Of the entries no field holds, only the one whose value lies inside the block is kept.
  for (const Case& c : cases) {
    // Both byte orders of the kept-entries case keep only interop tag 2 with its four bytes.
    if (c.Name.rfind("kept entries", 0) == 0) {
      P kept;
      ASSERT_TRUE(ReadEXIFFromAPP1(c.Data.data(), c.Data.size(), kept));
      const auto& entries = kept.EXIF_KeptEntries().Entries();
      ASSERT_EQ(entries.size(), 1u) << c.Name;
      EXPECT_EQ(entries[0].Directory, edInterop);
      EXPECT_EQ(entries[0].Tag, 2);
      EXPECT_EQ(entries[0].Value.size(), 4u);
    }
  }
  // The cycles are walked once: IFD 0's text is there, and the EXIF tags read from IFD 0 itself.
  P cycles;
  // cases[0] is the II cycle case, pushed first; its Make is the four inline bytes of IFD 0's 271
  // entry, so reading them shows the cycle was walked once.
  ASSERT_TRUE(ReadEXIFFromAPP1(cases[0].Data.data(), cases[0].Data.size(), cycles));
  EXPECT_EQ(cycles.EXIF_Make(), "DCBA");
}

// The IPTC block of a TIFF IFD counts values of its type: a count whose size in bytes passes 32 bits
// reads nothing; so do ColorMap and TransferFunction past 16 bits per sample or past their entry.
TEST(TIFFReaderParameters, IPTCAndTablesAreBoundedByTheirEntries) {
  for (bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "II" : "MM");
    // 4 x 4, 32 bits per sample, palette photometric; TransferFunction and ICC with count
    // 0xFFFFFFFF, ColorMap with 0x60000000 SHORTs, and IPTC with 0x40000000 LONGs, whose byte size
    // 0x40000000 x 4 = 2^32 is zero in 32 bits.
    const std::vector<uint8_t> file = BuildTiff(intel, 8,
                                                {{8,
                                                  {{256, 3, 1, 4},
                                                   {257, 3, 1, 4},
                                                   {258, 3, 1, 32},
                                                   {262, 3, 1, 3},
                                                   {301, 3, 0xFFFFFFFF, 8},
                                                   {320, 3, 0x60000000, 8},
                                                   {33723, 4, 0x40000000, 8},
                                                   {34675, 7, 0xFFFFFFFF, 8}},
                                                  0}},
                                                200);
    TVxMemStream stream(file.data(), static_cast<int64_t>(file.size()));
    P params;
    // An item placed beforehand, so a count of zero after the read shows the IPTC info was emptied
    // rather than left alone.
    params.IPTC_Info().AddBufferItem(2, 5, "old", 3);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TVxBitmap bitmap;
    int pages = 0;
    TTIFFReadOptions options;
    // Only the parameters are asked for, so no pixel data is needed.
    options.ParametersOnly = true;
    ReadTIFFImage(bitmap, stream, pages, options, progress, &params);
    EXPECT_FALSE(aborting.load());
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(params.IPTC_Info().Count(), 0);
    EXPECT_EQ(params.ColorMapCount(), 0);
    // The plain fields beside the rejected ones still read.
    EXPECT_EQ(params.Width(), 4);

    // The same file through the lower-level calls: header, then the chain walked to IFD 0, then
    // its variables.
    TTIFFEnv env;
    env.Stream = &stream;
    TTIFFHeader header;
    ASSERT_TRUE(ReadTIFFHeader(env, header));
    ASSERT_TRUE(WalkTIFFChain(env, header.PosIFD, 0, true).Found);
    TTIFFVars vars;
    EXPECT_TRUE(ReadTIFFVars(env, vars, -1));
    EXPECT_TRUE(vars.ColorMap.empty());
    EXPECT_TRUE(vars.TransferFunction.empty());
  }
  // An 8-bit palette whose ColorMap entry holds fewer than 3 x 256 values is not taken.
  const std::vector<uint8_t> shortMap = BuildTiff(
      true, 8, {{8, {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 3}, {320, 3, 700, 60}}, 0}},
      1500);
  TVxMemStream stream(shortMap.data(), static_cast<int64_t>(shortMap.size()));
  TTIFFEnv env;
  env.Stream = &stream;
  TTIFFHeader header;
  ASSERT_TRUE(ReadTIFFHeader(env, header));
  ASSERT_TRUE(WalkTIFFChain(env, header.PosIFD, 0, true).Found);
  TTIFFVars vars;
  ReadTIFFVars(env, vars, -1);
  EXPECT_TRUE(vars.ColorMap.empty());
}

}  // namespace
}  // namespace vxtest
