// Resampling results: worked cases, invariants over every filter, band independence and failure paths.
#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/operations/BandRunner.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleCore.h"
#include "imaging/operations/resample/ResampleFastPaths.h"
#include "platform/PixelAllocator.h"
#include "tests/imaging/buffer/PixelTestSupport.h"

namespace {

using namespace vx;
using vxtest::AllBytes;
using vxtest::Kind;
using vxtest::MakeImage;

const TResampleFilter kEveryFilter[] = {rfNone,     rfTriangle, rfHermite,   rfBell,     rfBSpline,
                                        rfLanczos3, rfMitchell, rfNearest,   rfLinear,   rfFastLinear,
                                        rfBilinear, rfBicubic,  rfProjectBW, rfProjectWB};

// A smooth picture with some detail, the same for every call.
void FillPhoto(TVxBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      TRGB p;
      p.r = static_cast<uint8_t>((x * 7 + y * 3) & 255);
      p.g = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2));
      p.b = static_cast<uint8_t>(((x / 5 + y / 4) % 2) ? 220 : 30);
      b.SetPixels_vx24RGB(x, y, p);
    }
  }
}

std::unique_ptr<TVxBitmap> Resampled(TVxBitmap& src, int w, int h, TResampleFilter f) {
  auto t = std::make_unique<TVxBitmap>(w, h, src.PixelFormat());
  EXPECT_TRUE(ResampleBitmap(src, *t, f)) << "filter " << f;
  return t;
}

class CoresGuard {
 public:
  // Small test pictures are split into bands as large ones would be.
  explicit CoresGuard(int n) {
    GetGlobalSettings().SetDefaultCoresCount(n);
    SetBandMinimumPixelsForTests(1);
  }
  ~CoresGuard() {
    GetGlobalSettings().SetDefaultCoresCount(-1);
    SetBandMinimumPixelsForTests(0);
  }
};

TEST(ResampleWorked, TriangleTenToFiveDividesByTheMirroredSum) {
  TVxBitmap src(10, 3, vx24RGB);
  FillPhoto(src);
  auto t = Resampled(src, 5, 3, rfTriangle);
  // Rows keep their count, so the vertical pass is exact; column 0 is the worked case.
  for (int y = 0; y < 3; ++y) {
    TRGB p0 = src.Pixels_vx24RGB(0, y), p1 = src.Pixels_vx24RGB(1, y), p2 = src.Pixels_vx24RGB(2, y);
    auto expect = [](int a, int b, int c) { return (13 * c + 63 * b + 114 * a + 63 * b + 13 * c) / 266; };
    TRGB got = t->Pixels_vx24RGB(0, y);
    EXPECT_EQ(got.r, expect(p0.r, p1.r, p2.r));
    EXPECT_EQ(got.g, expect(p0.g, p1.g, p2.g));
    EXPECT_EQ(got.b, expect(p0.b, p1.b, p2.b));
  }
}

TEST(ResampleWorked, FastLinearEnlargesAndShrinksByTheTable) {
  TVxBitmap two(2, 1, vx24RGB);
  two.SetPixels_vx24RGB(0, 0, {0, 0, 0});
  two.SetPixels_vx24RGB(1, 0, {255, 255, 255});
  auto four = Resampled(two, 4, 1, rfFastLinear);
  std::vector<int> got;
  for (int x = 0; x < 4; ++x) {
    got.push_back(four->Pixels_vx24RGB(x, 0).g);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 127, 255, 255}));

  TVxBitmap eight(8, 1, vx24RGB);
  const int v[8] = {10, 20, 40, 80, 160, 5, 7, 100};
  for (int x = 0; x < 8; ++x) {
    eight.SetPixels_vx24RGB(x, 0, {static_cast<uint8_t>(v[x]), 0, 0});
  }
  auto half = Resampled(eight, 4, 1, rfFastLinear);
  std::vector<int> means;
  for (int x = 0; x < 4; ++x) {
    means.push_back(half->Pixels_vx24RGB(x, 0).b);
  }
  EXPECT_EQ(means, (std::vector<int>{(10 + 20 + 40) / 3, (40 + 80 + 160) / 3, (160 + 5 + 7) / 3, 7}));
}

