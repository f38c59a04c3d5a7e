// Phones on an exchange configured for the case at hand: a withheld
// number, a line without phone device, a third line.
#include "PhoneFixture.h"

using namespace corvane::test;
using namespace corvane::platform::tapi;

namespace {
// Lines 100 and 200 with a changed line 100; the default lines come back at the end.
class ConfiguredLines : public ::testing::Test {
 protected:
  void Start(const ExchangeLineConfig& first, bool third = false) {
    std::vector<ExchangeLineConfig> lines(third ? 3 : 2);
    lines[0] = first;
    lines[1].number = "200";
    if (third) lines[2].number = "300";
    ASSERT_TRUE(Exchange().Configure(lines));
    Exchange().SetRingInterval(60);
    a = std::make_unique<PhoneUnderTest>(0);
    b = std::make_unique<PhoneUnderTest>(1);
    if (third) c = std::make_unique<PhoneUnderTest>(2);
  }
  // Lines 100, 200 and 300; 100 has called 200, which answered.
  void StartThreeLinesWithACall() {
    ExchangeLineConfig first;
    first.number = "100";
    Start(first, true);
    ASSERT_EQ(a->phone.DialNumber("200"), 0);
    ASSERT_TRUE(b->WaitFor("lsRing 1"));
    ASSERT_EQ(b->phone.Answer(), 0);
  }
  void TearDown() override {
    a.reset();
    b.reset();
    c.reset();
    Exchange().Configure({});
  }
  std::unique_ptr<PhoneUnderTest> a, b, c;
};
}  // namespace

TEST_F(ConfiguredLines, WithheldOutOfAreaAndUnavailableNumbersGive153Or154AndEmptyTexts) {
  const std::pair<TCallerIDPresentation, std::string> cases[] = {
      {cpWithheld, "153[][]"}, {cpOutOfArea, "153[][]"}, {cpUnavailable, "154[][]"}};
  for (const auto& [presentation, expected] : cases) {
    ExchangeLineConfig caller;
    caller.number = "100";
    caller.presentation = presentation;
    Start(caller);
    std::vector<std::string> ids;
    b->phone.OnCallerID = [&](TObject*, int32_t e, const std::string& number, const std::string& name) {
      ids.push_back(std::to_string(e) + "[" + number + "][" + name + "]");
    };
    ASSERT_EQ(a->phone.DialNumber("200"), 0);
    ASSERT_TRUE(WaitUntil([&] { return !ids.empty(); }, 3s));
    EXPECT_EQ(ids, (std::vector<std::string>{expected})) << int(presentation);
    a.reset();
    b.reset();
  }
}

TEST_F(ConfiguredLines, LineWithoutPhoneDeviceHasNoHandsetOrSpeakerphone) {
  ExchangeLineConfig bare;
  bare.number = "100";
  bare.handset = bare.speaker = false;
  Start(bare);
  TLineCaps caps;
  ASSERT_EQ(a->phone.GetLineCaps(0, caps), 0);
  for (int i = lcExtDevAux; i <= lcExtDevHandsetSpeakerVolume; ++i)
    EXPECT_FALSE(caps.Contains(static_cast<TLineCapsItem>(i))) << i;
  EXPECT_TRUE(caps.Contains(lcDataDevice));
  TMicSpeakerState state;
  EXPECT_EQ(a->phone.ExtDevAux().GetMicSpeakerState(state), 151);
  EXPECT_EQ(a->phone.ExtDevHandSet().GetMicSpeakerState(state), 152);
  EXPECT_EQ(a->phone.ExtDevHandSet().SetMicSpeakerState(msMicOnSpeakerOn), 152);
}

TEST_F(ConfiguredLines, BlindTransferHandsTheCallerToTheThirdLine) {
  StartThreeLinesWithACall();
  ASSERT_TRUE(WaitUntil([&] { return a->phone.IsConnected(); }, 3s));
  EXPECT_EQ(b->phone.Transfer("12x"), 155);
  EXPECT_EQ(b->phone.Transfer("100"), 107);  // the caller's own line is busy with this call
  EXPECT_TRUE(b->phone.IsConnected());      // a failed transfer keeps the call
  b->events.clear();
  ASSERT_EQ(b->phone.Transfer("300"), 0);
  ASSERT_TRUE(c->WaitFor("lsRing 1"));
  EXPECT_FALSE(b->Saw("lsDialing -1"));
  ASSERT_EQ(c->phone.Answer(), 0);
  EXPECT_TRUE(WaitUntil([&] { return c->phone.IsConnected() && !b->phone.IsConnected(); }, 3s));
  EXPECT_TRUE(a->phone.IsConnected());
  ASSERT_EQ(c->phone.GenerateDTMFDigits("5"), 0);
  EXPECT_TRUE(WaitUntil([&] { return a->digits == "5"; }, 5s));
}

TEST_F(ConfiguredLines, CallToABusyLineIsBusyAndHungUpByItself) {
  StartThreeLinesWithACall();
  ASSERT_EQ(c->phone.DialNumber("200"), 0);
  ASSERT_TRUE(c->WaitFor("lsDisconnected -1"));
  EXPECT_TRUE(c->Saw("lsBusy -1"));
  EXPECT_TRUE(c->Saw("lsWaitingDisconnection 0"));
  EXPECT_EQ(c->phone.CallHandle(), 0u);
}

TEST_F(ConfiguredLines, LineNamedInUnicodeGives150AndTheTextOf150) {
  ExchangeLineConfig wide;
  wide.number = "100";
  wide.name = "Modem";
  wide.unicodeName = true;
  Start(wide);
  std::string name;
  EXPECT_EQ(b->phone.GetLineName(0, name), 150);
  EXPECT_EQ(name, "Line device name is unavailable.");
  EXPECT_EQ(b->phone.GetLineName(1, name), 0);
  EXPECT_EQ(name, "Exchange line 200");
}

TEST_F(ConfiguredLines, DataModeOnALineWithoutADataModemGives162) {
  ExchangeLineConfig voice;
  voice.number = "100";
  voice.mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
  Start(voice);
  a->events.clear();
  a->phone.SetMediaMode(mmData);  // the restart cannot open the line for data
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsDeactivated 1", "lsError 162"}));
  EXPECT_FALSE(a->phone.Active());
  EXPECT_EQ(a->phone.Stage(), lsInitialized);
  a->phone.SetMediaMode(mmVoice);
  a->phone.SetActive(true);
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
}

// A setting changed during a call waits for the call's end; a call that
// ends inside a request (here the transfer that hands it away) restarts the
// line once the request is over, instead of refusing the restart with 160.
TEST_F(ConfiguredLines, RestartDeferredByACallRunsWhenATransferEndsTheCall) {
  StartThreeLinesWithACall();
  ASSERT_TRUE(WaitUntil([&] { return b->phone.IsConnected(); }, 3s));
  const uint32_t before = b->phone.LineHandle();
  b->phone.SetMediaMode(mmData);
  EXPECT_EQ(b->phone.LineHandle(), before);
  b->events.clear();
  ASSERT_EQ(b->phone.Transfer("300"), 0);
  EXPECT_FALSE(b->Saw("lsError 160"));
  EXPECT_NE(b->phone.LineHandle(), before);
  EXPECT_EQ(b->phone.Stage(), lsLineOpened);
}
