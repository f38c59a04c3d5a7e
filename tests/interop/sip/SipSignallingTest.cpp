// Signalling edge cases with SIPp as the far end: the answers a caller
// gets, a caller giving up, a far end hanging up mid-call, a lost 200 OK,
// a refused switch to T.38 and session descriptions that are no use.
#include "SipPeers.h"
#include "TapiParty.h"
#include "TestSupport.h"

#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/providers/sip/SipLines.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace corvane::test::sip {
namespace {

using namespace std::chrono_literals;
using namespace corvane::platform::tapi;

// Runs calls between one SIP line of ours and a SIPp process that plays a scripted scenario, then
// judges them by the call states a Party logs and by SIPp's exit status. The fixture clears the
// other line providers before a test and puts them back after it, and UseLine sets up the SIP
// line. Order matters at the start: when we call, SIPp starts first because its port becomes the
// line's proxy; when SIPp calls, the line is configured and opened first. Tests with varying
// answers or offers fill a scenario template for each case.
std::string Scenario(const std::string& name) { return std::string(SIPP_SCENARIOS) + "/" + name; }

class SipSignallingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, though TearDown still does. The line
    // setup below is process-wide, so it must not change under a layer that is still running.
    ASSERT_FALSE(TapiRunning()) << "an earlier test left the telephony layer running";
    ASSERT_TRUE(Exchange().ConfigureNoLines());
    ASSERT_TRUE(AtModems().SetEnabled(false));
  }
  // Runs after the body's parties and SIPp processes are destroyed, as they are its locals, so no
  // call is up when the lines change.
  void TearDown() override {
    SipLines().Configure({});
    Exchange().Configure({});
    AtModems().SetEnabled(true);
  }
  // A trunk line without registration whose peer is SIPp.
  void UseLine(uint16_t peerPort, uint16_t ownPort = 0) {
    SipLineConfig c;
    c.user = "100";
    c.proxy = "127.0.0.1:" + std::to_string(peerPort);
    // Port 0 serves tests that only call out. A test that is called passes a real port, because
    // SIPp needs it on its command line.
    c.listen = "127.0.0.1:" + std::to_string(ownPort);
    c.ringIntervalMs = 200;
    c.noAnswerTimeoutMs = 10000;
    ASSERT_TRUE(SipLines().Configure({c}));
  }
  // SIPp calls our line with a scenario that ends in its BYE; the party
  // answers. What went over the wire, from SIPp's trace, goes to *wire.
  std::unique_ptr<Party> AnswerSippCall(const std::string& scenario, std::string* wire = nullptr) {
    const uint16_t own = FreeUdpPort();
    // The proxy port is a free one given to nobody: the call comes in on own, and nothing here
    // dials out.
    UseLine(FreeUdpPort(), own);
    auto party = std::make_unique<Party>("b");
    Party& b = *party;
    // The line has to be open before SIPp starts, since SIPp calls at once.
    b.OpenLine("100");
    Sipp sipp(dir.Path(), Scenario(scenario),
              {"127.0.0.1:" + std::to_string(own), "-s", "100", "-mp", std::to_string(FreeSippMediaPort())});
    EXPECT_TRUE(b.WaitFor("CALLSTATE OFFERING owner")) << sipp.Log();
    EXPECT_EQ(b.Answer(), 0);
    EXPECT_EQ(sipp.Wait(20s), 0) << sipp.Log();
    EXPECT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
    // Read only after SIPp has ended, so the trace holds the whole call.
    if (wire) *wire = sipp.Log();
    // The call is handed back disconnected but not dropped: callers can still read its states and
    // call info, and must Drop and Deallocate it themselves.
    return party;
  }
  TempDir dir;
};

// One row: status and reason go into SIPp's answer, state is the exact log text awaited. Busy has
// a call state of its own; the other refusals differ only in the disconnect mode.
struct Refusal {
  int status;
  const char* reason;
  std::string state;  // what the caller sees
};

