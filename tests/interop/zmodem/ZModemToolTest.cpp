// corvane zmodem send|receive as a user runs them.
#include "ZModemPeers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace corvane::test;
using namespace std::chrono_literals;

namespace {
const std::string kTool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";
}

TEST(ZModemTool, SendToReceiveAndExitCodes) {
  auto line = StartLine(LineKind::Cable);
  ASSERT_TRUE(line);
  TempDir src, dst, logs;
  const std::string data = RandomData(200000, 3);
  WriteFileBytes(src.File("a.bin"), data);
  WriteFileBytes(src.File("b.txt"), "hello");
  WriteFileBytes(dst.File("b.txt"), "kept");
  WriteFileBytes(logs.File("recv.out"), "");
  WriteFileBytes(logs.File("send.out"), "");
  ZPeer receiver(kTool, {"zmodem", "receive", "--port", line->PeerEnd(), "--dir", dst.Path(), "--existing", "skip",
                         "--keep-dates", "--wait", "20"},
                 dst.Path(), logs.File("recv.out"));
  Spin(500ms);
  ZPeer sender(kTool, {"zmodem", "send", "--port", line->OurEnd(), src.File("a.bin"), src.File("b.txt")}, src.Path(),
               logs.File("send.out"));
  // b.txt is skipped by the receiver's policy: not every file arrived.
  EXPECT_EQ(sender.Wait(60s), 1) << ReadFileBytes(logs.File("send.out"));
  EXPECT_EQ(receiver.Wait(20s), 0) << ReadFileBytes(logs.File("recv.out"));
  EXPECT_TRUE(ReadFileBytes(dst.File("a.bin")) == data);
  EXPECT_EQ(ReadFileBytes(dst.File("b.txt")), "kept");
  const std::string sent = ReadFileBytes(logs.File("send.out"));
  EXPECT_NE(sent.find("sent " + src.File("a.bin")), std::string::npos) << sent;
  EXPECT_NE(sent.find("skipped by the receiver " + src.File("b.txt")), std::string::npos) << sent;
  // Not a terminal: plain progress lines.
  EXPECT_EQ(sent.find('\r'), std::string::npos);
  EXPECT_NE(ReadFileBytes(logs.File("recv.out")).find("received " + dst.File("a.bin")), std::string::npos);
}

TEST(ZModemTool, Refusals) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string text;
  } cases[] = {
      {{"zmodem"}, 2, "usage"},
      {{"zmodem", "send", "--port", "nonsense", "x"}, 2, "--port"},
      {{"zmodem", "receive", "--port", "COM3", "--existing", "sometimes"}, 2, "usage"},
      {{"zmodem", "send", "--port", "/dev/null/none", "x"}, 1, "error"},
  };
  for (const auto& c : cases) {
    std::string cmd = "QT_QPA_PLATFORM=offscreen " + kTool;
    for (const auto& a : c.args) cmd += " '" + a + "'";
    std::string out;
    int status = RunCommand(cmd + " 2>&1", &out);
    EXPECT_EQ(status, c.exit) << cmd << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << cmd << "\n" << out;
  }
}
