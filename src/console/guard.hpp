#pragma once
// The request guard: what a request may do, decided on its head before its body is read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {

/// The largest request body the API reads.
inline constexpr std::size_t consoleBodyLimit = 65'536;

/// What the guard sees of a request.
struct RequestHead {
  std::string_view method;
  std::string_view path;
  std::string_view host;
  std::string_view origin;                        ///< "" when absent
  std::optional<std::string_view> consoleHeader;  ///< the X-LS value, when present
  std::string_view fetchSite = {};                ///< the Sec-Fetch-Site value; "" when absent
};

/// A plain-text refusal: the status and the word sent (followed by a line feed).
struct Refusal {
  int status = 0;
  std::string_view text;
};

/// The framing headers of a request, every value of each as it came.
struct BodyHeaders {
  std::vector<std::string_view> contentLength;
  std::vector<std::string_view> transferEncoding;
};

/// The body a request announces, known before any byte of it is read.
struct DeclaredBody {
  enum class Framing { none, sized, chunked };
  Framing framing = Framing::none;
  std::uint64_t size = 0;  ///< of a sized body
};

/// What the framing headers announce: no body, one of a stated size, or chunks. Refused with
/// 400 zh::badRequest when they are malformed, contradict each other, or announce more than
/// consoleBodyLimit bytes; a chunked body is limited while it is read.
[[nodiscard]] std::expected<DeclaredBody, Refusal> declaredBody(const BodyHeaders& headers);

/// The metrics listener's rule, for a monitoring host on another machine: only GET /metrics,
/// under any Host (that is the point of it), but nothing a browser marks as sent by a web page
/// (an Origin, a Sec-Fetch-Site other than "none"): a page that renames itself to this computer's
/// address could otherwise read the figures through the visitor's browser. None when it may pass.
[[nodiscard]] std::optional<Refusal> metricsRefusal(const RequestHead& request);

/// Keeps other hosts and other web sites away from the API: only the two loopback Host
/// values, same-origin API requests (by their Origin and, where the browser marks it, their
/// Sec-Fetch-Site), and POST with the console header for actions.
class Guard {
 public:
  explicit Guard(int port);
  /// None when the request may pass on to the route table.
  [[nodiscard]] std::optional<Refusal> check(const RequestHead& request) const;

 private:
  std::set<std::string, std::less<>> allowedHosts_;
};

}  // namespace cairn
