#include "T38Endpoint.h"

#include <unistd.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcSip)

namespace corvane::platform::tapi {

namespace {
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

T38Endpoint::T38Endpoint(const std::string& address, uint16_t port, std::string* error) {
  fd_ = BindUdp(address, port, "UDPTL", &port_, error);
}

T38Endpoint::~T38Endpoint() {
  if (modem_) modem_->StopT38();
  if (fd_ >= 0) ::close(fd_);
}

void T38Endpoint::Start(std::shared_ptr<media::SoftModem> modem, const std::string& remoteAddress, uint16_t remotePort,
                        const media::SoftModem::T38Settings& settings, int redundancy) {
  sockaddr_storage remote{};
  socklen_t remoteLen = 0;
  if (fd_ < 0 || !modem || !ResolveNumeric(remoteAddress, remotePort, remote, remoteLen)) return;
  if (active_ && modem == modem_ && SameAddress(remote, remote_)) {
    // The same stream again (a session refresh): numbering and what is
    // held go on, or the far end would take what follows for old news.
    tx_.SetMaxDatagram(size_t(std::max(settings.maxDatagram, 32)));
    return;
  }
  remote_ = remote;
  remoteLen_ = remoteLen;
  // What came before the far end's address was known is not its.
  char scratch[64];
  while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
  }
  modem_ = std::move(modem);
  tx_ = media::UdptlSender(redundancy, size_t(std::max(settings.maxDatagram, 32)));
  rx_.Reset();
  active_ = true;
  modem_->StartT38(settings, [this](const uint8_t* ifp, int len, int count) { Send(ifp, len, count); });
}

void T38Endpoint::Stop() {
  if (active_)
    qCDebug(lcSip, "UDPTL: %llu datagrams sent, %llu received, %llu packets recovered, %llu lost, %llu duplicates, %llu malformed",
            (unsigned long long)sent_, (unsigned long long)received_, (unsigned long long)rx_.Recovered(),
            (unsigned long long)rx_.Lost(), (unsigned long long)rx_.Duplicates(), (unsigned long long)rx_.Dropped());
  active_ = false;
  if (modem_) modem_->StopT38();
  modem_.reset();
}

void T38Endpoint::Send(const uint8_t* ifp, int len, int count) {
  if (!active_ || len <= 0) return;
  const std::vector<uint8_t> datagram = tx_.Next(ifp, size_t(len));
  if (datagram.empty()) return;
  // The modem asks for copies of what matters most (the indicators); a
  // copy with the same number is one datagram more to lose or to drop as a
  // duplicate.
  for (int i = 0; i < std::clamp(count, 1, 3); ++i) {
    if (loss_.Drop()) continue;
    ++sent_;
    ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&remote_),
             remoteLen_);
  }
}

void T38Endpoint::Service() {
  const int64_t now = NowMs();
  auto hand = [this](const std::vector<media::UdptlReceiver::Ifp>& ifps) {
    for (const auto& p : ifps) {
      if (!active_ || !modem_) return;
      modem_->T38Packet(p.data.data(), int(p.data.size()), p.seq);
    }
  };
  ReadDatagrams(fd_, remote_, active_, [&](const uint8_t* data, size_t size) {
    ++received_;
    hand(rx_.Put(data, size, now));
  });
  if (active_) hand(rx_.Poll(now));
}

void T38Endpoint::Transmit(int16_t* out, int samples) { std::fill(out, out + samples, int16_t{0}); }

}  // namespace corvane::platform::tapi
