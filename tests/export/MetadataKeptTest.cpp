// Camera metadata through the batch save (as JPEG and as TIFF) and through the browser's quarter turn:
// exiftool reads every GPS, maker-note, Photoshop, IPTC and resolution value of the source from each
// result (of the photos with entries no field of ours holds, every EXIF value), no GPS entry the source
// did not have, and no warning or error the source did not give (also under -validate).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <set>

#include "tests/export/SaveTestSupport.h"
#include "workspace/browser/ImageActionsThread.h"

namespace vxtest {
namespace {

using TTags = std::map<std::string, std::string>;

// exiftool -a -G1 -n -j, keyed "Group1:Tag"; values as exiftool printed them.
TTags ExiftoolJson(const fs::path& File) {
  std::string out;
  RunArgs({"/usr/bin/exiftool", "-a", "-G1", "-n", "-j", File.string()}, &out);
  TTags tags;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
  if (!doc.isArray() || doc.array().isEmpty()) {
    ADD_FAILURE() << "exiftool gave no JSON for " << File;
    return tags;
  }
  const QJsonObject object = doc.array().at(0).toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    tags[it.key().toStdString()] = it.value().toVariant().toString().toStdString();
  }
  return tags;
}

std::string GroupOf(const std::string& Key) {
  return Key.substr(0, Key.find(':'));
}

const std::set<std::string> kMakerGroups = {"Nikon", "NikonScan", "Olympus", "Apple",   "Sanyo",
                                            "Ricoh", "Kodak",     "Canon",   "Minolta", "Reconyx"};

// exiftool -validate's warnings on maker notes, one per line. The rest of its findings concern how the
// whole EXIF block is laid out, which this table does not change.
bool OnMakerNote(const std::string& Warning) {
  for (const char* word : {"MakerNote", "Preview", "Canon", "Nikon", "Olympus", "Minolta", "Kodak", "Ricoh",
                           "Reconyx", "Sanyo", "Apple"}) {
    if (Warning.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::set<std::string> ValidateWarnings(const fs::path& File) {
  std::string out;
  RunArgs({"/usr/bin/exiftool", "-a", "-validate", "-warning", "-s3", File.string()}, &out);
  std::set<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = std::min(out.find('\n', start), out.size());
    if (end > start && OnMakerNote(out.substr(start, end - start))) {
      lines.insert(out.substr(start, end - start));
    }
    start = end + 1;
  }
  return lines;
}

std::string PreviewBytes(const fs::path& File, const std::string& Tag) {
  std::string out;
  RunArgs({"/usr/bin/exiftool", "-b", "-" + Tag, File.string()}, &out);
  return out;
}

// What a note's source says of itself, and the pointers that rightly change when its bytes move.
struct NoteDetail {
  const char* sourceWarning;          // exiftool's own remark on the source, or null
  std::vector<std::string> pointers;  // compared by the bytes they point at (tag, its picture's tag)
};

const std::map<std::string, NoteDetail>& NoteDetails() {
  static const std::map<std::string, NoteDetail> details = {
      // The moved note is read from the place its footer names; ours lies where it says.
      {"note-canonmoved-ii.jpg", {"[minor] Adjusted MakerNotes base by -768", {}}},
      {"note-canonmoved-mm.jpg", {"[minor] Adjusted MakerNotes base by -768", {}}},
      // The preview outside the note travels inside it, its pointer set to its new place.
      {"note-olympusprev-ii.jpg", {nullptr, {"Olympus:PreviewImageStart", "Olympus:PreviewImage"}}},
      {"note-olympusprev-mm.jpg", {nullptr, {"Olympus:PreviewImageStart", "Olympus:PreviewImage"}}},
  };
  return details;
}

const NoteDetail* DetailOf(const std::string& Name) {
  const auto it = NoteDetails().find(Name);
  return it == NoteDetails().end() ? nullptr : &it->second;
}
const std::vector<std::string> kResolutionKeys = {"IFD0:XResolution",      "IFD0:YResolution",
                                                  "JFIF:XResolution",      "JFIF:YResolution",
                                                  "Photoshop:XResolution", "Photoshop:YResolution"};

// Photos whose every IFD 0, EXIF, GPS and interoperability value each result gives back: lens, serial
// numbers and time offsets were once lost on every save and turn.
const std::set<std::string> kWholeExifKept = {"unheld-ii.jpg", "unheld-mm.jpg", "unheld-mm.tif"};
const std::set<std::string> kExifGroups = {"IFD0", "ExifIFD", "GPS", "InteropIFD"};
// What a save or a turn changes by design: the picture's own layout, its orientation, and the software.
const std::set<std::string> kRewritten = {"IFD0:Orientation",         "IFD0:Software",
                                          "IFD0:ImageWidth",          "IFD0:ImageHeight",
                                          "IFD0:BitsPerSample",       "IFD0:Compression",
                                          "IFD0:StripOffsets",        "IFD0:RowsPerStrip",
                                          "IFD0:StripByteCounts",     "IFD0:SamplesPerPixel",
                                          "IFD0:PlanarConfiguration", "IFD0:PhotometricInterpretation",
                                          "ExifIFD:ExifImageWidth",   "ExifIFD:ExifImageHeight"};

struct Fixture {
  const char* name;
  const char* maker;  // the maker group its note decodes as, or null
  bool noteLeftOut;   // the note cannot be written intact into the little-endian EXIF we write
  std::vector<std::string> alsoKept;  // further keys every result keeps
};

// What a result must keep of its source. PhotoshopKept: the result is a JPEG (a TIFF carries IPTC but
// no Photoshop resolution block); TiffResult: the source's IFD 0 texts go with it.
void ExpectKept(const Fixture& F, const fs::path& SourceFile, const TTags& Source, const fs::path& Result,
                bool PhotoshopKept) {
  SCOPED_TRACE(Result.filename().string());
  ASSERT_TRUE(fs::exists(Result));
  const TTags result = ExiftoolJson(Result);
  const NoteDetail* detail = DetailOf(F.name);
  std::set<std::string> pointers;
  if (detail != nullptr && detail->pointers.size() == 2) {
    pointers.insert(detail->pointers[0]);
    const std::string picture = PreviewBytes(SourceFile, detail->pointers[1]);
    EXPECT_GT(picture.size(), 100u);
    EXPECT_EQ(PreviewBytes(Result, detail->pointers[1]), picture) << "the bytes the pointer points at";
  }
  const std::set<std::string> sourceWarnings = ValidateWarnings(SourceFile);
  for (const std::string& w : ValidateWarnings(Result)) {
    EXPECT_TRUE(sourceWarnings.count(w) != 0) << "new warning under -validate: " << w;
  }
  // Nothing new wrong with the file.
  if (const auto e = result.find("ExifTool:Error"); e != result.end()) {
    ADD_FAILURE() << "error: " << e->second;
  }
  if (const auto w = result.find("ExifTool:Warning"); w != result.end()) {
    const auto s = Source.find("ExifTool:Warning");
    EXPECT_TRUE(s != Source.end() && s->second == w->second) << "new warning: " << w->second;
  }
  // GPS: every value, and nothing made up beyond the version a directory needs.
  bool sourceGPS = false;
  const bool wholeExif = kWholeExifKept.count(F.name) != 0;
  for (const auto& [key, value] : Source) {
    const std::string group = GroupOf(key);
    const bool compared = group == "GPS" || group == "IPTC" || (group == "Photoshop" && PhotoshopKept) ||
                          (kMakerGroups.count(group) != 0 && !F.noteLeftOut) ||
                          (wholeExif && kExifGroups.count(group) != 0 && kRewritten.count(key) == 0);
    sourceGPS = sourceGPS || group == "GPS";
    if (compared && pointers.count(key) == 0) {
      const auto r = result.find(key);
      EXPECT_TRUE(r != result.end() && r->second == value)
          << key << ": source " << value << ", result " << (r == result.end() ? "(none)" : r->second);
    }
  }
  for (const auto& [key, value] : result) {
    if (GroupOf(key) == "GPS" && Source.count(key) == 0) {
      EXPECT_TRUE(key == "GPS:GPSVersionID" && value == "2 2 0 0") << "made up: " << key << " " << value;
    }
    if (F.noteLeftOut) {
      EXPECT_EQ(kMakerGroups.count(GroupOf(key)), 0u) << "a note that cannot be kept is left out: " << key;
    }
  }
  if (sourceGPS) {
    EXPECT_EQ(result.count("GPS:GPSVersionID"), 1u);
  }
  // Resolution: every block of the result gives the source's.
  std::string x;
  std::string y;
  for (const char* g : {"IFD0", "JFIF", "Photoshop"}) {
    const std::string group(g);
    if (x.empty() && Source.count(group + ":XResolution") != 0) {
      x = Source.at(group + ":XResolution");
      y = Source.at(group + ":YResolution");
    }
  }
  ASSERT_FALSE(x.empty());
  int found = 0;
  for (const std::string& key : kResolutionKeys) {
    if (const auto r = result.find(key); r != result.end()) {
      ++found;
      EXPECT_EQ(r->second, key.find("XRes") != std::string::npos ? x : y) << key;
    }
  }
  EXPECT_GT(found, 0);
  for (const std::string& key : F.alsoKept) {
    ASSERT_EQ(Source.count(key), 1u) << key;
    EXPECT_EQ(result.count(key) ? result.at(key) : "(none)", Source.at(key)) << key;
  }
}

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> table = {
      // A 300 dpi JFIF photo first, so a later photo without JFIF would meet a stale 300.
      {"photoshop-named.jpg", nullptr, false, {}},
      {"nojfif-exif.jpg", nullptr, false, {}},
      {"gps-noversion.jpg", nullptr, false, {"ExifIFD:DateTimeOriginal"}},
      {"gps-versiononly.jpg", nullptr, false, {}},
      {"note-nikon200-ii.jpg", "Nikon", false, {}},
      {"note-nikon200-mm.jpg", "Nikon", false, {}},
      {"note-nikon210-ii.jpg", "Nikon", false, {}},
      {"note-nikon210-mm.jpg", "Nikon", false, {}},
      {"note-olympus-ii.jpg", "Olympus", false, {}},
      {"note-olympus-mm.jpg", "Olympus", false, {}},
      {"note-apple-mm.jpg", "Apple", false, {}},
      {"note-sanyo-ii.jpg", "Sanyo", false, {}},
      {"note-sanyo-mm.jpg", "Sanyo", false, {}},
      {"note-ricoh-ii.jpg", "Ricoh", false, {}},
      {"note-ricoh-mm.jpg", "Ricoh", false, {}},
      {"note-canon-ii.jpg", "Canon", false, {}},
      {"note-canon-mm.jpg", "Canon", false, {}},
      {"note-kodak-ii.jpg", "Kodak", false, {}},
      // Kodak's block follows the EXIF byte order and is no directory: it cannot be turned around.
      {"note-kodak-mm.jpg", "Kodak", true, {}},
      {"note-canonmoved-ii.jpg", "Canon", false, {}},
      {"note-canonmoved-mm.jpg", "Canon", false, {}},
      {"note-nikonpast-ii.jpg", "Nikon", false, {"Nikon:NEFBitDepth", "NikonScan:BitDepth"}},
      {"note-nikonpast-mm.jpg", "Nikon", false, {"Nikon:NEFBitDepth", "NikonScan:BitDepth"}},
      {"note-minolta-ii.jpg", "Minolta", false, {"Minolta:FlashExposureComp"}},
      {"note-minolta-mm.jpg", "Minolta", false, {"Minolta:FlashExposureComp"}},
      {"note-olympusprev-ii.jpg", "Olympus", false, {"Olympus:PreviewImageLength"}},
      {"note-olympusprev-mm.jpg", "Olympus", false, {"Olympus:PreviewImageLength"}},
      // Blocks without offsets in an order of their own: kept byte for byte from either byte order.
      {"note-kodakdc210-mm.jpg", "Kodak", false, {}},
      {"note-kodakdc240-mm.jpg", "Kodak", false, {}},
      {"note-kodakdc240-ii.jpg", "Kodak", false, {}},
      {"note-ricohtext-ii.jpg", "Ricoh", false, {"Ricoh:FirmwareVersion"}},
      {"note-reconyx-mm.jpg", "Reconyx", false, {"Reconyx:SerialNumber"}},
      {"type13-ii.tif", nullptr, false, {"ExifIFD:DateTimeOriginal", "ExifIFD:ExposureTime"}},
      {"type13-mm.tif", nullptr, false, {"ExifIFD:DateTimeOriginal", "ExifIFD:ExposureTime"}},
      {"artist-noexif.tif", nullptr, false, {}},
      {"unheld-ii.jpg", nullptr, false, {"ExifIFD:LensModel", "InteropIFD:InteropIndex"}},
      {"unheld-mm.jpg", nullptr, false, {"ExifIFD:SerialNumber", "InteropIFD:InteropIndex"}},
      {"unheld-mm.tif", nullptr, false, {"ExifIFD:OffsetTime", "IFD0:HostComputer"}},
  };
  return table;
}

class MetadataKept : public ::testing::Test {
 protected:
  void SetUp() override {
    src = h.home.Home() / "camera";
    ASSERT_EQ(
        RunArgs({"/usr/bin/python3",
                 (SourceDir() / "tests/fixtures/metadata/make-camera-metadata.py").string(), src.string()}),
        0);
    for (const Fixture& f : Fixtures()) {
      SCOPED_TRACE(f.name);
      const TTags tags = ExiftoolJson(src / f.name);
      // The fixture is what it claims: exiftool decodes its note as that maker's, without complaint
      // beyond the remark the table expects.
      const NoteDetail* detail = DetailOf(f.name);
      if (detail != nullptr && detail->sourceWarning != nullptr) {
        EXPECT_EQ(tags.count("ExifTool:Warning") ? tags.at("ExifTool:Warning") : "", detail->sourceWarning);
      } else {
        EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags.at("ExifTool:Warning");
      }
      if (f.maker != nullptr) {
        int keys = 0;
        for (const auto& entry : tags) {
          keys += GroupOf(entry.first) == f.maker ? 1 : 0;
        }
        EXPECT_GE(keys, 3) << "not decoded as a " << f.maker << " note";
      }
      sources[f.name] = tags;
    }
  }

  void SaveAll(vx::TSaveImageFormat Format, const fs::path& Out) {
    h.Options().SetSaveImagesFolder(Out.string());
    h.Options().SetResize(false);
    h.Options().SetConvertImages(true);
    h.Options().SetSavingFormat(Format);
    std::vector<std::string> files;
    for (const Fixture& f : Fixtures()) {
      files.push_back((src / f.name).string());
    }
    ASSERT_TRUE(h.engine->SaveFiles(files, std::string()));
    h.RunToEnd();
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back().Failed, 0);
  }

  SaveHarness h;
  fs::path src;
  std::map<std::string, TTags> sources;
};

TEST_F(MetadataKept, BatchSaveAsJpegAndTiffAndTheTurnKeepWhatExiftoolReads) {
  struct Path {
    const char* what;
    vx::TSaveImageFormat format;  // the batch save's, or the turn's (ifJpeg unused)
    const char* extension;
    bool turn;
  };
  const Path paths[] = {{"batch save as JPEG", vx::ifJpeg, ".jpg", false},
                        {"batch save as TIFF", vx::ifTIFF, ".tif", false},
                        {"quarter turn", vx::ifJpeg, "", true}};
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    const fs::path out = h.home.Home() / (std::string("out-") + (p.turn ? "turn" : p.extension + 1));
    if (p.turn) {
      fs::create_directories(out);
      for (const Fixture& f : Fixtures()) {
        fs::copy_file(src / f.name, out / f.name);
        EXPECT_TRUE(vx::RotatePhotoFile(out / f.name, vx::iaRotateRight)) << f.name;
      }
    } else {
      SaveAll(p.format, out);
    }
    for (const Fixture& f : Fixtures()) {
      const std::string stem = fs::path(f.name).stem().string();
      const bool tiffResult = p.turn ? fs::path(f.name).extension() == ".tif" : p.format == vx::ifTIFF;
      Fixture expected = f;
      if (std::string(f.name) == "artist-noexif.tif" && tiffResult) {
        expected.alsoKept = {"IFD0:Artist", "IFD0:Copyright", "IFD0:Make", "IFD0:Model", "IFD0:Software"};
      }
      ExpectKept(expected, src / f.name, sources[f.name], p.turn ? out / f.name : out / (stem + p.extension),
                 !tiffResult);
    }
  }
}

