// The folder tree's model: the user's Home and Pictures folders beside a top node without a path that
// holds the file system's root, each over a file-system model of its own.
#include "views/FolderTreeModel.h"

#include <QFileIconProvider>

#include <cstdint>

namespace vx {

namespace {

// Top rows carry their row + 1 as internal id; nodes below carry their file-system node's address
// (allocated, so aligned to at least 8) with the place's number in the three low bits.
constexpr quintptr kPlaceBits = 7;

// Sets one file-system model to list folders only (with drives, without "." and ".."), read-only,
// and to load from the place's folder. The computer's empty folder becomes "/".
QFileSystemModel* Configure(QFileSystemModel* Files, const std::filesystem::path& Root) {
  Files->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  Files->setNameFilters({QStringLiteral("*")});
  Files->setReadOnly(true);
  Files->setRootPath(QString::fromStdString(Root.empty() ? std::string("/") : Root.string()));
  return Files;
}

// Whether Folder is Root or lies below it, compared as text. The prefix must end at a separator,
// so "/home/a/x" is inside "/home/a" but "/home/ab" is not. Under "/", any longer path starting
// with "/" is inside.
bool Inside(const std::filesystem::path& Folder, const std::filesystem::path& Root) {
  const std::string f = Folder.string();
  const std::string r = Root.string();
  return f == r ||
         (f.size() > r.size() && f.compare(0, r.size(), r) == 0 && (r == "/" || f[r.size()] == '/'));
}

}  // namespace

// A file-system model that hands out indexes of its own nodes, so that the tree can rebuild them.
class FolderTreeModel::Files : public QFileSystemModel {
 public:
  using QFileSystemModel::QFileSystemModel;
  // createIndex is protected in QFileSystemModel. Make lets ToSource rebuild a source index from
  // the row and node pointer that a tree index carries.
  QModelIndex Make(int Row, void* Node) const { return createIndex(Row, 0, Node); }
};

FolderTreeModel::FolderTreeModel(const std::vector<Place>& Places, QObject* Parent)
    : QAbstractItemModel(Parent) {
  // Folders are compared after lexically_normal, so "/home/u/" and "/home/u" count as one place.
  // is_directory is given an error_code, so an unreadable path is skipped instead of throwing.
  for (const Place& p : Places) {
    std::error_code ec;
    if (p.Folder.empty() || !std::filesystem::is_directory(p.Folder, ec)) {
      continue;
    }
    const std::filesystem::path folder = p.Folder.lexically_normal();
    bool repeated = false;
    for (const Source& s : places_) {
      repeated = repeated || s.Folder == folder;
    }
    // The cap of seven folder places leaves room for the computer as place 7, the largest number
    // that three low bits hold.
    if (!repeated && places_.size() < kPlaceBits) {
      places_.emplace_back();
      places_.back().Label = p.Label;
      places_.back().Folder = folder;
    }
  }
  // The computer is appended last, with an empty folder; TopIndex and the loops that stop before
  // the last place rely on that. Attach runs only after places_ stops growing, so the reference
  // Attach takes into places_ stays valid while it runs.
  places_.emplace_back();
  places_.back().Label = tr("Computer");
  for (size_t i = 0; i < places_.size(); ++i) {
    Attach(i);
  }
}

// Only the connections are cut here. Each Files model was created with this model as parent, so Qt
// deletes it together with this model.
FolderTreeModel::~FolderTreeModel() {
  for (size_t i = 0; i < places_.size(); ++i) {
    Detach(i);
  }
}

// Each place gets a fresh file-system model within one reset of this model, so views ask for every
// index again. The old model is disconnected before the new one is attached, and it is deleted
// only once control returns to the event loop.
void FolderTreeModel::Reload() {
  beginResetModel();
  for (size_t i = 0; i < places_.size(); ++i) {
    Files* old = places_[i].Model;
    Detach(i);
    old->deleteLater();
    Attach(i);
  }
  endResetModel();
}

void FolderTreeModel::Detach(size_t Place) {
  Source& s = places_[Place];
  for (const auto& c : s.Connections) {
    disconnect(c);
  }
  s.Connections.clear();
  s.Anchor = QPersistentModelIndex();
  // The flags are cleared so that the next model attached to this place starts with no insert,
  // remove or move open.
  s.InsertOpen = s.RemoveOpen = s.MoveOpen = false;
}

// A source signal is forwarded only when it concerns rows under the place's anchor (Covers). Each
// begin records in its Open flag whether it was made, so the matching end is called exactly when
// the begin was. The lambdas capture the place number and look places_ up on every call.
void FolderTreeModel::Attach(size_t Place) {
  Source& s = places_[Place];
  s.Model = new Files(this);
  Configure(s.Model, s.Folder);
  if (!s.Folder.empty()) {
    // The anchor is persistent, so it follows the folder's node as the source model inserts or
    // sorts around it. The computer keeps an invalid anchor, standing for the source root.
    s.Anchor = s.Model->index(QString::fromStdString(s.Folder.string()));
  }
  Files* source = s.Model;
  auto add = [&s](QMetaObject::Connection c) { s.Connections.push_back(c); };
  add(connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
              [this, Place](const QModelIndex& p, int first, int last) {
                Source& me = places_[Place];
                me.InsertOpen = Covers(Place, p);
                if (me.InsertOpen) {
                  beginInsertRows(ProxyParent(Place, p), first, last);
                }
              }));
  add(connect(source, &QAbstractItemModel::rowsInserted, this, [this, Place] {
    if (places_[Place].InsertOpen) {
      places_[Place].InsertOpen = false;
      endInsertRows();
    }
  }));
  add(connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
              [this, Place](const QModelIndex& p, int first, int last) {
                Source& me = places_[Place];
                me.RemoveOpen = Covers(Place, p);
                if (me.RemoveOpen) {
                  beginRemoveRows(ProxyParent(Place, p), first, last);
                }
              }));
  add(connect(source, &QAbstractItemModel::rowsRemoved, this, [this, Place] {
    if (places_[Place].RemoveOpen) {
      places_[Place].RemoveOpen = false;
      endRemoveRows();
    }
  }));
  add(connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
              [this, Place](const QModelIndex& sp, int first, int last, const QModelIndex& dp, int row) {
                Source& me = places_[Place];
                // A move is forwarded only when both parents lie in the place. beginMoveRows
                // returns false for a move Qt rejects, and MoveOpen keeps that answer, so
                // endMoveRows is then skipped.
                me.MoveOpen = Covers(Place, sp) && Covers(Place, dp);
                if (me.MoveOpen) {
                  me.MoveOpen =
                      beginMoveRows(ProxyParent(Place, sp), first, last, ProxyParent(Place, dp), row);
                }
              }));
  add(connect(source, &QAbstractItemModel::rowsMoved, this, [this, Place] {
    if (places_[Place].MoveOpen) {
      places_[Place].MoveOpen = false;
      endMoveRows();
    }
  }));
  add(connect(source, &QAbstractItemModel::dataChanged, this,
              [this, Place](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                // Only column-0 changes under the place reach the tree, which has one column. The
                // bottom-right corner is moved to column 0 as well, so the emitted range stays
                // within this model.
                if (tl.column() == 0 && Covers(Place, tl.parent())) {
                  emit dataChanged(FromSource(Place, tl), FromSource(Place, br.siblingAtColumn(0)), roles);
                }
              }));
  add(connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this, Place] {
    emit layoutAboutToBeChanged();
    // Nodes below a top row carry the source's row: every persistent one of this place is re-found after
    // the change.
    layoutProxies_.clear();
    layoutSources_.clear();
    for (const QModelIndex& p : persistentIndexList()) {
      size_t place = 0;
      QModelIndex src;
      if (ToSource(p, &place, &src) && place == Place) {
        layoutProxies_.append(p);
        layoutSources_.emplace_back(src);
      }
    }
  }));
  add(connect(source, &QAbstractItemModel::layoutChanged, this, [this, Place] {
    QModelIndexList now;
    for (const QPersistentModelIndex& src : layoutSources_) {
      now.append(FromSource(Place, src));
    }
    changePersistentIndexList(layoutProxies_, now);
    layoutProxies_.clear();
    layoutSources_.clear();
    emit layoutChanged();
  }));
  // A reset of any place's model resets the whole tree, since indexes below that place's top row
  // carry that model's node pointers.
  add(connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }));
  add(connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); }));
  add(connect(source, &QFileSystemModel::directoryLoaded, this, [this] { emit FolderLoaded(); }));
}

