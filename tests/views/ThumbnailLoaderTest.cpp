// One thumbnail from one file: the EXIF thumbnail path, the reduced decode, orientation, refusals; the
// name order and the cell arrangement.
#include "views/ThumbnailLoader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/Leftovers.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"
#include "views/ThumbnailView.h"

namespace vx {

namespace {

class ThumbnailLoaderTest : public ::testing::Test {
 protected:
  ThumbnailLoaderTest() {
    if (FileFormatList().empty()) {
      RegisterDefaultFileFormats();
      RegisterBuiltInFormatCodecs();
      SealFormatRegistry();
    }
  }
  vxtest::TempHome home_;
  vxtest::TempDir dir_;
};

// Blue, green, red as the buffer holds them.
void ExpectPixel(TVxBitmap& Bitmap, int X, int Y, int R, int G, int B, const std::string& What) {
  const uint8_t* p = Bitmap.GetScanLine(Y) + 3 * X;
  EXPECT_NEAR(p[2], R, 12) << What;
  EXPECT_NEAR(p[1], G, 12) << What;
  EXPECT_NEAR(p[0], B, 12) << What;
}

}  // namespace

TEST_F(ThumbnailLoaderTest, ExifThumbnailReducedDecodeAndOrientation) {
  const auto d = dir_.Path();
  ASSERT_EQ(vxtest::RunTool({"bash",
                             (vxtest::SourceDir() / "tests/fixtures/views/make-thumbnail-folder.sh").string(),
                             d.string()}),
            0);
  // A camera-sized photo without EXIF thumbnail: the decode must be the 1/8 one, never the full frame.
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "4000x3000", "xc:rgb(0,128,255)", "-quality", "90",
                             (d / "big.jpg").string()}),
            0);
  TThumbnailLoader loader;

  TThumbnailLoad exif = loader.Load(d / "exif-thumb.jpg", 200);
  ASSERT_TRUE(exif.Ok);
  EXPECT_TRUE(exif.FromExifThumbnail);
  EXPECT_EQ(exif.Bitmap->Width(), 160);
  EXPECT_EQ(exif.Bitmap->Height(), 120);
  ExpectPixel(*exif.Bitmap, 80, 60, 0, 0, 255, "the EXIF thumbnail's blue, not the photo's red");
  EXPECT_EQ(exif.OriginalWidth, 640) << "the photo's own size comes from its header";
  EXPECT_EQ(exif.OriginalHeight, 480);

  TThumbnailLoad big = loader.Load(d / "big.jpg", 200);
  ASSERT_TRUE(big.Ok);
  EXPECT_FALSE(big.FromExifThumbnail);
  EXPECT_EQ(big.JpegScale, 8) << "4000 / 8 = 500 still covers a 200 cell";
  EXPECT_EQ(big.Bitmap->Width(), 200);
  EXPECT_EQ(big.Bitmap->Height(), 150);
  EXPECT_EQ(big.OriginalWidth, 4000);
  EXPECT_EQ(big.OriginalHeight, 3000);
  ExpectPixel(*big.Bitmap, 100, 75, 0, 128, 255, "big.jpg");
  // At a cell of 600 the eighth (500 x 375) no longer covers it: a quarter is decoded.
  EXPECT_EQ(loader.Load(d / "big.jpg", 600).JpegScale, 4);

  TThumbnailLoad upright = loader.Load(d / "orient6.jpg", 200);
  ASSERT_TRUE(upright.Ok);
  EXPECT_EQ(upright.Bitmap->Width(), 150);
  EXPECT_EQ(upright.Bitmap->Height(), 200);
  ExpectPixel(*upright.Bitmap, 75, 10, 0, 255, 0, "top band of the upright photo");
  ExpectPixel(*upright.Bitmap, 75, 190, 255, 255, 0, "bottom of the upright photo");
  EXPECT_EQ(upright.OriginalWidth, 300) << "the caption shows the upright size";
  EXPECT_EQ(upright.OriginalHeight, 400);

  TThumbnailLoad named = loader.Load(d / "png-named.jpg", 200);
  ASSERT_TRUE(named.Ok) << "read by content, whatever the name says";
  ExpectPixel(*named.Bitmap, 10, 10, 128, 0, 128, "png-named.jpg");

  TThumbnailLoad tif = loader.Load(d / "plain.tif", 100);
  ASSERT_TRUE(tif.Ok);
  EXPECT_EQ(tif.Bitmap->Width(), 100);
  EXPECT_EQ(tif.Bitmap->Height(), 66);
  EXPECT_EQ(tif.OriginalWidth, 300);

  // Refused or unreadable: none of these may block or crash, and none gives a picture.
  for (const char* name :
       {"truncated.jpg", "fifo.jpg", "loop-a.jpg", "dangling.jpg", "folder.jpg", "missing.jpg"}) {
    EXPECT_FALSE(loader.Load(d / name, 200).Ok) << name;
  }
  // The same loader goes on working after failures.
  EXPECT_TRUE(loader.Load(d / "plain.png", 200).Ok);
}

