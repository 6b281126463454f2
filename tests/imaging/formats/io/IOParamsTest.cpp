// The image parameters: what ResetInfo, SetDefaultParams and Assign keep, clear and copy, the linked
// setters, the file-type text, the EXIF thumbnail and the hooks the colour and codec code reach them by.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParams.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/io/ParamsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {

using namespace vx;

namespace {

// Reads a profile file and records a non-fatal failure naming the path when nothing came back; the
// empty vector is still returned, so the caller carries on.
std::vector<uint8_t> ProfileBytes(const char* path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_FALSE(bytes.empty()) << path << " is missing";
  return bytes;
}

// Loads the file's bytes into the given profile. If the file is missing, the buffer is empty and
// the profile field keeps its default, which the fill-and-compare test then reports as a field
// left at its default.
void LoadProfile(TVxICC& profile, const char* path) {
  std::vector<uint8_t> bytes = ProfileBytes(path);
  profile.LoadFromBuffer(bytes.data(), bytes.size());
}

// What a field holds, as text: every bag key, and the parts the bag does not name.
using Probe = std::function<std::string(TIOParamsVals&)>;

// Puts a bar after every entry, so an empty list gives "" while a list holding one empty string
// gives "|", and the two never compare equal; {"a","b"} gives "a|b|".
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) {
    s += e + "|";
  }
  return s;
}

// Built once on first call and shared by every Snapshot. Each probe turns a field that no bag key
// reads into text so it can be compared like the keyed ones. Indexed fields are read only at the
// slots FillEverything changes, e.g. ICO_Sizes at slot 0 width and slot 3 height.
const std::map<std::string, Probe>& UnnamedProbes() {
  static const std::map<std::string, Probe> probes = {
      {"GIF_Comments", [](TIOParamsVals& p) { return Join(p.GIF_Comments()); }},
      {"PNG_TextKeys", [](TIOParamsVals& p) { return Join(p.PNG_TextKeys()); }},
      {"PNG_TextValues", [](TIOParamsVals& p) { return Join(p.PNG_TextValues()); }},
      {"PXM_Comments", [](TIOParamsVals& p) { return Join(p.PXM_Comments()); }},
      {"DICOM_Tags", [](TIOParamsVals& p) { return Join(p.DICOM_Tags()); }},
      {"JPEG_MarkerList",
       [](TIOParamsVals& p) {
         std::string s;
         // Each marker becomes its type and length as a space-separated pair, so both the number
         // of markers and their order show in the text.
         for (int i = 0; i < p.JPEG_MarkerList().Count(); ++i) {
           s += std::to_string(p.JPEG_MarkerList().GetMarkerType(i)) + ":" +
                std::to_string(p.JPEG_MarkerList().GetMarkerLength(i)) + " ";
         }
         return s;
       }},
      {"IPTC_Info",
       [](TIOParamsVals& p) {
         std::string s;
         for (int i = 0; i < p.IPTC_Info().Count(); ++i) {
           // Items are joined with no separator, so the text is only compared whole, never parsed
           // back.
           s += std::to_string(p.IPTC_Info().GetRecordNumber(i)) + ":" +
                std::to_string(p.IPTC_Info().GetDataSet(i));
         }
         return s;
       }},
      {"EXIF_MakerNote", [](TIOParamsVals& p) { return std::to_string(p.EXIF_MakerNote().Data().Size()); }},
      {"EXIF_Tags",
       [](TIOParamsVals& p) {
         std::string s;
         for (int t : p.EXIF_Tags()) {
           s += std::to_string(t) + " ";
         }
         return s;
       }},
      {"EXIF_Bitmap",
       [](TIOParamsVals& p) {
         // A missing thumbnail reads "none", which no size can equal, so dropping the bitmap
         // counts as a change.
         TVxBitmap* b = p.EXIF_Bitmap();
         return b ? std::to_string(b->Width()) + "x" + std::to_string(b->Height()) : std::string("none");
       }},
      {"ColorMap",
       [](TIOParamsVals& p) {
         // The count comes first, then each entry's red value; FillEverything's two-entry palette
         // reads "2 1 4".
         std::string s = std::to_string(p.ColorMapCount());
         for (int i = 0; i < p.ColorMapCount(); ++i) {
           s += " " + std::to_string(p.ColorMap()[i].r);
         }
         return s;
       }},
      {"InputICCProfile", [](TIOParamsVals& p) { return std::to_string(p.InputICCProfile().RawLength()); }},
      {"OutputICCProfile", [](TIOParamsVals& p) { return std::to_string(p.OutputICCProfile().RawLength()); }},
      {"DefaultICCProfile",
       [](TIOParamsVals& p) { return std::to_string(p.DefaultICCProfile().RawLength()); }},
      {"ICO_Sizes",
       [](TIOParamsVals& p) {
         return std::to_string(p.ICO_Sizes(0).cx) + std::to_string(p.ICO_Sizes(3).cy);
       }},
      {"ICO_BitCount",
       [](TIOParamsVals& p) {
         return std::to_string(p.ICO_BitCount(0)) + std::to_string(p.ICO_BitCount(2));
       }},
      {"EXIF_PrimaryChromaticities",
       [](TIOParamsVals& p) { return std::to_string(p.EXIF_PrimaryChromaticities(5)); }},
      {"EXIF_ReferenceBlackWhite",
       [](TIOParamsVals& p) { return std::to_string(p.EXIF_ReferenceBlackWhite(0)); }},
      {"GIF_Action", [](TIOParamsVals& p) { return std::to_string(p.GIF_Action()); }},
      {"GIF_RAWLoad", [](TIOParamsVals& p) { return std::to_string(p.GIF_RAWLoad()); }},
      {"DICOM_WindowCenterOffset",
       [](TIOParamsVals& p) { return std::to_string(p.DICOM_WindowCenterOffset()); }},
      {"DICOM_Range", [](TIOParamsVals& p) { return std::to_string(p.DICOM_Range()); }},
      // Which function, not only whether one: once a codec is registered the default is one too.
      {"TIFF_LZWDecompFunc",
       [](TIOParamsVals& p) { return std::to_string(reinterpret_cast<uintptr_t>(p.TIFF_LZWDecompFunc())); }},
      {"GIF_LZWCompFunc",
       [](TIOParamsVals& p) { return std::to_string(reinterpret_cast<uintptr_t>(p.GIF_LZWCompFunc())); }},
  };
  return probes;
}

