// The folder tree's model: a file-system model under one top node of its own that has no path.
#include "views/FolderTreeModel.h"

#include <QFileIconProvider>

namespace vx {

namespace {

// The top node's internal pointer; no source index can carry this address.
char gTopTag;

void* TopTag() {
  return &gTopTag;
}

}  // namespace

FolderTreeModel::FolderTreeModel(QObject* Parent) : QAbstractProxyModel(Parent) {}

void FolderTreeModel::setSourceModel(QAbstractItemModel* Source) {
  beginResetModel();
  for (const auto& c : connections_) {
    disconnect(c);
  }
  connections_.clear();
  QAbstractProxyModel::setSourceModel(Source);
  if (Source != nullptr) {
    auto add = [this](QMetaObject::Connection c) { connections_.push_back(c); };
    add(connect(
        Source, &QAbstractItemModel::rowsAboutToBeInserted, this,
        [this](const QModelIndex& p, int first, int last) { beginInsertRows(ProxyParent(p), first, last); }));
    add(connect(Source, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); }));
    add(connect(
        Source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex& p, int first, int last) { beginRemoveRows(ProxyParent(p), first, last); }));
    add(connect(Source, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); }));
    add(connect(Source, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [this](const QModelIndex& sp, int first, int last, const QModelIndex& dp, int row) {
                  beginMoveRows(ProxyParent(sp), first, last, ProxyParent(dp), row);
                }));
    add(connect(Source, &QAbstractItemModel::rowsMoved, this, [this] { endMoveRows(); }));
    add(connect(Source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                  if (tl.column() == 0) {
                    emit dataChanged(mapFromSource(tl), mapFromSource(br.siblingAtColumn(0)), roles);
                  }
                }));
    add(connect(Source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
      emit layoutAboutToBeChanged();
      // Proxy indexes carry the source's row: every persistent one is re-found after the change.
      layoutProxies_ = persistentIndexList();
      layoutSources_.clear();
      for (const QModelIndex& p : layoutProxies_) {
        layoutSources_.emplace_back(IsTop(p) ? QModelIndex() : mapToSource(p));
      }
    }));
    add(connect(Source, &QAbstractItemModel::layoutChanged, this, [this] {
      QModelIndexList now;
      for (size_t i = 0; i < layoutSources_.size(); ++i) {
        const QModelIndex& old = layoutProxies_[static_cast<qsizetype>(i)];
        now.append(IsTop(old) ? TopIndex() : mapFromSource(layoutSources_[i]));
      }
      changePersistentIndexList(layoutProxies_, now);
      layoutProxies_.clear();
      layoutSources_.clear();
      emit layoutChanged();
    }));
    add(connect(Source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }));
    add(connect(Source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); }));
  }
  endResetModel();
}

QModelIndex FolderTreeModel::TopIndex() const {
  return createIndex(0, 0, TopTag());
}

bool FolderTreeModel::IsTop(const QModelIndex& Index) const {
  return Index.isValid() && Index.model() == this && Index.internalPointer() == TopTag();
}

QModelIndex FolderTreeModel::ProxyParent(const QModelIndex& SourceParent) const {
  return SourceParent.isValid() ? mapFromSource(SourceParent) : TopIndex();
}

QModelIndex FolderTreeModel::mapToSource(const QModelIndex& Proxy) const {
  if (!Proxy.isValid() || IsTop(Proxy) || sourceModel() == nullptr) {
    return {};
  }
  return createSourceIndex(Proxy.row(), 0, Proxy.internalPointer());
}

QModelIndex FolderTreeModel::mapFromSource(const QModelIndex& Source) const {
  if (!Source.isValid() || Source.column() != 0) {
    return {};
  }
  return createIndex(Source.row(), 0, Source.internalPointer());
}

QModelIndex FolderTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Column != 0 || Row < 0 || sourceModel() == nullptr) {
    return {};
  }
  if (!Parent.isValid()) {
    return Row == 0 ? TopIndex() : QModelIndex();
  }
  return mapFromSource(sourceModel()->index(Row, 0, mapToSource(Parent)));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& Child) const {
  if (!Child.isValid() || IsTop(Child)) {
    return {};
  }
  return ProxyParent(mapToSource(Child).parent());
}

int FolderTreeModel::rowCount(const QModelIndex& Parent) const {
  if (sourceModel() == nullptr) {
    return 0;
  }
  if (!Parent.isValid()) {
    return 1;
  }
  if (Parent.column() != 0) {
    return 0;
  }
  return sourceModel()->rowCount(mapToSource(Parent));
}

int FolderTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool FolderTreeModel::hasChildren(const QModelIndex& Parent) const {
  if (sourceModel() == nullptr) {
    return false;
  }
  if (!Parent.isValid()) {
    return true;
  }
  return sourceModel()->hasChildren(mapToSource(Parent));
}

QVariant FolderTreeModel::data(const QModelIndex& Index, int Role) const {
  if (IsTop(Index)) {
    if (Role == Qt::DisplayRole) {
      return tr("Computer");
    }
    if (Role == Qt::DecorationRole) {
      return QFileIconProvider().icon(QFileIconProvider::Computer);
    }
    return {};
  }
  if (sourceModel() == nullptr || !Index.isValid()) {
    return {};
  }
  return sourceModel()->data(mapToSource(Index), Role);
}

QVariant FolderTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (sourceModel() == nullptr) {
    return {};
  }
  return sourceModel()->headerData(Section, Orientation, Role);
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& Index) const {
  if (IsTop(Index)) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }
  if (sourceModel() == nullptr || !Index.isValid()) {
    return Qt::NoItemFlags;
  }
  return sourceModel()->flags(mapToSource(Index)) | Qt::ItemIsDropEnabled;
}

bool FolderTreeModel::canFetchMore(const QModelIndex& Parent) const {
  return sourceModel() != nullptr && Parent.isValid() && sourceModel()->canFetchMore(mapToSource(Parent));
}

void FolderTreeModel::fetchMore(const QModelIndex& Parent) {
  if (sourceModel() != nullptr && Parent.isValid()) {
    sourceModel()->fetchMore(mapToSource(Parent));
  }
}

}  // namespace vx
