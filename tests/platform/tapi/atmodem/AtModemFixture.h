// The AT modem tests' set-up: two soft modems on pseudo-terminals whose
// telephone network is the exchange. The provider's lines 0 and 1 are the
// modems of exchange lines 100 and 200; the exchange's other lines call in
// as ordinary telephones.
#pragma once

#include "FaxFixture.h"
#include "TapiParty.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/media/CallMedia.h>
#include <corvane/platform/tapi/media/ExternalPort.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test::atmodem {

using namespace std::chrono_literals;
using namespace corvane::platform::tapi;
namespace core = corvane::platform::core;
namespace media = corvane::platform::tapi::media;

constexpr DWORD kExchangeLines = 5;  // 100, 200, 300, 400, 500
constexpr DWORD kModemA = kExchangeLines, kModemB = kExchangeLines + 1;

inline ExchangeLineConfig Line(const std::string& number, TCallerIDPresentation p = cpAllowed) {
  ExchangeLineConfig c;
  c.number = number;
  c.name = "Station " + number;
  c.presentation = p;
  return c;
}

class AtModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TapiRunning()) << "an earlier test left the telephony layer running";
    // The modems' lock files go to the test's own folder.
    setenv("CORVANE_LOCK_DIR", dir.Path().c_str(), 1);
    core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Exchange");
    core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Modems");
    ASSERT_TRUE(Exchange().Configure(
        {Line("100"), Line("200"), Line("300"), Line("400", cpWithheld), Line("500", cpOutOfArea)}));
    Exchange().SetRingInterval(150);
    Exchange().SetDigitTimeout(4000);
    std::vector<AtModemLineConfig> modems(2);
    modems[0].port = dir.File("modem100");
    modems[0].number = "100";
    modems[1].port = dir.File("modem200");
    modems[1].number = "200";
    for (auto& m : modems) m.ringTimeoutMs = 1000;
    Configure(modems);
  }
  // The ports come up with the layer; the provider opens them once they are there.
  void Configure(const std::vector<AtModemLineConfig>& modems) {
    port100.reset();
    port200.reset();
    ASSERT_TRUE(AtModems().Configure(modems));
    media::ExchangeCallMedia();
    port100 = std::make_unique<media::ExternalPort>("100", dir.File("modem100"));
    port200 = std::make_unique<media::ExternalPort>("200", dir.File("modem200"));
    ASSERT_EQ(port100->Status(), 0);
    ASSERT_EQ(port200->Status(), 0);
    ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0) && AtModems().Ready(1); }, 5s));
  }
  void TearDown() override {
    port100.reset();
    port200.reset();
    AtModems().Configure({});
    Exchange().Configure({});
  }
  // A party on a device, owner and monitor of every media mode the line has.
  static void Open(Party& p, DWORD device) {
    p.device = device;
    std::vector<BYTE> buf(1024);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
    caps->dwTotalSize = DWORD(buf.size());
    ASSERT_EQ(lineGetDevCaps(p.app, device, TAPI_VERSION2_0, 0, caps), 0);
    ASSERT_EQ(p.OpenDevice(device, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, caps->dwMediaModes, &p.line),
              0);
    ASSERT_EQ(lineSetStatusMessages(p.line, LINEDEVSTATE_RINGING, 0), 0);
  }
  static std::vector<std::string> States(const Party& p) {
    std::vector<std::string> out;
    for (auto& e : p.log)
      if (e.rfind("CALLSTATE", 0) == 0 || e.rfind("REPLY", 0) == 0) out.push_back(e);
    return out;
  }
  // Exchange line 300 calls the box on modem A, which answers.
  static void CallTheBox(corvane::test::fax::Station& box, Party& caller) {
    caller.OpenLine("300");
    ASSERT_EQ(caller.MakeCall("100"), 0);
    ASSERT_TRUE(WaitUntil([&] { return box.Saw(corvane::telephony::lsOffering); }, 5s));
    ASSERT_EQ(box.phone.Answer(), 0);
    ASSERT_TRUE(caller.WaitFor("CALLSTATE CONNECTED"));
    ASSERT_TRUE(WaitUntil([&] { return box.phone.IsConnected(); }, 5s));
  }
  // Modem B answers its calls in data mode.
  void AnswerDataOnModemB() {
    std::vector<AtModemLineConfig> modems(2);
    modems[0].port = dir.File("modem100");
    modems[1].port = dir.File("modem200");
    modems[1].answerMode = "data";
    Configure(modems);
  }
  // The terminal's ZtPhone places a data call to modem B, which b answers.
  static void DialData(corvane::test::fax::Station& terminal, Party& b) {
    terminal.phone.SetMediaMode(corvane::telephony::mmData);
    ASSERT_EQ(terminal.phone.DialNumber("200"), 0);
    ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
    ASSERT_EQ(b.Answer(), 0);
  }
  static std::string Text(const LINECALLINFO* info, DWORD size, DWORD offset) {
    if (!size) return {};
    return std::string(reinterpret_cast<const char*>(info) + offset);
  }

  TempDir dir;
  std::unique_ptr<media::ExternalPort> port100, port200;
};

}  // namespace corvane::test::atmodem
