// Placing, answering and ending calls between two phones.
#include "PhoneFixture.h"

#include <algorithm>
#include <corvane/platform/vcl/Forms.h>

using namespace corvane::test;

namespace {
// Takes the log by value, so the phone's own record stays as it was. The search from position 0
// matches at the very start of an entry: "lsRing 1" and "lsRing 2" are dropped, the rest keep
// their order and can be compared exactly.
std::vector<std::string> WithoutRings(std::vector<std::string> events) {
  events.erase(std::remove_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("lsRing", 0) == 0; }),
               events.end());
  return events;
}
}  // namespace

TEST_F(TwoPhones, DialAnswerHangupRaiseTheLineStatesInOrder) {
  Connect();
  ASSERT_EQ(a->phone.Hangup(), 0);
  // Both logs are compared in full below, so the last state must have reached both sides first; an
  // early look would miss the tail of one of them.
  ASSERT_TRUE(WaitUntil([&] { return b->Saw("lsDisconnected -1") && a->Saw("lsDisconnected -1"); }, 5s));
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsDialing -1", "lsProceeding -1", "lsConnected -1", "BeforeDisconnect",
                                                 "lsWaitingDisconnection 0", "lsDisconnected -1"}));
  // The far end hangs up by itself (AutoDisconnect). Without a caller-ID
  // handler the caller-ID report repeats the offering state.
  EXPECT_EQ(WithoutRings(b->events),
            (std::vector<std::string>{"lsOffering -1", "lsOffering -1", "lsConnected -1", "lsRemotePartyDisconnected -1",
                                      "BeforeDisconnect", "lsWaitingDisconnection 0", "lsDisconnected -1"}));
  // After the call the phone is back to an open line with no call handle, ready for another call.
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
  EXPECT_EQ(a->phone.CallHandle(), 0u);
  EXPECT_FALSE(b->phone.IsConnected());
}

TEST_F(TwoPhones, CallOperationsRefuseWhatTheStateDoesNotAllow) {
  // Starts at 1 so that the check for 0 further down proves the refused request cleared it.
  corvane::platform::core::HANDLE handle = 1;
  EXPECT_EQ(a->phone.Answer(), 110);
  // Hanging up without a call counts as done, not as an error.
  EXPECT_EQ(a->phone.Hangup(), 0);
  EXPECT_EQ(a->phone.Passthrough(true), 161);
  EXPECT_EQ(a->phone.GenerateDTMFDigits("1"), 161);
  EXPECT_EQ(a->phone.Transfer("200"), 161);
  EXPECT_EQ(a->phone.GetCommHandle(handle), 161);
  EXPECT_EQ(handle, 0);
  // The refused requests must not raise events; the activation of the line is the one entry that
  // may be there.
  EXPECT_TRUE(a->events.empty() || a->events == std::vector<std::string>{"lsActivated -1"});
  Connect();
  EXPECT_EQ(a->phone.DialNumber("200"), 158);
  EXPECT_EQ(a->phone.PickUp(), 158);
  EXPECT_EQ(b->phone.Answer(), 158);
  // With the line closed, the same two requests that gave 158 in the call now give 157.
  a->phone.SetActive(false);
  EXPECT_EQ(a->phone.DialNumber("200"), 157);
  EXPECT_EQ(a->phone.PickUp(), 157);
}

TEST_F(TwoPhones, MalformedOrUnknownNumberGives155AndLeavesNoCall) {
  // Refused at once, or by the reply of the request (the call is hung up).
  for (const char* number : {"12x4", "999"}) {
    // Cleared on every pass, so that the check for no events speaks of this number alone.
    a->events.clear();
    EXPECT_EQ(a->phone.DialNumber(number), 155) << number;
    EXPECT_EQ(a->phone.CallHandle(), 0u) << number;
    EXPECT_EQ(a->phone.Stage(), lsLineOpened) << number;
    // An event that arrived late would show up during this pause; without it the check for an
    // empty log would prove little.
    Spin(50ms);
    EXPECT_TRUE(a->events.empty()) << number;
  }
  // A good number is accepted straight afterwards, so the two refused ones left the line free.
  EXPECT_EQ(a->phone.DialNumber("200"), 0);
}

