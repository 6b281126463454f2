// The whole-file GIF turn: animations turned and turned back, every cut-off form of them, and a table
// of forged files, which are refused with a reason and never write anything.
#include "imaging/formats/gif/GifTurn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "tests/support/TestPaths.h"

namespace {

std::vector<uint8_t> ReadCorpus(const std::string& Name) {
  std::ifstream in(vxtest::SourceDir() / "fuzz/corpus/gif" / Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void U16(std::vector<uint8_t>& d, uint32_t v) {
  d.push_back(uint8_t(v & 0xFF));
  d.push_back(uint8_t(v >> 8));
}

// A GIF89a with a 2-entry global table and one frame at (Left, Top) of W x H, its code size byte and
// data sub-blocks as given.
std::vector<uint8_t> OneFrame(uint32_t SW, uint32_t SH, uint32_t Left, uint32_t Top, uint32_t W, uint32_t H,
                              std::vector<uint8_t> Data) {
  std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a'};
  U16(d, SW);
  U16(d, SH);
  d.insert(d.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C});
  U16(d, Left);
  U16(d, Top);
  U16(d, W);
  U16(d, H);
  d.push_back(0);
  d.insert(d.end(), Data.begin(), Data.end());
  d.push_back(0x3B);
  return d;
}

TEST(GifTurn, TurnedBackAndForthGivesTheSameFile) {
  for (const char* name : {"anim-None.gif", "anim-GIF.gif", "bilevel.gif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> in = ReadCorpus(name);
    ASSERT_GT(in.size(), 13u);
    std::vector<uint8_t> right, back, again;
    std::string reason;
    ASSERT_TRUE(vx::TurnGIFData(in, true, right, reason)) << reason;
    ASSERT_TRUE(vx::TurnGIFData(right, false, back, reason)) << reason;
    ASSERT_TRUE(vx::TurnGIFData(back, true, again, reason)) << reason;
    EXPECT_EQ(again, right);
    // The screen's sides trade places.
    EXPECT_EQ(right[6] | (right[7] << 8), in[8] | (in[9] << 8));
    EXPECT_EQ(right[8] | (right[9] << 8), in[6] | (in[7] << 8));
  }
}

// Every cut-off form of an animation: either whole blocks remain (turned) or the file is refused as
// damaged, with nothing produced.
TEST(GifTurn, EveryCutOffFormIsTurnedOrRefused) {
  const std::vector<uint8_t> in = ReadCorpus("anim-GIF.gif");
  int refused = 0;
  for (size_t n = 0; n < in.size(); ++n) {
    const std::vector<uint8_t> cut(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<uint8_t> out;
    std::string reason;
    if (!vx::TurnGIFData(cut, n % 2 == 0, out, reason)) {
      ++refused;
      EXPECT_TRUE(out.empty()) << n;
      EXPECT_FALSE(reason.empty()) << n;
    }
  }
  EXPECT_GT(refused, static_cast<int>(in.size() / 2));
}

TEST(GifTurn, ForgedFilesAreRefused) {
  // Clear, one index, end: the 1 x 1 frame's data with code size 2.
  const std::vector<uint8_t> good = {2, 2, 0x44, 0x01, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    const char* reason;  // nullptr: turned
  } cases[] = {
      {"one pixel", OneFrame(4, 3, 1, 1, 1, 1, good), nullptr},
      {"not a GIF", {'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "the file is damaged"},
      {"global table cut off",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0, 1, 2, 3},
       "the file is damaged"},
      {"code size 0", OneFrame(4, 3, 0, 0, 1, 1, {0, 2, 0x44, 0x01, 0}), "the file is damaged"},
      {"code size 12", OneFrame(4, 3, 0, 0, 1, 1, {12, 2, 0x44, 0x01, 0}), "the file is damaged"},
      // A code past the table ends the data early; the reader shows the rest as index 0, and so does the
      // turn.
      {"data that end early", OneFrame(4, 3, 0, 0, 2, 2, {2, 1, 0x07, 0}), nullptr},
      {"60,000 x 60,000 from five bytes", OneFrame(60000, 60000, 0, 0, 60000, 60000, good),
       "the file is damaged"},
      {"frame past a GIF's screen", OneFrame(10, 10, 65000, 0, 1000, 1, good),
       "its frames reach past what a GIF screen can hold"},
      {"sub-blocks cut off", OneFrame(4, 3, 0, 0, 1, 1, {2, 200, 1, 2}), "the file is damaged"},
      {"extension cut off",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xF9, 4, 1},
       "the file is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    std::string reason;
    const bool ok = vx::TurnGIFData(c.data, true, out, reason);
    if (c.reason == nullptr) {
      EXPECT_TRUE(ok) << reason;
      EXPECT_FALSE(out.empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(reason, c.reason);
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
