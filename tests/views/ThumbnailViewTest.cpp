// The thumbnail view as a widget: a fixture folder filled, clicks and bands, the cache cap, fills that
// follow each other at once, and the real window grabbed under Xvfb.
#include "views/ThumbnailView.h"

#include <sys/stat.h>

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/OwnXvfb.h"
#include "tests/support/TestPaths.h"
#include "tests/views/ThumbnailTestSupport.h"

namespace vx {

namespace {

using vxtest::Near;
using vxtest::WaitUntil;

// Each test gets a fresh temporary folder for its photos, on top of the application, temporary
// home and format registry that QtViewsTest sets up.
class ThumbnailViewTest : public vxtest::QtViewsTest {
 protected:
  vxtest::TempDir dir_;
};

// Every item is loaded (or gone) and nothing is waiting.
bool Settled(const ThumbnailView& View) {
  // While a fill is still running, more items may arrive after the loop below has passed, so the
  // view does not count as settled yet.
  if (View.Filling()) {
    return false;
  }
  // Checks every item, not only the visible ones; an empty view that is not filling counts as
  // settled.
  for (int i = 0; i < View.ItemCount(); ++i) {
    if (!View.IsItemLoaded(i)) {
      return false;
    }
  }
  return true;
}

// Weaker than Settled: only items whose cell meets the viewport must be loaded, so it still holds
// when the cache cap leaves scrolled-away items without a picture.
bool VisibleLoaded(const ThumbnailView& View) {
  if (View.Filling()) {
    return false;
  }
  // The viewport's own rectangle starts at (0, 0), the same coordinates ItemRect uses, so a plain
  // intersection tells which cells are on screen.
  const QRect vp = View.viewport()->rect();
  for (int i = 0; i < View.ItemCount(); ++i) {
    if (View.ItemRect(i).intersects(vp) && !View.IsItemLoaded(i)) {
      return false;
    }
  }
  return true;
}

// Gives the event both a local and a global position and delivers it with sendEvent, which is
// synchronous: the view's handler has run when this returns, so a test can check the selection on
// the next line.
void SendMouse(QWidget* W, QEvent::Type Type, QPoint Pos, Qt::MouseButton Button, Qt::MouseButtons Buttons,
               Qt::KeyboardModifiers Mods) {
  QMouseEvent e(Type, QPointF(Pos), QPointF(W->mapToGlobal(Pos)), Button, Buttons, Mods);
  QApplication::sendEvent(W, &e);
}

// Press and release at the cell centre; Buttons is LeftButton on the press and NoButton on the
// release, the buttons held after each event.
void Click(ThumbnailView& View, int Index, Qt::KeyboardModifiers Mods) {
  const QPoint at = View.ItemRect(Index).center();
  SendMouse(View.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Mods);
  SendMouse(View.viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Mods);
}

// A rubber-band drag with the left button held: a move halfway and a move at the end let the view
// see a drag in progress before the release at To.
void Band(ThumbnailView& View, QPoint From, QPoint To, Qt::KeyboardModifiers Mods) {
  QWidget* vp = View.viewport();
  SendMouse(vp, QEvent::MouseButtonPress, From, Qt::LeftButton, Qt::LeftButton, Mods);
  SendMouse(vp, QEvent::MouseMove, (From + To) / 2, Qt::NoButton, Qt::LeftButton, Mods);
  SendMouse(vp, QEvent::MouseMove, To, Qt::NoButton, Qt::LeftButton, Mods);
  SendMouse(vp, QEvent::MouseButtonRelease, To, Qt::LeftButton, Qt::NoButton, Mods);
}

// QColor built from a QRgb is opaque, and Near compares only red, green and blue.
QColor PixelAt(const QImage& Image, QPoint P) {
  return QColor(Image.pixel(P));
}

}  // namespace

// The script writes the photos and also a truncated JPEG, a FIFO, a symlink loop, a dangling link
// and a folder. Of the six names the listing keeps, the truncated JPEG fails to load and leaves
// the view, so five remain.
TEST_F(ThumbnailViewTest, FixtureFolderShowsExactlyTheReadablePhotos) {
  const auto d = dir_.Path() / "photos";
  ASSERT_EQ(vxtest::RunTool({"bash",
                             (vxtest::SourceDir() / "tests/fixtures/views/make-thumbnail-folder.sh").string(),
                             d.string()}),
            0);
  ThumbnailView view;
  // Room for four cells across and two rows down, with 104 pixels per cell and 20 spare, so all
  // five items are visible and get loaded.
  view.resize(4 * 104 + 20, 2 * 104 + 20);
  view.SetThumbSize(100);
  view.SetGridWidth(4);
  view.SetLoaderThreads(4);
  // The spy is made before FillFromFolder so that the fill's FillFinished is caught.
  QSignalSpy finished(&view, &ThumbnailView::FillFinished);
  view.FillFromFolder(d);
  // Fifo, loop, dangling link and folder never reach a loader, so nothing can block: a bound is enough.
  ASSERT_TRUE(WaitUntil([&] { return Settled(view) && view.ItemCount() == 5; }, 30))
      << "items " << view.ItemCount();
  // One fill gives one FillFinished, even though an item was dropped on the way.
  EXPECT_EQ(finished.count(), 1);

  std::vector<std::string> names;
  for (int i = 0; i < view.ItemCount(); ++i) {
    names.push_back(view.ItemPath(i).filename().string());
  }
  const std::vector<std::string> expected = {"exif-thumb.jpg", "orient6.jpg", "plain.png", "plain.tif",
                                             "png-named.jpg"};
  EXPECT_EQ(names, expected);

  // grab() renders the viewport into a pixmap even though the view was never shown.
  const QImage shot = view.viewport()->grab().toImage();
  auto centre = [&](int i) { return PixelAt(shot, view.ItemRect(i).center()); };
  EXPECT_TRUE(Near(centre(0), QColor(0, 0, 255), 12))
      << "EXIF thumbnail's blue, got " << vxtest::ColourText(centre(0));
  // orient6.jpg is taller than wide once upright; 8 pixels inside its top and bottom edges fall in
  // the green band and the yellow body.
  const QRect upright = view.ItemRect(1);
  const QColor top = PixelAt(shot, QPoint(upright.center().x(), upright.top() + 8));
  const QColor bottom = PixelAt(shot, QPoint(upright.center().x(), upright.bottom() - 8));
  EXPECT_TRUE(Near(top, QColor(0, 255, 0), 12)) << "upright top band, got " << vxtest::ColourText(top);
  EXPECT_TRUE(Near(bottom, QColor(255, 255, 0), 12)) << vxtest::ColourText(bottom);
  EXPECT_TRUE(Near(centre(2), QColor(0, 255, 255), 12)) << vxtest::ColourText(centre(2));
  EXPECT_TRUE(Near(centre(3), QColor(255, 128, 0), 12)) << vxtest::ColourText(centre(3));
  EXPECT_TRUE(Near(centre(4), QColor(128, 0, 128), 12)) << vxtest::ColourText(centre(4));

  // The original size is the upright size from the header: 300 x 400 for the turned photo.
  EXPECT_EQ(view.ImageOriginalSize(0), QSize(640, 480));
  EXPECT_EQ(view.ImageOriginalSize(1), QSize(300, 400));
}

// Items are listed while the view has no area, so no load starts. Then one file is removed and
// another is replaced by a FIFO. Once the view has area, both loads fail, and their items leave,
// keeping a and d in name order.
TEST_F(ThumbnailViewTest, FilesThatVanishOrChangeBeforeTheirLoadLeaveTheView) {
  const auto d = dir_.Path();
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
    vxtest::WriteSolidPng(d / name, QColor(200, 10, 10));
  }
  QWidget window;
  window.resize(300, 200);
  // A child of the shown window, so the view is shown even while its own geometry is empty.
  auto* view = new ThumbnailView(&window);
  view->SetThumbSize(40);
  view->SetGridWidth(4);
  // A view without area shows nothing, so nothing is loaded: the files can change under the listed items.
  view->setGeometry(0, 0, 0, 0);
  window.show();
  view->FillFromFolder(d);
  // Waits only for the listing: at zero size nothing is loaded.
  ASSERT_TRUE(WaitUntil([&] { return !view->Filling(); }));
  ASSERT_EQ(view->ItemCount(), 4);
  // Gives a stray load time to start; HeldCount of zero then shows that no picture was taken
  // before the files change.
  QTest::qWait(50);
  EXPECT_EQ(view->HeldCount(), 0);
  std::filesystem::remove(d / "b.png");
  std::filesystem::remove(d / "c.png");
  ASSERT_EQ(mkfifo((d / "c.png").c_str(), 0600), 0) << "a FIFO in a photo's place must never be opened";
  // One row of four 40-pixel cells at a 44 stride, so all four items become visible and their
  // loads start now.
  view->setGeometry(0, 0, 4 * 44 + 20, 44 + 20);
  ASSERT_TRUE(WaitUntil([&] { return Settled(*view) && view->ItemCount() == 2; }))
      << "items " << view->ItemCount();
  EXPECT_EQ(view->ItemPath(0).filename(), "a.png");
  EXPECT_EQ(view->ItemPath(1).filename(), "d.png");
}

