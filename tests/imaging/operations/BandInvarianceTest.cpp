// Every banded operation gives the same bytes whatever the band count and the storage, and the shared pool
// stays within its cap when many threads resample at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/operations/BandRunner.h"
#include "imaging/operations/colour/ColourAdjust.h"
#include "imaging/operations/enhance/Enhance.h"
#include "imaging/operations/render/Render.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/rotate/Rotate.h"
#include "platform/SystemInfo.h"
#include "tests/imaging/buffer/PixelTestSupport.h"

namespace {

using namespace vx;
using vxtest::AllBytes;
using vxtest::Kind;

// Bands as many as asked for, down to images of one pixel.
class BandsGuard {
 public:
  explicit BandsGuard(int n) {
    GetGlobalSettings().SetDefaultCoresCount(n);
    SetBandMinimumPixelsForTests(1);
  }
  ~BandsGuard() {
    GetGlobalSettings().SetDefaultCoresCount(-1);
    SetBandMinimumPixelsForTests(0);
  }
};

struct Operation {
  std::string name;
  TVxPixelFormat format;
  std::function<bool(TVxBitmap&)> run;
  // A platform image turns into another format only where the platform holds that format too.
  bool onPlatform = true;
};

// A resample into a target of the source's format, handed back in place of the source.
std::function<bool(TVxBitmap&)> ResampleTo(int w, int h, TResampleFilter f) {
  return [=](TVxBitmap& b) {
    TVxBitmap t(w, h, b.PixelFormat());
    if (!ResampleBitmap(b, t, f)) {
      return false;
    }
    b.Assign(t);
    return true;
  };
}

// The image drawn, scaled by nearest rows and columns or resampled first, over a noisy destination of its
// own, which is then handed back in its place.
std::function<bool(TVxBitmap&)> DrawnOver(int w, int h, TVxRenderOperation Op, int Transparency, bool Solid,
                                          TResampleFilter Filter = rfNone) {
  return [=](TVxBitmap& b) {
    TVxBitmap dest(w, h, vx24RGB);
    vxtest::FillRandom(dest, 3);
    TVxRenderRequest r;
    r.xDst = 2;
    r.yDst = 1;
    r.dxDst = w - 4;
    r.dyDst = h - 2;
    r.dxSrc = b.Width();
    r.dySrc = b.Height();
    r.RenderOperation = Op;
    r.Transparency = Transparency;
    r.SolidBackground = Solid;
    r.Filter = Filter;
    RenderToTVxBitmap(b, dest, r);
    b.Assign(dest);
    return true;
  };
}

// The image in another pixel format, converted in place.
std::function<bool(TVxBitmap&)> ConvertTo(TVxPixelFormat f) {
  return [=](TVxBitmap& b) { return b.SetPixelFormat(f) && b.PixelFormat() == f; };
}

// From sRGB into the built-in CMYK profile, or back, through the colour-management module.
std::function<bool(TVxBitmap&)> ThroughProfiles(TVxPixelFormat To) {
  return [=](TVxBitmap& b) {
    TVxICC srgb;
    srgb.Assign_sRGBProfile();
    TVxICC cmyk;
    const std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
    cmyk.LoadFromBuffer(raw.data(), raw.size());
    return To == vxCMYK ? srgb.ConvertBitmap(b, vxCMYK, cmyk) : cmyk.ConvertBitmap(b, vx24RGB, srgb);
  };
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"lanczos3 down", vx24RGB, ResampleTo(41, 29, rfLanczos3)},
      {"triangle up", vx24RGB, ResampleTo(131, 97, rfTriangle)},
      {"mitchell", vx24RGB, ResampleTo(59, 71, rfMitchell)},
      {"grey lanczos3", vx8g, ResampleTo(47, 33, rfLanczos3)},
      {"grey16 mitchell", vx16g, ResampleTo(47, 73, rfMitchell)},
      {"1-bit triangle", vx1g, ResampleTo(45, 31, rfTriangle)},
      {"nearest", vx24RGB, ResampleTo(131, 29, rfNone)},
      {"1-bit nearest", vx1g, ResampleTo(37, 97, rfNone)},
      {"48-bit nearest", vx48RGB, ResampleTo(53, 71, rfNone)},
      {"fast linear up", vx24RGB, ResampleTo(131, 97, rfFastLinear)},
      {"fast linear down", vx24RGB, ResampleTo(37, 23, rfFastLinear)},
      {"grey fast linear", vx8g, ResampleTo(131, 29, rfFastLinear)},
      {"grey16 fast linear", vx16g, ResampleTo(37, 97, rfFastLinear)},
      {"area bilinear up", vx24RGB, ResampleTo(131, 97, rfBilinear)},
      {"area bilinear down", vx24RGB, ResampleTo(37, 23, rfBilinear)},
      {"area bicubic across", vx24RGB, ResampleTo(131, 29, rfBicubic)},
      {"area bicubic along", vx8g, ResampleTo(37, 97, rfBicubic)},
      {"area bilinear 48", vx48RGB, ResampleTo(53, 41, rfBilinear)},
      {"drawn enlarged, rows repeated", vx24RGB, DrawnOver(197, 151, vxlAdd, 255, true)},
      {"drawn reduced, half transparent", vx24RGB, DrawnOver(41, 37, vxlSub, 120, false)},
      {"drawn resampled, half transparent", vx24RGB, DrawnOver(157, 43, vxlNormal, 90, false, rfLanczos3)},
      {"grey drawn enlarged", vx8g, DrawnOver(101, 131, vxlNormal, 255, true)},
      {"brightness contrast saturation", vx24RGB,
       [](TVxBitmap& b) { return AdjustBrightnessContrastSaturationBitmap(b, 20, 35, -40, nullptr, {}); }},
      {"gamma", vx24RGB,
       [](TVxBitmap& b) {
         return GammaCorrectBitmap(b, 1.7, {vxcRed, vxcBlue}, nullptr, {});
       }},
      {"gamma 48", vx48RGB,
       [](TVxBitmap& b) {
         return GammaCorrectBitmap(b, 0.6, {vxcRed, vxcGreen, vxcBlue}, nullptr, {});
       }},
      {"intensity", vx24RGB,
       [](TVxBitmap& b) { return IntensityRGBAllBitmap(b, 30, -20, 5, 3, 2, 70, 50, nullptr, {}); }},
      {"temperature", vx24RGB,
       [](TVxBitmap& b) { return AdjustTemperatureBitmap(b, 3200, 0, 4, 83, 61, nullptr, {}); }},
      {"tint", vx24RGB, [](TVxBitmap& b) { return AdjustTintBitmap(b, 25, nullptr, {}); }},
      {"hsl", vx24RGB, [](TVxBitmap& b) { return HSLvarBitmap(b, 40, -10, 5, 1, 1, 80, 60, nullptr, {}); }},
      {"grey", vx24RGB, [](TVxBitmap& b) { return ConvertToGrayBitmap(b, 0, 0, 83, 61, nullptr, {}); }},
      {"colourise", vx24RGB, [](TVxBitmap& b) { return ColorizeBitmap(b, 30, 60, 1.2, nullptr, {}); }},
      {"sharpen", vx24RGB, [](TVxBitmap& b) { return SharpenBitmap(b, 40, 4, 2, 3, 80, 58, nullptr, {}); }},
      {"sharpen wide", vx24RGB,
       [](TVxBitmap& b) { return SharpenBitmap(b, 25, 9, 0, 0, 83, 61, nullptr, {}); }},
      {"blur", vx24RGB, [](TVxBitmap& b) { return BlurBitmap(b, 2.0, nullptr, {}); }},
      {"blur grey", vx8g, [](TVxBitmap& b) { return BlurBitmap(b, 5.5, nullptr, {}); }},
      {"white balance", vx24RGB, [](TVxBitmap& b) { return WhiteBalanceGrayWorldBitmap(b, nullptr, {}); }},
      {"auto enhance", vx24RGB,
       [](TVxBitmap& b) { return AutoImageEnhance1Bitmap(b, 20, 3, 2, 1, nullptr, {}); }},
      // Every source row form of the conversion matrix, and the CMYK profile both ways.
      {"1-bit to rgb", vx1g, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"grey to rgb", vx8g, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"grey16 to grey", vx16g, ConvertTo(vx8g), vxtest::PlatformHolds(vx8g)},
      {"float grey to rgb", vx32f, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"palette to rgb", vx8p, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"rgb to grey16", vx24RGB, ConvertTo(vx16g), vxtest::PlatformHolds(vx16g)},
      {"rgb to float grey", vx24RGB, ConvertTo(vx32f), vxtest::PlatformHolds(vx32f)},
      {"rgb to cmyk", vx24RGB, ConvertTo(vxCMYK), vxtest::PlatformHolds(vxCMYK)},
      {"rgb to lab", vx24RGB, ConvertTo(vxCIELab), vxtest::PlatformHolds(vxCIELab)},
      {"rgb to 48", vx24RGB, ConvertTo(vx48RGB), vxtest::PlatformHolds(vx48RGB)},
      {"rgb to palette", vx24RGB, ConvertTo(vx8p), vxtest::PlatformHolds(vx8p)},
      {"48 to rgb", vx48RGB, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"48 to grey16", vx48RGB, ConvertTo(vx16g), vxtest::PlatformHolds(vx16g)},
      {"cmyk to rgb through the profile", vxCMYK, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"lab to rgb", vxCIELab, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"32 to rgb", vx32RGB, ConvertTo(vx24RGB), vxtest::PlatformHolds(vx24RGB)},
      {"icc rgb to cmyk", vx24RGB, ThroughProfiles(vxCMYK)},
      {"icc cmyk to rgb", vxCMYK, ThroughProfiles(vx24RGB)},
      // Quarter turns, nearest turns by any angle, shears and the interpolated turns.
      {"quarter turn", vx24RGB, [](TVxBitmap& b) { return RotatePlain(b, 0, nullptr, {}, 90); }},
      {"half turn 1-bit", vx1g, [](TVxBitmap& b) { return RotatePlain(b, 0, nullptr, {}, 180); }},
      {"three quarters 1-bit", vx1g, [](TVxBitmap& b) { return RotatePlain(b, 0, nullptr, {}, 270); }},
      {"three quarters 48", vx48RGB, [](TVxBitmap& b) { return RotatePlain(b, 0, nullptr, {}, -90); }},
      {"plain 33 degrees", vx24RGB, [](TVxBitmap& b) { return RotatePlain(b, 0x336699, nullptr, {}, 33); }},
      {"plain 1-bit -21 degrees", vx1g, [](TVxBitmap& b) { return RotatePlain(b, 0, nullptr, {}, -21); }},
      {"1-bit nearest 13 degrees", vx1g, [](TVxBitmap& b) { return RotateBW(b, true, nullptr, {}, 13); }},
      {"grey nearest 23 degrees", vx8g, [](TVxBitmap& b) { return RotateNearestGray(b, 40, 23); }},
      {"bilinear 17 degrees", vx24RGB,
       [](TVxBitmap& b) { return RotateInterpolatedRGB(b, 0x204060, vxrBilinear, nullptr, {}, 17); }},
      {"bicubic -29 degrees", vx24RGB,
       [](TVxBitmap& b) { return RotateInterpolatedRGB(b, 0, vxrBicubic, nullptr, {}, -29); }},
      {"sheared 30 degrees", vx24RGB,
       [](TVxBitmap& b) { return RotateShearRGB(b, false, nullptr, {}, TRGB{10, 20, 30}, 30); }},
      {"sheared antialiased 200 degrees", vx24RGB,
       [](TVxBitmap& b) { return RotateShearRGB(b, true, nullptr, {}, TRGB{0, 0, 0}, 200.5); }},
      {"grey sheared antialiased -37 degrees", vx8g,
       [](TVxBitmap& b) { return RotateShearGray(b, true, 7, -37); }},
      {"grey bicubic 41 degrees", vx8g, [](TVxBitmap& b) { return RotateInterpolatedGray(b, 9, vxrBicubic, 41); }},
  };
  return ops;
}

