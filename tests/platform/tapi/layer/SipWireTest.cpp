// What a SIP line makes of what the network sends: RTP packets of any
// shape through the endpoint into its jitter buffer, telephone events, and
// INVITEs (caller ID, offers it can or cannot take).
#include <corvane/platform/tapi/providers/sip/RtpEndpoint.h>
#include <corvane/platform/tapi/providers/sip/SipPrivate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::test {
namespace {

using namespace corvane::platform::tapi;

std::vector<int16_t> Ramp(size_t n, int16_t from) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = int16_t(from + int(i));
  return v;
}

// Puts 20 ms packets with these sequence numbers' timestamps (160 apart),
// each holding a ramp that starts at 1000 * (index + 1), and plays frames.
std::vector<int16_t> PlayOut(JitterBuffer& jb, const std::vector<int>& order, int frames) {
  for (int i : order) {
    auto p = Ramp(160, int16_t(1000 * (i + 1)));
    jb.Put(uint32_t(5000 + 160 * i), p.data(), p.size());
  }
  std::vector<int16_t> out(size_t(frames) * 160);
  for (int f = 0; f < frames; ++f) jb.Get(out.data() + f * 160, 160);
  return out;
}

// The first sample of each played frame, which names the packet it came from.
std::vector<int> Heads(const std::vector<int16_t>& out) {
  std::vector<int> h;
  for (size_t i = 0; i < out.size(); i += 160) h.push_back(out[i]);
  return h;
}

