// Two phones on the exchange's lines 100 and 200 (devices 0 and 1), with
// their line states and other events recorded in order.
#pragma once

#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/telephony/UnitZtPhone.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

using namespace std::chrono_literals;
using namespace corvane::telephony;

// A phone created as the form reader creates it: properties first, then Loaded.
struct PhoneUnderTest {
  explicit PhoneUnderTest(uint32_t lineId, bool active = true) : phone(nullptr) {
    phone.BeginLoading();
    phone.SetLineID(lineId);
    phone.SetActive(active);
    phone.OnLineState = [this](TObject*, TLineState s, int32_t p) {
      events.push_back(std::string(LineStateName(s)) + " " + std::to_string(p));
    };
    phone.OnBeforeDisconnect = [this](TObject*) { events.push_back("BeforeDisconnect"); };
    phone.OnDigitDetected = [this](TObject*, char d) { digits += d; };
    phone.OnFaxToneDetected = [this](TObject*) { ++faxTones; };
    phone.Loaded();
  }
  bool Saw(const std::string& event) const {
    for (const auto& e : events)
      if (e == event) return true;
    return false;
  }
  bool WaitFor(const std::string& event, std::chrono::milliseconds timeout = 5s) {
    return WaitUntil([&] { return Saw(event); }, timeout);
  }
  ZtPhone phone;
  std::vector<std::string> events;
  std::string digits;
  int faxTones = 0;
};

class TwoPhones : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::tapi::Exchange().Configure({}));  // the default lines, as a fresh network
    platform::tapi::Exchange().SetRingInterval(60);
    a = std::make_unique<PhoneUnderTest>(0);
    b = std::make_unique<PhoneUnderTest>(1);
    ASSERT_EQ(a->phone.Stage(), lsLineOpened);
    ASSERT_EQ(b->phone.Stage(), lsLineOpened);
  }
  void TearDown() override {
    a.reset();
    b.reset();
    Spin(20ms);
  }
  // A calls B, B answers at the first ring; both sides end connected.
  void Connect() {
    a->events.clear();
    b->events.clear();
    ASSERT_EQ(a->phone.DialNumber("200"), 0);
    ASSERT_TRUE(b->WaitFor("lsRing 1"));
    ASSERT_EQ(b->phone.Answer(), 0);
    ASSERT_TRUE(WaitUntil([&] { return a->phone.IsConnected() && b->phone.IsConnected(); }, 5s));
  }
  std::unique_ptr<PhoneUnderTest> a, b;
};

}  // namespace corvane::test
