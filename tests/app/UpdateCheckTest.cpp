// The update check against a loopback web host: pages chosen, failures kept quiet, the first-start
// counter, and the update window that shows the answer.
#include "app/CheckUpdates.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>

#include "app/UpdateWindow.h"
#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"
#include "platform/gui/ShellExecute.h"
#include "tests/app/LoopbackHttp.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vx {

namespace {

using Answer = vxtest::LoopbackHttp::Answer;

platform::HttpOptions QuickHttp() {
  platform::HttpOptions http;
  http.Timeout = std::chrono::milliseconds(400);
  http.ConnectTimeout = std::chrono::milliseconds(400);
  return http;
}

void ClearProxies() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(v);
  }
}

}  // namespace

// Each row sets the body served at versioninfo.txt and whether that version counts as newer than
// the running one. The rows treat "2.2" as the same version. "2.19" counts as older, so the text
// is read as a decimal number (2.19 < 2.20) and not as dotted parts, where 19 > 2 would make it
// newer.
TEST(UpdateCheck, PublishedVersionChoosesThePage) {
  ClearProxies();
  vxtest::LoopbackHttp host;
  struct Row {
    const char* what;
    Answer version;
    bool newer;
  };
  // A third Answer field of true makes the host give no answer, so the check ends only through the
  // 400 ms time-out from QuickHttp.
  const Row rows[] = {
      {"greater", {200, "2.3"}, true},
      {"greater, two digits", {200, "10"}, true},
      {"white space around", {200, " 2.3\r\n"}, true},
      {"same", {200, "2.2"}, false},
      {"same with line break", {200, "2.2\n"}, false},
      {"older", {200, "2.19"}, false},
      {"comma separator", {200, "2,3"}, false},
      {"not a number", {200, "<html>oops</html>"}, false},
      {"empty", {200, ""}, false},
      {"error status", {500, "9.9"}, false},
      {"not found", {404, "9.9"}, false},
      {"no answer (time-out)", {200, "", true}, false},
  };
  for (const Row& row : rows) {
    host.Set("versioninfo.txt", row.version);
    auto start = std::chrono::steady_clock::now();
    // The second argument asks for the counter. It is false here, so no row may touch counter.php.
    TCheckUpdatesResult r = RunUpdateCheck(host.Base(), false, QuickHttp());
    // The check's own time-out is a wall clock; half the default one tells it was taken, with room for a
    // busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << row.what;
    // A newer version leads to fullupdateurl.htm. Every other outcome leads to noupdatesurl.htm,
    // including a bad body, an error status and no answer. Both pages are under the same base.
    std::string page = host.Base() + (row.newer ? "fullupdateurl.htm" : "noupdatesurl.htm");
    EXPECT_EQ(r.PageURL, page) << row.what;
    EXPECT_FALSE(r.CounterRequested);
    // With a first argument of true, only the full-update page is to be shown. With false, any
    // page is shown.
    EXPECT_EQ(ShouldShowUpdatePage(true, r.PageURL, host.Base()), row.newer) << row.what;
    EXPECT_TRUE(ShouldShowUpdatePage(false, r.PageURL, host.Base())) << row.what;
  }
  EXPECT_EQ(host.Hits("counter.php"), 0);

  // Nothing listens at this base. Even so, the result still names the no-updates page, and it
  // records a counter request that failed.
  std::string refused = vxtest::LoopbackHttp::RefusingBase();
  TCheckUpdatesResult r = RunUpdateCheck(refused, true, QuickHttp());
  EXPECT_EQ(r.PageURL, refused + "noupdatesurl.htm");
  EXPECT_TRUE(r.CounterRequested);
  EXPECT_FALSE(r.CounterOk);
}

