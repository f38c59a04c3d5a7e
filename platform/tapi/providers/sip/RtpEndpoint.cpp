// G.711 over RTP (RFC 3550, RFC 3551), telephone events (RFC 4733) and the
// playout buffer of a SIP line's call audio.
#include "RtpEndpoint.h"
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

namespace corvane::platform::tapi {

namespace {
constexpr int kPcmu = 0, kPcma = 8;
constexpr size_t kMaxPacketSamples = 1600;  // 200 ms: more in one packet is not a telephone stream
constexpr int kEventGapFrames = 3;          // 60 ms of audio between two digits

int DigitCode(char d) {
  if (d >= '0' && d <= '9') return d - '0';
  if (d == '*') return 10;
  if (d == '#') return 11;
  if (d >= 'A' && d <= 'D') return 12 + (d - 'A');
  if (d >= 'a' && d <= 'd') return 12 + (d - 'a');
  return -1;
}

char CodeDigit(int code) { return "0123456789*#ABCD"[code & 15]; }

uint16_t Get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v >> 16));
  Put16(p + 2, uint16_t(v));
}

}  // namespace

// ---- JitterBuffer

void JitterBuffer::Reset() {
  packets_.clear();
  started_ = playing_ = false;
  play_ = newest_ = 0;
  emptyFrames_ = 0;
}

uint32_t JitterBuffer::Buffered() const { return newest_ > play_ ? newest_ - play_ : 0; }

void JitterBuffer::Put(uint32_t timestamp, const int16_t* samples, size_t count) {
  if (count == 0 || count > kMaxPacketSamples) return;
  if (!started_) {
    started_ = true;
    base_ = timestamp;
  }
  const int64_t off = int32_t(timestamp - base_);
  // Far from where we are: the far end's clock jumped (or a new source):
  // start afresh with this packet.
  if (off < -int64_t(max_) || off > int64_t(play_) + 8 * int64_t(max_)) {
    Reset();
    started_ = true;
    base_ = timestamp;
    return Put(timestamp, samples, count);
  }
  if (off < int64_t(play_) || (off < 0)) {
    ++late_;
    return;
  }
  const uint32_t at = uint32_t(off);
  packets_[at].assign(samples, samples + count);
  newest_ = std::max(newest_, at + uint32_t(count));
  if (newest_ - play_ > max_) {
    // Far too much buffered (the far end's clock runs fast, or a burst):
    // skip ahead to the target depth.
    play_ = newest_ - target_;
    packets_.erase(packets_.begin(), packets_.lower_bound(play_ > kMaxPacketSamples ? play_ - kMaxPacketSamples : 0));
  }
}

void JitterBuffer::Get(int16_t* out, int n) {
  std::fill(out, out + n, int16_t{0});
  if (!playing_) {
    if (!started_ || Buffered() < target_) return;
    playing_ = true;
  }
  const uint32_t end = play_ + uint32_t(n);
  bool any = false;
  for (auto it = packets_.begin(); it != packets_.end() && it->first < end;) {
    const uint32_t from = it->first, to = from + uint32_t(it->second.size());
    const uint32_t a = std::max(from, play_), b = std::min(to, end);
    for (uint32_t i = a; i < b; ++i) out[i - play_] = it->second[i - from];
    any = any || a < b;
    it = to <= end ? packets_.erase(it) : std::next(it);
  }
  play_ = end;
  if (any) {
    emptyFrames_ = 0;
    return;
  }
  ++lost_;
  // A long gap (the far end stopped sending, or a network outage): fill up
  // to the target again before playing on.
  if (++emptyFrames_ >= 10 && packets_.empty()) Reset();
}

// ---- RtpEndpoint

RtpEndpoint::RtpEndpoint(const std::string& address, uint16_t port, std::string* error) {
  fd_ = BindUdp(address, port, "RTP", &port_, error);
  if (fd_ < 0) return;
  std::random_device rd;
  ssrc_ = rd();
  seq_ = uint16_t(rd());
  timestamp_ = rd();
}

RtpEndpoint::~RtpEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

void RtpEndpoint::Start(const std::string& remoteAddress, uint16_t remotePort, int payloadType,
                        int eventPayloadType) {
  remoteLen_ = 0;
  if (!ResolveNumeric(remoteAddress, remotePort, remote_, remoteLen_)) {
    active_ = false;
    return;
  }
  pt_ = payloadType == kPcmu ? kPcmu : kPcma;
  eventPt_ = eventPayloadType >= 96 && eventPayloadType <= 127 ? eventPayloadType : -1;
  if (!active_) {
    jitter_.Reset();
    haveSsrc_ = haveEvent_ = false;
    firstPacket_ = true;
  }
  active_ = true;
  // What came from elsewhere before the far end's address was known.
  char scratch[64];
  while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
  }
}

void RtpEndpoint::Stop() {
  active_ = false;
  jitter_.Reset();
  const bool had = !digits_.empty() || inEvent_;
  digits_.clear();
  inEvent_ = false;
  if (had && digitsDone_) digitsDone_();
}