QModelIndex FolderTreeModel::PlaceIndex(size_t Place) const {
  // Top rows carry row + 1 as id, so ids 1..places_.size() mark top rows. ToSource tells them
  // apart from tagged node pointers by comparing against places_.size().
  return createIndex(static_cast<int>(Place), 0, static_cast<quintptr>(Place + 1));
}

QModelIndex FolderTreeModel::TopIndex() const {
  // The computer is the last place.
  return PlaceIndex(places_.size() - 1);
}

bool FolderTreeModel::IsTop(const QModelIndex& Index) const {
  // The computer's row has id places_.size(), its row + 1.
  return Index.isValid() && Index.model() == this && Index.internalId() == places_.size();
}

// Walks up from the parent, and the anchor itself counts, since its children are the top row's
// children. With anchor "/home/u", a change under "/home/u/a" is covered and one under "/home" is
// not. The computer covers its whole model.
bool FolderTreeModel::Covers(size_t Place, const QModelIndex& SourceParent) const {
  const Source& s = places_[Place];
  if (s.Folder.empty()) {
    return true;
  }
  for (QModelIndex up = SourceParent; up.isValid(); up = up.parent()) {
    if (up == s.Anchor) {
      return true;
    }
  }
  return false;
}

QModelIndex FolderTreeModel::FromSource(size_t Place, const QModelIndex& Source) const {
  if (!Source.isValid() || Source.column() != 0) {
    return {};
  }
  // The node address is tagged with the place in its three low bits: address 1000 (a multiple of
  // 8) for place 2 gives id 1002.
  const auto node = reinterpret_cast<quintptr>(Source.internalPointer());
  if ((node & kPlaceBits) != 0) {
    return {};  // never: nodes are allocated
  }
  return createIndex(Source.row(), 0, node | Place);
}

