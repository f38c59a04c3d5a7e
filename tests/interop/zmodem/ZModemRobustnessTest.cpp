// Faults on the line, aborts from either side and hostile senders.
#include "ZModemPeers.h"

#include "TestSupport.h"

#include <corvane/transfer/zmodem/ZModemFramingPrivate.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

using namespace corvane::test;
using namespace corvane::transfer;
using namespace std::chrono_literals;
namespace zm = corvane::transfer::zmodem;
namespace fs = std::filesystem;

namespace {

bool OnlyCleanErrors(const std::vector<int32_t>& errors) {
  for (int32_t e : errors)
    if (e != 600 && e != 601 && e != 607) return false;
  return true;
}

}  // namespace

// Our sender in this process, our receiver (the tool) and sz in others, on a
// cable that drops and alters bytes.
TEST(ZModemRobustness, DamagedLineCompletesIntactOrFailsWithTheRightError) {
  if (!RequirePeer("sz")) return;
  const std::string tool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";
  struct Case {
    bool peerSends;  // sz to our tool instead of our sender to our tool
    double drop, alter;
    uint32_t seed;
  } cases[] = {{false, 0, 3e-5, 1}, {false, 3e-5, 0, 2}, {false, 5e-5, 5e-5, 3}, {true, 3e-5, 3e-5, 4}};
  const std::string data = RandomData(256 * 1024, 5);
  for (const auto& c : cases) {
    corvane::platform::comm::NullModemOptions o;
    o.dropRate = c.drop;
    o.alterRate = c.alter;
    o.seed = c.seed;
    auto line = StartLine(LineKind::Cable, o);
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteFileBytes(src.File("f.bin"), data);
    const std::string what = "seed " + std::to_string(c.seed);
    WriteFileBytes(src.File("tool.out"), "");
    ZPeer receiver(tool, {"zmodem", "receive", "--port", line->PeerEnd(), "--dir", dst.Path(), "--wait", "20"},
                   dst.Path(), src.File("tool.out"));
    std::vector<int32_t> errors;
    if (c.peerSends) {
      Spin(500ms);  // the tool is listening
      ZPeer sz("sz", {"f.bin"}, src.Path(), line->OurEnd());
      sz.Wait(90s);
    } else {
      Spin(500ms);
      ZOurs sender(line->OurEnd());
      ASSERT_EQ(sender.file.TransferSend(src.File("f.bin")), 0);
      EXPECT_TRUE(WaitUntil([&] { return sender.ended; }, 90s)) << what;
      errors = sender.Errors();
    }
    int rc = receiver.Wait(60s);
    if (rc == 0) {
      EXPECT_TRUE(ReadFileBytes(dst.File("f.bin")) == data) << what;
      EXPECT_TRUE(errors.empty()) << what;
    } else {
      // The tool reports its errors as "error N: text" lines.
      std::string out = ReadFileBytes(src.File("tool.out"));
      for (size_t at = out.find("error "); at != std::string::npos; at = out.find("error ", at + 1))
        errors.push_back(std::atoi(out.c_str() + at + 6));
      EXPECT_FALSE(errors.empty()) << what << out;
      EXPECT_TRUE(OnlyCleanErrors(errors)) << what << ": " << testing::PrintToString(errors) << out;
    }
  }
}

// Our sender against rz on a damaged cable: rz's repositioning requests
// drive our recovery.
TEST(ZModemRobustness, DamagedLineToRz) {
  if (!RequirePeer("rz")) return;
  const std::string data = RandomData(256 * 1024, 6);
  for (uint32_t seed : {11u, 12u}) {
    corvane::platform::comm::NullModemOptions o;
    o.dropRate = 2e-5;
    o.alterRate = 2e-5;
    o.seed = seed;
    auto line = StartLine(LineKind::Cable, o);
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteFileBytes(src.File("f.bin"), data);
    const std::string what = "seed " + std::to_string(seed);
    ZPeer rz("rz", {}, dst.Path(), line->PeerEnd());
    ZOurs ours(line->OurEnd());
    ASSERT_EQ(ours.file.TransferSend(src.File("f.bin")), 0);
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 90s)) << what;
    const int rc = rz.Wait(30s);
    const auto errors = ours.Errors();
    if (errors.empty()) {
      EXPECT_EQ(ours.endParam, 0) << what;
      EXPECT_TRUE(ours.Has("tsFileSendDone " + src.File("f.bin"))) << what;
      EXPECT_EQ(rc, 0) << what << "\n" << rz.Log();
      EXPECT_TRUE(ReadFileBytes(dst.File("f.bin")) == data) << what;
      // The damage reached the data: rz asked for repositions, we went back.
      EXPECT_GT(std::count_if(ours.events.begin(), ours.events.end(),
                              [](const std::string& e) { return e.rfind("tsFileSendResumeAt", 0) == 0; }),
                0)
          << what;
    } else {
      EXPECT_EQ(ours.endParam, 1) << what;
      EXPECT_TRUE(OnlyCleanErrors(errors)) << what << ": " << testing::PrintToString(errors);
    }
    EXPECT_EQ(ours.events.back(), "tsIdleModeStart") << what;
  }
}