// The sRGB IEC61966-2.1 profile of 1998 that many cameras embed (ImageMagick's built-in picture carries
// it) goes with the photo into each format the batch save writes; the PNG once came out without one.
TEST_F(MetadataKept, BatchSaveCarriesTheSrgbProfileIntoPngJpegAndTiff) {
  const fs::path icc = h.home.Home() / "srgb.icc";
  const fs::path photo = src / "srgb-profiled.jpg";
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "wizard:", icc.string()}), 0);
  ASSERT_EQ(RunArgs({"/usr/bin/exiftool", "-q", "-o", photo.string(), "-ICC_Profile<=" + icc.string(),
                     (src / "unheld-ii.jpg").string()}),
            0);
  // Pillow's view of a file's profile, as hex.
  const auto profileOf = [](const fs::path& File) {
    std::string hex;
    RunArgs({"/usr/bin/python3", "-c",
             "import sys; from PIL import Image; print(Image.open(sys.argv[1]).info.get('icc_profile', "
             "b'').hex())",
             File.string()},
            &hex);
    return hex;
  };
  const std::string profile = profileOf(photo);
  ASSERT_GT(profile.size(), 6000u) << "the 3144-byte profile";
  const struct {
    vx::TSaveImageFormat format;
    const char* extension;
  } formats[] = {{vx::ifPNG, ".png"}, {vx::ifJpeg, ".jpg"}, {vx::ifTIFF, ".tif"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.extension);
    const fs::path out = h.home.Home() / (std::string("profiled") + f.extension);
    h.Options().SetSaveImagesFolder(out.string());
    h.Options().SetResize(false);
    h.Options().SetConvertImages(true);
    h.Options().SetSavingFormat(f.format);
    ASSERT_TRUE(h.engine->SaveFiles({photo.string()}, std::string()));
    h.RunToEnd();
    const fs::path saved = out / (std::string("srgb-profiled") + f.extension);
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(profileOf(saved), profile);
    if (f.format == vx::ifPNG) {
      std::string check;
      EXPECT_EQ(RunArgs({"/usr/bin/pngcheck", saved.string()}, &check), 0) << check;
    }
  }
}

}  // namespace
}  // namespace vxtest
