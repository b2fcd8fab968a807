#pragma once
// A loopback HTTP client that sends bytes exactly as given: requests no well-behaved client sends
// (huge or endless bodies, broken framing, long paths), as a hostile web page or program would.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace cairn::testing {

struct Upload {
  std::string answer;             ///< the bytes the server sent, as far as they could be read
  std::uint64_t bodyWritten = 0;  ///< body bytes the system took from us in all
  bool closedByServer = false;    ///< the server ended the connection before the body was all sent
};

/// Sends the head, then `bodyBytes` of filler in 64 KiB pieces through a small send buffer,
/// reading whatever comes back meanwhile. Stops when the server closes the connection, the body
/// is all sent and answered, or `limit` has passed. A server that closes without reading what it
/// was sent resets the connection, and the system may then drop its answer before we read it.
Upload streamBody(int port, std::string_view head, std::uint64_t bodyBytes,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

/// Sends the bytes and reads until the server closes the connection or `limit` has passed; empty
/// when nothing came.
std::string exchange(int port, std::string_view bytes,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

/// The status of an HTTP answer's first line; 0 when it has none.
int statusOf(std::string_view answer);

/// A figure of this process from /proc/self/status ("VmRSS" in KiB, "Threads").
long processStatus(std::string_view field);

}  // namespace cairn::testing
