// The update check: counter, published version, and which page to show.
#include "app/CheckUpdates.h"

#include <cstdlib>
#include <stdexcept>

#include "app/core/Additional.h"

namespace vx {

std::string UpdateHost() {
  if (const char* v = std::getenv(kUpdateHostVariable); v && *v) {
    std::string host(v);
    if (host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0) {
      if (host.back() != '/') {
        host += '/';
      }
      return host;
    }
  }
  return kDefaultUpdateHost;
}

TCheckUpdatesResult RunUpdateCheck(const std::string& host, bool firstStart,
                                   const platform::HttpOptions& http) {
  TCheckUpdatesResult result;
  result.PageURL = host + "noupdatesurl.htm";
  if (firstStart) {
    result.CounterRequested = true;
    result.CounterOk = platform::HttpGet(host + "counter.php", http).Ok;
  }
  platform::HttpResult version = platform::HttpGet(host + "versioninfo.txt", http);
  if (!version.Ok) {
    return result;
  }
  try {
    // Surrounding white space (a trailing line break above all) is not part of the number.
    const char* blanks = " \t\r\n\f\v";
    size_t first = version.Body.find_first_not_of(blanks);
    std::string text = first == std::string::npos
                           ? std::string()
                           : version.Body.substr(first, version.Body.find_last_not_of(blanks) - first + 1);
    if (StrToFloatDot(text) > kProgramVersion) {
      result.PageURL = host + "fullupdateurl.htm";
    }
  } catch (const std::exception&) {
    // Not a number: no update is announced.
  }
  return result;
}

bool ShouldShowUpdatePage(bool silent, const std::string& pageURL, const std::string& host) {
  return !(silent && pageURL == host + "noupdatesurl.htm");
}

TCheckUpdates::TCheckUpdates(platform::Dispatcher& owner, bool silent, std::string host, bool firstStart,
                             platform::HttpOptions http, std::function<void(TCheckUpdates*)> done)
    : silent_(silent),
      host_(std::move(host)),
      firstStart_(firstStart),
      http_(http),
      done_(std::move(done)),
      worker_(owner) {
  http_.Abort = worker_.CancelFlag();
  // The answer should the request item throw (network failures it reports itself; running out of
  // memory is what is left): the done item still runs after a failed one.
  result_.PageURL = host_ + "noupdatesurl.htm";
}

void TCheckUpdates::Start() {
  worker_.Start({
      [this] { result_ = RunUpdateCheck(host_, firstStart_, http_); },
      [this] {
        if (done_) {
          worker_.Owner().Post([done = done_, self = this] { done(self); });
        }
      },
  });
}

}  // namespace vx
