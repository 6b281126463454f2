// TIFF header and IFD chain: entries and page counts against tiffdump, cycles and hostile offsets, and the
// TIFF and camera-RAW content probes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFProbe.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"
#include "tests/imaging/formats/tiff/TiffDump.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;

TEST(TIFFContainer, FirstIFDAndPageCountMatchTiffdumpInBothByteOrders) {
  TempDir dir;
  const auto le = dir.Path() / "le.tif";
  const auto be = dir.Path() / "be.tif";
  const auto pages = dir.Path() / "pages.tif";
  // Only be.tif is asked for Motorola order, and the check below expects the other two files to be
  // Intel. pages.tif holds three images.
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "33x21", "gradient:red-blue", le.string()}), 0);
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "33x21", "gradient:red-blue", "-define", "tiff:endian=msb",
                     be.string()}),
            0);
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "7x5", "xc:red", "xc:green", "xc:blue", pages.string()}),
            0);

  for (const auto& file : {le, be, pages}) {
    SCOPED_TRACE(file.filename().string());
    const auto dump = TiffDump(file);
    ASSERT_FALSE(dump.empty());
    const auto bytes = ReadBytes(file);
    TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TTIFFEnv env;
    ASSERT_TRUE(ReadTIFFFirstIFD(stream, env));
    EXPECT_EQ(env.Intel, file != be);
    // Entries must match tiffdump's first IFD in count and order, and single values of type 1, 3
    // or 4 must print the same.
    ASSERT_EQ(env.NumTags(), dump[0].size());
    for (size_t i = 0; i < dump[0].size(); ++i) {
      const DumpedTag& want = dump[0][i];
      EXPECT_EQ(env.IFD[i].IdTag, want.Tag);
      EXPECT_EQ(env.IFD[i].DataType, want.Type);
      EXPECT_EQ(env.IFD[i].DataNum, want.Count);
      if (want.Count == 1 && (want.Type == 1 || want.Type == 3 || want.Type == 4)) {
        EXPECT_EQ(std::to_string(env.TagInteger(want.Tag, 0)), want.Values) << "tag " << want.Tag;
      }
    }
    TTIFFHeader header;
    ASSERT_TRUE(ReadTIFFHeader(env, header));
    // Page -1 asks for no page, so the walk just counts every IFD in the chain; tiffdump lists one
    // IFD per page, so pages.tif gives 3.
    EXPECT_EQ(WalkTIFFChain(env, header.PosIFD, -1, false).PageCount, static_cast<int>(dump.size()));
    stream.SetPosition(0);
    // A plain TIFF passes the TIFF probe but not the camera-RAW probe.
    EXPECT_TRUE(ProbeTIFF(stream));
    EXPECT_FALSE(ProbeRawTIFF(stream));
  }
}

TEST(TIFFContainer, ChainWalkEndsAtRevisitsAndBadOffsets) {
  const auto entries = SizeEntries(4, 4);
  struct Case {
    const char* name;
    std::vector<TiffIFD> ifds;
    int pageToRead;
    bool found;
    int pages;
  };
  // Each IFD is given as its offset, its entries and its next offset. The walk stops on reaching
  // an IFD it has already visited, so the two-IFD loop counts 2 and the three-IFD loop counts 3.
  const Case cases[] = {
      {"points at itself", {{8, entries, 8}}, -1, false, 1},
      {"two IFDs point at each other", {{8, entries, 100}, {100, entries, 8}}, -1, false, 2},
      {"three-IFD loop back to the second",
       {{8, entries, 100}, {100, entries, 200}, {200, entries, 100}},
       -1,
       false,
       3},
      {"next offset past the end", {{8, entries, 0x7FFFFFF0}}, -1, false, 1},
      {"next offset at the largest value", {{8, entries, 0xFFFFFFFF}}, -1, false, 1},
      {"next offset inside the header", {{8, entries, 4}, {100, entries, 0}}, -1, false, 1},
      {"page beyond the chain", {{8, entries, 100}, {100, entries, 0}}, 5, false, 2},
      {"second page read", {{8, entries, 100}, {100, SizeEntries(9, 9), 0}}, 1, true, 2},
      {"page in a loop read once", {{8, entries, 100}, {100, SizeEntries(9, 9), 8}}, 1, true, 2},
      {"empty IFD ends the walk", {{8, {}, 100}, {100, entries, 0}}, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool intel : {true, false}) {
      const auto bytes = BuildTiff(intel, 8, c.ifds);
      TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
      TTIFFEnv env;
      env.Stream = &stream;
      env.Intel = intel;
      // Found says whether the page asked for had its tags loaded into env. The width check below
      // confirms that the 9 × 9 IFD was the one loaded.
      const TTIFFChainWalk walk = WalkTIFFChain(env, 8, c.pageToRead, false);
      EXPECT_EQ(walk.Found, c.found);
      EXPECT_EQ(walk.PageCount, c.pages);
      if (c.found) {
        EXPECT_EQ(env.TagInteger(256, 0), 9u);
      }
    }
  }
}

