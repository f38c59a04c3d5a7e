// Our ZtFile against lrzsz's sz and rz, over the null-modem cable and over
// a socat pseudo-terminal pair.
#include "ZModemPeers.h"

#include "TestSupport.h"

#include <corvane/platform/vcl/SysUtils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace corvane::test;
using namespace corvane::transfer;
using namespace std::chrono_literals;
using corvane::platform::vcl::FileSetDateTime;
using corvane::platform::vcl::UnixToDateTime;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

Files TestFiles(bool big) {
  Files f = {{"empty.bin", ""}, {"one.bin", "1"}, {"nasty.bin", NastyData(100000)}};
  if (big) f.push_back({"random.bin", RandomData(1 << 20, 42)});
  return f;
}

std::vector<std::string> Names(const Files& files) {
  std::vector<std::string> n;
  for (const auto& f : files) n.push_back(f.first);
  return n;
}

void WriteAll(const TempDir& dir, const Files& files) {
  for (const auto& [n, d] : files) WriteFileBytes(dir.File(n), d);
}

void ExpectSame(const TempDir& dir, const Files& files, const std::string& what) {
  for (const auto& [n, d] : files) {
    std::string got = ReadFileBytes(dir.File(n));
    EXPECT_EQ(got.size(), d.size()) << what << " " << n;
    EXPECT_TRUE(got == d) << what << " " << n << " differs";
  }
}

class ZModemInterop : public ::testing::TestWithParam<LineKind> {};

}  // namespace

TEST_P(ZModemInterop, SzToOurReceiver) {
  if (!RequirePeer("sz")) return;
  const std::vector<std::pair<std::vector<std::string>, bool>> variants = {
      {{}, true}, {{"-8"}, true}, {{"-e"}, false}, {{"-w", "4096"}, false}};
  for (const auto& [options, big] : variants) {
    const std::string what = "sz" + (options.empty() ? std::string() : " " + options[0]);
    auto line = StartLine(GetParam());
    ASSERT_TRUE(line);
    TempDir src, dst;
    Files files = TestFiles(big);
    WriteAll(src, files);
    ZOurs ours(line->OurEnd());
    ours.file.Transfer().SetReceiveFolder(dst.Path());
    ASSERT_EQ(ours.file.TransferListenMode(true), 0);
    std::vector<std::string> args = options;
    for (const auto& n : Names(files)) args.push_back(n);
    ZPeer sz("sz", args, src.Path(), line->PeerEnd());
    EXPECT_EQ(sz.Wait(60s), 0) << what << "\n" << sz.Log();
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 5s)) << what;
    EXPECT_EQ(ours.endParam, 0) << what;
    EXPECT_TRUE(ours.Errors().empty()) << what;
    for (const auto& n : Names(files)) EXPECT_TRUE(ours.Has("tsFileReceiveDone " + dst.File(n))) << what << " " << n;
    ExpectSame(dst, files, what);
    EXPECT_EQ(ours.file.TransferState(), zsListening);
  }
}

TEST_P(ZModemInterop, OurSenderToRz) {
  if (!RequirePeer("rz")) return;
  const std::vector<std::pair<std::vector<std::string>, bool>> variants = {{{}, true}, {{"-e"}, false}};
  for (const auto& [options, big] : variants) {
    const std::string what = "rz" + (options.empty() ? std::string() : " " + options[0]);
    auto line = StartLine(GetParam());
    ASSERT_TRUE(line);
    TempDir src, dst;
    Files files = TestFiles(big);
    WriteAll(src, files);
    ZOurs ours(line->OurEnd());
    ZPeer rz("rz", options, dst.Path(), line->PeerEnd());
    std::string names;
    for (const auto& n : Names(files)) names += src.File(n) + "|";
    ASSERT_EQ(ours.file.TransferSend(names), 0);
    EXPECT_EQ(rz.Wait(60s), 0) << what << "\n" << rz.Log();
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 10s)) << what;
    EXPECT_EQ(ours.endParam, 0) << what;
    for (const auto& n : Names(files)) EXPECT_TRUE(ours.Has("tsFileSendDone " + src.File(n))) << what << " " << n;
    ExpectSame(dst, files, what);
    EXPECT_EQ(ours.events.back(), "tsIdleModeStart") << what;
  }
}

