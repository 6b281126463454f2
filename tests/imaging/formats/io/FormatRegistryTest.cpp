// Format registry: the start-up table, extension look-ups in any case, the masks, and the seal that keeps
// the table unchanged while loader threads read it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatRegistry.h"

namespace vxtest {
namespace {

using namespace vx;

class FormatRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty, unsealed table is refilled for each test.
    FreeFormatRegistry();
    ASSERT_TRUE(RegisterDefaultFileFormats());
  }
  void TearDown() override { FreeFormatRegistry(); }

  // A camera-RAW plug-in's entry as the bridge registers it.
  static TVxFileFormatInfo PluginEntry(int n, const char* extensions) {
    TVxFileFormatInfo entry;
    // Numbers from kPluginFileTypeBase up keep plug-ins apart from the start-up formats. Unlike
    // the detection tests' entry, this one has no TryFunction.
    entry.FileType = kPluginFileTypeBase + n;
    entry.FullName = "Camera RAW plug-in";
    entry.Extensions = extensions;
    entry.ReadFunction = [](TStream&, TVxBitmap&, TIOParamsVals&, TProgressRec&, bool) {};
    return entry;
  }
};

TEST_F(FormatRegistry, StartUpTableInListOrder) {
  struct Row {
    int type;
    const char* name;
    const char* extensions;
    bool read;
    bool write;
    TPreviewParams page;
  };
  // List order is not number order: 21 follows 5 and 28 follows 8. Raw Bitmap lists no extension.
  // PS and PDF are write-only, while CUR, DICOM, both metafiles and RAW are read-only.
  const Row rows[] = {
      {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, PreviewPage(ppTIFF)},
      {2, "CompuServe Bitmap", "GIF", true, true, PreviewPage(ppGIF)},
      {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, PreviewPage(ppJPEG)},
      {4, "PaintBrush", "PCX", true, true, PreviewPage(ppPCX)},
      {5, "Windows Bitmap", "BMP;DIB;RLE", true, true, PreviewPage(ppBMP)},
      {21, "Raw Bitmap", "", true, true, 0},
      {6, "Windows Icon", "ICO", true, true, 0},
      {7, "Windows Cursor", "CUR", true, false, 0},
      {8, "Portable Network Graphics", "PNG", true, true, PreviewPage(ppPNG)},
      {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, false, 0},
      {9, "Windows Metafile", "WMF", true, false, 0},
      {10, "Enhanced Windows Metafile", "EMF", true, false, 0},
      {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, PreviewPage(ppTGA)},
      {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0},
      {16, "Wireless Bitmap", "WBMP", true, true, 0},
      {13, "JPEG2000", "JP2", true, true, PreviewPage(ppJ2000)},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, PreviewPage(ppJ2000)},
      {17, "PostScript Level 2", "PS;EPS", false, true, 0},
      {18, "Adobe PDF", "PDF", false, true, 0},
      {19, "Multipage PCX", "DCX", true, true, 0},
      {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, 0},
      {24, "Photoshop PSD", "PSD", true, true, 0},
      {25, "Vectorial objects", "VXV", true, true, 0},
      {26, "Layers", "LYR", true, true, 0},
      {27, "Layers and objects", "ALL", true, true, 0},
  };
  const auto list = FileFormatList();
  // Exactly 25 entries, in start-up order.
  ASSERT_EQ(list.size(), std::size(rows));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(list[i]->FileType, rows[i].type);
    EXPECT_EQ(list[i]->FullName, rows[i].name);
    EXPECT_EQ(list[i]->Extensions, rows[i].extensions);
    EXPECT_TRUE(list[i]->InternalFormat);
    EXPECT_EQ(static_cast<bool>(list[i]->ReadFunction), rows[i].read);
    EXPECT_EQ(static_cast<bool>(list[i]->WriteFunction), rows[i].write);
    EXPECT_EQ(list[i]->DialogPage, rows[i].page);
    // Internal content tests only mark the entry; the detector's own tests decide.
    TVxMemStream empty(nullptr, 0);
    ASSERT_TRUE(list[i]->TryFunction);
    EXPECT_FALSE(list[i]->TryFunction(empty, rows[i].type));
  }
  // HDP has no entry, although detection can give its number.
  EXPECT_EQ(FindFormatByType(kHDPFileType), nullptr);
  EXPECT_EQ(FindFormatByExtension("jxr"), nullptr);
  EXPECT_FALSE(RegisterDefaultFileFormats()) << "a second fill would double every entry";
}