QModelIndex FolderTreeModel::ProxyParent(size_t Place, const QModelIndex& SourceParent) const {
  const Source& s = places_[Place];
  // Children of the anchor hang under the place's top row. For the computer, top-level source rows
  // (invalid parent) hang under the computer row.
  if (SourceParent == s.Anchor || (s.Folder.empty() && !SourceParent.isValid())) {
    return PlaceIndex(Place);
  }
  return FromSource(Place, SourceParent);
}

bool FolderTreeModel::ToSource(const QModelIndex& Proxy, size_t* Place, QModelIndex* Source) const {
  // Ids up to places_.size() belong to top rows, which have no source index.
  if (!Proxy.isValid() || Proxy.model() != this || Proxy.internalId() <= places_.size()) {
    return false;
  }
  const quintptr id = Proxy.internalId();
  *Place = static_cast<size_t>(id & kPlaceBits);
  if (*Place >= places_.size()) {
    return false;
  }
  *Source = places_[*Place].Model->Make(Proxy.row(), reinterpret_cast<void*>(id & ~kPlaceBits));
  return true;
}

// The source index whose children are Proxy's children.
QModelIndex FolderTreeModel::SourceParentOf(const QModelIndex& Proxy, size_t* Place) const {
  // For a top row, its children are the anchor's children; for a deeper node, they are the node's
  // own source index's children. Setting *Place to places_.size() marks failure, which every
  // caller checks.
  if (Proxy.isValid() && Proxy.internalId() >= 1 && Proxy.internalId() <= places_.size()) {
    *Place = static_cast<size_t>(Proxy.internalId() - 1);
    return places_[*Place].Anchor;  // invalid for the computer: the model's root
  }
  QModelIndex source;
  if (!ToSource(Proxy, Place, &source)) {
    *Place = places_.size();
  }
  return source;
}

std::filesystem::path FolderTreeModel::FilePath(const QModelIndex& Index) const {
  if (!Index.isValid() || Index.model() != this) {
    return {};
  }
  // Top rows return their place's folder directly, so the computer row gives an empty path.
  if (Index.internalId() >= 1 && Index.internalId() <= places_.size()) {
    return places_[Index.internalId() - 1].Folder;
  }
  size_t place = 0;
  QModelIndex source;
  if (!ToSource(Index, &place, &source)) {
    return {};
  }
  return places_[place].Model->filePath(source).toStdString();
}