TEST(ZModemRobustness, RemoteAbortAndTransferStopEndCleanly) {
  if (!RequirePeer("rz") || !RequirePeer("sz")) return;
  corvane::platform::comm::NullModemOptions slow;
  slow.bitRate = 115200;  // slow enough to stop in the middle
  const std::string data = RandomData(400000, 8);
  // A sender that cancels with five CANs in the middle of the data: 607,
  // our cancel sequence goes back, and the component listens again.
  {
    auto line = StartLine(LineKind::Cable);
    ASSERT_TRUE(line);
    TempDir dst;
    ZOurs ours(line->OurEnd());
    ours.file.Transfer().SetReceiveFolder(dst.Path());
    ASSERT_EQ(ours.file.TransferListenMode(true), 0);
    int fd = ::open(line->PeerEnd().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string info = std::string("f.bin") + '\0' + "100000 0";
    const std::string part(3000, 'p');
    std::string script = "rz\r" + zm::EncodeHexHeader(zm::THeader{0, zm::ZRQINIT, {}}) +
                         zm::EncodeBinHeader(zm::THeader{0, zm::ZFILE, {}}) +
                         zm::EncodeSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::ZCRCW) +
                         zm::EncodeBinHeader(zm::THeader::WithPosition(zm::ZDATA, 0)) +
                         zm::EncodeSubpacket(reinterpret_cast<const uint8_t*>(part.data()), part.size(), zm::ZCRCG);
    ASSERT_EQ(::write(fd, script.data(), script.size()), ssize_t(script.size()));
    ASSERT_TRUE(WaitUntil([&] { return ours.file.TransferEngineState() == isWaitBinBlock; }, 5s));
    ASSERT_EQ(::write(fd, "pp\x18\x18\x18\x18\x18", 7), 7);
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 5s));
    EXPECT_EQ(ours.Errors(), std::vector<int32_t>{607});
    EXPECT_EQ(ours.endParam, 1);
    EXPECT_EQ(ours.events.back(), "tsListenModeStart");
    std::string back;
    WaitUntil([&] {
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) back.append(buf, size_t(n));
      return back.find(std::string(8, '\x18') + std::string(8, '\x08')) != std::string::npos;
    }, 3s);
    EXPECT_NE(back.find(std::string(8, '\x18') + std::string(8, '\x08')), std::string::npos);
    ::close(fd);
  }
  // TransferStop while sending: rz gives up at once, the port is ours no more.
  {
    auto line = StartLine(LineKind::Cable, slow);
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteFileBytes(src.File("f.bin"), data);
    ZOurs ours(line->OurEnd());
    std::string hostData;
    ours.port.OnReceiveData = [&](corvane::platform::vcl::TObject*, void* p, uint32_t n, uint32_t&) {
      hostData.append(static_cast<char*>(p), n);
    };
    ZPeer rz("rz", {}, dst.Path(), line->PeerEnd());
    ASSERT_EQ(ours.file.TransferSend(src.File("f.bin")), 0);
    ASSERT_TRUE(WaitUntil([&] { return ours.file.TransferEngineState() == isWaitInterrupt; }, 10s));
    Spin(300ms);
    ours.file.TransferStop();
    EXPECT_EQ(ours.events.back(), "tsIdleModeStart");
    EXPECT_EQ(ours.endParam, 1);
    EXPECT_TRUE(ours.Errors().empty());
    EXPECT_NE(rz.Wait(10s), -1) << "rz did not end";
    EXPECT_TRUE(static_cast<bool>(ours.port.OnReceiveData));
  }
  // TransferStop while receiving from sz.
  {
    auto line = StartLine(LineKind::Cable, slow);
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteFileBytes(src.File("f.bin"), data);
    ZOurs ours(line->OurEnd());
    ours.file.Transfer().SetReceiveFolder(dst.Path());
    ASSERT_EQ(ours.file.TransferListenMode(true), 0);
    ZPeer sz("sz", {"f.bin"}, src.Path(), line->PeerEnd());
    ASSERT_TRUE(WaitUntil([&] { return ours.file.TransferEngineState() == isWaitBinBlock; }, 10s));
    Spin(300ms);
    ours.file.TransferStop();
    EXPECT_EQ(ours.endParam, 1);
    EXPECT_EQ(ours.file.TransferState(), zsListening);
    EXPECT_NE(sz.Wait(15s), -1) << "sz did not end";
  }
}