// 83 x 61: 16 bands of 3 rows and a remainder, and above the size where blur takes its working image.
// Conversions and turns also write their result in another storage kind than they read.
TEST(BandInvariance, EveryBandedOperationGivesTheSameBytesOnAnyBandCountAndStorage) {
  for (const Operation& op : Operations()) {
    std::vector<uint8_t> reference;
    for (Kind k : vxtest::kEveryKind) {
      if (k == Kind::Platform && (!vxtest::PlatformHolds(op.format) || !op.onPlatform)) {
        continue;
      }
      for (int bands : {1, 2, 3, 8, 16}) {
        auto image = vxtest::MakeImage(k, 83, 61, op.format);
        ASSERT_TRUE(image) << op.name;
        vxtest::FillRandom(*image, 29);
        {
          BandsGuard guard(bands);
          ASSERT_TRUE(op.run(*image)) << op.name;
        }
        std::vector<uint8_t> bytes = AllBytes(*image);
        if (reference.empty()) {
          reference = bytes;
        } else {
          EXPECT_EQ(bytes, reference) << op.name << " on " << bands << " bands in " << vxtest::KindName(k);
        }
      }
    }
    vx::platform::SetPixelAllocationHookForTests({});
  }
}

// The batch save resamples on several threads at once: they share the one pool, which never starts more
// threads than its cap (lowered here well below what eight callers of eight bands would ask for) nor
// runs more bands at once on them, and each caller gets what one thread alone makes. Run in a process of
// its own, as CTest runs every test, the pool starts in this test, so the counts are its own.
TEST(BandInvariance, ManyThreadsResamplingAtOnceShareThePoolWithinItsCap) {
  constexpr int kCap = 2;
  const int before = BandPoolThreadsCount();
  SetBandPoolCapForTests(kCap);
  TVxBitmap src(1203, 901, vx24RGB);
  vxtest::FillRandom(src, 7);
  GetGlobalSettings().SetDefaultCoresCount(1);
  TVxBitmap alone(517, 389, vx24RGB);
  ASSERT_TRUE(ResampleBitmap(src, alone, rfLanczos3));
  const std::vector<uint8_t> want = AllBytes(alone);
  GetGlobalSettings().SetDefaultCoresCount(8);
  constexpr int kThreads = 8;
  std::vector<std::vector<uint8_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        TVxBitmap t(517, 389, vx24RGB);
        if (ResampleBitmap(src, t, rfLanczos3)) {
          got[static_cast<size_t>(i)] = AllBytes(t);
        }
        if (got[static_cast<size_t>(i)] != want) {
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  GetGlobalSettings().SetDefaultCoresCount(-1);
  SetBandPoolCapForTests(0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)], want) << "thread " << i;
  }
  EXPECT_GE(BandPoolThreadsCount(), 1);
  EXPECT_LE(BandPoolThreadsCount(), std::max(before, kCap));
  EXPECT_LE(BandPoolBusyPeakForTests(), std::max(before, kCap));
  EXPECT_LT(BandPoolCap(), platform::ProcessorCount());
}

