// SIP lines against real peers on the loopback address: Kamailio as
// registrar and proxy between our lines, SIPp for the far end's edge cases.
#include "SipPeers.h"
#include "TapiParty.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/providers/sip/SipLines.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace corvane::test::sip {
namespace {

using namespace std::chrono_literals;
using namespace corvane::platform::tapi;

constexpr const char* kPassword = "s3cret-Pa55";

class SipLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TapiRunning()) << "an earlier test left the telephony layer running";
    // Only the SIP lines: the exchange and the modems stay out of the way.
    ASSERT_TRUE(Exchange().ConfigureNoLines());
    ASSERT_TRUE(AtModems().SetEnabled(false));
    secret = dir.File("secret");
    WriteFileBytes(secret, std::string(kPassword) + "\n");
    ::chmod(secret.c_str(), 0600);
  }
  void TearDown() override {
    SipLines().Configure({});
    Exchange().Configure({});
    AtModems().SetEnabled(true);
  }
  SipLineConfig Line(const std::string& user, const std::string& registrar) {
    SipLineConfig c;
    c.user = user;
    c.registrar = registrar;
    c.passwordFile = secret;
    c.listen = "127.0.0.1:0";
    c.ringIntervalMs = 200;
    c.noAnswerTimeoutMs = 8000;
    return c;
  }
  static bool Registered(DWORD lines) {
    for (DWORD i = 0; i < lines; ++i)
      if (SipLines().Registration(i) != srRegistered) return false;
    return true;
  }
  // Lines 100 (a) and 200 (b), registered; a calls b, b answers.
  static void Connect(const Kamailio& k, Party& a, Party& b) {
    ASSERT_TRUE(WaitUntil([] { return Registered(2); }, 5s)) << k.Log();
    a.OpenLine("100");
    b.OpenLine("200");
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
    ASSERT_EQ(b.Answer(), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
    ASSERT_TRUE(b.WaitFor("CALLSTATE CONNECTED"));
  }
  TempDir dir;
  std::string secret;
};

// A registration is renewed before it runs out, as often as the registrar
// asks, and stays registered throughout.
TEST_F(SipLinesTest, RegistrationIsRenewedBeforeItExpires) {
  if (!NeedProgram("kamailio")) return;
  Kamailio k(dir.Path(), kPassword);
  ASSERT_TRUE(k.Running()) << k.Log();
  SipLineConfig line = Line("100", k.Address());
  line.expires = 3;
  ASSERT_TRUE(SipLines().Configure({line}));
  Party a("a");
  auto renewals = [&k] {
    const std::string log = k.Log();
    size_t n = 0;
    for (size_t at = log.find("REGISTERED 100 contact"); at != std::string::npos;
         at = log.find("REGISTERED 100 contact", at + 1))
      n += log.compare(log.find("expires=", at), 9, "expires=3") == 0;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return renewals() >= 3; }, 10s)) << k.Log();
  EXPECT_EQ(SipLines().Registration(0), srRegistered);
  EXPECT_EQ(SipLines().RegistrationStatus(0), 200);
}

TEST_F(SipLinesTest, RegistersWithDigestAndRefusesAWrongSecret) {
  if (!NeedProgram("kamailio")) return;
  Kamailio k(dir.Path(), kPassword);
  ASSERT_TRUE(k.Running()) << k.Log();
  SipLineConfig good = Line("100", k.Address()), bad = Line("200", k.Address());
  bad.passwordFile.clear();
  bad.password = "wrong";
  SipLineConfig open = Line("300", k.Address());
  open.passwordFile = dir.File("open-secret");
  WriteFileBytes(open.passwordFile, std::string(kPassword) + "\n");
  ::chmod(open.passwordFile.c_str(), 0644);
  ASSERT_TRUE(SipLines().Configure({good, bad, open}));
  Party a("a");
  EXPECT_EQ(a.devices, 3u);
  EXPECT_TRUE(WaitUntil([] { return SipLines().Registration(0) == srRegistered; }, 5s)) << k.Log();
  EXPECT_EQ(SipLines().RegistrationStatus(0), 200);
  EXPECT_TRUE(WaitUntil([] { return SipLines().Registration(1) == srFailed; }, 10s)) << k.Log();
  EXPECT_TRUE(SipLines().RegistrationStatus(1) == 401 || SipLines().RegistrationStatus(1) == 403)
      << SipLines().RegistrationStatus(1);
  // A secret that others may read is not used at all.
  EXPECT_EQ(SipLines().Registration(2), srFailed);
  EXPECT_EQ(SipLines().RegistrationStatus(2), 0);
  const std::string log = k.Log();
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find("sip:300@"), std::string::npos) << "line 300 sent a REGISTER";
  // Without its secret the line has no stack: it could never ring or call,
  // so it does not open.
  const LONG dev = DeviceOf(a.app, a.devices, "300");
  ASSERT_GE(dev, 0);
  HLINE line = 0;
  EXPECT_EQ(a.OpenDevice(DWORD(dev), LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, &line),
            LINEERR_RESOURCEUNAVAIL);
}