TEST(ZModemRobustness, HostileSenderWritesNothingOutsideTheFolder) {
  auto line = StartLine(LineKind::Cable);
  ASSERT_TRUE(line);
  TempDir outer;
  fs::create_directory(outer.File("in"));
  ZOurs ours(line->OurEnd());
  ours.file.Transfer().SetReceiveFolder(outer.File("in"));
  ASSERT_EQ(ours.file.TransferListenMode(true), 0);
  int fd = ::open(line->PeerEnd().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  auto send = [&](const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    Spin(150ms);
  };
  auto offer = [&](const std::string& info) {
    send("rz\r" + zm::EncodeHexHeader(zm::THeader{0, zm::ZRQINIT, {}}));
    send(zm::EncodeBinHeader(zm::THeader{0, zm::ZFILE, {}}) +
         zm::EncodeSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::ZCRCW));
  };
  const std::string big(3000, 'B');
  for (const std::string& name : {std::string("../../escape.txt"), std::string("/tmp/abs.txt"),
                                  std::string(300, 'n'), std::string("x.txt")}) {
    offer(name + '\0' + "3000 0");
    send(zm::EncodeBinHeader(zm::THeader::WithPosition(zm::ZDATA, 0)) +
         zm::EncodeSubpacket(reinterpret_cast<const uint8_t*>(big.data()), big.size(), zm::ZCRCE) +
         zm::EncodeBinHeader(zm::THeader::WithPosition(zm::ZEOF, 3000)));
    send(zm::EncodeHexHeader(zm::THeader{0, zm::ZFIN, {}}) + "OO");
  }
  // A subpacket far longer than any sender uses: refused, nothing of it
  // stored, and the position asked for again.
  offer(std::string("long.txt") + '\0' + "20000 0");
  const std::string huge(20000, 'H');
  send(zm::EncodeBinHeader(zm::THeader::WithPosition(zm::ZDATA, 0)) +
       zm::EncodeSubpacket(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), zm::ZCRCE));
  EXPECT_EQ(ours.file.TransferEngineState(), isWaitZData);
  EXPECT_TRUE(ours.Has("tsFileReceiveBadPacket " + outer.File("in/long.txt")));
  send(std::string(5, '\x18'));
  EXPECT_EQ(ours.file.TransferState(), zsListening);
  offer(std::string("letters.txt") + '\0' + "12x4 0");
  send(std::string(5, '\x18'));
  ::close(fd);
  Spin(300ms);
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(outer.Path()))
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), outer.Path()).string());
  std::sort(found.begin(), found.end());
  // The 300-byte name is shortened to the longest a file may have; of
  // long.txt nothing arrived, so nothing of it exists.
  EXPECT_EQ(found, (std::vector<std::string>{"in/abs.txt", "in/escape.txt", "in/" + std::string(255, 'n'), "in/x.txt"}));
  EXPECT_TRUE(ReadFileBytes(outer.File("in/x.txt")) == big);
  EXPECT_FALSE(fs::exists("/tmp/abs.txt") && ReadFileBytes("/tmp/abs.txt") == big);
  EXPECT_TRUE(ours.Has("tsFileReceiveBegin " + outer.File("in/letters.txt") + " 1"));
  EXPECT_EQ(ours.file.TransferState(), zsListening);
}
