#include "chain/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>

#include "app/messages_zh.hpp"
#include "chain/rpc_errors.hpp"

namespace cairn {

namespace {

// curl's own start-up must happen once, before any handle exists.
void initCurlOnce() {
  static std::once_flag once;
  // A second thread arriving during the start-up waits here until it is complete.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using ShareLocks = std::array<Mutex, 16>;
// curl takes a part's lock in one callback and releases it in the other.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) NO_THREAD_SAFETY_ANALYSIS {
  (*static_cast<ShareLocks*>(locks))[static_cast<std::size_t>(data)].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* locks) NO_THREAD_SAFETY_ANALYSIS {
  (*static_cast<ShareLocks*>(locks))[static_cast<std::size_t>(data)].unlock();
}

/// The body as it arrives, up to maxAnswerBytes. No compressed answer is asked for (no
/// CURLOPT_ACCEPT_ENCODING), so the bytes counted are the bytes that came.
struct BodySink {
  std::string& body;
  bool overLimit = false;
};

// Taking less than the whole piece makes curl end the transfer at once (CURLE_WRITE_ERROR).
size_t collectBody(char* data, size_t size, size_t count, void* out) {
  auto& sink = *static_cast<BodySink*>(out);
  const std::size_t bytes = size * count;
  if (bytes > maxAnswerBytes - sink.body.size()) {
    sink.overLimit = true;
    return 0;
  }
  sink.body.append(data, bytes);
  return bytes;
}

// curl asks about once a second, and whenever data moves, whether to go on.
int abortOnStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

HttpClient::HttpClient(std::optional<std::string> proxy, HttpLimits limits)
    : proxy_(std::move(proxy)), limits_(limits) {
  static_assert(CURL_LOCK_DATA_LAST <= std::tuple_size_v<ShareLocks>);
  initCurlOnce();
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  // curl keeps this pointer and hands it to both callbacks, so the object must stay at its
  // address; its copy operations are deleted.
  curl_share_setopt(share, CURLSHOPT_USERDATA, &shareLocks_);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  share_ = share;
}

HttpClient::~HttpClient() {
  curl_share_cleanup(static_cast<CURLSH*>(share_));
}

bool parsesAsUrl(const std::string& text) {
  std::unique_ptr<CURLU, UrlCleanup> u(curl_url());
  // The flag lets through schemes that curl can't transfer; postJson's protocol list is what
  // limits requests to http and https. Text without a scheme fails, as no default is asked for.
  return u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

Result<HttpReply> HttpClient::postJson(const std::string& url, std::string_view body,
                                       const std::stop_token& stop) {
  std::unique_ptr<CURL, EasyCleanup> h(curl_easy_init());
  std::unique_ptr<curl_slist, ListCleanup> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!h || !headers) return fail("HTTP client: out of memory", RpcFailure::transport);
  // curl would otherwise wait for a "100 Continue" before sending a larger body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  HttpReply reply;
  BodySink sink{reply.body};
  std::array<char, CURL_ERROR_SIZE> errText{};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The size goes with it in the next option; curl never looks for a terminator.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());  // NOLINT(bugprone-suspicious-stringview-data-usage)
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.request.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errText.data());
  if (stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abortOnStop);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (proxy_) {
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_->c_str());
    // An empty exception list: the proxy of proxy.txt applies to every host, NO_PROXY included.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  }

  CURLcode rc = curl_easy_perform(c);
  if (sink.overLimit)
    return fail(fmt::format(zh::nodeAnswerTooLarge, maxAnswerBytes >> 20), RpcFailure::badAnswer);
  if (rc != CURLE_OK)
    return fail(errText[0] ? std::string_view(errText.data()) : std::string_view(curl_easy_strerror(rc)),
                RpcFailure::transport);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace cairn