// A camera stores its thumbnail as it stores the photo: the Orientation turns both upright, once.
TEST_F(ThumbnailLoaderTest, TurnedCameraPhotoWithExifThumbnailStandsUpright) {
  const auto d = dir_.Path();
  const std::string photo = (d / "turned.jpg").string();
  const std::string thumb = (d / "thumb.jpg").string();
  // Stored 400 x 300 with the left quarter green: upright (Orientation 6) the green is on top.
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "400x300", "xc:rgb(255,255,0)", "-fill",
                             "rgb(0,255,0)", "-draw", "rectangle 0,0 99,299", "-quality", "95", photo}),
            0);
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", photo, "-thumbnail", "160x", thumb}), 0);
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6",
                             "-ThumbnailImage<=" + thumb, photo}),
            0);
  TThumbnailLoader loader;
  TThumbnailLoad t = loader.Load(photo, 200);
  ASSERT_TRUE(t.Ok);
  EXPECT_TRUE(t.FromExifThumbnail);
  EXPECT_EQ(t.Bitmap->Width(), 120);
  EXPECT_EQ(t.Bitmap->Height(), 160);
  ExpectPixel(*t.Bitmap, 60, 10, 0, 255, 0, "top of the upright thumbnail");
  ExpectPixel(*t.Bitmap, 60, 150, 255, 255, 0, "bottom of the upright thumbnail");
  EXPECT_EQ(t.OriginalWidth, 300);
  EXPECT_EQ(t.OriginalHeight, 400);
}

