// Opening and closing the line, restarts, and what an incoming call looks like.
#include "PhoneFixture.h"

#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/vcl/Forms.h>

#include <stdexcept>

using namespace corvane::test;
using namespace corvane::platform::tapi;

TEST_F(TwoPhones, ActiveOffAndOnWithoutACallClosesAndOpensTheLine) {
  a->events.clear();
  a->phone.SetActive(false);
  EXPECT_EQ(a->phone.Stage(), lsInitialized);
  EXPECT_EQ(a->phone.LineHandle(), 0u);
  a->phone.SetActive(true);
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
  EXPECT_NE(a->phone.LineHandle(), 0u);
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsDeactivated 1", "lsActivated -1"}));
}

TEST_F(TwoPhones, ActiveOffDuringACallIsRefusedWith158AndTheLineStaysOpen) {
  Connect();
  a->events.clear();
  a->phone.SetActive(false);
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsError 158"}));
  EXPECT_FALSE(a->phone.Active());
  EXPECT_TRUE(a->phone.IsConnected());
  EXPECT_NE(a->phone.LineHandle(), 0u);
}

TEST_F(TwoPhones, SettingsChangedWhileIdleRestartTheLineWithoutEvents) {
  const uint32_t before = a->phone.LineHandle();
  a->events.clear();
  a->phone.SetMediaMode(mmData);
  a->phone.SetShowModemIcon(true);
  EXPECT_TRUE(a->events.empty());
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
  EXPECT_NE(a->phone.LineHandle(), before);  // opened again
}

TEST_F(TwoPhones, SettingChangedDuringACallRestartsTheLineOnceTheCallIsIdle) {
  Connect();
  const uint32_t before = a->phone.LineHandle();
  a->phone.SetMediaMode(mmData);
  EXPECT_EQ(a->phone.LineHandle(), before);
  EXPECT_TRUE(a->phone.IsConnected());
  a->events.clear();
  ASSERT_EQ(a->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsDisconnected -1"));
  EXPECT_NE(a->phone.LineHandle(), before);
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
  EXPECT_EQ(a->events, (std::vector<std::string>{"BeforeDisconnect", "lsWaitingDisconnection 0", "lsDisconnected -1"}));
}

// Loaded opens an active line; a line that cannot be opened leaves Active
// false without an event; OnCreated comes last, once. At design time
// nothing is opened and nothing raised.
TEST(ZtPhoneLine, LoadedOpensAnActiveLineAndRaisesOnCreatedOnce) {
  struct Case {
    uint32_t line;
    bool active, designing;
    std::vector<std::string> events;
    bool activeAfter;
    TLineInitializationStage stage;
  };
  const Case cases[] = {
      {0, true, false, {"lsActivated -1", "created"}, true, lsLineOpened},
      {0, false, false, {"created"}, false, lsInitialized},
      {99, true, false, {"created"}, false, lsInitialized},
      {0, true, true, {}, true, lsIdle},
  };
  for (const Case& c : cases) {
    ZtPhone phone(nullptr);
    std::vector<std::string> events;
    phone.SetDesigning(c.designing);
    phone.BeginLoading();
    phone.SetLineID(c.line);
    phone.SetActive(c.active);
    phone.OnLineState = [&](TObject*, TLineState s, int32_t p) {
      events.push_back(std::string(LineStateName(s)) + " " + std::to_string(p));
    };
    phone.OnCreated = [&](TObject*) { events.push_back("created"); };
    phone.Loaded();
    EXPECT_EQ(events, c.events) << c.line << c.active << c.designing;
    EXPECT_EQ(phone.Active(), c.activeAfter) << c.line << c.active << c.designing;
    EXPECT_EQ(phone.Stage(), c.stage) << c.line << c.active << c.designing;
  }
}

TEST(ZtPhoneLine, WithoutAnyLineDeviceNumberOfLinesIs0AndOpeningGives101) {
  ASSERT_TRUE(Exchange().ConfigureNoLines());
  {
    PhoneUnderTest p(0, false);
    EXPECT_EQ(p.phone.NumberOfLines(), 0u);
    p.phone.SetActive(true);
    EXPECT_EQ(p.events, (std::vector<std::string>{"lsError 101"}));
    EXPECT_FALSE(p.phone.Active());
    TLineCaps caps;
    EXPECT_EQ(p.phone.GetLineCaps(0, caps), 102);
  }
  ASSERT_TRUE(Exchange().Configure({}));
}

TEST(ZtPhoneLine, MissingLineGives102AndActiveStaysFalse) {
  PhoneUnderTest p(99, false);
  p.phone.SetActive(true);
  EXPECT_EQ(p.events, (std::vector<std::string>{"lsError 102"}));
  EXPECT_FALSE(p.phone.Active());
  EXPECT_EQ(p.phone.LineHandle(), 0u);
  EXPECT_GE(p.phone.NumberOfLines(), 2u);
}

TEST(ZtPhoneLine, LineOwnedByAnotherApplicationGives106AndAMonitorCannotAnswer) {
  HLINEAPP app = 0;
  DWORD devices = 0, version = 0;
  LINEEXTENSIONID ext{};
  ASSERT_EQ(lineInitialize(&app, 0, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, "owner", &devices),
            0);
  ASSERT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010004, 0x00020002, &version, &ext), 0);
  HLINE line = 0;
  ASSERT_EQ(lineOpen(app, 0, &line, version, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, nullptr), 0);
  {
    PhoneUnderTest p(0, false);
    p.phone.SetActive(true);
    EXPECT_EQ(p.events, (std::vector<std::string>{"lsError 106"}));
    // A monitor needs no ownership.
    p.events.clear();
    p.phone.SetLinePrivilege(lpMonitor);
    p.phone.SetActive(true);
    EXPECT_EQ(p.events, (std::vector<std::string>{"lsActivated -1"}));
    // It sees the calls of the line but cannot answer them.
    PhoneUnderTest caller(1);
    ASSERT_EQ(caller.phone.DialNumber("100"), 0);
    ASSERT_TRUE(p.WaitFor("lsOffering -1"));
    EXPECT_EQ(p.phone.Answer(), 110);
    EXPECT_EQ(p.phone.CallHandle(), 0u);
  }
  lineShutdown(app);
}

