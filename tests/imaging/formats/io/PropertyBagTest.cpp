// The property bag under a locale whose decimal separator is a comma: every key, the edge cases of the
// plug-in contract, non-finite and huge numbers, and palette entries outside the palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <locale>
#include <set>

#include "imaging/formats/io/IOParams.h"
#include "tests/imaging/formats/io/ParamsTestSupport.h"

namespace vxtest {

using namespace vx;

namespace {

// A plug-in runs inside a program whose user may read numbers with a decimal comma.
class PropertyBag : public ::testing::Test {
 protected:
  // Switches both the C locale, used by printf and strtod-style parsing, and the global C++ locale
  // to German before each test. That way any number formatting or parsing in the bag meets a
  // decimal comma. If the locale is missing, the ASSERT stops the test instead of letting it pass
  // under the wrong locale.
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing";
    std::locale::global(std::locale("de_DE.UTF-8"));
    // Proves the switch took effect by formatting 0.5 and requiring "0,5"; 16 bytes easily hold
    // the three characters and the terminator.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale does not use a decimal comma";
  }
  // Restores the classic locale for both C and C++ so later tests in the same process are not
  // affected by the comma.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
};

// Linear search of the bag's EXIF presence list for one tag number.
bool HasTag(const TIOParamsVals& p, int tag) {
  return std::find(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), tag) != p.EXIF_Tags().end();
}

}  // namespace

// The key set must match the hand-written contract exactly: no key missing, no extra key and no
// duplicate. The sets make the comparison independent of order and let a failure show both sides.
TEST_F(PropertyBag, TheKeysAreExactlyThePluginContract) {
  std::vector<std::string> expected = AllKeys();
  EXPECT_EQ(expected.size(), 255u);
  std::set<std::string> want(expected.begin(), expected.end());
  EXPECT_EQ(want.size(), expected.size()) << "a key is listed twice";
  std::vector<std::string> actual = TIOParamsVals::PropertyKeysForTests();
  std::set<std::string> have(actual.begin(), actual.end());
  EXPECT_EQ(have, want);
}

// Each case pairs a key group with one value to write and the exact text expected back. Doubles
// and bools appear twice, to cover both separators and both truth values.
TEST_F(PropertyBag, EveryKeyReadsBackWhatWasWritten) {
  struct Case {
    const std::vector<std::string>* keys;
    std::string write;
    std::string read;
  };
  const Case cases[] = {
      {&kIntKeys, "-12", "-12"},
      {&kDoubleKeys, "-2,5", "-2.5"},
      {&kDoubleKeys, "0.004", "0.004"},
      {&kBoolKeys, "t", "1"},
      {&kBoolKeys, "0", "0"},
      // Line breaks are dropped; 8-bit texts keep their UTF-8 bytes.
      {&kTextKeys,
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n, x\x7F",
       "Gr\xC3\xBC\xC3\x9F"
       "e, x"},
      {&kColorKeys, "300, 128,x", "44,128,0"},
      {&kDateKeys, "2001-02-03", "2001-02-03"},
  };
  // Each key gets a fresh bag so linked keys, such as DPI and EXIF resolution, cannot leak values
  // into the next check.
  for (const Case& c : cases) {
    for (const std::string& key : *c.keys) {
      SCOPED_TRACE(key + " := " + c.write);
      TIOParamsVals p;
      p.SetProperty(key, c.write);
      EXPECT_EQ(p.GetProperty(key), c.read);
      // Any letter case names the same key.
      std::string lower = key;
      // Casting to unsigned char before tolower keeps the call defined for any byte value of char.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_EQ(p.GetProperty(lower), c.read);
    }
  }
  // Enumeration keys are tested apart from the other groups because valid values depend on each
  // key's member count; count - 1 is the highest valid ordinal.
  for (const auto& [key, count] : kEnumKeys) {
    SCOPED_TRACE(key);
    TIOParamsVals p;
    const std::string fresh = p.GetProperty(key);
    p.SetProperty(key, std::to_string(count - 1));
    EXPECT_EQ(p.GetProperty(key), std::to_string(count - 1));
    // Ordinals outside the enumeration take the key's default, never a value the enumeration lacks.
    for (const std::string& bad : {std::to_string(count), std::string("-1"), std::string("x")}) {
      p.SetProperty(key, bad);
      // stoi throws if the read-back is not a number, which fails the test, so every enumeration
      // key must always read back as digits.
      const int read = std::stoi(p.GetProperty(key));
      EXPECT_TRUE(read >= 0 && read < count) << bad << " gave " << read;
    }
  }
  // The read-only keys must be known to the bag, so the read is not "INVALID PROPERTY", and they
  // must ignore a write. Setting LZW compression first gives TIFF_COMPRESSIONSTR a specific word,
  // so the unchanged check is not trivially true.
  for (const std::string& key : kReadOnlyKeys) {
    SCOPED_TRACE(key);
    TIOParamsVals p;
    p.SetTIFF_Compression(ioTIFF_LZW);
    const std::string before = p.GetProperty(key);
    EXPECT_NE(before, "INVALID PROPERTY");
    p.SetProperty(key, "1");
    EXPECT_EQ(p.GetProperty(key), before);
  }
}

