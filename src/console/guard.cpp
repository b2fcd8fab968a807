// The request guard: what a request may do, decided on its head before its body is read.

#include "console/guard.hpp"

#include <algorithm>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "base/text.hpp"

namespace cairn {

Guard::Guard(int port)
    : allowedHosts_{fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port)} {}

std::optional<Refusal> Guard::check(const RequestHead& r) const {
  constexpr Refusal forbidden{403, "forbidden"};
  // A page of another site can make the browser send requests here, and a DNS name that
  // resolves to 127.0.0.1 makes them look same-origin; the Host value tells those apart.
  if (!allowedHosts_.contains(r.host)) return forbidden;
  if (!r.path.starts_with("/api/")) return std::nullopt;
  if (!r.origin.empty()) {
    std::string_view origin = r.origin;
    if (origin.starts_with("http://")) origin.remove_prefix(7);
    if (!allowedHosts_.contains(origin)) return forbidden;
  }
  // The browser's own mark of where a request comes from, also on requests without an Origin.
  // The console's page is same-origin; "none" is the user's own doing (the address typed, a
  // bookmark). "same-site" is a page on another port of this computer, never the console's own.
  if (!r.fetchSite.empty() && r.fetchSite != "same-origin" && r.fetchSite != "none") return forbidden;
  // A cross-site form can POST without any header of its choosing; a request that carries one
  // needs the page's own script, which the same-origin rule keeps to this console.
  if (r.method != "GET" && r.consoleHeader != "1") return forbidden;
  if (r.path != "/api/state" && r.method != "POST") return Refusal{405, "use POST"};
  return std::nullopt;
}

std::optional<Refusal> metricsRefusal(const RequestHead& r) {
  if (r.method != "GET") return Refusal{405, "use GET"};
  if (r.path != "/metrics") return Refusal{404, "404 page not found"};
  // A scraper sends neither; a browser sends them on a page's requests, also same-origin ones.
  if (!r.origin.empty() || (!r.fetchSite.empty() && r.fetchSite != "none")) return Refusal{403, "forbidden"};
  return std::nullopt;
}

std::expected<DeclaredBody, Refusal> declaredBody(const BodyHeaders& headers) {
  constexpr Refusal malformed{400, zh::badRequest};
  const auto& length = headers.contentLength;
  const auto& encoding = headers.transferEncoding;
  // Two framings at once, or one stated twice, is how a request hides a second one inside its
  // body; the page never sends either.
  if (length.size() + encoding.size() > 1) return std::unexpected(malformed);
  if (!encoding.empty()) {
    if (!equalsIgnoreCase(trimSpace(encoding.front()), "chunked")) return std::unexpected(malformed);
    return DeclaredBody{DeclaredBody::Framing::chunked, 0};
  }
  if (length.empty()) return DeclaredBody{};
  const std::string_view digits = trimSpace(length.front());
  const bool decimal =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  if (!decimal) return std::unexpected(malformed);
  // Compared digit count first, so that no stated size can overflow on its way to the limit.
  const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  if (significant.size() > 6) return std::unexpected(malformed);
  std::uint64_t size = 0;
  for (char c : significant) size = size * 10 + static_cast<std::uint64_t>(c - '0');
  if (size > consoleBodyLimit) return std::unexpected(malformed);
  if (size == 0) return DeclaredBody{};
  return DeclaredBody{DeclaredBody::Framing::sized, size};
}

}  // namespace cairn
