// Placing, answering and ending calls between two phones.
#include "PhoneFixture.h"

#include <algorithm>

using namespace corvane::test;

namespace {
std::vector<std::string> WithoutRings(std::vector<std::string> events) {
  events.erase(std::remove_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("lsRing", 0) == 0; }),
               events.end());
  return events;
}
}  // namespace

TEST_F(TwoPhones, DialAnswerHangupRaiseTheLineStatesInOrder) {
  Connect();
  ASSERT_EQ(a->phone.Hangup(), 0);
  ASSERT_TRUE(WaitUntil([&] { return b->Saw("lsDisconnected -1") && a->Saw("lsDisconnected -1"); }, 5s));
  EXPECT_EQ(a->events, (std::vector<std::string>{"lsDialing -1", "lsProceeding -1", "lsConnected -1", "BeforeDisconnect",
                                                 "lsWaitingDisconnection 0", "lsDisconnected -1"}));
  // The far end hangs up by itself (AutoDisconnect). Without a caller-ID
  // handler the caller-ID report repeats the offering state.
  EXPECT_EQ(WithoutRings(b->events),
            (std::vector<std::string>{"lsOffering -1", "lsOffering -1", "lsConnected -1", "lsRemotePartyDisconnected -1",
                                      "BeforeDisconnect", "lsWaitingDisconnection 0", "lsDisconnected -1"}));
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
  EXPECT_EQ(a->phone.CallHandle(), 0u);
  EXPECT_FALSE(b->phone.IsConnected());
}