TEST(ResampleWorked, BilinearHalvingTakesTheRoundedBlockMean) {
  TVxBitmap src(6, 4, vx24RGB);
  FillPhoto(src);
  src.SetPixels_vx24RGB(0, 0, {1, 0, 0});
  src.SetPixels_vx24RGB(1, 0, {2, 0, 0});
  src.SetPixels_vx24RGB(0, 1, {2, 0, 0});
  src.SetPixels_vx24RGB(1, 1, {5, 0, 0});  // 2.5: to even
  auto t = Resampled(src, 3, 2, rfBilinear);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        sum += src.Pixels_vx24RGB(2 * x + k % 2, 2 * y + k / 2).b;
      }
      EXPECT_EQ(t->Pixels_vx24RGB(x, y).b, static_cast<int>(RoundHalfEven(sum / 4.0))) << x << "," << y;
    }
  }
  EXPECT_EQ(t->Pixels_vx24RGB(0, 0).b, 2);
}

TEST(ResampleWorked, ProjectionWhiteWinsSetsEveryBlockHoldingWhite) {
  TVxBitmap src(40, 30, vx24RGB);
  src.Fill(0);
  auto none = Resampled(src, 10, 10, rfProjectWB);
  EXPECT_EQ(none->PixelFormat(), vx1g);
  EXPECT_TRUE(none->IsAllBlack());
  auto count = [](TVxBitmap& b) {
    int n = 0;
    for (int y = 0; y < b.Height(); ++y) {
      for (int x = 0; x < b.Width(); ++x) {
        n += b.Pixels_vx1g(x, y) ? 1 : 0;
      }
    }
    return n;
  };
  src.SetPixels_vx24RGB(13, 14, {255, 255, 255});  // inside one block
  EXPECT_EQ(count(*Resampled(src, 10, 10, rfProjectWB)), 1);
  src.Fill(0);
  src.SetPixels_vx24RGB(12, 14, {255, 255, 255});  // on a shared block edge column
  EXPECT_EQ(count(*Resampled(src, 10, 10, rfProjectWB)), 2);
}

