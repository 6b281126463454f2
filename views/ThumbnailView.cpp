// The thumbnail view: layout, painting, the picture cache, selection by mouse and keys, and the drag.
#include "views/ThumbnailView.h"

#include <QApplication>
#include <QDrag>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "imaging/buffer/TVxBitmap.h"
#include "platform/SystemInfo.h"
#include "platform/gui/GuiDispatcher.h"
#include "views/ThumbnailLoader.h"
#include "views/ThumbnailLoaderPool.h"

namespace vx {

namespace {

// Photos handed to the GUI thread at once while a folder is listed: small enough that appending them
// never holds the event loop up noticeably, whatever the folder's size.
constexpr size_t kListChunk = 256;

// Copies the bitmap into a QImage that owns its own pixels, three bytes per pixel as in the 24-bit
// format the loader converts every thumbnail to. Rows are copied one by one because QImage pads
// each scan line to a multiple of four bytes, so the two row strides can differ.
QImage ToImage(const TVxBitmap& Bitmap) {
  const int w = Bitmap.Width();
  const int h = Bitmap.Height();
  QImage image(w, h, QImage::Format_BGR888);
  // A zero width or height, or a failed allocation, gives a null image, which DrawItem skips.
  if (image.isNull()) {
    return image;
  }
  for (int y = 0; y < h; ++y) {
    // Under file storage only the row asked for last stays valid, so each is copied at once.
    const uint8_t* row = Bitmap.GetScanLine(y);
    // A missing row drops the whole picture rather than drawing part of it.
    if (row == nullptr) {
      return QImage();
    }
    std::copy(row, row + static_cast<size_t>(w) * 3, image.scanLine(y));
  }
  return image;
}

}  // namespace

// One entry per listed file. Id names the item to the loader pool and in the selection, and is
// renewed whenever older results must be ignored. Index is the item's place in items_, kept in
// step by Renumber. Picture is null until a load lands and again after DropPicture.
struct ThumbnailView::TItem {
  uint64_t Id = 0;
  int Index = 0;
  std::filesystem::path File;
  std::unique_ptr<TVxBitmap> Picture;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
};

// Reads what CreateDragData writes: one path per line. Empty lines are skipped, so the newline
// after the last path yields no empty entry.
std::vector<std::filesystem::path> ThumbnailPathsFromMime(const QMimeData* Data) {
  std::vector<std::filesystem::path> paths;
  if (Data == nullptr || !Data->hasFormat(kThumbnailMimeType)) {
    return paths;
  }
  const QByteArray bytes = Data->data(kThumbnailMimeType);
  for (const QByteArray& line : bytes.split('\n')) {
    if (!line.isEmpty()) {
      paths.emplace_back(line.toStdString());
    }
  }
  return paths;
}

// For example, a view 1000 wide with 150-pixel thumbnails gives 6 columns, and the 100 pixels left
// over give 100 / 12 = 8.33, so a border of 8 on each side of each column. With 20 left over and 4
// columns, 2.5 rounds to 2.
TThumbnailArrangement ArrangeThumbnails(int ViewWidth, int ThumbWidth) {
  TThumbnailArrangement a;
  // Invalid input gives a default arrangement.
  if (ThumbWidth < 1 || ViewWidth < 0) {
    return a;
  }
  // A view narrower than one thumbnail still gets one column.
  a.Columns = std::max(1, ViewWidth / ThumbWidth);
  // Halves to even, as every rounding of the program.
  const double border = static_cast<double>(ViewWidth % ThumbWidth) / (2.0 * a.Columns);
  const int rounded = static_cast<int>(std::nearbyint(border));
  // Borders below 2 pixels are raised to 2.
  a.HorizontalBorder = rounded < 2 ? 2 : rounded;
  return a;
}

// The pool keeps a reference to *dispatcher_. Its results come back through that dispatcher to
// OnResult on the owner's thread.
ThumbnailView::ThumbnailView(QWidget* Parent)
    : QAbstractScrollArea(Parent),
      dispatcher_(std::make_unique<platform::GuiDispatcher>()),
      pool_(std::make_unique<TThumbnailLoaderPool>(
          *dispatcher_, [this](const std::shared_ptr<TThumbnailResult>& r) { OnResult(r); })) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  // paintEvent fills its whole rectangle with the background, so Qt need not clear the viewport
  // first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button reach the frames' hover buttons through an event filter on the viewport.
  viewport()->setMouseTracking(true);
  // The band is shown only for presses on the background; see mousePressEvent.
  band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  // A zero-interval single-shot timer merges every ScheduleRequests call made in one pass of the
  // event loop into a single SendRequests.
  requestTimer_ = new QTimer(this);
  requestTimer_->setSingleShot(true);
  requestTimer_->setInterval(0);
  connect(requestTimer_, &QTimer::timeout, this, [this] { SendRequests(); });
  // SetThreadCount raises a count below 1 to 1.
  pool_->SetThreadCount(platform::ProcessorCount());
}

ThumbnailView::~ThumbnailView() {
  // Threads first: none may post once the members below them are gone.
  StopLister();
  pool_.reset();
  retiredListers_.clear();
}

// ---- Settings ---------------------------------------------------------------------------------------

