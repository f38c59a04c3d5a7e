// corvane fax send and corvane fax receive, as a user runs them, in two
// processes whose SIP lines meet through Kamailio: ZtFax's own T.30 over
// G.711 on both sides, and over T.38 once the answering side has moved
// the call to it (also with packets lost, and refused by the far end).
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "SipPeers.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace corvane::test::sip {
namespace {

using namespace std::chrono_literals;
namespace core = corvane::platform::core;

constexpr const char* kPassword = "fax-Pa55word";
// With no exchange lines of their own in the registry, each process has
// the exchange's two default lines first: its SIP line is line 2.
constexpr const char* kSipLineId = "2";

// What a line has besides its account.
struct LineSettings {
  std::string codecs = "PCMA,PCMU";
  bool t38 = false;
  std::string packetLoss;  // percent of what it sends that is lost
  std::string listen = "127.0.0.1:0";
};

// A registry file holding one SIP line, for a process of its own.
std::string RegistryWithLine(const TempDir& dir, const std::string& user, const std::string& registrar,
                             const std::string& secret, const LineSettings& line) {
  const std::string file = dir.File("registry-" + user + ".ini");
  const std::string key = "SOFTWARE\\Corvane\\SIP\\line";
  core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\SIP");
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "User", user);
  if (!registrar.empty()) core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Registrar", registrar);
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "PasswordFile", secret);
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Listen", line.listen);
  if (registrar.empty()) core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Domain", "127.0.0.1");
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Codecs", line.codecs);
  core::RegWriteDword(core::HKEY_LOCAL_MACHINE, key, "T38", line.t38 ? 1 : 0);
  if (!line.packetLoss.empty()) core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "PacketLoss", line.packetLoss);
  std::filesystem::copy_file(core::RegistryFilePath(), file, std::filesystem::copy_options::overwrite_existing);
  core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\SIP");
  return file;
}

std::string SecretFile(const TempDir& dir) {
  const std::string secret = dir.File("secret");
  WriteFileBytes(secret, std::string(kPassword) + "\n");
  ::chmod(secret.c_str(), 0600);
  return secret;
}

struct FaxRun {
  int sendStatus = -1, receiveStatus = -1;
  std::string sendLog, receiveLog;
};

// The fax goes from line `from` to line `to`, each in a process of its own.
FaxRun SendAndReceive(const TempDir& dir, const Kamailio& k, const std::string& tif, const std::string& out,
                      const std::string& from, const LineSettings& fromLine, const std::string& to,
                      const LineSettings& toLine) {
  const std::string secret = SecretFile(dir);
  const std::string regA = RegistryWithLine(dir, from, k.Address(), secret, fromLine);
  const std::string regB = RegistryWithLine(dir, to, k.Address(), secret, toLine);
  FaxRun r;
  // The SIP provider's own account of the call (T.38 or not) in the logs.
  const std::string logging = "QT_LOGGING_RULES=corvane.tapi.sip.debug=true";
  const pid_t receiver = efax::Spawn({"env", logging, "CORVANE_REGISTRY=" + regB, CORVANE_TOOL, "fax", "receive", out,
                                      "--line", kSipLineId, "--rings", "1", "--timeout", "60", "--id", "ZTFAX " + to},
                                     dir.File("receive.log"));
  // The receiver's line has registered once its process lists it.
  std::this_thread::sleep_for(1500ms);
  const pid_t sender = efax::Spawn({"env", logging, "CORVANE_REGISTRY=" + regA, CORVANE_TOOL, "fax", "send", tif, "--to", to,
                                    "--line", kSipLineId, "--id", "ZTFAX " + from},
                                   dir.File("send.log"));
  r.sendStatus = efax::Wait(sender, 120s);
  r.receiveStatus = efax::Wait(receiver, 30s);
  r.sendLog = ReadFileBytes(dir.File("send.log"));
  r.receiveLog = ReadFileBytes(dir.File("receive.log"));
  return r;
}

