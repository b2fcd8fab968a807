#include "raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace cairn::testing {

namespace {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A small send buffer: what the system takes on our behalf before the server reads stays
    // well below the amounts the tests count.
    const int sendBuffer = 64 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port));
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Waits up to `wait` for the socket; POLLIN and POLLOUT as asked, plus closure and errors.
  short poll(short events, std::chrono::milliseconds wait) const {
    pollfd p{fd_, events, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    return p.revents;
  }
  /// Reads what is there into `into`; false once the server closed or reset the connection.
  bool readSome(std::string& into) const {
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  /// Writes some of the bytes without blocking; how many, or -1 once the connection is gone.
  ssize_t writeSome(std::string_view bytes) const {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
  }

 private:
  int fd_;
};

}  // namespace

Upload streamBody(int port, std::string_view head, std::uint64_t bodyBytes, std::chrono::milliseconds limit) {
  Connection conn(port);
  Upload up;
  std::string pending(head);
  const std::string filler(64 * 1024, 'x');
  const auto end = Clock::now() + limit;
  bool headSent = false;
  while (Clock::now() < end) {
    const bool moreToSend = !headSent || up.bodyWritten < bodyBytes;
    const short ready = conn.poll(moreToSend ? POLLIN | POLLOUT : POLLIN, std::chrono::milliseconds(50));
    if (ready & (POLLIN | POLLHUP | POLLERR)) {
      if (!conn.readSome(up.answer)) {
        up.closedByServer = moreToSend;
        return up;
      }
    }
    if (moreToSend && (ready & POLLOUT)) {
      if (pending.empty())
        pending = filler.substr(0, std::min<std::uint64_t>(filler.size(), bodyBytes - up.bodyWritten));
      const ssize_t n = conn.writeSome(pending);
      if (n < 0) {
        // Gone while we wrote: whatever it said before is still to be read.
        while (conn.poll(POLLIN, std::chrono::milliseconds(200)) && conn.readSome(up.answer)) {
        }
        up.closedByServer = true;
        return up;
      }
      if (headSent) up.bodyWritten += static_cast<std::uint64_t>(n);
      pending.erase(0, static_cast<std::size_t>(n));
      if (pending.empty()) headSent = true;
    }
  }
  return up;
}

std::string exchange(int port, std::string_view bytes, std::chrono::milliseconds limit) {
  Connection conn(port);
  std::string answer;
  const auto end = Clock::now() + limit;
  while (!bytes.empty() && Clock::now() < end) {
    if (!(conn.poll(POLLOUT, std::chrono::milliseconds(50)) & POLLOUT)) continue;
    const ssize_t n = conn.writeSome(bytes);
    if (n < 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  while (Clock::now() < end) {
    if (!conn.poll(POLLIN, std::chrono::milliseconds(50))) continue;
    if (!conn.readSome(answer)) break;
  }
  return answer;
}

int statusOf(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return 0;
  const std::string_view code = answer.substr(9, 3);
  int status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

long processStatus(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace cairn::testing