// Reads every bag key except ABORTING through GetProperty, then adds each probe's text under its
// name. COLORMAPITEM is read under the name COLORMAPITEM1 rather than its bare form.
std::map<std::string, std::string> Snapshot(TIOParamsVals& p) {
  std::map<std::string, std::string> s;
  for (const std::string& key : AllKeys()) {
    if (key == "ABORTING") {
      continue;
    }
    s[key] = p.GetProperty(key == "COLORMAPITEM" ? "COLORMAPITEM1" : key);
  }
  for (const auto& [name, probe] : UnnamedProbes()) {
    s[name] = probe(p);
  }
  return s;
}

// The tests compare only the addresses of these two functions, never call them, so their bodies do
// nothing.
uint8_t* FakeTIFFDecoder(const uint8_t*, int64_t, int, void*&, int, int*) {
  return nullptr;
}
void FakeGIFEncoder(TStream&, int, int, bool, const uint8_t*, int) {}

// Every field away from its default: bag keys get the first candidate that reads back as something else.
void FillEverything(TIOParamsVals& p) {
  // Gives the default reading of each key, which each candidate must differ from.
  TIOParamsVals fresh;
  // Each candidate is tried on a scratch object first, because a value may be refused or may match
  // the default. The first one that reads back differently is applied to p. For example, an int
  // key whose default is 3 gets "2". A key with no differing candidate stays unset, and the test's
  // ASSERT_NE then catches it.
  auto fill = [&](const std::vector<std::string>& keys, std::vector<std::string> candidates) {
    for (const std::string& key : keys) {
      for (const std::string& c : candidates) {
        TIOParamsVals scratch;
        scratch.SetProperty(key, c);
        if (scratch.GetProperty(key) != fresh.GetProperty(key)) {
          p.SetProperty(key, c);
          break;
        }
      }
    }
  };
  fill(kIntKeys, {"3", "2"});
  fill(kDoubleKeys, {"3", "2"});
  fill(kBoolKeys, {"1", "0"});
  fill(kTextKeys, {"abc", "xyz"});
  fill(kColorKeys, {"1,2,3"});
  fill(kDateKeys, {"2001-02-03"});
  // The count is not used here; every enum key just tries "1", then "0".
  for (const auto& [key, count] : kEnumKeys) {
    fill({key}, {"1", "0"});
  }
  // The fields below have no bag key; each is set directly so its probe differs from a fresh
  // object.
  p.SetFileName("/photos/a.jpg");
  p.SetFileType(3);
  p.SetPSD_HasPremultipliedAlpha(true);
  const TRGB palette[2] = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
  p.SetColorMap(palette, 2);
  for (auto* list :
       {&p.GIF_Comments(), &p.PNG_TextKeys(), &p.PNG_TextValues(), &p.PXM_Comments(), &p.DICOM_Tags()}) {
    list->push_back("entry");
  }
  const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 1, 2};
  const uint8_t xmp[] = {'h', 't', 't', 'p', ':'};
  // Two markers share type 0xE1, so the probe's text shows both how many markers a copy keeps and
  // in what order.
  p.JPEG_MarkerList().AddMarker(0xE1, xmp, sizeof xmp);
  p.JPEG_MarkerList().AddMarker(0xE1, exif, sizeof exif);
  p.JPEG_MarkerList().AddMarker(0xFE, xmp, 2);
  p.IPTC_Info().AddBufferItem(2, 120, "caption", 7);
  // One SHORT entry, tag 1, value 5.
  const uint8_t note[] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  p.EXIF_MakerNote().Data().Write(note, sizeof note);
  p.EXIF_MakerNote().Update();
  // A 4x2 thumbnail makes the probe read "4x2" instead of "none"; AssignGivesIndependentCopies
  // reads its pixel (3,1).
  p.SetEXIF_Bitmap(std::make_unique<TVxBitmap>(4, 2, vx24RGB));
  // Each profile slot is loaded from its own system file, so these tests need those files present
  // on the machine.
  LoadProfile(p.InputICCProfile(), "/usr/share/color/icc/Gray.icc");
  LoadProfile(p.OutputICCProfile(), "/usr/share/color/icc/LStar-RGB.icc");
  LoadProfile(p.DefaultICCProfile(), "/usr/share/color/icc/colord/sRGB.icc");
  p.SetICO_Sizes(3, TIOICOSize{16, 16});
  p.SetICO_BitCount(2, 24);
  p.SetEXIF_PrimaryChromaticities(5, 0.3);
  p.SetEXIF_ReferenceBlackWhite(0, 1.0);
  p.SetGIF_Action(ioGIF_RestorePrev);
  p.SetGIF_RAWLoad(true);
  p.SetDICOM_WindowCenterOffset(2.0);
  p.SetDICOM_Range(vxdrSetBlackWhite);
  p.SetTIFF_LZWDecompFunc(&FakeTIFFDecoder);
  p.SetGIF_LZWCompFunc(&FakeGIFEncoder);
}