TEST_F(SipSignallingTest, FarEndRefusalsBecomeCallStates) {
  if (!NeedProgram("sipp")) return;
  const Refusal cases[] = {
      {486, "Busy Here", "CALLSTATE BUSY mode " + std::to_string(LINEBUSYMODE_STATION)},
      {404, "Not Found", "CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_BADADDRESS)},
      {480, "Temporarily Unavailable", "CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NOANSWER)},
      {603, "Decline", "CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_REJECT)},
      {500, "Server Internal Error",
       "CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_UNAVAIL)},
  };
  const std::string tmpl = ReadFileBytes(Scenario("uas_reject.xml"));
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.status);
    std::string xml = tmpl;
    // 17 is the length of the marker "[status] [reason]" (8 + 1 + 8), which becomes, for example,
    // "486 Busy Here". Without the marker, find gives npos and replace throws std::out_of_range.
    xml.replace(xml.find("[status] [reason]"), 17, std::to_string(r.status) + " " + r.reason);
    WriteFileBytes(dir.File("reject.xml"), xml);
    Sipp sipp(dir.Path(), dir.File("reject.xml"), {});
    UseLine(sipp.Port());
    {
      // The inner block ends the party before the next round configures the line anew for another
      // SIPp port.
      Party a("a");
      a.OpenLine("100");
      ASSERT_EQ(a.MakeCall("200"), 0);
      EXPECT_TRUE(a.WaitFor(r.state)) << sipp.Log();
      EXPECT_EQ(sipp.Wait(10s), 0) << sipp.Log();
      EXPECT_EQ(a.Drop(), 0);
      a.Deallocate();
    }
  }
}

TEST_F(SipSignallingTest, CallerGivesUpBeforeTheAnswer) {
  if (!NeedProgram("sipp")) return;
  Sipp sipp(dir.Path(), Scenario("uas_cancel.xml"), {});
  UseLine(sipp.Port());
  Party a("a");
  a.OpenLine("100");
  ASSERT_EQ(a.MakeCall("200"), 0);
  // Waiting for ringback puts the drop between the first provisional answer and the final one,
  // where SIP ends a call with CANCEL rather than BYE.
  ASSERT_TRUE(a.WaitFor("CALLSTATE RINGBACK")) << sipp.Log();
  EXPECT_EQ(a.Drop(), 0);
  EXPECT_EQ(sipp.Wait(10s), 0) << sipp.Log();
  a.Deallocate();
}

TEST_F(SipSignallingTest, FarEndHangsUpMidCall) {
  if (!NeedProgram("sipp")) return;
  Sipp sipp(dir.Path(), Scenario("uas_answer_bye.xml"), {"-mp", std::to_string(FreeSippMediaPort())});
  UseLine(sipp.Port());
  Party a("a");
  a.OpenLine("100");
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED")) << sipp.Log();
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL))) << sipp.Log();
  EXPECT_EQ(sipp.Wait(10s), 0) << sipp.Log();
  EXPECT_EQ(a.Drop(), 0);
  a.Deallocate();
  // The whole history in order, so an extra or repeated state fails too. Mode 1 is
  // LINEDISCONNECTMODE_NORMAL; IDLE is there because the list is read after Drop.
  EXPECT_EQ(a.CallStates(), (std::vector<std::string>{"CALLSTATE DIALING", "CALLSTATE PROCEEDING", "CALLSTATE RINGBACK",
                                              "CALLSTATE CONNECTED", "CALLSTATE DISCONNECTED mode 1",
                                              "CALLSTATE IDLE"}));
}

// A REFER from the far end that names no SIP target (a tel: one, or none)
// is refused (400) and the call goes on until the far end's BYE.
TEST_F(SipSignallingTest, FarEndsReferWithoutASipTargetIsRefused) {
  if (!NeedProgram("sipp")) return;
  Sipp sipp(dir.Path(), Scenario("uas_refer_to_us_refused.xml"), {"-mp", std::to_string(FreeSippMediaPort())});
  UseLine(sipp.Port());
  Party a("a");
  a.OpenLine("100");
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED")) << sipp.Log();
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL))) << sipp.Log();
  EXPECT_EQ(sipp.Wait(10s), 0) << sipp.Log();
  // Read before Drop, hence no IDLE at the end. Nothing between CONNECTED and DISCONNECTED shows
  // that the refused REFER left the call state alone.
  EXPECT_EQ(a.CallStates(), (std::vector<std::string>{"CALLSTATE DIALING", "CALLSTATE PROCEEDING", "CALLSTATE RINGBACK",
                                              "CALLSTATE CONNECTED", "CALLSTATE DISCONNECTED mode 1"}));
  EXPECT_EQ(a.Drop(), 0);
  a.Deallocate();
}

// lineBlindTransfer: REFER to the far end; taken, our side leaves; refused,
// the request fails and the call goes on.
TEST_F(SipSignallingTest, BlindTransferAsksTheFarEndToCallOn) {
  if (!NeedProgram("sipp")) return;
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "refused");
    Sipp sipp(dir.Path(), Scenario(taken ? "uas_refer_taken.xml" : "uas_refer_refused.xml"),
              {"-mp", std::to_string(FreeSippMediaPort())});
    UseLine(sipp.Port());
    Party a("a");
    a.OpenLine("100");
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED")) << sipp.Log();
    EXPECT_EQ(a.Request([&] { return lineBlindTransfer(a.call, "300", 0); }), taken ? 0 : LONG(LINEERR_OPERATIONFAILED))
        << sipp.Log();
    if (taken) {
      // A taken transfer brings the call to IDLE without a Drop from us; a refused one leaves it
      // up until SIPp's BYE, and then it has to be dropped.
      EXPECT_TRUE(a.WaitFor("CALLSTATE IDLE")) << sipp.Log();
    } else {
      EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)))
          << sipp.Log();
      EXPECT_EQ(a.Drop(), 0);
    }
    EXPECT_EQ(sipp.Wait(10s), 0) << sipp.Log();
    a.Deallocate();
  }
}

