// Faxes on AT modem lines with ZtFax, against efax on one of the
// exchange's modem ports and against the corvane tool in another process.
// The line places or answers the call; the fax then drives the modem with
// its own ATD or ATA on the modem's handle.
#include "AtModemFixture.h"

#include "EfaxPeer.h"

#include <corvane/fax/UnitZtFax.h>

#include <signal.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane::test::atmodem;
using namespace corvane::test::fax;
using corvane::fax::fsFaxDone;
using corvane::fax::fsReceivePageDone;
using corvane::fax::fsSendPageDone;
using corvane::test::ReadFileBytes;
using corvane::test::WaitUntil;
namespace efax = corvane::test::efax;

namespace {

// The line dials the number and, once connected, its fax sends the file's
// first page; the call is hung up after the fax. log() tells about the peer.
void SendPage(Station& tx, const std::string& number, const std::string& file,
              const std::function<std::string()>& log) {
  ASSERT_EQ(tx.phone.DialNumber(number), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.phone.IsConnected(); }, 10s)) << log();
  ASSERT_EQ(tx.fax.FaxSend(file, 1, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done(); }, 90s)) << ToString(tx.rec.events) << log();
  EXPECT_EQ(tx.rec.DoneParam(), 0) << ToString(tx.rec.events) << log();
  EXPECT_EQ(tx.phone.Hangup(), 0);
}

// The line answers the call that rings and its fax receives into file.
void ReceivePages(Station& rx, const std::string& file, const std::function<std::string()>& log) {
  ASSERT_TRUE(WaitUntil([&] { return rx.Saw(corvane::telephony::lsOffering); }, 10s)) << log();
  ASSERT_EQ(rx.phone.Answer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.phone.IsConnected(); }, 10s)) << log();
  ASSERT_EQ(rx.fax.FaxReceive(file), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.rec.Done(); }, 90s)) << ToString(rx.rec.events) << log();
  EXPECT_EQ(rx.rec.DoneParam(), 0) << ToString(rx.rec.events) << log();
}

// A registry file for a corvane process whose one AT modem is on port.
std::string ModemRegistry(const corvane::test::TempDir& dir, const std::string& name, const std::string& port) {
  const std::string path = dir.File(name);
  std::string text =
      "[hkey_local_machine]\n__key__=1\nsoftware\\__key__=1\nsoftware\\corvane\\__key__=1\n"
      "software\\corvane\\modems\\__key__=1\nsoftware\\corvane\\modems\\1\\__key__=1\n"
      "software\\corvane\\modems\\1\\port=" +
      port + "\n";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return path;
}

// efax on the exchange's line 300, a modem port.
class AtModemEfaxTest : public AtModemTest {
 protected:
  void SetUp() override {
    AtModemTest::SetUp();
    ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
    port300 = std::make_unique<media::ExternalPort>("300", dir.File("modem300"));
    ASSERT_EQ(port300->Status(), 0);
  }
  void TearDown() override {
    if (efaxPid > 0) {
      kill(efaxPid, SIGKILL);
      efax::Wait(efaxPid, 5s);
    }
    port300.reset();
    AtModemTest::TearDown();
  }
  void StartEfax(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"efax", "-d", dir.File("modem300"), "-o1", "-v", "ewinh", "-l", "+1 555 0300"};
    argv.insert(argv.end(), args.begin(), args.end());
    efaxPid = efax::Spawn(argv, dir.File("efax.log"));
    ASSERT_GT(efaxPid, 0);
  }
  int EfaxStatus(std::chrono::seconds limit) {
    const int status = efax::Wait(efaxPid, limit, true);
    efaxPid = -1;
    return status;
  }
  std::string Log() const { return ReadFileBytes(dir.File("efax.log")); }

  std::unique_ptr<media::ExternalPort> port300;
  pid_t efaxPid = -1;
};

