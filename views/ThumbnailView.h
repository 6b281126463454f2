// The thumbnail view: a folder's photos as square cells, loaded in the background, with an ordered
// multi-selection and a drag source.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QMimeData;
class QPainter;
class QRubberBand;
class QTimer;

namespace vx {

class TVxBitmap;
class TThumbnailLoaderPool;
struct TThumbnailResult;
namespace platform {
class GuiDispatcher;
class WorkerThread;
}  // namespace platform

// The private type of a drag of thumbnails: the file paths, UTF-8, one per line, in selection order.
inline constexpr char kThumbnailMimeType[] = "application/x-vantorix-thumbnails";

// The paths a drag of thumbnails carries; empty for any other data.
std::vector<std::filesystem::path> ThumbnailPathsFromMime(const QMimeData* Data);

// Columns and horizontal border that spread the cells over a view's width: as many columns as whole
// cells fit (at least one), and the rest of the width shared out as a border on both sides of every cell
// (halves to even), at least 2.
struct TThumbnailArrangement {
  int Columns = 1;
  int HorizontalBorder = 2;
};
TThumbnailArrangement ArrangeThumbnails(int ViewWidth, int ThumbWidth);

// Used on the GUI thread only. Items are addressed by index (0 .. ItemCount() - 1); geometry is in
// viewport coordinates. Every cell is ThumbSize() square; a row holds GridWidth() cells, each with
// HorizontalBorder() on both sides and VerticalBorder() above and below.
//
// The selection keeps the order in which items were selected. Clicks and rubber bands take effect when
// the mouse button is released; once anything was selected one item always stays selected.
class ThumbnailView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Draws an item whose picture is not loaded yet (the frames draw their placeholder there).
  using TDrawHook = std::function<void(QPainter& Painter, const QRect& Cell, int Index)>;

  explicit ThumbnailView(QWidget* Parent = nullptr);
  ~ThumbnailView() override;

  // Layout and look.
  int ThumbSize() const { return thumbSize_; }
  // Drops every loaded picture (they were made for the old size) and loads the visible ones again.
  void SetThumbSize(int Size);
  int GridWidth() const { return gridWidth_; }
  void SetGridWidth(int Columns);
  int HorizontalBorder() const { return hBorder_; }
  void SetHorizontalBorder(int Pixels);
  int VerticalBorder() const { return vBorder_; }
  void SetVerticalBorder(int Pixels);
  int SelectionWidth() const { return selWidth_; }
  void SetSelectionWidth(int Pixels);
  int SelectionWidthNoFocus() const { return selWidthNoFocus_; }
  void SetSelectionWidthNoFocus(int Pixels);
  QColor SelectionColor() const { return selColor_; }
  QColor SelectionColorNoFocus() const { return selColorNoFocus_; }
  void SetSelectionColors(const QColor& Focused, const QColor& Unfocused);
  QColor Background() const { return background_; }
  void SetBackground(const QColor& Colour);
  bool KeepSelectedInView() const { return keepSelectedInView_; }
  void SetKeepSelectedInView(bool On) { keepSelectedInView_ = On; }
  void SetDrawHook(TDrawHook Hook);

  // Cache: at most CacheSize() pictures beyond the visible ones, of which InvisibleKept() may lie
  // outside the view; with CacheOnDisk() they live in the image buffer's temporary-file storage.
  int CacheSize() const { return cacheSize_; }
  void SetCacheSize(int Count);
  int InvisibleKept() const { return invisibleKept_; }
  void SetInvisibleKept(int Count);
  bool CacheOnDisk() const { return cacheOnDisk_; }
  void SetCacheOnDisk(bool On);
  int LoaderThreads() const;
  void SetLoaderThreads(int Count);

  // Content. FillFromFolder lists the folder on a worker and adds the photos as they come, in name
  // order; FillFinished follows the last of them.
  void FillFromFolder(const std::filesystem::path& Folder);
  bool Filling() const { return lister_ != nullptr; }
  void AppendFile(const std::filesystem::path& File);
  // Puts File in place Index (clamped to the items there are); the items from there on move up one.
  void InsertFile(int Index, const std::filesystem::path& File);
  int ItemCount() const { return static_cast<int>(items_.size()); }
  std::filesystem::path ItemPath(int Index) const;
  // The photo's own size, known once its picture was loaded (0 x 0 before).
  QSize ImageOriginalSize(int Index) const;
  bool IsItemLoaded(int Index) const;
  void RemoveItem(int Index);
  // Removes every selected item.
  void RemoveSelected();
  // Loads the item's picture again from its file.
  void ReloadItem(int Index);
  void Clear();

