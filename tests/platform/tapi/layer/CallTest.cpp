// Calls across the virtual exchange, as the applications at both ends see
// them through their notifications.
#include "TapiFixture.h"
#include "TestSupport.h"

#include <QThread>

#include <cstring>
#include <thread>

namespace corvane::test {
namespace {

using Log = std::vector<std::string>;

class CallTest : public TapiTest {
 protected:
  // The caller dials the callee's line, which answers at the first ring.
  static void Connect(Party& caller, Party& callee, const std::string& number) {
    ASSERT_EQ(caller.MakeCall(number), 0);
    ASSERT_TRUE(callee.WaitFor("RINGING 1"));
    ASSERT_EQ(callee.Answer(), 0);
    ASSERT_TRUE(caller.WaitFor("CALLSTATE CONNECTED"));
  }
};

// 100 calls 200, which answers on the third ring; 100 hangs up.
Log RunCallAndHangUp() {
  Party::SharedLog().clear();
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  LONG answer = 0;
  b.onEntry = [&](const std::string& e) {
    if (e == "RINGING 3") answer = lineAnswer(b.call, nullptr, 0);
  };
  EXPECT_EQ(a.MakeCall("200"), 0);
  EXPECT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
  EXPECT_GT(answer, 0);
  EXPECT_TRUE(b.WaitFor("CALLSTATE CONNECTED"));
  EXPECT_EQ(a.Drop(), 0);
  EXPECT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode 1"));
  EXPECT_EQ(b.Drop(), 0);
  EXPECT_TRUE(b.WaitFor("CALLSTATE IDLE"));
  a.Deallocate();
  b.Deallocate();
  return Party::SharedLog();
}

TEST_F(CallTest, CallRingsThreeTimesConnectsAndEndsOnBothSides) {
  Log log = RunCallAndHangUp();
  const Log expected = {
      "100: REPLY ok",
      "100: CALLSTATE DIALING",
      "100: CALLSTATE PROCEEDING",
      "200: CALLSTATE OFFERING owner",
      "200: CALLINFO 32768",
      "200: RINGING 1",
      "100: CALLSTATE RINGBACK",
      "200: RINGING 2",
      "200: RINGING 3",
      "200: REPLY ok",
      "200: CALLSTATE CONNECTED",
      "100: CALLSTATE CONNECTED",
      "100: REPLY ok",
      "100: CALLSTATE IDLE",
      "200: CALLSTATE DISCONNECTED mode 1",
      "200: REPLY ok",
      "200: CALLSTATE IDLE",
  };
  EXPECT_EQ(log, expected);
}

TEST_F(CallTest, RepliesArriveOnlyThroughTheMessageLoopAfterTheRequestReturned) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  HCALL call = 0;
  LONG request = lineMakeCall(a.line, &call, "200", 0, nullptr);
  ASSERT_GT(request, 0);
  EXPECT_TRUE(a.log.empty());
  EXPECT_EQ(call, 0u) << "the handle comes with the reply";
  EXPECT_EQ(a.Await(request), 0);
  EXPECT_EQ(a.log.front(), "REPLY ok");
  EXPECT_NE(call, 0u);
  EXPECT_GT(lineDrop(call, nullptr, 0), 0);
}

TEST_F(CallTest, SameCallsGiveTheSameNotificationsInTheSameOrder) {
  Log first = RunCallAndHangUp();
  ASSERT_FALSE(TapiRunning());
  Log second = RunCallAndHangUp();
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first.empty());
}

TEST_F(CallTest, CalledPartySeesTheCallerIdOfTheCallingLine) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLINFO 32768"));
  LINECALLINFO* info = b.CallInfo();
  ASSERT_NE(info, nullptr);
  const char* base = reinterpret_cast<const char*>(info);
  EXPECT_EQ(info->dwCallerIDFlags, DWORD(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME));
  EXPECT_STREQ(base + info->dwCallerIDOffset, "100");
  EXPECT_STREQ(base + info->dwCallerIDNameOffset, "Exchange line 100");
  EXPECT_EQ(info->dwLineDeviceID, b.device);
  EXPECT_EQ(info->dwMediaMode, DWORD(LINEMEDIAMODE_INTERACTIVEVOICE));
  EXPECT_EQ(info->dwNumOwners, 1u);
}

