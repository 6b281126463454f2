// The photo view on the offscreen platform: layers against the renderer, dragging, the back-buffer
// hook, zoom edge cases, taking over layer 0, and a photo in temporary-file storage.
#include "views/ImageView.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "imaging/operations/render/Render.h"
#include "tests/views/ImageViewTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;
using vx::views::ImageView;
using vx::views::TVxLayerEvent;

class ImageViewTest : public ImageViewFixture {
 protected:
  // A top-level view whose viewport is exactly W x H.
  void Show(ImageView& View, int W, int H) {
    View.resize(W, H);
    View.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&View, vxtest::kWallBackstopMs));
    ASSERT_EQ(View.viewport()->size(), QSize(W, H));
  }
  static QImage Screen(ImageView& View) { return View.viewport()->grab().toImage(); }
};

TRGB PhotoColour(int x, int y) {
  return TRGB{static_cast<uint8_t>((x + y) % 256), static_cast<uint8_t>(y * 3 % 256),
              static_cast<uint8_t>(x * 2 % 256)};
}

// Each row: a 50 x 20 layer with its own alpha at (10, 10) over a 120 x 80 photo at 100 %. What reaches
// the screen equals the renderer's result over a copy of the same photo, computed apart.
TEST_F(ImageViewTest, LayersOnScreenMatchTheRenderer) {
  struct Row {
    const char* name;
    TVxRenderOperation op;
    int transparency;
    bool visible;
  };
  const Row rows[] = {
      {"normal at 128", vxlNormal, 128, true},
      {"multiply", vxlMul, 255, true},
      {"hidden", vxlNormal, 255, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImageView view;
    Show(view, 120, 80);
    TVxBitmap photo;
    MakePicture(photo, 120, 80, PhotoColour);
    TVxBitmap expected;
    expected.Assign(photo);
    view.SetLayer0Bitmap(photo);
    view.SetZoom(100);

    const int index = view.AppendLayer();
    ASSERT_EQ(index, 1);
    vx::views::TVxImageLayer& layer = view.Layer(index);
    MakePicture(layer.Bitmap(), 50, 20, [](int x, int y) {
      return TRGB{static_cast<uint8_t>(200 - x), static_cast<uint8_t>(40 + y * 5),
                  static_cast<uint8_t>(x * 5)};
    });
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 50; ++x) {
        layer.Bitmap().SetAlpha(x, y, static_cast<uint8_t>(x < 5 ? 0 : (x * 37 + y * 11) % 256));
      }
    }
    layer.SetPos(10, 10);
    layer.SetRenderOperation(row.op);
    layer.SetTransparency(row.transparency);
    layer.SetVisible(row.visible);
    view.Update();

    if (row.visible) {
      RenderToTVxBitmapEx(layer.Bitmap(), expected, 10, 10, 50, 20, 0, 0, 50, 20, row.transparency, rfNone,
                          row.op, 1.0);
    }
    const QImage screen = Screen(view);
    int differing = 0;
    int changed = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 120; ++x) {
        const TRGB want = expected.Pixels_vx24RGB(x, y);
        if (!(At(screen, x, y) == want) && ++differing < 5) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << Text(At(screen, x, y)) << " want " << Text(want);
        }
        changed += want == PhotoColour(x, y) ? 0 : 1;
      }
    }
    EXPECT_EQ(differing, 0);
    if (row.visible) {
      EXPECT_GT(changed, 500) << "the layer must show";
    } else {
      EXPECT_EQ(changed, 0);
    }

    // At 50 % the photo is centred at (30, 20) and the layer covers (35, 25) .. (59, 34) of the screen,
    // drawn by the zoom filter over what the view shows without it.
    for (TResampleFilter filter : {rfNone, rfTriangle}) {
      SCOPED_TRACE(filter == rfNone ? "50 %, nearest" : "50 %, triangle");
      view.SetZoomFilter(filter);
      view.SetDelayZoomFilter(false);
      view.SetZoom(50);
      layer.SetVisible(false);
      const QImage under = view.RenderToImage();
      layer.SetVisible(row.visible);
      TVxBitmap half;
      MakePicture(half, 120, 80, [&](int x, int y) { return At(under, x, y); });
      if (row.visible) {
        RenderToTVxBitmapEx(layer.Bitmap(), half, 35, 25, 25, 10, 0, 0, 50, 20, row.transparency, filter,
                            row.op, 1.0);
      }
      const QImage shown = Screen(view);
      int wrong = 0;
      for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 120; ++x) {
          wrong += At(shown, x, y) == half.Pixels_vx24RGB(x, y) ? 0 : 1;
        }
      }
      EXPECT_EQ(wrong, 0);
      view.SetZoom(100);
    }
  }
}

