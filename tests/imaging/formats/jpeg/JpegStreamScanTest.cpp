// The JPEG start search: its 150-position window, short streams, and the position it leaves.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"

namespace vxtest {
namespace {

using namespace vx;

TEST(FindJpegSOI, WindowOf150StartsFromThePosition) {
  struct Case {
    size_t pad;     // bytes before FF D8 FF
    size_t tail;    // bytes after it
    int64_t start;  // stream position when searching
    int64_t found;
  };
  const Case cases[] = {
      {0, 10, 0, 0},      {100, 10, 0, 100}, {149, 10, 0, 149}, {150, 10, 0, -1},  {160, 10, 20, 160},
      {169, 10, 20, 169}, {170, 10, 20, -1}, {149, 0, 0, 149},  {200, 10, 50, -1}, {5, 10, 6, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pad << " before, from " << c.start);
    // 0xFF padding: a run of FF bytes must not hide the start behind it.
    std::vector<uint8_t> data(c.pad, 0xFF);
    data.insert(data.end(), {0xFF, 0xD8, 0xFF});
    data.insert(data.end(), c.tail, 0xE0);
    TVxMemStream stream(data.data(), static_cast<int64_t>(data.size()));
    stream.SetPosition(c.start);
    EXPECT_EQ(FindJpegSOI(stream), c.found);
    EXPECT_EQ(stream.Position(), c.start);
  }
  const uint8_t cut[] = {0x00, 0xFF, 0xD8};
  TVxMemStream shortStream(cut, sizeof cut);
  EXPECT_EQ(FindJpegSOI(shortStream), -1);
  TVxMemStream empty(nullptr, 0);
  EXPECT_EQ(FindJpegSOI(empty), -1);
}

}  // namespace
}  // namespace vxtest
