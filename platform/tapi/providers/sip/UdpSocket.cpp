/*
 * Shared UDP helpers for media endpoints: a numeric address is resolved and bound to a
 * non-blocking socket, and waiting datagrams are read from it, keeping only those from the
 * expected sender. SendLoss decides which outgoing datagrams to leave out, in a sequence that its
 * seed repeats exactly.
 */
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::platform::tapi {

bool ResolveNumeric(const std::string& address, uint16_t port, sockaddr_storage& out, socklen_t& len) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_DGRAM;
  // Host names fail here, so no name lookup can block. An empty address yields the wildcard
  // address, which suits binding.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &res) != 0 || !res)
    return false;
  std::memcpy(&out, res->ai_addr, res->ai_addrlen);
  len = res->ai_addrlen;
  freeaddrinfo(res);
  return true;
}

// Address and port must both match; families other than IPv4 and IPv6 never do.
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    auto& x = reinterpret_cast<const sockaddr_in&>(a);
    auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// Returns the socket, which the caller must close, or -1 with *error set.
int BindUdp(const std::string& address, uint16_t port, const char* what, uint16_t* bound, std::string* error) {
  sockaddr_storage local{};
  socklen_t len = 0;
  if (!ResolveNumeric(address, port, local, len)) {
    *error = std::string("not a numeric address for ") + what + ": " + address;
    return -1;
  }
  int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0) {
    *error = std::string("no ") + what + " socket on " + address + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  sockaddr_storage got{};
  socklen_t glen = sizeof got;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &glen);
  *bound = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(got).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(got).sin_port);
  return fd;
}

void ReadDatagrams(int fd, const sockaddr_storage& remote, bool accept,
                   const std::function<void(const uint8_t*, size_t)>& take) {
  if (fd < 0) return;
  uint8_t buf[2048];
  // The limit keeps a busy socket from holding the calling thread.
  for (int i = 0; i < 256; ++i) {
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) break;
    // MSG_TRUNC makes n the full length, so a 3000-byte datagram is skipped, not passed on cut.
    // Unwanted datagrams are still read, which empties the queue.
    if (!accept || !SameAddress(from, remote) || size_t(n) > sizeof buf) continue;
    take(buf, size_t(n));
  }
}

void SendLoss::Set(double share, uint32_t seed) {
  share_ = std::clamp(share, 0.0, 1.0);
  state_ = seed ? seed : 1;
}

bool SendLoss::Drop() {
  if (share_ <= 0) return false;
  state_ = state_ * 1103515245u + 12345u;
  // With a share of 0.05, values 0 to 3276 of 65536 are dropped; a share of 1 drops all.
  return double((state_ >> 8) & 0xFFFF) / 65536.0 < share_;
}

}  // namespace corvane::platform::tapi