void ThumbnailView::SetThumbSize(int Size) {
  Size = std::max(1, Size);
  if (Size == thumbSize_) {
    return;
  }
  thumbSize_ = Size;
  // DropPicture also keeps held_ and loadedCount_ in step.
  for (auto& item : items_) {
    DropPicture(*item);
    // Results of loads asked for at the old size must not land.
    RenewId(*item);
  }
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
}

// The column count comes only from this setting, never from the viewport's width.
void ThumbnailView::SetGridWidth(int Columns) {
  gridWidth_ = std::max(1, Columns);
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
}

void ThumbnailView::SetHorizontalBorder(int Pixels) {
  hBorder_ = std::max(0, Pixels);
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
}

void ThumbnailView::SetVerticalBorder(int Pixels) {
  vBorder_ = std::max(0, Pixels);
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
}

void ThumbnailView::SetSelectionWidth(int Pixels) {
  selWidth_ = std::max(0, Pixels);
  viewport()->update();
}

void ThumbnailView::SetSelectionWidthNoFocus(int Pixels) {
  selWidthNoFocus_ = std::max(0, Pixels);
  viewport()->update();
}

void ThumbnailView::SetSelectionColors(const QColor& Focused, const QColor& Unfocused) {
  selColor_ = Focused;
  selColorNoFocus_ = Unfocused;
  viewport()->update();
}

void ThumbnailView::SetBackground(const QColor& Colour) {
  background_ = Colour;
  viewport()->update();
}

void ThumbnailView::SetDrawHook(TDrawHook Hook) {
  drawHook_ = std::move(Hook);
  viewport()->update();
}

// The number of pictures kept beyond the visible cells; TrimCache applies both this limit and
// invisibleKept_.
void ThumbnailView::SetCacheSize(int Count) {
  cacheSize_ = std::max(0, Count);
  TrimCache();
}

void ThumbnailView::SetInvisibleKept(int Count) {
  invisibleKept_ = std::max(0, Count);
  TrimCache();
}

// Only pictures already held are moved here; PlacePicture applies the setting to each picture that
// arrives later.
void ThumbnailView::SetCacheOnDisk(bool On) {
  cacheOnDisk_ = On;
  for (auto& item : items_) {
    if (item->Picture) {
      // A minimum file size of 0 lets even a small thumbnail go to file storage; the maximum keeps
      // every picture in memory.
      item->Picture->SetMinFileSize(On ? 0 : std::numeric_limits<int64_t>::max());
      item->Picture->SetLocation(On ? vxFile : vxMemory);
    }
  }
}

int ThumbnailView::LoaderThreads() const {
  return pool_->ThreadCount();
}

void ThumbnailView::SetLoaderThreads(int Count) {
  pool_->SetThreadCount(Count);
  ScheduleRequests();
}

// ---- Content ----------------------------------------------------------------------------------------

void ThumbnailView::FillFromFolder(const std::filesystem::path& Folder) {
  // Clear raises generation_, so the value captured next belongs to this fill alone.
  Clear();
  ReapListers();
  const uint64_t generation = generation_;
  lister_ = std::make_unique<platform::WorkerThread>(*dispatcher_);
  platform::Dispatcher* owner = dispatcher_.get();
  const std::atomic<bool>* cancel = lister_->CancelFlag();
  // The lister runs after this returns, so Folder is captured by value. The dispatcher and the
  // cancel flag are captured as pointers.
  lister_->Start({[this, owner, cancel, generation, Folder] {
    ListThumbnailFolder(Folder, *cancel, kListChunk, [&](std::vector<std::filesystem::path>&& chunk) {
      // Moving the chunk into a shared pointer lets the posted call carry it without copying each
      // path.
      auto files = std::make_shared<std::vector<std::filesystem::path>>(std::move(chunk));
      owner->Post([this, generation, files] { OnListed(generation, std::move(*files)); });
    });
    owner->Post([this, generation] { OnListingDone(generation); });
  }});
}

void ThumbnailView::OnListed(uint64_t Generation, std::vector<std::filesystem::path> Files) {
  // Chunks from an earlier fill that were still queued in the dispatcher are dropped.
  if (Generation != generation_) {
    return;
  }
  AddItems(std::move(Files));
}

void ThumbnailView::OnListingDone(uint64_t Generation) {
  if (Generation != generation_) {
    return;
  }
  // The lister may still be returning from its last post, so it can stay in retiredListers_ until
  // a later reap.
  StopLister();
  ReapListers();
  emit FillFinished();
}

void ThumbnailView::StopLister() {
  if (lister_) {
    // Only the flag is set here. ListThumbnailFolder checks it between entries and between chunks,
    // and the thread is not waited for.
    lister_->Cancel();
    retiredListers_.push_back(std::move(lister_));
  }
}

void ThumbnailView::ReapListers() {
  // Only ended listers are joined here: one stuck in a slow folder must not hold the GUI thread.
  std::erase_if(retiredListers_,
                [](const std::unique_ptr<platform::WorkerThread>& t) { return t->Finished(); });
}

void ThumbnailView::AppendFile(const std::filesystem::path& File) {
  AddItems({File});
}