struct Recorded {
  int layer;
  TVxLayerEvent event;
};

// At 50 %, a press on a layer and a 30-pixel move in three steps moves it 60 photo pixels: selected,
// three moving events, one moved at the release. A press on the photo beside it scrolls the view
// and leaves the layer where it was.
TEST_F(ImageViewTest, DragAtHalfZoomMovesLayersOrScrolls) {
  ImageView view;
  Show(view, 200, 150);
  TVxBitmap photo;
  MakePicture(photo, 800, 600, PhotoColour);
  view.SetLayer0Bitmap(photo);
  view.SetZoom(50);
  view.SetViewXY(0, 0);
  const int index = view.AppendLayer();
  MakePicture(view.Layer(index).Bitmap(), 40, 40, [](int, int) { return TRGB{0, 0, 255}; });
  view.Layer(index).SetPos(100, 100);
  std::vector<Recorded> events;
  view.SetOnLayerNotify([&](ImageView* Sender, int Layer, TVxLayerEvent Event) {
    EXPECT_EQ(Sender, &view);
    events.push_back({Layer, Event});
  });

  QWidget* vp = view.viewport();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
  EXPECT_EQ(vp->cursor().shape(), Qt::ClosedHandCursor);
  for (int x : {70, 80, 90}) {
    QTest::mouseMove(vp, QPoint(x, 60));
  }
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(90, 60));
  EXPECT_EQ(view.Layer(index).PosX(), 160);
  EXPECT_EQ(view.Layer(index).PosY(), 100);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.front().event, vx::views::vxleSelected);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(events[i].event, vx::views::vxleMoving) << i;
  }
  EXPECT_EQ(events.back().event, vx::views::vxleMoved);
  for (const Recorded& e : events) {
    EXPECT_EQ(e.layer, index);
  }
  EXPECT_EQ(view.CurrentLayer(), index);
  // The selected layer's frame is drawn over the screen (not into the back buffer), only with its flag.
  const auto framePixels = [&] {
    const QImage shown = Screen(view);
    int white = 0;
    for (int i = 0; i < 20; ++i) {
      for (QPoint p : {QPoint(80 + i, 50), QPoint(80 + i, 69), QPoint(80, 50 + i), QPoint(99, 50 + i)}) {
        white += At(shown, p.x(), p.y()) == TRGB{255, 255, 255} ? 1 : 0;
      }
    }
    return white;
  };
  EXPECT_GT(framePixels(), 20);
  EXPECT_EQ(At(view.RenderToImage(), 80, 50), (TRGB{0, 0, 255}));
  view.Layer(index).SetSelectionBox(false);
  EXPECT_EQ(framePixels(), 0);
  // The layer now covers screen x 80 .. 99: the hand shows over it, the arrow beside it.
  QTest::mouseMove(vp, QPoint(85, 60));
  EXPECT_EQ(vp->cursor().shape(), Qt::OpenHandCursor);
  QTest::mouseMove(vp, QPoint(150, 120));
  EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);

  events.clear();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(150, 120));
  QTest::mouseMove(vp, QPoint(135, 110));
  QTest::mouseMove(vp, QPoint(120, 100));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(120, 100));
  EXPECT_EQ(view.ViewX(), 30);
  EXPECT_EQ(view.ViewY(), 20);
  EXPECT_EQ(view.Layer(index).PosX(), 160);
  EXPECT_EQ(view.Layer(index).PosY(), 100);
  EXPECT_TRUE(events.empty());

  // A hidden or unselectable layer is not hit: the press scrolls.
  view.SetViewXY(0, 0);
  view.Layer(index).SetSelectable(false);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(85, 60));
  QTest::mouseMove(vp, QPoint(75, 60));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(75, 60));
  EXPECT_EQ(view.ViewX(), 10);
  EXPECT_EQ(view.Layer(index).PosX(), 160);
  EXPECT_TRUE(events.empty());
}

