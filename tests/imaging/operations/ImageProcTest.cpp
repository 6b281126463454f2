// The image processor frame: format rules, protocol with a fake view, progress and undo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/ImageProcNumeric.h"
#include "imaging/operations/ImageProcProgress.h"
#include "imaging/operations/OperationRows.h"
#include "platform/PixelAllocator.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;

class ImageProcTest : public ::testing::Test {
 protected:
  // The trailing slash is added by hand because the path object's string does not end in a
  // separator. Temporary copies such as undo images go into this per-test folder, and TearDown
  // destroys the singleton so nothing built up here reaches the next test.
  void SetUp() override { GetGlobalSettings().SetDefTempPath(tmp_.Path().string() + "/"); }
  void TearDown() override { DestroySingletonInstance(); }
  TempDir tmp_;
};

// A view as the GUI will provide it, recording what the processor asks of it.
class FakeView : public TVxImageViewLink {
 public:
  // Returned by CurrentVxBitmap only while useVx is true; otherwise the processor has to work
  // through platformBitmap.
  TVxBitmap image;
  platform::PlatformBitmap* platformBitmap = nullptr;
  bool useVx = true;
  TVxMask selection;
  bool hasSelection = false;
  // Registered change handlers keyed by the id handed out as their handle, so removal by handle
  // finds the same entry.
  std::map<int, TBitmapChangeHandler> handlers;
  // Processors asking to be told when this view is destroyed; the destructor notifies each with
  // opRemove.
  std::vector<TImageProc*> notify;
  // Counts of Update and ImageChange calls, which the tests compare against one finished
  // operation.
  int updates = 0;
  int changes = 0;

  ~FakeView() override {
    // Handlers unregister themselves while being called.
    auto calling = handlers;
    for (auto& [id, h] : calling) {
      h(true);
    }
    // The loop runs over a copy because a processor told of its removal may take itself out of
    // notify while the loop is running.
    for (TImageProc* p : std::vector<TImageProc*>(notify)) {
      p->Notification(this, opRemove);
    }
  }
  TVxBitmap* CurrentVxBitmap() override { return useVx ? &image : nullptr; }
  platform::PlatformBitmap* CurrentBitmap() override { return platformBitmap; }
  TColor Background() const override { return 0x123456; }
  bool HasSelection() const override { return hasSelection; }
  TVxMask* SelectionMask() override { return &selection; }
  void* RegisterBitmapChangeEvent(TBitmapChangeHandler h) override {
    // Ids start at 1 (next begins at 0 and is pre-incremented), so a returned handle is never
    // null.
    handlers[++next] = std::move(h);
    return reinterpret_cast<void*>(static_cast<intptr_t>(next));
  }
  void RemoveBitmapChangeEvent(void* handle) override {
    // The handle is turned back into the id; an unknown handle erases nothing.
    handlers.erase(static_cast<int>(reinterpret_cast<intptr_t>(handle)));
  }
  void FreeNotification(TImageProc* p) override { notify.push_back(p); }
  // std::erase removes every occurrence of p, so a processor registered twice is still fully
  // dropped.
  void RemoveFreeNotification(TImageProc* p) override { std::erase(notify, p); }
  void Update() override { ++updates; }
  void ImageChange() override { ++changes; }

 private:
  int next = 0;
};

// An operation written the way every colour operation is: protocol, per-row loop, progress, end notice.
void Invert(TImageProc& proc) {
  int x1, y1, x2, y2;
  TVxBitmap* bitmap = nullptr;
  TVxMask* mask = nullptr;
  // Returns false when the image's format is not allowed and cannot be converted. In that case
  // nothing is written and no progress or finish notice is sent. On success it fills in the
  // rectangle, bitmap and mask to work on.
  if (!proc.BeginImageProcessing({vx24RGB}, x1, y1, x2, y2, "Invert", bitmap, mask)) {
    return;
  }
  TRowRegion span(bitmap->Width(), bitmap->Height(), x1, y1, x2, y2);
  TVxRowProgress progress(span.y1, span.lastRow, &proc, proc.OnProgress());
  for (int y = span.y1; y <= span.lastRow; ++y) {
    uint8_t* row = bitmap->GetScanLine(y);
    // Three bytes per pixel, since only vx24RGB is allowed. Every byte in the span is inverted,
    // yet the selection test expects unselected pixels unchanged, so the mask takes effect in the
    // end calls after the loop.
    for (int x = span.x1 * 3; x < (span.lastCol + 1) * 3; ++x) {
      row[x] = static_cast<uint8_t>(255 - row[x]);
    }
    progress.RowDone(y);
  }
  // EndImageProcessing comes before DoFinishWork: the finish handler in the progress test expects
  // the final 100 to have been reported already.
  proc.EndImageProcessing(bitmap, mask);
  proc.DoFinishWork();
}

