// Asking the maker's web host whether a newer version is published.
#pragma once

#include <functional>
#include <string>

#include "platform/HttpClient.h"
#include "platform/WorkerThread.h"

namespace vx {

inline constexpr double kProgramVersion = 2.2;
inline constexpr const char* kReleaseDate = "February 21, 2014";

// The maker's host, addressed as this prefix followed by the page's path.
inline constexpr const char* kDefaultUpdateHost = "https://www.vantorix.com/";
// Replaces the host for this run when it holds an http or https address (tests point it at a
// loopback server). Never stored in the settings file.
inline constexpr const char* kUpdateHostVariable = "VANTORIX_UPDATE_HOST";

// The host prefix in force, ending in "/".
std::string UpdateHost();

struct TCheckUpdatesResult {
  std::string PageURL;  // the page to show
  bool CounterRequested = false;
  bool CounterOk = false;  // the counter request succeeded: FStart becomes false
};

// The check's requests, blocking: the counter (when FirstStart), then the published version compared
// with ours. Any failure keeps the no-updates page.
TCheckUpdatesResult RunUpdateCheck(const std::string& host, bool firstStart,
                                   const platform::HttpOptions& http);

// A silent check shows nothing when there is no newer version.
bool ShouldShowUpdatePage(bool silent, const std::string& pageURL, const std::string& host);

// The check on a worker thread. Done is posted to the owner's thread when the requests have ended
// (not after Abort); it gets the check only as a key, because the owner may have dropped the check
// before the call arrives. The destructor aborts and joins.
class TCheckUpdates {
 public:
  TCheckUpdates(platform::Dispatcher& owner, bool silent, std::string host, bool firstStart,
                platform::HttpOptions http, std::function<void(TCheckUpdates*)> done);
  TCheckUpdates(const TCheckUpdates&) = delete;
  TCheckUpdates& operator=(const TCheckUpdates&) = delete;

  void Start();
  void Abort() { worker_.Cancel(); }
  void Join() { worker_.Join(); }

  bool SMode() const { return silent_; }
  const std::string& Host() const { return host_; }
  // Valid once the thread has ended.
  const TCheckUpdatesResult& Result() const { return result_; }

 private:
  bool silent_;
  std::string host_;
  bool firstStart_;
  platform::HttpOptions http_;
  std::function<void(TCheckUpdates*)> done_;
  TCheckUpdatesResult result_;
  // Last: joined before the members its work uses are freed.
  platform::WorkerThread worker_;
};

}  // namespace vx
