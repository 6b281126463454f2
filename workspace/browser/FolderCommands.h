// The browser's folder commands: create, rename and delete the folder selected in the tree.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace vx {

// Each asks through the Dialogs service over Owner. Selected is the tree's folder without a
// trailing "/". The result is the folder the tree selects afterwards.

// Creates a folder inside Selected under the name the user types; a cancelled box creates nothing,
// and a name that is not a plain file name ("../x", "a/b") is refused with the error message. Created
// (may be null) receives the new folder's path, or empty when none was made.
std::string CreateFolderCommand(QWidget* owner, const std::string& selected, std::string* created = nullptr);

// Renames Selected within its parent, never onto an existing name. An unchanged or invalid answer,
// or a cancel, renames nothing and shows nothing; a failure shows the error message. Gives the
// renamed folder, else Selected.
std::string RenameFolderCommand(QWidget* owner, const std::string& selected);

// After the confirmation, moves Selected to the freedesktop trash. A folder the trash cannot take
// (a mount point, the root, a file system without a trash, a parent the user may not change, a drive that
// empties a folder it moves or where the try of such a move fails) stays, and the user is told why: never
// a permanent delete in its place. One the trash service put somewhere that is no trash is brought back;
// when that fails, the user is told where it is. Gives Selected's parent when it left its place, else
// Selected.
std::string DeleteFolderCommand(QWidget* owner, const std::string& selected);

// Runs once the trash service has taken a folder, with the place it put it; tests take the folder's name
// in the meantime.
void SetAfterTrashForTests(std::function<void(const std::filesystem::path& Trashed)> Hook);

}  // namespace vx
