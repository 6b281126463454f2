// The folder tree: the file system's folders under one top node without a path, and a drop target for
// dragged thumbnails.
#include "views/FolderTree.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QMimeData>

#include "views/FolderTreeModel.h"
#include "views/ThumbnailView.h"

namespace vx {

namespace {

QFileSystemModel* MakeFolderModel(QObject* Parent) {
  auto* files = new QFileSystemModel(Parent);
  files->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  files->setNameFilters({QStringLiteral("*")});
  files->setReadOnly(true);
  files->setRootPath(QStringLiteral("/"));
  return files;
}

}  // namespace

FolderTree::FolderTree(QWidget* Parent) : QTreeView(Parent) {
  files_ = MakeFolderModel(this);
  model_ = new FolderTreeModel(this);
  model_->setSourceModel(files_);
  setModel(model_);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(true);
  expand(model_->TopIndex());
}

FolderTree::~FolderTree() = default;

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
  const QModelIndex current = currentIndex();
  if (!current.isValid() || model_->IsTop(current)) {
    return {};
  }
  return files_->filePath(model_->mapToSource(current)).toStdString();
}

bool FolderTree::TopNodeSelected() const {
  return model_->IsTop(currentIndex());
}

bool FolderTree::SelectPath(const std::filesystem::path& Folder) {
  std::error_code ec;
  if (Folder.empty() || !std::filesystem::is_directory(Folder, ec)) {
    return false;
  }
  const QModelIndex source = files_->index(QString::fromStdString(Folder.lexically_normal().string()));
  const QModelIndex proxy = model_->mapFromSource(source);
  if (!proxy.isValid()) {
    return false;
  }
  for (QModelIndex up = proxy.parent(); up.isValid(); up = up.parent()) {
    expand(up);
  }
  setCurrentIndex(proxy);
  expand(proxy);
  scrollTo(proxy);
  return true;
}

void FolderTree::SelectTopNode() {
  setCurrentIndex(model_->TopIndex());
}

void FolderTree::Refresh() {
  // The file-system model has no way to read again what it cached: a fresh one takes its place, and
  // the selection moves to the same folder in it.
  const std::filesystem::path selected = SelectedPath();
  const bool top = TopNodeSelected();
  QFileSystemModel* old = files_;
  files_ = MakeFolderModel(this);
  {
    const QSignalBlocker quiet(selectionModel());
    model_->setSourceModel(files_);
  }
  old->deleteLater();
  expand(model_->TopIndex());
  const QSignalBlocker quiet(this);
  if (!selected.empty() && SelectPath(selected)) {
    return;
  }
  if (top) {
    SelectTopNode();
  }
}

std::filesystem::path FolderTree::FolderAt(const QPoint& Pos) const {
  const QModelIndex at = indexAt(Pos);
  if (!at.isValid() || model_->IsTop(at)) {
    return {};
  }
  return files_->filePath(model_->mapToSource(at)).toStdString();
}

void FolderTree::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTreeView::currentChanged(Current, Previous);
  if (Current != Previous) {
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