// While the hang-up waits for the drop, the call is as good as gone: what
// needs a call answers 161, other requests 160.
TEST_F(TwoPhones, RequestsWhileTheHangupIsUnderWayAreRefused) {
  Connect();
  std::vector<int32_t> results;
  // The waiting state is raised from inside Hangup, so these requests run nested in the outer
  // call, and `results` is already filled when that call returns.
  a->phone.OnLineState = [&](TObject*, TLineState s, int32_t) {
    if (s != lsWaitingDisconnection) return;
    corvane::platform::core::HANDLE handle = 1;
    TMicSpeakerState state = msMicOffSpeakerOff;
    // A braced list is evaluated from left to right, so the position of a result tells which
    // request gave it.
    results = {a->phone.Hangup(),
               a->phone.Transfer("200"),
               a->phone.Passthrough(true),
               a->phone.GenerateDTMFDigits("1"),
               a->phone.GetCommHandle(handle),
               a->phone.LineConfigLoad(corvane::platform::core::HKEY_CURRENT_USER, "Software\\Corvane\\PhoneTest", "x"),
               a->phone.ExtDevHandSet().SetMicSpeakerState(msMicOnSpeakerOn),
               a->phone.ExtDevHandSet().GetMicSpeakerState(state),
               a->phone.IsConnected() ? 1 : 0};
  };
  ASSERT_EQ(a->phone.Hangup(), 0);
  // In order: the second Hangup is harmless (0), Transfer gets 160, pass-through, digits and comm
  // handle get 161, loading a configuration and setting the handset state get 160, reading that
  // state still works (0), and the phone no longer counts as connected (0).
  EXPECT_EQ(results, (std::vector<int32_t>{0, 160, 161, 161, 161, 160, 160, 0, 0}));
}

TEST_F(TwoPhones, PickUpWithNothingOfferedTakesTheLineOffHookWithoutDialling) {
  a->events.clear();
  ASSERT_EQ(a->phone.PickUp(), 0);
  // There is a call handle although nothing was dialled, which is why the later DialNumber is
  // refused with 158 just as in a connected call.
  EXPECT_NE(a->phone.CallHandle(), 0u);
  Spin(50ms);
  EXPECT_FALSE(a->Saw("lsDialing -1"));
  EXPECT_EQ(a->phone.DialNumber("200"), 158);
}

TEST_F(TwoPhones, PickUpAnswersAnOfferedCall) {
  ASSERT_EQ(a->phone.DialNumber("200"), 0);
  // The call must be ringing at b before PickUp; with nothing offered PickUp would take the line
  // off hook instead of answering.
  ASSERT_TRUE(b->WaitFor("lsRing 1"));
  ASSERT_EQ(b->phone.PickUp(), 0);
  EXPECT_TRUE(WaitUntil([&] { return a->phone.IsConnected() && b->phone.IsConnected(); }, 3s));
}

TEST_F(TwoPhones, DigitsSentOnOneSideAreDetectedOnTheOther) {
  Connect();
  ASSERT_EQ(a->phone.GenerateDTMFDigits("123#"), 0);
  // Waits for the number of digits first; the comparison after it then checks their values and
  // order.
  EXPECT_TRUE(WaitUntil([&] { return b->digits.size() >= 4; }, 5s));
  EXPECT_EQ(b->digits, "123#");
}

TEST_F(TwoPhones, PassThroughStopsDigitDetectionUntilItIsSwitchedOff) {
  Connect();
  ASSERT_EQ(b->phone.Passthrough(true), 0);
  ASSERT_EQ(a->phone.GenerateDTMFDigits("7"), 0);
  // Leaves time for the 7 to be detected, since that it stays away can be seen only by waiting.
  Spin(600ms);
  EXPECT_EQ(b->digits, "");
  ASSERT_EQ(b->phone.Passthrough(false), 0);
  ASSERT_EQ(a->phone.GenerateDTMFDigits("8"), 0);
  EXPECT_TRUE(WaitUntil([&] { return !b->digits.empty(); }, 5s));
  // Exactly "8": the 7 sent during pass-through was not kept back and delivered later.
  EXPECT_EQ(b->digits, "8");
  // Hanging up from pass-through mode still ends the call.
  ASSERT_EQ(b->phone.Passthrough(true), 0);
  EXPECT_EQ(b->phone.Hangup(), 0);
  EXPECT_TRUE(b->WaitFor("lsDisconnected -1"));
}

