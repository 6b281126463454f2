// IPTC records: the standard buffer with and without the Photoshop header, exiftool reading ours and we
// reading exiftool's, and buffers cut or forged anywhere refused cleanly.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/formats/metadata/IPTCInfo.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

using namespace vx;

// One dataset: record number, dataset number and raw value bytes. The defaulted == lets whole
// lists be compared.
struct Record {
  int record;
  int dataSet;
  std::string value;
  friend bool operator==(const Record&, const Record&) = default;
};

// Prints only the first 20 value bytes, so a failure on the 40000-byte caption stays readable.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << r.record << ":" << r.dataSet << " (" << r.value.size() << " bytes) " << r.value.substr(0, 20);
}

void Fill(TVxIPTCInfoList& l, const std::vector<Record>& records) {
  for (const Record& r : records) {
    l.AddBufferItem(r.record, r.dataSet, r.value.data(), static_cast<uint32_t>(r.value.size()));
  }
}

// Reads the list back by index in stored order.
std::vector<Record> Records(const TVxIPTCInfoList& l) {
  std::vector<Record> out;
  for (int i = 0; i < l.Count(); ++i) {
    out.push_back({l.GetRecordNumber(i), l.GetDataSet(i),
                   std::string(reinterpret_cast<const char*>(l.GetBuffer(i)), l.GetLength(i))});
  }
  return out;
}

// Exactly 40000 bytes, more than the 32767 a short length can hold.
std::string LongCaption() {
  std::string s;
  for (int i = 0; s.size() < 40000; ++i) {
    s += "caption line " + std::to_string(i) + ". ";
  }
  s.resize(40000);
  return s;
}

// Two dataset-25 values check that repeated datasets are kept, in order.
const std::vector<Record> kSample = {
    {2, 5, "A title"}, {2, 25, "alpha"}, {2, 25, "beta"}, {2, 80, "Someone"}, {2, 120, LongCaption()},
};

// EXPECT records a failed save but still returns the bytes, so the test can go on.
std::vector<uint8_t> Save(const TVxIPTCInfoList& l, bool header) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(l.SaveToStandardBuffer(b, header));
  return b;
}

TEST(IPTCInfo, RecordVersionAloneSavesAsEightBytes) {
  TVxIPTCInfoList l;
  Fill(l, {{2, 0, std::string("\0\4", 2)}});
  // The saved record version is 00 02 whatever value was added (here 00 04). Five head bytes and
  // two value bytes make 7, and one zero byte pads the buffer to 8.
  EXPECT_EQ(Save(l, false), (std::vector<uint8_t>{0x1C, 2, 0, 0, 2, 0, 2, 0}));
  // With the header the record version is not written: an empty resource.
  auto withHeader = Save(l, true);
  // 26 bytes: "Photoshop 3.0\0", "8BIM" and resource id 0x0404 make 20, then two empty name bytes
  // and a four-byte count of zero.
  ASSERT_EQ(withHeader.size(), 26u);
  EXPECT_EQ(std::string(withHeader.begin(), withHeader.begin() + 20),
            std::string("Photoshop 3.0\0008BIM\4\4", 20));
  EXPECT_EQ(std::vector<uint8_t>(withHeader.begin() + 20, withHeader.end()), (std::vector<uint8_t>(6, 0)));
  // After Clear, neither form writes anything, not even the header.
  l.Clear();
  EXPECT_TRUE(Save(l, false).empty());
  EXPECT_TRUE(Save(l, true).empty());
}

TEST(IPTCInfo, RoundTripWithAndWithoutHeader) {
  TVxIPTCInfoList l;
  Fill(l, kSample);
  Fill(l, {{2, 7, ""}});  // empty values are not written
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    auto b = Save(l, header);
    EXPECT_EQ(b.size() % 2, 0u);
    if (header) {
      // The count covers the datasets only: 4 short heads, one long head, the values.
      uint32_t count = (uint32_t{b[22]} << 24) | (uint32_t{b[23]} << 16) | (uint32_t{b[24]} << 8) | b[25];
      EXPECT_EQ(count, 4 * 5 + 9 + 7 + 5 + 4 + 7 + 40000u);
    }
    TVxIPTCInfoList back;
    ASSERT_TRUE(back.LoadFromStandardBuffer(b.data(), b.size()));
    auto expected = kSample;
    if (!header) {
      // Without the header, the record version written by the save comes back as the first record.
      expected.insert(expected.begin(), Record{2, 0, std::string("\0\2", 2)});
    }
    EXPECT_EQ(Records(back), expected);
  }
}

TEST(IPTCInfo, LongValuesUseTheExtendedLength) {
  TVxIPTCInfoList l;
  Fill(l, {{2, 120, LongCaption()}, {2, 121, std::string(32767, 'y')}});
  auto b = Save(l, false);
  ASSERT_GE(b.size(), 16u);
  // After the 7-byte record version, 0x8004 flags an extended length held in 4 bytes, and
  // 0x00009C40 is 40000.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 7, b.begin() + 16),
            (std::vector<uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0, 0, 0x9C, 0x40}));
  // 32767 is 0x7FFF, with the high bit clear, so it keeps the plain two-byte length.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16 + 40000, b.begin() + 16 + 40005),
            (std::vector<uint8_t>{0x1C, 2, 121, 0x7F, 0xFF}));  // 32,767 still fits the short form
}