TEST(ResampleWorked, OneBitGreyByInterpolationAndByAveraging) {
  TVxBitmap two(2, 1, vx1g);
  two.SetPixels_vx1g(0, 0, false);
  two.SetPixels_vx1g(1, 0, true);
  auto four = Resampled(two, 4, 1, rfBilinear);
  ASSERT_EQ(four->PixelFormat(), vx24RGB);
  std::vector<int> got;
  for (int x = 0; x < 4; ++x) {
    got.push_back(four->Pixels_vx24RGB(x, 0).r);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 127, 255, 255}));
  // Shrinking both ways averages overlapping blocks: rows 0-1 and 1-3, columns 0-1 and 1-3 of a 4 x 4
  // image whose left column alone is white.
  TVxBitmap bw(4, 4, vx1g);
  bw.Fill(0);
  for (int y = 0; y < 4; ++y) {
    bw.SetPixels_vx1g(0, y, true);
  }
  auto half = Resampled(bw, 2, 2, rfFastLinear);
  EXPECT_EQ(half->Pixels_vx24RGB(0, 0), (TRGB{127, 127, 127}));  // 2 of 4
  EXPECT_EQ(half->Pixels_vx24RGB(0, 1), (TRGB{127, 127, 127}));  // 3 of 6
  EXPECT_EQ(half->Pixels_vx24RGB(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(half->Pixels_vx24RGB(1, 1), (TRGB{0, 0, 0}));
}

TEST(ResampleWorked, NearestEqualsAStraightforwardReferenceForCoprimeSizes) {
  for (TVxPixelFormat f : {vx24RGB, vx1g, vx48RGB, vx8p}) {
    TVxBitmap src(97, 61, f);
    vxtest::FillRandom(src, 7);
    for (auto [w, h] : {std::make_pair(43, 29), std::make_pair(211, 131)}) {
      TVxBitmap t(w, h, f);
      ASSERT_TRUE(ResampleBitmap(src, t, rfNone));
      for (int y = 0; y < h; ++y) {
        int sy = static_cast<int>(y * (61.0 / h));
        for (int x = 0; x < w; ++x) {
          int sx = static_cast<int>(x * (97.0 / w));
          ASSERT_EQ(t.Pixels(x, y), src.Pixels(sx, sy))
              << f << " " << w << "x" << h << " at " << x << "," << y;
        }
      }
      if (f == vx8p) {
        EXPECT_EQ(t.GetPalette(17), src.GetPalette(17));
      }
    }
  }
}

TEST(ResampleInvariants, UniformStaysUniformUnderEveryFilter) {
  for (TVxPixelFormat f : {vx24RGB, vx8g, vx16g, vx48RGB, vx1g}) {
    TVxBitmap src(37, 23, f);
    if (f == vx24RGB) {
      src.Fill(0x4DC80A);
    } else if (f == vx16g) {
      src.Fill(40000);
    } else if (f == vx48RGB) {
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
          src.SetPixels_vx48RGB(x, y, {1000, 50000, 777});
        }
      }
    } else {
      src.Fill(f == vx1g ? 1 : 77);
    }
    for (TResampleFilter filter : kEveryFilter) {
      for (auto [w, h] : {std::make_pair(11, 7), std::make_pair(59, 41), std::make_pair(80, 9)}) {
        auto t = Resampled(src, w, h, filter);
        // Deep formats compared whole where they stay deep; the colour read covers the others.
        auto same = [&](int x, int y) {
          if (t->PixelFormat() == vx16g) {
            return t->Pixels_vx16g(x, y) == t->Pixels_vx16g(0, 0);
          }
          if (t->PixelFormat() == vx48RGB) {
            return t->Pixels_vx48RGB(x, y) == t->Pixels_vx48RGB(0, 0);
          }
          return t->Pixels(x, y) == t->Pixels(0, 0);
        };
        if (filter != rfProjectBW && filter != rfProjectWB) {
          EXPECT_EQ(t->Pixels(0, 0), src.Pixels(0, 0)) << "format " << f << " filter " << filter;
        }
        if (t->PixelFormat() == vx16g) {
          EXPECT_EQ(t->Pixels_vx16g(0, 0), 40000) << "filter " << filter;
        }
        if (t->PixelFormat() == vx48RGB) {
          EXPECT_EQ(t->Pixels_vx48RGB(0, 0), (TRGB48{1000, 50000, 777})) << "filter " << filter;
        }
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            ASSERT_TRUE(same(x, y)) << "format " << f << " filter " << filter << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// The same weights on one channel as on three: a grey picture comes out as the grey of its 24-bit twin
// (whose results are held against Pillow), in reductions, enlargements and tiny sizes where the
// mirrored edge columns take the plain loop.
TEST(ResampleInvariants, GreyEqualsItsColourTwinUnderEveryKernelFilter) {
  for (auto [sw, sh, dw, dh] : {std::make_tuple(97, 61, 31, 19), std::make_tuple(40, 30, 103, 77),
                                std::make_tuple(300, 20, 37, 45), std::make_tuple(9, 7, 5, 3)}) {
    TVxBitmap grey(sw, sh, vx8g);
    TVxBitmap colour(sw, sh, vx24RGB);
    uint32_t seed = 7;
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const auto v = static_cast<uint8_t>(seed >> 24);
        grey.GetScanLine(y)[x] = v;
        colour.SetPixels_vx24RGB(x, y, TRGB{v, v, v});
      }
    }
    for (TResampleFilter filter :
         {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfLinear}) {
      auto g = Resampled(grey, dw, dh, filter);
      auto c = Resampled(colour, dw, dh, filter);
      for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
          ASSERT_EQ(g->GetScanLine(y)[x], c->GetScanLine(y)[x * 3])
              << sw << "x" << sh << " to " << dw << "x" << dh << " filter " << filter << " at " << x << ","
              << y;
        }
      }
    }
  }
}

