// libFuzzer target: what the network sends a SIP line. The first byte
// picks the path:
//   even  the rest is an INVITE as it came in a datagram: decoded, its
//         caller read and its offer weighed as the line does before it
//         rings (lines with PCMA/PCMU, with and without events)
//   odd   the rest is a run of RTP datagrams, each a length byte and that
//         many bytes, given to a started endpoint; after each one a frame
//         is played out of its jitter buffer and one is sent (to the
//         discard port)
#include <corvane/platform/tapi/providers/sip/RtpEndpoint.h>
#include <corvane/platform/tapi/providers/sip/SipPrivate.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace corvane::platform::tapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    SipLineConfig line;
    line.user = "100";
    line.codecs = data[0] & 2 ? std::vector<std::string>{"PCMU"} : std::vector<std::string>{"PCMA", "PCMU"};
    line.telephoneEvents = (data[0] & 4) == 0;
    sip::CallerParty caller;
    sip::MediaParams media;
    sip::ReadInvite(data + 1, size - 1, line, &caller, &media);
    return 0;
  }
  static std::string error;
  static RtpEndpoint rtp("127.0.0.1", 0, &error);
  rtp.Start("127.0.0.1", 9, data[0] & 2 ? 0 : 8, data[0] & 4 ? -1 : 101);
  rtp.SetDigitHandler([](char) {});
  int16_t frame[160];
  for (size_t at = 1; at < size;) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    rtp.Packet(data + at, take);
    at += take;
    rtp.Transmit(frame, 160);
    rtp.Receive(frame, 160);
  }
  rtp.Stop();
  return 0;
}
