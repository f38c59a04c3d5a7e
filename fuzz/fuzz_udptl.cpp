// libFuzzer target: UDPTL datagrams as a T.38 fax line receives them. The
// input is a run of datagrams, each a time step byte (milliseconds since
// the one before), a length byte and that many bytes. Each goes to a
// receiver; what it hands on must come in sequence, once each, and every
// datagram that decodes must encode back to one that decodes the same.
#include <corvane/platform/tapi/media/Udptl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace corvane::platform::tapi::media;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UdptlReceiver rx;
  int64_t now = 0;
  std::optional<uint16_t> last;
  auto take = [&](const std::vector<UdptlReceiver::Ifp>& ifps) {
    for (const auto& ifp : ifps) {
      Check(!ifp.data.empty() && ifp.data.size() <= kMaxIfpSize);
      // In sequence: each after the one before, unless the far end
      // started afresh (a jump far off).
      if (last) {
        const int d = int16_t(uint16_t(ifp.seq - *last));
        Check(d != 0 && (d > 0 || d < -512));
      }
      last = ifp.seq;
    }
  };
  for (size_t at = 0; at + 2 <= size;) {
    now += data[at++];
    const size_t n = data[at++];
    const size_t len = n < size - at ? n : size - at;
    const uint8_t* d = data + at;
    at += len;
    if (auto p = DecodeUdptl(d, len); p && !p->fec) {
      const std::vector<uint8_t> again = EncodeUdptl(*p);
      auto q = DecodeUdptl(again.data(), again.size());
      Check(q && q->seq == p->seq && q->primary == p->primary && q->secondary == p->secondary);
    }
    take(rx.Poll(now));
    take(rx.Put(d, len, now));
  }
  return 0;
}
