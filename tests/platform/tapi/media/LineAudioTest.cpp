#include <corvane/platform/tapi/media/FaxTerminal.h>
#include <corvane/platform/tapi/media/LineAudio.h>
#include <corvane/platform/tapi/media/MediaEngine.h>
#include <corvane/platform/tapi/media/SoftModem.h>

#include <gtest/gtest.h>

#include "FaxPage.h"
#include "ModemDriver.h"
#include "TestSupport.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace corvane::platform::tapi::media;

namespace {

// Two lines joined by a call.
struct Call {
  MediaEngine engine;
  std::shared_ptr<LineAudio> a = std::make_shared<LineAudio>(), b = std::make_shared<LineAudio>();
  MediaEngine::Id ia = engine.Add(a), ib = engine.Add(b);
  std::mutex mutex;
  std::string digitsAtB;
  std::vector<LineAudio::Tone> tonesAtA, tonesAtB;

  Call() {
    engine.Connect(ia, ib);
    b->SetDigitHandler([this](char d) {
      std::lock_guard lock(mutex);
      digitsAtB += d;
    });
    a->SetToneHandler([this](LineAudio::Tone t) {
      std::lock_guard lock(mutex);
      tonesAtA.push_back(t);
    });
    b->SetToneHandler([this](LineAudio::Tone t) {
      std::lock_guard lock(mutex);
      tonesAtB.push_back(t);
    });
  }
  ~Call() {
    engine.Remove(ia);
    engine.Remove(ib);
    engine.Flush();
  }
  template <class F>
  bool WaitFor(F pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (pred()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    return pred();
  }
};

bool Contains(const std::vector<LineAudio::Tone>& v, LineAudio::Tone t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

}  // namespace

TEST(LineAudio, DtmfDigitsArriveInOrderOnlyWhileMonitored) {
  Call call;
  call.a->GenerateDigits("12");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(call.digitsAtB, "") << "no report without monitoring";
  call.b->MonitorDigits(true);
  const std::string all = "0123456789*#ABCD";
  call.a->GenerateDigits(all);
  EXPECT_TRUE(call.WaitFor([&] { return call.digitsAtB.size() >= all.size(); }, 5s));
  EXPECT_EQ(call.digitsAtB, all);
}

TEST(LineAudio, FaxModemOnTheFarSideIsReportedAsAFaxTone) {
  Call call;
  call.a->MonitorTones(true);
  call.b->MonitorTones(true);
  // A calling fax terminal on line A sends CNG; the answering modem on line B
  // sends CED and then the V.21 preamble of its first frame.
  FaxTerminal::Options caller;
  caller.calling = true;
  call.a->SetDevice(std::make_shared<FaxTerminal>(caller));
  EXPECT_TRUE(call.WaitFor([&] { return Contains(call.tonesAtB, LineAudio::toneCNG); }, 6s));
  auto modem = std::make_shared<SoftModem>();
  call.b->SetDevice(modem);
  corvane::test::ModemDriver d(modem->SlavePath());
  ASSERT_NE(d.Reply("AT+FCLASS=1\r").find("OK"), std::string::npos);
  modem->CallEvent(SoftModem::ceAnswered);
  EXPECT_TRUE(call.WaitFor(
      [&] { return Contains(call.tonesAtA, LineAudio::toneCED) || Contains(call.tonesAtA, LineAudio::toneV21Preamble); },
      8s));
}

TEST(FaxTerminal, TwoReferenceTerminalsExchangeAPage) {
  if (!corvane::test::HaveProgram("convert")) GTEST_FAIL() << "ImageMagick's convert is needed to make the page";
  corvane::test::TempDir dir;
  const std::string page = dir.File("page.tif"), got = dir.File("got.tif");
  ASSERT_TRUE(corvane::test::WriteBarPage(page));
  MediaEngine engine;
  FaxTerminal::Options tx, rx;
  tx.calling = true;
  tx.sendFile = page;
  tx.ident = "SENDER";
  tx.modems = FaxTerminal::modemV27ter | FaxTerminal::modemV29;
  rx.calling = false;
  rx.receiveFile = got;
  auto sender = std::make_shared<FaxTerminal>(tx), receiver = std::make_shared<FaxTerminal>(rx);
  auto is = engine.Add(sender), ir = engine.Add(receiver);
  engine.Connect(is, ir);
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!(sender->Done() && receiver->Done()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  auto rs = sender->Outcome(), rr = receiver->Outcome();
  EXPECT_EQ(rs.code, 0) << rs.text;
  EXPECT_EQ(rr.code, 0) << rr.text;
  EXPECT_EQ(rs.pagesSent, 1);
  EXPECT_EQ(rr.pagesReceived, 1);
  EXPECT_EQ(rr.remoteIdent, "SENDER");
  EXPECT_EQ(rr.bitRate, 9600) << "V.29 is the best both offer";
  engine.Remove(is);
  engine.Remove(ir);
  engine.Flush();
}