// A line whose SIP port another program holds does not open (it would wait
// for calls that never come, and a fax server would count it as serving);
// the line beside it opens as before.
TEST_F(SipLinesTest, ALineWhoseSipPortIsTakenDoesNotOpen) {
  const int held = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  SipLineConfig taken = Line("100", ""), free = Line("200", "");
  taken.listen = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ASSERT_TRUE(SipLines().Configure({taken, free}));
  Party a("a");
  const LONG dev = DeviceOf(a.app, a.devices, "100");
  ASSERT_GE(dev, 0);
  HLINE line = 0;
  EXPECT_EQ(a.OpenDevice(DWORD(dev), LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, &line),
            LINEERR_RESOURCEUNAVAIL);
  a.OpenLine("200");
  ::close(held);
}

TEST_F(SipLinesTest, CallsThroughKamailio) {
  if (!NeedProgram("kamailio")) return;
  Kamailio k(dir.Path(), kPassword);
  ASSERT_TRUE(k.Running()) << k.Log();
  ASSERT_TRUE(SipLines().Configure({Line("100", k.Address()), Line("200", k.Address()), Line("300", k.Address())}));
  Party a("a"), b("b"), c("c");
  ASSERT_TRUE(WaitUntil([] { return Registered(3); }, 5s)) << k.Log();
  a.OpenLine("100");
  b.OpenLine("200");
  c.OpenLine("300");

  // Answered, then hung up by the caller.
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner")) << k.Log();
  ASSERT_TRUE(a.WaitFor("CALLSTATE RINGBACK"));
  LINECALLINFO* info = b.CallInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwCallerIDFlags & LINECALLPARTYID_ADDRESS, DWORD(LINECALLPARTYID_ADDRESS));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + info->dwCallerIDOffset), "100");
  // Busy: the called line has its call.
  ASSERT_EQ(c.MakeCall("200"), 0);
  ASSERT_TRUE(c.WaitFor("CALLSTATE BUSY mode " + std::to_string(LINEBUSYMODE_STATION))) << k.Log();
  EXPECT_EQ(c.Drop(), 0);
  c.Deallocate();
  ASSERT_EQ(b.Answer(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE CONNECTED"));
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
  EXPECT_EQ(a.Drop(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_EQ(a.CallStates(), (std::vector<std::string>{"CALLSTATE DIALING", "CALLSTATE PROCEEDING", "CALLSTATE RINGBACK",
                                                 "CALLSTATE CONNECTED", "CALLSTATE IDLE"}));
  EXPECT_EQ(b.Drop(), 0);
  a.Deallocate();
  b.Deallocate();

  // A fresh call from a to b, ringing.
  auto ring = [&] {
    a.log.clear();
    b.log.clear();
    EXPECT_EQ(a.MakeCall("200"), 0);
    return b.WaitFor("CALLSTATE OFFERING owner");
  };
  // Given up before an answer: CANCEL, and the called line stops ringing.
  ASSERT_TRUE(ring());
  EXPECT_EQ(a.Drop(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE IDLE"));
  a.Deallocate();
  b.Deallocate();

  // Declined by the called line.
  ASSERT_TRUE(ring());
  EXPECT_EQ(b.Drop(), 0);
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_REJECT)));
  EXPECT_EQ(a.Drop(), 0);
  a.Deallocate();
  b.Deallocate();

  // A number nobody has.
  a.log.clear();
  ASSERT_EQ(a.MakeCall("999"), 0);
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_BADADDRESS)));
  EXPECT_EQ(a.Drop(), 0);
  a.Deallocate();

  // The far end transfers b's call (its REFER, a's lineBlindTransfer): b
  // takes it and calls 300; the call goes on with 300 under the same
  // handle, and ends when 300 declines.
  for (const bool answered : {true, false}) {
    a.log.clear();
    b.log.clear();
    c.log.clear();
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner")) << k.Log();
    ASSERT_EQ(b.Answer(), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
    ASSERT_TRUE(b.WaitFor("CALLSTATE CONNECTED"));
    // a hands b over to 300 and leaves.
    EXPECT_EQ(a.Request([&] { return lineBlindTransfer(a.call, "300", 0); }), 0);
    EXPECT_TRUE(a.WaitFor("CALLSTATE IDLE"));
    ASSERT_TRUE(c.WaitFor("CALLSTATE OFFERING owner")) << k.Log();
    LINECALLINFO* offered = c.CallInfo();
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(offered) + offered->dwCallerIDOffset), "200");
    if (answered) {
      ASSERT_EQ(c.Answer(), 0);
      ASSERT_TRUE(c.WaitFor("CALLSTATE CONNECTED"));
      ASSERT_TRUE(b.WaitFor("CALLINFO " + std::to_string(LINECALLINFOSTATE_CONNECTEDID)));
      LINECALLINFO* info = b.CallInfo();
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + info->dwConnectedIDOffset), "300");
      // Digits from the new party reach b: the audio is joined to it.
      EXPECT_EQ(b.Call([&] { return lineMonitorDigits(b.call, LINEDIGITMODE_DTMF); }), 0);
      EXPECT_EQ(c.Call([&] { return lineGenerateDigits(c.call, LINEDIGITMODE_DTMF, "7", 0); }), 0);
      EXPECT_TRUE(b.WaitFor("DIGIT 7")) << k.Log();
      EXPECT_EQ(c.Drop(), 0);
    } else {
      EXPECT_EQ(c.Drop(), 0);  // declined
    }
    ASSERT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL))) << k.Log();
    EXPECT_EQ(b.CallStates(), (std::vector<std::string>{"CALLSTATE OFFERING owner", "CALLSTATE CONNECTED",
                                                   "CALLSTATE DISCONNECTED mode 1"}))
        << answered;
    EXPECT_EQ(b.Drop(), 0);
    a.Deallocate();
    b.Deallocate();
    c.Deallocate();
  }
  EXPECT_EQ(Party::Violations(), 0);
}