TEST_F(AtModemEfaxTest, FaxFromAModemLineToEfax) {
  auto sent = WriteFaxFile(dir.File("page.tif"), {{160, true}});
  StartEfax({"-iS0=1", "-w", "-r", dir.File("rx")});
  corvane::test::Spin(1500ms);  // efax sets its modem up
  Station tx(kModemA);
  ASSERT_NO_FATAL_FAILURE(SendPage(tx, "300", dir.File("page.tif"), [this] { return Log(); }));
  EXPECT_EQ(EfaxStatus(20s), 0) << Log();
  auto got = ReadPages(dir.File("rx.001"));
  ASSERT_EQ(got.size(), 1u) << Log();
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}

TEST_F(AtModemEfaxTest, FaxFromEfaxToAModemLine) {
  auto sent = WriteFaxFile(dir.File("p1.tif"), {{160, true}});
  Station rx(kModemB);
  StartEfax({"-h", "CORVANE TEST PAGE %d OF %d", "-t", "200", dir.File("p1.tif")});
  ASSERT_NO_FATAL_FAILURE(ReceivePages(rx, dir.File("in.tif"), [this] { return Log(); }));
  EXPECT_EQ(EfaxStatus(20s), 0) << Log();
  EXPECT_EQ(rx.phone.Hangup(), 0);
  auto got = ReadPages(dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(efax::SameBelowHeader(*sent[0], *got[0], 64, 48));
}

// The far end goes away in the middle of the second page (its modem is
// pulled out of the exchange, which drops the call): the fax ends with an
// error, the first page is kept, and the call ends.
TEST_F(AtModemEfaxTest, FarEndGoneMidFaxKeepsThePagesBefore) {
  auto sent = WriteFaxFile(dir.File("p1.tif"), {{160, true}});
  WriteFaxFile(dir.File("p2.tif"), {{2000, true}});
  Station rx(kModemB);
  StartEfax({"-t", "200", dir.File("p1.tif"), dir.File("p2.tif")});
  ASSERT_TRUE(WaitUntil([&] { return rx.Saw(corvane::telephony::lsOffering); }, 10s)) << Log();
  ASSERT_EQ(rx.phone.Answer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.phone.IsConnected(); }, 10s)) << Log();
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("in.tif")), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.rec.Of(corvane::fax::fsReceivePageBegin).size() == 2; }, 60s))
      << ToString(rx.rec.events) << Log();
  corvane::test::Spin(1s);
  port300.reset();
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return rx.rec.Done(); }, 30s)) << ToString(rx.rec.events);
  EXPECT_LT(std::chrono::steady_clock::now() - gone, 30s);
  EXPECT_NE(rx.rec.DoneParam(), 0) << ToString(rx.rec.events);
  // The line sees the far end's hang-up although the fax holds the
  // modem's data stream, as on the exchange's own lines.
  EXPECT_TRUE(WaitUntil([&] { return rx.Saw(corvane::telephony::lsRemotePartyDisconnected); }, 5s));
  EXPECT_EQ(rx.phone.Hangup(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !rx.phone.IsConnected(); }, 10s));
  auto got = ReadPages(dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(efax::SameBelowHeader(*sent[0], *got[0], 64, 48));
}

// The tool as a user runs it: `corvane fax send --line 2` in another
// process, whose line 2 is an AT modem (its registry lists it), the modem
// on this exchange's line 500, to efax on line 300.
TEST_F(AtModemEfaxTest, FaxFromTheToolOnAModemLineToEfax) {
  auto sent = WriteFaxFile(dir.File("page.tif"), {{160, true}});
  media::ExternalPort port500("500", dir.File("toolmodem"));
  ASSERT_EQ(port500.Status(), 0);
  StartEfax({"-iS0=1", "-w", "-r", dir.File("rx")});
  corvane::test::Spin(1500ms);  // efax sets its modem up
  const std::string registry = ModemRegistry(dir, "tool.ini", dir.File("toolmodem"));
  const pid_t tool = efax::Spawn({"env", "CORVANE_REGISTRY=" + registry, CORVANE_TOOL, "fax", "send",
                                  dir.File("page.tif"), "--line", "2", "--to", "300"},
                                 dir.File("tool.log"));
  ASSERT_GT(tool, 0);
  const int status = efax::Wait(tool, 90s, true);
  const std::string toolLog = ReadFileBytes(dir.File("tool.log"));
  EXPECT_EQ(status, 0) << toolLog << Log();
  EXPECT_NE(toolLog.find("fax complete: 1 page"), std::string::npos) << toolLog;
  EXPECT_EQ(EfaxStatus(20s), 0) << Log();
  auto got = ReadPages(dir.File("rx.001"));
  ASSERT_EQ(got.size(), 1u) << toolLog << Log();
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}