// The shared tail of InsertFile and RemoveItem. Selection() returns indexes, so shifting a
// selected item's index also counts as a change and emits SelectionChanged.
void ThumbnailView::ItemsChanged(const std::vector<int>& Before) {
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
  if (Selection() != Before) {
    emit SelectionChanged();
  }
  emit DrawingProgress(loadedCount_, ItemCount());
}

void ThumbnailView::InsertFile(int Index, const std::filesystem::path& File) {
  // An out-of-range Index is clamped: with 10 items, 99 appends at 10 and -3 inserts at 0.
  const int at = std::clamp(Index, 0, ItemCount());
  const std::vector<int> before = Selection();
  auto item = std::make_unique<TItem>();
  item->Id = nextId_++;
  item->File = File;
  byId_[item->Id] = item.get();
  items_.insert(items_.begin() + at, std::move(item));
  Renumber(at);
  // A current or anchor index at or after the insertion point moves up with its item; -1 stays -1.
  for (int* index : {&current_, &anchor_}) {
    if (*index >= at) {
      ++*index;
    }
  }
  ItemsChanged(before);
}

void ThumbnailView::AddItems(std::vector<std::filesystem::path> Files) {
  if (Files.empty()) {
    return;
  }
  // Items live on the heap, so the pointers in byId_ stay valid when items_ reallocates; the
  // reserve only saves repeated growth.
  items_.reserve(items_.size() + Files.size());
  for (auto& f : Files) {
    auto item = std::make_unique<TItem>();
    item->Id = nextId_++;
    // Taken before the push, so it equals the item's position.
    item->Index = static_cast<int>(items_.size());
    item->File = std::move(f);
    byId_[item->Id] = item.get();
    items_.push_back(std::move(item));
  }
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
  emit DrawingProgress(loadedCount_, ItemCount());
}

std::filesystem::path ThumbnailView::ItemPath(int Index) const {
  if (Index < 0 || Index >= ItemCount()) {
    return {};
  }
  return items_[Index]->File;
}

QSize ThumbnailView::ImageOriginalSize(int Index) const {
  if (Index < 0 || Index >= ItemCount()) {
    return {};
  }
  return QSize(items_[Index]->OriginalWidth, items_[Index]->OriginalHeight);
}

bool ThumbnailView::IsItemLoaded(int Index) const {
  return Index >= 0 && Index < ItemCount() && items_[Index]->Picture != nullptr;
}

void ThumbnailView::Renumber(int From) {
  for (int i = std::max(0, From); i < ItemCount(); ++i) {
    items_[i]->Index = i;
  }
}

void ThumbnailView::RemoveItem(int Index) {
  if (Index < 0 || Index >= ItemCount()) {
    return;
  }
  const std::vector<int> before = Selection();
  // Tells the keep-one rule below whether the selection was emptied by this removal or was empty
  // already.
  const bool hadSelection = !selection_.empty();
  TItem& item = *items_[Index];
  DropPicture(item);
  byId_.erase(item.Id);
  std::erase(selection_, item.Id);
  items_.erase(items_.begin() + Index);
  Renumber(Index);
  // For example, removing index 3 turns a current of 3 into -1 and a current of 5 into 4.
  auto shift = [Index](int& i) {
    if (i == Index) {
      i = -1;
    } else if (i > Index) {
      --i;
    }
  };
  shift(current_);
  shift(anchor_);
  if (hadSelection && selection_.empty() && !items_.empty()) {
    // One item stays selected: the one that moved into the removed place, or the new last one.
    const int keep = std::min(Index, ItemCount() - 1);
    selection_.push_back(items_[keep]->Id);
    current_ = anchor_ = keep;
  } else if (current_ < 0 && !selection_.empty()) {
    current_ = byId_.at(selection_.back())->Index;
  }
  ItemsChanged(before);
}

void ThumbnailView::RemoveSelected() {
  if (selection_.empty()) {
    return;
  }
  // One pass over the items however many are selected: removing them one by one would take time
  // growing with the square of the count.
  const std::unordered_set<uint64_t> gone(selection_.begin(), selection_.end());
  // Starting at ItemCount means that if no id is found, Renumber has nothing to do.
  int lowest = ItemCount();
  for (uint64_t id : selection_) {
    auto it = byId_.find(id);
    if (it != byId_.end()) {
      lowest = std::min(lowest, it->second->Index);
      DropPicture(*it->second);
      byId_.erase(it);
    }
  }
  std::erase_if(items_, [&](const std::unique_ptr<TItem>& item) { return gone.count(item->Id) != 0; });
  Renumber(lowest);
  selection_.clear();
  // The selection is rebuilt from scratch below, so SelectionChanged is emitted without comparing.
  current_ = anchor_ = -1;
  if (!items_.empty()) {
    // One item stays selected: the one that moved into the lowest removed place, or the new last one.
    const int keep = std::min(lowest, ItemCount() - 1);
    selection_.push_back(items_[keep]->Id);
    current_ = anchor_ = keep;
  }
  UpdateScrollBars();
  ScheduleRequests();
  viewport()->update();
  emit SelectionChanged();
  emit DrawingProgress(loadedCount_, ItemCount());
}

