// The fixture of the telephony tests: a fresh exchange with short rings,
// and, at the end, the check that every notification was delivered on the
// GUI thread and outside the telephony functions.
#pragma once

#include "TapiParty.h"

#include <corvane/platform/core/Registry.h>

#include <gtest/gtest.h>

namespace corvane::test {

class TapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TapiRunning()) << "an earlier test left the telephony layer running";
    platform::core::RegDeleteKey(platform::core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Exchange");
    ASSERT_TRUE(Exchange().Configure({}));
    Exchange().SetRingInterval(25);
    Party::SharedLog().clear();
    Party::Violations() = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Party::Violations(), 0) << "a callback ran off the GUI thread or inside a telephony function";
  }
  static ExchangeLineConfig Line(const std::string& number, TCallerIDPresentation p = cpAllowed) {
    ExchangeLineConfig c;
    c.number = number;
    c.presentation = p;
    return c;
  }
};

}  // namespace corvane::test
