// Commands of the main window and the checks made before it closes.
#include "app/CommandHandler.h"

namespace vx {

namespace {

// The photo's folder without a trailing "/" (the root stays "/").
std::string PhotoFolder(const std::string& path) {
  size_t pos = path.rfind('/');
  if (pos == std::string::npos) {
    return {};
  }
  return pos == 0 ? std::string("/") : path.substr(0, pos);
}

}  // namespace

void TCommandHandler::FormShow(const std::string& param1, const std::string& param2) {
  haveParameters_ = !param1.empty();
  exParam1_ = param1;
  if (haveParameters_) {
    WorkParameters(param1, param2);
  } else {
    host_.ShowBrowserFrame();
    host_.ArmStartupTimer(200);
  }
}

void TCommandHandler::WorkParameters(const std::string& param1, const std::string& param2) {
  try {
    const bool obeyed = host_.MainWindowFocused() && !browser_.IsBusy() && !single_.IsBusy();
    if (obeyed) {
      if (param1 == "setupuninstall") {
        host_.CloseMainWindow();
      } else if (param1 == "camera" || param1 == "drive") {
        if (import_) {
          // A card is named by its mount path, which stands whole where a drive letter stood.
          import_->StartImportByName(param2, param1 == "camera" ? dtCamera : dtFlash);
        }
        haveParameters_ = false;
        host_.ShowBrowserFrame();
      } else {
        // Only a photo path that is obeyed becomes pending: a dropped command must not be taken
        // for a photo when an earlier start-up timer fires.
        haveParameters_ = true;
        exParam1_ = param1;
        host_.ArmStartupTimer(200);
      }
    }
    if (import_ && import_->ImportWindowShowing() && (param1 == "camera" || param1 == "drive")) {
      import_->UpdateDevices();
    }
    host_.RestoreFocus();
    if (!obeyed && !IsCommand(param1)) {
      // The user asked for this photo: one that does not open is said so.
      host_.TellUser(std::string(kPhotoNotOpenedMessage) + "\n" + param1);
    }
  } catch (...) {
    // A command that fails leaves the window as it was; the sender is long gone.
  }
}

bool TCommandHandler::IsCommand(const std::string& text) {
  return text == "setupuninstall" || text == "camera" || text == "drive";
}

std::pair<std::string, std::string> TCommandHandler::SplitHandOff(const std::string& text) {
  size_t bar = text.find('|');
  if (bar == std::string::npos) {
    return {text, std::string()};
  }
  return {text.substr(0, bar), text.substr(bar + 1)};
}

void TCommandHandler::GetMessage(const std::string& text) {
  auto [command, argument] = SplitHandOff(text);
  if (!command.empty()) {
    WorkParameters(command, argument);
  }
}

void TCommandHandler::StartupTimerTimer() {
  host_.StopStartupTimer();
  if (haveParameters_) {
    haveParameters_ = false;
    std::string folder = PhotoFolder(exParam1_);
    bool refilled = false;
    if (browser_.SelectedFolder() != folder) {
      browser_.ClearThumbnails();
      browser_.SelectFolder(folder);
      refilled = true;
    }
    // A listing made before this command may lack the photo: that one is read again when needed.
    OpenListedPhoto(exParam1_, folder, browser_.SelectedFolder() == folder && !refilled);
  } else {
    browser_.SelectFolder(host_.LastFolder());
  }
}

void TCommandHandler::OpenListedPhoto(const std::string& photo, const std::string& folder, bool relist) {
  browser_.WhenThumbnailsListed([this, photo, folder, relist] {
    const int index = browser_.FindThumbnail(photo);
    if (index < 0 && relist) {
      browser_.ClearThumbnails();
      browser_.SelectFolder(folder);
      OpenListedPhoto(photo, folder, false);
      return;
    }
    if (index < 0) {
      // Never another photo in its place: the folder stays shown in the browser.
      host_.ShowBrowserFrame();
      host_.TellUser(std::string(kPhotoNotFoundMessage) + "\n" + photo);
      return;
    }
    browser_.SelectThumbnail(index);
    single_.CollapseActions();
    host_.ShowSingleFrame(browser_.SelectedThumbnail());
  });
}

bool TCommandHandler::CloseQuery() {
  host_.SetLastFolder(browser_.SelectedFolder());
  host_.StoreWindowPlacement();
  if (host_.BrowserVisible() && browser_.IsBusy()) {
    if (host_.AskTerminate()) {
      browser_.CancelTask();
    }
    return false;
  }
  if (host_.SingleVisible()) {
    if (single_.IsBusy()) {
      if (host_.AskTerminate()) {
        single_.CancelTask();
      }
      return false;
    }
    if (!single_.CheckChanges()) {
      return false;
    }
  }
  return true;
}

}  // namespace vx