bool IsEXIF(const std::string& name) {
  return name.starts_with("EXIF_");
}

}  // namespace

TEST(IOParams, ResetInfoSetDefaultParamsAndAssignKeepClearAndCopy) {
  TIOParamsVals freshParams;
  const std::map<std::string, std::string> fresh = Snapshot(freshParams);
  TIOParamsVals filledParams;
  FillEverything(filledParams);
  const std::map<std::string, std::string> filled = Snapshot(filledParams);

  // Kept, Copied and TargetKept all expect the filled value afterwards; Cleared expects the fresh
  // default.
  enum Outcome { Kept, Cleared, Copied, TargetKept };
  // Outside the EXIF fields, what a load forgets: the file's own texts, lists and input profile.
  const std::set<std::string> forgottenByLoad = {
      "XMP_INFO",     "TIFF_DOCUMENTNAME", "TIFF_IMAGEDESCRIPTION", "TIFF_PAGENAME", "TGA_DESCRIPTOR",
      "TGA_AUTHOR",   "TGA_IMAGENAME",     "GIF_Comments",          "PNG_TextKeys",  "PNG_TextValues",
      "PXM_Comments", "DICOM_Tags",        "JPEG_MarkerList",       "IPTC_Info",     "InputICCProfile"};
  // Never reset after creation, and kept without an owner to take them from.
  const std::set<std::string> keptByDefaults = {
      "JPEG_WARNINGTOT", "JPEG_WARNINGCODE", "WIDTH", "HEIGHT", "DPIX", "DPIY"};
  // These fields do not travel with Assign: onto a fresh target they stay at the default, and onto
  // a filled target they keep its value.
  const std::set<std::string> notCopied = {"JPEG_WARNINGTOT", "JPEG_WARNINGCODE", "MEDIAFILE_FRAMEDELAYTIME"};

  struct Operation {
    const char* name;
    std::function<std::map<std::string, std::string>()> run;
    std::function<Outcome(const std::string&)> expect;
  };
  const Operation operations[] = {
      {"ResetInfo",
       [&] {
         TIOParamsVals p;
         FillEverything(p);
         p.ResetInfo();
         return Snapshot(p);
       },
       [&](const std::string& n) { return IsEXIF(n) || forgottenByLoad.count(n) ? Cleared : Kept; }},
      {"SetDefaultParams",
       [&] {
         TIOParamsVals p;
         FillEverything(p);
         p.SetDefaultParams();
         return Snapshot(p);
       },
       [&](const std::string& n) { return keptByDefaults.count(n) ? Kept : Cleared; }},
      {"Assign onto fresh parameters",
       [&] {
         TIOParamsVals p;
         p.Assign(filledParams);
         return Snapshot(p);
       },
       [&](const std::string& n) { return notCopied.count(n) ? Cleared : Copied; }},
      {"Assign of fresh parameters",
       [&] {
         TIOParamsVals p;
         FillEverything(p);
         TIOParamsVals source;
         p.Assign(source);
         return Snapshot(p);
       },
       [&](const std::string& n) { return notCopied.count(n) ? TargetKept : Cleared; }},
  };
  // Every operation is judged field by field against both snapshots taken at the top.
  for (const Operation& op : operations) {
    const std::map<std::string, std::string> after = op.run();
    for (const auto& [name, value] : filled) {
      SCOPED_TRACE(std::string(op.name) + ": " + name);
      if (name == "FILETYPESTR" || name == "TIFF_COMPRESSIONSTR" || name == "TIFF_PHOTOMETINTEPRETSTR") {
        continue;  // computed from fields checked on their own
      }
      // Without this guard, a field the fill missed would satisfy Cleared and Kept alike and prove
      // nothing.
      ASSERT_NE(value, fresh.at(name)) << "the fill left it at its default, so the check would prove nothing";
      switch (op.expect(name)) {
        case Kept:
        case Copied:
        case TargetKept:
          EXPECT_EQ(after.at(name), value);
          break;
        case Cleared:
          EXPECT_EQ(after.at(name), fresh.at(name));
          break;
      }
    }
  }
}