// A fresh id replaces the old one in byId_ and in the selection, so the item stays selected. A
// result still on its way under the old id finds no item and is dropped. The pool tracks in-flight
// work by the old id, so the new id can be queued at once.
void ThumbnailView::RenewId(TItem& Item) {
  const uint64_t id = nextId_++;
  byId_.erase(Item.Id);
  std::replace(selection_.begin(), selection_.end(), Item.Id, id);
  Item.Id = id;
  byId_[id] = &Item;
}

void ThumbnailView::ReloadItem(int Index) {
  if (Index < 0 || Index >= ItemCount()) {
    return;
  }
  TItem& item = *items_[Index];
  DropPicture(item);
  // A load of the old content may still be under way: its result must not land.
  RenewId(item);
  ScheduleRequests();
  viewport()->update(ItemRect(Index));
}

void ThumbnailView::Clear() {
  // Raised first, so results and listed chunks already waiting in the dispatcher no longer match
  // and are dropped.
  ++generation_;
  StopLister();
  // Waiting requests are dropped; loads already taken by a thread finish and fail the generation
  // check.
  pool_->SetQueue({});
  const bool hadSelection = !selection_.empty();
  // held_ points into items_, so it is emptied before the items go.
  held_.clear();
  loadedCount_ = 0;
  items_.clear();
  byId_.clear();
  selection_.clear();
  current_ = anchor_ = pressIndex_ = -1;
  pressed_ = false;
  band_->hide();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
  if (hadSelection) {
    emit SelectionChanged();
  }
  emit DrawingProgress(0, 0);
}

// ---- Loading and the cache --------------------------------------------------------------------------

void ThumbnailView::OnResult(const std::shared_ptr<TThumbnailResult>& Result) {
  if (Result->Generation != generation_) {
    return;
  }
  // No such id: the item was removed, or its id was renewed after the load was asked for.
  auto found = byId_.find(Result->Id);
  if (found == byId_.end()) {
    return;
  }
  TItem& item = *found->second;
  // A file that cannot be shown is taken out of the view, not shown as empty.
  if (!Result->Load.Ok || !Result->Load.Bitmap) {
    RemoveItem(item.Index);
    return;
  }
  item.OriginalWidth = Result->Load.OriginalWidth;
  item.OriginalHeight = Result->Load.OriginalHeight;
  PlacePicture(item, std::move(Result->Load.Bitmap));
  // TrimCache below may drop this very picture if the item is already scrolled out of range.
  const int index = item.Index;
  TrimCache();
  viewport()->update(ItemRect(index));
  emit ItemLoaded(index);
  emit DrawingProgress(loadedCount_, ItemCount());
}

// Keeps the rule that held_ holds exactly the items with a picture and loadedCount_ counts them.
// Replacing an existing picture changes neither.
void ThumbnailView::PlacePicture(TItem& Item, std::unique_ptr<TVxBitmap> Picture) {
  if (cacheOnDisk_) {
    Picture->SetMinFileSize(0);
    Picture->SetLocation(vxFile);
  }
  if (!Item.Picture) {
    held_.insert(&Item);
    ++loadedCount_;
  }
  Item.Picture = std::move(Picture);
}

void ThumbnailView::DropPicture(TItem& Item) {
  if (Item.Picture) {
    Item.Picture.reset();
    held_.erase(&Item);
    --loadedCount_;
  }
}

// Drops the pictures farthest from the visible range until both limits hold. Example: visible
// 20..39 (20 cells), 50 held of which 30 invisible, invisibleKept_ 10, cacheSize_ 25: excess =
// max(30 - 10, 50 - 20 - 25) = 20, so the 20 farthest go and 10 invisible remain.
void ThumbnailView::TrimCache() {
  int first = 0;
  int last = -1;
  VisibleRange(first, last);
  std::vector<TItem*> invisible;
  for (TItem* item : held_) {
    if (item->Index < first || item->Index > last) {
      invisible.push_back(item);
    }
  }
  const int held = static_cast<int>(held_.size());
  int excess = std::max<int>(static_cast<int>(invisible.size()) - invisibleKept_,
                             held - (last - first + 1) - cacheSize_);
  if (excess <= 0) {
    return;
  }
  // Above the range the distance is measured from first, below it from last: with 20..39 visible,
  // index 5 is 15 away and index 50 is 11.
  auto distance = [first, last](const TItem* i) {
    return i->Index < first ? first - i->Index : i->Index - last;
  };
  std::sort(invisible.begin(), invisible.end(),
            [&](const TItem* a, const TItem* b) { return distance(a) > distance(b); });
  for (TItem* item : invisible) {
    // Counts the drops down; the loop ends once excess pictures are gone.
    if (excess-- <= 0) {
      break;
    }
    DropPicture(*item);
  }
}

void ThumbnailView::ScheduleRequests() {
  if (!requestTimer_->isActive()) {
    requestTimer_->start();
  }
}

// Trims first, so space is freed before new pictures are asked for. Only visible items without a
// picture are requested, in index order, which the pool treats as most wanted first. Replacing the
// queue forgets items that have scrolled away; an empty list clears it.
void ThumbnailView::SendRequests() {
  TrimCache();
  int first = 0;
  int last = -1;
  VisibleRange(first, last);
  std::vector<TThumbnailRequest> wanted;
  for (int i = first; i <= last; ++i) {
    const TItem& item = *items_[i];
    if (!item.Picture) {
      wanted.push_back({generation_, item.Id, item.File, thumbSize_});
    }
  }
  pool_->SetQueue(std::move(wanted));
}

