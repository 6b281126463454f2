// The update window: page display, the check threads it runs and the first-start counter switch.
#include "app/UpdateWindow.h"

#include <QLabel>
#include <QStringConverter>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/OptionsUnit.h"
#include "platform/gui/ShellExecute.h"

namespace vx {

QVariant TUpdateBrowser::loadResource(int, const QUrl&) {
  return {};
}

TUpdateForm::TUpdateForm(QWidget* parent, std::string host, platform::HttpOptions http)
    : QDialog(parent), host_(std::move(host)), http_(http) {
  setWindowTitle(QStringLiteral("Update"));
  resize(484, 303);
  auto* layout = new QVBoxLayout(this);
  SearchLabel = new QLabel(QStringLiteral("Searching for updates..."), this);
  SearchLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(SearchLabel);
  BrowserPanel = new QWidget(this);
  auto* panelLayout = new QVBoxLayout(BrowserPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  Browser = new TUpdateBrowser(BrowserPanel);
  Browser->setOpenLinks(false);
  Browser->setOpenExternalLinks(false);
  panelLayout->addWidget(Browser);
  layout->addWidget(BrowserPanel);
  BrowserPanel->hide();
  connect(Browser, &QTextBrowser::anchorClicked, this, &TUpdateForm::OnLinkClicked);

  if (TOptions::GetOptions().CheckUpdatesOnStart()) {
    StartCheck(true);
  }
}

TUpdateForm::~TUpdateForm() {
  StopChecks();
}

void TUpdateForm::StartCheck(bool silent) {
  if (stopped_) {
    return;
  }
  // The answer is posted, not a blocking call: showing it may open this window modally, and a
  // worker blocked under that modal loop could not be joined by a StopChecks run from inside it.
  auto check =
      std::make_unique<TCheckUpdates>(dispatcher_, silent, host_, TOptions::GetOptions().FirstStart(), http_,
                                      [this](TCheckUpdates* done) { FinishCheck(done); });
  TCheckUpdates* raw = check.get();
  checks_.push_back(std::move(check));
  raw->Start();
}

void TUpdateForm::ApplyCounter(const TCheckUpdates& check) {
  // A failed request leaves the switch on, as it was when the check read it; another check's success
  // meanwhile must not be undone by it.
  if (check.Result().CounterRequested && check.Result().CounterOk && TOptions::Exists()) {
    TOptions::GetOptions().SetFirstStart(false);
  }
}

void TUpdateForm::FinishCheck(TCheckUpdates* check) {
  auto it = std::find_if(checks_.begin(), checks_.end(), [check](const auto& c) { return c.get() == check; });
  if (it == checks_.end()) {
    return;
  }
  std::unique_ptr<TCheckUpdates> done = std::move(*it);
  checks_.erase(it);
  done->Join();
  ApplyCounter(*done);
  ShowUpdatePage(done->SMode(), done->Result().PageURL);
}

void TUpdateForm::StopChecks() {
  stopped_ = true;
  for (auto& check : checks_) {
    check->Abort();
  }
  for (auto& check : checks_) {
    check->Join();
    ApplyCounter(*check);
  }
  checks_.clear();
  fetch_.reset();
}

void TUpdateForm::ShowUpdatePage(bool silent, const std::string& pageURL) {
  if (!ShouldShowUpdatePage(silent, pageURL, host_)) {
    return;
  }
  LoadUpdate(pageURL);
  if (!isVisible()) {
    exec();
  }
}

void TUpdateForm::LoadUpdate(const std::string& url) {
  pageURL_ = QString::fromStdString(url);
  pageLoaded_ = false;
  BrowserPanel->hide();
  SearchLabel->show();
  fetch_.reset();
  fetch_ = std::make_unique<platform::WorkerThread>(dispatcher_);
  platform::WorkerThread* fetch = fetch_.get();
  platform::HttpOptions http = http_;
  http.Abort = fetch->CancelFlag();
  fetch->Start({[this, fetch, url, http] {
    platform::HttpResult page = platform::HttpGet(url, http);
    if (fetch->Cancelled()) {
      return;
    }
    dispatcher_.Post([this, url, ok = page.Ok, body = std::move(page.Body)] {
      OnPageLoaded(QString::fromStdString(url), ok, QByteArray::fromStdString(body));
    });
  }});
}

void TUpdateForm::OnPageLoaded(const QString& url, bool ok, const QByteArray& body) {
  if (url != pageURL_) {
    return;
  }
  if (ok) {
    auto encoding = QStringConverter::encodingForHtml(body);
    QStringDecoder decode(encoding.value_or(QStringConverter::Utf8));
    Browser->setHtml(decode(body));
  } else {
    // Offline, or the host is down: the user learns what failed, not which page of it.
    Browser->setPlainText(QString::fromUtf8(kUpdateServerUnreachable));
  }
  pageLoaded_ = true;
  SearchLabel->hide();
  BrowserPanel->show();
}

void TUpdateForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  BrowserPanel->setVisible(pageLoaded_);
  SearchLabel->setVisible(!pageLoaded_);
}

void TUpdateForm::OnLinkClicked(const QUrl& link) {
  platform::OpenWebPage(QUrl(pageURL_).resolved(link));
}

}  // namespace vx
