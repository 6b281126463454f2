// The annotation block: a block built by a script kept byte for byte through a TIFF load and save (as
// tiffdump shows it), marks with points, texts and pictures read back, and a hostile table of blocks
// that must be read only as far as their bytes go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/metadata/ImagingAnnot.h"
#include "imaging/formats/tiff/TIFFCodec.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

using vx::TVxImagingAnnot;
using vx::TVxImagingObject;

// tiffdump's values of tag 32932, all of them.
std::string AnnotationDump(const std::string& File) {
  std::string out;
  // The -m 100000 option raises how many values tiffdump prints for one tag, so the whole
  // annotation block shows instead of a shortened list.
  EXPECT_EQ(RunTool({"/usr/bin/tiffdump", "-m", "100000", File}, &out), 0);
  std::smatch m;
  const std::regex line(R"(32932 \(0x80a4\) BYTE \(1\) (\d+)<([^>]*)>)");
  // A file without tag 32932 yields an empty string; EmptyListWritesNoTag depends on that.
  if (!std::regex_search(out, m, line)) {
    return "";
  }
  // The result is "count:values", so two files compare equal only when both the byte count and
  // every byte match.
  return m[1].str() + ":" + m[2].str();
}

class ImagingAnnotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::RegisterDefaultFileFormats();
    vx::RegisterTIFFCodec();
  }
  CodecsRestored codecs_;
  // P gives a path inside this fixture's temporary directory, so each test's TIFF files stay apart
  // from other tests.
  std::string P(const std::string& Name) const { return (dir.Path() / Name).string(); }
  TempDir dir;
};

TEST_F(ImagingAnnotTest, ScriptBuiltBlockSurvivesLoadAndSave) {
  const auto script = SourceDir() / "tests/fixtures/metadata/make-annotated-tiff.py";
  ASSERT_EQ(RunTool({"/usr/bin/python3", script.string(), P("in.tif")}), 0);
  vx::TImageIO io;
  io.LoadFromFileTIFF(P("in.tif"));
  ASSERT_FALSE(io.Aborting());
  ASSERT_TRUE(io.Params().HasImagingAnnot());
  TVxImagingAnnot& list = io.Params().ImagingAnnot();
  // A list that was only loaded reports no user change.
  EXPECT_FALSE(list.UserChanged());
  ASSERT_EQ(list.Count(), 3);
  ASSERT_EQ(list.Objects(0)->MarkType(), 3u);
  ASSERT_EQ(list.Objects(0)->points.size(), 3u);
  EXPECT_EQ(list.Objects(0)->points[1].x, 30);
  EXPECT_EQ(list.Objects(0)->points[2].y, 600);
  EXPECT_EQ(list.Objects(1)->text, "Hello there");
  EXPECT_EQ(list.Objects(1)->FontHeight(), -30);
  EXPECT_EQ(list.Objects(2)->MarkType(), 5u);

  // The saved file is compared with the script's file through tiffdump, so any change to a byte of
  // the block fails the test.
  io.SaveToFileTIFF(P("out.tif"));
  ASSERT_FALSE(io.Aborting());
  const std::string before = AnnotationDump(P("in.tif"));
  // This makes sure the source really holds the tag; otherwise two empty dumps would compare
  // equal.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(AnnotationDump(P("out.tif")), before);

  // A copy of the parameters carries the marks; a new load forgets them.
  vx::TIOParamsVals copy;
  copy.Assign(io.Params());
  ASSERT_TRUE(copy.HasImagingAnnot());
  EXPECT_EQ(copy.ImagingAnnot().Count(), 3);
  // ResetInfo, which runs before a new load, drops the annotation list along with the other
  // information.
  io.Params().ResetInfo();
  EXPECT_FALSE(io.Params().HasImagingAnnot());
}

TEST_F(ImagingAnnotTest, EmptyListWritesNoTag) {
  vx::TImageIO io;
  ASSERT_TRUE(io.VxBitmap()->Allocate(8, 4, vx::vx24RGB));
  // The list is asked for but gets no objects, so an empty list must write no tag at all.
  io.Params().ImagingAnnot();
  io.SaveToFileTIFF(P("plain.tif"));
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(AnnotationDump(P("plain.tif")), "");
}

