// The folder tree: the user's Home and Pictures folders and the file system under a top node without a
// path, and a drop target for dragged thumbnails.
#pragma once

#include <QColor>
#include <QTreeView>

#include <filesystem>
#include <vector>

namespace vx {

class FolderTreeModel;

// Used on the GUI thread only. Selecting the top node selects no folder (the frames treat it as a
// virtual folder: no thumbnails). The selected folder stays in view while its parents load, until the
// user scrolls, clicks or types in the tree.
class FolderTree : public QTreeView {
  Q_OBJECT

 public:
  explicit FolderTree(QWidget* Parent = nullptr);
  ~FolderTree() override;

  void SetColors(const QColor& Background, const QColor& Text);

  // The selected folder; empty for the top node and when nothing is selected.
  std::filesystem::path SelectedPath() const;
  bool TopNodeSelected() const;
  // Selects Folder (an absolute path), expanding the nodes down to it; false when it is no folder.
  bool SelectPath(const std::filesystem::path& Folder);
  void SelectTopNode();
  // Reads the folders again.
  void Refresh();
  // Keeps Folder (a subfolder just made under the selected one) in view as the tree loads it, until the
  // selection moves or the user scrolls the tree.
  void RevealPath(const std::filesystem::path& Folder);
  FolderTreeModel& Model() { return *model_; }

  // The folder a point of the viewport lies over; empty over the top node or outside any node.
  std::filesystem::path FolderAt(const QPoint& Pos) const;

 signals:
  // The selection moved to another node.
  void FolderChanged();
  // Thumbnails of a thumbnail view were dropped on Folder.
  void ThumbnailsDropped(const std::filesystem::path& Folder,
                         const std::vector<std::filesystem::path>& Files);

 protected:
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragMoveEvent(QDragMoveEvent* Event) override;
  void dragLeaveEvent(QDragLeaveEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
  bool viewportEvent(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  // Scrolls the selected folder into view once the events in hand are done, while following it.
  void FollowCurrent();

  FolderTreeModel* model_ = nullptr;
  bool following_ = false;
  bool followQueued_ = false;
  std::filesystem::path reveal_;
};

}  // namespace vx