// The hook sees the letterboxed photo's rectangle, inside a buffer of the viewport's size, after the
// layers; what it writes is what the screen shows, and the border stays black.
TEST_F(ImageViewTest, BackBufferEventGetsTheDrawnRectangle) {
  ImageView view;
  Show(view, 300, 300);
  TVxBitmap photo;
  MakePicture(photo, 200, 100, [](int x, int y) { return Quadrant(x, y, 200, 100); });
  view.SetLayer0Bitmap(photo);
  const int index = view.AppendLayer();
  MakePicture(view.Layer(index).Bitmap(), 10, 10, [](int, int) { return TRGB{0, 0, 0}; });
  view.Layer(index).SetPos(0, 0);

  std::vector<QRect> rects;
  std::vector<QSize> sizes;
  TRGB seenUnderLayer{1, 1, 1};
  view.SetOnDrawBackBuffer([&](ImageView*, TVxBitmap& Buffer, const QRect& Drawn) {
    rects.push_back(Drawn);
    sizes.push_back(QSize(Buffer.Width(), Buffer.Height()));
    seenUnderLayer = Buffer.Pixels_vx24RGB(Drawn.left() + 1, Drawn.top() + 1);
    for (int y = Drawn.top(); y <= Drawn.bottom(); ++y) {
      for (int x = Drawn.left(); x <= Drawn.right(); ++x) {
        TRGB* p = Buffer.PPixels_vx24RGB(x, y);
        *p = TRGB{static_cast<uint8_t>(255 - p->b), static_cast<uint8_t>(255 - p->g),
                  static_cast<uint8_t>(255 - p->r)};
      }
    }
  });

  view.Fit();
  EXPECT_DOUBLE_EQ(view.Zoom(), 150);
  QImage screen = Screen(view);
  ASSERT_FALSE(rects.empty());
  EXPECT_EQ(rects.back(), QRect(0, 75, 300, 150));
  EXPECT_EQ(sizes.back(), QSize(300, 300));
  EXPECT_EQ(view.DrawnRect(), rects.back());
  EXPECT_EQ(seenUnderLayer, (TRGB{0, 0, 0})) << "the layer is drawn before the hook";
  EXPECT_EQ(At(screen, 150, 30), (TRGB{0, 0, 0})) << "border";
  EXPECT_EQ(At(screen, 150, 270), (TRGB{0, 0, 0})) << "border";
  EXPECT_EQ(At(screen, 60, 100), (TRGB{255, 255, 0})) << "red inverted";
  EXPECT_EQ(At(screen, 250, 200), (TRGB{0, 0, 0})) << "white inverted";

  view.SetZoom(100);
  screen = Screen(view);
  EXPECT_EQ(rects.back(), QRect(50, 100, 200, 100));
  EXPECT_TRUE(QRect(0, 0, 300, 300).contains(rects.back()));
  EXPECT_EQ(At(screen, 40, 150), (TRGB{0, 0, 0}));
  EXPECT_EQ(At(screen, 240, 190), (TRGB{0, 0, 0})) << "white inverted";

  // No photo: the hook gets an empty rectangle and a black buffer.
  view.Clear();
  screen = Screen(view);
  EXPECT_TRUE(rects.back().isEmpty());
  EXPECT_EQ(At(screen, 150, 150), (TRGB{0, 0, 0}));
}

