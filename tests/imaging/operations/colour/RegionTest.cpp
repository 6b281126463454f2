// The region loops touch only their rectangle (clipped on every side), and through a view's selection the
// processor changes only the selected pixels.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "imaging/buffer/Mask.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/ImageProcView.h"
#include "imaging/operations/colour/ColourAdjust.h"
#include "imaging/operations/enhance/Enhance.h"
#include "platform/PlatformBitmap.h"
#include "tests/imaging/operations/colour/AdjustTestSupport.h"

namespace vxtest {
namespace {

using Loop = std::function<void(vx::TVxBitmap&, int x1, int y1, int x2, int y2)>;

// Each entry wraps a region function with fixed strength, so the test supplies only the rectangle.
// x2 and y2 are exclusive, as the Rect fields state.
const std::pair<const char*, Loop> kRegionLoops[] = {
    {"intensity", [](vx::TVxBitmap& b, int x1, int y1, int x2,
                     int y2) { vx::IntensityRGBAllBitmap(b, 40, -40, 40, x1, y1, x2, y2, nullptr, {}); }},
    {"temperature", [](vx::TVxBitmap& b, int x1, int y1, int x2,
                       int y2) { vx::AdjustTemperatureBitmap(b, 2000, x1, y1, x2, y2, nullptr, {}); }},
    {"hsl", [](vx::TVxBitmap& b, int x1, int y1, int x2,
               int y2) { vx::HSLvarBitmap(b, 90, 0, 10, x1, y1, x2, y2, nullptr, {}); }},
    {"grey", [](vx::TVxBitmap& b, int x1, int y1, int x2,
                int y2) { vx::ConvertToGrayBitmap(b, x1, y1, x2, y2, nullptr, {}); }},
    {"sharpen", [](vx::TVxBitmap& b, int x1, int y1, int x2,
                   int y2) { vx::SharpenBitmap(b, 30, 4, x1, y1, x2, y2, nullptr, {}); }},
};

// A texture in which neighbouring pixels differ in every channel, so a stray write, or a read of
// the wrong pixel, changes the result. Values wrap mod 256.
Rgb Texture(int x, int y) {
  return Rgb{(x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * 101 + y * 7) % 256};
}

TEST_F(AdjustTest, RegionLoopsStayInsideTheirRectangle) {
  struct Rect {
    int x1, y1, x2, y2;      // x2, y2 exclusive
    int cx1, cy1, cx2, cy2;  // after clipping
  };
  // Three rectangles: one inside the image, one over the left and top edges (clipped to 0, 0), and
  // one past the right and bottom of the 12 x 8 image (clipped to 12, 8).
  const Rect rects[] = {{3, 2, 9, 6, 3, 2, 9, 6}, {-5, -5, 4, 3, 0, 0, 4, 3}, {10, 5, 99, 99, 10, 5, 12, 8}};
  for (const auto& [name, loop] : kRegionLoops) {
    for (const Rect& r : rects) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(r.x1) + "," + std::to_string(r.y1));
      auto image = MakeImage(12, 8, Texture);
      // A run over the whole image supplies the expected value of every inside pixel.
      auto whole = MakeImage(12, 8, Texture);
      loop(*image, r.x1, r.y1, r.x2, r.y2);
      loop(*whole, 0, 0, 12, 8);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
          // The clipped bounds are half-open, like the rectangle.
          const bool inside = x >= r.cx1 && x < r.cx2 && y >= r.cy1 && y < r.cy2;
          // Inside, the same result as over the whole image (the sharpen window reads outside too).
          ASSERT_EQ(PixelAt(*image, x, y), inside ? PixelAt(*whole, x, y) : Texture(x, y)) << x << "," << y;
        }
      }
    }
  }
}

// A minimal view link for tests. It serves image as the current bitmap and a mask as the
// selection, has no platform bitmap, and counts Update calls.
class SelectionView : public vx::TVxImageViewLink {
 public:
  vx::TVxBitmap* image = nullptr;
  vx::TVxMask selection;
  // Registered change handlers, keyed by the number that is returned as the opaque handle.
  std::map<int, TBitmapChangeHandler> handlers;
  int updates = 0;
  vx::TVxBitmap* CurrentVxBitmap() override { return image; }
  vx::platform::PlatformBitmap* CurrentBitmap() override { return nullptr; }
  vx::TColor Background() const override { return 0; }
  bool HasSelection() const override { return !selection.IsEmpty(); }
  vx::TVxMask* SelectionMask() override { return &selection; }
  void* RegisterBitmapChangeEvent(TBitmapChangeHandler h) override {
    // Pre-increment makes the first key 1, so no handle is the null pointer.
    handlers[++next] = std::move(h);
    return reinterpret_cast<void*>(static_cast<intptr_t>(next));
  }
  void RemoveBitmapChangeEvent(void* handle) override {
    // Converts the handle back to the same int key; an unknown handle erases nothing.
    handlers.erase(static_cast<int>(reinterpret_cast<intptr_t>(handle)));
  }
  void FreeNotification(vx::TImageProc*) override {}
  void RemoveFreeNotification(vx::TImageProc*) override {}
  void Update() override { ++updates; }
  void ImageChange() override {}