// The test above reads the defaults of fresh parameters, some of which registering a codec installs:
// run in one process after tests that register the GIF, BMP and TIFF codecs (a second round puts it
// after them whatever the order), it still passes, because those tests put the process back.
TEST(IOParams, DefaultsTestPassesAfterTheCodecTestsInOneProcess) {
  // Finds the running test binary through /proc, so this check runs only on Linux, and starts it
  // again as a child process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string out;
  // The filter picks the two codec tests and the defaults test. Repeating twice means at least one
  // round runs the defaults test after both codec tests, whatever order gtest picks.
  const int rc = vxtest::RunTool({self,
                                  "--gtest_filter=BmpGifImageIOTest.BmpTransparencyOnlyWhenAsked:"
                                  "TIFFPixelsTest.OneTileAlone:"
                                  "IOParams.ResetInfoSetDefaultParamsAndAssignKeepClearAndCopy",
                                  "--gtest_repeat=2"},
                                 &out);
  EXPECT_EQ(rc, 0) << out;
  size_t passed = 0;
  // Each round prints this summary once. Searching again from at + 1 counts every occurrence
  // exactly once, so two clean rounds give 2.
  for (size_t at = out.find("[  PASSED  ] 3 tests"); at != std::string::npos;
       at = out.find("[  PASSED  ] 3 tests", at + 1)) {
    ++passed;
  }
  EXPECT_EQ(passed, 2u) << out;
}

