// A virtual null-modem cable: two linked pseudo-terminals, each end's output
// the other end's input. Ports use the two ends as devices (map them with
// CORVANE_COMn). The cable can carry the bytes at a given bit rate (each
// byte takes ten bit times, start and stop bits included, as 8N1 on a real
// line) and can damage the traffic on purpose: drop or alter bytes at a
// given rate, reproducibly from a seed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::platform::comm {

struct NullModemOptions {
  uint32_t bitRate = 0;     // 0: as fast as the ends take the bytes
  double dropRate = 0.0;    // share of bytes lost, 0..1
  double alterRate = 0.0;   // share of bytes changed, 0..1
  uint32_t seed = 1;
  std::string linkA, linkB;  // optional symbolic links to the two ends
};

class NullModemCable {
 public:
  NullModemCable();
  ~NullModemCable();
  NullModemCable(const NullModemCable&) = delete;
  NullModemCable& operator=(const NullModemCable&) = delete;

  // Creates the ends and starts carrying bytes; false with the last error
  // set (a link path that exists and is no symbolic link is not replaced).
  bool Start(const NullModemOptions& options = {});
  // Unplugs the cable: both ends hang up.
  void Stop();
  bool Running() const;

  // The device paths of the two ends (the links when given).
  std::string PathA() const;
  std::string PathB() const;
  // Bytes carried each way, and bytes dropped or altered in all.
  uint64_t CarriedAtoB() const;
  uint64_t CarriedBtoA() const;
  uint64_t Damaged() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform::comm