TEST_F(FormatRegistry, ExtensionLookUpsIgnoreCaseAndOneDot) {
  struct Case {
    const char* ext;
    int type;
  };
  // One leading dot is dropped but two are not. A piece of an extension such as "jp", or text
  // holding the separator, matches nothing. Case never matters.
  const Case cases[] = {
      {"JPG", 3}, {".JPG", 3}, {"jpg", 3},  {".jpg", 3}, {"JpEg", 3}, {"TIF", 1},   {".tiff", 1},
      {"XIF", 1}, {"V2", 28},  {".v2", 28}, {"PIX", 11}, {"nef", 20}, {"..jpg", 0}, {"", 0},
      {".", 0},   {"jp", 0},   {"jpg;", 0}, {";", 0},    {"eps", 17}, {"all", 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const TVxFileFormatInfo* entry = FindFormatByExtension(c.ext);
    EXPECT_EQ(entry == nullptr ? 0 : entry->FileType, c.type);
  }
  // TIFF lists six extensions, indices 0 to 5. An out-of-range index, a type with no extensions
  // and an unknown type give 0 or an empty string.
  EXPECT_EQ(GetExtensionCount(1), 6);
  EXPECT_EQ(GetExtension(1, 0), "TIF");
  EXPECT_EQ(GetExtension(1, 5), "XIF");
  EXPECT_EQ(GetExtension(1, 6), "");
  EXPECT_EQ(GetExtension(1, -1), "");
  EXPECT_EQ(GetExtensionCount(21), 0);
  EXPECT_EQ(GetExtension(21, 0), "");
  EXPECT_EQ(GetExtensionCount(999), 0);
  EXPECT_EQ(GetExtension(999, 0), "");

  // An extension listed twice: the earlier entry wins.
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(0, "TIF;DNG")));
  EXPECT_EQ(FindFormatByExtension("tif")->FileType, 1);
  EXPECT_EQ(FindFormatByExtension("DNG")->FileType, kPluginFileTypeBase);
}

TEST_F(FormatRegistry, CardImportMaskListsEveryReadableExtensionInTableOrder) {
  // With RAW gone and the plug-in appended, its three extensions end the mask.
  ASSERT_TRUE(UnregisterFileFormat(kRAWFileType));
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(0, "NEF;CR2;DNG")));
  // Each readable entry adds its extensions lower-cased with a "*." prefix, joined by ';' in table
  // order. Raw Bitmap adds nothing, and the write-only PS and PDF are left out.
  const std::string expected =
      "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.gif;*.jpg;*.jpeg;*.jpe;*.jif;*.pcx;*.bmp;*.dib;*.rle;*.ico;"
      "*.cur;*.png;*.dcm;*.dic;*.dicom;*.v2;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;"
      "*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.dcx;*.psd;*.vxv;*.lyr;*.all;*.nef;*.cr2;*.dng";
  EXPECT_EQ(BuildExtensionMask(true, false, false), expected);
  // The third flag appends video extensions: five when reading, only avi when writing.
  EXPECT_EQ(BuildExtensionMask(true, false, true), expected + ";*.avi;*.mpe;*.mpg;*.mpeg;*.wmv");

  const std::string writable = BuildExtensionMask(false, true, false);
  // The writable mask holds the write-only formats and drops the read-only cursor and the plug-in,
  // which has no WriteFunction.
  EXPECT_NE(writable.find("*.ps;*.eps;*.pdf;"), std::string::npos);
  EXPECT_EQ(writable.find("*.cur"), std::string::npos);
  EXPECT_EQ(writable.find("*.nef"), std::string::npos);
  EXPECT_EQ(BuildExtensionMask(false, true, true), writable + ";*.avi");
  // With neither reading nor writing the mask is empty, and video then adds just *.avi.
  EXPECT_EQ(BuildExtensionMask(false, false, false), "");
  EXPECT_EQ(BuildExtensionMask(false, false, true), "*.avi");

  struct Case {
    const char* name;
    bool matches;
  };
  // A name matches on its last extension in any case, with or without directories. A bare "JPG",
  // an extension followed by another, or a dotted directory does not match.
  const Case cases[] = {
      {"IMG_0001.JPG", true},     {"DCIM/100CANON/IMG_0001.JPG", true},
      {"img_0002.jpeg", true},    {"DSC_0001.NEF", true},
      {"P1000001.Dng", true},     {"MVI_0003.MOV", false},
      {"notes.txt", false},       {"JPG", false},
      {"archive.jpg.zip", false}, {"DCIM/.JPG/readme", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchesExtensionMask(c.name, expected), c.matches);
  }
  // An empty mask matches nothing.
  EXPECT_FALSE(MatchesExtensionMask("IMG_0001.JPG", ""));
}