// A Photoshop resource whose count has 0x1C as its third byte: the datasets start after the count,
// not at the first 0x1C.
TEST(IPTCInfo, PhotoshopCountHoldingTheTagMarker) {
  TVxIPTCInfoList l;
  // Sized so the resource count lands near 0x1C40, putting 0x1C in the count's third byte, which
  // the next line asserts.
  std::string caption(0x1C40 - 5 - 12, 'c');
  Fill(l, {{2, 120, caption}, {2, 5, "Seven."}});
  auto b = Save(l, true);
  ASSERT_EQ(b[24], 0x1C);
  TVxIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(b.data(), b.size()));
  EXPECT_EQ(Records(back), (std::vector<Record>{{2, 120, caption}, {2, 5, "Seven."}}));

  // A resource with a name: the name, padded to an even length, is passed over too.
  std::vector<uint8_t> named(b.begin(), b.begin() + 18);
  for (int c : std::initializer_list<int>{4, 4, 2, 'a', 'b', 0, 0, 0, 0, 14}) {
    named.push_back(static_cast<uint8_t>(c));
  }
  for (int c : std::initializer_list<int>{0x1C, 2, 5, 0, 3, 'x', 'y', 'z', 0x1C, 2, 25, 0, 1, 'k'}) {
    named.push_back(static_cast<uint8_t>(c));
  }
  ASSERT_TRUE(back.LoadFromStandardBuffer(named.data(), named.size()));
  EXPECT_EQ(Records(back), (std::vector<Record>{{2, 5, "xyz"}, {2, 25, "k"}}));
}

TEST(IPTCInfo, UserChangedTracksChanges) {
  TVxIPTCInfoList l;
  // Loading does not count as a user change, while Clear, AddBufferItem and Assign of a list do;
  // Assign(nullptr) after a reset leaves the flag false. Indexes out of range give 0 or nullptr.
  EXPECT_FALSE(l.UserChanged());
  l.Clear();
  EXPECT_TRUE(l.UserChanged());  // even on an empty list
  Fill(l, kSample);
  auto b = Save(l, false);
  TVxIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(b.data(), b.size()));
  EXPECT_FALSE(back.UserChanged());
  back.AddBufferItem(2, 5, "x", 1);
  EXPECT_TRUE(back.UserChanged());
  back.SetUserChanged(false);
  back.Assign(nullptr);
  EXPECT_FALSE(back.UserChanged());
  back.Assign(&l);
  EXPECT_TRUE(back.UserChanged());
  EXPECT_EQ(Records(back), kSample);
  EXPECT_EQ(back.GetRecordNumber(99), 0);
  EXPECT_EQ(back.GetBuffer(-1), nullptr);
  EXPECT_EQ(back.GetLength(5), 0u);
}

