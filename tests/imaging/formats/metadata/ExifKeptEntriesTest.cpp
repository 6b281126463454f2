// EXIF entries no field holds: kept from exiftool-made photos of either byte order as the same
// little-endian values, never the picture's layout or a field's tag, and written back beside the fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/metadata/ExifBlock.h"
#include "imaging/formats/metadata/ExifKeptEntries.h"
#include "imaging/formats/metadata/ExifTags.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "tests/imaging/formats/metadata/ExifTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;
using P = TIOParamsVals;
using TKey = std::pair<int, uint16_t>;                                // directory, tag
using TValue = std::tuple<uint16_t, uint32_t, std::vector<uint8_t>>;  // type, count, bytes

std::map<TKey, TValue> KeptOf(const P& Params) {
  std::map<TKey, TValue> out;
  for (const TExifKeptEntry& e : Params.EXIF_KeptEntries().Entries()) {
    out[{e.Directory, e.Tag}] = {e.Type, e.Count, e.Value};
  }
  return out;
}

// The photos of the metadata fixture script, made once per test.
class ExifKept : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    ASSERT_EQ(RunTool({"/usr/bin/python3",
                       (SourceDir() / "tests/fixtures/metadata/make-camera-metadata.py").string(),
                       dir.Path().string()}),
              0);
  }
  void TearDown() override { ClearFormatCodecsForTests(); }
  // The EXIF of a fixture JPEG as the JPEG reader gets it.
  void ReadJpegExif(const std::string& Name, P& Params) {
    const std::vector<uint8_t> app1 = ExifSegment(ReadBytes(dir.Path() / Name));
    ASSERT_FALSE(app1.empty());
    ASSERT_TRUE(ReadEXIFFromAPP1(app1.data(), app1.size(), Params));
  }
  TempDir dir;
};

TEST_F(ExifKept, BigEndianPhotoKeepsTheSameLittleEndianValuesAsItsTwin) {
  P ii;
  P mm;
  ReadJpegExif("unheld-ii.jpg", ii);
  ReadJpegExif("unheld-mm.jpg", mm);
  const auto kept = KeptOf(ii);
  EXPECT_EQ(KeptOf(mm), kept);
  using B = std::vector<uint8_t>;
  // Every type that turns: SHORT, LONG, RATIONAL and SRATIONAL; texts and bytes stay as they are.
  const std::map<TKey, TValue> expected = {
      {{edIFD0, 316}, {2, 11, B{'D', 'a', 'r', 'k', 'r', 'o', 'o', 'm', ' ', '7', 0}}},
      {{edExif, 37396}, {3, 4, B{32, 0, 24, 0, 20, 0, 10, 0}}},
      {{edExif, 34866}, {4, 1, B{200, 0, 0, 0}}},
      {{edExif, 37121}, {7, 4, B{1, 2, 3, 0}}},
      {{edExif, 42034}, {5, 4, B{24, 0, 0, 0, 1, 0, 0, 0, 70, 0, 0, 0, 1, 0, 0, 0,
                                 14, 0, 0, 0, 5, 0, 0, 0, 14, 0, 0, 0, 5, 0, 0, 0}}},
      {{edExif, 37888}, {10, 1, B{0xF9, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}}},
      {{edInterop, 1}, {2, 4, B{'R', '9', '8', 0}}},
      {{edInterop, 2}, {7, 4, B{'0', '1', '0', '0'}}},
      {{edGPS, 27}, {7, 11, B{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'G', 'P', 'S'}}},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE("directory " + std::to_string(key.first) + " tag " + std::to_string(key.second));
    ASSERT_EQ(kept.count(key), 1u);
    EXPECT_EQ(kept.at(key), value);
  }
  for (const char* text : {"VX0042", "Vantorix Optics", "VX 24-70mm F2.8", "L7781", "+02:00", "+01:00"}) {
    bool found = false;
    for (const auto& [key, value] : kept) {
      const auto& bytes = std::get<2>(value);
      found = found || std::string(bytes.begin(), bytes.end()) == std::string(text) + '\0';
    }
    EXPECT_TRUE(found) << text;
  }
  // What the fields took as it stands stays theirs.
  for (const TExifKeptEntry& e : mm.EXIF_KeptEntries().Entries()) {
    EXPECT_FALSE(ExifFieldHoldsTag(e.Directory, e.Tag)) << e.Tag;
  }
  EXPECT_EQ(kept.count({edIFD0, 271}) + kept.count({edExif, 33434}) + kept.count({edGPS, 2}), 0u);
}