std::vector<std::string> Digits(const Party& p) {
  std::vector<std::string> out;
  for (auto& e : p.log)
    if (e.rfind("DIGIT", 0) == 0) out.push_back(e);
  return out;
}

// Digits both ways between two lines: RFC 4733 events when both take
// them, tones in the G.711 audio when one of them does not list them.
class SipDigitsTest : public SipLinesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SipDigitsTest, DigitsBothWays) {
  if (!NeedProgram("kamailio")) return;
  Kamailio k(dir.Path(), kPassword);
  ASSERT_TRUE(k.Running()) << k.Log();
  SipLineConfig l100 = Line("100", k.Address()), l200 = Line("200", k.Address());
  // Events on both, or on neither (one line without them is enough: the
  // other then sends tones too).
  l200.telephoneEvents = GetParam();
  ASSERT_TRUE(SipLines().Configure({l100, l200}));
  Party a("a"), b("b");
  ASSERT_NO_FATAL_FAILURE(Connect(k, a, b));
  ASSERT_EQ(a.Call([&] { return lineMonitorDigits(a.call, LINEDIGITMODE_DTMF); }), 0);
  ASSERT_EQ(b.Call([&] { return lineMonitorDigits(b.call, LINEDIGITMODE_DTMF); }), 0);
  ASSERT_EQ(a.Call([&] { return lineGenerateDigits(a.call, LINEDIGITMODE_DTMF, "12#9", 0); }), 0);
  ASSERT_TRUE(a.WaitFor("GENERATE done"));
  ASSERT_TRUE(WaitUntil([&] { return Digits(b).size() >= 4; }, 3s));
  EXPECT_EQ(Digits(b), (std::vector<std::string>{"DIGIT 1", "DIGIT 2", "DIGIT #", "DIGIT 9"}));
  ASSERT_EQ(b.Call([&] { return lineGenerateDigits(b.call, LINEDIGITMODE_DTMF, "*07", 0); }), 0);
  ASSERT_TRUE(b.WaitFor("GENERATE done"));
  ASSERT_TRUE(WaitUntil([&] { return Digits(a).size() >= 3; }, 3s));
  EXPECT_EQ(Digits(a), (std::vector<std::string>{"DIGIT *", "DIGIT 0", "DIGIT 7"}));
  EXPECT_EQ(a.Drop(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_EQ(b.Drop(), 0);
  a.Deallocate();
  b.Deallocate();
  EXPECT_EQ(Party::Violations(), 0);
}

// A flood of junk at a line's SIP socket during a call (datagrams of every
// size, half of them starting like SIP): the call and its signalling go on.
TEST_F(SipLinesTest, JunkFloodAtTheSipSocketLeavesTheCallStanding) {
  if (!NeedProgram("kamailio")) return;
  Kamailio k(dir.Path(), kPassword);
  ASSERT_TRUE(k.Running()) << k.Log();
  ASSERT_TRUE(SipLines().Configure({Line("100", k.Address()), Line("200", k.Address())}));
  Party a("a"), b("b");
  ASSERT_NO_FATAL_FAILURE(Connect(k, a, b));
  const std::string contact = SipLines().ContactAddress(1);
  const uint16_t port = uint16_t(std::stoi(contact.substr(contact.rfind(':') + 1)));
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  uint32_t seed = 12345;
  std::string junk;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    junk.assign((seed >> 8) % 1400 + 1, char(seed >> 16));
    if (i % 2) junk.replace(0, std::min<size_t>(junk.size(), 18), std::string("INVITE sip:200@x SIP/2.0\r\nVia: ", 
                                                                                  std::min<size_t>(junk.size(), 18)));
    for (size_t j = 0; j < junk.size(); j += 7) junk[j] = char(seed >> (j % 24));
    ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (i % 1000 == 0) Spin(1ms);
  }
  ::close(fd);
  Spin(500ms);
  // Still connected both ways, and a hang-up still reaches the other side.
  ASSERT_EQ(a.Call([&] { return lineMonitorDigits(a.call, LINEDIGITMODE_DTMF); }), 0);
  ASSERT_EQ(b.Call([&] { return lineGenerateDigits(b.call, LINEDIGITMODE_DTMF, "5", 0); }), 0);
  EXPECT_TRUE(a.WaitFor("DIGIT 5"));
  EXPECT_EQ(b.Drop(), 0);
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_EQ(a.Drop(), 0);
  a.Deallocate();
  b.Deallocate();
}

INSTANTIATE_TEST_SUITE_P(EventsOrTones, SipDigitsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Rfc4733" : "InBand"; });

// corvane lines, as a user runs it, on a SIP line of the registry: listed
// with its account, never with its secret.
TEST_F(SipLinesTest, LinesToolListsRegistryLinesWithoutTheSecret) {
  using namespace corvane::platform::core;
  const std::string key = "SOFTWARE\\Corvane\\SIP\\office";
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "User", "4711"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "Proxy", "127.0.0.1:" + std::to_string(FreeUdpPort())));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "Listen", "127.0.0.1:0"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "Password", kPassword));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key, "MediaModes", LINEMEDIAMODE_INTERACTIVEVOICE));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "2", "User", "4712"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "2", "Name", "Fax trunk"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "2", "Proxy", "127.0.0.1:" + std::to_string(FreeUdpPort())));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "2", "Listen", "127.0.0.1:0"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "2", "Codecs", "PCMU"));
  std::string out;
  const int status = RunCommand(std::string(CORVANE_TOOL) + " lines 2>&1", &out);
  RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\SIP");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
  // The exchange's own lines come first; the SIP lines follow.
  std::vector<std::string> rows;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    std::string row = out.substr(at, nl - at);
    if (row.find("Corvane SIP lines") != std::string::npos) rows.push_back(row);
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  ASSERT_EQ(rows.size(), 2u) << out;
  EXPECT_NE(rows[0].find("SIP line 4711@127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(rows[0].find(" 4711 "), std::string::npos) << out;
  EXPECT_NE(rows[0].find("voice,dtmf,callerid,wave"), std::string::npos) << out;
  EXPECT_NE(rows[1].find("Fax trunk"), std::string::npos) << out;
  EXPECT_NE(rows[1].find("voice,data,fax,dtmf,callerid,modem,wave"), std::string::npos) << out;
  EXPECT_EQ(out.find("no SIP socket"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane::test::sip