// Every byte of each row, padding included, gets y*40+i*7 truncated to a byte, so rows differ from
// one another. The ASSERT returns only from this helper on a failed allocation.
void Pattern(TVxBitmap& b, int w, int h, TVxPixelFormat f = vx24RGB) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  for (int y = 0; y < h; ++y) {
    for (int64_t i = 0; i < b.Rowlen(); ++i) {
      b.GetScanLine(y)[i] = static_cast<uint8_t>(y * 40 + i * 7);
    }
  }
}

std::vector<uint8_t> Pixels(const TVxBitmap& b) {
  std::vector<uint8_t> out;
  // Only the bytes the pixels occupy, leaving out row padding. Example: width 5 at 24 bits gives
  // (120+7)/8 = 15 bytes; width 3 at 1 bit gives 1 byte.
  int64_t used = (int64_t{b.Width()} * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);  // one call: under file storage each call remaps
    out.insert(out.end(), row, row + used);
  }
  return out;
}

TEST_F(ImageProcTest, ProgressSequenceAndEndNoticeOnAView) {
  FakeView view;
  Pattern(view.image, 3, 10);
  TImageProc proc;
  proc.SetAttachedView(&view);
  EXPECT_EQ(proc.AttachedVxBitmap(), &view.image);
  EXPECT_EQ(proc.GetBackground(), 0x123456);
  std::vector<int> seen;
  int finished = 0;
  proc.SetOnProgress([&](void* sender, int per) {
    EXPECT_EQ(sender, &proc);
    seen.push_back(per);
  });
  proc.SetOnFinishWork([&](void* sender) {
    EXPECT_EQ(sender, &proc);
    EXPECT_EQ(seen.back(), 100);
    ++finished;
  });
  Invert(proc);
  // Ten rows give values matching (y+1)*105/10 truncated: row 0 gives 10, row 4 gives 52, row 9
  // gives 105. The trailing 100 is reported after the loop.
  EXPECT_EQ(seen, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105, 100}));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(view.updates, 1);
  EXPECT_EQ(view.changes, 1);
  // Pattern byte (0,0) is 0, so after inversion it reads 255.
  EXPECT_EQ(view.image.GetScanLine(0)[0], 255);
}