TEST(JitterBuffer, PlaysInTimestampOrderWithSilenceForWhatIsMissing) {
  struct Case {
    const char* what;
    std::vector<int> order;
    std::vector<int> heads;
  } cases[] = {
      {"in order", {0, 1, 2, 3}, {1000, 2000, 3000, 4000}},
      {"reordered", {0, 2, 1, 3}, {1000, 2000, 3000, 4000}},
      {"one lost", {0, 1, 3, 4}, {1000, 2000, 0, 4000}},
      {"duplicated", {0, 1, 1, 2, 3}, {1000, 2000, 3000, 4000}},
      // Nothing plays until 60 ms are there.
      {"too little", {0, 1}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    JitterBuffer jb(480);
    EXPECT_EQ(Heads(PlayOut(jb, c.order, 4)), c.heads) << c.what;
  }
}

TEST(JitterBuffer, DropsLatePacketsAndStartsAfreshAfterAJump) {
  JitterBuffer jb(480);
  PlayOut(jb, {0, 1, 2, 3}, 2);  // frames 0 and 1 played
  auto late = Ramp(160, 9000);
  jb.Put(5000 + 160, late.data(), late.size());  // frame 1 again, too late
  EXPECT_EQ(jb.Late(), 1u);
  std::vector<int16_t> out(320);
  jb.Get(out.data(), 160);
  jb.Get(out.data() + 160, 160);
  EXPECT_EQ(Heads(out), (std::vector<int>{3000, 4000}));
  // The far end's clock jumps by a minute: the buffer fills again from there.
  for (int i = 0; i < 3; ++i) {
    auto p = Ramp(160, int16_t(100 * (i + 1)));
    jb.Put(uint32_t(5000 + 480000 + 160 * i), p.data(), p.size());
  }
  std::vector<int16_t> after(160);
  jb.Get(after.data(), 160);
  EXPECT_EQ(after[0], 100);
}

std::string Rtp(int pt, uint16_t seq, uint32_t ts, const std::string& payload, uint8_t first = 0x80) {
  std::string p;
  p += char(first);
  p += char(pt);
  p += char(seq >> 8);
  p += char(seq);
  for (int s = 24; s >= 0; s -= 8) p += char(ts >> s);
  p += std::string("\x11\x22\x33\x44", 4);
  return p + payload;
}

TEST(RtpEndpoint, TakesOnlyPacketsThatHoldTogether) {
  const std::string audio(160, '\xD5');  // A-law silence
  struct Case {
    const char* what;
    std::string packet;
    bool buffered;
  } cases[] = {
      {"A-law", Rtp(8, 1, 100, audio), true},
      {"mu-law", Rtp(0, 1, 100, std::string(160, '\xFF')), true},
      {"shorter than a header", std::string("\x80\x08\x00", 3), false},
      {"version 1", Rtp(8, 1, 100, audio, 0x40), false},
      {"CSRCs beyond the end", Rtp(8, 1, 100, "", 0x8F), false},
      {"extension beyond the end", Rtp(8, 1, 100, std::string("\x00\x01\x7F\xFF", 4), 0x90), false},
      {"padding of zero", Rtp(8, 1, 100, audio + std::string(1, '\0'), 0xA0), false},
      {"padding longer than the payload", Rtp(8, 1, 100, audio + std::string(1, char(200)), 0xA0), false},
      {"no payload", Rtp(8, 1, 100, ""), false},
      {"more than 200 ms in one packet", Rtp(8, 1, 100, std::string(1700, '\xD5')), false},
      {"a payload type we never agreed", Rtp(18, 1, 100, audio), false},
  };
  std::string error;
  RtpEndpoint rtp("127.0.0.1", 0, &error);
  ASSERT_TRUE(rtp.Ok()) << error;
  for (const Case& c : cases) {
    rtp.Start("127.0.0.1", 9, 8, 101);
    for (uint16_t i = 0; i < 4; ++i) {
      std::string p = c.packet;
      if (p.size() >= 8) {  // one after another, 20 ms apart
        p[3] = char(p[3] + i);
        p[7] = char(uint8_t(p[7]) + 160 * i);
        p[6] = char(uint8_t(p[6]) + ((100 + 160 * i) >> 8) - (100 >> 8));
      }
      rtp.Packet(reinterpret_cast<const uint8_t*>(p.data()), p.size());
    }
    EXPECT_EQ(rtp.Buffer().Buffered() > 0, c.buffered) << c.what;
    rtp.Stop();
  }
}

TEST(RtpEndpoint, ReportsEachTelephoneEventOnce) {
  std::string error;
  RtpEndpoint rtp("127.0.0.1", 0, &error);
  ASSERT_TRUE(rtp.Ok()) << error;
  std::string digits;
  rtp.SetDigitHandler([&](char d) { digits += d; });
  rtp.Start("127.0.0.1", 9, 8, 101);
  auto event = [&](uint8_t code, uint32_t ts, bool end, uint16_t duration) {
    std::string payload = {char(code), char(end ? 0x8A : 0x0A), char(duration >> 8), char(duration)};
    std::string p = Rtp(101, 7, ts, payload);
    rtp.Packet(reinterpret_cast<const uint8_t*>(p.data()), p.size());
  };
  for (int i = 0; i < 5; ++i) event(1, 800, i >= 3, uint16_t(160 * (i + 1)));  // "1", its end three times
  event(11, 2400, false, 160);  // "#"
  event(11, 2400, true, 800);
  event(15, 4000, true, 160);  // "D"
  event(16, 5600, true, 160);  // not a digit (flash): left out
  std::string shortEvent = Rtp(101, 9, 7200, std::string("\x05\x80", 2));
  rtp.Packet(reinterpret_cast<const uint8_t*>(shortEvent.data()), shortEvent.size());
  EXPECT_EQ(digits, "1#D");
}

std::string Invite(const std::string& extra, const std::string& body) {
  std::string m = "INVITE sip:100@127.0.0.1 SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
                  "From: \"Front Desk\" <sip:4711@example.org>;tag=a\r\n"
                  "To: <sip:100@127.0.0.1>\r\nCall-ID: x@y\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n" +
                  extra;
  if (!body.empty()) m += "Content-Type: application/sdp\r\n";
  return m + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SipInvite, CallerAndOfferAsTheLineReadsThem) {
  const std::string sdp = "v=0\r\no=x 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
  const std::string pcmu = sdp + "m=audio 4002 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
  struct Case {
    const char* what;
    std::string message;
    int status;
    std::string number, name;
    DWORD flags;
    int pt;
  } cases[] = {
      {"From", Invite("", pcmu), 0, "4711", "Front Desk", LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, 0},
      {"P-Asserted-Identity before From",
       Invite("P-Asserted-Identity: \"Billing\" <sip:+4930123@carrier.net>\r\n", pcmu), 0, "+4930123", "Billing",
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, 0},
      {"privacy asked", Invite("Privacy: id\r\n", pcmu), 0, "", "", LINECALLPARTYID_BLOCKED, 0},
      {"anonymous", Invite("P-Asserted-Identity: <sip:anonymous@anonymous.invalid>\r\n", pcmu), 0, "", "",
       LINECALLPARTYID_BLOCKED, 0},
      {"no offer: we offer in the answer", Invite("", ""), 0, "4711", "Front Desk",
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, -1},
      {"our second codec", Invite("", sdp + "m=audio 4002 RTP/AVP 8\r\n"), 0, "4711", "Front Desk",
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, 8},
      {"only G.729", Invite("", sdp + "m=audio 4002 RTP/AVP 18\r\n"), 488, "", "", 0, -1},
      {"only T.38", Invite("", sdp + "m=image 4002 udptl t38\r\n"), 488, "", "", 0, -1},
      {"not SDP", Invite("", "\x01\x02garbage"), 400, "", "", 0, -1},
      {"not an INVITE", "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\n\r\n", 400, "", "", 0, -1},
      {"cut short", Invite("", pcmu).substr(0, 60), 400, "", "", 0, -1},
  };
  SipLineConfig line;
  line.user = "100";
  line.codecs = {"PCMU", "PCMA"};
  for (const Case& c : cases) {
    sip::CallerParty caller;
    sip::MediaParams media;
    const int status = sip::ReadInvite(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), line,
                                       &caller, &media);
    EXPECT_EQ(status, c.status) << c.what;
    if (status) continue;
    EXPECT_EQ(caller.number, c.number) << c.what;
    EXPECT_EQ(caller.name, c.name) << c.what;
    EXPECT_EQ(caller.flags, c.flags) << c.what;
    EXPECT_EQ(media.payloadType, c.pt) << c.what;
  }
}

}  // namespace
}  // namespace corvane::test