// Fit and zoom on a viewport without pixels or a photo without pixels keep the last zoom; the ladder
// steps from and to the values between its rungs; the step events come even at the ends.
TEST_F(ImageViewTest, ZoomEdgesAndLadder) {
  // A child squeezed to nothing, as a hidden panel leaves it.
  QWidget host;
  host.resize(100, 100);
  auto* squeezed = new ImageView(&host);
  ImageView& view = *squeezed;
  view.setGeometry(0, 0, 0, 0);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, vxtest::kWallBackstopMs));
  ASSERT_TRUE(view.viewport()->size().isEmpty());
  TVxBitmap photo;
  MakePicture(photo, 64, 48, PhotoColour);
  view.SetLayer0Bitmap(photo);
  view.SetZoom(50);
  view.Fit();
  EXPECT_DOUBLE_EQ(view.Zoom(), 50);
  EXPECT_TRUE(view.RenderToImage().isNull());
  view.ZoomIn();
  EXPECT_DOUBLE_EQ(view.Zoom(), 75);

  ImageView empty;
  Show(empty, 100, 100);
  empty.SetZoom(200);
  empty.Fit();
  EXPECT_DOUBLE_EQ(empty.Zoom(), 200);
  EXPECT_TRUE(empty.DrawnRect().isEmpty());
  for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
    empty.SetZoom(bad);
    EXPECT_DOUBLE_EQ(empty.Zoom(), 200);
  }

  int ins = 0;
  int outs = 0;
  view.SetOnZoomIn([&](ImageView*) { ++ins; });
  view.SetOnZoomOut([&](ImageView*) { ++outs; });
  struct Step {
    double from;
    bool in;
    double to;
  };
  const Step steps[] = {{100, true, 150},   {33, true, 50}, {33, false, 30},    {1, false, 1},
                        {2000, true, 2000}, {0.5, true, 1}, {3000, false, 2000}};
  for (const Step& s : steps) {
    view.SetZoom(s.from);
    s.in ? view.ZoomIn() : view.ZoomOut();
    EXPECT_DOUBLE_EQ(view.Zoom(), s.to) << s.from << (s.in ? " in" : " out");
  }
  EXPECT_EQ(ins, 4);
  EXPECT_EQ(outs, 3);
}

// Zooming keeps the photo point at the viewport's centre; scroll bars follow the zoomed photo when on.
TEST_F(ImageViewTest, ZoomKeepsTheCentreAndScrollBarsFollow) {
  ImageView view;
  view.SetScrollBarsVisible(false);
  Show(view, 200, 100);
  TVxBitmap photo;
  MakePicture(photo, 1000, 500, PhotoColour);
  view.SetLayer0Bitmap(photo);
  view.SetZoom(100);
  view.SetViewXY(400, 200);
  const QPointF centre = view.ScreenToPhoto(100, 50);
  view.SetZoom(200);
  const QPointF after = view.ScreenToPhoto(100, 50);
  EXPECT_NEAR(after.x(), centre.x(), 0.5);
  EXPECT_NEAR(after.y(), centre.y(), 0.5);
  view.SetViewXY(1 << 20, -7);
  EXPECT_EQ(view.ViewX(), 2000 - 200);
  EXPECT_EQ(view.ViewY(), 0);

  view.SetScrollBarsVisible(true);
  QApplication::processEvents();
  EXPECT_TRUE(view.horizontalScrollBar()->isVisible());
  view.horizontalScrollBar()->setValue(123);
  EXPECT_EQ(view.ViewX(), 123);
  view.Fit();
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(view.Zoom(), 20);
  EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
}