// Named builds a named block: the kind, the size of head plus data, a zero-padded 8-byte name, and
// the data length at offset 16. Without Intel, the head gains 4 zero bytes before the data. For
// example, Named(6, "OiAnoDat", 8 bytes) gives 28 bytes with a size field of 20.
std::vector<uint8_t> Named(uint32_t Kind, const char* Name, const std::vector<uint8_t>& Data,
                           bool Intel = true) {
  const size_t head = Intel ? 12 : 16;
  std::vector<uint8_t> out(8 + head + Data.size(), 0);
  vx::PutLE32(out.data(), Kind);
  vx::PutLE32(out.data() + 4, static_cast<uint32_t>(head + Data.size()));
  // Names longer than 8 bytes are cut off, and shorter ones such as "OiDIB" keep the vector's zero
  // fill as padding.
  std::memcpy(out.data() + 8, Name, std::min<size_t>(std::strlen(Name), 8));
  vx::PutLE32(out.data() + 16, static_cast<uint32_t>(Data.size()));
  std::copy(Data.begin(), Data.end(), out.begin() + static_cast<std::ptrdiff_t>(8 + head));
  return out;
}

// Mark builds a kind-5 block of 164 attribute bytes, 172 bytes in all. The type is the first
// attribute word and the text height is 48 bytes further on.
std::vector<uint8_t> Mark(uint32_t Type, int32_t Height = 0) {
  std::vector<uint8_t> out(8 + 164, 0);
  vx::PutLE32(out.data(), 5);
  vx::PutLE32(out.data() + 4, 164);
  vx::PutLE32(out.data() + 8, Type);
  // A negative height is stored as its two's complement, so -30 is written as 0xFFFFFFE2.
  vx::PutLE32(out.data() + 8 + 48, static_cast<uint32_t>(Height));
  return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> Values) {
  std::vector<uint8_t> out(Values.size() * 4);
  size_t at = 0;
  for (uint32_t v : Values) {
    vx::PutLE32(out.data() + at, v);
    at += 4;
  }
  return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
  size_t total = 0;
  for (const auto& p : Parts) {
    total += p.size();
  }
  std::vector<uint8_t> out(total);
  size_t at = 0;
  for (const auto& p : Parts) {
    std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += p.size();
  }
  return out;
}

// Loads from a heap block of exactly the buffer's size, so a read past it shows under the sanitizer.
void LoadExact(TVxImagingAnnot& List, const std::vector<uint8_t>& Bytes) {
  // At least one byte is allocated so that an empty input still has a real pointer, while the
  // length passed stays 0.
  auto exact = std::make_unique<uint8_t[]>(std::max<size_t>(Bytes.size(), 1));
  if (!Bytes.empty()) {
    std::memcpy(exact.get(), Bytes.data(), Bytes.size());
  }
  List.LoadFromStandardBuffer(exact.get(), Bytes.size());
}

TEST_F(ImagingAnnotTest, TextHeightsAreRescaledFromTheirCreationScale) {
  struct Case {
    uint32_t scale;
    int32_t stored;
    int32_t read;
  };
  // A scale of 0 or 7500 leaves the stored height as it is, and 15000 halves it (-60 read as -30).
  // The 3750 case pins the result 37 for a positive height.
  for (const Case& c : {Case{0, -30, -30}, Case{7500, -30, -30}, Case{15000, -60, -30}, Case{3750, 20, 37}}) {
    TVxImagingAnnot list;
    // The header's second word 1 selects the 12-byte named heads. The text block's third word is
    // the scale and its fourth is the text length, 2 for "hi".
    LoadExact(list, Join({Words({0, 1}), Mark(8, c.stored),
                          Named(6, "OiAnText", Join({Words({0, 1000, c.scale, 2}), {'h', 'i', 0}}))}));
    ASSERT_EQ(list.Count(), 1) << c.scale;
    EXPECT_EQ(list.Objects(0)->FontHeight(), c.read) << c.scale;
    EXPECT_EQ(list.Objects(0)->text, "hi");
  }
}

TEST_F(ImagingAnnotTest, EmbeddedPicturesGoThroughTheDIBBothWays) {
  TVxImagingAnnot list;
  auto object = std::make_unique<TVxImagingObject>();
  // The first attribute word sets the mark type to 1.
  vx::PutLE32(object->attrib.data(), 1);
  object->image = std::make_unique<vx::TVxBitmap>();
  FillPicture(*object->image, 7, 5, 9);
  list.Add(std::move(object));
  std::vector<uint8_t> buffer;
  list.SaveToStandardBuffer(buffer);
  TVxImagingAnnot back;
  // The DIB written by SaveToStandardBuffer is read back from a buffer of its exact size.
  LoadExact(back, buffer);
  ASSERT_EQ(back.Count(), 1);
  ASSERT_NE(back.Objects(0)->image, nullptr);
  vx::TVxBitmap& a = *list.Objects(0)->image;
  vx::TVxBitmap& b = *back.Objects(0)->image;
  ASSERT_EQ(b.Width(), 7);
  ASSERT_EQ(b.Height(), 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(OurPixel(a, x, y), OurPixel(b, x, y)) << x << "," << y;
    }
  }
  // A copy owns its own picture.
  TVxImagingAnnot copy;
  copy.Assign(back);
  ASSERT_NE(copy.Objects(0)->image, nullptr);
  // Distinct pointers show that Assign made a second bitmap instead of sharing the first.
  EXPECT_NE(copy.Objects(0)->image.get(), back.Objects(0)->image.get());
}

