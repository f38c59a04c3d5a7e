// The network side of a SIP line's fax over T.38: UDPTL datagrams on a
// UDP socket of their own (the port of the line's m=image stream), between
// the far end and the line's soft modem in T.38 mode. Each IFP packet the
// modem sends goes out in a datagram that repeats the ones before it (see
// UdptlSender); what arrives is put back in sequence (UdptlReceiver) and
// handed to the modem. Datagrams from anywhere but the address the far end
// named are dropped. It is an endpoint of the media engine for its Service
// call only: it carries no audio. Everything but the constructor and Port
// runs on the media thread.
#pragma once

#include <corvane/platform/tapi/media/MediaEngine.h>
#include <corvane/platform/tapi/media/SoftModem.h>
#include <corvane/platform/tapi/media/Udptl.h>

#include "UdpSocket.h"

#include <memory>
#include <string>

namespace corvane::platform::tapi {

class T38Endpoint : public media::Endpoint {
 public:
  T38Endpoint(const std::string& address, uint16_t port, std::string* error);
  ~T38Endpoint() override;
  bool Ok() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }

  // The modem goes over to T.38 with the far end at remote; redundancy is
  // how many earlier IFP packets each datagram repeats.
  void Start(std::shared_ptr<media::SoftModem> modem, const std::string& remoteAddress, uint16_t remotePort,
             const media::SoftModem::T38Settings& settings, int redundancy);
  // The modem back to audio; datagrams are no longer taken.
  void Stop();
  bool Active() const { return active_; }
  void SetSendLoss(double share, uint32_t seed = 1) { loss_.Set(share, seed); }

  void Service() override;
  void Transmit(int16_t* out, int samples) override;
  void Receive(const int16_t*, int) override {}

  const media::UdptlReceiver& Receiver() const { return rx_; }

 private:
  void Send(const uint8_t* ifp, int len, int count);

  int fd_ = -1;
  uint16_t port_ = 0;
  bool active_ = false;
  sockaddr_storage remote_{};
  socklen_t remoteLen_ = 0;
  std::shared_ptr<media::SoftModem> modem_;
  media::UdptlSender tx_;
  media::UdptlReceiver rx_;
  SendLoss loss_;
  uint64_t sent_ = 0, received_ = 0;
};

}  // namespace corvane::platform::tapi