TEST_F(PropertyBag, EdgeCasesOfThePluginContract) {
  struct Step {
    const char* key;
    const char* value;  // null: only read
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* readKey;
    const char* expect;
  };
  const Case cases[] = {
      {"any letter case", {{"jpeg_quality", "55"}}, "JPEG_QUALITY", "55"},
      {"a blank is part of the key", {}, "JPEG_QUALITY ", "INVALID PROPERTY"},
      {"unknown key", {{"NO_SUCH_KEY", "1"}}, "NO_SUCH_KEY", "INVALID PROPERTY"},
      {"control characters in a key are dropped", {{"JPEG_\nQUALITY", "44"}}, "JPEG_QUALITY\t", "44"},
      {"fresh gamma with a point", {}, "RAW_GAMMA", "0.6"},
      {"gamma with a comma", {{"RAW_GAMMA", "0,45"}}, "RAW_GAMMA", "0.45"},
      {"gamma with a point", {{"RAW_GAMMA", "0.45"}}, "RAW_GAMMA", "0.45"},
      {"yes is not true", {{"PSD_LOADLAYERS", "yes"}}, "PSD_LOADLAYERS", "0"},
      {"lower-case t is true", {{"PSD_LOADLAYERS", "t"}}, "PSD_LOADLAYERS", "1"},
      {"TRUE in any case", {{"PSD_LOADLAYERS", "tRuE"}}, "PSD_LOADLAYERS", "1"},
      {"colour parts trimmed", {{"GIF_TRANSPCOLOR", "255, 128,0"}}, "GIF_TRANSPCOLOR", "255,128,0"},
      {"colour that cannot be split",
       {{"GIF_TRANSPCOLOR", "1,2,3"}, {"GIF_TRANSPCOLOR", ""}},
       "GIF_TRANSPCOLOR",
       "0,0,0"},
      {"unreadable f-number is absent",
       {{"EXIF_FNUMBER", "2,8"}, {"EXIF_FNUMBER", "f/2.8"}},
       "EXIF_FNUMBER",
       "-1"},
      {"unreadable exposure time is 0", {{"EXIF_EXPOSURETIME", "f/2.8"}}, "EXIF_EXPOSURETIME", "0"},
      {"compression word",
       {{"TIFF_COMPRESSION", "5"}, {"TIFF_COMPRESSIONSTR", "ZIP"}},
       "TIFF_COMPRESSIONSTR",
       "LZW"},
      {"photometric word", {{"TIFF_PHOTOMETINTEPRET", "3"}}, "TIFF_PHOTOMETINTEPRETSTR", "RGBPAL"},
      {"line break inside a comment", {{"EXIF_USERCOMMENT", "one\r\ntwo"}}, "EXIF_USERCOMMENT", "onetwo"},
      {"one index key sets every index", {{"GIF_IMAGEINDEX", "4"}}, "TIFF_IMAGEINDEX", "4"},
      {"one index key sets the main index", {{"CUR_IMAGEINDEX", "5"}}, "IMAGEINDEX", "5"},
      {"one count key sets every count", {{"AVI_FRAMECOUNT", "6"}}, "TIFF_IMAGECOUNT", "6"},
      {"EXIF resolution truncated into DPI", {{"EXIF_XRESOLUTION", "299,9"}}, "DPIX", "299"},
      {"DPI copied to the EXIF resolution", {{"DPIY", "72"}}, "EXIF_YRESOLUTION", "72"},
      {"orientation linked", {{"EXIF_ORIENTATION", "6"}}, "TIFF_ORIENTATION", "6"},
      {"small numbers in exponent form", {{"EXIF_EXPOSURETIME", "1e-7"}}, "EXIF_EXPOSURETIME", "1e-07"},
      {"integer too large for 32 bits", {{"JPEG_QUALITY", "2147483648"}}, "JPEG_QUALITY", "0"},
      {"integer key with a fraction", {{"WIDTH", "2,5"}}, "WIDTH", "1"},
      {"latitude split", {{"EXIF_GPSLATITUDE", "-2,5"}}, "EXIF_GPSLATITUDEREF", "S"},
      {"latitude minutes", {{"EXIF_GPSLATITUDE", "-2,5"}}, "EXIF_GPSLATITUDEMINUTES", "30"},
      {"longitude back", {{"EXIF_GPSLONGITUDE", "10,25"}}, "EXIF_GPSLONGITUDE", "10.25"},
      {"date that is not one",
       {{"TGA_DATE", "2001-02-03"}, {"TGA_DATE", "03.02.2001"}},
       "TGA_DATE",
       "2001-02-03"},
      {"no 30th of February",
       {{"TGA_DATE", "2001-02-03"}, {"TGA_DATE", "2001-02-30"}},
       "TGA_DATE",
       "2001-02-03"},
      {"no owner: aborting reads 0", {{"ABORTING", "1"}}, "ABORTING", "0"},
      // Nothing that is not a finite number a 32-bit rational can hold reaches a field written as one.
      {"nan resolution", {{"EXIF_XRESOLUTION", "300"}, {"EXIF_XRESOLUTION", "nan"}}, "EXIF_XRESOLUTION", "0"},
      {"nan resolution, DPI", {{"EXIF_XRESOLUTION", "300"}, {"EXIF_XRESOLUTION", "nan"}}, "DPIX", "0"},
      {"huge resolution", {{"EXIF_XRESOLUTION", "1e300"}}, "EXIF_XRESOLUTION", "0"},
      {"huge resolution, DPI", {{"EXIF_YRESOLUTION", "1e300"}}, "DPIY", "0"},
      {"infinite resolution", {{"EXIF_YRESOLUTION", "-inf"}}, "EXIF_YRESOLUTION", "0"},
      {"resolution beyond a rational", {{"EXIF_XRESOLUTION", "3e9"}}, "EXIF_XRESOLUTION", "0"},
      {"nan DPI", {{"DPIX", "nan"}}, "DPIX", "1"},
      {"huge DPI", {{"DPIX", "1e300"}}, "DPIX", "1"},
      {"nan f-number", {{"EXIF_FNUMBER", "nan"}}, "EXIF_FNUMBER", "-1"},
      {"infinite brightness", {{"EXIF_BRIGHTNESSVALUE", "inf"}}, "EXIF_BRIGHTNESSVALUE", "-1000"},
      {"huge latitude", {{"EXIF_GPSLATITUDE", "1e300"}}, "EXIF_GPSLATITUDEDEGREES", "0"},
      {"huge white point", {{"EXIF_WHITEPOINT1", "1e300"}}, "EXIF_WHITEPOINT1", "0"},
      {"nan gamma", {{"RAW_GAMMA", "nan"}}, "RAW_GAMMA", "0"},
      {"infinite image quality", {{"HDP_IMAGEQUALITY", "inf"}}, "HDP_IMAGEQUALITY", "0.9"},
  };
  // A fresh bag per case keeps the expectations independent of case order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals p;
    for (const Step& s : c.steps) {
      // Every step is written, including those whose value is the empty string.
      p.SetProperty(s.key, s.value);
    }
    EXPECT_EQ(p.GetProperty(c.readKey), c.expect);
  }
}