TEST(IOParams, AssignGivesIndependentCopiesAndTheViewItsResolution) {
  TIOParamsVals source;
  FillEverything(source);
  // A known colour is filled in so the target's copy can be told apart from the source after the
  // source is wiped.
  source.EXIF_Bitmap()->Fill(0x102030);
  FakeOwner owner;
  TIOParamsVals target(&owner);
  // Drops the resolutions the owner was given when the target was constructed, so only those that
  // Assign reports remain.
  owner.resolutions.clear();
  target.Assign(source);
  ASSERT_NE(target.EXIF_Bitmap(), nullptr);
  EXPECT_NE(target.EXIF_Bitmap(), source.EXIF_Bitmap());
  // Wiping and then dropping the source's thumbnail leaves the target's pixel (3,1), the last of
  // the 4x2 bitmap, at the earlier colour. That only holds if Assign made a separate bitmap.
  source.EXIF_Bitmap()->Fill(0);
  source.SetEXIF_Bitmap(nullptr);
  EXPECT_EQ(target.EXIF_Bitmap()->Pixels_vx24RGB(3, 1), (TRGB{0x10, 0x20, 0x30}));
  EXPECT_NE(&target.InputICCProfile(), &source.InputICCProfile());
  EXPECT_EQ(target.ImageIO(), &owner);
  ASSERT_FALSE(owner.resolutions.empty());
  // The owner receives the copied resolution, 3 by 3, which is the "3" that FillEverything's first
  // candidate gave the resolution keys.
  EXPECT_EQ(owner.resolutions.back(), (std::pair<int, int>{3, 3}));
}

TEST(IOParams, AssignKeepsTheResolutionOfAPhotoWithoutEXIF) {
  // A load forgets the EXIF resolution but not the DPI the reader stored.
  TIOParamsVals source;
  source.SetDpiX(72);
  source.SetDpiY(144);
  // The orientation setters are linked, yet ResetInfo clears only the EXIF side; TIFF_Orientation
  // 6 survives the load and the copy.
  source.SetTIFF_Orientation(6);
  source.ResetInfo();
  TIOParamsVals target;
  target.Assign(source);
  EXPECT_EQ(target.DpiX(), 72);
  EXPECT_EQ(target.DpiY(), 144);
  EXPECT_EQ(target.EXIF_XResolution(), 0.0);
  EXPECT_EQ(target.TIFF_Orientation(), 6);
  EXPECT_EQ(target.EXIF_Orientation(), 0);
}

TEST(IOParams, SetDefaultParamsTakesSizeAndResolutionFromTheOwner) {
  TVxBitmap image(5, 7, vx8g);
  FakeOwner owner;
  owner.bitmap = &image;
  // Constructing with an owner applies the defaults: the size comes from the owner's 5x7 bitmap,
  // the resolution from the global settings, and that resolution is also passed to the owner.
  TIOParamsVals p(&owner);
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.Height(), 7);
  EXPECT_EQ(p.DpiX(), GetGlobalSettings().DefaultDPIX());
  EXPECT_EQ(p.EXIF_YResolution(), GetGlobalSettings().DefaultDPIY());
  ASSERT_FALSE(owner.resolutions.empty());
  // Without an image the size stays what it was; without an owner the resolution too.
  owner.bitmap = nullptr;
  p.SetWidth(9);
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 9);
  // Without an owner, both the resolution and the size read 0.
  TIOParamsVals alone;
  EXPECT_EQ(alone.DpiX(), 0);
  EXPECT_EQ(alone.Width(), 0);
}