int ThumbnailView::HeldCount() const {
  return static_cast<int>(held_.size());
}

int ThumbnailView::HeldOnDiskCount() const {
  int n = 0;
  for (const TItem* item : held_) {
    n += item->Picture->Location() == vxFile ? 1 : 0;
  }
  return n;
}

int ThumbnailView::VisibleCount() const {
  int first = 0;
  int last = -1;
  VisibleRange(first, last);
  return std::max(0, last - first + 1);
}

// ---- Geometry ---------------------------------------------------------------------------------------

int ThumbnailView::Columns() const {
  return std::max(1, gridWidth_);
}

void ThumbnailView::UpdateScrollBars() {
  // Rows round up: 10 items in 4 columns make 3 rows.
  const int rows = (ItemCount() + Columns() - 1) / Columns();
  const int64_t contentH = int64_t{rows} * StrideY();
  // A single short row is only as wide as its items. 64-bit sizes prevent overflow with many rows,
  // and the range is clamped back into int.
  const int64_t contentW = int64_t{std::min(Columns(), std::max(1, ItemCount()))} * StrideX();
  const QSize vp = viewport()->size();
  const auto clampInt = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
  };
  verticalScrollBar()->setRange(0, clampInt(contentH - vp.height()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
  verticalScrollBar()->setSingleStep(std::max(1, StrideY() / 4));
  horizontalScrollBar()->setRange(0, clampInt(contentW - vp.width()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  horizontalScrollBar()->setSingleStep(std::max(1, StrideX() / 4));
}

// Gives one contiguous index range, from the first visible column of the first visible row to the
// last visible column of the last visible row. With horizontal scrolling it also covers the cells
// between rows that lie outside the view. Example: StrideY 100, scroll 250, height 300 gives rows
// 2 to 5.
void ThumbnailView::VisibleRange(int& First, int& Last) const {
  First = 0;
  Last = -1;
  const QSize vp = viewport()->size();
  if (items_.empty() || vp.isEmpty()) {
    return;
  }
  const int top = verticalScrollBar()->value();
  const int firstRow = top / StrideY();
  const int lastRow = (top + vp.height() - 1) / StrideY();
  const int left = horizontalScrollBar()->value();
  const int firstCol = std::min(Columns() - 1, left / StrideX());
  const int lastCol = std::min(Columns() - 1, (left + vp.width() - 1) / StrideX());
  First = firstRow * Columns() + firstCol;
  Last = std::min(ItemCount() - 1, lastRow * Columns() + lastCol);
  // Scrolled past the last item: an empty range.
  if (First > Last) {
    First = 0;
    Last = -1;
  }
}

bool ThumbnailView::IsVisible(int Index) const {
  int first = 0;
  int last = -1;
  VisibleRange(first, last);
  return Index >= first && Index <= last;
}

// The thumbnail square sits inside its stride, offset by the borders and moved by the scroll
// position. Out of range gives a null QRect, which EnsureVisible tests for.
QRect ThumbnailView::ItemRect(int Index) const {
  if (Index < 0 || Index >= ItemCount()) {
    return {};
  }
  const int col = Index % Columns();
  const int row = Index / Columns();
  const int x = col * StrideX() + hBorder_ - horizontalScrollBar()->value();
  const int y = row * StrideY() + vBorder_ - verticalScrollBar()->value();
  return QRect(x, y, thumbSize_, thumbSize_);
}

int ThumbnailView::ItemAt(const QPoint& Pos, bool CheckBounds) const {
  // 64-bit sums keep a far scroll position plus the pointer from overflowing.
  const int64_t cx = int64_t{Pos.x()} + horizontalScrollBar()->value();
  const int64_t cy = int64_t{Pos.y()} + verticalScrollBar()->value();
  if (cx < 0 || cy < 0) {
    return -1;
  }
  const int64_t col = cx / StrideX();
  const int64_t row = cy / StrideY();
  if (col >= Columns()) {
    return -1;
  }
  const int64_t index = row * Columns() + col;
  if (index >= ItemCount()) {
    return -1;
  }
  // Without the bounds check the borders around a cell count as that cell; with it, a point in a
  // gap hits nothing.
  if (CheckBounds && !ItemRect(static_cast<int>(index)).contains(Pos)) {
    return -1;
  }
  return static_cast<int>(index);
}

void ThumbnailView::EnsureVisible(int Index) {
  QRect r = ItemRect(Index);
  if (r.isNull()) {
    return;
  }
  const QRect vp = viewport()->rect();
  // The cell is brought into view together with its borders.
  r.adjust(-hBorder_, -vBorder_, hBorder_, vBorder_);
  if (r.top() < 0) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + r.top());
  } else if (r.bottom() > vp.bottom()) {
    // Scrolls by the overshoot, but no further than keeps the top in view. With viewport bottom
    // 499: a cell 450..620 scrolls by 121, and a taller cell 50..700 scrolls by 50, putting its
    // top at 0.
    verticalScrollBar()->setValue(verticalScrollBar()->value() + std::min(r.top(), r.bottom() - vp.bottom()));
  }
  if (r.left() < 0) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + r.left());
  } else if (r.right() > vp.right()) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                    std::min(r.left(), r.right() - vp.right()));
  }
}

