// The network side of a SIP line's call audio: G.711 over RTP on one UDP
// socket, as an endpoint of the media engine. What the line sends is coded
// and sent as one packet a frame; what arrives goes through a jitter buffer
// and comes out as the line's received frames. Digits go out as RFC 4733
// telephone events; received events are reported as digits.
//
// Packets are taken only from the address the far end gave for its stream;
// anything else, and packets that do not hold together, are dropped.
// Everything but the constructor and Port runs on the media thread (from
// outside through MediaEngine::Post).
#pragma once

#include <corvane/platform/tapi/media/MediaEngine.h>

#include "UdpSocket.h"

#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::platform::tapi {

// A playout buffer for packets of 8 kHz audio keyed by RTP timestamp: it
// starts playing once `target` samples are buffered, plays silence for
// what was lost, drops what comes too late, and starts afresh after a jump
// of the far end's clock or a long gap.
class JitterBuffer {
 public:
  explicit JitterBuffer(uint32_t targetSamples = 480, uint32_t maxSamples = 4000)
      : target_(targetSamples), max_(maxSamples) {}
  void Put(uint32_t timestamp, const int16_t* samples, size_t count);
  // The next n samples to play.
  void Get(int16_t* out, int n);
  void Reset();
  uint32_t Buffered() const;  // samples from the play point to the newest end
  uint64_t Late() const { return late_; }
  uint64_t Lost() const { return lost_; }

 private:
  uint32_t target_, max_;
  std::map<uint32_t, std::vector<int16_t>> packets_;  // by timestamp offset from base_
  bool started_ = false, playing_ = false;
  uint32_t base_ = 0;     // the first timestamp after a (re)start
  uint32_t play_ = 0;     // next sample to play, as an offset from base_
  uint32_t newest_ = 0;   // the end of the newest packet, offset from base_
  int emptyFrames_ = 0;
  uint64_t late_ = 0, lost_ = 0;
};

class RtpEndpoint : public media::Endpoint {
 public:
  // Binds the socket on the address (port 0: any free one).
  RtpEndpoint(const std::string& address, uint16_t port, std::string* error);
  ~RtpEndpoint() override;
  bool Ok() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }

  // The stream agreed with the far end (payload type 0 or 8; events -1 for none).
  void Start(const std::string& remoteAddress, uint16_t remotePort, int payloadType, int eventPayloadType);
  void Stop();
  bool Active() const { return active_; }
  bool SendsEvents() const { return active_ && eventPt_ >= 0; }
  // RFC 4733 digits (0-9, *, #, A-D), each lasting durationMs, 50 ms apart.
  void SendDigits(const std::string& digits, int durationMs);
  void SetDigitHandler(std::function<void(char)> handler) { digitHandler_ = std::move(handler); }
  void SetDigitsDoneHandler(std::function<void()> handler) { digitsDone_ = std::move(handler); }
  // Drops this share of the packets it would send (0..1), as a lossy
  // network does; for tests of what the far end copes with.
  void SetSendLoss(double share, uint32_t seed = 1);

  void Service() override;
  void Transmit(int16_t* out, int samples) override;
  void Receive(const int16_t* in, int samples) override;

  // One datagram as it came from the network (tests and the fuzz target).
  void Packet(const uint8_t* data, size_t size);
  const JitterBuffer& Buffer() const { return jitter_; }

 private:
  void SendPacket(int pt, bool marker, uint32_t timestamp, const uint8_t* payload, size_t size);
  bool SendEventFrame();

  int fd_ = -1;
  uint16_t port_ = 0;
  bool active_ = false;
  sockaddr_storage remote_{};
  socklen_t remoteLen_ = 0;
  int pt_ = 8, eventPt_ = -1;
  uint32_t ssrc_ = 0, timestamp_ = 0;
  uint16_t seq_ = 0;
  bool firstPacket_ = true;
  JitterBuffer jitter_;
  bool haveSsrc_ = false;
  uint32_t farSsrc_ = 0;
  // Received events: the timestamp of the last one reported.
  bool haveEvent_ = false;
  uint32_t lastEventTs_ = 0;
  // Events being sent.
  struct Digit {
    int code;
    uint32_t duration;  // in samples
  };
  std::deque<Digit> digits_;
  bool inEvent_ = false;
  uint32_t eventTs_ = 0, eventElapsed_ = 0;
  int endsSent_ = 0, gapFrames_ = 0;
  std::function<void(char)> digitHandler_;
  std::function<void()> digitsDone_;
  SendLoss loss_;
};

}  // namespace corvane::platform::tapi