TEST_F(ImageProcTest, FormatRulesConvertOrRefuse) {
  // An operation allowing only vx24RGB converts a grey image, which stays converted.
  TVxBitmap grey;
  Pattern(grey, 4, 3, vx8g);
  // The grey byte at row 1, column 2 is 40+14 = 54. After conversion, pixel 2 starts at byte 6
  // with equal channels, so byte 6 must read 201.
  uint8_t first = grey.GetScanLine(1)[2];
  auto proc = TImageProc::CreateFromBitmap(&grey);
  Invert(*proc);
  ASSERT_EQ(grey.PixelFormat(), vx24RGB);
  EXPECT_EQ(grey.GetScanLine(1)[6], 255 - first);

  // With automatic conversion off: no change and no notice at all.
  TVxBitmap other;
  Pattern(other, 4, 3, vx8g);
  std::vector<uint8_t> before = Pixels(other);
  auto strict = TImageProc::CreateFromBitmap(&other);
  // With conversion off, BeginImageProcessing refuses the grey image, so Invert returns before
  // touching pixels or sending any notice.
  strict->SetAutoConvertFormat(false);
  int events = 0;
  strict->SetOnProgress([&](void*, int) { ++events; });
  strict->SetOnFinishWork([&](void*) { ++events; });
  Invert(*strict);
  EXPECT_EQ(other.PixelFormat(), vx8g);
  EXPECT_EQ(Pixels(other), before);
  EXPECT_EQ(events, 0);

  // The preference rows, then the walk from vx32RGB downwards.
  struct Case {
    TVxPixelFormat from;
    TVxPixelFormatSet allowed;
    TVxPixelFormat to;
  };
  const Case cases[] = {
      {vx16g, {vx8g, vx24RGB}, vx8g},
      {vx24RGB, {vx8g, vx48RGB}, vx48RGB},
      {vx32f, {vx24RGB, vx8g}, vx8g},
      {vx32RGB, {vx16g}, vx16g},
      {vx1g, {vx8p}, vx8p},
      {vx8p, {vx8g, vxCIELab}, vxCIELab},
      {vxCMYK, {vx32RGB, vx8g}, vx8g},
      {vx48RGB, {vx32f}, vx32f},
      {vx8g, {}, vx8g},
  };
  for (const Case& c : cases) {
    TVxBitmap b;
    Pattern(b, 3, 2, c.from);
    auto p = TImageProc::CreateFromBitmap(&b);
    // CheckAttachedBitmap converts the attached image in place and returns true in every row of
    // the table. With an empty allowed set the format is left as it was.
    EXPECT_TRUE(p->CheckAttachedBitmap(c.allowed));
    EXPECT_EQ(b.PixelFormat(), c.to) << c.from;
  }
  TImageProc none;
  none.SetAttachedVxBitmap(nullptr);
  // With no bitmap attached, the check fails even for an empty set.
  EXPECT_FALSE(none.CheckAttachedBitmap({}));
}

TEST_F(ImageProcTest, UndoKeepsCopiesInTemporaryFilesAndRestoresExactPixels) {
  TVxBitmap image;
  Pattern(image, 5, 4);
  std::vector<uint8_t> original = Pixels(image);
  int owner = 0;
  // Constructed with an owner, the processor saves undo automatically, unlike processors made by
  // CreateFromBitmap.
  TImageProc proc(&owner);
  EXPECT_TRUE(proc.AutoUndo());
  proc.SetAttachedVxBitmap(&image);
  std::vector<TVxUndoSource> saved;
  proc.SetOnSaveUndo([&](void*, TVxUndoSource s) { saved.push_back(s); });
  // The copy goes to a temporary file: no pixel memory is taken for it.
  uint64_t memory = platform::PixelMemoryInUse();
  Invert(proc);
  EXPECT_EQ(platform::PixelMemoryInUse(), memory);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(saved, std::vector<TVxUndoSource>{vxuImage});
  EXPECT_EQ(proc.GetUndoCaptions(0), "Invert");
  EXPECT_NE(Pixels(image), original);
  // Undo restores the exact bytes and moves the step to the redo side, so the undo count drops to
  // 0 and CanRedo becomes true.
  proc.Undo();
  EXPECT_EQ(Pixels(image), original);
  EXPECT_EQ(proc.UndoCount(), 0);
  ASSERT_TRUE(proc.CanRedo());
  proc.Redo();
  EXPECT_NE(Pixels(image), original);
  proc.Undo();
  EXPECT_EQ(Pixels(image), original);

  // At most UndoLimit copies, oldest dropped first.
  proc.ClearAllRedo();
  Invert(proc);
  Invert(proc);
  Invert(proc);
  // With the default limit, three operations leave only one undo step.
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.SetUndoLimit(3);
  proc.ClearAllUndo();
  std::vector<uint8_t> before = Pixels(image);
  Invert(proc);
  Invert(proc);
  Invert(proc);
  // Three inversions is an odd number, so the image differs from before.
  EXPECT_EQ(proc.UndoCount(), 3);
  EXPECT_NE(Pixels(image), before);
  // Index 2 is the oldest: the image before the first of the three.
  proc.UndoAt(2);
  EXPECT_EQ(Pixels(image), before);
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST_F(ImageProcTest, WorkersAndTinyImagesSaveNoUndo) {
  TVxBitmap image;
  Pattern(image, 5, 4);
  {
    auto worker = TImageProc::CreateFromBitmap(&image);
    // A processor made by CreateFromBitmap keeps no undo; destroying it leaves the caller's image
    // with the single inversion applied.
    EXPECT_FALSE(worker->AutoUndo());
    Invert(*worker);
    EXPECT_EQ(worker->UndoCount(), 0);
  }
  // The processor is gone; the image is intact.
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.GetScanLine(0)[0], 255);

  TVxBitmap tiny;
  Pattern(tiny, 1, 5);
  int owner = 0;
  TImageProc proc(&owner);
  proc.SetAttachedVxBitmap(&tiny);
  // A one-pixel-wide image is inverted but no undo is saved for it, even though AutoUndo is on.
  Invert(proc);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(tiny.GetScanLine(0)[0], 255);
  // A limit of 0 stops undo saving for a normal-sized image too.
  proc.SetUndoLimit(0);
  proc.SetAttachedVxBitmap(&image);
  Invert(proc);
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST_F(ImageProcTest, SelectionMaskLimitsTheOperation) {
  FakeView view;
  Pattern(view.image, 6, 5);
  std::vector<uint8_t> before = Pixels(view.image);
  view.selection.AllocateBits(6, 5, 1);
  view.selection.SetPixel(2, 1, 255);
  view.selection.SetPixel(4, 3, 255);
  view.hasSelection = true;
  TImageProc proc;
  proc.SetAttachedView(&view);
  int x1, y1, x2, y2;
  TVxMask* mask = nullptr;
  // The box spans the selected pixels (2,1) and (4,3); x2 and y2 come back as 5 and 4, one past
  // the last selected column and row.
  proc.GetReSel(x1, y1, x2, y2, mask);
  EXPECT_EQ(mask, &view.selection);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{2, 1, 5, 4}));
  Invert(proc);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      bool selected = (x == 2 && y == 1) || (x == 4 && y == 3);
      for (int c = 0; c < 3; ++c) {
        // Row stride in before is 18 bytes (6 pixels times 3), because Pixels drops row padding.
        uint8_t was = before[static_cast<size_t>(y * 18 + x * 3 + c)];
        EXPECT_EQ(view.image.GetScanLine(y)[x * 3 + c], selected ? 255 - was : was) << x << "," << y;
      }
    }
  }
}

