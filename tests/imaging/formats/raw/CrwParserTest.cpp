// CRW heap parser: the fixture script's files read as exiftool reads them, the smallest preview with
// djpeg's pixels, and a hostile table of nested, overlong, truncated and overflowing heaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/raw/CrwParser.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/jpeg/JpegTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

using namespace vx;

std::filesystem::path RawFixtures() {
  return SourceDir() / "tests" / "fixtures" / "raw";
}

void Parse(const std::vector<uint8_t>& Bytes, TIOParamsVals& Params) {
  const vxtest::CodecsRestored codecs;
  RegisterBuiltInFormatCodecs();
  TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  ParseCRW(stream, Params);
}

// A value of exiftool's "-j -n" output, as its text (quotes removed).
std::string JsonValue(const std::string& Json, const std::string& Key) {
  std::smatch m;
  const std::regex re("\"" + Key + "\": \"?([^\",\\n]*)\"?");
  return std::regex_search(Json, m, re) ? m[1].str() : std::string("<missing>");
}

// The maker note's values of record Tag, or empty when the note has no such entry.
std::vector<uint16_t> NoteValues(TIOParamsVals& Params, uint16_t Tag) {
  TVxTagsHandler& note = Params.EXIF_MakerNote();
  for (int i = 0; i < note.EntryCount(); ++i) {
    const TVxTagEntry& e = note.Entry(i);
    if (e.tag != Tag)
      continue;
    EXPECT_EQ(e.type, 3);
    EXPECT_LE(uint64_t{e.valueOrOffset} + uint64_t{e.count} * 2, static_cast<uint64_t>(note.Data().Size()));
    std::vector<uint16_t> v;
    for (uint32_t k = 0; k < e.count; ++k)
      v.push_back(GetLE16(note.Data().Memory() + e.valueOrOffset + 2 * k));
    return v;
  }
  return {};
}