// 20000 hard links to one 8 x 8 PNG make a large folder cheaply. The names f100000 to f119999 all
// have the same number of digits, so name order is numeric order, and src.png sorts after them
// all.
TEST_F(ThumbnailViewTest, ALargeFolderArrivesInSmallChunks) {
  const auto d = dir_.Path();
  vxtest::WriteSolidPng(d / "src.png", QColor(1, 2, 3), 8, 8);
  const int files = 20000;
  for (int i = 0; i < files; ++i) {
    std::filesystem::create_hard_link(d / "src.png", d / ("f" + std::to_string(100000 + i) + ".png"));
  }
  ThumbnailView view;
  view.SetThumbSize(40);
  view.SetGridWidth(10);
  view.resize(440, 200);
  int largestStep = 0;
  int steps = 0;
  int last = 0;
  // The second argument is the item count so far; each rise records how many items arrived in one
  // step.
  QObject::connect(&view, &ThumbnailView::DrawingProgress, [&](int, int count) {
    if (count > last) {
      largestStep = std::max(largestStep, count - last);
      ++steps;
    }
    last = count;
  });
  view.FillFromFolder(d);
  // The listing runs on a worker: the call returns before a single item was added.
  EXPECT_TRUE(view.Filling());
  EXPECT_EQ(view.ItemCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !view.Filling(); }, 120));
  EXPECT_EQ(view.ItemCount(), files + 1);
  EXPECT_LE(largestStep, 256) << "the GUI thread takes the listing a small chunk at a time";
  // At most 256 items per step means at least 20001 / 256 = 78 rising steps.
  EXPECT_GE(steps, (files + 1) / 256);
  EXPECT_EQ(view.ItemPath(0).filename(), "f100000.png");
  EXPECT_EQ(view.ItemPath(files).filename(), "src.png");
  // Removing a selection of every item is one pass, not one per item.
  view.SetSelectedIndex(5);
  view.SelectAll();
  ASSERT_EQ(view.SelectedCount(), files + 1);
  view.Deselect(7);
  view.RemoveSelected();
  ASSERT_EQ(view.ItemCount(), 1);
  EXPECT_EQ(view.ItemPath(0).filename(), "f100007.png");
  EXPECT_EQ(view.Selection(), std::vector<int>{0});
}