TEST(TIFFContainer, HostileFirstIFDsAreRefusedWithoutReadingPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  auto tiff = [](uint32_t first, std::vector<TiffIFD> ifds) { return BuildTiff(true, first, ifds); };
  // Each file must fail ReadTIFFFirstIFD, leave env.IFD empty and be refused by both probes.
  std::vector<Case> cases{
      {"empty", {}},
      {"header only", tiff(0, {})},
      {"first IFD at 0", tiff(0, {{8, SizeEntries(4, 4), 0}})},
      {"first IFD inside the header", tiff(2, {{8, SizeEntries(4, 4), 0}})},
      {"first IFD at the largest offset", tiff(0xFFFFFFFF, {})},
      {"not a byte-order mark", {'I', 'M', 42, 0, 8, 0, 0, 0, 1, 0}},
  };
  // An entry count of 0xFFFF in the last two bytes of the file.
  auto countAtEnd = tiff(8, {});
  countAtEnd.resize(10);
  countAtEnd[8] = countAtEnd[9] = 0xFF;
  cases.push_back({"entry count 0xFFFF at the end", countAtEnd});
  // The entries claim one more than the file holds.
  auto shortEntries = tiff(8, {{8, SizeEntries(4, 4), 0}});
  // Claims three 12-byte entries after the 2-byte count at offset 8, then cuts the file one byte
  // short of 8 + 2 + 36 = 46.
  PutLE16(shortEntries.data() + 8, 3);
  shortEntries.resize(8 + 2 + 3 * 12 - 1);
  cases.push_back({"last entry cut short", shortEntries});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the file's bytes, so the address sanitizer sees any read past them.
    std::vector<uint8_t> exact(c.bytes);
    TVxMemStream stream(exact.data(), static_cast<int64_t>(exact.size()));
    TTIFFEnv env;
    EXPECT_FALSE(ReadTIFFFirstIFD(stream, env));
    EXPECT_TRUE(env.IFD.empty());
    EXPECT_FALSE(ProbeTIFF(stream));
    EXPECT_FALSE(ProbeRawTIFF(stream));
  }
}

TEST(TIFFContainer, MotorolaSmallValuesComeFromTheFieldsFirstBytes) {
  const auto bytes = BuildTiff(false, 8, {{8, {{256, 3, 1, 300}, {257, 4, 1, 70000}, {262, 1, 1, 7}}, 0}});
  TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  TTIFFEnv env;
  ASSERT_TRUE(ReadTIFFFirstIFD(stream, env));
  // In Motorola order a SHORT sits in the first two bytes of the 4-byte field, so the raw field
  // reads 300 << 16 = 19,660,800, while TagInteger still gives 300. A missing tag gives the
  // default passed in, here 42.
  EXPECT_EQ(env.FindTag(256)->DataPos, 300u << 16);
  EXPECT_EQ(env.TagInteger(256, 0), 300u);
  EXPECT_EQ(env.TagInteger(257, 0), 70000u);
  EXPECT_EQ(env.TagInteger(262, 0), 7u);
  EXPECT_EQ(env.TagInteger(999, 42), 42u);
}