TEST_F(TwoPhones, CommHandleIsTheSameForOneCallAndGoneWhenTheCallIsIdle) {
  Connect();
  corvane::platform::core::HANDLE first = 0, second = 0;
  ASSERT_EQ(a->phone.GetCommHandle(first), 0);
  ASSERT_EQ(a->phone.GetCommHandle(second), 0);
  EXPECT_NE(first, 0);
  EXPECT_EQ(first, second);
  ASSERT_EQ(a->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsDisconnected -1"));
  // `second` still holds the handle of the ended call here, so finding 0 in it afterwards shows
  // that the refusal overwrites the caller's variable.
  EXPECT_EQ(a->phone.GetCommHandle(second), 161);
  EXPECT_EQ(second, 0);
  // The phone closed the handle with the call.
  EXPECT_FALSE(corvane::platform::core::CloseHandle(first));
}

TEST_F(TwoPhones, CallerIdGivesTheCallersNumberAndName) {
  std::vector<std::string> ids;
  b->phone.OnCallerID = [&](TObject*, int32_t e, const std::string& number, const std::string& name) {
    ids.push_back(std::to_string(e) + " " + number + " " + name);
  };
  std::string nameOfA;
  ASSERT_EQ(a->phone.GetLineName(0, nameOfA), 0);
  b->events.clear();
  ASSERT_EQ(a->phone.DialNumber("200"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !ids.empty(); }, 3s));
  EXPECT_EQ(ids, (std::vector<std::string>{"0 100 " + nameOfA}));
  EXPECT_EQ(nameOfA, "Exchange line 100");
  EXPECT_EQ(b->events.front(), "lsOffering -1");
  EXPECT_FALSE(b->events.size() > 1 && b->events[1] == "lsOffering -1");  // no repeated state with a handler
}

TEST_F(TwoPhones, AnswerFromInsideTheRingEventConnects) {
  int32_t answered = -99;
  b->phone.OnLineState = [&](TObject*, TLineState s, int32_t p) {
    b->events.push_back(std::string(LineStateName(s)) + " " + std::to_string(p));
    // The -99 marks that no answer was tried yet. Without this test a further ring would call
    // Answer again and overwrite the first result.
    if (s == lsRing && answered == -99) answered = b->phone.Answer();
  };
  ASSERT_EQ(a->phone.DialNumber("200"), 0);
  ASSERT_TRUE(WaitUntil([&] { return a->phone.IsConnected() && b->phone.IsConnected(); }, 5s));
  EXPECT_EQ(answered, 0);
}

TEST_F(TwoPhones, DestroyingAPhoneDuringACallHangsUpWithoutFurtherEvents) {
  Connect();
  // The handlers write to this local list because the phone's own log goes away with `a`, while
  // the list can still be read after the reset.
  std::vector<std::string> seenByA;
  a->phone.OnLineState = [&](TObject*, TLineState s, int32_t) { seenByA.push_back(LineStateName(s)); };
  a->phone.OnBeforeDisconnect = [&](TObject*) { seenByA.push_back("BeforeDisconnect"); };
  a.reset();
  EXPECT_TRUE(b->WaitFor("lsDisconnected -1"));
  EXPECT_TRUE(b->Saw("lsRemotePartyDisconnected -1"));
  EXPECT_TRUE(seenByA.empty());
}

