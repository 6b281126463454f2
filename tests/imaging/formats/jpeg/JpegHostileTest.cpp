// Hostile JPEG input: broken ICC chunk sets, a resolution block at the end of its marker, giant frames,
// a progressive file past the memory limit, segment lengths 0 and 1, five components, empty and cut
// files. Each is refused or read cleanly, in a child process with a deadline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "imaging/formats/jpeg/JpegPrivate.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"
#include "tests/imaging/formats/jpeg/JpegTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

// Byte by byte: GCC 12 warns wrongly about inserting ranges into small vectors.
void Append(std::vector<uint8_t>& To, const std::vector<uint8_t>& Bytes) {
  for (uint8_t b : Bytes) {
    To.push_back(b);
  }
}

std::vector<uint8_t> Segment(uint8_t code, const std::vector<uint8_t>& payload) {
  const size_t n = payload.size() + 2;
  std::vector<uint8_t> s;
  Append(s, {0xFF, code, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  Append(s, payload);
  return s;
}

std::vector<uint8_t> IccChunk(int seq, int count, size_t bytes, uint8_t fill) {
  std::vector<uint8_t> p = {'I',
                            'C',
                            'C',
                            '_',
                            'P',
                            'R',
                            'O',
                            'F',
                            'I',
                            'L',
                            'E',
                            0,
                            static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(count)};
  Append(p, std::vector<uint8_t>(bytes, fill));
  return Segment(0xE2, p);
}

// Jpeg with Extra put right after its start-of-image marker.
std::vector<uint8_t> AfterSOI(const std::vector<uint8_t>& Jpeg, const std::vector<uint8_t>& Extra) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  Append(out, Extra);
  Append(out, std::vector<uint8_t>(Jpeg.begin() + 2, Jpeg.end()));
  return out;
}

std::vector<uint8_t> SmallJpeg(const std::string& Options = "") {
  TempDir dir;
  const auto ppm = dir.Path() / "p.ppm";
  WritePhotoPpm(ppm, 48, 32);
  const auto jpg = dir.Path() / "p.jpg";
  EXPECT_EQ(Sh("/usr/bin/cjpeg " + Options + " -outfile " + jpg.string() + " " + ppm.string()), 0);
  return ReadBytes(jpg);
}

// Reads Bytes in a child with a deadline: 0 refused (Aborting), 1 read cleanly, -1 hung, -2 crashed.
int ReadInChild(const std::vector<uint8_t>& Bytes, int Seconds = 20) {
  return RunInChild(
      [&] {
        JpegRead r;
        r.RunBytes(Bytes);
        // The scanners must end too.
        TVxMemStream mem(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        if (MeasureJpegStream(mem) > static_cast<int64_t>(Bytes.size())) {
          return 3;
        }
        return r.aborting ? 0 : 1;
      },
      std::chrono::seconds(Seconds));
}

TEST(JpegHostile, BrokenIccChunkSetsLoadNoProfile) {
  const std::vector<uint8_t> base = SmallJpeg();
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
      Append(all, p);
    }
    return all;
  };
  const std::vector<uint8_t> tooShort =
      Segment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1});
  struct Case {
    const char* what;
    std::vector<uint8_t> markers;
    size_t expected;  // profile bytes loaded
  };
  const Case cases[] = {
      {"sound set of two", join({IccChunk(1, 2, 300, 1), IccChunk(2, 2, 200, 2)}), 500},
      {"out of order", join({IccChunk(2, 2, 200, 2), IccChunk(1, 2, 300, 1)}), 500},
      {"sequence 0", join({IccChunk(0, 2, 300, 1), IccChunk(2, 2, 200, 2)}), 0},
      {"sequence above the count", join({IccChunk(1, 2, 300, 1), IccChunk(3, 2, 200, 2)}), 0},
      {"duplicate", join({IccChunk(1, 2, 300, 1), IccChunk(1, 2, 200, 2)}), 0},
      {"counts differ", join({IccChunk(1, 2, 300, 1), IccChunk(2, 3, 200, 2)}), 0},
      {"chunk shorter than its header", join({IccChunk(1, 2, 300, 1), tooShort}), 0},
      {"one missing", join({IccChunk(1, 3, 300, 1), IccChunk(3, 3, 200, 2)}), 0},
      {"count 0", join({IccChunk(0, 0, 300, 1)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JpegRead r;
    r.RunBytes(AfterSOI(base, c.markers));
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.lines, 32);
    EXPECT_EQ(r.params->InputICCProfile().RawLength(), c.expected);
  }
}

TEST(JpegHostile, IccChunkSetRules) {
  // Sequence numbers 1..255 with one count: every chunk kept in sequence order.
  TJpegICCChunks chunks;
  std::vector<uint8_t> expected;
  for (int seq = 255; seq >= 1; --seq) {
    std::vector<uint8_t> seg = IccChunk(seq, 255, 3, static_cast<uint8_t>(seq));
    EXPECT_EQ(chunks.Add(seg.data() + 4, seg.size() - 4), seq == 1);
  }
  for (int seq = 1; seq <= 255; ++seq) {
    expected.insert(expected.end(), 3, static_cast<uint8_t>(seq));
  }
  std::vector<uint8_t> joined;
  EXPECT_TRUE(chunks.Join(joined));
  EXPECT_EQ(joined, expected);
  // An APP2 that is not a chunk changes nothing.
  TJpegICCChunks other;
  const uint8_t notIcc[] = {'M', 'P', 'F', 0};
  EXPECT_FALSE(other.Add(notIcc, sizeof notIcc));
  EXPECT_FALSE(other.Join(joined));
}

TEST(JpegHostile, TableOfHostileFilesIsRefusedOrReadCleanly) {
  const std::vector<uint8_t> base = SmallJpeg();
  std::vector<uint8_t> resolutionAtEnd = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p',  ' ',
                                          '3', '.', '0', 0,   '8', 'B', 'I', 'M', 0x03, 0xED};
  // The frame header's height and width fields follow FF C0, the length and the precision.
  std::vector<uint8_t> giant = base;
  for (size_t i = 0; i + 8 < giant.size(); ++i) {
    if (giant[i] == 0xFF && giant[i + 1] == 0xC0) {
      giant[i + 5] = 0xFF;
      giant[i + 6] = 0xDC;
      giant[i + 7] = 0xFF;
      giant[i + 8] = 0xDC;
      break;
    }
  }
  // Five components of 8 x 8 with one table, then a one-component scan.
  std::vector<uint8_t> five = {0xFF, 0xD8};
  {
    std::vector<uint8_t> dqt(65, 1);
    dqt[0] = 0;
    Append(five, Segment(0xDB, dqt));
    std::vector<uint8_t> sof = {8, 0, 8, 0, 8, 5};
    for (uint8_t c = 1; c <= 5; ++c) {
      Append(sof, {c, 0x11, 0});
    }
    Append(five, Segment(0xC0, sof));
    Append(five, Segment(0xDA, {1, 1, 0x00, 0, 63, 0}));
    Append(five, {0x00, 0x00, 0xFF, 0xD9});
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int outcome;  // 0 refused, 1 read cleanly
  };
  const std::vector<Case> cases = {
      {"empty file", {}, 0},
      {"start of image only", {0xFF, 0xD8, 0xFF}, 0},
      {"cut inside the tables", std::vector<uint8_t>(base.begin(), base.begin() + 100), 0},
      {"cut before the last rows",
       std::vector<uint8_t>(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(base.size() * 9 / 10)),
       1},
      // The library takes a marker length below 2 as an empty marker; our scanners stop at it.
      {"APP1 of length 0", AfterSOI(base, {0xFF, 0xE1, 0x00, 0x00}), 1},
      {"APP2 of length 1", AfterSOI(base, {0xFF, 0xE2, 0x00, 0x01}), 1},
      {"COM of length 1 at the end", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01}, 0},
      {"resolution block at APP13's end", AfterSOI(base, Segment(0xED, resolutionAtEnd)), 1},
      {"five components", five, 0},
      {"frame of 65,500 x 65,500 with a 48 x 32 image's data", giant, 0},
      {"ICC chunk shorter than its header",
       AfterSOI(base, Segment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0})), 1},
  };
  // The frame check uses the per-image limit; this one keeps the giant frame refused in a test's memory.
  SetMaxImagePixels(uint64_t{256} << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadInChild(c.bytes), c.outcome);
  }
  SetMaxImagePixels(kDefaultMaxImagePixels);
}