TEST(TIFFProbes, HeaderRulesAndCameraRawMarks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool tiff;
    bool raw;
  };
  auto le = [](std::vector<TiffEntry> e) { return BuildTiff(true, 8, {{8, e, 0}}); };
  auto be = [](std::vector<TiffEntry> e) { return BuildTiff(false, 8, {{8, e, 0}}); };
  // Putting the first IFD at 16 leaves bytes 8 to 15 free. The cases show a big-endian file with
  // 0xBB at byte 8 accepted and one with 0xBA refused.
  auto beWithNinthByte = [](uint8_t b) {
    auto bytes = BuildTiff(false, 16, {{16, SizeEntries(4, 4), 0}});
    bytes[8] = b;
    return bytes;
  };
  // The header points the first IFD at the file's length, one byte past its end.
  auto leFirstBeyondEnd = [] {
    auto bytes = BuildTiff(true, 8, {{8, SizeEntries(4, 4), 0}});
    PutLE32(bytes.data() + 4, static_cast<uint32_t>(bytes.size()));
    return bytes;
  };
  // The camera-RAW probe accepts a DNG version entry only as type 1. It accepts CFA and linear-raw
  // photometric values, and a TIFF/EP first image only when small (160 × 120, not 4000 × 120).
  const Case cases[] = {
      {"little-endian image", le(SizeEntries(4, 4)), true, false},
      {"big-endian image", be(SizeEntries(4, 4)), true, false},
      {"no height", le({{256, 3, 1, 4}}), false, false},
      {"big-endian, ninth byte 0xBA", beWithNinthByte(0xBA), false, false},
      {"big-endian, ninth byte 0xBB", beWithNinthByte(0xBB), true, false},
      {"first IFD beyond the end", leFirstBeyondEnd(), false, false},
      {"DNG version", le(SizeEntries(4000, 3000, {{50706, 1, 4, 1}})), true, true},
      {"DNG version of the wrong type", le(SizeEntries(4000, 3000, {{50706, 3, 4, 1}})), true, false},
      {"CFA photometric", be(SizeEntries(4000, 3000, {{262, 3, 1, 32803}})), true, true},
      {"linear-raw photometric", le(SizeEntries(4000, 3000, {{262, 3, 1, 34892}})), true, true},
      {"RGB photometric", le(SizeEntries(4000, 3000, {{262, 3, 1, 2}})), true, false},
      {"TIFF/EP with small preview", le(SizeEntries(160, 120, {{330, 4, 1, 100}, {37398, 1, 4, 1}})), true,
       true},
      {"TIFF/EP with large first image", le(SizeEntries(4000, 120, {{330, 4, 1, 100}, {37398, 1, 4, 1}})),
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVxMemStream stream(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(ProbeTIFF(stream), c.tiff);
    EXPECT_EQ(ProbeRawTIFF(stream), c.raw);
    // Both probes must leave the stream where they found it.
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST(TIFFProbes, CountFromTheStreamPositionAndRestoreIt) {
  // 37 filler bytes put the DNG header at offset 37. The probes read from the current position, so
  // starting one byte early, at 36, fails.
  std::vector<uint8_t> bytes(37, 0xEE);
  const auto dng = BuildTiff(false, 8, {{8, SizeEntries(64, 64, {{50706, 1, 4, 1}}), 0}});
  bytes.insert(bytes.end(), dng.begin(), dng.end());
  TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(37);
  EXPECT_TRUE(ProbeTIFF(stream));
  EXPECT_EQ(stream.Position(), 37);
  EXPECT_TRUE(ProbeRawTIFF(stream));
  EXPECT_EQ(stream.Position(), 37);
  stream.SetPosition(36);
  EXPECT_FALSE(ProbeTIFF(stream));
  EXPECT_EQ(stream.Position(), 36);
}

}  // namespace
}  // namespace vxtest