// The corvane tool in another process, with its own exchange: its line
// 700 is a modem port, which is this process's AT modem line.
class AtModemToolTest : public AtModemTest {
 protected:
  void SetUp() override {
    AtModemTest::SetUp();
    port100.reset();
    port200.reset();
    ASSERT_FALSE(TapiRunning());
    std::vector<AtModemLineConfig> modems(1);
    modems[0].port = dir.File("outside");
    ASSERT_TRUE(AtModems().Configure(modems));
  }
  void TearDown() override {
    for (pid_t pid : {tool, exchange})
      if (pid > 0) {
        kill(pid, SIGKILL);
        efax::Wait(pid, 5s);
      }
    AtModemTest::TearDown();
  }
  void StartTool(std::vector<std::string> args) {
    args.insert(args.begin(), CORVANE_TOOL);
    args.insert(args.end(), {"--external", "700=" + dir.File("outside")});
    tool = efax::Spawn(args, dir.File("tool.log"));
    ASSERT_GT(tool, 0);
    struct stat st {};
    ASSERT_TRUE(WaitUntil([&] { return lstat(dir.File("outside").c_str(), &st) == 0; }, 5s)) << Log();
  }
  int ToolStatus(std::chrono::seconds limit) {
    const int status = efax::Wait(tool, limit, true);
    tool = -1;
    return status;
  }
  std::string Log() const { return ReadFileBytes(dir.File("tool.log")); }
  pid_t tool = -1, exchange = -1;
};

// Three processes: this one's AT modem line and the tool's, both modems
// of an exchange in a third (which outlives the receiving tool, as a
// telephone network outlives its callers).
TEST_F(AtModemToolTest, FaxFromAModemLineToTheToolOnAModemLine) {
  auto sent = WriteFaxFile(dir.File("page.tif"), {{160, true}});
  exchange = efax::Spawn({CORVANE_TOOL, "exchange", "--line", "700=" + dir.File("outside"), "--line",
                          "800=" + dir.File("inbox")},
                         dir.File("exchange.log"));
  ASSERT_GT(exchange, 0);
  struct stat st {};
  ASSERT_TRUE(WaitUntil([&] { return lstat(dir.File("inbox").c_str(), &st) == 0; }, 5s));
  // The receiving tool's registry lists its modem.
  const std::string registry = ModemRegistry(dir, "receiver.ini", dir.File("inbox"));
  tool = efax::Spawn({"env", "CORVANE_REGISTRY=" + registry, CORVANE_TOOL, "fax", "receive", dir.File("got.tif"),
                      "--line", "2", "--timeout", "60"},
                     dir.File("tool.log"));
  ASSERT_GT(tool, 0);
  Station tx(kExchangeLines);
  ASSERT_TRUE(WaitUntil([&] { return AtModems().Ready(0) && Log().find("waiting for a call") != std::string::npos; }, 10s))
      << Log();
  ASSERT_NO_FATAL_FAILURE(SendPage(tx, "800", dir.File("page.tif"), [this] { return Log(); }));
  EXPECT_EQ(ToolStatus(20s), 0) << Log();
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 1u) << Log();
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}

TEST_F(AtModemToolTest, FaxFromTheToolInAnotherProcessToAModemLine) {
  auto sent = WriteFaxFile(dir.File("page.tif"), {{160, true}});
  Station rx(kExchangeLines);
  StartTool({"fax", "send", dir.File("page.tif"), "--to", "700", "--dial-delay", "1"});
  ASSERT_NO_FATAL_FAILURE(ReceivePages(rx, dir.File("got.tif"), [this] { return Log(); }));
  EXPECT_EQ(ToolStatus(20s), 0) << Log();
  EXPECT_EQ(rx.phone.Hangup(), 0);
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}

}  // namespace