// Shrinking both ways adds up rows in strips where they stay in memory and whole where they are mapped
// from a file: rows wide enough for several strips give the same bytes either way, as do both filters.
TEST(BandInvariance, AreaShrinkOfWideRowsGivesTheSameBytesInMemoryAndFromAFile) {
  for (TResampleFilter f : {rfBilinear, rfBicubic}) {
    std::vector<std::vector<uint8_t>> results;
    for (Kind k : {Kind::Block, Kind::File}) {
      auto image = vxtest::MakeImage(k, 2311, 37, vx24RGB);
      ASSERT_TRUE(image);
      vxtest::FillRandom(*image, 5);
      ASSERT_TRUE(ResampleTo(701, 11, f)(*image));
      results.push_back(AllBytes(*image));
    }
    EXPECT_EQ(results[0], results[1]) << "filter " << f;
  }
}

// A band that itself runs an operation in bands keeps them on its own thread: a pool whose threads all
// wait for pool threads would never finish.
TEST(BandInvariance, BandsInsideABandRunOnThatBandsThread) {
  std::vector<std::vector<std::thread::id>> inner(4);
  RunInBands(4, 4, [&](const TVxBand& band, const TVxBandProgress&) {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::thread::id>& ids = inner[static_cast<size_t>(band.index)];
    ids.resize(4);
    RunInBands(4, 4, [&](const TVxBand& b, const TVxBandProgress&) {
      ids[static_cast<size_t>(b.index)] = std::this_thread::get_id();
    });
    for (int i = 1; i < 4 && band.index != 0; ++i) {
      EXPECT_EQ(ids[static_cast<size_t>(i)], self) << "band " << band.index;
    }
  });
  EXPECT_LE(BandPoolThreadsCount(), BandPoolCap());
}

}  // namespace
