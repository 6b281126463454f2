// Camera metadata through the batch save (as JPEG and as TIFF) and through the browser's quarter turn:
// exiftool reads every GPS, maker-note, Photoshop, IPTC and resolution value of the source from each
// result (of the photos with entries no field of ours holds or in another directory, every EXIF value),
// no GPS entry the source did not have, and no warning or error the source did not give (also under
// -validate); blocks with fields of their own byte order come out in the order written, and libtiff reads
// the versions of every TIFF result.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <cctype>
#include <set>
#include <sstream>

#include "tests/export/SaveTestSupport.h"
#include "workspace/browser/ImageActionsThread.h"

namespace vxtest {
namespace {

using TTags = std::map<std::string, std::string>;

// exiftool -a -G1 -n -j over Files in one run (it starts slowly), each file's tags keyed "Group1:Tag"; values
// as exiftool printed them. Keyed by each file's path as given.
std::map<std::string, TTags> ExiftoolJson(const std::vector<fs::path>& Files) {
  std::vector<std::string> args{"/usr/bin/exiftool", "-a", "-G1", "-n", "-j"};
  for (const fs::path& f : Files) {
    args.push_back(f.string());
  }
  std::string out;
  RunArgs(args, &out);
  std::map<std::string, TTags> all;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
  for (const QJsonValue& file : doc.array()) {
    const QJsonObject object = file.toObject();
    TTags& tags = all[object.value("SourceFile").toString().toStdString()];
    for (auto it = object.begin(); it != object.end(); ++it) {
      tags[it.key().toStdString()] = it.value().toVariant().toString().toStdString();
    }
  }
  for (const fs::path& f : Files) {
    if (all.count(f.string()) == 0) {
      ADD_FAILURE() << "exiftool gave no JSON for " << f;
    }
  }
  return all;
}

std::string GroupOf(const std::string& Key) {
  return Key.substr(0, Key.find(':'));
}

const std::set<std::string> kMakerGroups = {"Nikon", "NikonScan", "Olympus", "Apple",   "Sanyo",
                                            "Ricoh", "Kodak",     "Canon",   "Minolta", "Reconyx"};

// exiftool -validate's warnings on maker notes, on tags in the wrong directory and on the type of the
// versions and the single UNDEFINED values, one per line. The rest of its findings concern how the whole
// EXIF block is laid out, which this table does not change, what the source lacks and which tags one
// container or the other expects.
bool Compared(const std::string& Warning) {
  if (Warning.find("Missing required") != std::string::npos ||
      Warning.find("is not allowed in") != std::string::npos) {
    return false;
  }
  for (const char* word : {"MakerNote", "Preview", "Canon", "Nikon", "Olympus", "Minolta", "Kodak", "Ricoh",
                           "Reconyx", "Sanyo", "Apple", "Wrong IFD", "ExifVersion", "FlashpixVersion",
                           "ComponentsConfiguration", "SceneType", "FileSource"}) {
    if (Warning.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// exiftool -validate's compared warnings of each of Files, from one run.
std::map<std::string, std::set<std::string>> ValidateWarnings(const std::vector<fs::path>& Files) {
  std::map<std::string, std::set<std::string>> all;
  for (const auto& [file, out] :
       ExiftoolPerFile({"/usr/bin/exiftool", "-a", "-validate", "-warning", "-s3"}, Files)) {
    std::set<std::string>& lines = all[file];
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = std::min(out.find('\n', start), out.size());
      if (end > start && Compared(out.substr(start, end - start))) {
        lines.insert(out.substr(start, end - start));
      }
      start = end + 1;
    }
  }
  return all;
}

// The bytes of the picture Tag ("Olympus:PreviewImage") of each of Files, from one run.
std::map<std::string, std::string> PreviewBytes(const std::vector<fs::path>& Files, const std::string& Tag) {
  std::vector<std::string> args{"/usr/bin/exiftool", "-j", "-b", "-" + Tag};
  for (const fs::path& f : Files) {
    args.push_back(f.string());
  }
  std::string out;
  RunArgs(args, &out);
  std::map<std::string, std::string> bytes;
  const std::string key = Tag.substr(Tag.find(':') + 1);
  for (const QJsonValue& file : QJsonDocument::fromJson(QByteArray::fromStdString(out)).array()) {
    const QJsonObject object = file.toObject();
    QByteArray value = object.value(QString::fromStdString(key)).toString().toUtf8();
    if (value.startsWith("base64:")) {
      value = QByteArray::fromBase64(value.mid(7));
    }
    bytes[object.value("SourceFile").toString().toStdString()] = value.toStdString();
  }
  return bytes;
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
// numbers and time offsets were once lost on every save and turn, and so were an editor's EXIF tags in
// IFD 0 and a subject distance of infinity.
const std::set<std::string> kWholeExifKept = {"unheld-ii.jpg", "unheld-mm.jpg", "unheld-mm.tif",
                                              "ifd0exif-ii.jpg", "ifd0exif-mm.jpg"};
const std::set<std::string> kExifGroups = {"IFD0", "ExifIFD", "GPS", "InteropIFD"};
// What a save or a turn changes by design: the picture's own layout, its orientation, and the software.
const std::set<std::string> kRewritten = {"IFD0:Orientation",         "IFD0:Software",
                                          "IFD0:ImageWidth",          "IFD0:ImageHeight",
                                          "IFD0:BitsPerSample",       "IFD0:Compression",
                                          "IFD0:StripOffsets",        "IFD0:RowsPerStrip",
                                          "IFD0:StripByteCounts",     "IFD0:SamplesPerPixel",
                                          "IFD0:PlanarConfiguration", "IFD0:PhotometricInterpretation",
                                          "ExifIFD:ExifImageWidth",   "ExifIFD:ExifImageHeight"};

// exiftool -v3's view of the entries: "0xa302" -> the type it gives ("undef[8]") and the value's bytes,
// the first entry of each tag number.
struct RawEntry {
  std::string type;
  std::vector<uint8_t> bytes;
};
std::map<std::string, RawEntry> RawEntriesOf(const std::string& out) {
  std::map<std::string, RawEntry> entries;
  std::istringstream lines(out);
  std::string line;
  RawEntry* current = nullptr;
  while (std::getline(lines, line)) {
    const size_t tag = line.find("- Tag 0x");
    if (tag != std::string::npos) {
      const std::string id = line.substr(tag + 6, 6);
      const size_t comma = line.find(", ", tag);
      const size_t close = line.find(')', comma);
      current = entries.count(id) != 0 || comma == std::string::npos ? nullptr : &entries[id];
      if (current != nullptr) {
        current->type = line.substr(comma + 2, close - comma - 2);
      }
      continue;
    }
    // Dump lines: "| |         0272: 00 02 00 02 00 01 01 02     [........]".
    const size_t colon = line.find(": ");
    const size_t first = line.find_first_not_of(" |");
    if (current == nullptr || colon == std::string::npos || first == std::string::npos || colon <= first ||
        line.find_first_not_of("0123456789abcdef", first) != colon) {
      current = colon == std::string::npos ? current : nullptr;
      continue;
    }
    for (size_t at = colon + 2;
         at + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) &&
         std::isxdigit(static_cast<unsigned char>(line[at + 1]));
         at += 3) {
      current->bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
    }
  }
  return entries;
}

// The same of each of Files, from one run.
std::map<std::string, std::map<std::string, RawEntry>> RawEntries(const std::vector<fs::path>& Files) {
  std::map<std::string, std::map<std::string, RawEntry>> all;
  for (const auto& [file, out] : ExiftoolPerFile({"/usr/bin/exiftool", "-v3"}, Files)) {
    all[file] = RawEntriesOf(out);
  }
  return all;
}

std::vector<uint8_t> Bytes(const std::string& Text) {
  return {Text.begin(), Text.end()};
}

// Little-endian 16- and 32-bit numbers and UTF-16 text, appended.
void Put(std::vector<uint8_t>& Out, std::initializer_list<uint16_t> Values) {
  for (uint16_t v : Values) {
    Out.push_back(static_cast<uint8_t>(v));
    Out.push_back(static_cast<uint8_t>(v >> 8));
  }
}
void Put32(std::vector<uint8_t>& Out, std::initializer_list<int32_t> Values) {
  for (int32_t v : Values) {
    for (int b = 0; b < 32; b += 8) {
      Out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> b));
    }
  }
}
void PutUTF16(std::vector<uint8_t>& Out, const std::string& Ascii) {
  for (char c : Ascii) {
    Put(Out, {static_cast<uint16_t>(c)});
  }
}

// The ifd0exif photos' blocks with fields of their own (tests/fixtures/metadata/make-camera-metadata.py) as
// a little-endian file holds them: a big-endian source's CFAPattern once came out as 00 02 00 02 ..., a
// 512 x 512 pattern to a strict reader.
void ExpectInnerFieldsInWrittenOrder(const std::map<std::string, RawEntry>& raw) {
  std::vector<uint8_t> cfa;
  Put(cfa, {2, 2});
  cfa.insert(cfa.end(), {0, 1, 1, 2});
  std::vector<uint8_t> oecf;
  Put(oecf, {2, 2});
  const std::string names("Red\0Green\0", 10);
  oecf.insert(oecf.end(), names.begin(), names.end());
  Put32(oecf, {-1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<uint8_t> response;
  Put(response, {2, 1});
  const std::string directions("Across\0Down\0", 12);
  response.insert(response.end(), directions.begin(), directions.end());
  Put32(response, {1, 2, 3, 4});
  std::vector<uint8_t> settings;
  Put(settings, {1, 2});
  PutUTF16(settings, std::string("Mode\0Vivid\0", 11));
  std::vector<uint8_t> method = Bytes(std::string("UNICODE\0", 8));
  PutUTF16(method, "Network");
  const std::map<std::string, std::vector<uint8_t>> expected = {
      {"0xa302", cfa}, {"0x8828", oecf}, {"0xa20c", response}, {"0xa40b", settings}, {"0x001b", method}};
  for (const auto& [tag, bytes] : expected) {
    const auto r = raw.find(tag);
    ASSERT_TRUE(r != raw.end()) << tag;
    EXPECT_EQ(r->second.bytes, bytes) << tag << " " << r->second.type;
  }
}

// The versions and the single UNDEFINED values of a result are UNDEFINED as EXIF has them, and libtiff
// reads the versions of a TIFF without a word: as ASCII it once dropped both ("Wrong data type 2").
void ExpectVersionsUndefined(const TTags& Source, const fs::path& Result,
                             const std::map<std::string, RawEntry>& raw, bool Tiff) {
  const struct {
    const char* key;
    const char* tag;
    const char* type;
  } rows[] = {{"ExifIFD:ExifVersion", "0x9000", "undef[4]"},
              {"ExifIFD:FlashpixVersion", "0xa000", "undef[4]"},
              {"ExifIFD:ComponentsConfiguration", "0x9101", "undef[4]"},
              {"ExifIFD:FileSource", "0xa300", "undef[1]"},
              {"ExifIFD:SceneType", "0xa301", "undef[1]"}};
  for (const auto& row : rows) {
    if (Source.count(row.key) != 0) {
      // exiftool adds how it reads some of them ("undef[4] read as int8u[4]").
      const std::string type = raw.count(row.tag) ? raw.at(row.tag).type : "(none)";
      EXPECT_EQ(type.substr(0, type.find(' ')), row.type) << row.key;
    }
  }
  if (!Tiff || Source.count("ExifIFD:ExifVersion") == 0) {
    return;
  }
  // libtiff's own EXIF reading, its warnings on the same output.
  const char* script =
      "import ctypes, os, sys\n"
      "os.dup2(1, 2)\n"
      "lt = ctypes.CDLL('libtiff.so.6')\n"
      "lt.TIFFOpen.restype = ctypes.c_void_p\n"
      "lt.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]\n"
      "lt.TIFFReadEXIFDirectory.argtypes = [ctypes.c_void_p, ctypes.c_uint64]\n"
      "tif = ctypes.c_void_p(lt.TIFFOpen(sys.argv[1].encode(), b'r'))\n"
      "offset = ctypes.c_uint64()\n"
      "lt.TIFFGetField(tif, ctypes.c_uint32(34665), ctypes.byref(offset))\n"
      "print('exif directory', lt.TIFFReadEXIFDirectory(tif, offset.value), flush=True)\n"
      "for tag in (36864, 40960):\n"
      "    value = ctypes.POINTER(ctypes.c_uint8)()\n"
      "    got = lt.TIFFGetField(tif, ctypes.c_uint32(tag), ctypes.byref(value))\n"
      "    print(tag, bytes(value[:4]).decode('latin-1') if got == 1 else '(none)', flush=True)\n";
  std::string out;
  ASSERT_EQ(RunArgs({"/usr/bin/python3", "-c", script, Result.string()}, &out), 0) << out;
  std::string versions = "exif directory 1\n36864 " + Source.at("ExifIFD:ExifVersion") + "\n40960 ";
  versions += Source.count("ExifIFD:FlashpixVersion") ? Source.at("ExifIFD:FlashpixVersion") : "(none)";
  std::istringstream lines(out);
  std::string line;
  std::string read;
  while (std::getline(lines, line)) {
    if (line.find("Version") != std::string::npos || line.find("exif directory") == 0 ||
        std::isdigit(static_cast<unsigned char>(line.empty() ? ' ' : line[0]))) {
      read += (read.empty() ? "" : "\n") + line;
    }
  }
  EXPECT_EQ(read, versions) << out;
}

struct Fixture {
  const char* name;
  const char* maker;  // the maker group its note decodes as, or null
  bool noteLeftOut;   // the note cannot be written intact into the little-endian EXIF we write
  std::vector<std::string> alsoKept;  // further keys every result keeps
};

// What the tools read of a set of files, each tool run once over all of them (exiftool starts slowly),
// keyed by each file's path.
struct ToolViews {
  std::map<std::string, TTags> Tags;
  std::map<std::string, std::set<std::string>> Warnings;
  // Only of the files asked for.
  std::map<std::string, std::map<std::string, RawEntry>> Raw;
  // The picture a note's pointer points at, of the files whose note has one.
  std::map<std::string, std::string> Pictures;

  // Files: those of the fixtures, in their order, as sources or as results.
  explicit ToolViews(const std::vector<fs::path>& Files);

  template <typename T>
  static const T& At(const std::map<std::string, T>& Map, const fs::path& File) {
    static const T none{};
    const auto it = Map.find(File.string());
    return it == Map.end() ? none : it->second;
  }
};

const std::vector<Fixture>& Fixtures();

ToolViews::ToolViews(const std::vector<fs::path>& Files)
    : Tags(ExiftoolJson(Files)), Warnings(ValidateWarnings(Files)) {
  std::vector<fs::path> raw;
  std::map<std::string, std::vector<fs::path>> pictures;
  for (size_t i = 0; i < Files.size(); ++i) {
    const std::string name = Fixtures()[i].name;
    if (kWholeExifKept.count(name) != 0 || name.rfind("ifd0exif-", 0) == 0) {
      raw.push_back(Files[i]);
    }
    if (const NoteDetail* detail = DetailOf(name); detail != nullptr && detail->pointers.size() == 2) {
      pictures[detail->pointers[1]].push_back(Files[i]);
    }
  }
  if (!raw.empty()) {
    Raw = RawEntries(raw);
  }
  for (const auto& [tag, files] : pictures) {
    Pictures.merge(PreviewBytes(files, tag));
  }
}

// What a result must keep of its source. PhotoshopKept: the result is a JPEG (a TIFF carries IPTC but
// no Photoshop resolution block); TiffResult: the source's IFD 0 texts go with it. Sources and Results: what
// the tools read of each.
void ExpectKept(const Fixture& F, const fs::path& SourceFile, const ToolViews& Sources,
                const fs::path& Result, const ToolViews& Results, bool PhotoshopKept) {
  SCOPED_TRACE(Result.filename().string());
  ASSERT_TRUE(fs::exists(Result));
  const TTags& Source = ToolViews::At(Sources.Tags, SourceFile);
  const TTags& result = ToolViews::At(Results.Tags, Result);
  const NoteDetail* detail = DetailOf(F.name);
  std::set<std::string> pointers;
  if (detail != nullptr && detail->pointers.size() == 2) {
    pointers.insert(detail->pointers[0]);
    const std::string& picture = ToolViews::At(Sources.Pictures, SourceFile);
    EXPECT_GT(picture.size(), 100u);
    EXPECT_EQ(ToolViews::At(Results.Pictures, Result), picture) << "the bytes the pointer points at";
  }
  const std::set<std::string>& sourceWarnings = ToolViews::At(Sources.Warnings, SourceFile);
  for (const std::string& w : ToolViews::At(Results.Warnings, Result)) {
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
  if (wholeExif) {
    ExpectVersionsUndefined(Source, Result, ToolViews::At(Results.Raw, Result), !PhotoshopKept);
  }
  if (std::string(F.name).rfind("ifd0exif-", 0) == 0) {
    ExpectInnerFieldsInWrittenOrder(ToolViews::At(Results.Raw, Result));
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
      {"ifd0exif-ii.jpg", nullptr, false, {"IFD0:ExposureMode", "ExifIFD:SubjectDistance"}},
      {"ifd0exif-mm.jpg", nullptr, false, {"IFD0:ExposureMode", "ExifIFD:SubjectDistance"}},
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
    std::vector<fs::path> files;
    for (const Fixture& f : Fixtures()) {
      files.push_back(src / f.name);
    }
    const std::map<std::string, TTags> all = ExiftoolJson(files);
    for (const Fixture& f : Fixtures()) {
      SCOPED_TRACE(f.name);
      const TTags& tags = ToolViews::At(all, src / f.name);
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
  std::vector<fs::path> sources;
  for (const Fixture& f : Fixtures()) {
    sources.push_back(src / f.name);
  }
  const ToolViews sourceViews(sources);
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
    std::vector<fs::path> results;
    for (const Fixture& f : Fixtures()) {
      results.push_back(p.turn ? out / f.name : out / (fs::path(f.name).stem().string() + p.extension));
    }
    const ToolViews resultViews(results);
    for (size_t i = 0; i < Fixtures().size(); ++i) {
      const Fixture& f = Fixtures()[i];
      const bool tiffResult = p.turn ? fs::path(f.name).extension() == ".tif" : p.format == vx::ifTIFF;
      Fixture expected = f;
      if (std::string(f.name) == "artist-noexif.tif" && tiffResult) {
        expected.alsoKept = {"IFD0:Artist", "IFD0:Copyright", "IFD0:Make", "IFD0:Model", "IFD0:Software"};
      }
      ExpectKept(expected, sources[i], sourceViews, results[i], resultViews, !tiffResult);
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
