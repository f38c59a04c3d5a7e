// corvane zmodem send|receive as a user runs them.
#include "ZModemPeers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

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
  };
  std::vector<Case> cases = {
      {{"zmodem"}, 2, "usage"},
      {{"zmodem", "send", "--port", "nonsense", "x"}, 2, "--port"},
      {{"zmodem", "receive", "--port", "COM3", "--existing", "sometimes"}, 2, "usage"},
      {{"zmodem", "send", "--port", "/dev/null/none", "x"}, 1, "error"},
  };
  // A file of 4 GiB does not fit the protocol's 32-bit sizes: refused
  // before anything is sent. (The file is sparse: it takes no disk space.)
  auto line = StartLine(LineKind::Cable);
  ASSERT_TRUE(line);
  TempDir dir;
  {
    int fd = ::open(dir.File("huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 32), 0);
    ::close(fd);
  }
  cases.push_back({{"zmodem", "send", "--port", line->OurEnd(), dir.File("huge.bin")}, 1, "4 GiB"});
  for (const auto& c : cases) {
    std::string cmd = "QT_QPA_PLATFORM=offscreen " + kTool;
    for (const auto& a : c.args) cmd += " '" + a + "'";
    std::string out;
    int status = RunCommand(cmd + " 2>&1", &out);
    EXPECT_EQ(status, c.exit) << cmd << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << cmd << "\n" << out;
  }
}

TEST(ZModemTool, ProgressBarOnATerminal) {
  if (!RequirePeer("rz")) return;
  corvane::platform::comm::NullModemOptions rated;
  rated.bitRate = 460800;  // the file takes about two seconds
  auto line = StartLine(LineKind::Cable, rated);
  ASSERT_TRUE(line);
  TempDir src, dst;
  const std::string data = RandomData(90000, 4);
  WriteFileBytes(src.File("a.bin"), data);
  // The tool's output goes to a terminal: a pseudo-terminal that we read.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  std::string screen;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[4096];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, size_t(n));
      else std::this_thread::sleep_for(10ms);
    }
  });
  ZPeer rz("rz", {}, dst.Path(), line->PeerEnd());
  ZPeer tool(kTool, {"zmodem", "send", "--port", line->OurEnd(), src.File("a.bin")}, src.Path(), terminal);
  EXPECT_EQ(tool.Wait(30s), 0) << tool.Log();
  EXPECT_EQ(rz.Wait(10s), 0) << rz.Log();
  Spin(200ms);
  stop = true;
  reader.join();
  ::close(master);
  EXPECT_TRUE(ReadFileBytes(dst.File("a.bin")) == data);
  // The bar is redrawn in place: file name, bar, percent, bytes, rate.
  size_t redraws = 0, at = 0;
  while ((at = screen.find("\ra.bin", at)) != std::string::npos) {
    ++redraws;
    ++at;
  }
  EXPECT_GE(redraws, 3u) << screen;
  EXPECT_NE(screen.find("[####################] 100%      90000 B"), std::string::npos) << screen;
  EXPECT_NE(screen.find("KiB/s"), std::string::npos) << screen;
  EXPECT_NE(screen.find("sent " + src.File("a.bin")), std::string::npos) << screen;
  EXPECT_EQ(screen.find("progress "), std::string::npos) << screen;  // no plain lines on a terminal
}
