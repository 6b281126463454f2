// The folder tree's model: the user's Home and Pictures folders beside a top node without a path that
// holds the file system's root, each over a file-system model of its own.
#pragma once

#include <QAbstractItemModel>
#include <QFileSystemModel>
#include <QPersistentModelIndex>

#include <filesystem>
#include <vector>

namespace vx {

// One top row per place. A place with a folder (Home, Pictures) shows that folder's subfolders; the
// last one ("Computer") has no folder and shows the file system's root. A folder inside several
// places is found under the deepest one (a folder in Pictures under Pictures, not under Home).
// Indexes below a top row carry their file-system node with the place's number in its low bits.
class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  struct Place {
    QString Label;
    std::filesystem::path Folder;  // empty for the computer node
  };

  // Places with a folder, in order; a place whose folder is missing (or repeats one before it) is left
  // out. The computer node comes after them.
  explicit FolderTreeModel(const std::vector<Place>& Places, QObject* Parent = nullptr);
  ~FolderTreeModel() override;

  // Reads every folder again (fresh file-system models in a model reset).
  void Reload();

  QModelIndex TopIndex() const;
  bool IsTop(const QModelIndex& Index) const;
  // The place rows with a folder, then the computer row.
  int PlaceCount() const { return static_cast<int>(places_.size()); }

  // The folder of Index; empty for the computer node and an invalid index.
  std::filesystem::path FilePath(const QModelIndex& Index) const;
  // The node of Folder (an absolute path) under the deepest place holding it; invalid when none.
  QModelIndex IndexOf(const std::filesystem::path& Folder);

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool canFetchMore(const QModelIndex& Parent) const override;
  void fetchMore(const QModelIndex& Parent) override;

 signals:
  // A folder of a place finished loading (the file-system model's directoryLoaded).
  void FolderLoaded();

 private:
  class Files;
  struct Source {
    QString Label;
    std::filesystem::path Folder;
    Files* Model = nullptr;
    QPersistentModelIndex Anchor;  // the folder's node; invalid (the model's root) for the computer
    bool InsertOpen = false;
    bool RemoveOpen = false;
    bool MoveOpen = false;
    std::vector<QMetaObject::Connection> Connections;
  };

  void Attach(size_t Place);
  void Detach(size_t Place);
  QModelIndex PlaceIndex(size_t Place) const;
  // Whether a source parent lies in the place's part of its model (the anchor or below it).
  bool Covers(size_t Place, const QModelIndex& SourceParent) const;
  QModelIndex FromSource(size_t Place, const QModelIndex& Source) const;
  QModelIndex ProxyParent(size_t Place, const QModelIndex& SourceParent) const;
  // The place and source index of a node below a top row; false for top rows and invalid indexes.
  bool ToSource(const QModelIndex& Proxy, size_t* Place, QModelIndex* Source) const;
  QModelIndex SourceParentOf(const QModelIndex& Proxy, size_t* Place) const;

  std::vector<Source> places_;  // the places with a folder, then the computer
  std::vector<QPersistentModelIndex> layoutSources_;
  QModelIndexList layoutProxies_;
};

}  // namespace vx