TEST_F(ThumbnailViewTest, DrawHookForItemsNotLoadedAndReload) {
  const auto file = dir_.Path() / "one.png";
  vxtest::WriteSolidPng(file, QColor(0, 0, 200));
  ThumbnailView view;
  view.SetThumbSize(60);
  view.SetGridWidth(2);
  view.resize(2 * 64 + 20, 64 + 20);
  std::vector<int> hooked;
  // The hook gets the painter, the cell and the item index for an item without a picture; here it
  // records the index and paints the cell magenta so the grab can see it.
  view.SetDrawHook([&](QPainter& painter, const QRect& cell, int index) {
    hooked.push_back(index);
    painter.fillRect(cell, QColor(255, 0, 255));
  });
  // Painted before the event loop ran once: nothing can be loaded yet, so the hook draws the cell.
  view.AppendFile(file);
  const QImage before = view.viewport()->grab().toImage();
  EXPECT_EQ(hooked, std::vector<int>{0});
  // Tolerance 0: the hook filled the cell itself, so the colour is exact.
  EXPECT_TRUE(Near(QColor(before.pixel(view.ItemRect(0).center())), QColor(255, 0, 255), 0));
  ASSERT_TRUE(WaitUntil([&] { return Settled(view); }));
  hooked.clear();
  const QImage loaded = view.viewport()->grab().toImage();
  EXPECT_TRUE(hooked.empty()) << "a loaded item draws its picture";
  EXPECT_TRUE(Near(QColor(loaded.pixel(view.ItemRect(0).center())), QColor(0, 0, 200), 4));

  // An edited photo shows its new content after a reload.
  vxtest::WriteSolidPng(file, QColor(200, 200, 0));
  // ReloadItem drops the held picture at once, so the item reads as not loaded until the new load
  // lands.
  view.ReloadItem(0);
  EXPECT_FALSE(view.IsItemLoaded(0));
  ASSERT_TRUE(WaitUntil([&] { return Settled(view); }));
  const QImage reloaded = view.viewport()->grab().toImage();
  EXPECT_TRUE(Near(QColor(reloaded.pixel(view.ItemRect(0).center())), QColor(200, 200, 0), 4));

  // Clear releases the held pictures along with the items; ItemAt on the empty view then finds
  // nothing.
  view.Clear();
  EXPECT_EQ(view.ItemCount(), 0);
  EXPECT_EQ(view.HeldCount(), 0);
  EXPECT_EQ(view.ItemAt(QPoint(30, 30), false), -1);
}