TEST(IOParams, LinkedSettersKeepTheirPartnersEqual) {
  TIOParamsVals p;
  // Setting the general index sets all three format indexes. Setting one format index, as on the
  // next lines, does not flow back: ImageIndex stays 3.
  p.SetImageIndex(3);
  EXPECT_EQ(p.TIFF_ImageIndex(), 3);
  EXPECT_EQ(p.GIF_ImageIndex(), 3);
  EXPECT_EQ(p.CUR_ImageIndex(), 3);
  p.SetTIFF_ImageIndex(5);
  EXPECT_EQ(p.ImageIndex(), 3);
  p.SetImageCount(4);
  EXPECT_EQ(p.TIFF_ImageCount(), 4);
  EXPECT_EQ(p.MEDIAFILE_FrameCount(), 4);

  p.SetEXIF_Orientation(6);
  EXPECT_EQ(p.TIFF_Orientation(), 6);
  p.SetTIFF_Orientation(8);
  EXPECT_EQ(p.EXIF_Orientation(), 8);

  // The double is cut, not rounded: 299.9 gives DpiX 299, while EXIF_XResolution keeps 299.9.
  p.SetEXIF_XResolution(299.9);
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_EQ(p.EXIF_XResolution(), 299.9);
  p.SetDpiX(72);
  EXPECT_EQ(p.EXIF_XResolution(), 72.0);
  // Clamped before they are cut to an integer, so nothing undefined happens on the way.
  p.SetEXIF_YResolution(1e300);
  EXPECT_EQ(p.DpiY(), INT_MAX);
  p.SetEXIF_YResolution(-1e300);
  EXPECT_EQ(p.DpiY(), INT_MIN);
  // NaN gives DpiY 0.
  p.SetEXIF_YResolution(std::nan(""));
  EXPECT_EQ(p.DpiY(), 0);

  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());
  // Once the JPEG flag is off, GetThumbnail reads false even after the RAW flag is switched back
  // on.
  p.SetJPEG_GetExifThumbnail(false);
  EXPECT_FALSE(p.GetThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());
  p.SetRAW_GetExifThumbnail(false);
  p.SetRAW_GetExifThumbnail(true);
  EXPECT_FALSE(p.GetThumbnail());

  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());
}

TEST(IOParams, FileTypeTextFromTheRegistryAndTheOptions) {
  struct Case {
    int fileType;
    std::function<void(TIOParamsVals&)> set;
    const char* withoutRegistry;
    const char* withRegistry;
  };
  // Without a registry, the text is only the option suffix with its leading space. With one, it is
  // the full name, then the first extension in capitals in parentheses, then the suffix. The
  // unregistered type 77 gives "" both ways.
  const Case cases[] = {
      {3, [](TIOParamsVals& p) { p.SetJPEG_ColorSpace(ioJPEG_YCbCr); }, " YCbCr", "JPEG Bitmap (JPG) YCbCr"},
      {3, [](TIOParamsVals& p) { p.SetJPEG_ColorSpace(ioJPEG_RGB); }, "", "JPEG Bitmap (JPG)"},
      {1, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_LZW); }, " LZW", "TIFF Bitmap (TIF) LZW"},
      {1, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_UNKNOWN); }, "", "TIFF Bitmap (TIF)"},
      {2, [](TIOParamsVals& p) { p.SetGIF_Interlaced(true); }, " Interlaced",
       "CompuServe Bitmap (GIF) Interlaced"},
      {8, [](TIOParamsVals& p) { p.SetPNG_Interlaced(false); }, "", "Portable Network Graphics (PNG)"},
      {5, [](TIOParamsVals& p) { p.SetBMP_Version(ioBMP_BMOS2V1); }, " OS/2 v.1",
       "Windows Bitmap (BMP) OS/2 v.1"},
      {24, [](TIOParamsVals&) {}, "", "Photoshop PSD (PSD)"},
      {4097, [](TIOParamsVals&) {}, "", "Plug-in Raw (XR2)"},
      {77, [](TIOParamsVals&) {}, "", ""},
  };
  // The round without a registry runs first, because registering formats changes global state for
  // the rest of the process.
  for (bool registered : {false, true}) {
    if (registered) {
      ASSERT_TRUE(RegisterDefaultFileFormats());
      TVxFileFormatInfo plugin;
      // This format lists two extensions, yet the text shows only the first, as "XR2".
      plugin.FileType = 4097;
      plugin.FullName = "Plug-in Raw";
      plugin.Extensions = "xr2;xr3";
      ASSERT_TRUE(RegisterFileFormat(plugin));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.withRegistry);
      TIOParamsVals p;
      p.SetFileType(c.fileType);
      c.set(p);
      const char* expected = registered ? c.withRegistry : c.withoutRegistry;
      EXPECT_EQ(p.FileTypeStr(), expected);
      EXPECT_EQ(p.GetProperty("FILETYPESTR"), expected);
    }
  }
  // Frees the registry again so later tests see no formats registered.
  FreeFormatRegistry();
  TIOParamsVals gif;
  // The GIF delay is reported as ImageDelayTime only once the file type is GIF (2), and then
  // scaled by ten: 7 becomes 70.
  gif.SetGIF_DelayTime(7);
  EXPECT_EQ(gif.ImageDelayTime(), 0);
  gif.SetFileType(2);
  EXPECT_EQ(gif.ImageDelayTime(), 70);
}

