// corvane phone dial and corvane phone answer, with the far end an
// external modem port driven by the test.
#include "ModemDriver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using corvane::test::ModemDriver;

namespace {
// The tool runs on a thread of its own while the test plays the far end.
class ToolRun {
 public:
  explicit ToolRun(const std::string& args)
      : thread_([this, args] { status_ = corvane::test::RunCommand("timeout 30 " + std::string(CORVANE_TOOL) + " " + args + " 2>&1", &out_); }) {}
  ~ToolRun() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the tool's end; its output.
  std::string Finish() {
    thread_.join();
    return out_;
  }
  int Status() const { return status_; }

 private:
  std::string out_;
  int status_ = -1;
  std::thread thread_;
};

bool WaitForPath(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = out.find(l + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << l << "\" in:\n" << out;
    at = found + l.size();
  }
}
}  // namespace

// On a line of the exchange (200), and on one it gets for the port (300).
TEST(PhoneTool, DialConnectsToTheModemThatAnswersAndHangsUpAfterTheTimeGiven) {
  for (const std::string number : {"200", "300"}) {
    SCOPED_TRACE(number);
    corvane::test::TempDir dir;
    const std::string modem = dir.File("modem");
    ToolRun tool("phone dial " + number + " --media data --hangup-after 1 --ring-ms 150 --port " + number + "=" + modem);
    ASSERT_TRUE(WaitForPath(modem));
    ModemDriver far(modem);
    ASSERT_TRUE(far.Ok());
    ASSERT_EQ(far.ReadUntil("RING", 5s).rfind("TIMEOUT", 0), std::string::npos);
    far.Send("ATA\r");
    const std::string out = tool.Finish();
    EXPECT_EQ(tool.Status(), 0) << out;
    ExpectInOrder(out, {"line 0: Exchange line 100", "lsDialing -1", "lsProceeding -1", "lsConnected -1",
                        "lsWaitingDisconnection 0", "lsDisconnected -1"});
  }
}

TEST(PhoneTool, AnswerWaitsForTheRingsAndShowsTheCallerId) {
  corvane::test::TempDir dir;
  const std::string modem = dir.File("modem");
  ToolRun tool("phone answer --rings 2 --hangup-after 1 --ring-ms 150 --port 200=" + modem);
  ASSERT_TRUE(WaitForPath(modem));
  std::this_thread::sleep_for(300ms);  // the phone's line is open
  ModemDriver far(modem);
  far.Send("ATD100\r");
  const std::string out = tool.Finish();
  EXPECT_EQ(tool.Status(), 0) << out;
  ExpectInOrder(out, {"waiting for a call", "lsOffering -1", "caller ID: 200 Exchange line 200", "lsRing 1",
                      "lsRing 2", "lsConnected -1", "lsDisconnected -1"});
  EXPECT_EQ(out.find("lsRing 3"), std::string::npos);
}

TEST(PhoneTool, MalformedNumberIsReportedWithItsText) {
  std::string out;
  EXPECT_NE(corvane::test::RunCommand(std::string(CORVANE_TOOL) + " phone dial 12x 2>&1", &out), 0);
  EXPECT_NE(out.find("error 155: Invalid dial number.\n"), std::string::npos) << out;
  EXPECT_EQ(corvane::test::RunCommand(std::string(CORVANE_TOOL) + " phone ring 2>&1", &out), 2);
}

TEST(PhoneTool, LineThatIsNotThereSaysSo) {
  std::string out;
  EXPECT_EQ(corvane::test::RunCommand(std::string(CORVANE_TOOL) + " phone answer --line 7 2>&1", &out), 1);
  EXPECT_EQ(out, "corvane phone: line 7: error 102: Bad line device ID.\n");
}