TEST_F(ImageProcTest, PlatformBitmapIsWorkedOnInPlace) {
  platform::PlatformBitmap bm;
  ASSERT_TRUE(bm.SetBitsPerPixel(32));
  ASSERT_TRUE(bm.SetSize(3, 2));
  // Byte 10 inverts to 245, which is checked after the conversion to 24 bits.
  bm.ScanLine(0)[0] = 10;
  auto proc = TImageProc::CreateFromBitmap(&bm);
  EXPECT_EQ(proc->AttachedBitmap(), &bm);
  Invert(*proc);
  // Allowed only vx24RGB: the caller's bitmap became 24 bits and holds the result.
  EXPECT_EQ(bm.BitsPerPixel(), 24);
  EXPECT_EQ(bm.ScanLine(0)[0], 245);
  EXPECT_FALSE(proc->AttachedVxBitmap()->HasAlphaChannel());
  // An operation that gives the image a new size: the caller's bitmap takes the result.
  TVxBitmap* image = proc->AttachedVxBitmap();
  // Reallocating the wrapped image stands in for an operation that resizes. Update is what copies
  // the new size and format into the caller's platform bitmap.
  ASSERT_TRUE(image->Allocate(4, 3, vx8g));
  for (int y = 0; y < 3; ++y) {
    std::memset(image->GetScanLine(y), 40 + y, 4);
  }
  proc->Update();
  EXPECT_EQ(bm.Width(), 4);
  EXPECT_EQ(bm.Height(), 3);
  EXPECT_EQ(bm.BitsPerPixel(), 8);
  EXPECT_EQ(bm.ScanLine(2)[3], 42);
  // After the update both objects share the same scanline memory rather than holding separate
  // copies.
  EXPECT_EQ(proc->AttachedVxBitmap()->GetScanLine(0), bm.ScanLine(0));
  // Wrapped again, an 8-bit bitmap reads as indexed; its palette is the grey ramp.
  EXPECT_EQ(proc->AttachedVxBitmap()->PixelFormat(), vx8p);
  EXPECT_EQ(proc->AttachedVxBitmap()->GetPalette(42), (TRGB{42, 42, 42}));
  // Destroying the processor leaves the platform bitmap with its new size.
  proc.reset();
  EXPECT_EQ(bm.Width(), 4);
}