// SIPp calls us; our first 200 OK is taken as lost, so the call stands
// only on its retransmission; then the far end asks for T.38, which we
// refuse (488) and the call goes on until its BYE.
TEST_F(SipSignallingTest, LostAnswerIsRetransmittedAndT38IsRefused) {
  if (!NeedProgram("sipp")) return;
  std::string wire;
  auto party = AnswerSippCall("uac_t38_refused.xml", &wire);
  Party& b = *party;
  // The answer went out again while no ACK came.
  size_t answers = 0;
  // The first CSeq after a status line belongs to the same message. Comparing 13 characters,
  // "CSeq: 1 INVIT", counts only answers to the first INVITE: a 200 with "CSeq: 2 BYE" already
  // differs at the number.
  for (size_t at = wire.find("SIP/2.0 200 OK"); at != std::string::npos; at = wire.find("SIP/2.0 200 OK", at + 1))
    if (wire.compare(wire.find("CSeq:", at), 13, "CSeq: 1 INVIT") == 0) ++answers;
  // One answer plus at least one repeat; timing may add more, so the count has no upper bound.
  EXPECT_GE(answers, 2u) << wire;
  EXPECT_EQ(b.CallStates(), (std::vector<std::string>{"CALLSTATE OFFERING owner", "CALLSTATE CONNECTED",
                                              "CALLSTATE DISCONNECTED mode 1"}));
  LINECALLINFO* info = b.CallInfo();
  ASSERT_NE(info, nullptr);
  // TAPI gives the strings in LINECALLINFO as byte offsets from the start of the structure, so the
  // base must be a char pointer.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + info->dwCallerIDOffset), "555");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + info->dwCallerIDNameOffset), "SIPp fax");
  EXPECT_EQ(b.Drop(), 0);
  b.Deallocate();
}

// The RTP audio profile fixes the codec of static payload types, such as 8 for PCMA, so an offer
// may leave out rtpmap. The checks are those inside AnswerSippCall: the call must be offered,
// answered and ended normally.
TEST_F(SipSignallingTest, OfferOfAStaticPayloadTypeWithoutRtpmapIsTaken) {
  if (!NeedProgram("sipp")) return;
  auto b = AnswerSippCall("uac_static_offer.xml");
  EXPECT_EQ(b->Drop(), 0);
  b->Deallocate();
}

struct BadOffer {
  const char* what;
  std::string body;
  int status;
};

TEST_F(SipSignallingTest, UselessOffersAreRefusedAndNeverRing) {
  if (!NeedProgram("sipp")) return;
  const std::string head = "v=0\r\no=x 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
  // 400 is for bodies that cannot be parsed, such as "m=audio" without a port; 488 is for
  // well-formed ones without audio we can use. Port 0 in a media line means that the stream is
  // refused, so that case is 488 although its codec alone would do.
  const BadOffer cases[] = {
      {"not SDP at all", "garbage\x01\x02 with no lines", 400},
      {"only a codec we lack", head + "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n", 488},
      {"the stream refused", head + "m=audio 0 RTP/AVP 8\r\n", 488},
      {"only video", head + "m=video 4000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", 488},
      {"a broken media line", head + "m=audio\r\n", 400},
  };
  const std::string tmpl = ReadFileBytes(Scenario("uac_bad_sdp.xml"));
  const uint16_t own = FreeUdpPort();
  UseLine(FreeUdpPort(), own);
  // One party stays on the line through all cases, so its log covers every offer.
  Party b("b");
  b.OpenLine("100");
  for (const BadOffer& c : cases) {
    SCOPED_TRACE(c.what);
    std::string xml = tmpl;
    // 6 and 8 are the lengths of "[body]" and "[expect]". SIPp itself checks the status filled in,
    // and its exit code reports the result.
    xml.replace(xml.find("[body]"), 6, c.body);
    xml.replace(xml.find("[expect]"), 8, std::to_string(c.status));
    const std::string file = dir.File("bad.xml");
    WriteFileBytes(file, xml);
    Sipp sipp(dir.Path(), file, {"127.0.0.1:" + std::to_string(own), "-s", "100"});
    EXPECT_EQ(sipp.Wait(10s), 0) << sipp.Log();
  }
  // Gives a late event time to reach the log before it is checked to be empty.
  Spin(200ms);
  // The streamed message is evaluated only on failure, so front() is not called on an empty log.
  EXPECT_TRUE(b.log.empty()) << b.log.front();
}

}  // namespace
}  // namespace corvane::test::sip