TEST_F(ImagingAnnotTest, HostileBlocksAreReadOnlyAsFarAsTheirBytesGo) {
  const std::vector<uint8_t> head = Words({0, 1});
  // The fake DIB is a 40-byte info header claiming 60000 x 60000 pixels at 24 bits, which is
  // 10.8e9 pixel bytes. None of them follow the header.
  std::vector<uint8_t> fakeDib(40, 0);
  vx::PutLE32(fakeDib.data(), 40);
  vx::PutLE32(fakeDib.data() + 4, 60000);
  vx::PutLE32(fakeDib.data() + 8, 60000);
  vx::PutLE16(fakeDib.data() + 12, 1);
  vx::PutLE16(fakeDib.data() + 14, 24);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int marks;
    size_t points;
  };
  const std::vector<uint8_t> line = Mark(3);
  // In the point cases, the block's second word is the count and each point takes two words. A
  // count of 0x7FFFFFFF over four words therefore keeps 2 points.
  const Case cases[] = {
      {"empty", {}, 0, 0},
      {"header only", head, 0, 0},
      {"short header", {0, 0, 0, 0, 1}, 0, 0},
      {"mark cut short", Join({head, std::vector<uint8_t>(line.begin(), line.begin() + 100)}), 0, 0},
      {"mark size past the end", Join({head, Words({5, 0xFFFFFFF0u}), std::vector<uint8_t>(164, 3)}), 0, 0},
      {"mark size below the attributes", Join({head, Words({5, 20}), std::vector<uint8_t>(164, 3)}), 0, 0},
      {"named size past the end",
       Join({head,
             line,
             Words({6, 12}),
             {'O', 'i', 'A', 'n', 'o', 'D', 'a', 't'},
             Words({0xFFFFFFFFu, 3, 3})}),
       1, 0},
      {"point count past the block",
       Join({head, line, Named(6, "OiAnoDat", Words({1, 0x7FFFFFFF, 1, 2, 3, 4}))}), 1, 2},
      {"point count of zero", Join({head, line, Named(6, "OiAnoDat", Words({1, 0}))}), 1, 0},
      {"points block too short", Join({head, line, Named(6, "OiAnoDat", Words({1}))}), 1, 0},
      {"text length past the block",
       Join({head, Mark(7), Named(6, "OiAnText", Join({Words({0, 1000, 7500, 0xFFFFFFFFu}), {'a', 'b'}}))}),
       1, 0},
      {"text scale of minus one",
       Join({head, Mark(7, 5), Named(6, "OiAnText", Words({0, 1000, 0xFFFFFFFFu, 0}))}), 1, 0},
      {"picture claiming 60000 x 60000", Join({head, Mark(1), Named(6, "OiDIB", fakeDib)}), 1, 0},
      {"file name is only kept",
       Join({head, Mark(1), Named(6, "OiFilNam", {'/', 'e', 't', 'c', '/', 'p', 0})}), 1, 0},
      {"unknown blocks only advance", Join({head, Words({9, 0xFFFFFFFFu, 9, 4, 77, 77}), line}), 1, 0},
      {"mark type zero is dropped", Join({head, Mark(0), Mark(4)}), 1, 0},
      {"not intel: four more bytes in named heads",
       Join({Words({0, 0}), line, Named(6, "OiAnoDat", Words({1, 1, 5, 6}), false)}), 1, 1},
  };
  for (const Case& c : cases) {
    TVxImagingAnnot list;
    LoadExact(list, c.bytes);
    ASSERT_EQ(list.Count(), c.marks) << c.name;
    if (c.marks > 0) {
      EXPECT_EQ(list.Objects(0)->points.size(), c.points) << c.name;
      // No case may leave a picture, not even the DIB that claims a huge size.
      EXPECT_EQ(list.Objects(0)->image, nullptr) << c.name;
      // A text cut to what its block holds is at most "ab".
      EXPECT_LE(list.Objects(0)->text.size(), 2u) << c.name;
    }
    std::vector<uint8_t> again;
    list.SaveToStandardBuffer(again);
    // A list with marks must write something back, and a list with none writes nothing.
    EXPECT_EQ(again.empty(), c.marks == 0) << c.name;
  }
}

}  // namespace
}  // namespace vxtest
