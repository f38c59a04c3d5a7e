// ZtFax against spandsp's T.30 terminal on a call of the media engine:
// pages both ways, compared row by row with what was sent.
#include "FaxFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace std::chrono_literals;
using namespace corvane::test::fax;
using namespace corvane::fax;
using corvane::platform::tapi::media::FaxTerminal;
namespace fax = corvane::test::fax;

namespace {

// The terminal keeps the blanks that pad an identification to 20 bytes.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ZtFax on line 100 (device 0); the terminal on line 200 (device 1), whose
// phone only places or answers the call.
struct TerminalCall {
  Station ours{0}, theirs{1};
  std::shared_ptr<FaxTerminal> terminal;
  ZtFax& fax = ours.fax;
  Recorder& rec = ours.rec;

  explicit TerminalCall(const FaxTerminal::Options& o) : terminal(std::make_shared<FaxTerminal>(o)) {
    PutOnLine(1, terminal);
  }
  ~TerminalCall() {
    fax.FaxStop();
    PutOnLine(1, nullptr);
  }
  // The call placed by the side that sends.
  bool Connect(bool TerminalCalls) {
    return TerminalCalls ? fax::Connect(theirs, ours, "100") : fax::Connect(ours, theirs, "200");
  }
  // Both ends finished (the terminal a moment after our last frame).
  bool Run(std::chrono::seconds limit = 60s) {
    const bool done = corvane::test::WaitUntil([&] { return rec.Done(); }, limit);
    corvane::test::WaitUntil([&] { return terminal->Done(); }, 10s);
    return done;
  }
};

void ExpectSamePages(const std::vector<std::unique_ptr<corvane::tiff::TFaxGraphic>>& sent, const std::string& file) {
  auto got = ReadPages(file);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    // 7.7 lines/mm is 196 dpi in the terminal's files, 200 in ours.
    EXPECT_EQ(got[i]->YDotsPerInch() > 150, sent[i]->YDotsPerInch() > 150) << "page " << i + 1;
    EXPECT_EQ(FirstDifferentRow(*sent[i], *got[i]), -1) << "page " << i + 1;
  }
}

}  // namespace

struct RateCase {
  int modems;
  const char* rate;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate; }

class ZtFaxToTerminal : public ::testing::TestWithParam<RateCase> {};

TEST_P(ZtFaxToTerminal, SendsAPageAtTheBestRateTheDisOffers) {
  corvane::test::TempDir dir;
  auto sent = WriteFaxFile(dir.File("one.tif"), {{250, true}});
  FaxTerminal::Options o;
  o.calling = false;
  o.receiveFile = dir.File("got.tif");
  o.modems = GetParam().modems;
  TerminalCall call(o);
  ASSERT_TRUE(call.Connect(false));
  call.fax.SetFaxID("+41 555 1234");
  ASSERT_EQ(call.fax.FaxSend(dir.File("one.tif"), 1, -1), 0);
  ASSERT_TRUE(call.Run()) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.DoneParam(), 0) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.Of(fsBPSRate), (std::vector<Event>{{fsBPSRate, 0, GetParam().rate}}));
  EXPECT_EQ(call.rec.Of(fsRemoteFaxID), (std::vector<Event>{{fsRemoteFaxID, 0, "CORVANE REF"}}));
  auto r = call.terminal->Outcome();
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.pagesReceived, 1);
  EXPECT_EQ(Trimmed(r.remoteIdent), "+41 555 1234");
  EXPECT_EQ(std::to_string(r.bitRate), GetParam().rate);
  ExpectSamePages(sent, dir.File("got.tif"));
}

INSTANTIATE_TEST_SUITE_P(Rates, ZtFaxToTerminal,
                         ::testing::Values(RateCase{FaxTerminal::modemV27ter, "4800"},
                                           RateCase{FaxTerminal::modemV27ter | FaxTerminal::modemV29, "9600"},
                                           RateCase{FaxTerminal::modemV27ter | FaxTerminal::modemV29 |
                                                        FaxTerminal::modemV17,
                                                    "14400"}),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string("Bps") + i.param.rate; });

