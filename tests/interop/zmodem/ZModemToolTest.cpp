// corvane zmodem send|receive as a user runs them.
#include "ZModemPeers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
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

namespace {

// Two pipes between two programs: each one's standard output is the
// other's standard input.
struct PipePair {
  int aIn = -1, aOut = -1, bIn = -1, bOut = -1;
  PipePair() {
    int ab[2], ba[2];
    if (::pipe(ab) != 0 || ::pipe(ba) != 0) ADD_FAILURE() << "no pipes";
    aOut = ab[1];
    bIn = ab[0];
    bOut = ba[1];
    aIn = ba[0];
  }
  ~PipePair() { Close(); }
  // The programs hold their own ends.
  void Close() {
    for (int* fd : {&aIn, &aOut, &bIn, &bOut}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

void WriteSparse(const std::string& path, off_t hole, const std::string& tail) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), hole), ssize_t(tail.size()));
  ::close(fd);
}

std::string ReadTail(const std::string& path, size_t n) {
  std::string out(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  const off_t size = fd < 0 ? 0 : ::lseek(fd, 0, SEEK_END);
  const ssize_t got = size >= off_t(n) ? ::pread(fd, out.data(), n, size - off_t(n)) : -1;
  if (fd >= 0) ::close(fd);
  return got == ssize_t(n) ? out : std::string();
}

}  // namespace