TEST_F(FormatRegistry, ReadableFilesByExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool allowVideo;
    bool readable;
  };
  // Only the final name's extension counts, in any case, and video extensions count only with
  // allowVideo. ".peg" appears inside "*.jpeg;" and "*.mpeg;" yet must not match.
  const Case cases[] = {
      {"/card/DCIM/IMG_0001.JPG", false, true},
      {"photo.jpeg", false, true},
      {"scan.TIF", false, true},
      {"print.eps", false, false},  // written, not read
      {"clip.AVI", true, true},
      {"clip.avi", false, false},
      {"clip.MPEG", true, true},
      {"clip.pg", true, false},  // ".pg;" occurs inside "*.mpg;" but is no video extension
      {"clip.peg", true, false},
      {"/a.jpg/readme", false, false},
      {"noextension", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReadableFile(c.name, c.allowVideo), c.readable);
  }
}

TEST_F(FormatRegistry, SealedRegistryRefusesChangesUntilFreed) {
  TVxFileFormatInfo twin = PluginEntry(0, "NEF");
  // JPEG's number on a new entry is refused even before sealing.
  twin.FileType = kJPEGFileType;
  EXPECT_FALSE(RegisterFileFormat(twin)) << "format numbers are unique";
  // Unregistering an unknown number fails.
  EXPECT_FALSE(UnregisterFileFormat(999));

  // After sealing, every change is refused, the start-up fill included, and the list stays as it
  // was.
  SealFormatRegistry();
  EXPECT_TRUE(FormatRegistrySealed());
  const auto before = FileFormatList();
  EXPECT_FALSE(RegisterFileFormat(PluginEntry(0, "NEF")));
  EXPECT_FALSE(UnregisterFileFormat(kRAWFileType));
  EXPECT_FALSE(RegisterDefaultFileFormats());
  EXPECT_EQ(FileFormatList(), before);

  // Freeing also lifts the seal and empties the table, so lookups find nothing until the defaults
  // are registered again.
  FreeFormatRegistry();
  EXPECT_FALSE(FormatRegistrySealed());
  EXPECT_TRUE(FileFormatList().empty());
  EXPECT_EQ(FindFormatByExtension("jpg"), nullptr);
  EXPECT_FALSE(IsReadableFile("a.jpg", false));
  EXPECT_TRUE(RegisterDefaultFileFormats());
}

// The program's life in small: start-up on this thread, loader threads reading without a lock, their
// join, then the free. Run under the thread sanitizer this shows the reads need no lock.
TEST_F(FormatRegistry, LoaderThreadsReadTheSealedTableWithoutALock) {
  ASSERT_TRUE(UnregisterFileFormat(kRAWFileType));
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(0, "NEF")));
  SealFormatRegistry();
  // Built once on this thread; each loader must build the same string.
  const std::string mask = BuildExtensionMask(true, false, false);
  // Atomic because all eight loaders add to it.
  std::atomic<int> wrong{0};
  std::vector<std::thread> loaders;
  // 8 threads × 500 rounds = 4000 rounds, each making all five checks.
  for (int t = 0; t < 8; ++t) {
    loaders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const TVxFileFormatInfo* jpeg = FindFormatByExtension(".JPG");
        const TVxFileFormatInfo* plugin = FindFormatByType(kPluginFileTypeBase);
        if (jpeg == nullptr || jpeg->FileType != kJPEGFileType || plugin == nullptr ||
            !IsReadableFile("IMG.NEF", false) || BuildExtensionMask(true, false, false) != mask) {
          ++wrong;
        }
      }
    });
  }
  // Every loader is joined before the count is read and before the table is freed, so no thread
  // still reads while it is freed.
  for (auto& t : loaders) {
    t.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  FreeFormatRegistry();
}

}  // namespace
}  // namespace vxtest
