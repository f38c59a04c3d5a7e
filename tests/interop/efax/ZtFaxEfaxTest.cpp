// ZtFax against efax, a page each way (the tool tests send two pages of
// mixed resolutions): ZtFax on line 100 of this process's exchange, efax on
// an external modem port of line 200. Pages are compared row by row with
// what was sent.
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "TestSupport.h"

#include <corvane/platform/tapi/media/CallMedia.h>
#include <corvane/platform/tapi/media/ExternalPort.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using namespace corvane::test::fax;
using namespace corvane::fax;
using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::WaitUntil;
namespace efax = corvane::test::efax;
namespace media = corvane::platform::tapi::media;

namespace {

// ZtFax on line 100 and efax on an external port of line 200.
struct EfaxCall {
  TempDir dir;
  Station ours{0};
  std::unique_ptr<media::ExternalPort> port;
  pid_t efax = -1;

  EfaxCall() {
    corvane::platform::tapi::Exchange().SetRingInterval(500);
    ours.phone.SetMediaMode(corvane::telephony::mmData);  // a call that a modem answers
    port = std::make_unique<media::ExternalPort>("200", dir.File("modem"));
  }
  ~EfaxCall() {
    ours.fax.FaxStop();
    if (efax > 0) {
      kill(efax, SIGKILL);
      efax::Wait(efax, 5s);
    }
  }
  std::string Log() const { return ReadFileBytes(dir.File("efax.log")); }
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"efax", "-d", dir.File("modem"), "-o1", "-v", "ewinh"};
    argv.insert(argv.end(), args.begin(), args.end());
    efax = efax::Spawn(argv, dir.File("efax.log"));
  }
  // efax's exit status once ZtFax is done (-1 when efax did not end).
  int Finish(std::chrono::seconds limit) {
    const bool done = WaitUntil([&] { return ours.rec.Done(); }, limit);
    const int status = efax::Wait(efax, done ? 20s : 1s, true);
    efax = -1;
    return status;
  }
};

}  // namespace

TEST(ZtFaxEfax, SendsAPageToEfax) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  EfaxCall call;
  ASSERT_EQ(call.port->Status(), 0);
  auto sent = WriteFaxFile(call.dir.File("one.tif"), {{160, true}});
  // efax answers on the first ring (auto-answer) and keeps each page in a file.
  call.Start({"-iS0=1", "-w", "-l", "+1 555 0200", "-r", call.dir.File("rx")});
  corvane::test::Spin(1500ms);  // efax sets its modem up
  call.ours.fax.SetFaxID("ZTFAX 100");
  ASSERT_EQ(call.ours.phone.DialNumber("200"), 0);
  ASSERT_TRUE(WaitUntil([&] { return call.ours.phone.IsConnected(); }, 10s)) << call.Log();
  ASSERT_EQ(call.ours.fax.FaxSend(call.dir.File("one.tif"), 1, -1), 0);
  EXPECT_EQ(call.Finish(90s), 0) << call.Log();
  EXPECT_EQ(call.ours.rec.DoneParam(), 0) << ToString(call.ours.rec.events) << call.Log();
  EXPECT_EQ(call.ours.rec.Of(fsRemoteFaxID).front(), (Event{fsRemoteFaxID, 0, "+1 555 0200"}));
  EXPECT_EQ(call.ours.rec.Of(fsSendPageDone).size(), 1u);
  EXPECT_NE(call.Log().find("ZTFAX 100"), std::string::npos) << call.Log();
  auto got = ReadPages(call.dir.File("rx.001"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GT(got[0]->YDotsPerInch(), 150);
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1)
      << sent[0]->GetHeight() << " rows sent, " << got[0]->GetHeight() << " received";
  EXPECT_FALSE(efax::Exists(call.dir.File("rx.002")));
}

