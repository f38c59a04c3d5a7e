#include "Udptl.h"

#include <algorithm>

namespace corvane::platform::tapi::media {

namespace {

// An unconstrained length determinant of aligned PER (X.691 10.9): one
// octet below 128, two below 16384. Longer ones come in fragments, which
// no UDPTL datagram needs; they are refused.
void PutLength(std::vector<uint8_t>& out, size_t n) {
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else {
    out.push_back(uint8_t(0x80 | (n >> 8)));
    out.push_back(uint8_t(n & 0xFF));
  }
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Byte(uint8_t& b) {
    if (p_ == end_) return false;
    b = *p_++;
    return true;
  }
  bool Length(size_t& n) {
    uint8_t b;
    if (!Byte(b)) return false;
    if (!(b & 0x80)) {
      n = b;
      return true;
    }
    if ((b & 0xC0) == 0xC0) return false;  // a fragment
    uint8_t lo;
    if (!Byte(lo)) return false;
    n = (size_t(b & 0x3F) << 8) | lo;
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (size_t(end_ - p_) < n) return false;
    if (out) out->assign(p_, p_ + n);
    p_ += n;
    return true;
  }
  // An IFP packet as an open type: its length, then its octets.
  bool Ifp(std::vector<uint8_t>* out) {
    size_t n;
    return Length(n) && n > 0 && n <= kMaxIfpSize && Bytes(n, out);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The signed distance from b to a on the 16-bit sequence circle.
int Distance(uint16_t a, uint16_t b) { return int(int16_t(uint16_t(a - b))); }

// A jump this far (either way) is the far end starting afresh, not a late
// or early datagram.
constexpr int kResync = 512;

}  // namespace

std::vector<uint8_t> EncodeUdptl(const UdptlPacket& packet, size_t maxDatagram) {
  std::vector<uint8_t> out;
  auto ok = [](const std::vector<uint8_t>& ifp) { return !ifp.empty() && ifp.size() <= kMaxIfpSize; };
  if (!ok(packet.primary)) return out;
  for (const auto& s : packet.secondary)
    if (!ok(s)) return out;
  out.push_back(uint8_t(packet.seq >> 8));
  out.push_back(uint8_t(packet.seq & 0xFF));
  PutLength(out, packet.primary.size());
  out.insert(out.end(), packet.primary.begin(), packet.primary.end());
  out.push_back(0x00);  // error-recovery: secondary-ifp-packets
  PutLength(out, packet.secondary.size());
  for (const auto& s : packet.secondary) {
    PutLength(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  if (out.size() > maxDatagram) out.clear();
  return out;
}

std::optional<UdptlPacket> DecodeUdptl(const uint8_t* data, size_t size) {
  if (!data) return std::nullopt;
  Reader r(data, size);
  UdptlPacket p;
  uint8_t hi, lo, choice;
  if (!r.Byte(hi) || !r.Byte(lo)) return std::nullopt;
  p.seq = uint16_t((hi << 8) | lo);
  if (!r.Ifp(&p.primary) || !r.Byte(choice)) return std::nullopt;
  size_t count;
  if (!(choice & 0x80)) {
    if (!r.Length(count)) return std::nullopt;
    // Each copy takes two octets at least: a count beyond what the
    // datagram can hold is refused before anything is kept.
    if (count > size / 2) return std::nullopt;
    p.secondary.resize(count);
    for (auto& s : p.secondary)
      if (!r.Ifp(&s)) return std::nullopt;
    return p;
  }
  // fec-info: fec-npackets (an unconstrained INTEGER), then fec-data, a
  // SEQUENCE OF OCTET STRING. Checked for shape; the parity is not used.
  p.fec = true;
  size_t n;
  if (!r.Length(n) || n == 0 || n > 4 || !r.Bytes(n, nullptr) || !r.Length(count) || count > size)
    return std::nullopt;
  for (size_t i = 0; i < count; ++i)
    if (!r.Length(n) || !r.Bytes(n, nullptr)) return std::nullopt;
  return p;
}

std::vector<uint8_t> UdptlSender::Next(const uint8_t* ifp, size_t size) {
  UdptlPacket p;
  if (!ifp || size == 0 || size > kMaxIfpSize) return {};
  p.seq = seq_;
  p.primary.assign(ifp, ifp + size);
  const size_t copies = std::min(history_.size(), size_t(std::max(depth_, 0)));
  p.secondary.assign(history_.begin(), history_.begin() + long(copies));
  std::vector<uint8_t> out = EncodeUdptl(p, maxDatagram_);
  // Fewer copies when the far end's datagrams are too small for them all.
  while (out.empty() && !p.secondary.empty()) {
    p.secondary.pop_back();
    out = EncodeUdptl(p, maxDatagram_);
  }
  if (out.empty()) return out;
  history_.push_front(std::move(p.primary));
  if (history_.size() > size_t(std::max(depth_, 0))) history_.pop_back();
  ++seq_;
  return out;
}

void UdptlReceiver::Reset() {
  started_ = false;
  held_.clear();
}

std::vector<UdptlReceiver::Ifp> UdptlReceiver::Put(const uint8_t* data, size_t size, int64_t nowMs) {
  std::vector<Ifp> out;
  std::optional<UdptlPacket> p = DecodeUdptl(data, size);
  if (!p) {
    ++dropped_;
    return out;
  }
  if (!started_) {
    started_ = true;
    next_ = p->seq;
  }
  const int d = Distance(p->seq, next_);
  if (d < -kResync || d > kResync) {
    // The far end started afresh: what waited is handed on as it is.
    for (; !held_.empty(); Deliver(out)) {
      auto first = std::min_element(held_.begin(), held_.end(), [this](const auto& a, const auto& b) {
        return Distance(a.first, next_) < Distance(b.first, next_);
      });
      lost_ += uint64_t(Distance(first->first, next_));
      next_ = first->first;
    }
    next_ = p->seq;
  } else if (d < 0 || held_.count(p->seq)) {
    ++duplicates_;
    return out;
  }
  held_[p->seq] = Held{std::move(*p), nowMs};
  Deliver(out);
  return out;
}

// Hands on what follows next_ without a gap: held datagrams in order, and
// missing packets from any held datagram's copies. Past kWindow held
// datagrams the gap before the first of them is given up.
void UdptlReceiver::Deliver(std::vector<Ifp>& out) {
  for (;;) {
    if (auto it = held_.find(next_); it != held_.end()) {
      out.push_back({next_, std::move(it->second.packet.primary)});
      held_.erase(it);
      ++next_;
      continue;
    }
    bool filled = false;
    for (auto& [seq, h] : held_) {
      const int k = Distance(seq, next_);
      if (k >= 1 && size_t(k) <= h.packet.secondary.size()) {
        out.push_back({next_, h.packet.secondary[size_t(k - 1)]});
        ++recovered_;
        ++next_;
        filled = true;
        break;
      }
    }
    if (filled) continue;
    if (held_.empty() || held_.size() <= size_t(kWindow)) return;
    // The missing packet is given up; the copies may have the next ones.
    ++lost_;
    ++next_;
  }
}

std::vector<UdptlReceiver::Ifp> UdptlReceiver::Poll(int64_t nowMs) {
  std::vector<Ifp> out;
  while (!held_.empty()) {
    int64_t since = held_.begin()->second.since;
    for (auto& [seq, h] : held_) since = std::min(since, h.since);
    if (nowMs - since < kHoldMs) break;
    // Waited for long enough: the missing packet is given up.
    ++lost_;
    ++next_;
    Deliver(out);
  }
  return out;
}

}  // namespace corvane::platform::tapi::media