// 24 MP at 4:4:4 needs 144 MB of coefficients for a progressive decode; under a 100 MB limit the library
// refuses it instead of allocating.
TEST(JpegHostile, ProgressiveFilePastTheMemoryLimitIsRefused) {
  TempDir dir;
  const auto ppm = dir.Path() / "big.ppm";
  WritePhotoPpm(ppm, 6000, 4000, 5);
  const auto jpg = dir.Path() / "big.jpg";
  ASSERT_EQ(
      Sh("/usr/bin/cjpeg -quality 50 -sample 1x1 -progressive -outfile " + jpg.string() + " " + ppm.string()),
      0);
  std::filesystem::remove(ppm);
  const std::vector<uint8_t> bytes = ReadBytes(jpg);
  SetMaxImageBytes(uint64_t{100} << 20);
  EXPECT_EQ(ReadInChild(bytes), 0);
  SetMaxImageBytes(kDefaultMaxImageBytes);
}

// A progressive file whose last scan is sent again 1,100 times: djpeg reads it with warnings; the reader
// stops at its scan cap instead of walking the coefficients thousands of times.
TEST(JpegHostile, ScansBeyondTheCapAreRefused) {
  std::vector<uint8_t> bytes = SmallJpeg("-progressive");
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
      lastScan = i;
    }
  }
  ASSERT_GT(lastScan, 0u);
  ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
  const std::vector<uint8_t> scan(bytes.begin() + static_cast<std::ptrdiff_t>(lastScan), bytes.end() - 2);
  bytes.resize(bytes.size() - 2);
  for (int n = 0; n < 1100; ++n) {
    Append(bytes, scan);
  }
  Append(bytes, {0xFF, 0xD9});
  TempDir dir;
  const auto many = dir.Path() / "many.jpg";
  WriteBytes(many, bytes);
  EXPECT_EQ(Sh("/usr/bin/djpeg -outfile /dev/null " + many.string() + " 2>/dev/null"), 2);
  EXPECT_EQ(ReadInChild(bytes), 0);
  // Parameters alone need no scan.
  JpegRead r;
  TJpegReadOptions o;
  o.ParamsOnly = true;
  r.RunBytes(bytes, o);
  EXPECT_FALSE(r.aborting);
  EXPECT_TRUE(r.params->JPEG_Progressive());
  EXPECT_GT(kJpegMaxScans, 20);
}

}  // namespace
}  // namespace vxtest
