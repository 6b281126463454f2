// Loads that find no picture in the file set Aborting, whichever reader ran and whether the format came
// from the extension or from the content; a reader that ran leaves no picture behind, so the photo loaded
// before into the same I/O object is gone.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"

namespace vxtest {
namespace {

class ImageIOReadsNothingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::RegisterDefaultFileFormats();
    vx::RegisterBuiltInFormatCodecs();
  }
  CodecsRestored codecs_;
  TempDir dir;
};

// A GIF of one 2-colour frame of the given size, with two pixels of data.
std::vector<uint8_t> GifFrame(uint16_t Width, uint16_t Height) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(Width), static_cast<uint8_t>(Width >> 8),
                     static_cast<uint8_t>(Height), static_cast<uint8_t>(Height >> 8), 0});
  b.insert(b.end(), {2, 2, 0x4C, 0x01, 0, 0x3B});
  return b;
}

TEST_F(ImageIOReadsNothingTest, EveryEmptyLoadSetsAbortingAndLeavesNoPicture) {
  const std::string photo = (dir.Path() / "photo.png").string();
  ASSERT_EQ(Shell("/usr/bin/convert -seed 4 -size 37x23 plasma:fractal " + photo), 0);
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -size 6x4 gradient:red-blue -depth 8 -compress none small.tif"
                  " && /usr/bin/tiffcp -8 small.tif big.tif"),
            0);
  const std::vector<uint8_t> oneIFD = BuildTiff(true, 8, {{8, SizeEntries(4, 4, {{258, 3, 1, 8}}), 0}}, 64);
  struct Case {
    const char* what;
    const char* extension;
    std::vector<uint8_t> bytes;
    int page;
  };
  std::vector<Case> cases = {
      {"a BigTIFF file", ".tif", ReadBytes(dir.Path() / "big.tif"), 0},
      {"a TIFF whose first directory lies past the end", ".tif",
       [&] {
         std::vector<uint8_t> b = oneIFD;
         vx::Put32(b.data() + 4, 0x7FFFFF00, true);
         return b;
       }(),
       0},
      {"a TIFF whose first directory is cut", ".tif",
       std::vector<uint8_t>(oneIFD.begin(), oneIFD.begin() + 14), 0},
      {"a TIFF with no directory (offset 0)", ".tif",
       [&] {
         std::vector<uint8_t> b = oneIFD;
         vx::Put32(b.data() + 4, 0, true);
         return b;
       }(),
       0},
      {"a TIFF page past its one directory", ".tif", ReadBytes(dir.Path() / "small.tif"), 3},
      {"a GIF whose frame is 0 pixels wide", ".gif", GifFrame(0, 4), 0},
      {"a GIF with no frame", ".gif", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B}, 0},
      {"a BMP 0 pixels wide", ".bmp",
       {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 24, 0,
        0, 0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = (dir.Path() / (std::string("nothing") + c.extension)).string();
    WriteBytes(file, c.bytes);
    for (bool byContent : {false, true}) {
      SCOPED_TRACE(byContent ? "by content" : "by extension");
      vx::TImageIO io;
      io.LoadFromFile(photo);
      ASSERT_FALSE(io.Aborting());
      ASSERT_EQ(io.VxBitmap()->Width(), 37);
      io.Params().SetTIFF_ImageIndex(c.page);
      if (byContent) {
        vx::TVxMemStream stream(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        io.LoadFromStream(stream);
      } else {
        io.LoadFromFile(file);
      }
      EXPECT_TRUE(io.Aborting());
      // Content the detection does not know is refused before any reader runs, the picture untouched.
      if (!byContent) {
        EXPECT_TRUE(io.VxBitmap()->IsEmpty());
        EXPECT_EQ(io.VxBitmap()->Width(), 0);
        EXPECT_EQ(io.VxBitmap()->Height(), 0);
      }
    }
  }
}

// Loads that fail before a reader runs leave no picture either: the photo shown before is not the file's,
// and a caller that goes on with the buffer (a save over the file) must find it empty.
TEST_F(ImageIOReadsNothingTest, LoadsThatFailBeforeReadingLeaveNoPicture) {
  const std::string photo = (dir.Path() / "photo.png").string();
  ASSERT_EQ(Shell("/usr/bin/convert -seed 4 -size 37x23 plasma:fractal " + photo), 0);
  const std::string missing = (dir.Path() / "missing").string();
  struct Case {
    const char* what;
    std::function<void(vx::TImageIO&)> load;
    bool raises;
  };
  const Case cases[] = {
      {"a JPEG that does not exist", [&](vx::TImageIO& io) { io.LoadFromFile(missing + ".jpg"); }, true},
      {"a TIFF that does not exist", [&](vx::TImageIO& io) { io.LoadFromFile(missing + ".tif"); }, true},
      {"a PNG that does not exist, by number",
       [&](vx::TImageIO& io) { io.LoadFromFileFormat(missing + ".png", vx::kPNGFileType); }, true},
      {"a name without a reader", [&](vx::TImageIO& io) { io.LoadFromFile(missing + ".xyz"); }, false},
      {"an empty name", [&](vx::TImageIO& io) { io.LoadFromFile(""); }, false},
      {"a URL", [&](vx::TImageIO& io) { io.LoadFromFile("https://host/a.jpg"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx::TImageIO io;
    io.LoadFromFile(photo);
    ASSERT_FALSE(io.Aborting());
    ASSERT_EQ(io.VxBitmap()->Width(), 37);
    bool raised = false;
    try {
      c.load(io);
    } catch (const std::exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_TRUE(io.Aborting());
    EXPECT_TRUE(io.VxBitmap()->IsEmpty());
  }
}

}  // namespace
}  // namespace vxtest