TEST_F(ThumbnailViewTest, ClicksModifiersAndBandsGiveTheSelectionInOrder) {
  const auto d = dir_.Path();
  for (int i = 0; i < 12; ++i) {
    vxtest::WriteSolidPng(d / ("p" + std::to_string(10 + i) + ".png"), QColor(20 * i, 100, 50));
  }
  // Cells of 50 with borders of 2: stride 54; four columns, three rows.
  ThumbnailView view;
  view.SetThumbSize(50);
  view.SetGridWidth(4);
  view.SetHorizontalBorder(2);
  view.SetVerticalBorder(2);
  // 40 spare pixels each way leave background below the last row and right of the last column, for
  // the band and border rows.
  view.resize(4 * 54 + 40, 3 * 54 + 40);
  view.FillFromFolder(d);
  ASSERT_TRUE(WaitUntil([&] { return !view.Filling() && view.ItemCount() == 12; }));

  const auto none = Qt::NoModifier;
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  struct Step {
    char kind;  // 'c' click on an item, 'b' band from a border point, 'e' click on empty background
    int index;
    QPoint from, to;
    Qt::KeyboardModifiers mods;
  };
  auto C = [](int i, Qt::KeyboardModifiers m) { return Step{'c', i, {}, {}, m}; };
  auto B = [](QPoint f, QPoint t, Qt::KeyboardModifiers m) { return Step{'b', -1, f, t, m}; };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::vector<int> expected;
  };
  // The expected lists are in selection order: Ctrl appends, and Shift walks from the anchor to
  // the clicked item. With a stride of 54, the first band's x from 54 to 128 meets columns 1 and 2
  // and its y from 1 to 74 meets rows 0 and 1, giving 1, 2, 5, 6. The backwards band from (215,
  // 170) to (150, 100) meets columns 2 and 3 and rows 1 and 2.
  const std::vector<Row> rows = {
      {"plain click", {C(5, none)}, {5}},
      {"ctrl adds in click order", {C(5, none), C(2, ctrl), C(9, ctrl)}, {5, 2, 9}},
      {"ctrl takes one out", {C(5, none), C(2, ctrl), C(5, ctrl)}, {2}},
      {"the last selected stays", {C(3, none), C(3, ctrl)}, {3}},
      {"shift range forwards", {C(2, none), C(6, shift)}, {2, 3, 4, 5, 6}},
      {"shift range backwards keeps the walk's order", {C(6, none), C(2, shift)}, {6, 5, 4, 3, 2}},
      {"shift again measures from the same anchor", {C(4, none), C(6, shift), C(2, shift)}, {4, 3, 2}},
      {"ctrl+shift appends a range from the ctrl anchor",
       {C(1, none), C(8, ctrl), C(10, ctrl | shift)},
       {1, 8, 9, 10}},
      {"plain click after many", {C(1, none), C(2, ctrl), C(7, none)}, {7}},
      {"band over two rows, two columns", {C(0, none), B({54, 1}, {128, 74}, none)}, {1, 2, 5, 6}},
      {"ctrl band adds", {C(0, none), B({54, 60}, {128, 74}, ctrl)}, {0, 5, 6}},
      {"band from below the last row", {C(3, none), B({215, 170}, {150, 100}, none)}, {6, 7, 10, 11}},
      {"band over nothing keeps the selection", {C(3, none), B({230, 1}, {250, 150}, none)}, {3}},
      {"click on a border leaves the selection", {C(4, none), Step{'e', -1, {53, 53}, {}, none}}, {4}},
  };
  for (const Row& row : rows) {
    // Each row refills from the folder, so no row starts from the selection an earlier row left.
    view.Clear();
    view.FillFromFolder(d);
    ASSERT_TRUE(WaitUntil([&] { return !view.Filling() && view.ItemCount() == 12; }));
    QSignalSpy changed(&view, &ThumbnailView::SelectionChanged);
    for (const Step& s : row.steps) {
      if (s.kind == 'c') {
        Click(view, s.index, s.mods);
      } else if (s.kind == 'b') {
        Band(view, s.from, s.to, s.mods);
      } else {
        // (53, 53) lies in the border after cell 0, outside every cell, so the bounds-checked
        // lookup finds no item.
        ASSERT_EQ(view.ItemAt(s.from, true), -1) << row.what;
        // Without the bounds check a border point belongs to the cell whose stride it lies in.
        ASSERT_EQ(view.ItemAt(s.from, false), 0) << row.what;
        SendMouse(view.viewport(), QEvent::MouseButtonPress, s.from, Qt::LeftButton, Qt::LeftButton, s.mods);
        SendMouse(view.viewport(), QEvent::MouseButtonRelease, s.from, Qt::LeftButton, Qt::NoButton, s.mods);
      }
    }
    EXPECT_EQ(view.Selection(), row.expected) << row.what;
    // Only "at least once" is required of SelectionChanged, not an exact count.
    EXPECT_GE(changed.count(), 1) << row.what;
  }

  // Selection takes effect on release: a press alone changes nothing.
  view.SetSelectedIndex(0);
  SendMouse(view.viewport(), QEvent::MouseButtonPress, view.ItemRect(3).center(), Qt::LeftButton,
            Qt::LeftButton, none);
  EXPECT_EQ(view.Selection(), std::vector<int>{0});
  SendMouse(view.viewport(), QEvent::MouseButtonRelease, view.ItemRect(3).center(), Qt::LeftButton,
            Qt::NoButton, none);
  EXPECT_EQ(view.Selection(), std::vector<int>{3});

  // Select all keeps what was selected first; removing the selection leaves one item selected.
  Click(view, 7, none);
  Click(view, 2, ctrl);
  view.SelectAll();
  const std::vector<int> all = {7, 2, 0, 1, 3, 4, 5, 6, 8, 9, 10, 11};
  EXPECT_EQ(view.Selection(), all);
  Click(view, 4, none);
  Click(view, 5, ctrl);
  // Removing p14 and p15 leaves ten items, and the selection falls on index 4, now p16.png, the
  // item that followed them.
  view.RemoveSelected();
  EXPECT_EQ(view.ItemCount(), 10);
  EXPECT_EQ(view.Selection(), std::vector<int>{4});
  EXPECT_EQ(view.ItemPath(4).filename(), "p16.png");
  // A new cell size reloads every picture but keeps the selection.
  view.SetThumbSize(48);
  EXPECT_EQ(view.Selection(), std::vector<int>{4});
  // Back to cells of 50, so the key steps below run on the same four-column grid the clicks used.
  view.SetThumbSize(50);
  // Keys move the selection; Shift extends it from the anchor.
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(view.Selection(), std::vector<int>{5});
  // Down from 5 across four columns lands on 9, and Shift selects from the anchor 5 to 9.
  QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(view.Selection(), (std::vector<int>{5, 6, 7, 8, 9}));
  // A photo put back before them moves the selection along, with its anchor and current item; one put back
  // past the end is the last.
  view.InsertFile(2, d / "p14.png");
  EXPECT_EQ(view.ItemPath(2).filename(), "p14.png");
  // Inserting p14.png at index 2 shifts every selected index up by one; the current item 9 becomes
  // 10 and the anchor 5 becomes 6.
  EXPECT_EQ(view.Selection(), (std::vector<int>{6, 7, 8, 9, 10}));
  EXPECT_EQ(view.SelectedIndex(), 10);
  // Shift+Left from 10 goes to 9, so the range from anchor 6 shrinks to 6 to 9.
  QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view.Selection(), (std::vector<int>{6, 7, 8, 9}));
  // Index 100 is past the end of 11 items, so p15.png goes last, at 11, and no selected index
  // moves.
  view.InsertFile(100, d / "p15.png");
  ASSERT_EQ(view.ItemCount(), 12);
  EXPECT_EQ(view.ItemPath(11).filename(), "p15.png");
  EXPECT_EQ(view.Selection(), (std::vector<int>{6, 7, 8, 9}));
}

