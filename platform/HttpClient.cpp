// HTTP GET over libcurl's easy interface.
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vx::platform {

namespace {

// Shared by both callbacks through WRITEDATA and XFERINFODATA. Body points at the result's own
// string.
struct Transfer {
  std::string* body;
  size_t maxBytes;
  bool tooLarge = false;
  const std::atomic<bool>* abort;
};

// The cap is checked before appending. For example, with the default 1,048,576-byte cap, 1,048,000
// bytes held plus a 1,000-byte chunk fails. Returning fewer bytes than offered makes curl abort,
// and tooLarge lets HttpGet tell this apart from other errors.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body->size() + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // makes curl fail the transfer
  }
  t->body->append(data, n);
  return n;
}

// A nonzero return aborts the transfer. curl calls this only because NOPROGRESS is set to 0 below.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->abort && t->abort->load()) ? 1 : 0;
}

// call_once runs curl_global_init a single time, even when several threads call HttpGet at once.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpResult HttpGet(const std::string& url, const HttpOptions& options) {
  HttpResult result;
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.Error = "cannot create an HTTP session";
    return result;
  }
  Transfer t{&result.Body, options.MaxBytes, false, options.Abort};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The redirect list is restricted too, so a Location header cannot switch to another scheme.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its time-outs, which matters on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  // Read even after a failure, so Status stays 0 only when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.Status);
  if (rc != CURLE_OK) {
    // An oversized body would otherwise show as curl's generic write error. The partial body is
    // dropped.
    result.Error = t.tooLarge ? "response too large" : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    result.Body.clear();
    return result;
  }
  // A non-2xx response keeps its body, but Ok stays false.
  if (result.Status < 200 || result.Status > 299) {
    result.Error = "HTTP status " + std::to_string(result.Status);
    return result;
  }
  result.Ok = true;
  return result;
}

}  // namespace vx::platform
