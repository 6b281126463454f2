// Camera-RAW plug-in bridge against our own test plug-in built in every variant: what each registers,
// pixels both ways, the thumbnail shortcut, a content-detected read inside a read, hostile answers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/raw/RawPlugin.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

using namespace vx;

std::string Plugin(const std::string& Variant) {
  return (BinaryDir() / "rawplugins" / (Variant + ".so")).string();
}

// The test plug-in's image of W x H, R, G, B per pixel.
std::vector<uint8_t> PluginImage(int W, int H) {
  std::vector<uint8_t> f = {'V', 'X', 'R', 'A', 'W', 'P', 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE32(&f[6], static_cast<uint32_t>(W));
  PutLE32(&f[10], static_cast<uint32_t>(H));
  for (int i = 0; i < W * H * 3; ++i)
    f.push_back(static_cast<uint8_t>(i * 37 + 11));
  return f;
}

// PluginReadImage of Bytes as the first plug-in format; true when the read succeeded.
bool ReadFirstFormat(const std::vector<uint8_t>& Bytes, TVxBitmap& Bitmap, TIOParamsVals& Params) {
  TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  Params.SetFileType(4096);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  PluginReadImage(stream, Bitmap, Params, progress, false);
  return !aborting;
}

// The I/O object's load by content; true when it succeeded.
bool LoadByContent(const std::vector<uint8_t>& Bytes, TVxBitmap& Bitmap) {
  TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  TImageIO io;
  io.SetAttachedVxBitmap(&Bitmap);
  io.LoadFromStream(stream);
  return !io.Aborting();
}

// Each test loads and unloads in its own process; the registry starts empty and unsealed.
class RawPlugin : public ::testing::Test {
 protected:
  void TearDown() override { UnloadIOPlugins(); }
  vxtest::CodecsRestored codecs_;
};

TEST_F(RawPlugin, VariantTable) {
  struct Case {
    const char* variant;
    int last;  // LoadIOPlugin's answer
    int formats;
    bool cdecl;
    bool write;
    bool serialised;
  };
  const Case cases[] = {
      {"full", 4096, 1, true, true, true},     {"nocdecl", 4096, 1, false, true, true},
      {"missing", 0, 0, false, false, false},  {"formats0", 4096, 1, true, true, true},
      {"formats3", 4098, 3, true, true, true}, {"parallel", 4096, 1, true, false, false},
      {"hostile", 4096, 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    EXPECT_EQ(LoadIOPlugin(Plugin(c.variant)), c.last);
    for (int i = 0; i < c.formats; ++i) {
      const TVxFileFormatInfo* entry = FindFormatByType(4096 + i);
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(static_cast<bool>(entry->ReadFunction));
      EXPECT_TRUE(static_cast<bool>(entry->TryFunction));
      EXPECT_EQ(static_cast<bool>(entry->WriteFunction), c.write);
      EXPECT_FALSE(entry->InternalFormat);
      ASSERT_NE(FindIOPlugin(4096 + i), nullptr);
      EXPECT_EQ(IOPluginUsesCdecl(*FindIOPlugin(4096 + i)), c.cdecl);
      EXPECT_EQ(IOPluginSerialised(*FindIOPlugin(4096 + i)), c.serialised);
    }
    EXPECT_EQ(FindFormatByType(4096 + c.formats), nullptr);
    if (std::string(c.variant) == "formats3") {
      EXPECT_EQ(FindFormatByType(4097)->FullName, "Test RAW B");
      EXPECT_EQ(FindFormatByType(4098)->Extensions, "TRC");
      // The same file name from another folder is the same plug-in.
      EXPECT_EQ(LoadIOPlugin("/elsewhere/formats3.so"), 0);
    }
    if (std::string(c.variant) == "hostile") {
      // A name without its zero is cut at the longest text.
      EXPECT_EQ(FindFormatByType(4096)->FullName, std::string(1023, 'A'));
    }
    UnloadIOPlugins();
    EXPECT_EQ(FindFormatByType(4096), nullptr);
  }
  EXPECT_EQ(LoadIOPlugin("rawplugins/full.so"), 0);
  EXPECT_EQ(LoadIOPlugin(Plugin("does-not-exist")), 0);
}

// Read by content through the I/O object: R, G, B delivered, blue first kept; written back as it came.
TEST_F(RawPlugin, PixelsBothWays) {
  RegisterBuiltInFormatCodecs();
  ASSERT_EQ(LoadIOPlugin(Plugin("full")), 4096);
  const std::vector<uint8_t> file = PluginImage(5, 3);
  TVxBitmap bitmap;
  ASSERT_TRUE(LoadByContent(file, bitmap));
  ASSERT_EQ(bitmap.PixelFormat(), vx24RGB);
  ASSERT_EQ(bitmap.Width(), 5);
  ASSERT_EQ(bitmap.Height(), 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint8_t* rgb = &file[14 + static_cast<size_t>((y * 5 + x) * 3)];
      const uint8_t* px = bitmap.GetScanLine(y) + x * 3;
      EXPECT_EQ(px[0], rgb[2]);
      EXPECT_EQ(px[1], rgb[1]);
      EXPECT_EQ(px[2], rgb[0]);
    }
  }
  TMemoryStream out;
  TIOParamsVals params;
  params.SetFileType(4096);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  PluginWriteImage(out, bitmap, params, progress);
  EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), file);
}