TEST_F(ThumbnailViewTest, CacheHoldsNoMoreThanTheCapPlusTheVisibleOnes) {
  const auto d = dir_.Path();
  for (int i = 0; i < 60; ++i) {
    vxtest::WriteSolidPng(d / ("c" + std::to_string(100 + i) + ".png"), QColor(4 * i, 255 - 4 * i, 90));
  }
  ThumbnailView view;
  view.SetThumbSize(40);
  view.SetGridWidth(3);
  // The checks below allow 10 held pictures beyond the visible ones; the count kept invisible is
  // set to 5.
  view.SetCacheSize(10);
  view.SetInvisibleKept(5);
  // Three 40-pixel columns at a 44 stride, about two rows tall, so most of the 60 items are off
  // screen and scrolling has far to go.
  view.resize(3 * 44 + 30, 2 * 44 + 10);
  int worst = 0;
  // Also checked on every progress signal, not only after each scroll step, so an overshoot that
  // passes during loading is still caught.
  QObject::connect(&view, &ThumbnailView::DrawingProgress,
                   [&] { worst = std::max(worst, view.HeldCount() - (10 + view.VisibleCount())); });
  view.FillFromFolder(d);
  ASSERT_TRUE(WaitUntil([&] { return !view.Filling() && view.ItemCount() == 60 && VisibleLoaded(view); }));
  QScrollBar* bar = view.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  auto sweep = [&](bool down) {
    // Steps of 22 pixels, half a 44 stride, plus one extra step; setValue clamps to the range, so
    // the last step reaches the end in either direction.
    for (int step = 0; step <= bar->maximum() / 22 + 1; ++step) {
      bar->setValue(down ? step * 22 : bar->maximum() - step * 22);
      ASSERT_TRUE(WaitUntil([&] { return VisibleLoaded(view); })) << step;
      EXPECT_LE(view.HeldCount(), 10 + view.VisibleCount()) << "at " << bar->value();
      worst = std::max(worst, view.HeldCount() - (10 + view.VisibleCount()));
    }
  };
  sweep(true);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(view.HeldCount(), view.VisibleCount()) << "some invisible pictures are kept";
  EXPECT_EQ(view.HeldOnDiskCount(), 0);
  // Turning file storage on moves the pictures already held, not only new ones.
  view.SetCacheOnDisk(true);
  EXPECT_EQ(view.HeldOnDiskCount(), view.HeldCount()) << "kept pictures moved to file storage";
  sweep(false);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_GT(view.HeldCount(), 0);
  EXPECT_EQ(view.HeldOnDiskCount(), view.HeldCount()) << "new pictures go to file storage too";
  EXPECT_LE(worst, 0) << "held pictures went past the cap plus the visible ones";
  // Pictures in file storage still draw.
  const QImage shot = view.viewport()->grab().toImage();
  // Item 0 is c100.png, drawn with i = 0 as (0, 255, 90).
  EXPECT_TRUE(Near(QColor(shot.pixel(view.ItemRect(0).center())), QColor(0, 255, 90), 6));
}

