// libFuzzer target: UDPTL datagrams as a T.38 fax line receives them. The
// first byte picks the path; the rest is a run of datagrams, each a time
// step byte (milliseconds since the one before), a length byte and that
// many bytes.
//   even  each goes to a receiver; what it hands on must come in sequence,
//         once each, and every datagram that decodes must encode back to
//         one that decodes the same
//   odd   what the receiver hands on goes to a soft modem in T.38 mode
//         that has dialled and listens for the far end's frames, as a
//         calling fax program's modem does (a frame is played out after
//         each datagram)
#include <corvane/platform/tapi/media/SoftModem.h>
#include <corvane/platform/tapi/media/Udptl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace corvane::platform::tapi::media;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

// A modem that dialled and is connected, in T.38 mode; nullptr when no
// pseudo-terminal can be had.
std::unique_ptr<SoftModem> ListeningModem(int* slave) {
  auto modem = std::make_unique<SoftModem>();
  modem->StartT38({}, [](const uint8_t*, int, int) {});
  *slave = ::open(modem->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (*slave < 0) return nullptr;
  static const char dial[] = "AT+FCLASS=1\rATD1\r";
  if (::write(*slave, dial, sizeof dial - 1) < 0) return nullptr;
  modem->Service();
  modem->CallEvent(SoftModem::ceConnected);
  modem->Service();
  return modem;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool toModem = data[0] & 1;
  int slave = -1;
  std::unique_ptr<SoftModem> modem = toModem ? ListeningModem(&slave) : nullptr;
  if (toModem && !modem) {
    if (slave >= 0) ::close(slave);
    return 0;
  }
  UdptlReceiver rx;
  int64_t now = 0;
  std::optional<uint16_t> last;
  int16_t frame[160];
  char sink[4096];
  auto take = [&](const std::vector<UdptlReceiver::Ifp>& ifps) {
    for (const auto& ifp : ifps) {
      Check(!ifp.data.empty() && ifp.data.size() <= kMaxIfpSize);
      // In sequence: each after the one before, unless the far end
      // started afresh (a jump far off).
      if (last) {
        const int d = int16_t(uint16_t(ifp.seq - *last));
        Check(d > 0 || d <= -512);
      }
      last = ifp.seq;
      if (modem) modem->T38Packet(ifp.data.data(), int(ifp.data.size()), ifp.seq);
    }
  };
  for (size_t at = 1; at + 2 <= size;) {
    now += data[at++];
    const size_t n = data[at++];
    const size_t len = n < size - at ? n : size - at;
    const uint8_t* d = data + at;
    at += len;
    if (auto p = DecodeUdptl(d, len); p && !p->fec && !toModem) {
      const std::vector<uint8_t> again = EncodeUdptl(*p);
      auto q = DecodeUdptl(again.data(), again.size());
      Check(q && q->seq == p->seq && q->primary == p->primary && q->secondary == p->secondary);
    }
    take(rx.Poll(now));
    take(rx.Put(d, len, now));
    if (modem) {
      modem->Service();
      modem->Transmit(frame, 160);
      while (::read(slave, sink, sizeof sink) > 0) {
      }
    }
  }
  if (slave >= 0) ::close(slave);
  return 0;
}