// With orientation adjustment on, the delivered rows are turned (a quarter turn clockwise here) and the
// orientation becomes 1.
TEST_F(RawPlugin, OrientationApplied) {
  RegisterBuiltInFormatCodecs();
  ASSERT_EQ(LoadIOPlugin(Plugin("full")), 4096);
  const std::vector<uint8_t> file = PluginImage(5, 3);
  TVxBitmap bitmap;
  TIOParamsVals params;
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Orientation(6);
  params.SetEnableAdjustOrientation(true);
  ASSERT_TRUE(ReadFirstFormat(file, bitmap, params));
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 5);
  EXPECT_EQ(params.EXIF_Orientation(), 1);
  // The file's top-left pixel ends at the top right.
  EXPECT_EQ(bitmap.GetScanLine(0)[2 * 3 + 2], file[14]);
}

// Parameters by name both ways through the callbacks; a thumbnail read never decodes the pixels.
TEST_F(RawPlugin, ThumbnailShortcutAndParameters) {
  RegisterBuiltInFormatCodecs();
  ASSERT_EQ(LoadIOPlugin(Plugin("full")), 4096);
  void* lib = dlopen(Plugin("full").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  const auto* fullReads = static_cast<const int32_t*>(dlsym(lib, "VXT_FullReads"));
  ASSERT_NE(fullReads, nullptr);
  const std::vector<uint8_t> file = ReadBytes(SourceDir() / "tests" / "fixtures" / "raw" / "plugin.crw");
  {
    TVxBitmap bitmap;
    TIOParamsVals params;
    params.SetGetThumbnail(true);
    EXPECT_TRUE(ReadFirstFormat(file, bitmap, params));
    EXPECT_EQ(bitmap.Width(), 160);
    EXPECT_EQ(bitmap.Height(), 120);
    EXPECT_EQ(*fullReads, 0);
    EXPECT_EQ(params.EXIF_Make(), "Canon");
  }
  {
    TVxBitmap bitmap;
    TIOParamsVals params;
    params.SetEXIF_Artist("ask");
    EXPECT_TRUE(ReadFirstFormat(file, bitmap, params));
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(*fullReads, 1);
    EXPECT_EQ(params.EXIF_Artist(), "answered");
  }
  dlclose(lib);
}

// Reads from several threads at once: a serialised format never runs two decodes together; both kinds
// deliver every image.
TEST_F(RawPlugin, SerialisedFormatRunsOneDecodeAtATime) {
  RegisterBuiltInFormatCodecs();
  for (const char* variant : {"full", "parallel"}) {
    SCOPED_TRACE(variant);
    ASSERT_EQ(LoadIOPlugin(Plugin(variant)), 4096);
    void* lib = dlopen(Plugin(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    const auto* mostAtOnce = static_cast<const int32_t*>(dlsym(lib, "VXT_MostAtOnce"));
    ASSERT_NE(mostAtOnce, nullptr);
    const std::vector<uint8_t> file = PluginImage(3, 2);
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          TVxBitmap bitmap;
          TIOParamsVals params;
          if (ReadFirstFormat(file, bitmap, params) && bitmap.Width() == 3)
            ++delivered;
        }
      });
    }
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(delivered, 20);
    if (std::string(variant) == "full") {
      EXPECT_EQ(*mostAtOnce, 1);
    }
    dlclose(lib);
    UnloadIOPlugins();
  }
}

// An encoded image whose content is again this format: read by content inside the read, on the same
// thread, under the same format's lock.
TEST_F(RawPlugin, ContentDetectedReadInsideARead) {
  RegisterBuiltInFormatCodecs();
  ASSERT_EQ(LoadIOPlugin(Plugin("full")), 4096);
  const std::vector<uint8_t> inner = PluginImage(2, 2);
  std::vector<uint8_t> file = {'V', 'X', 'R', 'A', 'W', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE32(&file[14], static_cast<uint32_t>(inner.size()));
  file.insert(file.end(), inner.begin(), inner.end());
  TVxBitmap bitmap;
  EXPECT_TRUE(LoadByContent(file, bitmap));
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 2);
}

// A pixel format outside 0..8 and sizes past the per-image limit deliver nothing and allocate nothing.
TEST_F(RawPlugin, HostileAnswersRefused) {
  RegisterBuiltInFormatCodecs();
  ASSERT_EQ(LoadIOPlugin(Plugin("hostile")), 4096);
  TVxBitmap bitmap;
  TIOParamsVals params;
  EXPECT_FALSE(ReadFirstFormat(PluginImage(2, 2), bitmap, params));
  EXPECT_TRUE(bitmap.IsEmpty());
}

}  // namespace
}  // namespace vxtest