TEST_F(CallTest, CallerIdPresentationOfTheCallingLineReachesTheCalledParty) {
  struct Case {
    TCallerIDPresentation presentation;
    DWORD flags;
    bool number;
  };
  for (const Case& c : {Case{cpAllowed, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, true},
                        Case{cpWithheld, LINECALLPARTYID_BLOCKED, false},
                        Case{cpOutOfArea, LINECALLPARTYID_OUTOFAREA, false},
                        Case{cpUnavailable, LINECALLPARTYID_UNAVAIL, false}}) {
    SCOPED_TRACE(int(c.presentation));
    ASSERT_TRUE(Exchange().Configure({Line("100", c.presentation), Line("200")}));
    Party a("100"), b("200");
    a.OpenLine("100");
    b.OpenLine("200");
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(b.WaitFor("CALLINFO 32768"));
    LINECALLINFO* info = b.CallInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwCallerIDFlags, c.flags);
    EXPECT_EQ(info->dwCallerIDSize != 0, c.number);
    EXPECT_EQ(info->dwCallerIDNameSize != 0, c.number);
  }
}

TEST_F(CallTest, LineWithoutCallerIdGetsNoCallerIdReport) {
  ExchangeLineConfig plain = Line("200");
  plain.callerId = false;
  ASSERT_TRUE(Exchange().Configure({Line("100"), plain}));
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("RINGING 1"));
  EXPECT_EQ(b.log, (Log{"CALLSTATE OFFERING owner", "RINGING 1"}));
  EXPECT_EQ(b.CallInfo()->dwCallerIDFlags, DWORD(LINECALLPARTYID_UNKNOWN));
}

TEST_F(CallTest, LineWithACallIsBusy) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  ASSERT_EQ(b.MakeCall(""), 0);  // 200 off hook
  ASSERT_TRUE(b.WaitFor("CALLSTATE DIALTONE"));
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE BUSY mode 1"));
  EXPECT_EQ(a.log, (Log{"REPLY ok", "CALLSTATE DIALING", "CALLSTATE BUSY mode 1"}));
  EXPECT_EQ(b.log, (Log{"REPLY ok", "CALLSTATE DIALTONE"}));
  // Dialling one's own number finds one's own line busy as well.
  ASSERT_EQ(b.Request([&] { return lineDial(b.call, "T200", 0); }), 0);
  EXPECT_TRUE(b.WaitFor("CALLSTATE BUSY mode 1"));
}

TEST_F(CallTest, MalformedOrUnknownNumberIsAnInvalidAddressAndLeavesNoCall) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  HCALL call = 0;
  EXPECT_EQ(a.Call([&] { return lineMakeCall(a.line, &call, "12x4", 0, nullptr); }), LONG(LINEERR_INVALADDRESS));
  EXPECT_EQ(a.MakeCall("999"), LONG(LINEERR_INVALADDRESS));
  EXPECT_EQ(a.log, (Log{"REPLY error"}));
  EXPECT_EQ(Exchange().LineCallState("100"), DWORD(LINECALLSTATE_IDLE));
  // The line is free for the next call, dialled the way a modem reads it.
  ASSERT_EQ(a.MakeCall("T 2-0(0);"), 0);
  ASSERT_EQ(a.Request([&] { return lineDial(a.call, "0", 0); }), LONG(LINEERR_INVALADDRESS));
  EXPECT_EQ(a.log.back(), "REPLY error");
  EXPECT_EQ(a.Call([&] { return lineDeallocateCall(a.call); }), LONG(LINEERR_INVALCALLSTATE)) << "the owner drops first";
  EXPECT_EQ(a.Drop(), 0);
  a.Deallocate();
}

TEST_F(CallTest, PartialDialStringsAddUpToTheNumber) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  ASSERT_EQ(a.MakeCall("2;"), 0);
  ASSERT_EQ(a.Request([&] { return lineDial(a.call, "0;", 0); }), 0);
  ASSERT_EQ(a.Request([&] { return lineDial(a.call, "W0", 0); }), 0);
  EXPECT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
}