TEST_F(ImageProcTest, ViewChangesAndRemoval) {
  auto view = std::make_unique<FakeView>();
  Pattern(view->image, 3, 3);
  TImageProc proc;
  proc.SetAttachedView(view.get());
  // Attaching a view registers exactly one change handler on it.
  EXPECT_EQ(view->handlers.size(), 1u);
  // A view showing a platform bitmap only: the processor wraps it.
  platform::PlatformBitmap bm;
  ASSERT_TRUE(bm.SetBitsPerPixel(24));
  ASSERT_TRUE(bm.SetSize(2, 2));
  FakeView plain;
  plain.useVx = false;
  plain.platformBitmap = &bm;
  TImageProc wrapped;
  wrapped.SetAttachedView(&plain);
  EXPECT_EQ(wrapped.AttachedBitmap(), &bm);
  EXPECT_EQ(wrapped.AttachedVxBitmap()->GetScanLine(0), bm.ScanLine(0));
  // Attaching a bitmap drops the view and its handler.
  TVxBitmap mine;
  Pattern(mine, 2, 2);
  // Attaching a bitmap directly unregisters the handler and the free notification from the
  // previous view.
  wrapped.SetAttachedVxBitmap(&mine);
  EXPECT_EQ(wrapped.AttachedView(), nullptr);
  EXPECT_TRUE(plain.handlers.empty());
  EXPECT_TRUE(plain.notify.empty());
  // The view goes away while attached: the processor lets go and stays usable.
  view.reset();
  EXPECT_EQ(proc.AttachedView(), nullptr);
  ASSERT_NE(proc.AttachedVxBitmap(), nullptr);
  EXPECT_TRUE(proc.AttachedVxBitmap()->IsEmpty());
  Invert(proc);
}

TEST_F(ImageProcTest, NumericHelpers) {
  EXPECT_EQ(CeilToInt(1.2L), 2);
  EXPECT_EQ(CeilToInt(-1.2L), -1);
  EXPECT_EQ(CeilToInt(2.0L), 2);
  EXPECT_EQ(FloorToInt(-1.2L), -2);
  EXPECT_EQ(FloorToInt(1.7L), 1);
  EXPECT_EQ(FloorToInt(-3.0L), -3);
  // Values beyond int range saturate to INT_MAX.
  EXPECT_EQ(CeilToInt(1e30L), INT_MAX);
  // The lowest and third bytes swap: 0x112233 becomes 0x332211.
  EXPECT_EQ(TRGBToColor(0x00112233u), 0x00332211u);
  TRGB c = MakeRGB(1, 2, 3);
  EXPECT_EQ(c.r, 1);
  EXPECT_EQ(c.b, 3);
  // For this tie of zeros, MinDouble returns positive zero.
  EXPECT_FALSE(std::signbit(MinDouble(0.0, -0.0)));
  EXPECT_EQ(MaxDouble(1.5, 2.5), 2.5);
  EXPECT_EQ(IntMin(3, -4), -4);
  EXPECT_EQ(IntMax(3, -4), 3);
  // Both operands are 64-bit, so 1<<40 is compared without truncation.
  EXPECT_EQ(Min64(5, 1ull << 40), 5u);
  EXPECT_EQ(ClampInt(5, 0, 3), 3);
  EXPECT_EQ(ClampInt(-1, 0, 3), 0);
  // ClampWord limits values to 0 .. 65535.
  EXPECT_EQ(ClampWord(70000), 65535);
  EXPECT_EQ(ClampWord(-3), 0);
  EXPECT_EQ(ClampByte(int64_t{300}), 255);
}

}  // namespace
}  // namespace vxtest
