// corvane fax send and corvane fax receive as a user runs them, with efax
// on the far end through an external modem port of the tool's exchange.
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::fax::FirstDifferentRow;
using corvane::test::fax::ReadPages;
using corvane::test::fax::WriteFaxFile;
namespace efax = corvane::test::efax;

namespace {

void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = out.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << l << "\" in:\n" << out;
    at = found + l.size();
  }
}

// The tool with an external port at dir/modem, and efax on that port once
// the port is there.
struct ToolAndEfax {
  TempDir dir;
  int tool = -1, efax = -1;
  std::string ToolLog() const { return ReadFileBytes(dir.File("tool.log")); }
  std::string EfaxLog() const { return ReadFileBytes(dir.File("efax.log")); }
  bool Start(std::vector<std::string> toolArgs, const std::vector<std::string>& efaxArgs) {
    toolArgs.insert(toolArgs.begin(), CORVANE_TOOL);
    for (const char* a : {"--external", "300=MODEM", "--ring-ms", "500"}) toolArgs.push_back(a);
    toolArgs[toolArgs.size() - 3] = "300=" + dir.File("modem");
    tool = efax::Spawn(toolArgs, dir.File("tool.log"));
    for (int i = 0; i < 100 && !efax::Exists(dir.File("modem")); ++i) std::this_thread::sleep_for(50ms);
    if (tool <= 0 || !efax::Exists(dir.File("modem"))) return false;
    std::vector<std::string> argv{"efax", "-d", dir.File("modem"), "-o1", "-l", "+1 555 0300", "-v", "ewin"};
    argv.insert(argv.end(), efaxArgs.begin(), efaxArgs.end());
    efax = efax::Spawn(argv, dir.File("efax.log"));
    return efax > 0;
  }
};

}  // namespace

TEST(FaxTool, SendFaxesTwoPagesToEfax) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  ToolAndEfax run;
  auto sent = WriteFaxFile(run.dir.File("two.tif"), {{150, true}, {90, false}});
  ASSERT_TRUE(run.Start({"fax", "send", run.dir.File("two.tif"), "--to", "300", "--id", "ZTFAX 200", "--dial-delay",
                         "1.5"},
                        {"-iS0=1", "-w", "-r", run.dir.File("rx")}));
  const int toolStatus = efax::Wait(run.tool, 90s), efaxStatus = efax::Wait(run.efax, 20s);
  const std::string out = run.ToolLog();
  EXPECT_EQ(toolStatus, 0) << out << run.EfaxLog();
  EXPECT_EQ(efaxStatus, 0) << run.EfaxLog();
  ExpectInOrder(out, {"line 300: external modem on", "line 1: Exchange line 200", "dialling 300 in 1.5 s",
                      "lsConnected -1", "fsInitializing 0", "fsConnecting 0", "fsRemoteFaxID 0 +1 555 0300",
                      "fsWritePageText 1", "fsBPSRate 0 14400", "fsTraining 0", "fsSendPageBegin 1",
                      "page 1 [......", "page 1 [##############################] 100%", "fsSendPageDone 1",
                      "fsSendPageBegin 2", "page 2 [##############################] 100%", "fsSendPageDone 2",
                      "fsFaxDone 0", "fax complete: 2 pages at 14400 bit/s"});
  // efax may drop the call as soon as it has the DCN, before fsFaxDone.
  EXPECT_NE(out.find("lsDisconnected"), std::string::npos) << out;
  EXPECT_NE(run.EfaxLog().find("ZTFAX 200"), std::string::npos) << run.EfaxLog();
  for (int page = 1; page <= 2; ++page) {
    auto got = ReadPages(run.dir.File("rx.00" + std::to_string(page)));
    ASSERT_EQ(got.size(), 1u) << page;
    EXPECT_EQ(FirstDifferentRow(*sent[page - 1], *got[0]), -1) << page;
  }
}

TEST(FaxTool, ReceiveTakesTwoPagesFromEfax) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  ToolAndEfax run;
  auto sent = WriteFaxFile(run.dir.File("p1.tif"), {{150, true}});
  sent.push_back(std::move(WriteFaxFile(run.dir.File("p2.tif"), {{90, false}}).front()));
  ASSERT_TRUE(run.Start({"fax", "receive", run.dir.File("in.tif"), "--id", "ZTFAX 100", "--rings", "2", "--timeout",
                         "60"},
                        {"-t", "100", run.dir.File("p1.tif"), run.dir.File("p2.tif")}));
  const int toolStatus = efax::Wait(run.tool, 90s), efaxStatus = efax::Wait(run.efax, 20s);
  const std::string out = run.ToolLog();
  EXPECT_EQ(toolStatus, 0) << out << run.EfaxLog();
  EXPECT_EQ(efaxStatus, 0) << run.EfaxLog();
  ExpectInOrder(out, {"line 0: Exchange line 100", "waiting for a call (at most 60 s)", "lsOffering", "lsRing 1",
                      "lsRing 2", "lsConnected -1", "fsInitializing 0", "fsConnecting 0",
                      "fsRemoteFaxID 0 +1 555 0300", "fsReceivePageBegin 1", "page 1 [", "fsReceivePageDone 1",
                      "fsReceivePageBegin 2", "fsReceivePageDone 2", "fsFaxDone 0", "fax complete: 2 pages at",
                      "written to " + run.dir.File("in.tif")});
  EXPECT_EQ(out.find("lsRing 3"), std::string::npos) << out;
  EXPECT_NE(run.EfaxLog().find("ZTFAX 100"), std::string::npos) << run.EfaxLog();
  auto got = ReadPages(run.dir.File("in.tif"));
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_TRUE(efax::SameBelowHeader(*sent[i], *got[i], 64, 48)) << "page " << i + 1;
}