// ---- Painting ---------------------------------------------------------------------------------------

void ThumbnailView::paintEvent(QPaintEvent* Event) {
  QPainter painter(viewport());
  // The whole rectangle is filled because the viewport is marked opaque and is not cleared for us.
  painter.fillRect(Event->rect(), background_);
  int first = 0;
  int last = -1;
  VisibleRange(first, last);
  for (int i = first; i <= last; ++i) {
    const QRect cell = ItemRect(i);
    // Cells in the visible range but outside the damaged rectangle are skipped.
    if (cell.intersects(Event->rect())) {
      DrawItem(painter, i, cell);
    }
  }
}

void ThumbnailView::DrawItem(QPainter& Painter, int Index, const QRect& Cell) {
  TItem& item = *items_[Index];
  if (item.Picture) {
    // Converted again on every paint, so a picture in file storage is read back for each paint.
    const QImage image = ToImage(*item.Picture);
    if (!image.isNull()) {
      // A picture smaller than the cell is centred: a 160x107 picture in a 160 cell sits 26 pixels
      // down.
      const QPoint at(Cell.left() + (Cell.width() - image.width()) / 2,
                      Cell.top() + (Cell.height() - image.height()) / 2);
      Painter.drawImage(at, image);
    }
  } else if (drawHook_) {
    // Save and restore keep any pen, brush or clip the hook sets from leaking into the next cell.
    Painter.save();
    drawHook_(Painter, Cell, Index);
    Painter.restore();
  }
  if (IsSelected(Index)) {
    const bool focused = hasFocus();
    // The frame is at most half the cell wide, so the four bands never pass each other.
    const int w = std::min(focused ? selWidth_ : selWidthNoFocus_, Cell.width() / 2);
    const QColor c = focused ? selColor_ : selColorNoFocus_;
    if (w > 0) {
      Painter.fillRect(QRect(Cell.left(), Cell.top(), Cell.width(), w), c);
      // QRect::bottom() is the last row inside the rectangle: a cell at 0 with height 160 and
      // frame width 3 gets rows 157 to 159.
      Painter.fillRect(QRect(Cell.left(), Cell.bottom() - w + 1, Cell.width(), w), c);
      Painter.fillRect(QRect(Cell.left(), Cell.top(), w, Cell.height()), c);
      Painter.fillRect(QRect(Cell.right() - w + 1, Cell.top(), w, Cell.height()), c);
    }
  }
}

void ThumbnailView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBars();
  ScheduleRequests();
}

void ThumbnailView::scrollContentsBy(int, int) {
  // ItemRect reads the scroll bars directly, so the deltas are ignored and the whole viewport is
  // repainted.
  viewport()->update();
  ScheduleRequests();
  emit Scrolled();
}

void ThumbnailView::focusInEvent(QFocusEvent* Event) {
  QAbstractScrollArea::focusInEvent(Event);
  // The frame's width and colour depend on focus.
  viewport()->update();
}

void ThumbnailView::focusOutEvent(QFocusEvent* Event) {
  QAbstractScrollArea::focusOutEvent(Event);
  viewport()->update();
}

// ---- Selection --------------------------------------------------------------------------------------

std::vector<int> ThumbnailView::Selection() const {
  // selection_ holds ids in the order they were selected. The indexes come back in that order,
  // which Deselect and the before/after comparisons rely on.
  std::vector<int> out;
  out.reserve(selection_.size());
  for (uint64_t id : selection_) {
    auto it = byId_.find(id);
    if (it != byId_.end()) {
      out.push_back(it->second->Index);
    }
  }
  return out;
}

bool ThumbnailView::IsSelected(int Index) const {
  if (Index < 0 || Index >= ItemCount()) {
    return false;
  }
  return std::find(selection_.begin(), selection_.end(), items_[Index]->Id) != selection_.end();
}

// Out-of-range and repeated indexes are dropped, keeping the first occurrence: {3, 1, 3, 20} with
// 10 items becomes {3, 1}. The anchor is not touched, and Current need not be selected.
void ThumbnailView::SetSelectionIndexes(const std::vector<int>& Indexes, int Current) {
  const std::vector<int> before = Selection();
  selection_.clear();
  std::unordered_set<int> seen;
  for (int i : Indexes) {
    if (i >= 0 && i < ItemCount() && seen.insert(i).second) {
      selection_.push_back(items_[i]->Id);
    }
  }
  current_ = Current >= 0 && Current < ItemCount() ? Current : -1;
  viewport()->update();
  if (keepSelectedInView_ && current_ >= 0) {
    EnsureVisible(current_);
  }
  if (Selection() != before) {
    emit SelectionChanged();
  }
}

void ThumbnailView::SetSelectedIndex(int Index) {
  if (Index < 0 || Index >= ItemCount()) {
    return;
  }
  anchor_ = Index;
  SetSelectionIndexes({Index}, Index);
}