// The version is kept at "2.2", so every row ends on the no-updates page. Only the counter answer
// varies: any 200 answer is a success whatever its body, while an error status or no answer is
// not.
TEST(UpdateCheck, CounterSucceedsOnlyOnAnAnswer) {
  ClearProxies();
  vxtest::LoopbackHttp host;
  host.Set("versioninfo.txt", {200, "2.2"});
  struct Row {
    const char* what;
    Answer counter;
    bool ok;
  };
  const Row rows[] = {
      {"answered", {200, "hits: 12"}, true},
      {"error status", {503, ""}, false},
      {"no answer", {200, "", true}, false},
  };
  for (const Row& row : rows) {
    host.Set("counter.php", row.counter);
    TCheckUpdatesResult r = RunUpdateCheck(host.Base(), true, QuickHttp());
    EXPECT_TRUE(r.CounterRequested) << row.what;
    EXPECT_EQ(r.CounterOk, row.ok) << row.what;
    EXPECT_EQ(r.PageURL, host.Base() + "noupdatesurl.htm") << row.what;
  }
  // Each of the three checks asked for both files once. The counter is requested even when no
  // newer version is found.
  EXPECT_EQ(host.Hits("counter.php"), 3);
  EXPECT_EQ(host.Hits("versioninfo.txt"), 3);
}

// MaxBytes 4096 against a 5000-byte body fails with an empty body, not a cut one. Raising the
// limit to exactly 5000 passes, so the limit counts as inclusive. A redirect to a page on the same
// host is followed. A redirect to a file: URL, like a direct file: URL, fails.
TEST(UpdateCheck, HttpClientLimits) {
  ClearProxies();
  vxtest::LoopbackHttp host;
  host.Set("big", {200, std::string(5000, 'x')});
  // The fourth Answer field adds raw header lines to the response.
  host.Set("to-file", {302, "", false, "Location: file:///etc/hostname\r\n"});
  host.Set("to-page", {301, "", false, "Location: /big\r\n"});
  platform::HttpOptions http = QuickHttp();
  http.MaxBytes = 4096;
  platform::HttpResult big = platform::HttpGet(host.Base() + "big", http);
  EXPECT_FALSE(big.Ok);
  EXPECT_TRUE(big.Body.empty());
  http.MaxBytes = 5000;
  EXPECT_TRUE(platform::HttpGet(host.Base() + "big", http).Ok);
  EXPECT_TRUE(platform::HttpGet(host.Base() + "to-page", http).Ok);
  platform::HttpResult file = platform::HttpGet(host.Base() + "to-file", http);
  EXPECT_FALSE(file.Ok);
  EXPECT_TRUE(file.Body.empty());
  EXPECT_FALSE(platform::HttpGet("file:///etc/hostname", http).Ok);
}

// An http base from the variable is accepted and given a trailing slash. A file: or ftp: scheme, a
// base without a scheme, and an empty value all fall back to the default host. The variable is
// unset again at the end so later tests see the default.
TEST(UpdateCheck, HostSetting) {
  unsetenv(kUpdateHostVariable);
  EXPECT_EQ(UpdateHost(), kDefaultUpdateHost);
  setenv(kUpdateHostVariable, "http://127.0.0.1:8080", 1);
  EXPECT_EQ(UpdateHost(), "http://127.0.0.1:8080/");
  for (const char* bad : {"file:///etc/", "ftp://host/", "www.example.org", ""}) {
    setenv(kUpdateHostVariable, bad, 1);
    EXPECT_EQ(UpdateHost(), kDefaultUpdateHost) << bad;
  }
  unsetenv(kUpdateHostVariable);
}

// The check runs on its own thread but reports only through the owner's dispatcher. Pump runs the
// queued calls and returns how many ran.
TEST(UpdateCheck, CheckThreadPostsItsAnswerToTheOwnerUnlessAborted) {
  ClearProxies();
  vxtest::LoopbackHttp host;
  host.Set("versioninfo.txt", {200, "2.3"});
  platform::PumpedDispatcher owner;
  std::vector<TCheckUpdates*> done;
  auto record = [&](TCheckUpdates* check) { done.push_back(check); };
  {
    // No counter is requested here (fourth argument false). The callback receives the check object
    // itself.
    TCheckUpdates check(owner, true, host.Base(), false, QuickHttp(), record);
    check.Start();
    check.Join();
    // Nothing reached the owner until its thread ran the queue.
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(owner.Pump(), 1u);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], &check);
    EXPECT_EQ(check.Result().PageURL, host.Base() + "fullupdateurl.htm");
  }
  // The counter request hangs, and the 30 s time-out keeps it in flight while Abort is called.
  host.Set("counter.php", {200, "", true});
  platform::HttpOptions slow;
  slow.Timeout = std::chrono::seconds(30);
  TCheckUpdates hanging(owner, true, host.Base(), true, slow, record);
  hanging.Start();
  // The pause lets the thread reach the hanging counter request before the abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hanging.Abort();
  hanging.Join();
  // An aborted check queues nothing. The only recorded call is still the first check's.
  EXPECT_EQ(owner.Pump(), 0u);
  EXPECT_EQ(done.size(), 1u);
}

