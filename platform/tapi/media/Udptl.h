// UDPTL, the packet layer of T.38 fax over UDP (ITU-T T.38 clause 9.1): a
// datagram holds a 16-bit sequence number, the primary IFP packet and, for
// error recovery, either copies of the IFP packets sent before it
// (redundancy) or parity over them (FEC), all in ASN.1 PER.
//
// UdptlSender numbers the IFP packets and adds as many of the previous ones
// as the redundancy depth and the far end's largest datagram allow.
// UdptlReceiver takes datagrams of any size and order and hands the IFP
// packets on in sequence, once each: what was lost is taken from a later
// datagram's copies; a datagram that arrives ahead of a gap that its copies
// cannot fill waits a little (up to kWindow datagrams or kHoldMs) for the
// missing ones, then the gap is given up. FEC datagrams are read for their
// primary packet only. Datagrams that do not hold together are dropped and
// counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace corvane::platform::tapi::media {

struct UdptlPacket {
  uint16_t seq = 0;
  std::vector<uint8_t> primary;
  // Redundancy: the packets of seq-1, seq-2, ... in that order.
  std::vector<std::vector<uint8_t>> secondary;
  bool fec = false;  // the datagram carried FEC, not redundancy
};

// The longest IFP packet taken (T.38's are far smaller; a datagram of a
// peer that asks for more than this is refused).
constexpr size_t kMaxIfpSize = 1400;

// The datagram of a packet; empty when it would not fit in maxDatagram
// (without any secondary packet) or an IFP is empty or too long.
std::vector<uint8_t> EncodeUdptl(const UdptlPacket& packet, size_t maxDatagram = 65507);
// The packet of a datagram, or nothing when it does not hold together.
std::optional<UdptlPacket> DecodeUdptl(const uint8_t* data, size_t size);

class UdptlSender {
 public:
  // depth: how many earlier packets each datagram repeats.
  explicit UdptlSender(int depth = 3, size_t maxDatagram = 400) : depth_(depth), maxDatagram_(maxDatagram) {}
  void SetMaxDatagram(size_t size) { maxDatagram_ = size; }
  // The datagram that carries this IFP packet next; empty for an IFP
  // packet that cannot be sent (empty, longer than kMaxIfpSize, or larger
  // than the far end's datagram).
  std::vector<uint8_t> Next(const uint8_t* ifp, size_t size);

 private:
  int depth_;
  size_t maxDatagram_;
  uint16_t seq_ = 0;
  std::deque<std::vector<uint8_t>> history_;  // newest first
};

class UdptlReceiver {
 public:
  struct Ifp {
    uint16_t seq;
    std::vector<uint8_t> data;
  };
  static constexpr int kWindow = 8;      // datagrams held for a gap at most
  static constexpr int kHoldMs = 100;    // how long a gap is waited for

  // A datagram from the network at nowMs (a monotonic clock); what can be
  // handed on now, in sequence.
  std::vector<Ifp> Put(const uint8_t* data, size_t size, int64_t nowMs);
  // What waited for a gap longer than kHoldMs, handed on past the gap.
  std::vector<Ifp> Poll(int64_t nowMs);
  void Reset();

  uint64_t Dropped() const { return dropped_; }      // malformed datagrams
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Recovered() const { return recovered_; }  // taken from copies
  uint64_t Lost() const { return lost_; }            // given up

 private:
  void Deliver(std::vector<Ifp>& out);
  void Take(const UdptlPacket& p, std::vector<Ifp>& out);

  bool started_ = false;
  uint16_t next_ = 0;  // the sequence number handed on next
  // Datagrams ahead of a gap, by sequence number, with their arrival.
  struct Held {
    UdptlPacket packet;
    int64_t since;
  };
  std::map<uint16_t, Held> held_;  // by sequence number
  uint64_t dropped_ = 0, duplicates_ = 0, recovered_ = 0, lost_ = 0;
};

}  // namespace corvane::platform::tapi::media