TEST_P(ZModemInterop, ExistingFileOnOurSideUnderEachPolicy) {
  if (!RequirePeer("sz")) return;
  const int64_t older = 1500000000, offered = 1600000000, newer = 1700000000;
  struct Case {
    TReceiveExistingFiles policy;
    int64_t existingDate;
    std::string newName;  // where the offered content lands; "" when skipped
  } cases[] = {{efCreateWithNewName, older, "a0.txt"},
               {efOverwrite, newer, "a.txt"},
               {efOverwriteIfNewer, older, "a.txt"},
               {efOverwriteIfNewer, newer, ""},
               {efSkip, older, ""}};
  for (const auto& c : cases) {
    const std::string what = "policy " + std::to_string(c.policy) + " " + std::to_string(c.existingDate);
    auto line = StartLine(GetParam());
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteFileBytes(src.File("a.txt"), "offered");
    FileSetDateTime(src.File("a.txt"), UnixToDateTime(offered));
    WriteFileBytes(dst.File("a.txt"), "existing");
    FileSetDateTime(dst.File("a.txt"), UnixToDateTime(c.existingDate));
    ZOurs ours(line->OurEnd());
    ours.file.Transfer().SetReceiveFolder(dst.Path());
    ours.file.Transfer().SetReceiveExistingFiles(c.policy);
    ours.file.Transfer().SetReceiveFileDateTime(dtUseOriginal);
    ASSERT_EQ(ours.file.TransferListenMode(true), 0);
    ZPeer sz("sz", {"a.txt"}, src.Path(), line->PeerEnd());
    sz.Wait(30s);
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 5s)) << what;
    EXPECT_EQ(ours.endParam, 0) << what;
    if (c.newName.empty()) {
      EXPECT_TRUE(ours.Has("tsFileReceiveBegin " + dst.File("a.txt") + " 1")) << what;
      EXPECT_EQ(ReadFileBytes(dst.File("a.txt")), "existing") << what;
    } else {
      EXPECT_EQ(ReadFileBytes(dst.File(c.newName)), "offered") << what;
      EXPECT_EQ(corvane::platform::vcl::DateTimeToUnix(corvane::platform::vcl::FileDateTime(dst.File(c.newName))),
                offered)
          << what;
      if (c.newName != "a.txt") EXPECT_EQ(ReadFileBytes(dst.File("a.txt")), "existing") << what;
    }
  }
}

TEST_P(ZModemInterop, ExistingFileAtRzAndResume) {
  if (!RequirePeer("rz")) return;
  const std::string data = RandomData(600000, 9);
  struct Case {
    std::vector<std::string> options;
    std::string existing;
    std::string expectEvent;  // beside the completed or skipped file
    std::string expectContent;
  } cases[] = {
      {{}, "old", "tsFileSendRemoteSkipped", "old"},
      {{"-y"}, "old", "tsFileSendDone", data},
      // An interrupted transfer left 300000 bytes; rz resumes at whole KiB.
      {{"-r"}, data.substr(0, 300000), "tsFileSendResumeAt", data},
  };
  for (const auto& c : cases) {
    const std::string what = "rz " + (c.options.empty() ? std::string("(plain)") : c.options[0]);
    auto line = StartLine(GetParam());
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteFileBytes(src.File("f.bin"), data);
    WriteFileBytes(dst.File("f.bin"), c.existing);
    ZOurs ours(line->OurEnd());
    ZPeer rz("rz", c.options, dst.Path(), line->PeerEnd());
    ASSERT_EQ(ours.file.TransferSend(src.File("f.bin")), 0);
    rz.Wait(60s);
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 10s)) << what;
    EXPECT_EQ(ours.endParam, 0) << what;
    std::string event = c.expectEvent + " " + src.File("f.bin");
    if (c.expectEvent == "tsFileSendResumeAt") event += " " + std::to_string(300000 / 1024 * 1024);
    EXPECT_TRUE(ours.Has(event)) << what << ": " << testing::PrintToString(ours.events);
    EXPECT_TRUE(ReadFileBytes(dst.File("f.bin")) == c.expectContent) << what;
  }
}