TEST_F(CallTest, CallerGivingUpBeforeAnswerDropsTheOfferedCall) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("RINGING 2"));
  ASSERT_EQ(a.Drop(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE IDLE"));
  Spin(std::chrono::milliseconds(80));  // no ring after the call has gone
  EXPECT_EQ(b.log.back(), "CALLSTATE IDLE");
  b.Deallocate();
  EXPECT_EQ(b.Call([&] { return lineAnswer(b.call, nullptr, 0); }), LONG(LINEERR_INVALCALLHANDLE));
}

TEST_F(CallTest, RefusingAnOfferedCallDisconnectsTheCaller) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("RINGING 1"));
  ASSERT_EQ(b.Drop(), 0);
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode 4"));
}

TEST_F(CallTest, BlindTransferHandsTheConnectedPartyToAnotherLine) {
  ASSERT_TRUE(Exchange().Configure({Line("100"), Line("200"), Line("300")}));
  Party a("100"), b("200"), c("300");
  a.OpenLine("100");
  b.OpenLine("200");
  c.OpenLine("300");
  Connect(a, b, "200");
  // An unknown number fails and leaves the call as it was.
  ASSERT_EQ(b.Request([&] { return lineBlindTransfer(b.call, "999", 0); }), LONG(LINEERR_INVALADDRESS));
  EXPECT_EQ(Exchange().LineCallState("200"), DWORD(LINECALLSTATE_CONNECTED));

  b.log.clear();
  a.log.clear();
  ASSERT_EQ(b.Request([&] { return lineBlindTransfer(b.call, "300", 0); }), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE IDLE"));
  EXPECT_EQ(b.log, (Log{"CALLSTATE DIALING", "REPLY ok", "CALLSTATE IDLE"}));
  ASSERT_TRUE(c.WaitFor("RINGING 1"));
  LINECALLINFO* info = c.CallInfo();
  EXPECT_STREQ(reinterpret_cast<const char*>(info) + info->dwCallerIDOffset, "100");
  EXPECT_EQ(info->dwReason, DWORD(LINECALLREASON_TRANSFER));
  ASSERT_EQ(c.Answer(), 0);
  ASSERT_TRUE(c.WaitFor("CALLSTATE CONNECTED"));
  EXPECT_TRUE(a.log.empty()) << "the transferred party stays connected throughout";
  info = a.CallInfo();
  EXPECT_STREQ(reinterpret_cast<const char*>(info) + info->dwConnectedIDOffset, "300");
  ASSERT_EQ(a.Drop(), 0);
  EXPECT_TRUE(c.WaitFor("CALLSTATE DISCONNECTED mode 1"));
}

TEST_F(CallTest, ClosingTheLineDropsItsCalls) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  Connect(a, b, "200");
  ASSERT_EQ(lineClose(b.line), 0);
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode 1"));
  EXPECT_EQ(Exchange().LineCallState("200"), DWORD(LINECALLSTATE_IDLE));
}

TEST_F(CallTest, LineTakenOutOfServiceIsClosedForEveryApplicationAndCanBeOpenedAgain) {
  Party a("100"), b("200"), watcher("watcher");
  a.OpenLine("100");
  b.OpenLine("200");
  HLINE watching = 0;
  ASSERT_EQ(watcher.OpenDevice(b.device, LINECALLPRIVILEGE_MONITOR, 0, &watching), 0);
  Connect(a, b, "200");
  b.log.clear();
  ASSERT_TRUE(Exchange().CloseLine("200"));
  EXPECT_FALSE(Exchange().CloseLine("999"));
  EXPECT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode 1"));
  ASSERT_TRUE(b.WaitFor("CLOSE"));
  EXPECT_TRUE(watcher.WaitFor("CLOSE"));
  EXPECT_EQ(b.log.back(), "CLOSE");
  EXPECT_EQ(b.Call([&] { return lineSetStatusMessages(b.line, 0, 0); }), LONG(LINEERR_INVALLINEHANDLE));
  EXPECT_EQ(a.log.back(), "CALLSTATE DISCONNECTED mode 1") << "the other line stays open";
  b.OpenLine("200");
  ASSERT_EQ(a.Drop(), 0);
  a.Deallocate();
  ASSERT_EQ(a.MakeCall("200"), 0);
  EXPECT_TRUE(b.WaitFor("RINGING 1"));
}