// The update window with the settings object of a private home.
class UpdateWindowTest : public ::testing::Test {
 protected:
  // The destructor frees the shared options, so the next test reads its settings afresh from its
  // own home.
  UpdateWindowTest() { ClearProxies(); }
  ~UpdateWindowTest() override { TOptions::FreeOptions(); }

  struct Shown {
    bool shown = false;
    QString url;
    QString text;
  };

  // Runs the event loop until the form has no check running; a shown window is read and closed.
  Shown WaitForChecks(TUpdateForm& form) {
    Shown result;
    QTimer watcher;
    // The wait below ends only once the window is hidden, so a shown window is recorded and then
    // rejected. The timer polls every 10 ms.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (form.isVisible() && form.PageLoaded()) {
        result.shown = true;
        result.url = form.PageURL();
        result.text = form.Browser->toPlainText();
        form.reject();
      }
    });
    watcher.start(10);
    vxtest::WaitFor([&] { return form.RunningChecks() == 0 && !form.isVisible(); });
    EXPECT_EQ(form.RunningChecks(), 0);
    return result;
  }

  // The options are freed first so that the value in memory reaches the file. "missing" shows that
  // the key is absent.
  std::string SavedFirstStart() {
    TOptions::FreeOptions();
    platform::IniFile ini(home_.ConfigDir() / "Vantorix" / "Options.ini");
    return ini.ReadString(kOptionsSection, "FirstStart", "missing");
  }

  vxtest::TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
  vxtest::LoopbackHttp host_;
};

// Check-on-start and FirstStart both default to true, so the constructor itself starts one check,
// and that check asks for the counter. The counter answers 200, which clears FirstStart both in
// memory and in the saved file.
TEST_F(UpdateWindowTest, SilentCheckAtCreationShowsANewerVersionAndClearsFirstStart) {
  host_.Set("counter.php", {200, ""});
  host_.Set("versioninfo.txt", {200, "2.3\n"});
  host_.Set("fullupdateurl.htm", {200, "<html><body><p>Version 2.3 is out</p></body></html>"});
  ASSERT_TRUE(TOptions::GetOptions().CheckUpdatesOnStart());
  ASSERT_TRUE(TOptions::GetOptions().FirstStart());
  TUpdateForm form(nullptr, host_.Base(), QuickHttp());
  EXPECT_EQ(form.RunningChecks(), 1);
  Shown shown = WaitForChecks(form);
  EXPECT_TRUE(shown.shown);
  EXPECT_EQ(shown.url.toStdString(), host_.Base() + "fullupdateurl.htm");
  EXPECT_EQ(shown.text, QStringLiteral("Version 2.3 is out"));
  EXPECT_FALSE(TOptions::GetOptions().FirstStart());
  EXPECT_EQ(SavedFirstStart(), "False");
}

TEST_F(UpdateWindowTest, SilentCheckShowsNothingWithoutANewerVersion) {
  // Each of these answers means no newer version: the same version, a comma separator, an error
  // status, or no answer. Check-on-start is switched off so that only StartCheck(true) runs a
  // check.
  for (Answer version : {Answer{200, "2.2"}, Answer{200, "2,3"}, Answer{500, "3"}, Answer{200, "", true}}) {
    host_.Set("versioninfo.txt", version);
    TOptions::GetOptions().SetCheckUpdatesOnStart(false);
    TUpdateForm form(nullptr, host_.Base(), QuickHttp());
    EXPECT_EQ(form.RunningChecks(), 0);
    form.StartCheck(true);
    EXPECT_FALSE(WaitForChecks(form).shown) << version.Body;
  }
  // A silent check never fetches the no-updates page.
  EXPECT_EQ(host_.Hits("noupdatesurl.htm"), 0);
  // No counter answer: the switch stays on and is saved so.
  EXPECT_TRUE(TOptions::GetOptions().FirstStart());
  EXPECT_EQ(SavedFirstStart(), "True");
}