TEST(ZtFaxEfax, ReceivesAPageFromEfax) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  EfaxCall call;
  ASSERT_EQ(call.port->Status(), 0);
  auto sent = WriteFaxFile(call.dir.File("p1.tif"), {{160, true}});
  call.ours.fax.SetFaxID("ZTFAX 100");
  call.Start({"-l", "+1 555 0200", "-h", "CORVANE TEST PAGE %d OF %d", "-t", "100", call.dir.File("p1.tif")});
  ASSERT_TRUE(WaitUntil([&] { return call.ours.Saw(corvane::telephony::lsOffering); }, 10s)) << call.Log();
  ASSERT_EQ(call.ours.phone.Answer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return call.ours.phone.IsConnected(); }, 10s)) << call.Log();
  ASSERT_EQ(call.ours.fax.FaxReceive(call.dir.File("in.tif")), 0);
  EXPECT_EQ(call.Finish(90s), 0) << call.Log();
  EXPECT_EQ(call.ours.rec.DoneParam(), 0) << ToString(call.ours.rec.events) << call.Log();
  EXPECT_EQ(call.ours.rec.Of(fsRemoteFaxID).front(), (Event{fsRemoteFaxID, 0, "+1 555 0200"}));
  EXPECT_NE(call.Log().find("ZTFAX 100"), std::string::npos) << call.Log();
  auto got = ReadPages(call.dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->YDotsPerInch(), 200);
  int shift = -1;
  EXPECT_TRUE(efax::SameBelowHeader(*sent[0], *got[0], 64, 48, &shift))
      << sent[0]->GetHeight() << " rows sent, " << got[0]->GetHeight() << " received";
  // The header line is there, above the page.
  EXPECT_GT(shift, 8);
}

// efax killed during page 2: the exchange takes its port's closing for a
// hang-up and drops the call, and the receiver ends within 15 s (at once,
// with 500), page 1 kept and its events raised. Were the call kept, only
// fill would come once the modem had sent what efax had handed it, and
// the receiver would give up with 301 5 s after the last page line (the
// scripted-modem tests show that limit).
TEST(ZtFaxEfax, SenderKilledMidPageEndsTheReceiverWithPageOneKept) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  EfaxCall call;
  ASSERT_EQ(call.port->Status(), 0);
  auto sent = WriteFaxFile(call.dir.File("p1.tif"), {{100, true}});
  WriteFaxFile(call.dir.File("p2.tif"), {{2000, true, true}});  // some 50 s of page data
  call.Start({"-l", "+1 555 0200", "-t", "100", call.dir.File("p1.tif"), call.dir.File("p2.tif")});
  ASSERT_TRUE(WaitUntil([&] { return call.ours.Saw(corvane::telephony::lsOffering); }, 10s)) << call.Log();
  ASSERT_EQ(call.ours.phone.Answer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return call.ours.phone.IsConnected(); }, 10s)) << call.Log();
  ASSERT_EQ(call.ours.fax.FaxReceive(call.dir.File("in.tif")), 0);
  ASSERT_TRUE(WaitUntil([&] { return call.ours.rec.Of(fsReceivePageBegin).size() == 2; }, 60s))
      << ToString(call.ours.rec.events) << call.Log();
  corvane::test::Spin(2s);
  ASSERT_EQ(kill(call.efax, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return call.ours.rec.Done(); }, 40s)) << ToString(call.ours.rec.events);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_LT(ended - killed, 15s);
  std::printf("[ info ] the receiver ended %.1f s after the kill\n", std::chrono::duration<double>(ended - killed).count());
  EXPECT_EQ(call.ours.rec.DoneParam(), 1);
  const auto errors = call.ours.rec.Errors();
  ASSERT_EQ(errors.size(), 1u) << ToString(call.ours.rec.events);
  EXPECT_TRUE(errors[0] == 301 || errors[0] == 500) << errors[0];
  EXPECT_EQ(call.ours.rec.Of(fsReceivePageDone), (std::vector<Event>{{fsReceivePageDone, 1, ""}}));
  auto got = ReadPages(call.dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(efax::SameBelowHeader(*sent[0], *got[0], 64, 48));
}
