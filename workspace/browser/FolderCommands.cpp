// Folder commands over the Dialogs service, the no-replace rename and the trash.
#include "workspace/browser/FolderCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QFile>
#include <QString>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/core/Additional.h"
#include "app/core/FileFailures.h"
#include "platform/FileMove.h"
#include "platform/gui/Dialogs.h"

namespace vx {

namespace {

using platform::Dialogs;

constexpr const char* kCaption = "Input folder name";

std::pair<std::string, std::string> SplitParent(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) {
    return {std::string(), folder};
  }
  return {folder.substr(0, slash + 1), folder.substr(slash + 1)};
}

// A mount point or the root: its device differs from its parent's, or it is its own parent. Empty when it
// is neither, else why it must stay.
std::string MountPointReason(const std::string& folder) {
  struct stat self {};
  struct stat parent {};
  if (lstat(folder.c_str(), &self) != 0 || lstat((folder + "/..").c_str(), &parent) != 0) {
    // Cannot tell: leave it alone.
    return std::system_category().message(errno);
  }
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino ? "it is a mount point" : "";
}

// The user's own trash, made when it is missing as a desktop would on first use: without it the
// trash service falls back to a trash beside the current folder.
void EnsureHomeTrash() {
  const char* dataHome = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  std::filesystem::path base;
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local/share";
  } else {
    return;
  }
  std::error_code ec;
  for (const char* sub : {"files", "info"}) {
    std::filesystem::create_directories(base / "Trash" / sub, ec);
  }
  std::filesystem::permissions(base / "Trash", std::filesystem::perms::owner_all, ec);
}

// A trashed item lies in "files" of a folder named "Trash", ".Trash-<uid>" or ".Trash/<uid>".
bool InATrash(const std::filesystem::path& where) {
  if (!where.is_absolute() || where.parent_path().filename() != "files") {
    return false;
  }
  const std::filesystem::path trash = where.parent_path().parent_path();
  const std::string name = trash.filename().string();
  return name == "Trash" || name.rfind(".Trash-", 0) == 0 || trash.parent_path().filename() == ".Trash";
}

std::function<void(const std::filesystem::path&)>& AfterTrashHook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

// Why a folder cannot leave its place on its own drive: its parent may not be changed (a read-only card,
// a folder of another user). Empty when nothing there stops it.
std::string OwnDriveReason(const std::string& folder) {
  const std::string parent = SplitParent(folder).first;
  if (parent.empty() || faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return {};
  }
  return std::system_category().message(errno);
}

// Empty when Folder went to the trash, else why it stays. Stranded receives where it is when the trash
// put it somewhere that is no trash and it could not come back; Error then holds why it could not.
std::string MoveToTrash(const std::string& folder, std::filesystem::path& stranded, int& error) {
  EnsureHomeTrash();
  // The trash takes a folder by a plain rename, which some card drivers (fusefat) do by leaving the folder
  // empty: there it would arrive with nothing in it. Where the try tells nothing, the drive's own answer
  // is all there is to say.
  const platform::TFolderMovesTried moves = platform::FolderMovesKeepTheirFiles(SplitParent(folder).first);
  switch (moves.Result) {
    case platform::TFolderMoves::KeepTheirFiles:
      break;
    case platform::TFolderMoves::EmptyThem:
      return "its drive empties a folder it moves, so it cannot go to the trash";
    case platform::TFolderMoves::Untried:
      return std::system_category().message(moves.Error);
  }
  QFile file(QString::fromStdString(folder));
  if (!file.moveToTrash()) {
    // A drive without a trash of its own sends the folder to the user's trash on another drive; the
    // rename across drives fails, and that failure is all the trash service tells.
    const std::string own = OwnDriveReason(folder);
    if (!own.empty()) {
      return own;
    }
    const std::string why = file.errorString().toStdString();
    if (why == std::system_category().message(EXDEV)) {
      return "there is no trash for it on its drive";
    }
    return why.empty() || why == "Unknown error" || why == "No error" ? "the trash did not take it" : why;
  }
  const std::filesystem::path trashed = file.fileName().toStdString();
  if (AfterTrashHook()) {
    AfterTrashHook()(trashed);
  }
  if (InATrash(trashed)) {
    return {};
  }
  // Somewhere that is no trash: bring it back, and drop the record written beside it.
  error = platform::RenameFolderNoReplace(trashed, folder);
  if (error == 0) {
    std::error_code ec;
    std::filesystem::remove(
        trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo"), ec);
  } else {
    // The service may give the place relative to the current folder.
    std::error_code ec;
    stranded = std::filesystem::absolute(trashed, ec).lexically_normal();
    if (ec) {
      stranded = trashed;
    }
  }
  return "there is no trash for it";
}

}  // namespace