// A requested check (StartCheck(false)) shows the no-updates page. FirstStart is off, so no
// counter request is made. Links go to the outside opener. A relative link is resolved against the
// page's URL, while file: and javascript: links are dropped.
TEST_F(UpdateWindowTest, RequestedCheckShowsTheNoUpdatesPageAndOpensLinksInTheBrowser) {
  host_.Set("versioninfo.txt", {200, "2.2"});
  host_.Set("noupdatesurl.htm", {200,
                                 "<p>You have the latest version.</p><img src=\"file:///etc/hostname\">"
                                 "<a href=\"news.htm\">news</a> <a href=\"file:///etc/passwd\">local</a>"});
  TOptions::GetOptions().SetCheckUpdatesOnStart(false);
  TOptions::GetOptions().SetFirstStart(false);
  TUpdateForm form(nullptr, host_.Base(), QuickHttp());
  form.StartCheck(false);
  Shown shown = WaitForChecks(form);
  EXPECT_TRUE(shown.shown);
  EXPECT_EQ(shown.url.toStdString(), host_.Base() + "noupdatesurl.htm");
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("You have the latest version.")));
  EXPECT_EQ(host_.Hits("counter.php"), 0);
  // Nothing is fetched by the page itself.
  EXPECT_FALSE(
      form.Browser->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());

  std::vector<QUrl> opened;
  // A recorder replaces the opener for these clicks. It is set back to nullptr right after.
  platform::SetWebPageOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  emit form.Browser->anchorClicked(QUrl("news.htm"));
  emit form.Browser->anchorClicked(QUrl("file:///etc/passwd"));
  emit form.Browser->anchorClicked(QUrl("javascript:alert(1)"));
  platform::SetWebPageOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString().toStdString(), host_.Base() + "news.htm");
}

// A newer version is found but its page answers 404. The window still opens, with the search label
// hidden and the unreachable-server text in place of the page.
TEST_F(UpdateWindowTest, FailedPageLoadStillEndsTheSearch) {
  host_.Set("versioninfo.txt", {200, "3.0"});
  host_.Set("fullupdateurl.htm", {404, ""});
  TOptions::GetOptions().SetCheckUpdatesOnStart(false);
  TUpdateForm form(nullptr, host_.Base(), QuickHttp());
  form.StartCheck(true);
  Shown shown = WaitForChecks(form);
  EXPECT_TRUE(shown.shown);
  EXPECT_FALSE(form.SearchLabel->isVisibleTo(&form));
  EXPECT_EQ(shown.text, QString::fromUtf8(kUpdateServerUnreachable));

  // Offline (nothing listens at the host): a requested check says the server could not be reached.
  TUpdateForm offline(nullptr, "http://127.0.0.1:9/", QuickHttp());
  // On a requested check, an unreachable host gives the same unreachable-server text, not the
  // no-updates page.
  offline.StartCheck(false);
  shown = WaitForChecks(offline);
  EXPECT_TRUE(shown.shown);
  EXPECT_EQ(shown.text, QString::fromUtf8(kUpdateServerUnreachable));
  EXPECT_FALSE(shown.text.contains(QStringLiteral("noupdatesurl")));
}

// FirstStart is still true, so the check started in the constructor requests the counter, which
// hangs. It has a 120 s time-out, so only StopChecks can end it early.
TEST_F(UpdateWindowTest, StoppingWaitsForAHangingCheck) {
  host_.Set("counter.php", {200, "", true});
  platform::HttpOptions slow;
  slow.Timeout = std::chrono::seconds(120);
  TUpdateForm form(nullptr, host_.Base(), slow);
  ASSERT_EQ(form.RunningChecks(), 1);
  // The pause lets the hanging request begin before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  form.StopChecks();
  // Far below the check's own time-out, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(form.RunningChecks(), 0);
  // Once stopped, the form starts no new check.
  form.StartCheck(false);
  EXPECT_EQ(form.RunningChecks(), 0);
  // An aborted counter request is no success.
  EXPECT_TRUE(TOptions::GetOptions().FirstStart());
}

}  // namespace vx