TEST(IOParams, LZWRoutinesComeFromTheGlobalSettingsWhenUsed) {
  TVxGlobalSettings& g = GetGlobalSettings();
  TIOParamsVals p;
  // The getter reads the global default each time it is called, not once when the object is made,
  // so a routine installed later is still seen.
  g.SetDefTIFF_LZWDECOMPFUNC(nullptr);
  // Still missing: the reader sees null and fails the load.
  EXPECT_EQ(p.TIFF_LZWDecompFunc(), nullptr);
  // Installed after the parameters were made: still found.
  g.SetDefTIFF_LZWDECOMPFUNC(&FakeTIFFDecoder);
  EXPECT_EQ(p.TIFF_LZWDecompFunc(), &FakeTIFFDecoder);
  // Puts the global back to null so later tests do not inherit this routine.
  g.SetDefTIFF_LZWDECOMPFUNC(nullptr);
  p.SetGIF_LZWCompFunc(&FakeGIFEncoder);
  EXPECT_EQ(p.GIF_LZWCompFunc(), &FakeGIFEncoder);
  // SetDefaultParams drops the explicitly set encoder and returns to the global default.
  p.SetDefaultParams();
  EXPECT_EQ(p.GIF_LZWCompFunc(), g.DefGIF_LZWCOMPFUNC());
}

TEST(IOParams, ExifThumbnailFromTheOwnersImage) {
  // Parameters made for temporary use have no owner: nothing to resample, nothing made.
  TIOParamsVals alone;
  // Without an owner there is no image to resample, so no thumbnail is made.
  alone.UpdateEXIFThumbnail(160, -1, rfTriangle);
  EXPECT_EQ(alone.EXIF_Bitmap(), nullptr);

  TVxBitmap image(400, 300, vx24RGB);
  image.Fill(0x00FF00);
  FakeOwner owner;
  owner.bitmap = &image;
  TIOParamsVals p(&owner);
  // A height of -1 is taken from the aspect ratio: 300 * 160 / 400 = 120.
  p.UpdateEXIFThumbnail(160, -1, rfTriangle);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 120);
  // The centre pixel of the 160x120 thumbnail keeps the green fill, and the owner's image stays
  // 400 wide.
  EXPECT_EQ(p.EXIF_Bitmap()->Pixels_vx24RGB(80, 60), (TRGB{0, 0xFF, 0}));
  EXPECT_EQ(image.Width(), 400);
  // An owner without a picture leaves no thumbnail of an earlier one.
  owner.bitmap = nullptr;
  // With the owner's bitmap gone, a thumbnail still exists but is empty, so the earlier 160x120
  // one is not left behind.
  p.UpdateEXIFThumbnail(160, -1, rfTriangle);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_TRUE(p.EXIF_Bitmap()->IsEmpty());
}

TEST(IOParams, ColourConversionsReachTheFileProfile) {
  TVxGlobalSettings& g = GetGlobalSettings();
  TIOParamsVals p;
  // The built-in CMYK profile is loaded as the file's input profile, which DefaultConvertColor
  // reaches through &p.
  std::vector<uint8_t> cmyk = InflateBuiltInCMYKProfile();
  p.InputICCProfile().LoadFromBuffer(cmyk.data(), cmyk.size());
  ASSERT_TRUE(p.InputICCProfile().IsValid());
  const TCMYK ink[2] = {{0, 255, 255, 255}, {255, 0, 255, 200}};
  TRGB formula[2];
  TRGB managed[2];
  // The first conversion runs with profile use off; the second runs with CMS on. If the profile
  // were ignored, the two results would match.
  g.SetUseCMYKProfile(false);
  DefaultConvertColor(ink, vxcmsCMYK, formula, vxcmsBGR, 2, &p);
  g.SetEnableCMS(true);
  DefaultConvertColor(ink, vxcmsCMYK, managed, vxcmsBGR, 2, &p);
  // Turns CMS off and profile use on again after the conversions.
  g.SetEnableCMS(false);
  g.SetUseCMYKProfile(true);
  EXPECT_TRUE(p.InputICCProfile().IsTransforming());
  // Only the first ink is compared; a difference shows the input profile took part in the managed
  // conversion.
  EXPECT_NE(managed[0], formula[0]);
}

}  // namespace vxtest