TEST(FaxTool, ReceiveWithoutACallEndsAtItsTimeoutAndFails) {
  TempDir dir;
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  const int status = corvane::test::RunCommand(std::string(CORVANE_TOOL) + " fax receive '" + dir.File("in.tif") +
                                                   "' --timeout 1 2>&1",
                                               &out);
  EXPECT_NE(status, 0) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(out.find("no call came in time"), std::string::npos) << out;
  EXPECT_FALSE(efax::Exists(dir.File("in.tif")));
}

// A file that cannot be sent fails at once, before any dialling, with the
// library's error number and text.
TEST(FaxTool, SendRefusesAFileItCannotSendBeforeDialling) {
  TempDir dir;
  corvane::test::WriteFileBytes(dir.File("text.tif"), "not a TIFF file");
  struct Row {
    std::string file, message;
  } rows[] = {
      {dir.File("missing.tif"), "error -97: The filename, directory name or volume label was not found.\n"},
      {dir.File("text.tif"), "error 404: "},
      {dir.File("page.bmp"), "error 401: This operation requires a TIFF file.\n"},
  };
  for (const Row& r : rows) {
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(corvane::test::RunCommand(std::string(CORVANE_TOOL) + " fax send '" + r.file + "' --to 100 2>&1", &out), 1)
        << out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(out.rfind("corvane fax send: " + r.file + ": " + r.message, 0), 0u) << out;
    EXPECT_EQ(out.find("dialling"), std::string::npos) << out;
  }
}

// The far end goes away in the middle of a page: the fax's error in the
// tool's error form on stderr, then the summary line, and exit status 1.
TEST(FaxTool, AFarEndGoneMidPageGivesTheErrorLineThenTheSummary) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  ToolAndEfax run;
  WriteFaxFile(run.dir.File("one.tif"), {{150, true}});
  ASSERT_TRUE(run.Start({"fax", "send", run.dir.File("one.tif"), "--to", "300", "--dial-delay", "1.5"},
                        {"-iS0=1", "-w", "-r", run.dir.File("rx")}));
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (run.ToolLog().find("fsSendPageBegin 1") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ::kill(run.efax, SIGKILL);
  efax::Wait(run.efax, 10s);
  EXPECT_EQ(efax::Wait(run.tool, 60s), 1) << run.ToolLog();
  ExpectInOrder(run.ToolLog(), {"fsSendPageBegin 1", "fsError 500", "fsFaxDone 1",
                                "corvane fax send: " + run.dir.File("one.tif") +
                                    ": error 500: The call connection was closed.\n",
                                "fax failed: 0 pages at 14400 bit/s in ", ", error 500 The call connection was closed."});
}

// A line that never answers: the send gives up after its rings.
TEST(FaxTool, SendGivesUpAfterItsRings) {
  TempDir dir;
  WriteFaxFile(dir.File("one.tif"), {{60, false}});
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  const int status = corvane::test::RunCommand(
      std::string(CORVANE_TOOL) + " fax send '" + dir.File("one.tif") + "' --to 100 --rings 3 --ring-ms 300 2>&1", &out);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 1) << out;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
  ExpectInOrder(out, {"dialling 100", "lsProceeding",
                      "corvane fax send: " + dir.File("one.tif") +
                          ": error 301: Fax Time out: no response was received in the expected time. (no answer after "
                          "3 rings)\n",
                      "lsDisconnected", "fax failed: 0 pages at ? bit/s in", ", error 301 Fax Time out"});
}

TEST(FaxTool, ArgumentErrorsAreReportedBeforeAnyCall) {
  struct Row {
    const char* args;
    const char* message;
  } rows[] = {
      {"fax send a.tif", "--to NUMBER is missing"},
      {"fax send a.tif --to 100 --first 0", "--first needs a whole number of at least 1"},
      {"fax send a.tif --to 100 --first 3 --last 2", "--last is below --first"},
      {"fax send a.tif --to 100 --id 123456789012345678901", "--id has at most 20 characters"},
      {"fax receive a.tif --external 300", "--external wants NUMBER=PATH"},
      {"fax receive a.tif --rings x", "--rings needs a whole number"},
      {"fax fetch a.tif", "usage: corvane fax send FILE.tif --to NUMBER"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(corvane::test::RunCommand(std::string(CORVANE_TOOL) + " " + r.args + " 2>&1", &out), 2) << r.args;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.args << "\n" << out;
  }
}