// Both ways: 100 sends to 200, and 200 to 100 (the called process
// answers, the calling one sends).
class SipFaxTool : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// The chart from line `from` to line `to`: delivered intact, the logs of
// both processes returned for what the test looks for in them.
// Nothing without the chart (a skip, or a failure in CI).
std::optional<FaxRun> ChartCrosses(const std::string& from, const LineSettings& fromLine, const std::string& to,
                                   const LineSettings& toLine) {
  FaxRun r;
  const std::string chart = fax::ChartFile(1);
  if (chart.empty()) return std::nullopt;
  TempDir dir;
  EXPECT_EQ(fax::WriteChartAsFaxFile(chart, dir.File("chart.tif")), 0);
  Kamailio k(dir.Path(), kPassword);
  EXPECT_TRUE(k.Running()) << k.Log();
  if (!k.Running()) return std::nullopt;
  r = SendAndReceive(dir, k, dir.File("chart.tif"), dir.File("in.tif"), from, fromLine, to, toLine);
  EXPECT_EQ(r.sendStatus, 0) << r.sendLog << r.receiveLog;
  EXPECT_EQ(r.receiveStatus, 0) << r.receiveLog;
  auto sent = fax::ReadPages(dir.File("chart.tif"));
  auto got = fax::ReadPages(dir.File("in.tif"));
  EXPECT_EQ(got.size(), 1u) << r.sendLog << r.receiveLog;
  if (got.size() == 1 && !sent.empty())
    EXPECT_EQ(fax::FirstDifferentRow(*sent[0], *got[0]), -1)
        << got[0]->GetWidth() << "x" << got[0]->GetHeight() << " received of " << sent[0]->GetWidth() << "x"
        << sent[0]->GetHeight() << "\n"
        << r.receiveLog;
  EXPECT_NE(r.sendLog.find("line 2: SIP line " + from + "@127.0.0.1:"), std::string::npos) << r.sendLog;
  EXPECT_NE(r.sendLog.find("fax complete: 1 page at 14400 bit/s"), std::string::npos) << r.sendLog;
  EXPECT_NE(r.receiveLog.find("fsRemoteFaxID 0 ZTFAX " + from), std::string::npos) << r.receiveLog;
  return r;
}

constexpr const char* kT38Taken = "T.38 taken";               // the answering side, whose re-INVITE it was
constexpr const char* kT38FromFarEnd = "T.38 from the far end";  // the calling side

TEST_P(SipFaxTool, ChartCrossesKamailioOverG711) {
  if (!NeedProgram("kamailio")) return;
  const auto r = ChartCrosses(GetParam().first, {}, GetParam().second, {});
  if (!r) return;
  EXPECT_EQ(r->receiveLog.find(kT38Taken), std::string::npos) << r->receiveLog;
}

TEST_P(SipFaxTool, ChartCrossesKamailioOverT38) {
  if (!NeedProgram("kamailio")) return;
  LineSettings t38;
  t38.t38 = true;
  const auto r = ChartCrosses(GetParam().first, t38, GetParam().second, t38);
  if (!r) return;
  EXPECT_NE(r->receiveLog.find(kT38Taken), std::string::npos) << r->receiveLog;
  EXPECT_NE(r->sendLog.find(kT38FromFarEnd), std::string::npos) << r->sendLog;
}

// 2 % of what each side sends is lost: the copies of earlier packets in
// each datagram make up for it.
TEST(SipFaxToolLossy, ChartCrossesOverT38WithTwoPercentLoss) {
  if (!NeedProgram("kamailio")) return;
  LineSettings t38;
  t38.t38 = true;
  t38.packetLoss = "2";
  const auto r = ChartCrosses("100", t38, "200", t38);
  if (!r) return;
  EXPECT_NE(r->receiveLog.find(kT38Taken), std::string::npos) << r->receiveLog;
}

// The calling side has no T.38: it refuses the re-INVITE (488) and the
// fax goes on over G.711.
TEST(SipFaxToolRefused, ChartCrossesOverG711WhenT38IsRefused) {
  if (!NeedProgram("kamailio")) return;
  LineSettings t38;
  t38.t38 = true;
  const auto r = ChartCrosses("100", {}, "200", t38);
  if (!r) return;
  EXPECT_NE(r->receiveLog.find("T.38 refused"), std::string::npos) << r->receiveLog;
  EXPECT_EQ(r->sendLog.find(kT38FromFarEnd), std::string::npos) << r->sendLog;
}

INSTANTIATE_TEST_SUITE_P(BothWays, SipFaxTool,
                         ::testing::Values(std::make_pair("100", "200"), std::make_pair("200", "100")),
                         [](const auto& info) { return std::string("From") + info.param.first; });

