// Phones on an exchange configured for the case at hand.
#include "PhoneFixture.h"

using namespace corvane::test;
using namespace corvane::platform::tapi;

namespace {
// Lines 100 and 200 with a changed line 100; the default lines come back at the end.
class ConfiguredLines : public ::testing::Test {
 protected:
  void Start(const ExchangeLineConfig& first) {
    ExchangeLineConfig second;
    second.number = "200";
    ASSERT_TRUE(Exchange().Configure({first, second}));
    Exchange().SetRingInterval(60);
    a = std::make_unique<PhoneUnderTest>(0);
    b = std::make_unique<PhoneUnderTest>(1);
  }
  void TearDown() override {
    a.reset();
    b.reset();
    Exchange().Configure({});
  }
  std::unique_ptr<PhoneUnderTest> a, b;
};
}  // namespace

TEST_F(ConfiguredLines, WithheldNumberGives153AndEmptyTexts) {
  ExchangeLineConfig withheld;
  withheld.number = "100";
  withheld.presentation = cpWithheld;
  Start(withheld);
  std::vector<std::string> ids;
  b->phone.OnCallerID = [&](TObject*, int32_t e, const std::string& number, const std::string& name) {
    ids.push_back(std::to_string(e) + "[" + number + "][" + name + "]");
  };
  ASSERT_EQ(a->phone.DialNumber("200"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !ids.empty(); }, 3s));
  EXPECT_EQ(ids, (std::vector<std::string>{"153[][]"}));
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