  // Selection.
  int SelectedIndex() const { return current_; }
  // Selects Index alone.
  void SetSelectedIndex(int Index);
  std::vector<int> Selection() const;
  int SelectedCount() const { return static_cast<int>(selection_.size()); }
  bool IsSelected(int Index) const;
  // Appends Index to the selection when it is not in it.
  void AddToSelection(int Index);
  // Takes Index out of the selection, unless it is the last selected item.
  void Deselect(int Index);
  // Every item, those already selected first in their order, then the rest in index order.
  void SelectAll();
  // Only the current item stays selected.
  void ClearSelection();

  // Geometry. With CheckBounds a point in a border between cells gives -1; without, the cell whose
  // stride the point lies in (still -1 past the last item).
  int ItemAt(const QPoint& Pos, bool CheckBounds) const;
  QRect ItemRect(int Index) const;
  void EnsureVisible(int Index);

  // What a drag of the current selection carries.
  std::unique_ptr<QMimeData> CreateDragData() const;

  // For tests: how many pictures are held, and how many of them in file storage.
  int HeldCount() const;
  int HeldOnDiskCount() const;
  int VisibleCount() const;

 signals:
  void SelectionChanged();
  // A picture arrived or items came or went: Loaded pictures are held now, of Count items.
  void DrawingProgress(int Loaded, int Count);
  // Item Index's picture and its photo's size arrived (also after ReloadItem).
  void ItemLoaded(int Index);
  void Scrolled();
  void FillFinished();
  void ItemDoubleClicked(int Index);
  // A drag of the selection ended with Action (Qt::IgnoreAction when nobody took it).
  void DragFinished(Qt::DropAction Action);

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;

 private:
  struct TItem;

  void AddItems(std::vector<std::filesystem::path> Files);
  void OnResult(const std::shared_ptr<TThumbnailResult>& Result);
  void OnListed(uint64_t Generation, std::vector<std::filesystem::path> Files);
  void OnListingDone(uint64_t Generation);
  void StopLister();
  void ReapListers();

  int Columns() const;
  int StrideX() const { return thumbSize_ + 2 * hBorder_; }
  int StrideY() const { return thumbSize_ + 2 * vBorder_; }
  void UpdateScrollBars();
  // First and last visible index; First > Last when nothing is visible.
  void VisibleRange(int& First, int& Last) const;
  bool IsVisible(int Index) const;
  // Queues the visible items that have no picture, top to bottom (coalesced to once per event loop turn).
  void ScheduleRequests();
  void SendRequests();
  void TrimCache();
  void DropPicture(TItem& Item);
  // A new id for the item (in the selection too), so that results of loads already asked for are dropped.
  void RenewId(TItem& Item);
  void PlacePicture(TItem& Item, std::unique_ptr<TVxBitmap> Picture);
  void Renumber(int From);
  // After items came or went: the bars, the loads, the drawing, and the signals when the selection moved.
  void ItemsChanged(const std::vector<int>& Before);
  void DrawItem(QPainter& Painter, int Index, const QRect& Cell);

  // Selection steps; each emits SelectionChanged when the selection changed.
  void SetSelectionIndexes(const std::vector<int>& Indexes, int Current);
  void ApplyClick(int Index, Qt::KeyboardModifiers Modifiers);
  void ApplyBand(const QRect& ContentBand, Qt::KeyboardModifiers Modifiers);
  void MoveCurrent(int Index, Qt::KeyboardModifiers Modifiers);
  std::vector<int> RangeFromAnchor(int Index) const;
  void StartDrag();

  int thumbSize_ = 200;
  int gridWidth_ = 1;
  int hBorder_ = 2;
  int vBorder_ = 2;
  int selWidth_ = 3;
  int selWidthNoFocus_ = 3;
  QColor selColor_{160, 160, 160};
  QColor selColorNoFocus_{112, 112, 112};
  QColor background_{0, 0, 0};
  bool keepSelectedInView_ = true;
  TDrawHook drawHook_;
  int cacheSize_ = 100;
  int invisibleKept_ = 50;
  bool cacheOnDisk_ = false;

  std::vector<std::unique_ptr<TItem>> items_;
  std::unordered_map<uint64_t, TItem*> byId_;
  // The items that hold a picture.
  std::unordered_set<TItem*> held_;
  uint64_t nextId_ = 1;
  uint64_t generation_ = 1;
  uint64_t useClock_ = 0;
  int loadedCount_ = 0;

  // Items in selection order (by id, so removals elsewhere leave them right).
  std::vector<uint64_t> selection_;
  int current_ = -1;
  int anchor_ = -1;

  // Mouse state.
  QPoint pressPos_;
  int pressIndex_ = -1;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint bandOrigin_;  // content coordinates
  QRubberBand* band_ = nullptr;
  QTimer* requestTimer_ = nullptr;

  // The dispatcher outlives the threads that post to it: declared before them.
  std::unique_ptr<platform::GuiDispatcher> dispatcher_;
  std::unique_ptr<TThumbnailLoaderPool> pool_;
  std::unique_ptr<platform::WorkerThread> lister_;
  std::vector<std::unique_ptr<platform::WorkerThread>> retiredListers_;
};

}  // namespace vx