TEST_F(ExifKept, ThePicturesLayoutAndPointersIntoTheOldFileAreNotKept) {
  struct Case {
    TExifDirectory directory;
    uint16_t tag;
    uint16_t type;
    bool keepable;
  };
  const Case cases[] = {
      {edIFD0, 316, 2, true},    // host computer
      {edIFD0, 18249, 3, true},  // rating percent
      {edIFD0, 50341, 7, true},  // print settings block
      {edIFD0, 256, 4, false},   // sizes, samples, compression, strips, tiles
      {edIFD0, 259, 3, false},
      {edIFD0, 273, 4, false},
      {edIFD0, 279, 4, false},
      {edIFD0, 324, 4, false},
      {edIFD0, 330, 4, false},  // sub-directories
      {edIFD0, 513, 4, false},  // JPEG interchange
      {edIFD0, 530, 3, false},
      {edIFD0, 34665, 4, false},  // EXIF and GPS pointers
      {edIFD0, 34853, 13, false},
      {edIFD0, 34675, 7, false},  // the profile, IPTC, XMP: the parameters' own
      {edIFD0, 700, 1, false},
      {edIFD0, 271, 2, false},  // make: an image tag of IFD 0
      // A field's tag elsewhere, or with a value its field cannot hold, may be kept (the fields decide).
      {edIFD0, 33434, 5, true},
      {edExif, 42036, 2, true},   // lens model
      {edExif, 37396, 3, true},   // subject area
      {edExif, 40965, 4, false},  // interoperability pointer, rebuilt
      {edExif, 37500, 7, false},  // maker note, its own store
      {edExif, 59932, 7, false},  // padding and the offset shift of an earlier editor
      {edExif, 59933, 9, false},
      {edExif, 41000, 13, false},  // an unknown sub-directory
      {edExif, 41001, 99, false},  // a type whose order we cannot turn
      {edExif, 36867, 2, true},
      {edExif, 37510, 7, true},  // fields' tags
      {edGPS, 27, 7, true},      // processing method
      {edGPS, 31, 5, true},
      {edGPS, 0, 1, true},
      {edGPS, 29, 2, true},
      {edInterop, 1, 2, true},
      {edInterop, 4097, 4, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExifEntryKeepable(c.directory, c.tag, c.type), c.keepable) << c.directory << " " << c.tag;
  }

  // A big-endian TIFF: of IFD 0 only the host computer goes with the photo.
  TVxBitmap bitmap;
  auto io = TImageIO::CreateFromBitmap(&bitmap);
  io->LoadFromFile(dir.Path() / "unheld-mm.tif");
  ASSERT_FALSE(io->Aborting());
  std::vector<uint16_t> ifd0;
  for (const TExifKeptEntry& e : io->Params().EXIF_KeptEntries().Entries()) {
    if (e.Directory == edIFD0) {
      ifd0.push_back(e.Tag);
    }
  }
  EXPECT_EQ(ifd0, std::vector<uint16_t>{316});
  EXPECT_TRUE(io->Params().EXIF_KeptEntries().Holds(edInterop));
  // A load starts afresh: a photo without such entries leaves none of the last one's.
  io->LoadFromFile(dir.Path() / "artist-noexif.tif");
  ASSERT_FALSE(io->Aborting());
  EXPECT_TRUE(io->Params().EXIF_KeptEntries().IsEmpty());
}

