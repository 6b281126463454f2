// EXIF and GPS fields: the presence list, decimal coordinates, the reset and the field copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/IOParams.h"
#include "tests/imaging/formats/io/ParamsTestSupport.h"

namespace vxtest {

using namespace vx;

namespace {

// Counts the tag rather than searching for it, so a tag listed twice fails just as a missing one
// does.
bool HasTag(const TIOParamsVals& p, int tag) {
  return std::count(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), tag) == 1;
}

}  // namespace

// Each case starts from fresh parameters. Setting a tracked field lists its tag, and setting the
// field's absent value unlists it. The absent value differs by field: -1 for exposure time, -1000
// for brightness, and 0 for compressed bits and image width. Flash 0 is a real value.
TEST(ExifFields, TrackedFieldsKeepThePresenceList) {
  struct Case {
    const char* what;
    std::function<void(TIOParamsVals&)> set;
    int tag;
    bool present;
  };
  const Case cases[] = {
      {"exposure time set", [](TIOParamsVals& p) { p.SetEXIF_ExposureTime(0.004); }, 33434, true},
      {"set twice, listed once",
       [](TIOParamsVals& p) {
         p.SetEXIF_ExposureTime(0.004);
         p.SetEXIF_ExposureTime(0.01);
       },
       33434, true},
      {"back to absent",
       [](TIOParamsVals& p) {
         p.SetEXIF_ExposureTime(0.004);
         // -1 is exposure time's absent value, so the tag leaves the list again.
         p.SetEXIF_ExposureTime(-1);
       },
       33434, false},
      {"brightness -1 is a value", [](TIOParamsVals& p) { p.SetEXIF_BrightnessValue(-1); }, 37379, true},
      {"brightness -1000 is absent",
       [](TIOParamsVals& p) {
         p.SetEXIF_BrightnessValue(2);
         // Only -1000 means absent for brightness. The first case shows that -1 is kept as a
         // value.
         p.SetEXIF_BrightnessValue(-1000);
       },
       37379, false},
      {"compressed bits 0 is absent",
       [](TIOParamsVals& p) {
         p.SetEXIF_CompressedBitsPerPixel(4);
         p.SetEXIF_CompressedBitsPerPixel(0);
       },
       37122, false},
      {"image width 0 is absent", [](TIOParamsVals& p) { p.SetEXIF_ExifImageWidth(0); }, 40962, false},
      {"flash 0 is a value", [](TIOParamsVals& p) { p.SetEXIF_Flash(0); }, 37385, true},
      {"untracked field", [](TIOParamsVals& p) { p.SetEXIF_WhiteBalance(1); }, 41987, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals p;
    c.set(p);
    EXPECT_EQ(HasTag(p, c.tag), c.present);
    // The size check also catches stray tags that a setter might add besides its own.
    EXPECT_EQ(p.EXIF_Tags().size(), c.present ? 1u : 0u);
  }
}

TEST(ExifFields, DecimalCoordinates) {
  TIOParamsVals p;
  // The sign picks S. The magnitude 33.8675 splits into 33 degrees, then 0.8675 × 60 = 52.05 gives
  // 52 minutes, then 0.05 × 60 = 3 seconds.
  p.SetEXIF_GPSLatitude(-33.8675);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), 33.0);
  EXPECT_EQ(p.EXIF_GPSLatitudeMinutes(), 52.0);
  EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds(), 3.0, 1e-9);
  EXPECT_NEAR(p.EXIF_GPSLatitude(), -33.8675, 1e-12);
  // GPS setters leave the EXIF presence list and the GPS version ID untouched.
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.EXIF_GPSVersionID(), "");

  p.SetEXIF_GPSLongitude(151.2);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "E");
  EXPECT_NEAR(p.EXIF_GPSLongitude(), 151.2, 1e-12);
  // -0.5 gives W with 0 degrees and 0.5 × 60 = 30 minutes.
  p.SetEXIF_GPSLongitude(-0.5);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "W");
  EXPECT_EQ(p.EXIF_GPSLongitudeMinutes(), 30.0);
  // The reference is compared exactly: a lower-case s is not south.
  p.SetEXIF_GPSLatitudeRef("s");
  EXPECT_NEAR(p.EXIF_GPSLatitude(), 33.8675, 1e-12);
  // A trailing space also fails the exact match, so the latitude stays positive.
  p.SetEXIF_GPSLatitudeRef("S ");
  EXPECT_GT(p.EXIF_GPSLatitude(), 0);
}

