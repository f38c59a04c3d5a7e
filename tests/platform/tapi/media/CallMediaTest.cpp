// The exchange's calls with their media, seen through the telephony API.
#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/CallMedia.h>
#include <corvane/platform/tapi/media/ExternalPort.h>
#include <corvane/platform/tapi/media/TerminalLine.h>

#include <gtest/gtest.h>

#include "FaxPage.h"
#include "ModemDriver.h"
#include "VoiceFixtures.h"
#include "TestSupport.h"

#include <corvane/platform/comm/Comm.h>
#include <corvane/platform/core/Handles.h>
#include <corvane/platform/core/Registry.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace corvane::platform::tapi;
using corvane::test::WaitUntil;
namespace core = corvane::platform::core;

namespace {

struct Note {
  DWORD device, message;
  DWORD_PTR p1, p2, p3;
};
std::vector<Note> g_notes;

void Callback(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  g_notes.push_back({device, message, p1, p2, p3});
}

// Lines 100 and 200 of the default exchange, with a connected call between them.
class ConnectedCall : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notes.clear();
    Exchange().SetRingInterval(200);
    DWORD devices = 0;
    ASSERT_EQ(lineInitialize(&app_, 0, &Callback, "media test", &devices), 0);
    ASSERT_GE(devices, 2u);
    for (DWORD i = 0; i < 2; ++i) {
      DWORD ver = 0;
      LINEEXTENSIONID ext{};
      ASSERT_EQ(lineNegotiateAPIVersion(app_, i, 0x00010004, 0x00020002, &ver, &ext), 0);
      ASSERT_EQ(lineOpen(app_, i, &line_[i], ver, 0, 0, LINECALLPRIVILEGE_OWNER,
                         LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX, nullptr),
                0);
    }
    ASSERT_GT(lineMakeCall(line_[0], &call_[0], "200", 0, nullptr), 0);
    ASSERT_TRUE(WaitUntil([&] { return (call_[1] = CallIn(LINECALLSTATE_OFFERING)) != 0; }, 5s));
    ASSERT_GT(lineAnswer(call_[1], nullptr, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(LINE_CALLSTATE, LINECALLSTATE_CONNECTED) >= 2; }, 5s));
  }
  void TearDown() override {
    for (HCALL c : call_)
      if (c) lineDrop(c, nullptr, 0);
    corvane::test::Spin(100ms);
    for (HCALL c : call_)
      if (c) lineDeallocateCall(c);
    lineShutdown(app_);
  }
  HCALL CallIn(DWORD state) const {
    for (const Note& n : g_notes)
      if (n.message == LINE_CALLSTATE && n.p1 == state && n.device != call_[0]) return n.device;
    return 0;
  }
  int Count(DWORD message, DWORD p1) const {
    int c = 0;
    for (const Note& n : g_notes) c += n.message == message && n.p1 == p1;
    return c;
  }
  std::string ModemPath(HCALL call) {
    std::vector<uint8_t> buf(512);
    auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
    vs->dwTotalSize = static_cast<DWORD>(buf.size());
    if (lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm") != 0) return {};
    return std::string(reinterpret_cast<char*>(buf.data()) + vs->dwStringOffset);
  }

  HLINEAPP app_ = 0;
  HLINE line_[2] = {0, 0};
  HCALL call_[2] = {0, 0};
};

}  // namespace

TEST_F(ConnectedCall, DtmfSentOnOneLineIsReportedOnTheOtherInOrder) {
  ASSERT_EQ(lineMonitorDigits(call_[1], LINEDIGITMODE_DTMF), 0);
  const std::string digits = "0123456789*#ABCD";
  ASSERT_EQ(lineGenerateDigits(call_[0], LINEDIGITMODE_DTMF, digits.c_str(), 0), 0);
  std::string got;
  ASSERT_TRUE(WaitUntil(
      [&] {
        got.clear();
        for (const Note& n : g_notes)
          if (n.message == LINE_MONITORDIGITS && n.device == call_[1]) got += static_cast<char>(n.p1 & 0xFF);
        return got.size() >= digits.size();
      },
      8s));
  EXPECT_EQ(got, digits);
  EXPECT_TRUE(WaitUntil([&] { return Count(LINE_GENERATE, LINEGENERATETERM_DONE) >= 1; }, 3s));
}

