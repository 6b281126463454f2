// The main program's entry: one instance per user, a second start hands its arguments on and ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/MainFormHooks.h"

namespace vx {

// Names of the lock file and the hand-off socket in the user's private runtime folder.
inline constexpr const char* kInstanceName = "vantorix_mainprogram_mutex_check_for_running";
inline constexpr const char* kHandOffName = "vantorix_mainprogram";

// The command-line arguments after the program name, copied before any GUI library sees them. A first
// argument that is not a command word is a photo's path: a relative one is made absolute against the
// current folder, so the running instance finds it whatever its own folder is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

bool IsCommandWord(const std::string& text);

// One argument travels as it is; of two or more, the first two joined by "|".
std::string HandOffText(const std::vector<std::string>& args);

// Builds the frames and hooks of the main window; called once the application object exists.
using TMainFormPartsFactory = std::function<TMainFormParts()>;

// The whole program; returns the exit code. Without a factory the main window gets its placeholders.
int VantorixMain(int argc, char** argv, const TMainFormPartsFactory& makeParts = {});

}  // namespace vx