TEST(ExifFields, ResetRemovesOnlyTheFirstExifMarker) {
  TIOParamsVals p;
  const uint8_t xmp[] = "http://ns.adobe.com/xap/1.0/";
  const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  const uint8_t exifLike[] = {'E', 'x', 'i', 'f', 'X'};
  // Five APP1/APP2 markers are added. "ExifX" lacks the zero after "Exif", the XMP block is a
  // different header, and the full EXIF header under 0xE2 is not an APP1 marker. Only the fourth
  // marker, index 3, is the first real EXIF APP1.
  p.JPEG_MarkerList().AddMarker(0xE1, exifLike, sizeof exifLike);
  p.JPEG_MarkerList().AddMarker(0xE1, xmp, sizeof xmp);
  p.JPEG_MarkerList().AddMarker(0xE2, exif, sizeof exif);
  p.JPEG_MarkerList().AddMarker(0xE1, exif, sizeof exif);
  p.JPEG_MarkerList().AddMarker(0xE1, exif, 4);
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_Make("Maker");
  p.SetEXIF_WhitePoint(1, 0.3);
  p.SetEXIF_ISOSpeedRatings(0, 200);
  p.SetEXIF_GPSAltitude(12);
  p.SetEXIF_Bitmap(std::make_unique<TVxBitmap>(2, 2, vx24RGB));
  const uint8_t note[] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  p.EXIF_MakerNote().Data().Write(note, sizeof note);
  p.EXIF_MakerNote().Update();

  p.ResetEXIF();
  // With index 3 removed, the 4-byte "Exif" marker moves up to index 3.
  ASSERT_EQ(p.JPEG_MarkerList().Count(), 4);
  EXPECT_EQ(p.JPEG_MarkerList().GetMarkerLength(0), sizeof exifLike);
  EXPECT_EQ(p.JPEG_MarkerList().GetMarkerLength(1), sizeof xmp);
  EXPECT_EQ(p.JPEG_MarkerList().GetMarkerType(2), 0xE2);
  EXPECT_EQ(p.JPEG_MarkerList().GetMarkerLength(3), 4);
  EXPECT_FALSE(p.EXIF_HasEXIFData());
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.EXIF_FNumber(), -1);
  // Brightness was never set here, yet the reset still leaves it at its absent value, -1000.
  EXPECT_EQ(p.EXIF_BrightnessValue(), -1000);
  EXPECT_EQ(p.EXIF_Make(), "");
  EXPECT_EQ(p.EXIF_WhitePoint(1), -1);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 0);
  EXPECT_EQ(p.EXIF_GPSAltitude(), 0);
  EXPECT_EQ(p.EXIF_Orientation(), 0);
  EXPECT_EQ(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_MakerNote().Data().Size(), 0);
  // A marker of exactly "Exif" with no room for its terminator is still the EXIF block.
  p.ResetEXIF();
  // The second reset finds the 4-byte marker as the first EXIF block and drops it, leaving 3.
  EXPECT_EQ(p.JPEG_MarkerList().Count(), 3);
}

TEST(ExifFields, IndexesOutsideTheArraysTouchNothing) {
  TIOParamsVals p;
  // Both the index 3 write and the -1 write are ignored. Index 2 keeps its default of -1, which
  // shows the array ends there.
  p.SetEXIF_YCbCrCoefficients(3, 5.0);
  p.SetEXIF_YCbCrCoefficients(-1, 5.0);
  p.SetEXIF_ISOSpeedRatings(2, 100);
  EXPECT_EQ(p.EXIF_YCbCrCoefficients(3), 0.0);
  EXPECT_EQ(p.EXIF_YCbCrCoefficients(2), -1.0);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(1), 0);
  // The property name follows the same bound, so index 3 is not a property at all.
  EXPECT_EQ(p.GetProperty("EXIF_YCBCRCOEFFICIENTS3"), "INVALID PROPERTY");
}