// An index already selected keeps its earlier place, because SetSelectionIndexes drops the repeat.
void ThumbnailView::AddToSelection(int Index) {
  if (Index < 0 || Index >= ItemCount()) {
    return;
  }
  std::vector<int> sel = Selection();
  sel.push_back(Index);
  SetSelectionIndexes(sel, Index);
}

void ThumbnailView::Deselect(int Index) {
  std::vector<int> sel = Selection();
  // At least one item always stays selected.
  if (sel.size() < 2) {
    return;
  }
  std::erase(sel, Index);
  // If the current item was deselected, the last remaining selected item becomes current.
  SetSelectionIndexes(sel, current_ == Index ? sel.back() : current_);
}

void ThumbnailView::SelectAll() {
  if (items_.empty()) {
    return;
  }
  // Items already selected keep their order; the rest follow in index order.
  std::vector<int> sel = Selection();
  for (int i = 0; i < ItemCount(); ++i) {
    sel.push_back(i);
  }
  SetSelectionIndexes(sel, current_ >= 0 ? current_ : 0);
}

void ThumbnailView::ClearSelection() {
  // The current item stays selected alone.
  if (current_ >= 0) {
    SetSelectionIndexes({current_}, current_);
  } else {
    SetSelectionIndexes({}, -1);
  }
}

// Starts from the anchor if it is valid, else the current item, else Index itself, and runs to
// Index inclusive: anchor 7 and Index 4 give {7, 6, 5, 4}. The step always moves toward Index, so
// the loop ends.
std::vector<int> ThumbnailView::RangeFromAnchor(int Index) const {
  const int from = anchor_ >= 0 && anchor_ < ItemCount() ? anchor_ : (current_ >= 0 ? current_ : Index);
  std::vector<int> range;
  const int step = Index >= from ? 1 : -1;
  for (int i = from;; i += step) {
    range.push_back(i);
    if (i == Index) {
      break;
    }
  }
  return range;
}

void ThumbnailView::ApplyClick(int Index, Qt::KeyboardModifiers Modifiers) {
  const bool ctrl = Modifiers & Qt::ControlModifier;
  const bool shift = Modifiers & Qt::ShiftModifier;
  std::vector<int> sel = Selection();
  if (shift) {
    const std::vector<int> range = RangeFromAnchor(Index);
    // Ctrl with Shift adds the range to the selection; Shift alone replaces it.
    if (ctrl) {
      sel.insert(sel.end(), range.begin(), range.end());
    } else {
      sel = range;
    }
    // The anchor stays, so that the next Shift click measures from the same place.
    SetSelectionIndexes(sel, Index);
    return;
  }
  if (ctrl) {
    if (IsSelected(Index)) {
      // Ctrl cannot deselect the only selected item.
      if (sel.size() < 2) {
        return;
      }
      std::erase(sel, Index);
    } else {
      sel.push_back(Index);
    }
    anchor_ = Index;
    SetSelectionIndexes(sel, Index);
    return;
  }
  anchor_ = Index;
  SetSelectionIndexes({Index}, Index);
}

// ContentBand is in content coordinates, with the scroll offsets already added. Rows and columns
// are narrowed by stride first; then each cell's square is tested, so a band lying only across
// borders selects nothing. Hits come in row order.
void ThumbnailView::ApplyBand(const QRect& ContentBand, Qt::KeyboardModifiers Modifiers) {
  std::vector<int> hit;
  if (!items_.empty()) {
    const int rows = (ItemCount() + Columns() - 1) / Columns();
    // A band dragged past the top or left edge has negative coordinates; clamping to 0 keeps the
    // loops inside the grid.
    const int r0 = std::max(0, ContentBand.top() / StrideY());
    const int r1 = std::min(rows - 1, ContentBand.bottom() / StrideY());
    const int c0 = std::max(0, ContentBand.left() / StrideX());
    const int c1 = std::min(Columns() - 1, ContentBand.right() / StrideX());
    for (int r = r0; r <= r1; ++r) {
      for (int c = c0; c <= c1; ++c) {
        const int i = r * Columns() + c;
        const QRect cell(c * StrideX() + hBorder_, r * StrideY() + vBorder_, thumbSize_, thumbSize_);
        if (i < ItemCount() && cell.intersects(ContentBand)) {
          hit.push_back(i);
        }
      }
    }
  }
  if (hit.empty()) {
    return;
  }
  if (Modifiers & Qt::ControlModifier) {
    std::vector<int> sel = Selection();
    sel.insert(sel.end(), hit.begin(), hit.end());
    SetSelectionIndexes(sel, hit.back());
  } else {
    // Without Ctrl the first hit becomes the anchor for a later Shift click.
    anchor_ = hit.front();
    SetSelectionIndexes(hit, hit.front());
  }
}

void ThumbnailView::MoveCurrent(int Index, Qt::KeyboardModifiers Modifiers) {
  // Needs at least one item. An overshooting target stops at the ends: Down on the last row lands
  // on the last item.
  Index = std::clamp(Index, 0, ItemCount() - 1);
  if (Modifiers & Qt::ShiftModifier) {
    // Shift extends from the anchor and leaves it in place.
    SetSelectionIndexes(RangeFromAnchor(Index), Index);
  } else {
    anchor_ = Index;
    SetSelectionIndexes({Index}, Index);
  }
  EnsureVisible(Index);
}

