// The folder tree's model: a file-system model under one top node of its own that has no path.
#pragma once

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>

#include <vector>

namespace vx {

// Shows column 0 of the source under a single top row. Every source index maps to the proxy index of
// the same row with the same internal pointer; the top row alone has no source index.
class FolderTreeModel : public QAbstractProxyModel {
  Q_OBJECT

 public:
  explicit FolderTreeModel(QObject* Parent = nullptr);

  void setSourceModel(QAbstractItemModel* Source) override;

  QModelIndex TopIndex() const;
  bool IsTop(const QModelIndex& Index) const;

  QModelIndex mapToSource(const QModelIndex& Proxy) const override;
  QModelIndex mapFromSource(const QModelIndex& Source) const override;
  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool canFetchMore(const QModelIndex& Parent) const override;
  void fetchMore(const QModelIndex& Parent) override;

 private:
  // The proxy parent of rows under a source parent: the top node for the source's root.
  QModelIndex ProxyParent(const QModelIndex& SourceParent) const;

  std::vector<QPersistentModelIndex> layoutSources_;
  QModelIndexList layoutProxies_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace vx