TEST(ResampleInvariants, OnePixelFillsTheTargetWhateverTheFilter) {
  TVxBitmap src(1, 1, vx24RGB);
  src.SetPixels_vx24RGB(0, 0, {9, 99, 199});
  for (TResampleFilter filter : kEveryFilter) {
    if (filter == rfProjectBW || filter == rfProjectWB) {
      continue;
    }
    auto t = Resampled(src, 10, 10, filter);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(t->Pixels_vx24RGB(i % 10, i / 10), (TRGB{9, 99, 199})) << "filter " << filter;
    }
  }
}

TEST(ResampleInvariants, SameSizeCopiesAndResampleThenDoesNothing) {
  TVxBitmap src(20, 10, vx24RGB);
  FillPhoto(src);
  auto t = Resampled(src, 20, 10, rfLanczos3);
  EXPECT_EQ(AllBytes(*t), AllBytes(src));
  auto proc = TImageProc::CreateFromBitmap(&src);
  int finished = 0;
  proc->SetOnFinishWork([&](void*) { ++finished; });
  proc->Resample(20, 10, rfLanczos3, false);
  EXPECT_EQ(finished, 0);
  proc->Resample(10, 10, rfLanczos3, true);
  EXPECT_EQ(finished, 2);  // once for the resample into the target, once for the whole operation
  EXPECT_EQ(std::make_pair(src.Width(), src.Height()), std::make_pair(10, 5));
}

TEST(ResampleInvariants, BandsGiveBitIdenticalResults) {
  TVxBitmap src(203, 137, vx24RGB);
  vxtest::FillRandom(src, 11);
  for (TResampleFilter f : {rfLanczos3, rfTriangle, rfMitchell}) {
    for (auto [w, h] : {std::make_pair(61, 43), std::make_pair(419, 281)}) {
      std::vector<uint8_t> first;
      for (int cores : {1, 2, 4, 8}) {
        CoresGuard guard(cores);
        auto t = Resampled(src, w, h, f);
        if (cores == 1) {
          first = AllBytes(*t);
        } else {
          EXPECT_EQ(AllBytes(*t), first)
              << "filter " << f << " " << w << "x" << h << " on " << cores << " bands";
        }
      }
    }
  }
}

TEST(ResampleInvariants, EveryStorageKindGivesTheSameResult) {
  std::vector<uint8_t> first;
  for (Kind k : vxtest::kEveryKind) {
    auto src = MakeImage(k, 90, 70, vx24RGB);
    ASSERT_TRUE(src);
    FillPhoto(*src);
    for (TResampleFilter f : {rfLanczos3, rfBilinear, rfFastLinear}) {
      CoresGuard guard(4);
      auto t = Resampled(*src, 33, 29, f);
      std::vector<uint8_t> bytes = AllBytes(*t);
      if (k == Kind::Block && f == rfLanczos3) {
        first = bytes;
      } else if (f == rfLanczos3) {
        EXPECT_EQ(bytes, first) << vxtest::KindName(k);
      }
    }
  }
  vx::platform::SetPixelAllocationHookForTests({});
}

