// The folder tree: the user's Home and Pictures folders and the file system under a top node without a
// path, and a drop target for dragged thumbnails.
#include "views/FolderTree.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>

#include "platform/SpecialFolders.h"

#include "views/FolderTreeModel.h"
#include "views/ThumbnailView.h"

namespace vx {

FolderTree::FolderTree(QWidget* Parent) : QTreeView(Parent) {
  // The places a user keeps photos in first, then the whole file system.
  const std::string pictures = platform::GetSpecialFolderPath(platform::sfMyPictures);
  model_ =
      new FolderTreeModel({{tr("Home"), QDir::homePath().toStdString()}, {tr("Pictures"), pictures}}, this);
  setModel(model_);
  setHeaderHidden(true);
  // Every row is one line of text with an icon; a folder's row does not grow when its icon arrives.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(true);
  expand(model_->TopIndex());
  // Folders load in the background and push the selected one down as they arrive: it is kept in view
  // until the user moves the tree himself.
  auto follow = [this] { FollowCurrent(); };
  connect(model_, &QAbstractItemModel::rowsInserted, this, follow);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, follow);
  connect(model_, &QAbstractItemModel::layoutChanged, this, follow);
  connect(model_, &QAbstractItemModel::dataChanged, this, follow);
  connect(model_, &QAbstractItemModel::modelReset, this, follow);
  connect(model_, &FolderTreeModel::FolderLoaded, this, follow);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { following_ = false; });
}

FolderTree::~FolderTree() = default;

void FolderTree::FollowCurrent() {
  if (!following_ || followQueued_) {
    return;
  }
  followQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        followQueued_ = false;
        if (following_ && currentIndex().isValid()) {
          scrollTo(currentIndex(), QAbstractItemView::EnsureVisible);
        }
        if (following_ && !reveal_.empty()) {
          const QModelIndex shown = model_->IndexOf(reveal_);
          if (shown.isValid()) {
            scrollTo(shown, QAbstractItemView::EnsureVisible);
          }
        }
      },
      Qt::QueuedConnection);
}

void FolderTree::SetColors(const QColor& Background, const QColor& Text) {
  QPalette p = palette();
  p.setColor(QPalette::Base, Background);
  p.setColor(QPalette::Window, Background);
  p.setColor(QPalette::Text, Text);
  p.setColor(QPalette::WindowText, Text);
  setPalette(p);
  viewport()->setAutoFillBackground(true);
}

std::filesystem::path FolderTree::SelectedPath() const {
  return model_->FilePath(currentIndex());
}

bool FolderTree::TopNodeSelected() const {
  return model_->IsTop(currentIndex());
}

bool FolderTree::SelectPath(const std::filesystem::path& Folder) {
  std::error_code ec;
  if (Folder.empty() || !std::filesystem::is_directory(Folder, ec)) {
    return false;
  }
  const QModelIndex proxy = model_->IndexOf(Folder);
  if (!proxy.isValid()) {
    return false;
  }
  for (QModelIndex up = proxy.parent(); up.isValid(); up = up.parent()) {
    expand(up);
  }
  reveal_.clear();
  setCurrentIndex(proxy);
  expand(proxy);
  following_ = true;
  scrollTo(proxy, QAbstractItemView::EnsureVisible);
  return true;
}

void FolderTree::RevealPath(const std::filesystem::path& Folder) {
  reveal_ = Folder;
  following_ = true;
  FollowCurrent();
}

void FolderTree::SelectTopNode() {
  setCurrentIndex(model_->TopIndex());
}

void FolderTree::Refresh() {
  // The file-system models have no way to read again what they cached: fresh ones take their place, and
  // the selection moves to the same folder in them.
  const std::filesystem::path selected = SelectedPath();
  const bool top = TopNodeSelected();
  {
    const QSignalBlocker quiet(selectionModel());
    model_->Reload();
  }
  expand(model_->TopIndex());
  const QSignalBlocker quiet(this);
  if (!selected.empty() && SelectPath(selected)) {
    return;
  }
  if (top) {
    SelectTopNode();
  }
}

bool FolderTree::viewportEvent(QEvent* Event) {
  switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      following_ = false;
      break;
    case QEvent::Resize:
      // A scroll bar coming or going resizes the viewport under the selected folder.
      FollowCurrent();
      break;
    default:
      break;
  }
  return QTreeView::viewportEvent(Event);
}

void FolderTree::keyPressEvent(QKeyEvent* Event) {
  following_ = false;
  QTreeView::keyPressEvent(Event);
}

std::filesystem::path FolderTree::FolderAt(const QPoint& Pos) const {
  return model_->FilePath(indexAt(Pos));
}

void FolderTree::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTreeView::currentChanged(Current, Previous);
  if (Current != Previous) {
    reveal_.clear();
    emit FolderChanged();
  }
}

void FolderTree::dragEnterEvent(QDragEnterEvent* Event) {
  if (Event->mimeData() != nullptr && Event->mimeData()->hasFormat(kThumbnailMimeType)) {
    Event->acceptProposedAction();
  } else {
    Event->ignore();
  }
}

void FolderTree::dragMoveEvent(QDragMoveEvent* Event) {
  const bool ours = Event->mimeData() != nullptr && Event->mimeData()->hasFormat(kThumbnailMimeType);
  if (!ours || FolderAt(Event->position().toPoint()).empty()) {
    Event->ignore();
    return;
  }
  Event->setDropAction(Qt::MoveAction);
  Event->accept();
}

void FolderTree::dragLeaveEvent(QDragLeaveEvent* Event) {
  Event->accept();
}

void FolderTree::dropEvent(QDropEvent* Event) {
  const std::filesystem::path folder = FolderAt(Event->position().toPoint());
  const std::vector<std::filesystem::path> files = ThumbnailPathsFromMime(Event->mimeData());
  if (folder.empty() || files.empty()) {
    Event->ignore();
    return;
  }
  Event->setDropAction(Qt::MoveAction);
  Event->accept();
  emit ThumbnailsDropped(folder, files);
}

}  // namespace vx
