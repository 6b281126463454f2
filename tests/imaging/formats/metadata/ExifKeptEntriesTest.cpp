// EXIF entries no field holds: kept from exiftool-made photos of either byte order as the same
// little-endian values, never the picture's layout or a field's tag, and written back beside the fields.
#include <gtest/gtest.h>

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
  // What the fields hold stays theirs.
  for (const auto& [key, value] : kept) {
    EXPECT_FALSE(ExifFieldHoldsTag(static_cast<TExifDirectory>(key.first), key.second)) << key.second;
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
      {edIFD0, 259, 3, false},    {edIFD0, 273, 4, false},    {edIFD0, 279, 4, false},
      {edIFD0, 324, 4, false},    {edIFD0, 330, 4, false},    // sub-directories
      {edIFD0, 513, 4, false},                                // JPEG interchange
      {edIFD0, 530, 3, false},    {edIFD0, 34665, 4, false},  // EXIF and GPS pointers
      {edIFD0, 34853, 13, false}, {edIFD0, 34675, 7, false},  // the profile, IPTC, XMP: the parameters' own
      {edIFD0, 700, 1, false},    {edIFD0, 271, 2, false},    // fields
      {edIFD0, 33434, 5, false},  {edExif, 42036, 2, true},   // lens model
      {edExif, 37396, 3, true},                               // subject area
      {edExif, 40965, 4, false},                              // interoperability pointer, rebuilt
      {edExif, 37500, 7, false},                              // maker note, its own store
      {edExif, 59932, 7, false},  // padding and the offset shift of an earlier editor
      {edExif, 59933, 9, false},  {edExif, 41000, 13, false},  // an unknown sub-directory
      {edExif, 41001, 99, false},                              // a type whose order we cannot turn
      {edExif, 36867, 2, false},                               // fields
      {edExif, 37510, 7, false},  {edGPS, 27, 7, true},        // processing method
      {edGPS, 31, 5, true},       {edGPS, 0, 1, false},       {edGPS, 29, 2, false},
      {edInterop, 1, 2, true},    {edInterop, 4097, 4, true},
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
  EXPECT_FALSE(params.EXIF_KeptEntries().Keep(edIFD0, 271, 2, 4, {'O', 'l', 'd', 0}));
  EXPECT_FALSE(params.EXIF_KeptEntries().Keep(edExif, 42036, 2, 4, {'O', 'l', 'd', 0}));
  EXPECT_FALSE(params.EXIF_KeptEntries().Keep(edExif, 42037, 3, 3, {1, 0, 2, 0}));  // count and bytes differ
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

}  // namespace
}  // namespace vxtest