// The SIP message of SIPp's message log that starts at `at` ("" for none).
std::string MessageAt(const std::string& wire, size_t at) {
  if (at == std::string::npos) return "";
  const size_t end = wire.find("-----------", at);
  return wire.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// `corvane fax receive` into in.tif on line 200 with T.38, on a SIP port of
// its own (*port) and no registrar, logging what `rules` turn on; once its
// line is up.
pid_t ReceiveOnOwnT38Line(const TempDir& dir, const std::string& rules, int seconds, uint16_t* port) {
  LineSettings line;
  line.t38 = true;
  *port = FreeUdpPort();
  line.listen = "127.0.0.1:" + std::to_string(*port);
  const std::string reg = RegistryWithLine(dir, "200", "", SecretFile(dir), line);
  const pid_t receiver =
      efax::Spawn({"env", "QT_LOGGING_RULES=" + rules, "CORVANE_REGISTRY=" + reg, CORVANE_TOOL, "fax", "receive",
                   dir.File("in.tif"), "--line", kSipLineId, "--rings", "1", "--timeout", std::to_string(seconds)},
                  dir.File("receive.log"));
  std::this_thread::sleep_for(1500ms);
  return receiver;
}

// spandsp's own T.38 terminal sends the chart to `corvane fax receive`
// on a line of its own (no registrar): SIPp places the call and takes the
// line's re-INVITE to T.38, naming the peer's port.
TEST(SipFaxToolT38Peer, ReceivesFromSpandspsT38Terminal) {
  if (!NeedProgram("sipp")) return;
  const std::string chart = fax::ChartFile(1);
  if (chart.empty()) return;
  TempDir dir;
  ASSERT_EQ(fax::WriteChartAsFaxFile(chart, dir.File("chart.tif")), 0);
  uint16_t linePort = 0;
  const pid_t receiver = ReceiveOnOwnT38Line(dir, "corvane.tapi.sip.debug=true", 60, &linePort);
  const uint16_t peerPort = FreeUdpPort();
  const pid_t peer = efax::Spawn({T38_PEER, "send", "calling", dir.File("chart.tif"), std::to_string(peerPort), "90"},
                                 dir.File("peer.log"));
  Sipp sipp(dir.Path(), std::string(SIPP_SCENARIOS) + "/uac_t38_fax.xml",
            {"127.0.0.1:" + std::to_string(linePort), "-s", "200", "-mp", std::to_string(FreeSippMediaPort()), "-set",
             "t38port", std::to_string(peerPort), "-timeout", "120s"});
  const int sippStatus = sipp.Wait(120s);
  const int peerStatus = efax::Wait(peer, 30s);
  const int receiveStatus = efax::Wait(receiver, 30s);
  const std::string receiveLog = ReadFileBytes(dir.File("receive.log"));
  const std::string peerLog = ReadFileBytes(dir.File("peer.log"));
  EXPECT_EQ(sippStatus, 0) << sipp.Log();
  EXPECT_EQ(peerStatus, 0) << peerLog << receiveLog;
  EXPECT_EQ(receiveStatus, 0) << receiveLog;
  EXPECT_NE(peerLog.find("result 0 pages 1"), std::string::npos) << peerLog;
  EXPECT_NE(receiveLog.find(kT38Taken), std::string::npos) << receiveLog;
  EXPECT_NE(receiveLog.find("fsRemoteFaxID 0 T38 PEER"), std::string::npos) << receiveLog;
  // Our re-INVITE, as SIPp received it: the image stream and its attributes.
  const std::string wire = sipp.Log();
  const std::string offer = MessageAt(wire, wire.find("INVITE sip:555@"));
  for (const char* line : {"m=image ", " udptl t38", "a=T38FaxVersion:0", "a=T38MaxBitRate:14400",
                           "a=T38FaxRateManagement:transferredTCF", "a=T38FaxMaxBuffer:2000",
                           "a=T38FaxMaxDatagram:400", "a=T38FaxUdpEC:t38UDPRedundancy"})
    EXPECT_NE(offer.find(line), std::string::npos) << line << "\n" << wire;
  EXPECT_EQ(offer.find("m=audio"), std::string::npos) << offer;
  auto sent = fax::ReadPages(dir.File("chart.tif"));
  auto got = fax::ReadPages(dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u) << receiveLog;
  EXPECT_EQ(fax::FirstDifferentRow(*sent[0], *got[0]), -1);
}

// SIPp refuses the line's re-INVITE to T.38 (488): the call stands, the
// fax program goes on over the audio, and the far end's BYE finds the call.
TEST(SipFaxToolT38Peer, RefusalBySippKeepsTheCallOnTheAudio) {
  if (!NeedProgram("sipp")) return;
  TempDir dir;
  uint16_t linePort = 0;
  const pid_t receiver = ReceiveOnOwnT38Line(dir, "corvane.tapi.sip.debug=true;corvane.fax.debug=true", 30, &linePort);
  Sipp sipp(dir.Path(), std::string(SIPP_SCENARIOS) + "/uac_t38_refused_488.xml",
            {"127.0.0.1:" + std::to_string(linePort), "-s", "200", "-mp", std::to_string(FreeSippMediaPort())});
  EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Log();
  efax::Wait(receiver, 30s);
  const std::string receiveLog = ReadFileBytes(dir.File("receive.log"));
  EXPECT_NE(receiveLog.find("T.38 refused"), std::string::npos) << receiveLog;
  // The modem's answer, held for the far end's word, came once it had said
  // no: CONNECT to the fax program's ATA (as the program traces it, in
  // hex), then the fax on the audio until the far end hung up.
  const size_t connect = receiveLog.find("41 54 41 0d 0d 0a 43 4f 4e 4e 45 43 54");
  EXPECT_NE(connect, std::string::npos) << receiveLog;
  EXPECT_LT(receiveLog.find("T.38 refused"), connect) << receiveLog;
  EXPECT_LT(connect, receiveLog.find("lsRemotePartyDisconnected")) << receiveLog;
}

// `corvane fax send` calls SIPp, which answers and moves the call to T.38
// (its re-INVITE, as an answering gateway's), naming the port of spandsp's
// T.38 terminal, which receives the chart.
TEST(SipFaxToolT38Peer, SendsToSpandspsT38Terminal) {
  if (!NeedProgram("sipp")) return;
  const std::string chart = fax::ChartFile(1);
  if (chart.empty()) return;
  TempDir dir;
  ASSERT_EQ(fax::WriteChartAsFaxFile(chart, dir.File("chart.tif")), 0);
  LineSettings line;
  line.t38 = true;
  const std::string reg = RegistryWithLine(dir, "100", "", SecretFile(dir), line);
  const uint16_t peerPort = FreeUdpPort();
  const pid_t peer = efax::Spawn(
      {T38_PEER, "receive", "answering", dir.File("in.tif"), std::to_string(peerPort), "90", dir.File("port")},
      dir.File("peer.log"));
  Sipp sipp(dir.Path(), std::string(SIPP_SCENARIOS) + "/uas_t38_fax.xml",
            {"-mp", std::to_string(FreeSippMediaPort()), "-set", "t38port", std::to_string(peerPort), "-set", "portfile",
             dir.File("port"), "-timeout", "120s"});
  const pid_t sender = efax::Spawn({"env", "QT_LOGGING_RULES=corvane.tapi.sip.debug=true", "CORVANE_REGISTRY=" + reg,
                                    CORVANE_TOOL, "fax", "send", dir.File("chart.tif"), "--to",
                                    "sip:555@127.0.0.1:" + std::to_string(sipp.Port()), "--line", kSipLineId},
                                   dir.File("send.log"));
  const int sendStatus = efax::Wait(sender, 120s);
  const int sippStatus = sipp.Wait(30s);
  const int peerStatus = efax::Wait(peer, 30s);
  const std::string sendLog = ReadFileBytes(dir.File("send.log"));
  const std::string peerLog = ReadFileBytes(dir.File("peer.log"));
  EXPECT_EQ(sendStatus, 0) << sendLog;
  EXPECT_EQ(sippStatus, 0) << sipp.Log();
  EXPECT_EQ(peerStatus, 0) << peerLog << sendLog;
  EXPECT_NE(peerLog.find("result 0 pages 1"), std::string::npos) << peerLog;
  EXPECT_NE(sendLog.find(kT38FromFarEnd), std::string::npos) << sendLog;
  EXPECT_NE(sendLog.find("fax complete: 1 page at 14400 bit/s"), std::string::npos) << sendLog;
  // Our answer keeps the offer's two streams: the audio disabled, the image taken.
  const std::string wire = sipp.Log();
  const std::string answer =
      MessageAt(wire, wire.find("SIP/2.0 200 OK", wire.find("m=image " + std::to_string(peerPort))));
  EXPECT_NE(answer.find("m=audio 0 "), std::string::npos) << wire;
  EXPECT_NE(answer.find("m=image "), answer.find("m=image 0")) << wire;
  auto sent = fax::ReadPages(dir.File("chart.tif"));
  auto got = fax::ReadPages(dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u) << peerLog;
  EXPECT_EQ(fax::FirstDifferentRow(*sent[0], *got[0]), -1);
}

}  // namespace
}  // namespace corvane::test::sip
