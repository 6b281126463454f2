// The "Update" window: runs the update checks and shows the host's answer page.
#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "app/CheckUpdates.h"
#include "platform/HttpClient.h"
#include "platform/WorkerThread.h"
#include "platform/gui/GuiDispatcher.h"

class QLabel;
class QWidget;

namespace vx {

// Shown in the update window when its page cannot be fetched.
inline constexpr const char* kUpdateServerUnreachable =
    "The update check could not reach the update server. Check the network connection and try again.";

// Shows a page as text and pictures-free markup: it never fetches anything itself (no scripts, no
// images, no local files), so a page from the network cannot reach the user's files.
class TUpdateBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int type, const QUrl& name) override;
};

class TUpdateForm : public QDialog {
  Q_OBJECT

 public:
  // Starts a silent check at once when the setting CUpdates is on.
  explicit TUpdateForm(QWidget* parent, std::string host = UpdateHost(), platform::HttpOptions http = {});
  ~TUpdateForm() override;

  // A check on a worker thread; its answer is shown through ShowUpdatePage on the GUI thread.
  void StartCheck(bool silent);
  // Ends the running checks (waiting for them) and starts no more; the main window calls it before
  // the settings are freed. A counter request that succeeded meanwhile still clears FStart.
  void StopChecks();
  int RunningChecks() const { return static_cast<int>(checks_.size()); }

  void ShowUpdatePage(bool silent, const std::string& pageURL);
  // Navigates the browser to URL: the page is fetched on a worker thread.
  void LoadUpdate(const std::string& url);

  const std::string& Host() const { return host_; }
  const QString& PageURL() const { return pageURL_; }
  bool PageLoaded() const { return pageLoaded_; }

  QLabel* SearchLabel;
  QWidget* BrowserPanel;
  TUpdateBrowser* Browser;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FinishCheck(TCheckUpdates* check);
  void ApplyCounter(const TCheckUpdates& check);
  void OnPageLoaded(const QString& url, bool ok, const QByteArray& body);
  void OnLinkClicked(const QUrl& link);

  std::string host_;
  platform::HttpOptions http_;
  // Before the threads that report to it, so it outlives them.
  platform::GuiDispatcher dispatcher_;
  std::vector<std::unique_ptr<TCheckUpdates>> checks_;
  std::unique_ptr<platform::WorkerThread> fetch_;
  QString pageURL_;
  bool pageLoaded_ = false;
  bool stopped_ = false;
};

}  // namespace vx