TEST_F(ThumbnailLoaderTest, CandidatesAndNameOrder) {
  const auto d = dir_.Path();
  ASSERT_EQ(vxtest::RunTool({"bash",
                             (vxtest::SourceDir() / "tests/fixtures/views/make-thumbnail-folder.sh").string(),
                             d.string()}),
            0);
  std::atomic<bool> cancel{false};
  std::vector<std::string> names;
  size_t chunks = 0;
  ListThumbnailFolder(d, cancel, 2, [&](std::vector<std::filesystem::path>&& chunk) {
    ++chunks;
    EXPECT_LE(chunk.size(), 2u);
    for (auto& p : chunk) {
      EXPECT_EQ(p.parent_path(), d);
      names.push_back(p.filename().string());
    }
  });
  // The truncated JPEG is listed (its name and type are a photo's); it leaves the view when it fails.
  const std::vector<std::string> expected = {"exif-thumb.jpg", "orient6.jpg",   "plain.png",
                                             "plain.tif",      "png-named.jpg", "truncated.jpg"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(chunks, 3u);

  std::vector<std::string> order = {"b.jpg",  "A.jpg", "a.jpg",  "a10.jpg",
                                    "a2.jpg", "B.JPG", "_x.jpg", "~y.jpg"};
  std::sort(order.begin(), order.end(), ThumbnailNameLess);
  // Letters fold to lower case, so "_" (below "a") comes first and "~" last; equal folds by bytes.
  const std::vector<std::string> sorted = {"_x.jpg", "A.jpg", "a.jpg", "a10.jpg",
                                           "a2.jpg", "B.JPG", "b.jpg", "~y.jpg"};
  EXPECT_EQ(order, sorted);
}

// Every fixture of the readers, hostile ones included: a picture in 24 bits that fits the cell, or a
// refusal; never a crash (this runs under the address sanitizer too).
TEST_F(ThumbnailLoaderTest, EveryReaderFixtureGivesAFittingPictureOrNone) {
  TThumbnailLoader loader;
  int pictures = 0;
  int files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(vxtest::SourceDir() / "tests/fixtures")) {
    if (!entry.is_regular_file() || !IsReadableFile(entry.path(), false)) {
      continue;
    }
    ++files;
    for (int cell : {1, 37, 200}) {
      TThumbnailLoad load = loader.Load(entry.path(), cell);
      if (!load.Ok) {
        continue;
      }
      ++pictures;
      ASSERT_TRUE(load.Bitmap) << entry.path();
      EXPECT_EQ(load.Bitmap->PixelFormat(), vx24RGB) << entry.path();
      EXPECT_GE(load.Bitmap->Width(), 1) << entry.path();
      EXPECT_LE(load.Bitmap->Width(), cell) << entry.path();
      EXPECT_LE(load.Bitmap->Height(), cell) << entry.path();
      if (!load.FromExifThumbnail && std::max(load.OriginalWidth, load.OriginalHeight) > cell) {
        EXPECT_EQ(std::max(load.Bitmap->Width(), load.Bitmap->Height()), cell)
            << "reduced to fit: " << entry.path();
      }
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_GT(pictures, 30);
}

TEST(ThumbnailArrangement, ColumnsAndBorder) {
  struct Row {
    int view, thumb, columns, border;
  };
  const Row rows[] = {
      {150, 200, 1, 75},  // narrower than one cell: still one column (the remainder is the view)
      {1000, 200, 5, 2},  // no remainder: the minimum border
      {1090, 200, 5, 9},  // 90 / 10 = 9
      {1025, 200, 5, 2},  // 25 / 10 = 2.5, halves to even
      {1035, 200, 5, 4},  // 3.5 to 4
      {650, 100, 6, 4},   // 50 / 12 = 4.17
  };
  for (const Row& r : rows) {
    const TThumbnailArrangement a = ArrangeThumbnails(r.view, r.thumb);
    EXPECT_EQ(a.Columns, r.columns) << r.view;
    EXPECT_EQ(a.HorizontalBorder, r.border) << r.view;
  }
}

}  // namespace vx

namespace vx {
namespace {

// The browser never lists our temporary files, whether a live save, import or turn holds them or a
// killed one left them (one may hold a whole JPEG); files that only look like ours (a user's, or the
// forms older versions of ours took) are listed as any other file of their extension.
TEST(ThumbnailListing, OurTemporaryFilesAreNeverListed) {
  RegisterDefaultFileFormats();
  vxtest::TempDir dir;
  const std::filesystem::path d = dir.Path() / "photos";
  std::filesystem::create_directories(d);
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "16x12", "xc:red", (d / "IMG_0001.jpg").string()}), 0);
  vxtest::Leftovers left(d);
  std::filesystem::copy_file(d / "IMG_0001.jpg", d / ".vx-00000000000000aa.tmp");
  std::atomic<bool> cancel{false};
  std::vector<std::string> names;
  ListThumbnailFolder(d, cancel, 100, [&](std::vector<std::filesystem::path>&& chunk) {
    for (auto& p : chunk) {
      names.push_back(p.filename().string());
    }
  });
  EXPECT_EQ(names,
            (std::vector<std::string>{".vx-0123456789abcdef.jpg", ".vx-save-0123abcd.jpg", "IMG_0001.jpg"}));
}

}  // namespace
}  // namespace vx