// Every cut of a valid buffer reads exactly the datasets that lie whole before the cut, and forged
// lengths stop the reading without reading past the buffer (the sanitizers watch).
TEST(IPTCInfo, HostileBuffers) {
  TVxIPTCInfoList l;
  Fill(l, kSample);
  const auto full = Save(l, false);
  // The record version ends at 7 (a 5-byte head and 2 value bytes); each dataset then adds a
  // 5-byte head, or 9 from 32768 bytes up, plus its value.
  std::vector<size_t> ends = {7};  // where each dataset ends, the record version first
  for (const Record& r : kSample) {
    ends.push_back(ends.back() + (r.value.size() < 32768 ? 5 : 9) + r.value.size());
  }
  // Steps one byte at a time within 100 bytes of either end, where the heads lie, and by 997
  // through the caption between.
  for (size_t cut = 0; cut <= full.size(); cut += (cut < 100 || cut > full.size() - 100) ? 1 : 997) {
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    TVxIPTCInfoList back;
    bool any = back.LoadFromStandardBuffer(part.data(), part.size());
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) {
      ++whole;
    }
    ASSERT_EQ(back.Count(), static_cast<int>(whole)) << "cut at " << cut;
    // The load reports success exactly when at least one dataset was read.
    ASSERT_EQ(any, whole > 0);
  }

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int count;
  };
  // Each case gives the bytes and how many datasets must be read. Bad lengths and missing or cut
  // Photoshop resources yield none, while junk or repeated 0x1C bytes before a good dataset still
  // yield one.
  const Case cases[] = {
      {"length of length 2", {0x1C, 2, 5, 0x80, 0x02, 0, 4, 'a', 'b', 'c', 'd'}, 0},
      {"extended, length bytes cut", {0x1C, 2, 120, 0x80, 0x04, 0, 0, 0}, 0},
      {"extended, huge length", {0x1C, 2, 120, 0x80, 0x04, 0xFF, 0xFF, 0xFF, 0xF8, 'a', 'b'}, 0},
      {"short length past the end", {0x1C, 2, 5, 0x01, 0x00, 'a'}, 0},
      {"fewer than five bytes", {0x1C, 2, 5, 0}, 0},
      {"a run of markers", {0x1C, 0x1C, 0x1C, 2, 5, 0, 1, 'z'}, 1},
      {"junk before the first marker", {9, 9, 0x1C, 2, 5, 0, 1, 'z', 0, 0x1C}, 1},
      {"no marker at all", {1, 2, 3, 4, 5, 6}, 0},
      {"Photoshop header only", {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0'}, 0},
      {"Photoshop without an IPTC resource",
       {'P', 'h', 'o', 't', 'o', 's', 'h',  'o',  'p', ' ', '3', '.', '0',
        0,   '8', 'B', 'I', 'M', 3,   0xED, 0x1C, 2,   5,   0,   1,   'z'},
       0},
      {"resource name running past the end",
       {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3',
        '.', '0', 0,   '8', 'B', 'I', 'M', 4,   4,   200, 0x1C},
       0},
  };
  for (const Case& c : cases) {
    TVxIPTCInfoList back;
    EXPECT_EQ(back.LoadFromStandardBuffer(c.bytes.data(), c.bytes.size()), c.count > 0) << c.what;
    EXPECT_EQ(back.Count(), c.count) << c.what;
  }
  TVxIPTCInfoList back;
  // A null buffer is refused even with a nonzero size.
  EXPECT_FALSE(back.LoadFromStandardBuffer(nullptr, 10));
}

// What exiftool reads from a file, as records of the application record (the helper prints one
// "dataset hex" line per value).
std::vector<Record> ExiftoolRecords(const std::filesystem::path& file) {
  std::string out;
  EXPECT_EQ(RunTool({"python3", (SourceDir() / "tests/imaging/formats/metadata/exiftool_iptc.py").string(),
                     file.string()},
                    &out),
            0);
  std::vector<Record> records;
  std::istringstream in(out);
  int dataSet = 0;
  std::string hex;
  while (in >> dataSet >> hex) {
    std::string value;
    // Two hex digits make one byte; a trailing odd digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    records.push_back({2, dataSet, value});
  }
  return records;
}

// Our records as exiftool prints them: ascending datasets, the record version as its number.
std::vector<Record> AsExiftoolPrints(std::vector<Record> records) {
  for (Record& r : records) {
    if (r.dataSet == 0 && r.value.size() == 2) {
      // A two-byte record version becomes its big-endian number, so 00 02 prints as "2".
      r.value = std::to_string((static_cast<uint8_t>(r.value[0]) << 8) | static_cast<uint8_t>(r.value[1]));
    }
  }
  // Stable, so repeated datasets such as the two keywords keep their order.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.dataSet < b.dataSet; });
  return records;
}

class IPTCExiftool : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.Path() / "base.jpg";
    // Each test gets a fresh plain 8×8 JPEG from ImageMagick.
    ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:gray", base_.string()}), 0);
  }
  TempDir dir_;
  std::filesystem::path base_;
};

TEST_F(IPTCExiftool, ExiftoolReadsOurBuffer) {
  TVxIPTCInfoList l;
  Fill(l, kSample);
  const auto ours = dir_.Path() / "ours.iptc";
  WriteBytes(ours, Save(l, false));
  const auto photo = dir_.Path() / "t.jpg";
  std::filesystem::copy_file(base_, photo);
  // "-IPTC<=file" makes exiftool take the file's bytes as the image's IPTC block.
  ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-IPTC<=" + ours.string(), photo.string()}), 0);
  auto expected = kSample;
  // Our saved buffer carries the record version, which exiftool reports as well.
  expected.insert(expected.begin(), Record{2, 0, std::string("\0\2", 2)});
  EXPECT_EQ(ExiftoolRecords(photo), AsExiftoolPrints(expected));
}

TEST_F(IPTCExiftool, WeReadExiftoolsBuffer) {
  const auto photo = dir_.Path() / "w.jpg";
  std::filesystem::copy_file(base_, photo);
  ASSERT_EQ(
      RunTool({"exiftool", "-q", "-overwrite_original", "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta",
               "-IPTC:ObjectName=A title", "-IPTC:By-line=Someone", "-IPTC:Caption-Abstract=Hello world",
               "-IPTC:Urgency=3", "-IPTC:City=Zürich", photo.string()}),
      0);
  std::string block;
  // "-b -IPTC" prints the raw IPTC block, which is then parsed here.
  ASSERT_EQ(RunTool({"exiftool", "-b", "-IPTC", photo.string()}, &block), 0);
  TVxIPTCInfoList l;
  ASSERT_TRUE(l.LoadFromStandardBuffer(block.data(), block.size()));
  const auto expected = ExiftoolRecords(photo);
  // The record version plus the seven values set above, two of them keywords.
  EXPECT_EQ(expected.size(), 8u);
  EXPECT_EQ(AsExiftoolPrints(Records(l)), expected);
}

}  // namespace
}  // namespace vxtest