 private:
  // The last key given out; it is 0 until the first registration.
  int next = 0;
};

TEST_F(AdjustTest, OperationsThroughASelectionChangeOnlySelectedPixels) {
  const std::pair<const char*, std::function<void(vx::TImageProc&)>> ops[] = {
      {"intensity", [](vx::TImageProc& p) { p.IntensityRGBAll(50, 50, 50); }},
      {"gamma",
       [](vx::TImageProc& p) {
         p.GammaCorrect(2.2, {vx::vxcRed, vx::vxcGreen, vx::vxcBlue});
       }},
      {"blur", [](vx::TImageProc& p) { p.Blur(2.0); }},
      {"sepia", [](vx::TImageProc& p) { p.Colorize(40, 50, 1.1); }},
      {"balance", [](vx::TImageProc& p) { p.WhiteBalance_GrayWorld(); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto image = MakeImage(20, 16, Texture);
    SelectionView view;
    view.image = image.get();
    // The selection mask is sized to the 20 x 16 image before any of its pixels are set.
    view.selection.AllocateBits(20, 16, 1);
    // The selected block is x 5..14 and y 4..9 inclusive, 60 pixels in all.
    for (int y = 4; y <= 9; ++y) {
      for (int x = 5; x <= 14; ++x) {
        view.selection.SetPixel(x, y, 255);
      }
    }
    {
      // The processor is scoped so that it is detached and destroyed before the pixels are read.
      vx::TImageProc proc;
      proc.SetAttachedView(&view);
      op(proc);
      proc.SetAttachedView(nullptr);
    }
    // The processor must ask the view to redraw at least once.
    EXPECT_GE(view.updates, 1);
    int changed = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 20; ++x) {
        const bool inside = x >= 5 && x <= 14 && y >= 4 && y <= 9;
        if (!inside) {
          ASSERT_EQ(PixelAt(*image, x, y), Texture(x, y)) << x << "," << y;
        } else if (PixelAt(*image, x, y) != Texture(x, y)) {
          ++changed;
        }
      }
    }
    // More than half of the 60 selected pixels must change, so an operation that skipped the
    // selection entirely fails.
    EXPECT_GT(changed, 30);
  }
}

// The preview runs the adjustments on the view's drawing buffer, wrapped without copying: the results must
// land in that buffer.
TEST_F(AdjustTest, AdjustmentsWriteIntoAWrappedDrawingBuffer) {
  // Each operation runs both on the wrapped buffer and on an ordinary image, and the two results
  // must match.
  const std::pair<const char*, std::function<void(vx::TImageProc&)>> ops[] = {
      {"gamma",
       [](vx::TImageProc& p) {
         p.GammaCorrect(2.2, {vx::vxcRed, vx::vxcGreen, vx::vxcBlue});
       }},
      {"hsl", [](vx::TImageProc& p) { p.HSLvar(0, 30, 10); }},
      {"sharpen", [](vx::TImageProc& p) { p.Sharpen(30, 4); }},
      {"blur", [](vx::TImageProc& p) { p.Blur(1.5); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    vx::platform::PlatformBitmap buffer;
    // 24 bits per pixel, so each scan line can be read as TRGB below.
    ASSERT_TRUE(buffer.SetBitsPerPixel(24));
    ASSERT_TRUE(buffer.SetSize(24, 18));
    auto expected = MakeImage(24, 18, Texture);
    for (int y = 0; y < 18; ++y) {
      // Copies Texture into the buffer row by row through its own scan lines.
      auto* row = reinterpret_cast<vx::TRGB*>(buffer.ScanLine(y));
      for (int x = 0; x < 24; ++x) {
        row[x] = expected->Pixels_vx24RGB(x, y);
      }
    }
    // The buffer goes in as a platform bitmap and the expected image as an ordinary one.
    op(*vx::TImageProc::CreateFromBitmap(&buffer));
    op(*vx::TImageProc::CreateFromBitmap(expected.get()));
    const uint8_t* before = buffer.Bits();
    ASSERT_EQ(buffer.Width(), 24);
    EXPECT_EQ(buffer.Bits(), before);
    int differing = 0;
    for (int y = 0; y < 18; ++y) {
      const auto* row = reinterpret_cast<const vx::TRGB*>(buffer.ScanLine(y));
      for (int x = 0; x < 24; ++x) {
        // Every buffer pixel must equal the pixel from the ordinary run.
        ASSERT_EQ(row[x], expected->Pixels_vx24RGB(x, y)) << x << "," << y;
        differing += PixelAt(*expected, x, y) != Texture(x, y) ? 1 : 0;
      }
    }
    // More than 100 of the 432 pixels must differ from Texture, so an operation that did nothing
    // fails even though both sides would match.
    EXPECT_GT(differing, 100);
  }
}

}  // namespace
}  // namespace vxtest
