// The main window's commands: from its own command line, from a second start's hand-off, the start-up
// timer that opens a photo, and the question asked when it is closed.
#pragma once

#include <string>
#include <utility>

#include "app/MainFormHooks.h"

namespace vx {

inline constexpr const char* kTerminateQuestion =
    "Current process is still running. Do you want to terminate it?";
// Told when a photo named on the command line is not opened; the photo's path follows on a line of
// its own.
inline constexpr const char* kPhotoNotFoundMessage = "The photo was not found:";
inline constexpr const char* kPhotoNotOpenedMessage =
    "The photo was not opened because another window of Vantorix is open or a task is running:";

// The window side of the commands, implemented by the main window (and by fakes in tests).
class ICommandHost {
 public:
  virtual ~ICommandHost() = default;
  // The program's focused window (the last of its windows that was active) is the main window.
  virtual bool MainWindowFocused() const = 0;
  // Closes the main window as if the user closed it (through CloseQuery).
  virtual void CloseMainWindow() = 0;
  virtual void ShowBrowserFrame() = 0;
  virtual void ShowSingleFrame(int index) = 0;
  virtual bool BrowserVisible() const = 0;
  virtual bool SingleVisible() const = 0;
  virtual void ArmStartupTimer(int intervalMs) = 0;
  virtual void StopStartupTimer() = 0;
  virtual void RestoreFocus() = 0;
  // Asks the fixed question with OK and Cancel; true for OK.
  virtual bool AskTerminate() = 0;
  virtual std::string LastFolder() const = 0;
  virtual void SetLastFolder(const std::string& folder) = 0;
  virtual void StoreWindowPlacement() = 0;
  // Tells the user Text in a message box over the program's focused window, once the command that
  // led to it has returned.
  virtual void TellUser(const std::string& text) = 0;
};

class TCommandHandler {
 public:
  // Import may be null: no import manager yet.
  TCommandHandler(ICommandHost& host, IBrowserFrame& browser, ISingleFrame& single, IImportHooks* import)
      : host_(host), browser_(browser), single_(single), import_(import) {}

  // Showing the main window: Param1 and Param2 are the first two command-line arguments.
  void FormShow(const std::string& param1, const std::string& param2);

  // Obeys one command. Errors are dropped: the window stays as it was.
  void WorkParameters(const std::string& param1, const std::string& param2);

  // A hand-off text: the command before the first "|", the argument after it.
  void GetMessage(const std::string& text);
  static std::pair<std::string, std::string> SplitHandOff(const std::string& text);
  // "setupuninstall", "camera" or "drive" (anything else names a photo).
  static bool IsCommand(const std::string& text);

  void StartupTimerTimer();

  // Whether the main window may close now; may ask the fixed question.
  bool CloseQuery();

  bool HaveParameters() const { return haveParameters_; }
  const std::string& ExParam1() const { return exParam1_; }

 private:
  ICommandHost& host_;
  IBrowserFrame& browser_;
  ISingleFrame& single_;
  IImportHooks* import_;
  // Opens Photo once the browser's folder is listed; a photo missing from a listing made before this
  // start (it may have been added since) has its folder listed again once (Relist).
  void OpenListedPhoto(const std::string& photo, const std::string& folder, bool relist);
  bool haveParameters_ = false;
  std::string exParam1_;
};

}  // namespace vx