TEST_F(CallTest, OnlyTheOwnerControlsACallAndMonitorsWatchIt) {
  Party a("100"), b("200"), watcher("watcher");
  a.OpenLine("100");
  b.OpenLine("200");
  HLINE monitorLine;
  ASSERT_EQ(watcher.OpenDevice(b.device, LINECALLPRIVILEGE_MONITOR, 0, &monitorLine), 0);
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(watcher.WaitFor("CALLSTATE OFFERING monitor"));
  EXPECT_EQ(watcher.Call([&] { return lineAnswer(watcher.call, nullptr, 0); }), LONG(LINEERR_NOTOWNER));
  EXPECT_EQ(b.Call([&] { return lineDeallocateCall(b.call); }), LONG(LINEERR_INVALCALLSTATE));
  EXPECT_EQ(watcher.Call([&] { return lineDeallocateCall(watcher.call); }), 0);
}

TEST_F(CallTest, DigitsGeneratedOnOneSideAreReportedOnTheOtherWhileMonitored) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  Connect(a, b, "200");
  EXPECT_EQ(a.Call([&] { return lineGenerateDigits(a.call, LINEDIGITMODE_DTMF, "1x", 0); }),
            LONG(LINEERR_INVALDIGITS));
  ASSERT_EQ(a.Call([&] { return lineGenerateDigits(a.call, LINEDIGITMODE_DTMF, "9", 0); }), 0);  // not monitored
  ASSERT_TRUE(a.WaitFor("GENERATE done"));
  a.log.clear();
  Spin(std::chrono::milliseconds(150));  // until the tone has passed the far end
  ASSERT_EQ(b.Call([&] { return lineMonitorDigits(b.call, LINEDIGITMODE_DTMF); }), 0);
  ASSERT_EQ(a.Call([&] { return lineGenerateDigits(a.call, LINEDIGITMODE_DTMF, "0123456789*#ABCD", 0); }), 0);
  ASSERT_TRUE(b.WaitFor("DIGIT D"));
  Log digits(b.log.end() - 16, b.log.end());
  Log expected;
  for (char c : std::string("0123456789*#ABCD")) expected.push_back(std::string("DIGIT ") + c);
  EXPECT_EQ(digits, expected);
  EXPECT_EQ(std::count(b.log.begin(), b.log.end(), "DIGIT 9"), 1);
  EXPECT_TRUE(a.WaitFor("GENERATE done"));
}

TEST_F(CallTest, PassThroughChangesTheBearerModeOfTheCall) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  Connect(a, b, "200");
  ASSERT_EQ(b.Request([&] { return lineSetCallParams(b.call, LINEBEARERMODE_PASSTHROUGH, 28800, 57600, nullptr); }),
            0);
  EXPECT_TRUE(b.WaitFor("CALLINFO 4"));
  EXPECT_EQ(b.CallInfo()->dwBearerMode, DWORD(LINEBEARERMODE_PASSTHROUGH));
  ASSERT_EQ(b.Request([&] { return lineSetCallParams(b.call, LINEBEARERMODE_VOICE, 0, 111000, nullptr); }), 0);
  EXPECT_EQ(b.CallInfo()->dwBearerMode, DWORD(LINEBEARERMODE_VOICE));
}

TEST_F(CallTest, RequestsFromAnotherThreadAreStillAnsweredOnTheGuiThread) {
  Party a("100"), b("200");
  a.OpenLine("100");
  b.OpenLine("200");
  LONG request = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    request = lineMakeCall(a.line, &a.call, "200", 0, nullptr);
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(5)));
  worker.join();
  ASSERT_GT(request, 0);
  EXPECT_EQ(a.Await(request), 0);
  EXPECT_TRUE(b.WaitFor("RINGING 1"));
  EXPECT_NE(a.call, 0u);
}

}  // namespace
}  // namespace corvane::test