// The handler may wait for the GUI thread, which may be the one waiting for the bands: it must only
// ever be called on the calling thread, in order.
TEST(ResampleThreads, ProgressOfTheBandsReachesOnlyTheCallingThreadAndEndsInTheVerticalPass) {
  TVxBitmap src(300, 200, vx24RGB);
  FillPhoto(src);
  CoresGuard guard(4);
  std::mutex m;
  std::vector<int> values;
  std::set<std::thread::id> threads;
  TVxBitmap t(100, 50, vx24RGB);
  ASSERT_TRUE(ResampleBitmap(src, t, rfTriangle, nullptr, [&](void*, int per) {
    std::lock_guard<std::mutex> lock(m);
    values.push_back(per);
    threads.insert(std::this_thread::get_id());
  }));
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), static_cast<int>(Trunc((200 + 50) * (100.0 / (200 + 50 + 0.5)))));
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // Band 0 reports from its first piece of the horizontal pass on: a value of that pass arrives.
  EXPECT_LE(values.front(), static_cast<int>(Trunc(200 * (100.0 / (200 + 50 + 0.5)))));
  EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST(ResampleThreads, AFileBackedImageIsResampledInOneBand) {
  auto src = MakeImage(Kind::File, 300, 200, vx24RGB);
  ASSERT_TRUE(src);
  FillPhoto(*src);
  CoresGuard guard(4);
  std::set<std::thread::id> threads;
  TVxBitmap t(100, 50, vx24RGB);
  ASSERT_TRUE(ResampleBitmap(*src, t, rfTriangle, nullptr,
                             [&](void*, int) { threads.insert(std::this_thread::get_id()); }));
  EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST(ResampleThreads, ThreadsThatCannotStartChangeNothingInTheResult) {
  TVxBitmap src(120, 90, vx24RGB);
  vxtest::FillRandom(src, 5);
  CoresGuard guard(4);
  auto normal = Resampled(src, 50, 40, rfLanczos3);
  SetBandThreadsFailForTests(true);
  auto inline_ = Resampled(src, 50, 40, rfLanczos3);
  SetBandThreadsFailForTests(false);
  EXPECT_EQ(AllBytes(*inline_), AllBytes(*normal));
}

TEST(ResampleFaults, StrongReductionKeepsTheColourInsteadOfBlack) {
  TVxBitmap src(3000, 2, vx24RGB);
  src.Fill(0x30C8F0);
  auto t = Resampled(src, 2, 1, rfTriangle);
  EXPECT_EQ(t->Pixels(0, 0), src.Pixels(0, 0));
  EXPECT_EQ(t->Pixels(1, 0), src.Pixels(0, 0));
}

TEST(ResampleFaults, ATargetThatCannotBeHadLeavesThePhoto) {
  TVxBitmap photo(100, 80, vx24RGB);
  FillPhoto(photo);
  std::vector<uint8_t> before = AllBytes(photo);
  auto proc = TImageProc::CreateFromBitmap(&photo);
  SetMaxImagePixels(100 * 80);
  for (TResampleFilter f : {rfLanczos3, rfBilinear, rfNone}) {
    proc->Resample(300, 240, f, false);
  }
  // The target fits but the intermediate image of the kernel passes does not.
  proc->Resample(60, 200, rfLanczos3, false);
  SetMaxImagePixels(kDefaultMaxImagePixels);
  EXPECT_EQ(std::make_pair(photo.Width(), photo.Height()), std::make_pair(100, 80));
  EXPECT_EQ(AllBytes(photo), before);
}

// Refuses the resamplers' working memory: all of it, or whatever passes Bytes.
class WorkMemoryRefused {
 public:
  explicit WorkMemoryRefused(uint64_t Bytes = 0) {
    platform::SetPixelAllocationHookForTests(
        [Bytes](uint64_t bytes, platform::PixelMemoryKind, platform::PixelMemoryUse use) {
          return use == platform::PixelMemoryUse::WorkBuffer && bytes > Bytes;
        });
  }
  ~WorkMemoryRefused() { platform::SetPixelAllocationHookForTests({}); }
  WorkMemoryRefused(const WorkMemoryRefused&) = delete;
  WorkMemoryRefused& operator=(const WorkMemoryRefused&) = delete;
};

// A photo of random pixels in a processor, with the bytes it starts with.
struct RandomPhoto {
  RandomPhoto(TVxPixelFormat Format, int W, int H, TResampleFilter Filter, int TargetW, int TargetH)
      : image(W, H, Format),
        trace("format " + std::to_string(Format) + " to " + std::to_string(TargetW) + "x" +
              std::to_string(TargetH) + " filter " + std::to_string(Filter)) {
    vxtest::FillRandom(image, 13);
    before = AllBytes(image);
    proc = TImageProc::CreateFromBitmap(&image);
  }
  bool Unchanged() const { return AllBytes(image) == before; }
  TVxBitmap image;
  std::string trace;
  std::vector<uint8_t> before;
  std::unique_ptr<TImageProc> proc;
};

// A side of INT_MAX pixels: the area path ended the process on a helper array it could not have, and the
// contributor passes overflowed an int (caught by the undefined-behaviour sanitizer). Working arrays above
// 1 GiB are refused here, so that a machine with room for them does not spend minutes filling 2^31 pixels:
// the photo stays as it was and the process goes on.
TEST(ResampleFaults, SidesOfIntMaxPixelsLeaveThePhotoAndTheProcess) {
  struct Case {
    TVxPixelFormat format;
    int w, h;
    TResampleFilter filter;
    bool inPlace;
  };
  const Case cases[] = {
      {vx24RGB, INT_MAX, 1, rfBilinear, true},   {vx24RGB, 1, INT_MAX, rfNearest, false},
      {vx24RGB, 1, INT_MAX, rfBilinear, true},   {vx24RGB, INT_MAX, 1, rfLanczos3, false},
      {vx24RGB, INT_MAX, 1, rfFastLinear, true}, {vx24RGB, INT_MAX, 1, rfNone, true},
      {vx16g, INT_MAX, 1, rfBicubic, true},      {vx8g, INT_MAX, 1, rfTriangle, true},
      {vx1g, INT_MAX, 1, rfProjectBW, true},     {vx1g, INT_MAX, 1, rfLanczos3, true},
  };
  // Targets that large go to a temporary file whose space is only reserved, so none of their 2^31
  // pixels is touched (a sanitizer's allocator would clear them all in memory).
  vxtest::TempDir tmp;
  TVxGlobalSettings& g = GetGlobalSettings();
  const std::string oldTemp = g.DefTempPath();
  g.SetDefTempPath(tmp.Path().string() + "/");
  g.SetDefMinFileSize(int64_t{1} << 24);
  for (const Case& c : cases) {
    RandomPhoto photo(c.format, 37, 23, c.filter, c.w, c.h);
    SCOPED_TRACE(photo.trace);
    {
      WorkMemoryRefused cap(uint64_t{1} << 30);
      TVxBitmap target;
      if (c.inPlace) {
        photo.proc->Resample(c.w, c.h, c.filter, false);
      } else {
        photo.proc->ResampleTo(target, c.w, c.h, c.filter, false);
      }
    }
    EXPECT_EQ(std::make_pair(photo.image.Width(), photo.image.Height()), std::make_pair(37, 23));
    EXPECT_TRUE(photo.Unchanged());
  }
  g.SetDefMinFileSize(-1);
  g.SetDefTempPath(oldTemp);
}

// Every path refuses when its working memory cannot be had, before the photo is touched, and works
// once it can.
TEST(ResampleFaults, EveryPathLeavesThePhotoWhenItsWorkingMemoryIsRefused) {
  struct Case {
    TVxPixelFormat format;
    int w, h;
    TResampleFilter filter;
  };
  const Case cases[] = {
      {vx24RGB, 90, 70, rfNone},     {vx24RGB, 90, 70, rfBilinear},   {vx24RGB, 25, 15, rfBilinear},
      {vx24RGB, 90, 15, rfBicubic},  {vx24RGB, 90, 70, rfFastLinear}, {vx24RGB, 25, 15, rfFastLinear},
      {vx24RGB, 90, 70, rfLanczos3}, {vx24RGB, 25, 15, rfProjectBW},  {vx8g, 90, 70, rfTriangle},
      {vx8g, 25, 70, rfFastLinear},  {vx8g, 25, 15, rfBicubic},       {vx16g, 90, 70, rfMitchell},
      {vx16g, 90, 70, rfBicubic},    {vx48RGB, 25, 70, rfBilinear},   {vx48RGB, 90, 70, rfLanczos3},
      {vx8p, 90, 70, rfLanczos3},    {vx1g, 25, 15, rfProjectWB},     {vx1g, 90, 70, rfFastLinear},
      {vx1g, 25, 15, rfFastLinear},  {vx1g, 90, 70, rfLanczos3},
  };
  CoresGuard cores(4);
  for (const Case& c : cases) {
    RandomPhoto photo(c.format, 60, 40, c.filter, c.w, c.h);
    SCOPED_TRACE(photo.trace);
    {
      WorkMemoryRefused refused;
      photo.proc->Resample(c.w, c.h, c.filter, false);
    }
    ASSERT_EQ(std::make_pair(photo.image.Width(), photo.image.Height()), std::make_pair(60, 40));
    EXPECT_TRUE(photo.Unchanged());
    photo.proc->Resample(c.w, c.h, c.filter, false);
    EXPECT_EQ(std::make_pair(photo.image.Width(), photo.image.Height()), std::make_pair(c.w, c.h));
  }
}

TEST(ResampleDispatch, FormatsAndAlphaFollowTheFilter) {
  // Bilinear on a palette image takes the default filter and gives 24 bits.
  TVxBitmap pal(30, 20, vx8p);
  vxtest::FillRandom(pal, 3);
  EXPECT_EQ(Resampled(pal, 15, 10, rfBilinear)->PixelFormat(), vx24RGB);
  // 1 bit: grey for the filters, 1 bit for the projections.
  TVxBitmap bw(30, 20, vx1g);
  vxtest::FillRandom(bw, 4);
  EXPECT_EQ(Resampled(bw, 15, 10, rfLanczos3)->PixelFormat(), vx24RGB);
  EXPECT_EQ(Resampled(bw, 45, 10, rfFastLinear)->PixelFormat(), vx24RGB);
  EXPECT_EQ(Resampled(bw, 15, 10, rfProjectBW)->PixelFormat(), vx1g);
  // Grey stays grey; 16-bit grey and 48-bit colour keep their depth on the area path.
  TVxBitmap g16(30, 20, vx16g);
  vxtest::FillRandom(g16, 6);
  EXPECT_EQ(Resampled(g16, 15, 10, rfBicubic)->PixelFormat(), vx16g);
  EXPECT_EQ(Resampled(g16, 45, 31, rfLanczos3)->PixelFormat(), vx16g);
  TVxBitmap c48(30, 20, vx48RGB);
  vxtest::FillRandom(c48, 6);
  EXPECT_EQ(Resampled(c48, 45, 31, rfBicubic)->PixelFormat(), vx48RGB);
  // The alpha channel follows the image with the same filter.
  TVxBitmap src(40, 40, vx24RGB);
  FillPhoto(src);
  TVxBitmap* a = src.AlphaChannel();
  a->Fill(0);
  a->FillRect(0, 0, 19, 39, 255);
  auto t = Resampled(src, 20, 20, rfLanczos3);
  ASSERT_TRUE(t->HasAlphaChannel());
  EXPECT_EQ(t->AlphaChannel()->Pixels_vx8(2, 5), 255);
  EXPECT_EQ(t->AlphaChannel()->Pixels_vx8(17, 5), 0);
}

TEST(ResampleDispatch, BicubicStaysInRangeAtHardEdges) {
  // A step enlarged overshoots on both sides; out of range it would wrap round and break the rise.
  TVxBitmap g(8, 2, vx16g);
  TVxBitmap c(8, 2, vx24RGB);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      g.SetPixels_vx16g(x, y, x < 4 ? 0 : 65535);
      c.SetPixels_vx24RGB(x, y, x < 4 ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
    }
  }
  for (auto [w, h] : {std::make_pair(29, 2), std::make_pair(29, 7)}) {
    auto tg = Resampled(g, w, h, rfBicubic);
    auto tc = Resampled(c, w, h, rfBicubic);
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(tg->Pixels_vx16g(0, y), 0);
      EXPECT_EQ(tg->Pixels_vx16g(w - 1, y), 65535);
      EXPECT_EQ(tc->Pixels_vx24RGB(w - 1, y).g, 255);
      for (int x = 1; x < w; ++x) {
        EXPECT_GE(tg->Pixels_vx16g(x, y), tg->Pixels_vx16g(x - 1, y)) << x << "," << y;
        EXPECT_GE(tc->Pixels_vx24RGB(x, y).g, tc->Pixels_vx24RGB(x - 1, y).g) << x << "," << y;
      }
    }
  }
}

}  // namespace