TEST(TerminalToZtFax, ReceivesAPage) {
  corvane::test::TempDir dir;
  auto sent = WriteFaxFile(dir.File("one.tif"), {{250, true}});
  FaxTerminal::Options o;
  o.calling = true;
  o.sendFile = dir.File("one.tif");
  o.ident = "REF SENDER";
  TerminalCall call(o);
  ASSERT_TRUE(call.Connect(true));
  call.fax.SetFaxID("RECEIVER 1");
  ASSERT_EQ(call.fax.FaxReceive(dir.File("in.tif")), 0);
  ASSERT_TRUE(call.Run()) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.DoneParam(), 0) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.Of(fsRemoteFaxID), (std::vector<Event>{{fsRemoteFaxID, 0, "REF SENDER"}}));
  auto r = call.terminal->Outcome();
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.pagesSent, 1);
  EXPECT_EQ(Trimmed(r.remoteIdent), "RECEIVER 1");
  ExpectSamePages(sent, dir.File("in.tif"));
}

TEST(ZtFaxToTerminal, ThreePagesWithMixedResolutions) {
  corvane::test::TempDir dir;
  auto sent = WriteFaxFile(dir.File("three.tif"), {{150, true}, {120, false}, {150, true}});
  FaxTerminal::Options o;
  o.calling = false;
  o.receiveFile = dir.File("got.tif");
  TerminalCall call(o);
  ASSERT_TRUE(call.Connect(false));
  ASSERT_EQ(call.fax.FaxSend(dir.File("three.tif"), 1, -1), 0);
  ASSERT_TRUE(call.Run(90s)) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.DoneParam(), 0) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.Of(fsSendPageDone).size(), 3u);
  auto r = call.terminal->Outcome();
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.pagesReceived, 3);
  ExpectSamePages(sent, dir.File("got.tif"));
}

TEST(TerminalToZtFax, ReceivesThreePagesWithMixedResolutions) {
  corvane::test::TempDir dir;
  auto sent = WriteFaxFile(dir.File("three.tif"), {{150, false}, {150, true}, {120, true}});
  FaxTerminal::Options o;
  o.calling = true;
  o.sendFile = dir.File("three.tif");
  TerminalCall call(o);
  ASSERT_TRUE(call.Connect(true));
  ASSERT_EQ(call.fax.FaxReceive(dir.File("in.tif")), 0);
  ASSERT_TRUE(call.Run(90s)) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.DoneParam(), 0) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.Of(fsReceivePageDone),
            (std::vector<Event>{{fsReceivePageDone, 1, ""}, {fsReceivePageDone, 2, ""}, {fsReceivePageDone, 3, ""}}));
  EXPECT_EQ(call.terminal->Outcome().pagesSent, 3);
  ExpectSamePages(sent, dir.File("in.tif"));
}

// The sending terminal's line hangs up while the first page arrives: the
// port notices the ended call (500) and no file is left behind.
TEST(TerminalToZtFax, RemoteHangUpMidPageEndsWith500) {
  corvane::test::TempDir dir;
  WriteFaxFile(dir.File("one.tif"), {{600, true}});
  FaxTerminal::Options o;
  o.calling = true;
  o.sendFile = dir.File("one.tif");
  TerminalCall call(o);
  ASSERT_TRUE(call.Connect(true));
  ASSERT_EQ(call.fax.FaxReceive(dir.File("in.tif")), 0);
  ASSERT_TRUE(corvane::test::WaitUntil([&] { return !call.rec.Of(fsReceivePageBegin).empty(); }, 40s))
      << ToString(call.rec.events);
  ASSERT_EQ(call.theirs.phone.Hangup(), 0);
  ASSERT_TRUE(corvane::test::WaitUntil([&] { return call.rec.Done(); }, 20s)) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.Errors(), (std::vector<int32_t>{500})) << ToString(call.rec.events);
  EXPECT_EQ(call.rec.DoneParam(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("in.tif")));
}