// Both byte orders: texts, size and camera settings as exiftool reads them; the record of 24 bytes gives
// 12 values (not 24 running into the next record); the 160 x 120 preview wins with djpeg's pixels.
TEST(CrwParser, FixtureReadAsExiftoolReadsIt) {
  TempDir dir;
  for (const char* name : {"camera.crw", "camera-mm.crw"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = RawFixtures() / name;
    TIOParamsVals params;
    Parse(ReadBytes(file), params);
    std::string json;
    ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-j", "-n", file.string()}, &json), 0);
    EXPECT_EQ(params.EXIF_Make(), JsonValue(json, "Make"));
    EXPECT_EQ(params.EXIF_Model(), JsonValue(json, "Model"));
    EXPECT_EQ(params.EXIF_ImageDescription(), JsonValue(json, "UserComment"));
    EXPECT_EQ(params.EXIF_Software(), JsonValue(json, "CanonFirmwareVersion"));
    EXPECT_EQ(std::to_string(params.EXIF_ExifImageWidth()), JsonValue(json, "ImageWidth"));
    EXPECT_EQ(std::to_string(params.EXIF_ExifImageHeight()), JsonValue(json, "ImageHeight"));

    ASSERT_EQ(params.EXIF_MakerNote().EntryCount(), 2);
    const std::vector<uint16_t> settings = NoteValues(params, 1);
    ASSERT_EQ(settings.size(), 12u);
    EXPECT_EQ(std::to_string(settings[1]), JsonValue(json, "MacroMode"));
    EXPECT_EQ(std::to_string(settings[3]), JsonValue(json, "Quality"));
    EXPECT_EQ(std::to_string(settings[7]), JsonValue(json, "FocusMode"));
    EXPECT_EQ(std::to_string(settings[11]), JsonValue(json, "EasyMode"));
    EXPECT_EQ(NoteValues(params, 4), (std::vector<uint16_t>{0x44, 0x123, 0xA0, 0xFFFE, 3}));

    const std::filesystem::path ppm = dir.Path() / "thumb.ppm";
    ASSERT_EQ(Sh("/usr/bin/exiftool -b -ThumbnailImage " + file.string() + " | /usr/bin/djpeg -pnm > " +
                 ppm.string()),
              0);
    ASSERT_NE(params.EXIF_Bitmap(), nullptr);
    EXPECT_EQ(params.EXIF_Bitmap()->Width(), 160);
    EXPECT_EQ(params.EXIF_Bitmap()->Height(), 120);
    EXPECT_TRUE(SamePixels(*params.EXIF_Bitmap(), ReadPnm(ppm)));
  }
}

// Builds a little-endian CRW whose root heap is given whole.
std::vector<uint8_t> Crw(const std::vector<uint8_t>& Root, uint32_t HeaderLength = 26) {
  std::vector<uint8_t> f = {'I', 'I', 0, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'};
  PutLE32(&f[2], HeaderLength);
  f.resize(26);
  f.insert(f.end(), Root.begin(), Root.end());
  return f;
}

struct TRecord {
  uint16_t tag;
  uint32_t length;
  uint32_t offset;
};

// A heap of Data followed by its table; the offset word says where the table starts.
std::vector<uint8_t> Heap(std::vector<uint8_t> Data, const std::vector<TRecord>& Records,
                          int64_t Count = -1) {
  const uint32_t table = static_cast<uint32_t>(Data.size());
  uint8_t b[10];
  PutLE16(b, static_cast<uint16_t>(Count < 0 ? Records.size() : Count));
  Data.insert(Data.end(), b, b + 2);
  for (const TRecord& r : Records) {
    PutLE16(b, r.tag);
    PutLE32(b + 2, r.length);
    PutLE32(b + 6, r.offset);
    Data.insert(Data.end(), b, b + 10);
  }
  PutLE32(b, table);
  Data.insert(Data.end(), b, b + 4);
  return Data;
}

// Files that point heaps at themselves, claim more than they hold or overflow their offsets: each reads
// what it can and nothing outside the stream or the heap.
TEST(CrwParser, HostileFilesReadCleanly) {
  const vxtest::PixelLimitForScope limit(uint64_t{1} << 22);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string description;
    std::string software;
    int thumbWidth;  // -1: EXIF_Bitmap empty
  };
  const std::vector<uint8_t> desc = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  std::vector<Case> cases = {
      {"a heap record pointing at the root heap", ReadBytes(RawFixtures() / "self-nested.crw"), "", "Inner",
       -1},
      {"300 records: the first 256 count", ReadBytes(RawFixtures() / "records-300.crw"), "D255", "", -1},
      {"a candidate of random bytes is not measured as 0 x 0", ReadBytes(RawFixtures() / "not-jpeg.crw"), "",
       "", 64},
      {"a text without its zero stops at the record's length", Crw(Heap(desc, {{0x0805, 3, 0}})), "abc", "",
       -1},
      // It runs into the table's first byte (the count 1) and stops at the count's high byte.
      {"a text longer than the heap stops inside it", Crw(Heap(desc, {{0x0805, 0xFFFFFFFF, 4}})), "efgh\x01",
       "", -1},
      {"a record offset that overflows", Crw(Heap(desc, {{0x0805, 4, 0xFFFFFFF0}})), "", "", -1},
      {"a record count beyond the table", Crw(Heap(desc, {{0x0805, 2, 0}}, 0xFFFF)), "ab", "", -1},
      {"a table offset past the heap", Crw({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0x7F}), "", "", -1},
      {"a header length past the end", Crw(Heap(desc, {{0x0805, 2, 0}}), 0xFFFFFFFF), "", "", -1},
      {"an odd maker-note length and a nested heap of 3 bytes",
       Crw(Heap(desc, {{0x102D, 3, 0}, {0x300A, 3, 0}, {0x1810, 4, 0}})), "", "", -1},
  };
  // A heap chain deeper than any camera writes: each heap's one record is the heap before it.
  std::vector<uint8_t> chain = Heap({'x', 0}, {{0x080B, 2, 0}});
  for (int i = 0; i < 200; ++i)
    chain = Heap(chain, {{0x300A, static_cast<uint32_t>(chain.size()), 0}});
  cases.push_back({"200 nested heaps", Crw(chain), "", "", -1});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals params;
    Parse(c.bytes, params);
    EXPECT_EQ(params.EXIF_ImageDescription(), c.description);
    EXPECT_EQ(params.EXIF_Software(), c.software);
    ASSERT_NE(params.EXIF_Bitmap(), nullptr);
    if (c.thumbWidth < 0) {
      EXPECT_TRUE(params.EXIF_Bitmap()->IsEmpty());
    } else {
      EXPECT_EQ(params.EXIF_Bitmap()->Width(), c.thumbWidth);
    }
  }
  {
    // No camera-settings records: a note of the count 0 alone.
    TIOParamsVals params;
    Parse(ReadBytes(RawFixtures() / "records-300.crw"), params);
    EXPECT_EQ(params.EXIF_MakerNote().EntryCount(), 0);
    EXPECT_EQ(params.EXIF_MakerNote().Data().Size(), 2);
  }
  // Every truncation of the real fixture reads without fault.
  const std::vector<uint8_t> full = ReadBytes(RawFixtures() / "camera.crw");
  for (size_t n = 0; n < full.size(); n += 97) {
    TIOParamsVals params;
    Parse(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), params);
  }
}

// Not CRW: the parameters stay as they were and no thumbnail is made.
TEST(CrwParser, OtherFilesChangeNothing) {
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{'I', 'I', '*', 0}, std::vector<uint8_t>(14, 'X'), std::vector<uint8_t>{}}) {
    TIOParamsVals params;
    params.SetEXIF_Make("kept");
    Parse(bytes, params);
    EXPECT_EQ(params.EXIF_Make(), "kept");
    EXPECT_EQ(params.EXIF_Bitmap(), nullptr);
  }
}

}  // namespace
}  // namespace vxtest