std::string CreateFolderCommand(QWidget* owner, const std::string& selected, std::string* created) {
  if (created != nullptr) {
    created->clear();
  }
  const std::optional<QString> answer =
      Dialogs::InputQuery(owner, kCaption, QStringLiteral("Create new folder"), QStringLiteral("New folder"));
  if (!answer) {
    return selected;
  }
  const std::string name = answer->toStdString();
  std::error_code ec;
  if (!IsValidFileName(name) || selected.empty() ||
      (!std::filesystem::create_directories(std::filesystem::path(selected) / name, ec) && ec)) {
    Dialogs::MessageDlg(owner, QStringLiteral("Cant create folder with such name!"), platform::mtError,
                        platform::mbOK);
  } else if (created != nullptr) {
    *created = (std::filesystem::path(selected) / name).string();
  }
  return selected;
}

std::string RenameFolderCommand(QWidget* owner, const std::string& selected) {
  const auto [parent, name] = SplitParent(selected);
  const std::optional<QString> answer =
      Dialogs::InputQuery(owner, kCaption, QString::fromStdString("Enter new name for directory " + name),
                          QString::fromStdString(name));
  if (!answer || parent.empty()) {
    return selected;
  }
  const std::string newName = answer->toStdString();
  if (newName == name || !IsValidFileName(newName)) {
    return selected;
  }
  if (platform::RenameFolderNoReplace(selected, parent + newName) != 0) {
    Dialogs::MessageDlg(owner, QStringLiteral("Cant rename folder with such name!"), platform::mtError,
                        platform::mbOK);
    return selected;
  }
  return parent + newName;
}

void SetAfterTrashForTests(std::function<void(const std::filesystem::path& Trashed)> Hook) {
  AfterTrashHook() = std::move(Hook);
}

std::string DeleteFolderCommand(QWidget* owner, const std::string& selected) {
  if (selected.empty()) {
    return selected;
  }
  if (Dialogs::MessageDlg(owner, QString::fromStdString("Do you want to delete this folder?\n" + selected),
                          platform::mtConfirmation, platform::mbOK | platform::mbCancel) != platform::mrOk) {
    return selected;
  }
  std::string why = MountPointReason(selected);
  std::filesystem::path stranded;
  int error = 0;
  if (why.empty()) {
    why = MoveToTrash(selected, stranded, error);
  }
  if (!stranded.empty()) {
    // It left its place all the same: the user must learn where it went.
    Dialogs::MessageDlg(
        owner,
        QString::fromStdString("The folder \"" + selected + "\" is now at \"" + stranded.string() +
                               "\": " + why + ", and it could not be moved back (" +
                               std::system_category().message(error) + ")."),
        platform::mtError, platform::mbOK);
  } else if (!why.empty()) {
    Dialogs::MessageDlg(
        owner, QString::fromStdString("The folder \"" + selected + "\" was not deleted: " + AsSentence(why)),
        platform::mtError, platform::mbOK);
    return selected;
  }
  std::string parent = SplitParent(selected).first;
  if (parent.size() > 1) {
    parent.pop_back();
  }
  return parent;
}

}  // namespace vx
