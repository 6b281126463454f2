// The folder tree: folders only under a top node without a path, selecting paths, refreshing, and the
// drop of dragged thumbnails (accepted from a thumbnail view only, reporting the folder under the mouse).
#include "views/FolderTree.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>

#include <string>
#include <vector>

#include "views/FolderTreeModel.h"
#include "views/ThumbnailView.h"
#include "tests/views/ThumbnailTestSupport.h"

namespace vx {

namespace {

using vxtest::WaitUntil;

class FolderTreeTest : public vxtest::QtViewsTest {
 protected:
  vxtest::TempDir dir_;
};

struct DropOutcome {
  bool enterAccepted = false;
  bool moveAccepted = false;
  bool dropAccepted = false;
};

DropOutcome DragOver(FolderTree& Tree, QPoint At, const QMimeData* Data) {
  DropOutcome o;
  QWidget* vp = Tree.viewport();
  QDragEnterEvent enter(At, Qt::MoveAction | Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  o.enterAccepted = enter.isAccepted();
  if (!o.enterAccepted) {
    return o;
  }
  QDragMoveEvent move(At, Qt::MoveAction | Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  o.moveAccepted = move.isAccepted();
  QDropEvent drop(QPointF(At), Qt::MoveAction | Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drop);
  o.dropAccepted = drop.isAccepted();
  return o;
}

}  // namespace

TEST_F(FolderTreeTest, TopNodeFoldersOnlySelectAndRefresh) {
  const auto root = dir_.Path();
  std::filesystem::create_directories(root / "alpha" / "inner");
  std::filesystem::create_directories(root / "beta");
  vxtest::WriteFile(root / "photo.jpg", "not a folder");
  FolderTree tree;
  tree.resize(400, 600);
  tree.show();
  QSignalSpy changed(&tree, &FolderTree::FolderChanged);

  tree.SelectTopNode();
  EXPECT_TRUE(tree.TopNodeSelected());
  EXPECT_TRUE(tree.SelectedPath().empty()) << "the top node has no path";
  EXPECT_EQ(tree.model()->rowCount(), 2) << "Home, and the top node (there is no Pictures folder)";
  EXPECT_EQ(tree.model()->columnCount(), 1);

  ASSERT_TRUE(tree.SelectPath(root / "alpha" / "inner"));
  EXPECT_EQ(tree.SelectedPath(), root / "alpha" / "inner");
  EXPECT_FALSE(tree.TopNodeSelected());
  EXPECT_TRUE(tree.isExpanded(tree.currentIndex().parent())) << "the nodes down to it are expanded";
  EXPECT_GE(changed.count(), 2);
  EXPECT_FALSE(tree.SelectPath(root / "photo.jpg"));
  EXPECT_FALSE(tree.SelectPath(root / "missing"));

  // Only folders are listed under a folder.
  ASSERT_TRUE(tree.SelectPath(root));
  const QModelIndex rootIndex = tree.currentIndex();
  ASSERT_TRUE(WaitUntil([&] { return tree.model()->rowCount(rootIndex) == 2; }, 10))
      << tree.model()->rowCount(rootIndex);
  std::vector<std::string> names;
  for (int r = 0; r < tree.model()->rowCount(rootIndex); ++r) {
    names.push_back(tree.model()->index(r, 0, rootIndex).data().toString().toStdString());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));

  // A folder made behind the tree's back shows after a refresh; the selection stays on its folder.
  std::filesystem::create_directories(root / "gamma");
  tree.Refresh();
  EXPECT_EQ(tree.SelectedPath(), root);
  const QModelIndex again = tree.currentIndex();
  EXPECT_TRUE(WaitUntil([&] { return tree.model()->rowCount(again) == 3; }, 10))
      << tree.model()->rowCount(again);
}

TEST_F(FolderTreeTest, AcceptsThumbnailDragsOnFoldersAndRefusesOthers) {
  const auto root = dir_.Path();
  std::filesystem::create_directories(root / "photos");
  std::filesystem::create_directories(root / "target");
  for (int i = 0; i < 3; ++i) {
    vxtest::WriteSolidPng(root / "photos" / ("p" + std::to_string(i) + ".png"), QColor(50 * i, 0, 0));
  }
  ThumbnailView view;
  view.resize(300, 200);
  view.SetThumbSize(50);
  view.SetGridWidth(3);
  view.FillFromFolder(root / "photos");
  ASSERT_TRUE(WaitUntil([&] { return !view.Filling() && view.ItemCount() == 3; }));
  // Pressing an unselected item and moving past the drag distance selects it and starts a drag (which the
  // offscreen platform ends at once, unaccepted).
  QSignalSpy dragEnded(&view, &ThumbnailView::DragFinished);
  const QPoint press = view.ItemRect(1).center();
  QMouseEvent down(QEvent::MouseButtonPress, press, view.viewport()->mapToGlobal(press), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &down);
  const QPoint away = press + QPoint(QApplication::startDragDistance() + 2, 0);
  QMouseEvent move(QEvent::MouseMove, away, view.viewport()->mapToGlobal(away), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  EXPECT_EQ(dragEnded.count(), 1);
  EXPECT_EQ(view.Selection(), std::vector<int>{1});

  view.SetSelectedIndex(2);
  view.AddToSelection(0);

  FolderTree tree;
  tree.resize(400, 600);
  tree.show();
  ASSERT_TRUE(tree.SelectPath(root / "target"));
  QTest::qWait(20);
  const QRect targetRect = tree.visualRect(tree.currentIndex());
  ASSERT_TRUE(targetRect.isValid());
  const QPoint onTarget = targetRect.center();
  const QRect topRect = tree.visualRect(tree.Model().TopIndex());
  ASSERT_TRUE(topRect.isValid());

  QSignalSpy dropped(&tree, &FolderTree::ThumbnailsDropped);
  const std::unique_ptr<QMimeData> ours = view.CreateDragData();
  const DropOutcome onFolder = DragOver(tree, onTarget, ours.get());
  EXPECT_TRUE(onFolder.enterAccepted);
  EXPECT_TRUE(onFolder.moveAccepted);
  EXPECT_TRUE(onFolder.dropAccepted);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(dropped.at(0).at(0).value<std::filesystem::path>(), root / "target");
  const auto files = dropped.at(0).at(1).value<std::vector<std::filesystem::path>>();
  EXPECT_EQ(files,
            (std::vector<std::filesystem::path>{root / "photos" / "p2.png", root / "photos" / "p0.png"}))
      << "selection order";

  // The top node is no folder to drop into.
  const DropOutcome onTop = DragOver(tree, topRect.center(), ours.get());
  EXPECT_FALSE(onTop.moveAccepted);
  EXPECT_FALSE(onTop.dropAccepted);

  // A text drag from another widget is refused at the door.
  QMimeData text;
  text.setText(QString::fromStdString((root / "photos" / "p1.png").string()));
  text.setUrls({QUrl::fromLocalFile(QString::fromStdString((root / "photos" / "p1.png").string()))});
  const DropOutcome foreign = DragOver(tree, onTarget, &text);
  EXPECT_FALSE(foreign.enterAccepted);
  QDropEvent drop(QPointF(onTarget), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &drop);
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_EQ(dropped.count(), 1);
  EXPECT_EQ(tree.SelectedPath(), root / "target") << "a drop does not move the tree's selection";
}

// Home and Pictures stand beside the file system: a folder is found under the deepest of them, and
// each is a folder to select and to drop on.
TEST_F(FolderTreeTest, HomeAndPicturesBesideTheFileSystem) {
  const std::filesystem::path home = home_.Home();
  std::filesystem::create_directories(home / "Pictures" / "trip");
  std::filesystem::create_directories(home / "notes");
  FolderTree tree;
  tree.resize(400, 600);
  tree.show();
  FolderTreeModel& model = tree.Model();
  ASSERT_EQ(model.rowCount(), 3);
  const char* labels[] = {"Home", "Pictures", "Computer"};
  const std::filesystem::path paths[] = {home, home / "Pictures", {}};
  for (int r = 0; r < 3; ++r) {
    const QModelIndex top = model.index(r, 0);
    EXPECT_EQ(top.data().toString().toStdString(), labels[r]);
    EXPECT_EQ(model.FilePath(top), paths[r]);
    EXPECT_FALSE(top.parent().isValid());
  }
  EXPECT_EQ(model.TopIndex(), model.index(2, 0));

  struct Row {
    std::filesystem::path folder;
    int place;  // the top row it is found under
  } rows[] = {{home / "Pictures" / "trip", 1},
              {home / "Pictures", 1},
              {home / "notes", 0},
              {home, 0},
              {dir_.Path(), 2}};
  for (const Row& row : rows) {
    ASSERT_TRUE(tree.SelectPath(row.folder)) << row.folder;
    EXPECT_EQ(tree.SelectedPath(), row.folder);
    QModelIndex up = tree.currentIndex();
    while (up.parent().isValid()) {
      up = up.parent();
    }
    EXPECT_EQ(up.row(), row.place) << row.folder;
  }
  // The Pictures node lists its folders, and is a folder to drop on.
  const QModelIndex pictures = model.index(1, 0);
  tree.expand(pictures);
  ASSERT_TRUE(WaitUntil([&] { return model.rowCount(pictures) == 1; }, 10));
  EXPECT_EQ(model.index(0, 0, pictures).data().toString(), QStringLiteral("trip"));
  EXPECT_EQ(model.index(0, 0, pictures).parent(), pictures);
  EXPECT_EQ(tree.FolderAt(tree.visualRect(pictures).center()), home / "Pictures");
  EXPECT_TRUE(model.flags(pictures) & Qt::ItemIsDropEnabled);
  EXPECT_FALSE(model.flags(model.TopIndex()) & Qt::ItemIsDropEnabled);
}

// The selected folder stays in view while the folders above it load, after a refresh too, and until
// the user scrolls the tree himself.
TEST_F(FolderTreeTest, SelectedFolderStaysInView) {
  // Under Home, so that other programs' folders coming and going in the temporary folder do not move
  // the rows at the moment they are looked at.
  const std::filesystem::path root = home_.Home() / "many";
  for (int i = 0; i < 300; ++i) {
    std::filesystem::create_directories(root / ("f" + std::to_string(1000 + i)));
  }
  const std::filesystem::path deep = root / "f1299" / "inner";
  std::filesystem::create_directories(deep);
  FolderTree tree;
  tree.resize(300, 240);
  tree.show();
  auto inView = [&] {
    const QRect r = tree.visualRect(tree.currentIndex());
    return r.isValid() && tree.viewport()->rect().contains(r.center());
  };
  auto settled = [&] {
    const QModelIndex parent = tree.currentIndex().parent().parent();
    return tree.model()->rowCount(parent) == 300;
  };
  ASSERT_TRUE(tree.SelectPath(deep));
  ASSERT_TRUE(WaitUntil(settled, 20));
  EXPECT_TRUE(WaitUntil(inView, 10)) << "restored folder out of view";
  QTest::qWait(300);
  EXPECT_TRUE(inView()) << "restored folder left the view";
  EXPECT_GT(tree.verticalScrollBar()->value(), 0);

  // A folder operation reads the tree again: no jump to the top.
  std::filesystem::create_directories(root / "f1000" / "new");
  tree.Refresh();
  EXPECT_EQ(tree.SelectedPath(), deep);
  ASSERT_TRUE(WaitUntil(settled, 20));
  EXPECT_TRUE(WaitUntil(inView, 10)) << "the tree jumped away from the current folder after a refresh";
  QTest::qWait(300);
  EXPECT_TRUE(inView()) << "the current folder left the view after a refresh: " << tree.SelectedPath() << " "
                        << tree.visualRect(tree.currentIndex()).y() << " of " << tree.viewport()->height()
                        << ", scrolled " << tree.verticalScrollBar()->value() << " of "
                        << tree.verticalScrollBar()->maximum();

  // Once the user scrolls, the tree stays where he put it.
  tree.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(tree.verticalScrollBar()->value(), 0);
  std::filesystem::create_directories(root / "f1001" / "new");
  QTest::qWait(300);
  EXPECT_EQ(tree.verticalScrollBar()->value(), 0);
}

// A subfolder made under a folder at the bottom of the view comes into view as the tree loads it.
TEST_F(FolderTreeTest, NewSubfolderOfAFolderLowInTheTreeIsScrolledIntoView) {
  const std::filesystem::path root = home_.Home() / "many";
  for (int i = 0; i < 300; ++i) {
    std::filesystem::create_directories(root / ("f" + std::to_string(1000 + i)));
  }
  const std::filesystem::path low = root / "f1299";
  FolderTree tree;
  tree.resize(300, 240);
  tree.show();
  auto inView = [&](const QModelIndex& Index) {
    const QRect r = tree.visualRect(Index);
    return r.isValid() && tree.viewport()->rect().contains(r);
  };
  ASSERT_TRUE(tree.SelectPath(low));
  ASSERT_TRUE(WaitUntil([&] { return tree.model()->rowCount(tree.currentIndex().parent()) == 300; }, 20));
  ASSERT_TRUE(WaitUntil([&] { return inView(tree.currentIndex()); }, 10));
  QTest::qWait(300);
  // The selected folder is the last row in view: its first child would sit below the view.
  ASSERT_GT(tree.visualRect(tree.currentIndex()).bottom() + tree.visualRect(tree.currentIndex()).height(),
            tree.viewport()->height() - 2);

  const std::filesystem::path made = low / "New folder";
  std::filesystem::create_directories(made);
  tree.Refresh();
  tree.RevealPath(made);
  EXPECT_TRUE(WaitUntil([&] { return inView(tree.Model().IndexOf(made)); }, 10))
      << "the new subfolder stays out of view";
  QTest::qWait(300);
  EXPECT_TRUE(inView(tree.Model().IndexOf(made)));
  EXPECT_EQ(tree.SelectedPath(), low);
}

}  // namespace vx
