#include "chain/http_client.hpp"

#include <array>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace cairn {

namespace {

// A whole request (connect, send, wait, read the body) may take 25 s; the dial alone 10 s.
constexpr long requestLimitMs = 25'000;
constexpr long connectLimitMs = 10'000;

// Easy handles are never shared between threads; each request makes its own and
// the share handle below carries the connection pool, DNS cache and TLS sessions
// across requests and threads, so connections to the endpoints are reused.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
CURLSH* share = nullptr;
std::optional<std::string> proxyOverride;  // fixed before any request

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

void createShare() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

size_t collectBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct easyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct listCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct urlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

void setupHttpClient(std::optional<std::string> proxy) {
  static std::once_flag once;
  std::call_once(once, createShare);
  proxyOverride = std::move(proxy);
}

bool parsesAsUrl(const std::string& text) {
  std::unique_ptr<CURLU, urlCleanup> u(curl_url());
  return u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

Result<httpReply> httpPostJson(const std::string& url, std::string_view body) {
  std::unique_ptr<CURL, easyCleanup> h(curl_easy_init());
  std::unique_ptr<curl_slist, listCleanup> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!h || !headers) return fail("HTTP client: out of memory");
  // curl would otherwise wait for a "100 Continue" before sending a larger body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  httpReply reply;
  std::array<char, CURL_ERROR_SIZE> errText{};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, requestLimitMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errText.data());
  if (proxyOverride) {
    curl_easy_setopt(c, CURLOPT_PROXY, proxyOverride->c_str());
    // An empty exception list: the proxy of proxy.txt applies to every host, NO_PROXY included.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return fail(errText[0] ? std::string(errText.data()) : std::string(curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace cairn