TEST_F(ConnectedCall, FaxModemAnsweringOnTheFarSideIsReportedAsFax) {
  ASSERT_EQ(lineMonitorMedia(call_[0], LINEMEDIAMODE_G3FAX), 0);
  const std::string path = ModemPath(call_[1]);
  ASSERT_FALSE(path.empty());
  corvane::test::ModemDriver modem(path);
  ASSERT_NE(modem.Reply("AT+FCLASS=1\r").find("OK"), std::string::npos);
  modem.Send("ATA\r");
  EXPECT_TRUE(WaitUntil([&] { return Count(LINE_MONITORMEDIA, LINEMEDIAMODE_G3FAX) >= 1; }, 8s));
}

TEST_F(ConnectedCall, ModemsOfBothLinesExchangeAFrameAndHangUpEndsTheCarrier) {
  corvane::test::ModemDriver a(ModemPath(call_[0])), b(ModemPath(call_[1]));
  for (auto* d : {&a, &b}) {
    ASSERT_NE(d->Reply("ATE0\r").find("OK"), std::string::npos);
    ASSERT_EQ(d->Reply("AT+FCLASS=1\r"), "\r\nOK\r\n");
  }
  // On a connected call the modems dial and answer without a number.
  a.Send("ATD\r");
  ASSERT_NE(b.Reply("ATA\r", 10s).find("CONNECT"), std::string::npos);
  ASSERT_NE(a.ReadUntil("CONNECT\r\n", 10s).find("CONNECT"), std::string::npos);
  b.Send(std::string("\xFF\x03\x40", 3) + "\x10\x03");  // CSI, not final
  EXPECT_NE(b.ReadUntil("CONNECT\r\n", 5s).find("CONNECT"), std::string::npos);
  std::string frame = a.ReadUntil("\x10\x03", 5s);
  EXPECT_EQ(frame.substr(0, 3), std::string("\xFF\x03\x40", 3));
  EXPECT_NE(a.ReadUntil("OK\r\n", 5s).find("OK"), std::string::npos);
  // The far end hangs up while A waits for the next frame.
  a.Send("AT+FRH=3\r");
  corvane::test::Spin(200ms);
  ASSERT_GT(lineDrop(call_[1], nullptr, 0), 0);
  call_[1] = 0;
  EXPECT_NE(a.ReadUntil("NO CARRIER\r\n", 10s).find("NO CARRIER"), std::string::npos);
}

// The exchange's noise setting in the registry: every line hears white
// noise of that level (dBm0) on its calls.
class NoisyCall : public ConnectedCall {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Exchange", "Noise", "-30"));
    ConnectedCall::SetUp();
  }
  void TearDown() override {
    ConnectedCall::TearDown();
    core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Exchange");
    Exchange().SetNoise(0);
  }
};

TEST_F(NoisyCall, EveryLineHearsTheExchangesNoise) {
  for (DWORD side : {0u, 1u}) {
    SCOPED_TRACE(side);
    const int out = corvane::test::WaveDevice(0, call_[1 - side], "wave/out"),
              in = corvane::test::WaveDevice(0, call_[side], "wave/in");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    // The far end says nothing: what arrives is the line's noise.
    const auto heard = corvane::test::PlayAndRecord(out, in, std::vector<int16_t>(4000, 0), 1);
    ASSERT_GT(heard.size(), 4000u);
    double power = 0;
    for (size_t i = 1000; i < heard.size(); ++i) power += double(heard[i]) * heard[i];
    const double rms = std::sqrt(power / double(heard.size() - 1000));
    // 0 dBm0 of noise is 6.16 dB below a full-scale square wave.
    const double expected = 32768.0 * std::pow(10.0, (-30 - 6.16) / 20);
    EXPECT_NEAR(rms, expected, expected * 0.2);
  }
}