// ---- Mouse and keys ---------------------------------------------------------------------------------

void ThumbnailView::mousePressEvent(QMouseEvent* Event) {
  if (dragging_ || Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(Event);
    return;
  }
  // A press only records where it was. Clicks apply on release, so pressing one of several
  // selected items and dragging moves them all.
  pressed_ = true;
  pressPos_ = Event->position().toPoint();
  pressIndex_ = ItemAt(pressPos_, true);
  if (pressIndex_ < 0) {
    // Stored in content coordinates, so the band stays attached to the content while the view
    // scrolls.
    bandOrigin_ = pressPos_ + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    band_->setGeometry(QRect(pressPos_, QSize()));
    band_->show();
  }
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* Event) {
  if (!pressed_ || dragging_ || !(Event->buttons() & Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(Event);
    return;
  }
  const QPoint pos = Event->position().toPoint();
  if (pressIndex_ < 0) {
    // The origin is converted back to viewport coordinates on every move, since scrolling can
    // happen during the band drag.
    const QPoint origin = bandOrigin_ - QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    band_->setGeometry(QRect(origin, pos).normalized());
    return;
  }
  if ((pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    // Dragging an unselected item first makes it the only selection, with the modifiers removed;
    // dragging a selected item takes the whole selection.
    if (!IsSelected(pressIndex_)) {
      ApplyClick(pressIndex_, Event->modifiers() & ~(Qt::ShiftModifier | Qt::ControlModifier));
    }
    // Cleared, so the release that ends the drag does not also apply a click.
    pressed_ = false;
    StartDrag();
  }
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* Event) {
  if (!pressed_ || Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(Event);
    return;
  }
  pressed_ = false;
  if (pressIndex_ < 0) {
    band_->hide();
    const QPoint end =
        Event->position().toPoint() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect contentBand = QRect(bandOrigin_, end).normalized();
    // A click on the background is no band: the selection stays.
    if (contentBand.width() > 1 || contentBand.height() > 1) {
      ApplyBand(contentBand, Event->modifiers());
    }
    return;
  }
  // Applied on release, so a press that turned into a drag never reaches this.
  ApplyClick(pressIndex_, Event->modifiers());
}

void ThumbnailView::mouseDoubleClickEvent(QMouseEvent* Event) {
  const int index = ItemAt(Event->position().toPoint(), true);
  if (Event->button() == Qt::LeftButton && index >= 0) {
    emit ItemDoubleClicked(index);
    return;
  }
  QAbstractScrollArea::mouseDoubleClickEvent(Event);
}

void ThumbnailView::keyPressEvent(QKeyEvent* Event) {
  if (items_.empty()) {
    QAbstractScrollArea::keyPressEvent(Event);
    return;
  }
  // With no current item, keys move from the first.
  const int cur = current_ >= 0 ? current_ : 0;
  // A page is as many full rows as fit in the viewport, at least one, times the columns: height
  // 500 and StrideY 160 with 4 columns gives 12.
  const int page = std::max(1, viewport()->height() / StrideY()) * Columns();
  int target = -1;
  switch (Event->key()) {
    case Qt::Key_Left:
      // Indexes run row after row, so Right at a row's end goes to the next row's first item;
      // MoveCurrent clamps at either end.
      target = cur - 1;
      break;
    case Qt::Key_Right:
      target = cur + 1;
      break;
    case Qt::Key_Up:
      target = cur - Columns();
      break;
    case Qt::Key_Down:
      target = cur + Columns();
      break;
    case Qt::Key_Home:
      target = 0;
      break;
    case Qt::Key_End:
      target = ItemCount() - 1;
      break;
    case Qt::Key_PageUp:
      target = cur - page;
      break;
    case Qt::Key_PageDown:
      target = cur + page;
      break;
    default:
      QAbstractScrollArea::keyPressEvent(Event);
      return;
  }
  MoveCurrent(target, Event->modifiers());
}

// ---- Drag -------------------------------------------------------------------------------------------

std::unique_ptr<QMimeData> ThumbnailView::CreateDragData() const {
  // One path per line, each followed by a newline, in selection order; ThumbnailPathsFromMime
  // reads it back.
  QByteArray bytes;
  for (int i : Selection()) {
    bytes.append(QByteArray::fromStdString(items_[i]->File.string()));
    bytes.append('\n');
  }
  auto data = std::make_unique<QMimeData>();
  data->setData(kThumbnailMimeType, bytes);
  return data;
}

void ThumbnailView::StartDrag() {
  if (selection_.empty()) {
    return;
  }
  // exec runs a nested event loop until the drop or cancel. While it runs, dragging_ sends presses
  // and moves to the base class.
  dragging_ = true;
  auto* drag = new QDrag(this);
  drag->setMimeData(CreateDragData().release());
  // Move is the default. A cancelled drag returns Qt::IgnoreAction, which is also passed on.
  const Qt::DropAction action = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  dragging_ = false;
  emit DragFinished(action);
}

}  // namespace vx