TEST(ExifFields, CopyTakesTheFieldsAndLeavesTheThumbnailWhenAsked) {
  TIOParamsVals source;
  source.SetEXIF_HasEXIFData(true);
  source.SetEXIF_FNumber(4);
  source.SetEXIF_UserComment("hello");
  // The length argument keeps the embedded terminator, giving 8 bytes. The check on 177 confirms
  // it survives the copy.
  source.SetEXIF_UserCommentCode(std::string("UNICODE\0", 8));
  source.SetEXIF_Orientation(6);
  source.SetEXIF_XResolution(350.5);
  source.SetEXIF_GPSLatitude(10.5);
  source.SetEXIF_Bitmap(std::make_unique<TVxBitmap>(3, 2, vx24RGB));
  const uint8_t note[] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  source.EXIF_MakerNote().Data().Write(note, sizeof note);
  source.EXIF_MakerNote().Update();
  source.SetJPEG_Quality(33);

  FakeOwner owner;
  TIOParamsVals dest(&owner);
  auto ownThumbnail = std::make_unique<TVxBitmap>(1, 1, vx8g);
  TVxBitmap* own = ownThumbnail.get();
  dest.SetEXIF_Bitmap(std::move(ownThumbnail));
  dest.SetEXIF_Flash(1);
  // Clears the resolutions reported while dest was built, so the later check sees only those the
  // copy reports.
  owner.resolutions.clear();
  CopyEXIFFields(source, dest, false);
  EXPECT_EQ(dest.EXIF_Bitmap(), own);
  EXPECT_TRUE(dest.EXIF_HasEXIFData());
  EXPECT_EQ(dest.EXIF_Tags(), source.EXIF_Tags());
  // Dest's flash of 1 falls back to absent. The copy replaces the EXIF fields rather than merging
  // into them.
  EXPECT_EQ(dest.EXIF_Flash(), -1);
  EXPECT_EQ(dest.EXIF_UserCommentCode().size(), 8u);
  EXPECT_EQ(dest.EXIF_UserComment(), "hello");
  EXPECT_EQ(dest.TIFF_Orientation(), 6);
  // XResolution 350.5 reaches the DPI as 350, and the owner is told of that value.
  EXPECT_EQ(dest.DpiX(), 350);
  EXPECT_EQ(dest.EXIF_XResolution(), 350.5);
  EXPECT_NEAR(dest.EXIF_GPSLatitude(), 10.5, 1e-12);
  EXPECT_EQ(dest.EXIF_MakerNote().Data().Size(), static_cast<int64_t>(sizeof note));
  // The JPEG quality is not an EXIF field, so source's 33 is not taken.
  EXPECT_EQ(dest.JPEG_Quality(), 80);
  ASSERT_FALSE(owner.resolutions.empty());
  EXPECT_EQ(owner.resolutions.back().first, 350);

  CopyEXIFFields(source, dest, true);
  ASSERT_NE(dest.EXIF_Bitmap(), nullptr);
  // With the thumbnail flag set, dest gets its own bitmap of source's width, not source's pointer.
  EXPECT_NE(dest.EXIF_Bitmap(), source.EXIF_Bitmap());
  EXPECT_EQ(dest.EXIF_Bitmap()->Width(), 3);
  TIOParamsVals empty;
  // Copying from empty parameters clears the thumbnail and the maker note rather than keeping
  // dest's.
  CopyEXIFFields(empty, dest, true);
  EXPECT_EQ(dest.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(dest.EXIF_MakerNote().Data().Size(), 0);
}

}  // namespace vxtest