TEST_F(ExifKept, AChangedFieldWinsAndTheKeptEntriesGoBackBesideTheFields) {
  P params;
  ReadJpegExif("unheld-mm.jpg", params);
  const auto source = ExifTool(dir.Path() / "unheld-mm.jpg");
  // A field's tag cannot be slipped in as a kept entry, nor a kept tag twice.
  EXPECT_FALSE(KeepExifEntry(params.EXIF_KeptEntries(), edIFD0, 271, 2, 4, {'O', 'l', 'd', 0}));
  EXPECT_FALSE(params.EXIF_KeptEntries().Keep(edExif, 42036, 2, 4, {'O', 'l', 'd', 0}));
  EXPECT_FALSE(params.EXIF_KeptEntries().Keep(edExif, 42037, 3, 3, {1, 0, 2, 0}));  // count and bytes differ
  // A field's tag only with what the field wrote for it when it was read.
  EXPECT_FALSE(KeepExifEntry(params.EXIF_KeptEntries(), edExif, 33434, 5, 1, {1, 0, 0, 0, 2, 0, 0, 0}));
  params.SetEXIF_Make("Changed");
  params.SetEXIF_ExposureTime(0.5);
  params.SetEXIF_GPSLatitude(-10.25);

  P copy;
  copy.Assign(params);
  std::vector<uint8_t> block;
  std::vector<uint8_t> copied;
  ASSERT_TRUE(BuildEXIFBlock(params, block, false));
  ASSERT_TRUE(BuildEXIFBlock(copy, copied, false));
  EXPECT_EQ(copied, block);
  WriteBytes(dir.Path() / "block.tif", block);
  const auto result = ExifTool(dir.Path() / "block.tif");
  const std::map<std::string, std::string> changed = {{"IFD0:Make", "Changed"},
                                                      {"ExifIFD:ExposureTime", "0.5"},
                                                      {"GPS:GPSLatitudeRef", "S"},
                                                      {"GPS:GPSLatitude", "10.25"}};
  int compared = 0;
  for (const auto& [key, value] : source) {
    const std::string group = key.substr(0, key.find(':'));
    if (group != "IFD0" && group != "ExifIFD" && group != "GPS" && group != "InteropIFD") {
      continue;
    }
    ++compared;
    const auto r = result.find(key);
    ASSERT_TRUE(r != result.end()) << key;
    // Given once: a kept entry never doubles a tag a field wrote.
    EXPECT_EQ(r->second.find('\n'), std::string::npos) << key;
    EXPECT_EQ(r->second, changed.count(key) != 0 ? changed.at(key) : value) << key;
  }
  EXPECT_GE(compared, 25);

  params.ResetEXIF();
  EXPECT_TRUE(params.EXIF_KeptEntries().IsEmpty());
}

TEST_F(ExifKept, KeptEntriesTooLargeForASegmentAreLeftOutOfTheJpegBlockOnly) {
  P params;
  ReadJpegExif("unheld-ii.jpg", params);
  ASSERT_TRUE(params.EXIF_KeptEntries().Keep(edIFD0, 50341, 7, 65000, std::vector<uint8_t>(65000, 7)));
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildEXIFAPP1(params, block));
  EXPECT_LE(block.size(), kMaxAPP1Data);
  P back;
  ASSERT_TRUE(ReadEXIFFromAPP1(block.data(), block.size(), back));
  EXPECT_EQ(back.EXIF_Make(), "Vantorix");
  // The parameters still hold them, for a TIFF that has room.
  EXPECT_EQ(KeptOf(params).count({edIFD0, 50341}), 1u);
}