TEST_F(ThumbnailViewTest, AFolderChangeNeverShowsTheOldFolder) {
  const auto a = dir_.Path() / "A";
  const auto b = dir_.Path() / "B";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  vxtest::WriteSolidPng(a / "src.png", QColor(255, 0, 0), 120, 90);
  vxtest::WriteSolidPng(b / "src.png", QColor(0, 255, 0), 120, 90);
  for (int i = 0; i < 200; ++i) {
    // The same names in both folders: only the folder tells them apart.
    std::filesystem::create_hard_link(a / "src.png", a / ("img" + std::to_string(1000 + i) + ".png"));
    std::filesystem::create_hard_link(b / "src.png", b / ("img" + std::to_string(1000 + i) + ".png"));
  }
  ThumbnailView view;
  view.SetThumbSize(30);
  view.SetGridWidth(6);
  view.resize(6 * 34 + 20, 4 * 34);
  view.SetLoaderThreads(4);
  // A fixed seed makes the 50 rounds and their pauses the same on every run.
  std::mt19937 rng(27);
  for (int round = 0; round < 50; ++round) {
    view.FillFromFolder(a);
    // Let some of A arrive, sometimes none.
    const int turns = static_cast<int>(rng() % 4);
    for (int t = 0; t < turns; ++t) {
      QTest::qWait(1);
    }
    view.FillFromFolder(b);
    // 201 items: 200 links plus src.png.
    ASSERT_TRUE(WaitUntil([&] { return !view.Filling() && view.ItemCount() == 201 && VisibleLoaded(view); }))
        << "round " << round << " items " << view.ItemCount();
    for (int i = 0; i < view.ItemCount(); ++i) {
      ASSERT_EQ(view.ItemPath(i).parent_path(), b) << "round " << round;
    }
    const QImage shot = view.viewport()->grab().toImage();
    // Every visible cell must show B's green; red there would be a picture from A drawn into B's
    // item.
    for (int i = 0; i < view.VisibleCount(); ++i) {
      const QColor c(shot.pixel(view.ItemRect(i).center()));
      ASSERT_TRUE(Near(c, QColor(0, 255, 0), 6))
          << "round " << round << " item " << i << vxtest::ColourText(c);
    }
  }
}