TEST_F(TwoPhones, DialWithoutReplyInTimeGives113AndTheCallDoesNotGoOn) {
  // With no time allowed for the reply, the dial gives up with 113 although the number is good.
  a->phone.SetTimeOut(0);
  EXPECT_EQ(a->phone.DialNumber("200"), 113);
  // A reply that comes after the timeout gets its chance here; it must not bring the call back to
  // life.
  Spin(300ms);
  EXPECT_FALSE(a->phone.IsConnected());
  EXPECT_EQ(a->phone.CallHandle(), 0u);
  EXPECT_TRUE(b->phone.CallHandle() == 0u);
  // One ring may have got through before the call was dropped, so the check is for the second.
  EXPECT_FALSE(b->Saw("lsRing 2"));
  a->phone.SetTimeOut(10000);
  EXPECT_EQ(a->phone.DialNumber("200"), 0);  // the line is free for the next call
}

// A host that lets messages in from its own handlers (as Delphi hosts do with
// ProcessMessages) may receive the reply of the drop before the hang-up starts
// waiting for it; the hang-up still counts it.
TEST_F(TwoPhones, HangupWhoseReplyCameInsideTheWaitingEventSucceeds) {
  Connect();
  a->phone.SetTimeOut(1500);
  a->phone.OnLineState = [&](TObject*, TLineState s, int32_t p) {
    a->events.push_back(std::string(LineStateName(s)) + " " + std::to_string(p));
    // Handles waiting messages inside the event, so the reply to the drop can be taken before
    // Hangup begins to wait. If it were not counted, Hangup would wait in vain for 1500 ms.
    if (s == lsWaitingDisconnection) corvane::platform::vcl::Application.ProcessMessages();
  };
  a->events.clear();
  EXPECT_EQ(a->phone.Hangup(), 0);
  EXPECT_TRUE(a->WaitFor("lsDisconnected -1"));
  EXPECT_EQ(a->events, (std::vector<std::string>{"BeforeDisconnect", "lsWaitingDisconnection 0", "lsDisconnected -1"}));
}

namespace {
// What a monitoring application on line 200 sees of the calls there.
std::vector<std::string> gWatched;
// For LINE_CALLINFO p1 is a set of bits for what changed, hence the mask; for LINE_CALLSTATE it is
// one state, hence the comparison. The callback is a plain function without captures, so it
// records into a global.
void Watch(DWORD hDevice, DWORD msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  if (msg == LINE_CALLINFO && (p1 & LINECALLINFOSTATE_BEARERMODE)) {
    LINECALLINFO info{};
    info.dwTotalSize = sizeof info;
    lineGetCallInfo(hDevice, &info);  // partly filled is enough for the bearer mode
    gWatched.push_back("bearer " + std::to_string(info.dwBearerMode));
  } else if (msg == LINE_CALLSTATE && p1 == LINECALLSTATE_IDLE) {
    gWatched.push_back("idle");
  }
}
}  // namespace

TEST_F(TwoPhones, HangupFromPassThroughRestoresTheBearerModeBeforeTheDrop) {
  HLINEAPP app = 0;
  DWORD devices = 0, version = 0;
  LINEEXTENSIONID ext{};
  ASSERT_EQ(lineInitialize(&app, 0, Watch, "watch", &devices), 0);
  ASSERT_EQ(lineNegotiateAPIVersion(app, 1, 0x00010004, 0x00020009, &version, &ext), 0);
  HLINE line = 0;
  ASSERT_EQ(lineOpen(app, 1, &line, version, 0, 0, LINECALLPRIVILEGE_MONITOR, 0, nullptr), 0);
  gWatched.clear();
  Connect();
  ASSERT_EQ(b->phone.Passthrough(true), 0);
  ASSERT_EQ(b->phone.Hangup(), 0);
  // Idle ends the expected sequence, so once it is the last entry the list can be compared as a
  // whole.
  EXPECT_TRUE(WaitUntil([&] { return !gWatched.empty() && gWatched.back() == "idle"; }, 3s));
  EXPECT_EQ(gWatched, (std::vector<std::string>{"bearer " + std::to_string(LINEBEARERMODE_PASSTHROUGH),
                                                "bearer " + std::to_string(LINEBEARERMODE_VOICE), "idle"}));
  // Ends the monitoring, so that Watch gets no messages from calls of later tests.
  lineShutdown(app);
}
