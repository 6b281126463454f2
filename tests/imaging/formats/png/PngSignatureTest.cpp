// The PNG signature test on whole and short streams, and the position it leaves.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/png/PngSignature.h"

namespace vxtest {
namespace {

using namespace vx;

// Four signature bytes decide: a stream holding only 137 'P' 'N' 'G' counts as PNG, three bytes do
// not, and a lower-case 'g' fails.
TEST(IsPNGStream, FirstFourSignatureBytesAndPositionKept) {
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t start;
    bool png;
  };
  const Case cases[] = {
      {{137, 'P', 'N', 'G', 13, 10, 26, 10}, 0, true},
      {{137, 'P', 'N', 'G'}, 0, true},
      {{137, 'P', 'N'}, 0, false},
      {{137, 'P', 'N', 'g', 13, 10, 26, 10}, 0, false},
      {{'x', 137, 'P', 'N', 'G', 13, 10, 26, 10}, 1, true},
      {{'x', 'x', 137, 'P', 'N', 'G'}, 3, false},
      {{}, 0, false},
  };
  // Each case starts from its own position, so the case at 1 tests a signature at an offset and
  // the one at 3 leaves only three bytes to read.
  for (const Case& c : cases) {
    TVxMemStream stream(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    stream.SetPosition(c.start);
    EXPECT_EQ(IsPNGStream(stream), c.png);
    EXPECT_EQ(stream.Position(), c.start) << "a short read must not move the stream back too far";
  }
}

}  // namespace
}  // namespace vxtest