TEST(CallMedia, CommDataModemGivesAnOpenPortHandle) {
  g_notes.clear();
  HLINEAPP app = 0;
  DWORD devices = 0;
  ASSERT_EQ(lineInitialize(&app, 0, &Callback, "media test", &devices), 0);
  DWORD ver = 0;
  LINEEXTENSIONID ext{};
  ASSERT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010004, 0x00020002, &ver, &ext), 0);
  HLINE line = 0;
  ASSERT_EQ(lineOpen(app, 0, &line, ver, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, nullptr), 0);
  std::vector<uint8_t> buf(512);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = static_cast<DWORD>(buf.size());
  ASSERT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, vs, "comm/datamodem"), 0);
  EXPECT_EQ(vs->dwStringFormat, static_cast<DWORD>(STRINGFORMAT_BINARY));
  corvane::platform::core::HANDLE h;
  std::memcpy(&h, buf.data() + vs->dwStringOffset, sizeof h);
  const std::string path(reinterpret_cast<char*>(buf.data()) + vs->dwStringOffset + sizeof h);
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  // The handle is an open port on the modem.
  corvane::platform::comm::DCB dcb{};
  EXPECT_TRUE(corvane::platform::comm::GetCommState(h, &dcb));
  corvane::platform::core::CloseHandle(h);
  lineClose(line);
  lineShutdown(app);
}

TEST_F(ConnectedCall, VoicePlayedOnOneLineIsRecordedOnTheOther) {
  const int out = corvane::test::WaveDevice(0, call_[0], "wave/out"),
            in = corvane::test::WaveDevice(0, call_[1], "wave/in");
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  const auto recorded = corvane::test::PlayAndRecord(out, in, corvane::test::MakeTone(8000, 1000), 2);
  // A second of tone went out; about a second of it (less the line delay and
  // the start-up) came back at the far end, at the same pitch.
  const auto span = corvane::test::FindTone(recorded.data(), recorded.size());
  ASSERT_GT(span.seconds, 0) << "nothing arrived";
  EXPECT_NEAR(span.seconds, 1.0, 0.1);
  EXPECT_NEAR(span.crossingsPerSecond, 2000, 100) << "two zero crossings per cycle of 1 kHz";
}

