// A T.38 fax peer for the tests: spandsp's own T.38 terminal (its T.30
// and T.4 over IFP packets) on a UDP port, its datagrams framed as UDPTL
// with three copies of the packets before (our UDPTL framing; the fax
// side is spandsp's throughout). The signalling is someone else's (SIPp):
// the peer only learns the far end's address from the first datagram
// that reaches its port, and answers there.
//
//   t38peer send|receive calling|answering FILE PORT [SECONDS [PORTFILE]]
//
// With PORTFILE the peer sends first: to 127.0.0.1 at the port that the
// signalling writes into that file (the last number in it) once known.
// Sends FILE (a TIFF fax file) or receives into it, as the calling or the
// answering side. Prints "result CODE pages N" and exits 0 when the fax
// completed, 1 when it failed, 2 when nothing came in time.
#include <corvane/platform/tapi/media/Udptl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <spandsp.h>

namespace {

using corvane::platform::tapi::media::UdptlReceiver;
using corvane::platform::tapi::media::UdptlSender;

struct Peer {
  int fd = -1;
  sockaddr_in remote{};
  bool haveRemote = false;
  UdptlSender tx{3, 400};
  UdptlReceiver rx;
  bool done = false;
  int code = -1, pages = 0;
};

int Send(t38_core_state_t*, void* user, const uint8_t* buf, int len, int count) {
  auto* p = static_cast<Peer*>(user);
  if (!p->haveRemote) return 0;
  const auto d = p->tx.Next(buf, size_t(len));
  for (int i = 0; i < (count < 1 ? 1 : count > 3 ? 3 : count) && !d.empty(); ++i)
    ::sendto(p->fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&p->remote), sizeof p->remote);
  return 0;
}

void PhaseE(t30_state_t* s, void* user, int code) {
  auto* p = static_cast<Peer*>(user);
  t30_stats_t stats{};
  t30_get_transfer_statistics(s, &stats);
  p->code = code;
  p->pages = stats.pages_tx > stats.pages_rx ? stats.pages_tx : stats.pages_rx;
  p->done = true;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: t38peer send|receive calling|answering FILE PORT [SECONDS]\n");
    return 64;
  }
  const bool sending = std::strcmp(argv[1], "send") == 0;
  const bool calling = std::strcmp(argv[2], "calling") == 0;
  const std::string file = argv[3];
  const int port = std::atoi(argv[4]);
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 120;
  const std::string portFile = argc > 6 ? argv[6] : "";

  Peer p;
  p.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(port));
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (p.fd < 0 || ::bind(p.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("t38peer: bind");
    return 64;
  }
  t38_terminal_state_t* t = t38_terminal_init(nullptr, calling ? 1 : 0, &Send, &p);
  t30_state_t* t30 = t38_terminal_get_t30_state(t);
  t38_core_state_t* core = t38_terminal_get_t38_core_state(t);
  t38_set_t38_version(core, 0);
  t38_set_data_rate_management_method(core, 2);
  t38_set_fastest_image_data_rate(core, 14400);
  t30_set_tx_ident(t30, "T38 PEER");
  t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
  t30_set_ecm_capability(t30, 0);
  if (sending)
    t30_set_tx_file(t30, file.c_str(), -1, -1);
  else
    t30_set_rx_file(t30, file.c_str(), -1);
  t30_set_phase_e_handler(t30, &PhaseE, &p);

  const int64_t end = NowMs() + int64_t(seconds) * 1000;
  int64_t tick = NowMs();
  uint8_t buf[2048];
  while (NowMs() < end && !p.done) {
    pollfd pfd{p.fd, POLLIN, 0};
    const int wait = int(tick + 20 - NowMs());
    ::poll(&pfd, 1, wait > 0 ? wait : 0);
    for (;;) {
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = ::recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0) break;
      if (!p.haveRemote) {
        p.remote = from;
        p.haveRemote = true;
      }
      if (from.sin_port != p.remote.sin_port || from.sin_addr.s_addr != p.remote.sin_addr.s_addr) continue;
      for (const auto& ifp : p.rx.Put(buf, size_t(n), NowMs()))
        t38_core_rx_ifp_packet(core, ifp.data.data(), int(ifp.data.size()), ifp.seq);
    }
    if (!p.haveRemote && !portFile.empty()) {
      if (FILE* f = std::fopen(portFile.c_str(), "r")) {
        int c, n = 0, last = 0;
        while ((c = std::fgetc(f)) != EOF) {
          if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
          else if (n) last = n, n = 0;
        }
        if (n) last = n;
        std::fclose(f);
        if (last > 0 && last < 65536) {
          p.remote.sin_family = AF_INET;
          p.remote.sin_port = htons(uint16_t(last));
          p.remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          p.haveRemote = true;
        }
      }
    }
    if (!p.haveRemote) {
      tick = NowMs();
      continue;
    }
    for (const auto& ifp : p.rx.Poll(NowMs()))
      t38_core_rx_ifp_packet(core, ifp.data.data(), int(ifp.data.size()), ifp.seq);
    // The terminal's clock, 20 ms a step, caught up with the wall's.
    while (NowMs() >= tick + 20) {
      t38_terminal_send_timeout(t, 160);
      tick += 20;
    }
  }
  std::printf("result %d pages %d (%s)\n", p.code, p.pages, p.code >= 0 ? t30_completion_code_to_str(p.code) : "none");
  std::fflush(stdout);
  t38_terminal_free(t);
  ::close(p.fd);
  if (!p.haveRemote) return 2;
  return p.done && p.code == T30_ERR_OK && p.pages > 0 ? 0 : 1;
}