TEST(ZModemTool, StdioThroughAPipePairWithRzAndSz) {
  // The way a terminal program runs us: the line is our standard input and
  // output, here two pipes to lrzsz.
  if (!RequirePeer("rz") || !RequirePeer("sz")) return;
  TempDir src, toRz, fromSz;
  const std::string data = RandomData(300000, 7), tail = RandomData(5000, 8);
  WriteFileBytes(src.File("a.bin"), data);
  // rz -r holds the first 3 GiB of big.bin (sparse, as the source): the
  // rest goes from a position beyond 2 GiB.
  WriteSparse(src.File("big.bin"), off_t(3) << 30, tail);
  {
    int fd = ::open(toRz.File("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
    ::close(fd);
  }
  {
    PipePair line;
    ZPeer tool(kTool, {"zmodem", "send", "--stdio", src.File("a.bin"), src.File("big.bin")}, src.Path(), line.aIn,
               line.aOut);
    ZPeer rz("rz", {"-r"}, toRz.Path(), line.bIn, line.bOut);
    line.Close();
    EXPECT_EQ(tool.Wait(30s), 0) << tool.Log();
    EXPECT_EQ(rz.Wait(10s), 0) << rz.Log();
    EXPECT_NE(tool.Log().find("sent " + src.File("big.bin")), std::string::npos) << tool.Log();
  }
  EXPECT_TRUE(ReadFileBytes(toRz.File("a.bin")) == data);
  EXPECT_EQ(std::filesystem::file_size(toRz.File("big.bin")), (uint64_t(3) << 30) + tail.size());
  EXPECT_TRUE(ReadTail(toRz.File("big.bin"), tail.size()) == tail);
  {
    // As in a terminal program: sz is started on the far side first, the
    // terminal shows (and so takes) its session start, and only then does
    // the user run the receive command.
    PipePair line;
    ZPeer sz("sz", {"a.bin"}, src.Path(), line.aIn, line.aOut);
    std::string shown;
    for (auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;) {
      pollfd p{line.bIn, POLLIN, 0};
      char buf[256];
      if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        ssize_t n = ::read(line.bIn, buf, sizeof buf);
        if (n > 0) shown.append(buf, size_t(n));
      }
    }
    EXPECT_EQ(shown.rfind("rz\r", 0), 0u) << shown;
    ZPeer tool(kTool, {"zmodem", "receive", "--stdio", "--dir", fromSz.Path()}, fromSz.Path(), line.bIn, line.bOut);
    line.Close();
    EXPECT_EQ(sz.Wait(30s), 0) << sz.Log();
    EXPECT_EQ(tool.Wait(10s), 0) << tool.Log();
    EXPECT_NE(tool.Log().find("received " + fromSz.File("a.bin")), std::string::npos) << tool.Log();
  }
  EXPECT_TRUE(ReadFileBytes(fromSz.File("a.bin")) == data);
}

TEST(ZModemTool, TwoSendsOfOneFileAtOnce) {
  if (!RequirePeer("rz")) return;
  corvane::platform::comm::NullModemOptions rated;
  rated.bitRate = 460800;  // about a second and a half each: the two overlap
  auto one = StartLine(LineKind::Cable, rated), two = StartLine(LineKind::Cable, rated);
  ASSERT_TRUE(one && two);
  TempDir src, d1, d2, logs;
  const std::string data = RandomData(70000, 9);
  WriteFileBytes(src.File("f.bin"), data);
  WriteFileBytes(logs.File("1.out"), "");
  WriteFileBytes(logs.File("2.out"), "");
  ZPeer rz1("rz", {}, d1.Path(), one->PeerEnd()), rz2("rz", {}, d2.Path(), two->PeerEnd());
  ZPeer s1(kTool, {"zmodem", "send", "--port", one->OurEnd(), src.File("f.bin")}, src.Path(), logs.File("1.out"));
  ZPeer s2(kTool, {"zmodem", "send", "--port", two->OurEnd(), src.File("f.bin")}, src.Path(), logs.File("2.out"));
  EXPECT_EQ(s1.Wait(30s), 0) << ReadFileBytes(logs.File("1.out"));
  EXPECT_EQ(s2.Wait(30s), 0) << ReadFileBytes(logs.File("2.out"));
  EXPECT_EQ(rz1.Wait(10s), 0);
  EXPECT_EQ(rz2.Wait(10s), 0);
  EXPECT_TRUE(ReadFileBytes(d1.File("f.bin")) == data);
  EXPECT_TRUE(ReadFileBytes(d2.File("f.bin")) == data);
}

TEST(ZModemTool, SignalCancelsTheSessionAndKeepsTheOldFile) {
  // Ctrl-C or SIGTERM in the middle of a transfer at 115200 bit/s: the peer
  // hears our cancel and stops within seconds, the tool exits 1, and a
  // receive told to overwrite leaves the old file as it was and keeps what
  // arrived under a name that says so.
  if (!RequirePeer("rz") || !RequirePeer("sz")) return;
  struct Case {
    bool sending;
    int sig;
  } cases[] = {{true, SIGINT}, {false, SIGINT}, {true, SIGTERM}, {false, SIGTERM}};
  for (const auto& c : cases) {
    const std::string what = std::string(c.sending ? "send " : "receive ") + (c.sig == SIGINT ? "SIGINT" : "SIGTERM");
    corvane::platform::comm::NullModemOptions rated;
    rated.bitRate = 115200;
    auto line = StartLine(LineKind::Cable, rated);
    ASSERT_TRUE(line);
    TempDir src, dst, logs;
    const std::string data = RandomData(400000, 10);  // about 35 s of line
    WriteFileBytes(src.File("f.bin"), data);
    WriteFileBytes(dst.File("f.bin"), "the old content");
    WriteFileBytes(logs.File("tool.out"), "");
    std::unique_ptr<ZPeer> peer, tool;
    if (c.sending) {
      peer = std::make_unique<ZPeer>("rz", std::vector<std::string>{"-y"}, dst.Path(), line->PeerEnd());
      tool = std::make_unique<ZPeer>(kTool, std::vector<std::string>{"zmodem", "send", "--port", line->OurEnd(),
                                                                      src.File("f.bin")},
                                     src.Path(), logs.File("tool.out"));
    } else {
      tool = std::make_unique<ZPeer>(kTool,
                                     std::vector<std::string>{"zmodem", "receive", "--port", line->OurEnd(), "--dir",
                                                              dst.Path(), "--existing", "overwrite", "--wait", "20"},
                                     dst.Path(), logs.File("tool.out"));
      Spin(500ms);
      peer = std::make_unique<ZPeer>("sz", std::vector<std::string>{"f.bin"}, src.Path(), line->PeerEnd());
    }
    // Under way: the second progress line (one a second) has come.
    auto underWay = [&] {
      const std::string log = ReadFileBytes(logs.File("tool.out"));
      const size_t first = log.find("progress ");
      return first != std::string::npos && log.find("progress ", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(underWay, 20s))
        << what << "\n" << ReadFileBytes(logs.File("tool.out"));
    tool->Signal(c.sig);
    EXPECT_EQ(tool->Wait(10s), 1) << what << "\n" << ReadFileBytes(logs.File("tool.out"));
    const int peerStatus = peer->Wait(10s);
    EXPECT_NE(peerStatus, -1) << what << ": the peer did not stop\n" << peer->Log();
    EXPECT_NE(peerStatus, 0) << what;
    const std::string log = ReadFileBytes(logs.File("tool.out"));
    EXPECT_NE(log.find("interrupted"), std::string::npos) << what << "\n" << log;
    if (!c.sending) {
      EXPECT_EQ(ReadFileBytes(dst.File("f.bin")), "the old content") << what;
      const std::string part = ReadFileBytes(dst.File("f.bin.part"));
      EXPECT_GT(part.size(), 0u) << what;
      EXPECT_TRUE(part == data.substr(0, part.size())) << what;
      EXPECT_NE(log.find("kept in " + dst.File("f.bin.part")), std::string::npos) << what << "\n" << log;
    }
  }
}
