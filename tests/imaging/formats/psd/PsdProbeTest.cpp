// The PSD content test: each header field at and beyond its bounds, on a file ImageMagick writes too.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/psd/PsdProbe.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;

// Builds a 30-byte buffer: the 26-byte header (signature, big-endian version at 4, six zero bytes,
// channels at 12, the fixed sizes 21 and 33 at 14 and 18, depth at 22, mode at 24) followed by
// four zero bytes.
std::vector<uint8_t> Header(uint16_t version, uint16_t channels, uint16_t depth, uint16_t mode) {
  std::vector<uint8_t> h(26 + 4);
  h[0] = '8';
  h[1] = 'B';
  h[2] = 'P';
  h[3] = 'S';
  PutBE16(h.data() + 4, version);
  PutBE16(h.data() + 12, channels);
  PutBE32(h.data() + 14, 21);
  PutBE32(h.data() + 18, 33);
  PutBE16(h.data() + 22, depth);
  PutBE16(h.data() + 24, mode);
  return h;
}

TEST(ProbePSD, HeaderFieldBounds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool psd;
  };
  // Takes its own copy and shortens it to n bytes, so a case can end the header early without
  // touching the other cases.
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  // Each field sits just inside and just outside its range: channels 1 and 24 pass while 0 and 25
  // fail, depths 1, 8 and 16 pass while 0 and 32 fail, mode 9 passes and 10 fails, and only
  // version 1 passes; a 25-byte cut ends halfway through the mode field.
  const Case cases[] = {
      {"RGB, 8 bits", Header(1, 3, 8, 3), true},
      {"one channel, 1 bit, bitmap mode", Header(1, 1, 1, 0), true},
      {"24 channels, 16 bits, mode 9", Header(1, 24, 16, 9), true},
      {"large document version", Header(2, 3, 8, 3), false},
      {"no channels", Header(1, 0, 8, 3), false},
      {"25 channels", Header(1, 25, 8, 3), false},
      {"depth 0", Header(1, 3, 0, 3), false},
      {"depth 32", Header(1, 3, 32, 3), false},
      {"mode 10", Header(1, 3, 8, 10), false},
      {"cut before the mode", cut(Header(1, 3, 8, 3), 25), false},
      {"signature alone", cut(Header(1, 3, 8, 3), 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVxMemStream stream(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(ProbePSD(stream), c.psd);
    // The probe must rewind to where it started, so whatever reads the stream next begins at the
    // signature.
    EXPECT_EQ(stream.Position(), 0);
  }

  TempDir dir;
  // Real files in three colour types must pass as well as the hand-built headers.
  for (const char* type : {"Grayscale", "TrueColor", "ColorSeparation"}) {
    const auto path = dir.Path() / "made.psd";
    ASSERT_EQ(
        RunTool({"/usr/bin/convert", "-size", "33x21", "gradient:red-blue", "-type", type, path.string()}),
        0);
    const auto bytes = ReadBytes(path);
    TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(ProbePSD(stream)) << type;
  }
}

}  // namespace
}  // namespace vxtest
