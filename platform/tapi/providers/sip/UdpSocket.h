// What the RTP and UDPTL endpoints of a SIP line share: a UDP socket bound
// on a numeric address, the far end's address, and a sender's loss setting
// for tests of a lossy network.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane::platform::tapi {

// A numeric address and port; false for anything else (no name lookups).
bool ResolveNumeric(const std::string& address, uint16_t port, sockaddr_storage& out, socklen_t& len);
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b);
// A non-blocking datagram socket bound on address:port (0: any free port);
// -1 with *error (naming what it is for) when it cannot be made.
int BindUdp(const std::string& address, uint16_t port, const char* what, uint16_t* bound, std::string* error);

// Hands each datagram waiting on fd that came from remote to take(data,
// size); others, and those too long, are dropped. Bounded per call: a
// flood waits in (and overflows) the socket's own buffer instead of
// stalling the caller.
void ReadDatagrams(int fd, const sockaddr_storage& remote, bool accept,
                   const std::function<void(const uint8_t*, size_t)>& take);

// Drops a set share of what is sent, in the same pattern every run.
class SendLoss {
 public:
  void Set(double share, uint32_t seed);
  bool Drop();  // true: this datagram is lost

 private:
  double share_ = 0;
  uint32_t state_ = 1;
};

}  // namespace corvane::platform::tapi
