// Tag values of every directory of tiffcp-made files, both byte orders, against tiffdump; and values whose
// counts or offsets lie outside the stream.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/tiff/TIFFTagValues.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"
#include "tests/imaging/formats/tiff/TiffDump.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;

// Our values of one entry in tiffdump's notation.
std::string OurValues(const TTIFFEnv& Env, const TTIFFTAG& Entry) {
  std::ostringstream out;
  if (Entry.DataType == kTIFFAscii) {
    for (char c : TIFFTagText(Env, Entry.IdTag, true)) {
      if (c == '\0') {
        out << "\\0";
      } else {
        out << c;
      }
    }
    return out.str();
  }
  for (uint32_t i = 0; i < Entry.DataNum; ++i) {
    out << (i ? " " : "");
    if (Entry.DataType == kTIFFRational) {
      out << TIFFTagRational(Env, Entry.IdTag, i, -1);
    } else {
      out << TIFFTagIntegerAt(Env, Entry.IdTag, i, -1);
    }
  }
  return out.str();
}

bool SameValues(const std::string& Ours, const std::string& Theirs, uint16_t Type) {
  if (Type != kTIFFRational) {
    return Ours == Theirs;
  }
  std::istringstream a(Ours);
  std::istringstream b(Theirs);
  double x = 0;
  double y = 0;
  while (a >> x) {
    if (!(b >> y) || std::fabs(x - y) > 1e-5 * std::max(1.0, std::fabs(y))) {
      return false;
    }
  }
  return !(b >> y);
}

TEST(TIFFTagValues, EveryDirectoryOfTiffcpFilesMatchesTiffdump) {
  TempDir dir;
  const auto src = dir.Path() / "src.tif";
  const auto pal = dir.Path() / "pal.tif";
  const auto pages = dir.Path() / "pages.tif";
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "33x21", "gradient:red-blue", "-depth", "8", src.string()}),
            0);
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "9x7", "xc:red", "-type", "palette", pal.string()}), 0);
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "7x5", "xc:red", "xc:green", "xc:blue", pages.string()}),
            0);
  // Texts, rationals and resolution written by exiftool, then copied by tiffcp in both byte orders.
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Artist=Jo",
                     "-ImageDescription=Some words here", "-XResolution=72.5", "-WhitePoint=0.3127 0.329",
                     "-Make=AB", src.string()}),
            0);
  std::vector<std::filesystem::path> files;
  int n = 0;
  for (const auto& [in, options] : std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>{
           {src, {"-L", "-c", "none", "-r", "4"}},
           {src, {"-B", "-c", "lzw", "-r", "5"}},
           {pal, {"-B", "-c", "none"}},
           {pages, {"-B", "-c", "packbits"}},
           {pages, {"-L", "-c", "zip"}}}) {
    const auto out = dir.Path() / ("copy" + std::to_string(n++) + ".tif");
    std::vector<std::string> command{"/usr/bin/tiffcp"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(in.string());
    command.push_back(out.string());
    ASSERT_EQ(RunTool(command), 0);
    files.push_back(out);
  }
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto dump = TiffDump(file);
    ASSERT_FALSE(dump.empty());
    const auto bytes = ReadBytes(file);
    TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TTIFFEnv env;
    env.Stream = &stream;
    TTIFFHeader header;
    ASSERT_TRUE(ReadTIFFHeader(env, header));
    for (size_t d = 0; d < dump.size(); ++d) {
      const TTIFFChainWalk walk = WalkTIFFChain(env, header.PosIFD, static_cast<int>(d), false);
      ASSERT_TRUE(walk.Found);
      EXPECT_EQ(walk.PageCount, static_cast<int>(dump.size()));
      ASSERT_EQ(env.IFD.size(), dump[d].size());
      for (size_t i = 0; i < dump[d].size(); ++i) {
        const DumpedTag& want = dump[d][i];
        const TTIFFTAG& entry = env.IFD[i];
        ASSERT_EQ(entry.IdTag, want.Tag);
        EXPECT_EQ(entry.DataType, want.Type);
        EXPECT_EQ(entry.DataNum, want.Count);
        if (want.Values.find("...") == std::string::npos) {
          const std::string ours = OurValues(env, entry);
          EXPECT_TRUE(SameValues(ours, want.Values, entry.DataType))
              << "dir " << d << " tag " << want.Tag << ": ours <" << ours << "> tiffdump <" << want.Values
              << ">";
        }
      }
    }
  }
}

// Values whose counts, offsets or sizes pass the stream give the default or nothing, never a read beyond.
TEST(TIFFTagValues, ValuesOutsideTheStreamAreRefused) {
  for (bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "II" : "MM");
    const uint32_t huge = 0xFFFFFFFF;
    const std::vector<uint8_t> file =
        BuildTiff(intel, 8,
                  {{8,
                    {{256, 3, huge, 5},          // SHORT count past everything
                     {257, 4, 3, 0xFFFFFFF0},    // LONG array at an offset past the end
                     {270, 2, huge, 16},         // ASCII count past the cap
                     {271, 2, 200, 40},          // ASCII within the cap but past the end
                     {282, 5, huge, 16},         // RATIONAL array
                     {283, 5, 1, 0xFFFFFFFC},    // one RATIONAL at the end of the offsets
                     {700, 1, 0x7FFFFFFF, 8},    // raw block past the end
                     {33723, 4, 0x40000000, 8},  // IPTC: count x 4 passes 32 bits
                     {40091, 1, huge, 8}},
                    0}});  // UTF-16 text
    TVxMemStream stream(file.data(), static_cast<int64_t>(file.size()));
    TTIFFEnv env;
    env.Stream = &stream;
    TTIFFHeader header;
    ASSERT_TRUE(ReadTIFFHeader(env, header));
    ASSERT_TRUE(WalkTIFFChain(env, header.PosIFD, 0, true).Found);
    // A huge count puts the array at the offset: elements inside the stream read, the rest do not.
    // (The builder puts a SHORT in the field's first bytes: for "MM" that is an offset past the end.)
    EXPECT_EQ(TIFFTagIntegerAt(env, 256, 0, -7), intel ? Get16(file.data() + 5, true) : -7);
    EXPECT_EQ(TIFFTagIntegerAt(env, 256, 1000, -7), -7);
    EXPECT_EQ(TIFFTagIntegerAt(env, 257, 0, -7), -7);
    EXPECT_EQ(TIFFTagText(env, 270), "");
    EXPECT_EQ(TIFFTagText(env, 271), "");
    EXPECT_EQ(TIFFTagRational(env, 282, 100, -2.5), -2.5);
    EXPECT_EQ(TIFFTagRational(env, 283, 0, -2.5), -2.5);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(TIFFTagBytes(env, 700, bytes));
    EXPECT_FALSE(TIFFTagBytes(env, 33723, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(TIFFTagUTF16(env, 40091), "");
  }
}

}  // namespace
}  // namespace vxtest