TEST_F(TwoPhones, IncomingCallRingsWithCountsAndIsDroppedWhenTheCallerGivesUp) {
  b->events.clear();
  ASSERT_EQ(a->phone.DialNumber("200"), 0);
  ASSERT_TRUE(b->WaitFor("lsRing 3"));
  EXPECT_EQ(b->phone.DialNumber("100"), 159);
  b->phone.SetActive(false);  // refused while the call is offered; the value is kept
  EXPECT_EQ(b->events.back(), "lsError 159");
  EXPECT_FALSE(b->phone.Active());
  b->phone.SetActive(true);
  EXPECT_TRUE(b->phone.Active());
  EXPECT_EQ(b->phone.Stage(), lsLineOpened);
  EXPECT_EQ(a->phone.Hangup(), 0);
  ASSERT_TRUE(b->WaitFor("lsOfferedCallDropped -1"));
  std::vector<std::string> head(b->events.begin(), b->events.begin() + 5);  // the first rings came before the checks
  EXPECT_EQ(head, (std::vector<std::string>{"lsOffering -1", "lsOffering -1", "lsRing 1", "lsRing 2", "lsRing 3"}));
  EXPECT_EQ(b->phone.Answer(), 110);
  EXPECT_EQ(b->events.back(), "lsOfferedCallDropped -1");
}

TEST_F(TwoPhones, WithoutAutoDisconnectTheCallStaysUntilTheHostHangsUp) {
  a->phone.SetAutoDisconnect(false);
  Connect();
  a->events.clear();
  ASSERT_EQ(b->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsRemotePartyDisconnected -1"));
  Spin(100ms);
  EXPECT_NE(a->phone.CallHandle(), 0u);
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsRemotePartyDisconnected -1"}));
  EXPECT_EQ(a->phone.Hangup(), 0);
  EXPECT_TRUE(a->WaitFor("lsDisconnected -1"));
}

TEST_F(TwoPhones, LineClosedByTheNetworkDeactivatesThePhoneUntilItIsActivatedAgain) {
  Connect();
  a->events.clear();
  b->events.clear();
  ASSERT_TRUE(Exchange().CloseLine("100"));
  ASSERT_TRUE(a->WaitFor("lsDeactivated 0"));
  EXPECT_FALSE(a->phone.Active());
  EXPECT_EQ(a->phone.Stage(), lsInitialized);
  EXPECT_EQ(a->phone.LineHandle(), 0u);
  EXPECT_EQ(a->phone.CallHandle(), 0u);
  EXPECT_EQ(a->phone.DialNumber("200"), 157);
  EXPECT_TRUE(b->WaitFor("lsDisconnected -1"));  // the far end lost the call and hung up
  a->events.clear();
  a->phone.SetActive(true);
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsActivated -1"}));
  Connect();
}

TEST_F(TwoPhones, HandlerExceptionGoesToTheApplicationAndThePhoneCarriesOn) {
  std::vector<std::string> caught;
  corvane::platform::vcl::Application.OnException = [&](TObject*, const std::exception& e) {
    caught.push_back(e.what());
  };
  b->phone.OnLineState = [&](TObject*, TLineState s, int32_t) {
    if (s == lsOffering) throw std::runtime_error("host failed");
    b->events.push_back(LineStateName(s));
  };
  ASSERT_EQ(a->phone.DialNumber("200"), 0);
  ASSERT_TRUE(b->WaitFor("lsRing"));
  EXPECT_EQ(b->phone.Answer(), 0);
  EXPECT_TRUE(WaitUntil([&] { return a->phone.IsConnected(); }, 3s));
  corvane::platform::vcl::Application.OnException = nullptr;
  ASSERT_FALSE(caught.empty());
  EXPECT_EQ(caught[0], "host failed");
}