// Per the cases below, tag 33437 is listed after a readable EXIF_FNUMBER and removed after an
// unreadable one. Tag 33434 stays listed after an unreadable EXIF_EXPOSURETIME, which reads 0. A
// NaN EXIF_BRIGHTNESSVALUE leaves tag 37379 unlisted.
TEST_F(PropertyBag, UnreadableTrackedValuesFollowThePresenceList) {
  TIOParamsVals p;
  p.SetProperty("EXIF_FNUMBER", "2,8");
  EXPECT_TRUE(HasTag(p, 33437));
  p.SetProperty("EXIF_FNUMBER", "wide open");
  EXPECT_FALSE(HasTag(p, 33437));
  p.SetProperty("EXIF_EXPOSURETIME", "wide open");
  EXPECT_TRUE(HasTag(p, 33434));
  p.SetProperty("EXIF_BRIGHTNESSVALUE", "nan");
  EXPECT_FALSE(HasTag(p, 37379));
}

// With no palette, entries read as "" and a write neither adds an entry nor changes COLORMAPCOUNT.
TEST_F(PropertyBag, PaletteEntriesOnlyInsideThePalette) {
  TIOParamsVals p;
  EXPECT_EQ(p.GetProperty("COLORMAPITEM0"), "");
  p.SetProperty("COLORMAPITEM0", "1,2,3");
  EXPECT_EQ(p.GetProperty("COLORMAPCOUNT"), "0");

  // The text form lists the components in the reverse of this brace order: {30,20,10} reads
  // "10,20,30", and writing "7, 8,9" stores {9,8,7}.
  const TRGB palette[2] = {TRGB{30, 20, 10}, TRGB{60, 50, 40}};
  p.SetColorMap(palette, 2);
  EXPECT_EQ(p.GetProperty("COLORMAPCOUNT"), "2");
  EXPECT_EQ(p.GetProperty("colormapitem1"), "40,50,60");
  // A missing or unreadable index, or one too large for an int, selects entry 0 instead of being
  // rejected.
  EXPECT_EQ(p.GetProperty("COLORMAPITEM"), "10,20,30");
  EXPECT_EQ(p.GetProperty("COLORMAPITEMx"), "10,20,30");
  // An entry number that is not a number at all names entry 0.
  EXPECT_EQ(p.GetProperty("COLORMAPITEM99999999999"), "10,20,30");
  // Indices at or past the count, negative ones and the int extremes read "" and ignore writes.
  // The checks below confirm that entry 0 and the count survive them.
  for (const char* bad :
       {"COLORMAPITEM2", "COLORMAPITEM-1", "COLORMAPITEM2147483647", "COLORMAPITEM-2147483648"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(p.GetProperty(bad), "");
    p.SetProperty(bad, "9,9,9");
  }
  p.SetProperty("COLORMAPITEM1", "7, 8,9");
  EXPECT_EQ(p.ColorMap()[1], (TRGB{9, 8, 7}));
  EXPECT_EQ(p.ColorMap()[0], palette[0]);
  EXPECT_EQ(p.ColorMapCount(), 2);
}

// With an owner, ABORTING is not stored in the bag. Writes go to SetAborting and reads come from
// Aborting. "true" sets the flag and "no" clears it.
TEST_F(PropertyBag, AbortingGoesToTheOwner) {
  FakeOwner owner;
  TIOParamsVals p(&owner);
  p.SetProperty("ABORTING", "true");
  EXPECT_TRUE(owner.aborting);
  EXPECT_EQ(p.GetProperty("ABORTING"), "1");
  p.SetProperty("ABORTING", "no");
  EXPECT_FALSE(owner.aborting);
}

// DPI and EXIF resolution writes each notify the owner once. The Y value "96,5" is truncated to 96
// and the X value of 150 is kept. The earlier notifications are cleared so only these two writes
// are counted, and ASSERT_EQ guards the back() call.
TEST_F(PropertyBag, DpiWrittenThroughTheBagReachesTheView) {
  FakeOwner owner;
  TIOParamsVals p(&owner);
  owner.resolutions.clear();
  p.SetProperty("DPIX", "150");
  p.SetProperty("EXIF_YRESOLUTION", "96,5");
  ASSERT_EQ(owner.resolutions.size(), 2u);
  EXPECT_EQ(owner.resolutions.back(), (std::pair<int, int>{150, 96}));
}

}  // namespace vxtest
