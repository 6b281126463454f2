// The main window: hosts the two workspace frames, carries the program's menu, obeys commands and
// guards its close.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>

#include "app/AboutWindow.h"
#include "app/CommandHandler.h"
#include "app/MainFormHooks.h"
#include "app/UpdateWindow.h"
#include "app/core/OptionsUnit.h"

class QAction;
class QStackedWidget;

namespace vx {

// Told once per run, when the settings file gives trouble.
inline constexpr const char* kSettingsUnreadableMessage =
    "Your settings file Options.ini could not be read. Vantorix is using its default settings and "
    "leaves the file as it is; settings changed now will not be saved.";
inline constexpr const char* kSettingsNotSavedMessage =
    "Your settings could not be saved to Options.ini: another program is holding the file, or it "
    "cannot be written.";

class TMainForm : public QMainWindow, public IMainWindow, public ICommandHost {
  Q_OBJECT

 public:
  // Param1 and Param2: the first two command-line arguments (empty when absent). Creates the settings
  // object and initialises the frames.
  TMainForm(TMainFormParts parts, std::string param1, std::string param2);
  ~TMainForm() override;

  // The windows the menu opens; created after the main window.
  void SetAboutForm(TAboutForm* about) { about_ = about; }
  void SetUpdateForm(TUpdateForm* update) { update_ = update; }

  // Restores the stored placement, shows the window, brings it to the front and obeys the command
  // line (or arms the start-up timer).
  void ShowMainWindow();

  // A second start's hand-off text.
  void ReceiveHandOff(const std::string& text);

  // The stored bounds, brought onto a screen and within its free area.
  void RestoreWindowPlacement();
  void StoreWindowPlacement() override;

  // IMainWindow
  void UpdateCaption(const std::string& caption) override;
  void UpdateCaption() override {}

  // ICommandHost
  bool MainWindowFocused() const override;
  void CloseMainWindow() override;
  void ShowBrowserFrame() override;
  void ShowSingleFrame(int index) override;
  bool BrowserVisible() const override;
  bool SingleVisible() const override;
  void ArmStartupTimer(int intervalMs) override;
  void StopStartupTimer() override;
  void RestoreFocus() override;
  void TellUser(const std::string& text) override;
  bool AskTerminate() override;
  std::string LastFolder() const override;
  void SetLastFolder(const std::string& folder) override;

  // The program's focused window: the last of its windows that was active and is still shown, else
  // this one.
  QWidget* FocusedWindow() const;

  TCommandHandler& Commands() { return *handler_; }
  QTimer& StartupTimer() { return startupTimer_; }
  IBrowserFrame& Browser() { return *parts_.Browser; }
  ISingleFrame& Single() { return *parts_.Single; }

  QAction* Help1;
  QAction* CheckUpdates1;
  QAction* About3;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Help1Click();
  void CheckUpdates1Click();
  void About3Click();
  void ReportSettingsProblem(TOptions::TSettingsProblem problem);

  TMainFormParts parts_;
  std::unique_ptr<TCommandHandler> handler_;
  std::string param1_, param2_;
  QStackedWidget* frames_;
  QTimer startupTimer_;
  QPointer<QWidget> lastActive_;
  QPointer<TAboutForm> about_;
  QPointer<TUpdateForm> update_;
  bool settingsProblemTold_ = false;
};

}  // namespace vx
