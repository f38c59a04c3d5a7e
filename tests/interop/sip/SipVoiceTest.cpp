// A voice call to baresip: what each side plays reaches the other at its
// level and length, and digits go both ways.
#include "PhoneFixture.h"
#include "SipPeers.h"
#include "TapiParty.h"
#include "TestSupport.h"
#include "VoiceFixtures.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/providers/sip/SipLines.h>
#include <corvane/voice/UnitZtVoice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace corvane::test::sip {
namespace {

using namespace std::chrono_literals;
using namespace corvane::platform::tapi;

// The level of a tone's own samples (from its first to its last loud one), in dB full scale.
double ToneLevel(const std::vector<int16_t>& s, const ToneSpan& span) {
  const size_t n = size_t(span.seconds * 8000);
  if (!n || span.start + n > s.size()) return -100;
  double sum = 0;
  for (size_t i = span.start; i < span.start + n; ++i) sum += double(s[i]) * s[i];
  return 10 * std::log10(sum / double(n) / (32768.0 * 32768.0));
}

// Checks that a recording holds the tone sent, at its length, pitch (zero
// crossings a second) and level; returns where the tone was found.
ToneSpan ExpectTone(const char* what, const std::vector<int16_t>& got, const std::vector<int16_t>& sent,
                    double crossings, double tolerance) {
  const ToneSpan span = FindTone(got.data(), got.size()), sentSpan = FindTone(sent.data(), sent.size());
  GTEST_LOG_(INFO) << what << ": " << span.seconds << " s from " << span.start / 8000.0 << " s, "
                   << ToneLevel(got, span) << " dBFS (sent " << sentSpan.seconds << " s, " << ToneLevel(sent, sentSpan)
                   << " dBFS)";
  EXPECT_NEAR(span.seconds, sentSpan.seconds, 0.1) << what;
  EXPECT_NEAR(span.crossingsPerSecond, crossings, tolerance) << what;
  EXPECT_NEAR(ToneLevel(got, span), ToneLevel(sent, sentSpan), 0.5) << what;
  return span;
}

std::vector<int16_t> WavSamples(const std::string& path) {
  WavInfo w = ReadWav(path);
  std::vector<int16_t> out(w.data.size() / 2);
  std::memcpy(out.data(), w.data.data(), out.size() * 2);
  return out;
}

// Line 100 on SIP, calling baresip directly, as the only line (no exchange
// or modem lines: it is device 0); the default lines again at End.
struct OnlySipLineTo {
  explicit OnlySipLineTo(const Baresip& peer) {
    SipLineConfig c;
    c.user = "100";
    c.proxy = "127.0.0.1:" + std::to_string(peer.Port());
    c.listen = "127.0.0.1:0";
    ok = Exchange().ConfigureNoLines() && AtModems().SetEnabled(false) && SipLines().Configure({c});
  }
  ~OnlySipLineTo() { End(); }
  void End() {
    if (ended) return;
    ended = true;
    SipLines().Configure({});
    Exchange().Configure({});
    AtModems().SetEnabled(true);
  }
  bool ok = false, ended = false;
};

TEST(SipVoice, CallToBaresipCarriesBothWaysAtLevelAndLength) {
  if (!NeedProgram("baresip")) return;
  ASSERT_FALSE(TapiRunning());
  TempDir dir;
  const std::vector<int16_t> theirs = MakeTone(3 * 8000, 1000, 8000), ours = MakeTone(2 * 8000, 600, 8000);
  // baresip ends the call at the end of its file: the tone has silence
  // around it, for the recording to start before it and the digits after.
  std::vector<int16_t> file(4000, 0);
  file.insert(file.end(), theirs.begin(), theirs.end());
  file.resize(file.size() + 6 * 8000, 0);
  WriteWav(dir.File("theirs.wav"), Samples(file), WavFormat{1, 1, 8000, 16, 16});
  Baresip peer(dir.Path(), dir.File("theirs.wav"));
  ASSERT_TRUE(peer.Running()) << peer.Log();
  OnlySipLineTo only(peer);
  ASSERT_TRUE(only.ok);
  {
    Party a("a");
    a.OpenLine("100");
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED")) << peer.Log();
    ASSERT_EQ(a.Call([&] { return lineMonitorDigits(a.call, LINEDIGITMODE_DTMF); }), 0);
    const int out = WaveDevice(a.line, a.call, "wave/out"), in = WaveDevice(a.line, a.call, "wave/in");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    const std::vector<int16_t> heard = PlayAndRecord(out, in, ours, 4.0);
    ASSERT_EQ(a.Call([&] { return lineGenerateDigits(a.call, LINEDIGITMODE_DTMF, "4#", 0); }), 0) << peer.Log();
    EXPECT_TRUE(a.WaitFor("GENERATE done"));
    peer.Type("7");
    EXPECT_TRUE(a.WaitFor("DIGIT 7")) << peer.Log();
    EXPECT_EQ(a.Drop(), 0);
    a.Deallocate();

    ExpectTone("heard from baresip", heard, theirs, 2000, 40);
  }
  only.End();
  const std::string log = peer.Log();
  EXPECT_NE(log.find("received event: '4'"), std::string::npos) << log;
  EXPECT_NE(log.find("received event: '#'"), std::string::npos) << log;
  const std::string dump = peer.Dump("-dec.wav");
  ASSERT_FALSE(dump.empty()) << log;
  const std::vector<int16_t> recorded = WavSamples(dump);
  ExpectTone("recorded by baresip", recorded, ours, 1200, 30);
}

// A voice box on a SIP line, as an application builds it: ZtPhone dials
// baresip, ZtVoice records what it plays on the phone's wave devices and
// plays a message to it; baresip hangs up at the end of its file and the
// recording is stopped then. Each side's recording of the other's tone has
// its level and length.
TEST(SipVoice, VoiceComponentPlaysAndRecordsOnACallToBaresip) {
  if (!NeedProgram("baresip")) return;
  namespace voice = corvane::voice;
  ASSERT_FALSE(TapiRunning());
  TempDir dir;
  const std::vector<int16_t> theirs = MakeTone(2 * 8000, 1000, 8000), ours = MakeTone(8000 * 3 / 2, 600, 8000);
  // Silence before baresip's tone, for our recording to start before it,
  // and after it, for our message to end before baresip hangs up.
  std::vector<int16_t> file(4000, 0);
  file.insert(file.end(), theirs.begin(), theirs.end());
  file.resize(file.size() + 12000, 0);
  WriteWav(dir.File("theirs.wav"), Samples(file), WavFormat{1, 1, 8000, 16, 16});
  std::vector<int16_t> message(2000, 0);
  message.insert(message.end(), ours.begin(), ours.end());
  message.resize(message.size() + 2000, 0);
  WriteWav(dir.File("message.wav"), Samples(message), WavFormat{1, 1, 8000, 16, 16});
  Baresip peer(dir.Path(), dir.File("theirs.wav"));
  ASSERT_TRUE(peer.Running()) << peer.Log();
  OnlySipLineTo only(peer);
  ASSERT_TRUE(only.ok);
  std::vector<std::string> states;
  {
    PhoneUnderTest a(0);
    ASSERT_EQ(a.phone.Stage(), corvane::telephony::lsLineOpened);
    ASSERT_EQ(a.phone.DialNumber("200"), 0);
    ASSERT_TRUE(a.WaitFor("lsConnected -1", 10s)) << ::testing::PrintToString(a.events) << peer.Log();
    ASSERT_GE(a.phone.WavePlayID(), 0);
    ASSERT_GE(a.phone.WaveRecID(), 0);
    voice::ZtVoice player, recorder;
    auto log = [&](const char* who) {
      return [&, who](corvane::platform::vcl::TObject*, voice::TSoundState s, uint32_t, int32_t err) {
        states.push_back(std::string(who) + " " + std::to_string(int(s)) + (err ? " error " + std::to_string(err) : ""));
      };
    };
    player.OnSoundState = log("play");
    recorder.OnSoundState = log("rec");
    ASSERT_EQ(recorder.Rec(a.phone.WaveRecID(), dir.File("heard.wav")), 0);
    ASSERT_EQ(player.Play(a.phone.WavePlayID(), dir.File("message.wav")), 0);
    EXPECT_TRUE(WaitUntil([&] { return std::count(states.begin(), states.end(), "play 3") == 1; }, 5s))
        << ::testing::PrintToString(states);
    // baresip hangs up at the end of its file.
    EXPECT_TRUE(a.WaitFor("lsRemotePartyDisconnected -1", 10s)) << ::testing::PrintToString(a.events) << peer.Log();
    recorder.RecStop();
    EXPECT_TRUE(WaitUntil([&] { return std::count(states.begin(), states.end(), "rec 7") == 1; }, 5s))
        << ::testing::PrintToString(states);
    a.phone.Hangup();
    EXPECT_TRUE(a.WaitFor("lsDisconnected -1")) << ::testing::PrintToString(a.events);
  }
  only.End();
  EXPECT_EQ(states, (std::vector<std::string>{"rec 4", "play 0", "play 3", "rec 7"}));

  const WavInfo heardWav = ReadWav(dir.File("heard.wav"));
  ASSERT_TRUE(heardWav.valid);
  ASSERT_GE(heardWav.format.size(), 16u);
  uint16_t channels, bits;
  uint32_t rate;
  std::memcpy(&channels, heardWav.format.data() + 2, 2);
  std::memcpy(&rate, heardWav.format.data() + 4, 4);
  std::memcpy(&bits, heardWav.format.data() + 14, 2);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(bits, 16);
  const std::vector<int16_t> heard = WavSamples(dir.File("heard.wav"));
  ExpectTone("recorded from baresip", heard, theirs, 2000, 40);
  // The recording ran from the answer to baresip's hangup: its whole file.
  EXPECT_NEAR(heard.size() / 8000.0, file.size() / 8000.0, 0.4);

  const std::string dump = peer.Dump("-dec.wav");
  ASSERT_FALSE(dump.empty()) << peer.Log();
  const std::vector<int16_t> recorded = WavSamples(dump);
  ExpectTone("recorded by baresip", recorded, ours, 1200, 30);
}

// corvane phone dial, as a user runs it, on a SIP line of the registry:
// baresip answers, hears the digits, and the call ends after its time.
TEST(SipVoice, PhoneToolDialsBaresipOnASipLine) {
  if (!NeedProgram("baresip")) return;
  TempDir dir;
  WriteWav(dir.File("theirs.wav"), Samples(std::vector<int16_t>(8 * 8000, 0)), WavFormat{1, 1, 8000, 16, 16});
  Baresip peer(dir.Path(), dir.File("theirs.wav"));
  ASSERT_TRUE(peer.Running()) << peer.Log();
  using namespace corvane::platform::core;
  const std::string key = "SOFTWARE\\Corvane\\SIP\\desk";
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "User", "100"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "Proxy", "127.0.0.1:" + std::to_string(peer.Port())));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "Listen", "127.0.0.1:0"));
  std::string out;
  // The exchange's two default lines come first: the SIP line is line 2.
  const int status =
      RunCommand(std::string(CORVANE_TOOL) + " phone dial 200 --line 2 --digits 58 --hangup-after 2 2>&1", &out);
  RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\SIP");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("line 2: SIP line 100@127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("lsConnected"), std::string::npos) << out;
  EXPECT_NE(out.find("lsDisconnected"), std::string::npos) << out;
  Spin(300ms);
  const std::string log = peer.Log();
  EXPECT_NE(log.find("received event: '5'"), std::string::npos) << log;
  EXPECT_NE(log.find("received event: '8'"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvane::test::sip