// Magnified, a photo too large to keep whole is kept around the viewport; after pans to odd offsets and
// across the kept region's edges every screen pixel still shows the photo pixel it lies on.
TEST_F(ImageViewTest, PanAtMagnificationStaysOnThePhotoGrid) {
  ImageView view;
  Show(view, 200, 200);
  TVxBitmap photo;
  MakePicture(photo, 3000, 2000, PhotoColour);
  view.SetLayer0Bitmap(photo);
  view.SetZoom(200);
  for (auto [vx, vy] : {std::pair{0, 0}, {151, 77}, {3001, 1999}, {5799, 3799}, {333, 3333}}) {
    view.SetViewXY(vx, vy);
    ASSERT_EQ(view.ViewX(), vx);
    const QImage shown = view.RenderToImage();
    int wrong = 0;
    for (int y = 0; y < 200; y += 7) {
      for (int x = 0; x < 200; x += 3) {
        const TRGB want = PhotoColour((vx + x) / 2, (vy + y) / 2);
        if (!(At(shown, x, y) == want) && ++wrong < 4) {
          ADD_FAILURE() << "view " << vx << "," << vy << " screen " << x << "," << y << ": "
                        << Text(At(shown, x, y)) << " want " << Text(want);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A one-pixel checkerboard at 50 %: nearest neighbour keeps pure black and white, the triangle filter
// gives grey. With the delay the first picture after a zoom is the nearest one and the filtered one
// follows by itself; without it the filter is there at once.
TEST_F(ImageViewTest, ZoomFilterAtOnceOrAfterADelay) {
  const auto grey = [](const QImage& Shown) {
    const TRGB c = At(Shown, 20, 20);
    return c.r > 64 && c.r < 192;
  };
  for (bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "delayed" : "at once");
    ImageView view;
    Show(view, 100, 100);
    view.SetZoomFilter(rfTriangle);
    view.SetDelayZoomFilter(delayed);
    TVxBitmap photo;
    MakePicture(photo, 400, 400, [](int x, int y) {
      return (x + y) % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    });
    view.SetLayer0Bitmap(photo);
    view.SetZoom(50);
    if (!delayed) {
      EXPECT_TRUE(grey(view.RenderToImage()));
      continue;
    }
    EXPECT_FALSE(grey(view.RenderToImage())) << "nearest while zooming";
    EXPECT_TRUE(SpinUntil([&] { return grey(view.RenderToImage()); }));
  }
}

// The photo's pixels on screen at 100 %, scrolled, straight from layer 0; a picture handed over is taken
// whole (the giver is left empty), and a quarter turn through the view's processor turns what is shown.
TEST_F(ImageViewTest, Layer0TakesOverAndTurns) {
  ImageView view;
  Show(view, 100, 100);
  int changes = 0;
  view.RegisterBitmapChangeEvent([&](bool) { ++changes; });
  TVxBitmap photo;
  MakePicture(photo, 300, 200, PhotoColour);
  view.SetLayer0Bitmap(photo);
  EXPECT_TRUE(photo.IsEmpty());
  EXPECT_EQ(view.Photo().Width(), 300);
  view.SetZoom(100);
  view.SetViewXY(150, 50);
  QImage screen = Screen(view);
  for (auto [x, y] : {std::pair{0, 0}, {99, 99}, {37, 61}}) {
    EXPECT_EQ(At(screen, x, y), PhotoColour(150 + x, 50 + y)) << x << "," << y;
  }

  view.RotatePhoto(90);
  EXPECT_EQ(view.Photo().Width(), 200);
  EXPECT_EQ(view.Photo().Height(), 300);
  view.SetViewXY(0, 0);
  screen = Screen(view);
  // Anticlockwise: the photo's top-right corner comes to the top-left.
  EXPECT_EQ(At(screen, 0, 0), PhotoColour(299, 0));

  // While updating is locked the kept zoomed photo is not redone; the last unlock catches up.
  view.LockUpdate();
  TVxBitmap other;
  MakePicture(other, 300, 200, [](int, int) { return TRGB{10, 20, 30}; });
  view.SetLayer0Bitmap(other);
  view.UnlockUpdate();
  screen = Screen(view);
  EXPECT_EQ(At(screen, 5, 5), (TRGB{10, 20, 30}));
}

// Pictures and layers of every kind the view may be handed draw without fault (run under the address
// sanitizer too): odd pixel formats for the photo and the layers, layers far off the photo or empty,
// and zooms at both ends of the ladder and past them.
TEST_F(ImageViewTest, OddPicturesAndLayersDrawWithoutFault) {
  ImageView view;
  view.SetZoomFilter(rfLanczos3);
  view.SetDelayZoomFilter(false);
  Show(view, 160, 120);
  struct Row {
    const char* name;
    TVxPixelFormat format;
    int w;
    int h;
  };
  const Row photos[] = {{"1-bit", vx1g, 333, 211},
                        {"palette", vx8p, 97, 61},
                        {"grey", vx8g, 1, 1},
                        {"48-bit", vx48RGB, 640, 2},
                        {"16-bit grey", vx16g, 3, 500}};
  for (const Row& row : photos) {
    SCOPED_TRACE(row.name);
    TVxBitmap photo;
    ASSERT_TRUE(photo.Allocate(row.w, row.h, row.format));
    photo.Fill(row.format == vx1g ? 1 : 100);
    view.SetLayer0Bitmap(photo);
    view.RemoveAllLayers();
    const int positions[][2] = {{-1000000000, 5}, {2000000000, 2000000000}, {-3, -3}, {row.w - 1, row.h - 1}};
    for (const auto& p : positions) {
      const int i = view.AppendLayer();
      TVxBitmap& b = view.Layer(i).Bitmap();
      b.Allocate(9, 7, i % 2 ? vx8p : vx24RGB);
      b.Fill(7);
      b.AlphaChannel()->Fill(i * 60);
      view.Layer(i).SetPos(p[0], p[1]);
      view.Layer(i).SetRenderOperation(static_cast<TVxRenderOperation>(i * 11 % kRenderOperationCount));
      view.Layer(i).SetTransparency(i * 70);
    }
    view.AppendLayer();  // empty
    for (double zoom : {0.001, 1.0, 33.3, 100.0, 2000.0, 1e9}) {
      view.SetZoom(zoom);
      view.SetViewXY(1 << 30, 1 << 30);
      const QImage shown = view.RenderToImage();
      ASSERT_EQ(shown.size(), QSize(160, 120));
      EXPECT_TRUE(QRect(0, 0, 160, 120).contains(view.DrawnRect())) << zoom;
      QTest::mouseMove(view.viewport(), QPoint(80, 60));
    }
    view.Fit();
    (void)view.viewport()->grab();
  }
}

// A photo in temporary-file storage, larger than the filtered path takes at once, is reduced in bands
// of rows and still matches a single reduction of the whole photo; it stays in its storage.
TEST_F(ImageViewTest, FileStoredPhotoAtFitMatchesAWholeReduction) {
  ImageView view;
  view.SetZoomFilter(rfTriangle);
  view.SetDelayZoomFilter(false);
  Show(view, 500, 400);
  TVxBitmap photo;
  photo.SetMinFileSize(0);
  photo.SetLocation(vxFile);
  ASSERT_TRUE(photo.Allocate(5000, 4000, vx24RGB));
  ASSERT_EQ(photo.Location(), vxFile);
  for (int y = 0; y < 4000; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(photo.GetScanLine(y));
    for (int x = 0; x < 5000; ++x) {
      row[x] = TRGB{static_cast<uint8_t>(y / 16), static_cast<uint8_t>(x / 20),
                    static_cast<uint8_t>((x + y) / 36)};
    }
  }
  TVxBitmap whole(500, 400, vx24RGB);
  whole.Fill(0);
  RenderToTVxBitmapEx(photo, whole, 0, 0, 500, 400, 0, 0, 5000, 4000, 255, rfTriangle, vxlNormal, 1.0);

  view.SetLayer0Bitmap(photo);
  view.Fit();
  EXPECT_DOUBLE_EQ(view.Zoom(), 10);
  EXPECT_EQ(view.Photo().Location(), vxFile);
  const QImage shown = view.RenderToImage();
  int worst = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 500; ++x) {
      const TRGB a = At(shown, x, y);
      const TRGB b = whole.Pixels_vx24RGB(x, y);
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  }
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace vxtest