QModelIndex FolderTreeModel::IndexOf(const std::filesystem::path& Folder) {
  const std::filesystem::path folder = Folder.lexically_normal();
  // The computer is the default, so a folder outside every place is found from the file-system
  // root. With Home "/home/u" and Pictures "/home/u/Pictures", the folder "/home/u/Pictures/trip"
  // lies inside both; Pictures is longer (16 against 7 characters) and wins.
  size_t best = places_.size() - 1;
  size_t bestLength = 0;
  for (size_t i = 0; i + 1 < places_.size(); ++i) {
    const size_t length = places_[i].Folder.string().size();
    if (Inside(folder, places_[i].Folder) && length > bestLength) {
      best = i;
      bestLength = length;
    }
  }
  const Source& s = places_[best];
  if (!s.Folder.empty() && folder == s.Folder) {
    return PlaceIndex(best);
  }
  // The place's file-system model resolves the path. A path it cannot resolve gives an invalid
  // index, which FromSource leaves invalid.
  return FromSource(best, s.Model->index(QString::fromStdString(folder.string())));
}

QModelIndex FolderTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Column != 0 || Row < 0) {
    return {};
  }
  if (!Parent.isValid()) {
    // The top level holds the places, one row each.
    return Row < static_cast<int>(places_.size()) ? PlaceIndex(static_cast<size_t>(Row)) : QModelIndex();
  }
  size_t place = 0;
  const QModelIndex sourceParent = SourceParentOf(Parent, &place);
  if (place >= places_.size()) {
    return {};
  }
  // The row is looked up in the place's model under the source parent, then tagged with the place.
  return FromSource(place, places_[place].Model->index(Row, 0, sourceParent));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& Child) const {
  size_t place = 0;
  QModelIndex source;
  if (!ToSource(Child, &place, &source)) {
    return {};
  }
  // The parent comes from the source model: the anchor or the source root maps back to a top row,
  // and anything else to a tagged node.
  return ProxyParent(place, source.parent());
}

int FolderTreeModel::rowCount(const QModelIndex& Parent) const {
  if (!Parent.isValid()) {
    return static_cast<int>(places_.size());
  }
  if (Parent.column() != 0) {
    // Only column 0 exists in the tree, so no other column has children.
    return 0;
  }
  size_t place = 0;
  const QModelIndex sourceParent = SourceParentOf(Parent, &place);
  return place < places_.size() ? places_[place].Model->rowCount(sourceParent) : 0;
}

int FolderTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool FolderTreeModel::hasChildren(const QModelIndex& Parent) const {
  if (!Parent.isValid()) {
    return true;
  }
  size_t place = 0;
  const QModelIndex sourceParent = SourceParentOf(Parent, &place);
  return place < places_.size() && places_[place].Model->hasChildren(sourceParent);
}

QVariant FolderTreeModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid()) {
    return {};
  }
  if (Index.internalId() >= 1 && Index.internalId() <= places_.size()) {
    const Source& s = places_[Index.internalId() - 1];
    if (Role == Qt::DisplayRole) {
      return s.Label;
    }
    if (Role == Qt::DecorationRole) {
      // Folder places get a folder icon and the computer gets a computer icon.
      return s.Folder.empty() ? QFileIconProvider().icon(QFileIconProvider::Computer)
                              : QFileIconProvider().icon(QFileIconProvider::Folder);
    }
    if (Role == Qt::ToolTipRole && !s.Folder.empty()) {
      return QString::fromStdString(s.Folder.string());
    }
    return {};
  }
  size_t place = 0;
  QModelIndex source;
  if (!ToSource(Index, &place, &source)) {
    return {};
  }
  return places_[place].Model->data(source, Role);
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& Index) const {
  if (IsTop(Index)) {
    // The computer row can be selected but takes no drops, having no folder. Place rows and the
    // folders below them accept drops.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }
  if (Index.isValid() && Index.internalId() >= 1 && Index.internalId() <= places_.size()) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  }
  size_t place = 0;
  QModelIndex source;
  if (!ToSource(Index, &place, &source)) {
    return Qt::NoItemFlags;
  }
  return places_[place].Model->flags(source) | Qt::ItemIsDropEnabled;
}

bool FolderTreeModel::canFetchMore(const QModelIndex& Parent) const {
  if (!Parent.isValid()) {
    // The top level is fixed, so only nodes can fetch; the place's model loads their folders when
    // asked.
    return false;
  }
  size_t place = 0;
  const QModelIndex sourceParent = SourceParentOf(Parent, &place);
  return place < places_.size() && places_[place].Model->canFetchMore(sourceParent);
}

void FolderTreeModel::fetchMore(const QModelIndex& Parent) {
  if (!Parent.isValid()) {
    return;
  }
  size_t place = 0;
  const QModelIndex sourceParent = SourceParentOf(Parent, &place);
  if (place < places_.size()) {
    places_[place].Model->fetchMore(sourceParent);
  }
}

}  // namespace vx