// tests/fixtures/metadata/make-camera-metadata.py's ifd0exif photos: EXIF tags an editor left in IFD 0
// (Contrast there 1, in the EXIF directory 2) and a subject distance of 4294967295/1, which the fields
// read as absent. Each stays where it stands until the field of its tag is set; then the field wins.
TEST_F(ExifKept, WhatNoFieldTookWhereItStandsStaysThereTillTheFieldIsSet) {
  P mm;
  P ii;
  ReadJpegExif("ifd0exif-mm.jpg", mm);
  ReadJpegExif("ifd0exif-ii.jpg", ii);
  EXPECT_EQ(KeptOf(mm), KeptOf(ii));
  const auto kept = KeptOf(mm);
  for (const uint16_t tag : {41986, 41987, 41988, 41989, 41990, 41991, 41992, 41993, 41994, 41996}) {
    EXPECT_EQ(kept.count({edIFD0, tag}), 1u) << tag;
  }
  EXPECT_EQ(kept.count({edExif, 37382}), 1u) << "subject distance";
  EXPECT_EQ(kept.count({edExif, 41992}), 0u) << "the EXIF directory's contrast is the field's";
  EXPECT_EQ(mm.EXIF_Contrast(), 2);
  EXPECT_EQ(mm.EXIF_SubjectDistance(), -1);

  const auto written = [&](P& Params, const char* Name) {
    std::vector<uint8_t> block;
    EXPECT_TRUE(BuildEXIFBlock(Params, block, false));
    WriteBytes(dir.Path() / Name, block);
    return ExifTool(dir.Path() / Name);
  };
  const auto asRead = written(mm, "as-read.tif");
  mm.SetEXIF_ExposureMode(0);
  mm.SetEXIF_Contrast(0);
  mm.SetEXIF_SubjectDistance(3.5);
  const auto set = written(mm, "set.tif");
  const struct {
    const char* key;
    const char* asRead;
    const char* set;
  } rows[] = {
      {"IFD0:ExposureMode", "1", "(none)"},
      {"ExifIFD:ExposureMode", "(none)", "0"},
      {"IFD0:Contrast", "1", "(none)"},
      {"ExifIFD:Contrast", "2", "0"},
      {"ExifIFD:SubjectDistance", "4294967295", "3.5"},
      {"IFD0:DigitalZoomRatio", "1.5", "1.5"},  // a field not set leaves its stand-in
      {"IFD0:WhiteBalance", "1", "1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(asRead.count(row.key) != 0 ? asRead.at(row.key) : "(none)", row.asRead) << row.key;
    EXPECT_EQ(set.count(row.key) != 0 ? set.at(row.key) : "(none)", row.set) << row.key;
  }
}

// Blocks whose fields follow the file's byte order: turned from a big-endian file when their layout
// holds, left out when it does not; a little-endian file's bytes are kept as they are.
TEST_F(ExifKept, BlocksWithFieldsOfTheirOwnAreTurnedOrLeftOut) {
  using B = std::vector<uint8_t>;
  const auto cat = [](std::initializer_list<B> Parts) {
    B out;
    for (const B& p : Parts) {
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  const B unicode{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  struct Case {
    const char* what;
    TExifDirectory directory;
    uint16_t tag;
    B big;     // as a big-endian file holds it
    B little;  // as we keep it; empty: left out
  };
  const Case cases[] = {
      {"CFA pattern 2 x 2", edExif, 0xA302, {0, 2, 0, 2, 0, 1, 1, 2}, {2, 0, 2, 0, 0, 1, 1, 2}},
      {"CFA pattern in IFD 0", edIFD0, 0xA302, {0, 1, 0, 3, 2, 1, 0}, {1, 0, 3, 0, 2, 1, 0}},
      {"CFA pattern with a cell too many", edExif, 0xA302, {0, 2, 0, 2, 0, 1, 1, 2, 9}, {}},
      {"CFA pattern shorter than its counts", edExif, 0xA302, {0, 2}, {}},
      {"OECF of one column and row",
       edExif,
       0x8828,
       {0, 1, 0, 1, 'Y', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2},
       {1, 0, 1, 0, 'Y', 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}},
      {"OECF whose name has no end", edExif, 0x8828, {0, 1, 0, 1, 'Y', 'Y'}, {}},
      {"OECF short of its values", edExif, 0x8828, {0, 1, 0, 1, 'Y', 0, 0, 0, 0, 1}, {}},
      {"spatial frequency response",
       edExif,
       0xA20C,
       {0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3},
       {1, 0, 1, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}},
      {"device settings", edExif, 0xA40B, {0, 1, 0, 1, 0, 'A', 0, 0}, {1, 0, 1, 0, 'A', 0, 0, 0}},
      {"device settings of an odd length", edExif, 0xA40B, {0, 1, 0, 1, 0, 'A', 0}, {}},
      {"UTF-16 processing method", edGPS, 27, cat({unicode, {0, 'G', 0, 'P'}}),
       cat({unicode, {'G', 0, 'P', 0}})},
      {"UTF-16 area of an odd length", edGPS, 28, cat({unicode, {0, 'G', 0}}), {}},
      {"ASCII processing method", edGPS, 27, B{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'G'},
       B{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'G'}},
      {"UTF-16 user comment in IFD 0", edIFD0, 37510, cat({unicode, {0, 'h', 0, 'i'}}),
       cat({unicode, {'h', 0, 'i', 0}})},
      {"a private block: no layout we know", edExif, 0xC000, {0, 1, 0, 1, 7}, {0, 1, 0, 1, 7}},
      {"a CFA pattern's number in the GPS directory", edGPS, 0xA302, {0, 2, 9}, {0, 2, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool intel : {false, true}) {
      // The block after an 8-byte header, as an UNDEFINED entry of either byte order points at it.
      B file(8, 0);
      file.insert(file.end(), c.big.begin(), c.big.end());
      TVxMemStream stream(file.data(), static_cast<int64_t>(file.size()));
      TTIFFEnv env;
      env.Intel = intel;
      env.Stream = &stream;
      const auto count = static_cast<uint32_t>(c.big.size());
      uint32_t field = 8;
      if (count <= 4) {
        uint8_t inside[4] = {};
        std::copy(c.big.begin(), c.big.end(), inside);
        field = Get32(inside, intel);
      }
      const TTIFFTAG entry{c.tag, 7, count, field};
      TExifKeptEntries kept;
      std::vector<uint8_t> value;
      const bool read = ReadKeptValue(env, entry, c.directory, kept, value);
      const B& expected = intel ? c.big : c.little;
      EXPECT_EQ(read, !expected.empty()) << (intel ? "II" : "MM");
      if (read) {
        EXPECT_EQ(value, expected) << (intel ? "II" : "MM");
      }
    }
  }
}

// tests/fixtures/tiff/make-many-entries.py: 845 KB whose 65,000 entries of one tag all point at the same
// 65,000 bytes once took 1.85 s of processor time to open, each value copied before it was found a
// duplicate. The entry is kept once, with its value, and the file opens in the time of its inline twin.
// Of 65,000 ExposureTime entries the field takes the first; no later one is kept to stand for it.
TEST_F(ExifKept, ManyEntriesOfOneTagAreRefusedBeforeTheirValuesAreRead) {
  const std::string script = (SourceDir() / "tests/fixtures/tiff/make-many-entries.py").string();
  const struct {
    const char* mode;
    uint16_t keptTag;  // the one entry kept, 0 for none
    size_t keptBytes;
  } cases[] = {{"shared", 65000, 65000}, {"inline", 65000, 4}, {"field", 0, 0}};
  std::map<std::string, double> seconds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto file = dir.Path() / (std::string(c.mode) + ".tif");
    ASSERT_EQ(RunTool({"/usr/bin/python3", script, file.string(), c.mode}), 0);
    if (c.keptBytes == 65000) {
      ASSERT_EQ(std::filesystem::file_size(file), 845186u);
    }
    const ChildCost cost = MeasureChild([&](uint64_t) {
      TVxBitmap bitmap;
      auto io = TImageIO::CreateFromBitmap(&bitmap);
      io->LoadFromFile(file);
      const auto& kept = io->Params().EXIF_KeptEntries().Entries();
      const bool right = c.keptTag == 0 ? kept.empty()
                                        : kept.size() == 1 && kept[0].Tag == c.keptTag &&
                                              kept[0].Value.size() == c.keptBytes;
      return io->Aborting() || bitmap.Width() != 8 ? 2 : right ? 0 : 1;
    });
    EXPECT_EQ(cost.exitCode, 0) << "0 read with the entry kept as expected, 1 kept otherwise, 2 not read";
    EXPECT_LT(cost.cpuSeconds, 0.5) << "processor seconds";
    seconds[c.mode] = cost.cpuSeconds;
  }
  std::cout << "processor seconds:";
  for (const auto& [mode, s] : seconds) {
    std::cout << " " << mode << " " << s;
  }
  std::cout << "\n";

  TVxBitmap bitmap;
  auto io = TImageIO::CreateFromBitmap(&bitmap);
  io->LoadFromFile(dir.Path() / "field.tif");
  ASSERT_FALSE(io->Aborting());
  EXPECT_DOUBLE_EQ(io->Params().EXIF_ExposureTime(), 0.004);
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildEXIFBlock(io->Params(), block, false));
  WriteBytes(dir.Path() / "field-block.tif", block);
  EXPECT_EQ(ExifTool(dir.Path() / "field-block.tif")["ExifIFD:ExposureTime"], "0.004");
}

}  // namespace
}  // namespace vxtest