TEST_P(ZModemInterop, SzResumesAtOurReceiver) {
  if (!RequirePeer("sz")) return;
  // An interrupted transfer left the first 300000 bytes; sz -r asks us to
  // go on from there, and only the rest crosses the line.
  const std::string data = RandomData(600000, 13);
  auto line = StartLine(GetParam());
  ASSERT_TRUE(line);
  TempDir src, dst;
  WriteFileBytes(src.File("f.bin"), data);
  WriteFileBytes(dst.File("f.bin"), data.substr(0, 300000));
  ZOurs ours(line->OurEnd());
  ours.file.Transfer().SetReceiveFolder(dst.Path());
  ASSERT_EQ(ours.file.TransferListenMode(true), 0);
  ZPeer sz("sz", {"-r", "f.bin"}, src.Path(), line->PeerEnd());
  EXPECT_EQ(sz.Wait(60s), 0) << sz.Log();
  EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 5s));
  EXPECT_EQ(ours.endParam, 0);
  EXPECT_TRUE(ours.Errors().empty()) << testing::PrintToString(ours.events);
  EXPECT_TRUE(ours.Has("tsFileReceiveBegin " + dst.File("f.bin")));
  EXPECT_TRUE(ours.Has("tsFileReceiveDone " + dst.File("f.bin")));
  EXPECT_FALSE(std::filesystem::exists(dst.File("f0.bin")));
  ASSERT_FALSE(ours.progressBytes.empty());
  EXPECT_EQ(ours.progressBytes.front(), 300000u);
  EXPECT_TRUE(ReadFileBytes(dst.File("f.bin")) == data);
}

INSTANTIATE_TEST_SUITE_P(Lines, ZModemInterop, ::testing::Values(LineKind::Cable, LineKind::Socat),
                         [](const auto& info) { return LineName(info.param); });

// The same sessions on a cable that carries no more than its bit rate: the
// sender's writes are paced by the line, both ways.
class ZModemAtLineRate : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ZModemAtLineRate, BothDirectionsArriveIntact) {
  if (!RequirePeer("sz") || !RequirePeer("rz")) return;
  const uint32_t rate = GetParam();
  // About two seconds of line time each way.
  const size_t size = rate / 10 * 2;
  const Files files = {{"empty.bin", ""}, {"one.bin", "1"}, {"nasty.bin", NastyData(size / 2)},
                       {"random.bin", RandomData(size / 2, rate)}};
  corvane::platform::comm::NullModemOptions options;
  options.bitRate = rate;
  for (bool peerSends : {true, false}) {
    const std::string what = std::to_string(rate) + (peerSends ? " sz to ours" : " ours to rz");
    auto line = StartLine(LineKind::Cable, options);
    ASSERT_TRUE(line);
    TempDir src, dst;
    WriteAll(src, files);
    ZOurs ours(line->OurEnd());
    std::unique_ptr<ZPeer> peer;
    if (peerSends) {
      ours.file.Transfer().SetReceiveFolder(dst.Path());
      ASSERT_EQ(ours.file.TransferListenMode(true), 0);
      std::vector<std::string> args = Names(files);
      peer = std::make_unique<ZPeer>("sz", args, src.Path(), line->PeerEnd());
    } else {
      peer = std::make_unique<ZPeer>("rz", std::vector<std::string>{}, dst.Path(), line->PeerEnd());
      std::string names;
      for (const auto& n : Names(files)) names += src.File(n) + "|";
      ASSERT_EQ(ours.file.TransferSend(names), 0);
    }
    EXPECT_EQ(peer->Wait(30s), 0) << what << "\n" << peer->Log();
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 10s)) << what;
    EXPECT_EQ(ours.endParam, 0) << what;
    EXPECT_TRUE(ours.Errors().empty()) << what << ": " << testing::PrintToString(ours.events);
    EXPECT_EQ(std::count_if(ours.events.begin(), ours.events.end(),
                            [](const std::string& e) { return e.rfind("tsFileReceiveBadPacket", 0) == 0; }),
              0)
        << what;
    ExpectSame(dst, files, what);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ZModemAtLineRate, ::testing::Values(115200u, 460800u),
                         [](const auto& info) { return "bps" + std::to_string(info.param); });