void RtpEndpoint::SendDigits(const std::string& digits, int durationMs) {
  const uint32_t samples = uint32_t(std::clamp(durationMs <= 0 ? 100 : durationMs, 40, 5000)) * 8;
  for (char d : digits)
    if (int code = DigitCode(d); code >= 0) digits_.push_back({code, samples});
  if (digits_.empty() && !inEvent_ && digitsDone_) digitsDone_();
}

void RtpEndpoint::SetSendLoss(double share, uint32_t seed) { loss_.Set(share, seed); }

void RtpEndpoint::Service() {
  ReadDatagrams(fd_, remote_, active_, [this](const uint8_t* data, size_t size) { Packet(data, size); });
}

void RtpEndpoint::Packet(const uint8_t* data, size_t size) {
  if (size < 12 || (data[0] >> 6) != 2) return;
  size_t header = 12 + 4 * size_t(data[0] & 0x0F);
  if (data[0] & 0x10) {  // header extension
    if (size < header + 4) return;
    header += 4 + 4 * size_t(Get16(data + header + 2));
  }
  if (header > size) return;
  if (data[0] & 0x20) {  // padding, counted in the last byte
    const size_t pad = data[size - 1];
    if (pad == 0 || pad > size - header) return;
    size -= pad;
  }
  const int pt = data[1] & 0x7F;
  const uint32_t ts = Get32(data + 4), ssrc = Get32(data + 8);
  const uint8_t* payload = data + header;
  const size_t len = size - header;
  if (pt == kPcmu || pt == kPcma) {
    if (len == 0 || len > kMaxPacketSamples) return;
    if (haveSsrc_ && ssrc != farSsrc_) jitter_.Reset();
    haveSsrc_ = true;
    farSsrc_ = ssrc;
    int16_t samples[kMaxPacketSamples];
    for (size_t i = 0; i < len; ++i) samples[i] = pt == kPcma ? alaw_to_linear(payload[i]) : ulaw_to_linear(payload[i]);
    jitter_.Put(ts, samples, len);
    return;
  }
  // A telephone event: reported once, at its first packet.
  if (pt >= 96 && (pt == eventPt_ || eventPt_ < 0) && len >= 4 && payload[0] <= 15) {
    if (haveEvent_ && ts == lastEventTs_) return;
    haveEvent_ = true;
    lastEventTs_ = ts;
    if (digitHandler_) digitHandler_(CodeDigit(payload[0]));
  }
}

void RtpEndpoint::Transmit(int16_t* out, int samples) {
  if (!active_) {
    std::fill(out, out + samples, int16_t{0});
    return;
  }
  jitter_.Get(out, samples);
}

void RtpEndpoint::Receive(const int16_t* in, int samples) {
  if (!active_) return;
  const uint32_t ts = timestamp_;
  timestamp_ += uint32_t(samples);
  if (gapFrames_ > 0) --gapFrames_;
  else if ((inEvent_ || !digits_.empty()) && eventPt_ >= 0) {
    eventElapsed_ += uint32_t(samples);
    if (SendEventFrame()) return;
  }
  uint8_t payload[kMaxPacketSamples];
  const int n = std::min(samples, int(kMaxPacketSamples));
  for (int i = 0; i < n; ++i) payload[i] = pt_ == kPcma ? linear_to_alaw(in[i]) : linear_to_ulaw(in[i]);
  SendPacket(pt_, firstPacket_, ts, payload, size_t(n));
  firstPacket_ = false;
}

// One frame's worth of the digit being sent; false when none is (the frame
// then carries audio).
bool RtpEndpoint::SendEventFrame() {
  if (digits_.empty()) return false;
  const Digit& d = digits_.front();
  bool marker = false;
  if (!inEvent_) {
    inEvent_ = true;
    marker = true;
    eventTs_ = timestamp_ - 160;
    eventElapsed_ = 160;
  }
  const bool end = eventElapsed_ >= d.duration;
  uint8_t ev[4] = {uint8_t(d.code), uint8_t(end ? 0x80 | 10 : 10), 0, 0};
  Put16(ev + 2, uint16_t(std::min<uint32_t>(eventElapsed_, 0xFFFF)));
  // The end is sent three times (RFC 4733, 2.5.1.4): one lost packet must
  // not leave the digit pressed at the far end.
  for (int i = 0; i < (end ? 3 : 1); ++i) SendPacket(eventPt_, marker, eventTs_, ev, sizeof ev);
  if (!end) return true;
  inEvent_ = false;
  digits_.pop_front();
  gapFrames_ = kEventGapFrames;
  if (digits_.empty() && digitsDone_) digitsDone_();
  return true;
}

void RtpEndpoint::SendPacket(int pt, bool marker, uint32_t timestamp, const uint8_t* payload, size_t size) {
  uint8_t packet[12 + kMaxPacketSamples];
  if (size > kMaxPacketSamples) return;
  packet[0] = 0x80;
  packet[1] = uint8_t((marker ? 0x80 : 0) | (pt & 0x7F));
  Put16(packet + 2, seq_++);
  Put32(packet + 4, timestamp);
  Put32(packet + 8, ssrc_);
  std::memcpy(packet + 12, payload, size);
  if (loss_.Drop()) return;
  ::sendto(fd_, packet, 12 + size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&remote_), remoteLen_);
}

}  // namespace corvane::platform::tapi