// A program that dies in the middle of a page closes its modem port. As a
// modem does when DTR drops, by default that hangs up its call, so the far
// end's modem loses the carrier within moments instead of hearing page
// fill for ever; AT&D0 keeps the call for the next program.
TEST(ExternalPort, ProgramClosingItsPortMidPageHangsUpAsAtAndDSays) {
  namespace media = corvane::platform::tapi::media;
  struct Row {
    const char* setting;  // sent before the call
    bool hangsUp;
    const char* nextReply;  // the next program's AT, after a hang-up
  } rows[] = {
      {"", true, "\r\nOK\r\n"},  // the settings (no echo) stay
      {"AT&D0\r", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting);
    corvane::test::TempDir dir;
    Exchange().SetRingInterval(200);
    media::ExternalPort a("100", dir.File("a")), b("200", dir.File("b"));
    ASSERT_EQ(a.Status(), 0);
    ASSERT_EQ(b.Status(), 0);
    std::vector<std::string> events;
    a.OnEvent = b.OnEvent = [&](const std::string& e) { events.push_back(e); };
    // The two programs' side runs on a thread of its own: the ports need
    // the GUI thread's event loop meanwhile.
    auto sender = std::make_unique<corvane::test::ModemDriver>(dir.File("a"));
    corvane::test::ModemDriver receiver(dir.File("b"));
    std::string trace;
    bool paged = false;
    double secondsToNoCarrier = -1;
    auto script = std::async(std::launch::async, [&] {
      auto expect = [&](const std::string& got, const char* what) {
        trace += got + "|";
        return got.find(what) != std::string::npos;
      };
      for (auto* d : {sender.get(), &receiver})
        if (!expect(d->Reply("ATE0\r"), "OK") || !expect(d->Reply("AT+FCLASS=1\r"), "OK")) return;
      if (*row.setting && !expect(sender->Reply(row.setting), "OK")) return;
      sender->Send("ATD200\r");
      if (!expect(receiver.ReadUntil("RING", 10s), "RING") || !expect(receiver.Reply("ATA\r", 10s), "CONNECT") ||
          !expect(sender->ReadUntil("CONNECT\r\n", 10s), "CONNECT"))
        return;
      receiver.Send(std::string("\xFF\x13\x80\x00\x46\x20", 6) + "\x10\x03");
      if (!expect(receiver.ReadUntil("OK\r\n", 10s), "OK") || !expect(sender->ReadUntil("OK\r\n", 10s), "OK"))
        return;
      // The page starts; the sender dies a second into it, with more of
      // the page written than the modem has taken.
      receiver.Send("AT+FRM=96\r");
      if (!expect(sender->Reply("AT+FTM=96\r", 5s), "CONNECT")) return;
      std::string page;
      for (int r = 0; r < 1400; ++r) page += std::string("\x00\x80\x01\x4d\x9a", 5);
      sender->Send(page);
      if (!expect(receiver.ReadUntil("CONNECT\r\n", 5s), "CONNECT")) return;
      paged = true;
      std::this_thread::sleep_for(1s);
      sender.reset();
      const auto closed = std::chrono::steady_clock::now();
      if (receiver.ReadUntil("NO CARRIER\r\n", row.hangsUp ? 15s : 3s).find("NO CARRIER") == std::string::npos)
        return;
      secondsToNoCarrier = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    });
    ASSERT_TRUE(WaitUntil([&] { return script.wait_for(0s) == std::future_status::ready; }, 60s));
    ASSERT_TRUE(paged) << trace;
    auto seen = [&](const char* e) { return std::count(events.begin(), events.end(), e); };
    if (!row.hangsUp) {
      EXPECT_LT(secondsToNoCarrier, 0) << "the call ended";
      EXPECT_EQ(seen("100: port closed"), 0);
      EXPECT_EQ(seen("200: far end hung up"), 0);
      continue;
    }
    ASSERT_GE(secondsToNoCarrier, 0) << trace;
    EXPECT_LT(secondsToNoCarrier, 3.0);
    EXPECT_TRUE(WaitUntil([&] { return seen("200: idle") == 1; }, 5s));
    for (const char* e : {"100: port closed", "100: hanging up", "200: far end hung up"}) EXPECT_EQ(seen(e), 1) << e;
    // The next program finds nothing the modem said before and nothing the
    // dead program wrote.
    corvane::test::ModemDriver next(dir.File("a"));
    std::string reply;
    auto again = std::async(std::launch::async, [&] { reply = next.Reply("AT\r"); });
    ASSERT_TRUE(WaitUntil([&] { return again.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(reply, row.nextReply);
  }
}

// Two reference fax terminals as parties on exchange lines: one calls the
// other and sends a page; both tell the end of the procedure, and the
// answering one hangs up after the caller did.
TEST(TerminalLine, OneCallsTheOtherAndSendsAPage) {
  namespace media = corvane::platform::tapi::media;
  if (!corvane::test::HaveProgram("convert")) GTEST_FAIL() << "ImageMagick's convert is needed to make the page";
  corvane::test::TempDir dir;
  const std::string page = dir.File("page.tif"), got = dir.File("got.tif");
  ASSERT_TRUE(corvane::test::WriteBarPage(page));
  Exchange().SetRingInterval(200);
  media::TerminalLine tx({"100", true, page, "200"}), rx({"200", false, got, ""});
  ASSERT_EQ(tx.Status(), 0);
  ASSERT_EQ(rx.Status(), 0);
  std::vector<std::string> events;
  tx.OnEvent = rx.OnEvent = [&](const std::string& e) { events.push_back(e.substr(0, e.find(" at "))); };
  ASSERT_TRUE(tx.Call());
  EXPECT_FALSE(tx.Call()) << "a second call while the first is under way";
  EXPECT_FALSE(rx.Call()) << "a receiving terminal calls nobody";
  ASSERT_TRUE(WaitUntil([&] { return tx.Finished() == 1 && rx.Finished() == 1; }, 60s));
  EXPECT_TRUE(WaitUntil([&] { return std::count(events.begin(), events.end(), "200: idle") == 1; }, 10s));
  EXPECT_EQ(tx.LastOutcome().code, 0) << tx.LastOutcome().text;
  EXPECT_EQ(rx.LastOutcome().code, 0) << rx.LastOutcome().text;
  EXPECT_EQ(rx.LastOutcome().pagesReceived, 1);
  // Each line's events in order (the two lines' interleave as they may).
  auto of = [&](const std::string& line) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind(line + ": ", 0) == 0) out.push_back(e.substr(line.size() + 2));
    return out;
  };
  EXPECT_EQ(of("100"), (std::vector<std::string>{"calling 200", "connected", "fax done: 0 (OK), 1 pages sent", "idle"}));
  EXPECT_EQ(of("200"), (std::vector<std::string>{"answering", "connected", "fax done: 0 (OK), 1 pages received",
                                                 "idle"}));
  std::string info;
  ASSERT_EQ(corvane::test::RunCommand("tiffinfo '" + got + "' 2>/dev/null", &info), 0);
  EXPECT_NE(info.find("Image Width: 1728 Image Length: 200"), std::string::npos) << info;
}