// Runs the grab below inside Xvfb in a child process: the real window on a real X server.
TEST_F(ThumbnailViewTest, RealWindowUnderXvfb) {
  // OwnXvfb starts a private X server; an empty display name means it did not start.
  vxtest::OwnXvfb server;
  if (server.Display().empty()) {
    GTEST_SKIP() << "Xvfb is not installed or did not start: the real-window grab did not run";
  }
  // Set before the child starts so it inherits them: the xcb platform, this server, and the folder
  // for its photos.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("VX_THUMB_GRAB_DIR", dir_.Path().c_str(), 1);
  std::string out;
  // /proc/self/exe names this test binary, and the filter makes the child run only the disabled
  // grab test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int rc = vxtest::RunTool(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=ThumbnailViewTest.DISABLED_GrabInsideXvfb"},
      &out);
  EXPECT_EQ(rc, 0) << out;
  // An exit code of 0 alone is not enough, since a filter that matches nothing also exits 0; the
  // output must show one passed test.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Runs only when RealWindowUnderXvfb starts it, and it first checks that it is on the xcb
// platform.
TEST_F(ThumbnailViewTest, DISABLED_GrabInsideXvfb) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const char* where = std::getenv("VX_THUMB_GRAB_DIR");
  const std::filesystem::path d = where != nullptr ? where : dir_.Path();
  const QColor colours[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                            {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
  for (int i = 0; i < 6; ++i) {
    vxtest::WriteSolidPng(d / ("g" + std::to_string(i) + ".png"), colours[i], 400, 300);
  }
  ThumbnailView view;
  view.SetThumbSize(200);
  view.SetGridWidth(3);
  view.SetHorizontalBorder(4);
  view.SetVerticalBorder(4);
  // Three columns of 208 pixels, the 200 cell plus borders of 4 on each side, and two rows.
  view.resize(3 * 208, 2 * 208);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, vxtest::kOtherProgramWaitMs));
  view.activateWindow();
  view.setFocus();
  view.FillFromFolder(d);
  ASSERT_TRUE(WaitUntil([&] { return Settled(view) && view.ItemCount() == 6; }));
  view.SetSelectedIndex(4);
  // Gives the selection's repaint time to reach the X server before the grab.
  QTest::qWait(200);
  // grabWindow reads the window back from the X server, so it shows what was really drawn, unlike
  // the grab() used in the other tests.
  const QImage shot = view.screen()->grabWindow(view.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  // ItemRect is in viewport coordinates; this offset moves each rectangle into window coordinates
  // for the grabbed image.
  const QPoint offset = view.viewport()->mapTo(&view, QPoint(0, 0));
  for (int i = 0; i < 6; ++i) {
    const QRect cell = view.ItemRect(i).translated(offset);
    const QColor c(shot.pixel(cell.center()));
    EXPECT_TRUE(Near(c, colours[i], 10)) << i << " " << vxtest::ColourText(c);
  }
  const QRect sel = view.ItemRect(4).translated(offset);
  // One pixel inside each of the four edges of the selected cell, halfway along each edge.
  for (const QPoint p :
       {QPoint(sel.left() + 1, sel.center().y()), QPoint(sel.center().x(), sel.top() + 1),
        QPoint(sel.right() - 1, sel.center().y()), QPoint(sel.center().x(), sel.bottom() - 1)}) {
    const QColor c(shot.pixel(p));
    // Item 4's photo is cyan, so a grey reading here, with the channels within 4 of each other and
    // red from 90 to 200, can only come from the frame.
    EXPECT_TRUE(std::abs(c.red() - c.green()) <= 4 && std::abs(c.green() - c.blue()) <= 4 && c.red() >= 90 &&
                c.red() <= 200)
        << "selection frame grey, got " << vxtest::ColourText(c);
  }
  // An unselected cell has no frame: its edge shows its photo's colour (the cell is 200 x 150 there).
  const QRect other = view.ItemRect(3).translated(offset);
  const QColor edge(shot.pixel(QPoint(other.left() + 1, other.center().y())));
  EXPECT_TRUE(Near(edge, colours[3], 10)) << vxtest::ColourText(edge);
}

}  // namespace vx
