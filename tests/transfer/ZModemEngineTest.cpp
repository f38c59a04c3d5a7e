#include "ZModemHarness.h"

#include <corvane/platform/vcl/SysUtils.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

using namespace corvane::test;
using namespace corvane::transfer;
using namespace corvane::transfer::zmodem;
namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Data made of the bytes that need escaping or that a line may eat.
std::string NastyBytes(size_t n) {
  const uint8_t set[] = {0x18, 0x10, 0x11, 0x13, 0x91, 0x93, 0x98, 0x90, 0x0D, 0x8D, 0x7F, 0xFF, '*', 0x00};
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(set[(i * 7 + i / 13) % sizeof set]);
  return s;
}

// The frames of a byte stream as text: "ZDATA 0", "data 1024 ZCRCG" ...
std::vector<std::string> Frames(const std::string& wire) {
  std::vector<std::string> frames;
  TRxDecoder dec;
  THeaderParser hp;
  TSubpacketParser sp;
  sp.Clear();
  bool data = false;
  const char* markers[] = {"ZCRCE", "ZCRCG", "ZCRCQ", "ZCRCW"};
  for (char c : wire) {
    TRxByte b = dec.Decode(uint8_t(c));
    if (!data) {
      if (hp.Feed(b) == THeaderParser::hpGood) {
        const THeader& h = hp.Header();
        frames.push_back(std::string(FrameName(h.Type)) + " " + std::to_string(h.Position()));
        data = h.Format != ZHEX && (h.Type == ZDATA || h.Type == ZFILE);
        sp.SetCrc32(h.Format == ZBIN32);
        sp.Clear();
        hp.Clear();
      }
      continue;
    }
    auto r = sp.Feed(b);
    if (r == TSubpacketParser::spGood) {
      frames.push_back("data " + std::to_string(sp.Length()) + " " + markers[sp.EndMarker() - ZCRCE]);
      data = sp.EndMarker() == ZCRCG || sp.EndMarker() == ZCRCQ;
      sp.Clear();
    } else if (r != TSubpacketParser::spNone) {
      frames.push_back("bad subpacket");
      data = false;
    }
  }
  return frames;
}

std::vector<std::string> FramesOfType(const std::vector<std::string>& frames, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& f : frames)
    if (f.rfind(prefix, 0) == 0) out.push_back(f);
  return out;
}

struct Pair {
  Side sender, receiver;
  TempDir src, dst;
  Pair() {
    receiver.settings.SetReceiveFolder(dst.Path());
    EXPECT_EQ(receiver.engine.TransferListenMode(true), 0);
  }
  std::string Put(const std::string& name, const std::string& data) {
    WriteFileBytes(src.File(name), data);
    return src.File(name);
  }
};

// Frames a fake sender writes toward our receiver.
std::string Offer(const std::string& info) {
  return EncodeBinHeader(THeader{0, ZFILE, {}}) +
         EncodeSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW);
}
std::string Start() { return "rz\r" + EncodeHexHeader(THeader{0, ZRQINIT, {}}); }

}  // namespace

TEST(ZModemEngine, SessionOfSeveralFilesArrivesIntact) {
  Pair p;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.bin", ""}, {"one.bin", "x"}, {"random.bin", RandomBytes(300000, 1)}, {"nasty.bin", NastyBytes(70000)},
      {"plus.txt", std::string(3000, '+') + std::string(500, '~')}};
  std::string names;
  for (const auto& [n, d] : files) names += p.Put(n, d) + "|";
  ASSERT_EQ(p.sender.engine.TransferSend(names), 0);
  EXPECT_EQ(p.sender.settings.TotalFileCount(), 5u);
  Pump(p.sender, p.receiver);
  for (const auto& [n, d] : files) EXPECT_EQ(ReadFileBytes(p.dst.File(n)), d) << n;

  std::vector<std::string> sent = {"tsSendModeStart"}, got = {"tsListenModeStart", "tsReceiveModeStart"};
  for (const auto& [n, d] : files) {
    sent.push_back("tsFileSendBegin " + p.src.File(n));
    sent.push_back("tsFileSendDone " + p.src.File(n));
    got.push_back("tsFileReceiveBegin " + p.dst.File(n));
    got.push_back("tsFileReceiveDone " + p.dst.File(n));
  }
  sent.insert(sent.end(), {"tsSendModeEnd", "tsIdleModeStart"});
  got.insert(got.end(), {"tsReceiveModeEnd", "tsListenModeStart"});
  EXPECT_EQ(p.sender.events, sent);
  EXPECT_EQ(p.receiver.events, got);
  EXPECT_FALSE(p.sender.hooked);
  EXPECT_TRUE(p.receiver.hooked);
  EXPECT_EQ(p.sender.settings.TotalFileCount(), 0u);
  // The last progress report of each side is the end of the session's last file.
  EXPECT_EQ(p.sender.progress.back(), p.src.File("plus.txt") + " 5 3500 100 " + std::to_string(3500 + 300000 + 70001) + " 100");
}

TEST(ZModemEngine, SubpacketsEndAtTheRightPlaces) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> expect;
  } cases[] = {
      {"3000 plain bytes", std::string(3000, 'a'),
       {"ZDATA 0", "data 1024 ZCRCG", "data 1024 ZCRCG", "data 952 ZCRCE", "ZEOF 3000"}},
      {"a plus pair", "a+b++c", {"ZDATA 0", "data 5 ZCRCG", "data 1 ZCRCE", "ZEOF 6"}},
      {"empty file", "", {"ZDATA 0", "data 0 ZCRCE", "ZEOF 0"}},
  };
  for (const auto& c : cases) {
    Pair p;
    ASSERT_EQ(p.sender.engine.TransferSend(p.Put("f", c.data)), 0);
    Pump(p.sender, p.receiver);
    auto frames = Frames(p.sender.wire);
    auto from = std::find(frames.begin(), frames.end(), "ZDATA 0");
    ASSERT_NE(from, frames.end()) << c.what;
    std::vector<std::string> stream(from, from + std::min<ptrdiff_t>(frames.end() - from, c.expect.size()));
    EXPECT_EQ(stream, c.expect) << c.what;
    EXPECT_EQ(ReadFileBytes(p.dst.File("f")), c.data) << c.what;
  }
  Pair p;
  ASSERT_EQ(p.sender.engine.TransferSend(p.Put("tilde", std::string(1024, '~'))), 0);
  Pump(p.sender, p.receiver);
  EXPECT_EQ(FramesOfType(Frames(p.sender.wire), "data 1 ").size(), 1024u);
}

TEST(ZModemEngine, StreamGoesOutInWritesAsLargeAsTheRoom) {
  // Random data is cut into subpackets of about 256 bytes (at each "~"),
  // yet the stream goes out in few writes, none larger than the room the
  // port has, and a room too small for two subpackets still gets one.
  for (uint32_t room : {5120u, 100u}) {
    Pair p;
    p.sender.room = room;
    const std::string data = RandomBytes(300000, 12);
    ASSERT_EQ(p.sender.engine.TransferSend(p.Put("r.bin", data)), 0);
    Pump(p.sender, p.receiver);
    EXPECT_TRUE(ReadFileBytes(p.dst.File("r.bin")) == data) << room;
    const auto subpackets = FramesOfType(Frames(p.sender.wire), "data ").size();
    EXPECT_GT(subpackets, 800u) << room;
    uint32_t big = 0;
    for (uint32_t w : p.sender.writes) big = std::max(big, w);
    if (room == 5120) {
      EXPECT_LE(big, room);
      EXPECT_LT(p.sender.writes.size(), 300000 * 1.1 / 4000 + 20);
    } else {
      EXPECT_GT(p.sender.writes.size(), subpackets * 9 / 10);  // about one subpacket a write
    }
  }
}

TEST(ZModemEngine, FileInformationOfTheOffer) {
  Pair p;
  std::string path = p.Put("report.txt", std::string(1234, 'r'));
  ASSERT_TRUE(corvane::platform::vcl::FileSetDateTime(path, corvane::platform::vcl::UnixToDateTime(978307200)));
  std::string info;
  p.receiver.validate = [&](std::string& n, TDateTime& d, uint32_t s, bool&) {
    info = n + " " + std::to_string(corvane::platform::vcl::DateTimeToUnix(d)) + " " + std::to_string(s);
  };
  ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
  Pump(p.sender, p.receiver);
  const std::string expect = std::string("report.txt") + '\0' + "1234 7223744200 0 0 1 1234";
  EXPECT_NE(p.sender.wire.find(expect), std::string::npos);
  EXPECT_EQ(info, "report.txt 978307200 1234");
}

TEST(ZModemEngine, ExistingFilePolicies) {
  const int64_t older = 1600000000, newer = 1700000000;
  struct Case {
    TReceiveExistingFiles policy;
    int64_t existingDate;
    std::vector<std::string> existing;  // names already in the folder
    std::string arrivesAs;              // "" when skipped
  } cases[] = {
      {efCreateWithNewName, older, {"a.txt"}, "a0.txt"},
      {efCreateWithNewName, older, {"a.txt", "a0.txt"}, "a1.txt"},
      {efOverwrite, newer, {"a.txt"}, "a.txt"},
      {efOverwriteIfNewer, older, {"a.txt"}, "a.txt"},
      {efOverwriteIfNewer, newer - 0, {"a.txt"}, ""},  // same date: skipped
      {efSkip, older, {"a.txt"}, ""},
  };
  for (const auto& c : cases) {
    Pair p;
    p.receiver.settings.SetReceiveExistingFiles(c.policy);
    for (const auto& e : c.existing) {
      WriteFileBytes(p.dst.File(e), "old");
      corvane::platform::vcl::FileSetDateTime(p.dst.File(e), corvane::platform::vcl::UnixToDateTime(c.existingDate));
    }
    std::string path = p.Put("a.txt", "new content");
    corvane::platform::vcl::FileSetDateTime(path, corvane::platform::vcl::UnixToDateTime(newer));
    ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
    Pump(p.sender, p.receiver);
    const std::string what = std::to_string(c.policy) + " " + c.arrivesAs;
    if (c.arrivesAs.empty()) {
      EXPECT_EQ(p.receiver.events[2], "tsFileReceiveBegin " + p.dst.File("a.txt") + " 1") << what;
      EXPECT_EQ(ReadFileBytes(p.dst.File("a.txt")), "old") << what;
      EXPECT_EQ(FramesOfType(Frames(p.receiver.wire), "ZSKIP").size(), 1u) << what;
      EXPECT_EQ(p.sender.events[2], "tsFileSendRemoteSkipped " + path) << what;
    } else {
      EXPECT_EQ(p.receiver.events[2], "tsFileReceiveBegin " + p.dst.File(c.arrivesAs)) << what;
      EXPECT_EQ(ReadFileBytes(p.dst.File(c.arrivesAs)), "new content") << what;
    }
    EXPECT_EQ(p.sender.events.back(), "tsIdleModeStart") << what;
  }
}

TEST(ZModemEngine, OfferFieldsDatesAndSessionTotals) {
  using corvane::platform::vcl::DateTimeToUnix;
  Side r;
  TempDir dir;
  r.settings.SetReceiveFolder(dir.Path());
  ASSERT_EQ(r.engine.TransferListenMode(true), 0);
  std::vector<int64_t> dates;
  r.validate = [&](std::string&, TDateTime& d, uint32_t, bool& skip) {
    dates.push_back(DateTimeToUnix(d));
    skip = true;
  };
  r.Feed(Start());
  // The first offer's remaining-files and remaining-bytes fields give the
  // session's totals; later offers leave them alone.
  const int64_t before = DateTimeToUnix(corvane::platform::vcl::Now());
  const std::string offers[] = {
      std::string("a.txt") + '\0' + "10 7223744200 0 0 3 100",
      std::string("b.txt") + '\0' + "20",
      std::string("c.txt") + '\0' + "30 0 0 0 9 999",
      std::string("d.txt") + '\0' + "40 12z",
  };
  for (const auto& o : offers) {
    r.Feed(Offer(o));
    EXPECT_EQ(r.settings.TotalFileCount(), 3u) << o;
    EXPECT_EQ(r.settings.TotalFileSize(), 100u) << o;
  }
  ASSERT_EQ(dates.size(), 4u);
  EXPECT_EQ(dates[0], 978307200);  // octal seconds since 1970
  EXPECT_GE(dates[1], before);      // no date: now
  EXPECT_GE(dates[2], before);      // 0: now
  EXPECT_EQ(dates[3], 0);           // not octal: 1970-01-01
  // Skipped offers report the running total against the announced total:
  // 100 % at the announced last file, a file beyond it is still "99 %".
  ASSERT_EQ(r.progress.size(), 4u);
  EXPECT_EQ(r.progress[2], " 3 30 100 60 100");
  EXPECT_EQ(r.progress[3], " 4 40 100 100 99");
}

TEST(ZModemEngine, ListeningSenderReturnsToListening) {
  Pair p;
  ASSERT_EQ(p.sender.engine.TransferListenMode(true), 0);
  ASSERT_EQ(p.sender.engine.TransferSend(p.Put("l.txt", "listen")), 0);
  Pump(p.sender, p.receiver);
  EXPECT_EQ(ReadFileBytes(p.dst.File("l.txt")), "listen");
  EXPECT_EQ(p.sender.engine.TransferState(), zsListening);
  EXPECT_EQ(p.sender.events.back(), "tsListenModeStart");
  EXPECT_TRUE(p.sender.hooked);
}

TEST(ZModemEngine, ValidationHandlerRenamesRedatesAndSkips) {
  Pair p;
  p.receiver.settings.SetReceiveFileDateTime(dtUseOriginal);
  int calls = 0;
  p.receiver.validate = [&](std::string& n, TDateTime& d, uint32_t, bool& skip) {
    ++calls;
    if (n == "skip.txt") skip = true;
    if (n == "rename.txt") n = "../sub/renamed.txt";  // cut to its last component
    if (n == "old.txt") d = corvane::platform::vcl::UnixToDateTime(315532800 + 86400);   // 1980-01-02
    if (n == "ancient.txt") d = corvane::platform::vcl::UnixToDateTime(86400);           // 1970: not applied
  };
  std::string names = p.Put("skip.txt", "s") + "|" + p.Put("rename.txt", "r") + "|" + p.Put("old.txt", "o") + "|" +
                      p.Put("ancient.txt", "a");
  ASSERT_EQ(p.sender.engine.TransferSend(names), 0);
  Pump(p.sender, p.receiver);
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(fs::exists(p.dst.File("skip.txt")));
  EXPECT_EQ(ReadFileBytes(p.dst.File("renamed.txt")), "r");
  struct stat st {};
  ASSERT_EQ(::stat(p.dst.File("old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 315532800 + 86400);
  ASSERT_EQ(::stat(p.dst.File("ancient.txt").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);
}

TEST(ZModemEngine, HostileOffersStayInTheReceiveFolder) {
  struct Case {
    std::string info;
    std::string arrivesAs;  // "" when refused
    int32_t reason;         // SkipReason() of a refused offer
  } cases[] = {
      {std::string("../../x.txt") + '\0' + "4 0", "x.txt", 0},
      {std::string("/etc/evil.txt") + '\0' + "4", "evil.txt", 0},
      {std::string("..\\..\\win.txt") + '\0' + "4", "win.txt", 0},
      {std::string("C:evil2.txt") + '\0' + "4", "evil2.txt", 0},
      // Control characters would split log lines or steer a terminal.
      {std::string("two\nlines\x1b[31m\x7f\xc2\x9b.txt") + '\0' + "4", "two_lines_[31m__.txt", 0},
      {std::string("caf\xc3\xa9.txt") + '\0' + "4", "caf\xc3\xa9.txt", 0},
      // Longer than a file name may be: shortened, the extension kept.
      {std::string(300, 'n') + ".txt" + '\0' + "4", std::string(251, 'n') + ".txt", 0},
      {std::string(253, 'n') + "\xc3\xa9.txt" + '\0' + "4", std::string(251, 'n') + ".txt", 0},
      {std::string("big.txt") + '\0' + "3000000000", "big.txt", 0},  // 32-bit unsigned sizes are taken
      {std::string("a/..") + '\0' + "4", "", -94},
      {std::string("") + '\0' + "4", "", -94},
      {std::string("sizes.txt") + '\0' + "12ab", "", -10},
      {std::string("huge.txt") + '\0' + "4294967296", "", -10},
  };
  for (const auto& c : cases) {
    TempDir outer;
    fs::create_directory(outer.File("in"));
    Side r;
    r.settings.SetReceiveFolder(outer.File("in"));
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed(Start());
    r.Feed(Offer(c.info));
    if (!c.arrivesAs.empty()) {
      const std::string data = "abcd";
      r.Feed(EncodeBinHeader(THeader::WithPosition(ZDATA, 0)) +
             EncodeSubpacket(reinterpret_cast<const uint8_t*>(data.data()), 4, ZCRCE) +
             EncodeBinHeader(THeader::WithPosition(ZEOF, 4)));
      EXPECT_EQ(ReadFileBytes(outer.File("in/" + c.arrivesAs)), "abcd") << c.arrivesAs;
    } else {
      EXPECT_EQ(FramesOfType(Frames(r.wire), "ZSKIP").size(), 1u) << c.info;
      EXPECT_EQ(r.settings.SkipReason(), c.reason) << c.info;
      EXPECT_FALSE(r.settings.SkipReasonText().empty()) << c.info;
    }
    // Nothing but the folder itself (and what arrived in it) exists.
    size_t count = 0;
    for (auto& e : fs::recursive_directory_iterator(outer.Path())) count += e.is_regular_file();
    EXPECT_EQ(count, c.arrivesAs.empty() ? 0u : 1u) << c.info;
  }
  // A long name that is taken: the new name's number fits as well.
  TempDir dir;
  const std::string name = std::string(251, 'l') + ".txt";
  WriteFileBytes(dir.File(name), "old");
  Side r;
  r.settings.SetReceiveFolder(dir.Path());
  ASSERT_EQ(r.engine.TransferListenMode(true), 0);
  r.Feed(Start());
  r.Feed(Offer(name + '\0' + "4"));
  EXPECT_TRUE(r.events.back().find(dir.File(std::string(250, 'l') + "0.txt")) != std::string::npos) << r.events.back();
}

TEST(ZModemEngine, ReceiverFaultsAndLimits) {
  TempDir dir;
  Side r;
  r.settings.SetReceiveFolder(dir.Path());
  ASSERT_EQ(r.engine.TransferListenMode(true), 0);
  r.Feed(Start());
  r.Feed(Offer(std::string("big.bin") + '\0' + "20000"));
  r.Feed(EncodeBinHeader(THeader::WithPosition(ZDATA, 0)));
  // A subpacket longer than we accept is refused (a repetition is asked
  // for), and nothing of it is stored.
  std::string big(TSubpacketParser::Capacity + 100, 'z');
  r.wire.clear();
  r.Feed(EncodeSubpacket(reinterpret_cast<const uint8_t*>(big.data()), big.size(), ZCRCG));
  EXPECT_EQ(Frames(r.wire), std::vector<std::string>{"ZRPOS 0"});
  EXPECT_FALSE(fs::exists(dir.File("big.bin")));  // the file appears whole or not at all
  // ZCRCQ is acknowledged with the position after it, and the stream goes on.
  r.Feed(EncodeBinHeader(THeader::WithPosition(ZDATA, 0)));
  r.wire.clear();
  std::string part(1000, 'q');
  r.Feed(EncodeSubpacket(reinterpret_cast<const uint8_t*>(part.data()), part.size(), ZCRCQ));
  r.Feed(EncodeSubpacket(reinterpret_cast<const uint8_t*>(part.data()), part.size(), ZCRCG));
  EXPECT_EQ(Frames(r.wire), std::vector<std::string>{"ZACK 1000"});
  // An end of file at the wrong position is lost data: ask for ours again.
  r.wire.clear();
  r.Feed(EncodeBinHeader(THeader::WithPosition(ZEOF, 20000)));
  EXPECT_EQ(Frames(r.wire), std::vector<std::string>{"ZRPOS 2000"});
  EXPECT_EQ(r.engine.State(), isWaitZData);
  // Five CANs end it: 607, cancel sequence sent back, mode end aborted.
  r.wire.clear();
  r.events.clear();
  r.Feed("\x18\x18\x18");
  r.Feed("\x18\x18");
  EXPECT_EQ(r.events, (std::vector<std::string>{"tsError " + dir.File("big.bin") + " 607", "tsReceiveModeEnd 1",
                                               "tsListenModeStart"}));
  EXPECT_EQ(r.wire, std::string(8, '\x18') + std::string(8, '\x08'));
  EXPECT_EQ(r.passed, "");
  // What arrived is kept under a name that says so.
  EXPECT_FALSE(fs::exists(dir.File("big.bin")));
  EXPECT_EQ(ReadFileBytes(dir.File("big.bin.part")), std::string(2000, 'q'));
  EXPECT_EQ(r.settings.PartialFileName(), dir.File("big.bin.part"));
}

TEST(ZModemEngine, RetriesTimeoutsAndRepeats) {
  // With MaxRetries 0 the first bad header stops the session with 601.
  {
    Side r;
    r.settings.SetMaxRetries(0);
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed(Start());
    std::string bad = EncodeHexHeader(THeader{0, ZFILE, {}});
    bad[10] = bad[10] == '0' ? '1' : '0';
    r.Feed(bad);
    EXPECT_EQ(r.events, (std::vector<std::string>{"tsListenModeStart", "tsReceiveModeStart", "tsError 601",
                                                   "tsReceiveModeEnd 1", "tsListenModeStart"}));
  }
  // Four silent periods: three repetitions of ZRINIT, then 600.
  {
    Side r;
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed(Start());
    for (int i = 0; i < 4; ++i) r.engine.TimeOut();
    EXPECT_EQ(FramesOfType(Frames(r.wire), "ZRINIT").size(), 4u);
    EXPECT_EQ(r.events[2], "tsError 600");
  }
  // A ZNAK gets the last header again, byte for byte.
  {
    Side r;
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed(Start());
    std::string first = r.wire;
    r.wire.clear();
    r.Feed(EncodeHexHeader(THeader{0, ZNAK, {}}));
    EXPECT_EQ(r.wire, first);
  }
  // "rz" CR without ZRQINIT: the attempt ends after one period.
  {
    Side r;
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed("hello\r\n");
    r.Feed("rz\r");
    r.engine.TimeOut();
    EXPECT_EQ(r.passed, "hello\r\n");
    EXPECT_EQ(r.events, (std::vector<std::string>{"tsListenModeStart", "tsReceiveModeStart", "tsReceiveModeEnd 1",
                                                   "tsListenModeStart"}));
    EXPECT_EQ(r.wire, "");
  }
}

TEST(ZModemEngine, SenderRepositionsAndResumes) {
  Pair p;
  std::string data = RandomBytes(5000, 7);
  for (auto& c : data)
    if (c == '+' || c == '~') c = '-';  // whole subpackets only
  std::string path = p.Put("r.bin", data);
  ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
  // Let the offer and two subpackets through, then ask for 512.
  Pump(p.sender, p.receiver, 4);
  while (p.sender.engine.State() != isWaitInterrupt) Pump(p.sender, p.receiver, 1);
  p.sender.engine.PacerStep(p.sender.pacerGen);
  p.sender.wire.clear();
  p.sender.out.clear();
  p.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZRPOS, 512)));
  EXPECT_EQ(p.sender.events.back(), "tsFileSendResumeAt " + path + " 512");
  EXPECT_FALSE(p.sender.engine.PacerStep(p.sender.pacerGen - 1));  // an old pacer sends nothing
  auto frames = Frames(p.sender.wire);
  EXPECT_EQ(frames, (std::vector<std::string>{"ZDATA 512", "data 1024 ZCRCW"}));
  EXPECT_EQ(p.sender.engine.State(), isWaitZACK);
  p.sender.wire.clear();
  p.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZACK, 1536)));
  EXPECT_EQ(p.sender.engine.State(), isWaitInterrupt);
  while (p.sender.engine.PacerStep(p.sender.engine.PacerGeneration())) {
  }
  frames = Frames(p.sender.wire);
  EXPECT_EQ(frames.front(), "ZDATA 1536");
  EXPECT_EQ(frames.back(), "ZEOF 5000");

  // A receiver that answers the offer with a later position gets the rest.
  Pair q;
  std::string path2 = q.Put("s.bin", data);
  ASSERT_EQ(q.sender.engine.TransferSend(path2), 0);
  q.sender.Feed(EncodeHexHeader(THeader::WithFlags(ZRINIT, 0x23)));
  q.sender.wire.clear();
  q.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZRPOS, 4096)));
  while (q.sender.engine.PacerStep(q.sender.engine.PacerGeneration())) {
  }
  EXPECT_EQ(Frames(q.sender.wire),
            (std::vector<std::string>{"ZDATA 4096", "data 904 ZCRCE", "ZEOF 5000"}));
  EXPECT_EQ(q.sender.events.back(), "tsFileSendResumeAt " + path2 + " 4096");
}

TEST(ZModemEngine, LateSkipEndsTheOldStream) {
  Pair p;
  std::string a = p.Put("a.bin", RandomBytes(50000, 3)), b = p.Put("b.bin", "second");
  ASSERT_EQ(p.sender.engine.TransferSend(a + "|" + b), 0);
  p.sender.Feed(EncodeHexHeader(THeader::WithFlags(ZRINIT, 0x23)));
  p.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZRPOS, 0)));
  uint32_t gen = p.sender.engine.PacerGeneration();
  ASSERT_TRUE(p.sender.engine.PacerStep(gen));
  p.sender.wire.clear();
  p.sender.Feed(EncodeHexHeader(THeader{0, ZSKIP, {}}));
  EXPECT_FALSE(p.sender.engine.PacerStep(gen));
  auto frames = Frames(p.sender.wire);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), "ZFILE 0");
  EXPECT_EQ(FramesOfType(frames, "data").size(), 1u);  // only the offer's file information
  EXPECT_EQ(p.sender.events[2], "tsFileSendRemoteSkipped " + a);
  EXPECT_EQ(p.sender.events[3], "tsFileSendBegin " + b);
}

TEST(ZModemEngine, StopEndsThePacerOfTheStream) {
  // A pacer step that was already on its way when the transfer stopped
  // sends nothing after the cancel sequence.
  Pair p;
  ASSERT_EQ(p.sender.engine.TransferSend(p.Put("a.bin", RandomBytes(50000, 3))), 0);
  p.sender.Feed(EncodeHexHeader(THeader::WithFlags(ZRINIT, 0x23)));
  p.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZRPOS, 0)));
  const uint32_t gen = p.sender.engine.PacerGeneration();
  ASSERT_TRUE(p.sender.engine.PacerStep(gen));
  p.sender.wire.clear();
  p.sender.engine.TransferStop();
  EXPECT_FALSE(p.sender.pacer);
  EXPECT_FALSE(p.sender.engine.PacerStep(gen));
  EXPECT_EQ(p.sender.wire, std::string(8, '\x18') + std::string(8, '\x08'));
  EXPECT_EQ(p.sender.events.back(), "tsIdleModeStart");
}

TEST(ZModemEngine, SenderFileErrorsStopTheSession) {
  // A file that is gone when its turn comes, and one that shrinks while it
  // is streamed: the session stops with the file error, the receiver hears
  // the cancel. The file is read in blocks: it shrinks behind the first.
  for (bool shrink : {false, true}) {
    Pair p;
    const std::string path = p.Put("f.bin", RandomBytes(TZModemEngine::ReadBlock + 20000, 9));
    ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
    if (shrink) {
      while (p.sender.engine.State() != isWaitInterrupt && p.sender.Busy()) Pump(p.sender, p.receiver, 1);
      ASSERT_TRUE(p.sender.engine.PacerStep(p.sender.pacerGen));
      ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
    } else {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    Pump(p.sender, p.receiver);
    const std::vector<std::string> tail = {shrink ? "tsError " + path + " -93" : "tsError -97", "tsSendModeEnd 1",
                                           "tsIdleModeStart"};
    ASSERT_GE(p.sender.events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(p.sender.events.end() - 3, p.sender.events.end()), tail) << shrink;
    EXPECT_EQ(p.sender.wire.substr(p.sender.wire.size() - 16), std::string(8, '\x18') + std::string(8, '\x08'));
    auto& ev = p.receiver.events;
    EXPECT_NE(std::find(ev.begin(), ev.end(), shrink ? "tsError " + p.dst.File("f.bin") + " 607" : "tsError 607"),
              ev.end())
        << testing::PrintToString(ev);
    EXPECT_EQ(ev.back(), "tsListenModeStart");
  }
}

TEST(ZModemEngine, SenderAnswersAChallengeAndGoesOnWaiting) {
  Pair p;
  ASSERT_EQ(p.sender.engine.TransferSend(p.Put("c.bin", "c")), 0);
  p.sender.wire.clear();
  p.sender.Feed(EncodeHexHeader(THeader{0, ZCHALLENGE, {0x12, 0x34, 0x56, 0x78}}));
  EXPECT_EQ(p.sender.wire, EncodeHexHeader(THeader{0, ZACK, {0x12, 0x34, 0x56, 0x78}}));
  EXPECT_EQ(p.sender.engine.State(), isWaitRInit);
  Pump(p.sender, p.receiver);
  EXPECT_EQ(ReadFileBytes(p.dst.File("c.bin")), "c");
}

TEST(ZModemEngine, SendRefusals) {
  Side s;
  s.linked = false;
  EXPECT_EQ(s.engine.TransferSend("/nonexistent"), 603);
  EXPECT_EQ(s.engine.TransferListenMode(true), 603);
  s.linked = true;
  s.fits = false;
  EXPECT_EQ(s.engine.TransferSend("/nonexistent"), 604);
  EXPECT_EQ(s.engine.TransferListenMode(true), 604);
  EXPECT_FALSE(s.engine.ListenMode());
  s.fits = true;
  TempDir dir;
  EXPECT_EQ(s.engine.TransferSend(dir.File("*.none")), 606);
  // Files of 4 GiB and more are refused rather than sent with wrong sizes
  // (the files are sparse: they take no disk space).
  auto sparse = [&](const std::string& name, off_t size) {
    int fd = ::open(dir.File(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  sparse("huge.bin", off_t(1) << 32);
  EXPECT_EQ(s.engine.TransferSend(dir.File("huge.bin")), -93);
  EXPECT_TRUE(s.events.empty());
  EXPECT_FALSE(s.hooked);
  ::unlink(dir.File("huge.bin").c_str());
  // One byte less is sent.
  sparse("big.bin", (off_t(1) << 32) - 1);
  ASSERT_EQ(s.engine.TransferSend(dir.File("big.bin")), 0);
  EXPECT_EQ(s.settings.TotalFileSize(), 0xFFFFFFFFu);
  s.engine.TransferStop();
  ::unlink(dir.File("big.bin").c_str());
  s.events.clear();
  // Patterns: every match in the folder, hidden ones too, no folders.
  WriteFileBytes(dir.File("a.dat"), "1");
  WriteFileBytes(dir.File(".h.dat"), "22");
  fs::create_directory(dir.File("sub.dat"));
  ASSERT_EQ(s.engine.TransferSend(dir.File("*.dat")), 0);
  EXPECT_EQ(s.settings.TotalFileCount(), 2u);
  EXPECT_EQ(s.settings.TotalFileSize(), 3u);
  EXPECT_EQ(s.engine.TransferSend(dir.File("a.dat")), 605);
  s.engine.TransferStop();
  EXPECT_EQ(s.events, (std::vector<std::string>{"tsSendModeStart", "tsSendModeEnd 1", "tsIdleModeStart"}));
  EXPECT_EQ(s.wire.substr(s.wire.size() - 16), std::string(8, '\x18') + std::string(8, '\x08'));
}

TEST(ZModemEngine, FullDiskStopsWithAFileError) {
  // The file may not grow beyond 64 KiB, as on a disk that is full: the
  // write stores fewer bytes than received, the session stops with "The
  // disk is full." and the sender hears our cancel.
  Pair p;
  std::string path = p.Put("big.bin", RandomBytes(200000, 5));
  ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 65536;
  setrlimit(RLIMIT_FSIZE, &small);
  Pump(p.sender, p.receiver);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  auto& ev = p.receiver.events;
  EXPECT_NE(std::find(ev.begin(), ev.end(), "tsError " + p.dst.File("big.bin") + " -51"), ev.end())
      << testing::PrintToString(ev);
  EXPECT_EQ(std::find(ev.begin(), ev.end(), "tsFileReceiveDone " + p.dst.File("big.bin")), ev.end());
  EXPECT_EQ(ev.back(), "tsListenModeStart");
  EXPECT_NE(std::find(p.sender.events.begin(), p.sender.events.end(), "tsError " + path + " 607"),
            p.sender.events.end());
  // The file never appeared; what was stored is kept beside it.
  EXPECT_FALSE(fs::exists(p.dst.File("big.bin")));
  const std::string part = ReadFileBytes(p.dst.File("big.bin.part"));
  EXPECT_GT(part.size(), 60000u);
  EXPECT_TRUE(part == ReadFileBytes(path).substr(0, part.size()));
}

TEST(ZModemEngine, FaultInjectionCompletesIntactOrFailsCleanly) {
  const std::string data = RandomBytes(60000, 11);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Pair p;
    std::string path = p.Put("f.bin", data);
    std::mt19937 rng(seed);
    Mangler mangle = [&](const std::string& in) {
      std::string outBytes;
      for (char c : in) {
        uint32_t r = rng() % 4000;
        if (r == 0) continue;                     // dropped
        outBytes.push_back(r == 1 ? char(c ^ (1 << (rng() % 8))) : c);  // altered
      }
      return outBytes;
    };
    ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
    Pump(p.sender, p.receiver, 400000, mangle);
    auto& ev = p.receiver.events;
    bool done = std::find(ev.begin(), ev.end(), "tsFileReceiveDone " + p.dst.File("f.bin")) != ev.end();
    if (done) {
      EXPECT_EQ(ReadFileBytes(p.dst.File("f.bin")), data) << seed;
    } else {
      bool cleanError = false;
      for (const auto& e : p.sender.events)
        for (const char* n : {" 600", " 601", " 607"})
          cleanError |= e.rfind("tsError", 0) == 0 && e.size() > 4 && e.substr(e.size() - 4) == n;
      EXPECT_TRUE(cleanError) << seed;
    }
    EXPECT_FALSE(p.sender.Busy()) << seed;
  }
}

// A line that loses the ZDLE in front of a ZCRCG joins two subpackets into
// one: the first one's end marker and CRC then stand in the data. The
// joined subpacket must be refused and asked for again, not stored with
// the stray bytes in the file. (With CRC-16 it passes the check: the first
// CRC clears the register; our receiver asks for CRC-32, our sender uses it.)
TEST(ZModemEngine, LostZdleBeforeAnEndMarkerIsRefused) {
  const std::string data = RandomBytes(20000, 31);  // subpackets end after '~': many short ones
  for (int dropAt : {1, 2, 5}) {  // which subpacket loses its ZDLE
    Pair p;
    const std::string path = p.Put("f.bin", data);
    int markers = 0;
    Mangler dropZdle = [&](const std::string& in) {
      std::string out = in;
      for (size_t at = out.find("\x18i"); at != std::string::npos; at = out.find("\x18i", at + 2))
        if (++markers == dropAt) {
          out.erase(at, 1);
          break;
        }
      return out;
    };
    ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
    Pump(p.sender, p.receiver, 200000, dropZdle);
    ASSERT_GE(markers, dropAt);
    EXPECT_TRUE(ReadFileBytes(p.dst.File("f.bin")) == data) << dropAt;
    // The receiver asks for the start of the joined pair, once.
    const auto frames = Frames(p.sender.wire);
    uint32_t joinedAt = 0;
    int n = 0;
    for (auto f = std::find(frames.begin(), frames.end(), "ZDATA 0") + 1; ++n < dropAt; ++f)
      joinedAt += uint32_t(std::stoul(f->substr(5)));
    EXPECT_EQ(p.sender.events,
              (std::vector<std::string>{"tsSendModeStart", "tsFileSendBegin " + path,
                                        "tsFileSendResumeAt " + path + (joinedAt ? " " + std::to_string(joinedAt) : ""),
                                        "tsFileSendDone " + path, "tsSendModeEnd", "tsIdleModeStart"}))
        << dropAt;
    EXPECT_NE(std::find(p.receiver.events.begin(), p.receiver.events.end(),
                        "tsFileReceiveBadPacket " + p.dst.File("f.bin")),
              p.receiver.events.end())
        << dropAt;
  }
}

// Our receiver asks for CRC-32; our sender uses it for its binary headers
// and subpackets exactly when the receiver's ZRINIT has CANFC32.
TEST(ZModemEngine, Crc32WhenTheReceiverTakesIt) {
  Side r;
  ASSERT_EQ(r.engine.TransferListenMode(true), 0);
  r.Feed(Start());
  EXPECT_EQ(r.wire, EncodeHexHeader(THeader::WithFlags(ZRINIT, CANFDX | CANOVIO | CANBRK | CANLZW | CANFC32)));

  const std::string data = "a~b" + std::string(3000, 'c');
  for (uint8_t flags : {uint8_t(CANFDX | CANOVIO), uint8_t(CANFDX | CANOVIO | CANFC32)}) {
    const bool crc32 = flags & CANFC32;
    Pair p;
    ASSERT_EQ(p.sender.engine.TransferSend(p.Put("f", data)), 0);
    p.sender.wire.clear();
    p.sender.Feed(EncodeHexHeader(THeader::WithFlags(ZRINIT, flags)));
    p.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZRPOS, 0)));
    while (p.sender.engine.PacerStep(p.sender.engine.PacerGeneration())) {
    }
    const auto u = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
    const std::string info = std::string("f") + '\0' + "3003 ";
    const std::string& wire = p.sender.wire;
    std::string expect = EncodeBinHeader(THeader{0, ZFILE, {}}, false, crc32);
    EXPECT_EQ(wire.substr(0, expect.size()), expect) << int(flags);
    const size_t dataAt = wire.find(EncodeBinHeader(THeader::WithPosition(ZDATA, 0), false, crc32));
    ASSERT_NE(dataAt, std::string::npos) << int(flags);
    expect = EncodeBinHeader(THeader::WithPosition(ZDATA, 0), false, crc32) +
             EncodeSubpacket(u(data), 2, ZCRCG, false, crc32) + EncodeSubpacket(u(data) + 2, 1024, ZCRCG, false, crc32) +
             EncodeSubpacket(u(data) + 1026, 1024, ZCRCG, false, crc32) +
             EncodeSubpacket(u(data) + 2050, 953, ZCRCE, false, crc32) +
             EncodeBinHeader(THeader::WithPosition(ZEOF, 3003), false, crc32);
    EXPECT_EQ(wire.substr(dataAt), expect) << int(flags);
    EXPECT_NE(wire.find(info), std::string::npos) << int(flags);
  }
}

TEST(ZModemEngine, SenderHonoursEscapeRequestAndRemoteAbort) {
  Pair p;
  std::string path = p.Put("c.bin", std::string("\x01\x02\r\n\x7f", 5));
  ASSERT_EQ(p.sender.engine.TransferSend(path), 0);
  p.sender.wire.clear();
  // A receiver with ESCCTL gets no raw control character in any frame.
  p.sender.Feed(EncodeHexHeader(THeader::WithFlags(ZRINIT, CANFDX | CANOVIO | ESCCTL)));
  p.sender.Feed(EncodeHexHeader(THeader::WithPosition(ZRPOS, 0)));
  while (p.sender.engine.PacerStep(p.sender.engine.PacerGeneration())) {
  }
  ASSERT_FALSE(p.sender.wire.empty());
  for (char c : p.sender.wire) EXPECT_FALSE((uint8_t(c) & 0x60) == 0 && c != '\x18') << int(uint8_t(c));
  EXPECT_EQ(Frames(p.sender.wire).back(), "ZEOF 5");
  // Five CANs from the receiver end the session with 607.
  p.sender.Feed(std::string(5, '\x18'));
  EXPECT_EQ(p.sender.events, (std::vector<std::string>{"tsSendModeStart", "tsFileSendBegin " + path,
                                                        "tsError " + path + " 607", "tsSendModeEnd 1",
                                                        "tsIdleModeStart"}));
}

TEST(ZModemEngine, ReceiverResumesWhenTheSenderAsks) {
  const std::string data = RandomBytes(5000, 21);
  struct Case {
    const char* what;
    uint8_t conversion;  // ZF0 of the offer
    TReceiveExistingFiles policy;
    std::string existing;
    std::string askedFrom;  // the ZRPOS we answer with, "" when skipped
    std::string landsIn;
    std::string part = "";  // r.bin.part, the data an interrupted receive kept
  } cases[] = {
      {"resume", ZCRESUM, efCreateWithNewName, data.substr(0, 3000), "ZRPOS 3000", "r.bin"},
      {"resume beats overwrite", ZCRESUM, efOverwrite, data.substr(0, 1), "ZRPOS 1", "r.bin"},
      {"no resume asked", 0, efCreateWithNewName, data.substr(0, 3000), "ZRPOS 0", "r0.bin"},
      {"existing is longer", ZCRESUM, efCreateWithNewName, data + "x", "ZRPOS 0", "r0.bin"},
      {"skip policy", ZCRESUM, efSkip, data.substr(0, 3000), "", ""},
      {"resume from the part kept", ZCRESUM, efOverwrite, "old", "ZRPOS 2000", "r.bin", data.substr(0, 2000)},
      {"part, no resume asked", 0, efOverwrite, "old", "ZRPOS 0", "r.bin", data.substr(0, 2000)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir.File("r.bin"), c.existing);
    if (!c.part.empty()) WriteFileBytes(dir.File("r.bin.part"), c.part);
    Side r;
    r.settings.SetReceiveFolder(dir.Path());
    r.settings.SetReceiveExistingFiles(c.policy);
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed(Start());
    r.wire.clear();
    const std::string info = std::string("r.bin") + '\0' + "5000 0";
    r.Feed(EncodeBinHeader(THeader::WithFlags(ZFILE, c.conversion)) +
           EncodeSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW));
    auto frames = Frames(r.wire);
    if (c.askedFrom.empty()) {
      EXPECT_EQ(FramesOfType(frames, "ZSKIP").size(), 1u) << c.what;
      EXPECT_EQ(ReadFileBytes(dir.File("r.bin")), c.existing) << c.what;
      continue;
    }
    ASSERT_EQ(frames, std::vector<std::string>{c.askedFrom}) << c.what;
    // The sender goes on from the position we asked for.
    const uint32_t from = uint32_t(std::stoul(c.askedFrom.substr(6)));
    r.Feed(EncodeBinHeader(THeader::WithPosition(ZDATA, from)) +
           EncodeSubpacket(reinterpret_cast<const uint8_t*>(data.data()) + from, data.size() - from, ZCRCE) +
           EncodeBinHeader(THeader::WithPosition(ZEOF, 5000)));
    EXPECT_TRUE(ReadFileBytes(dir.File(c.landsIn)) == data) << c.what;
    EXPECT_EQ(r.events[2], "tsFileReceiveBegin " + dir.File(c.landsIn)) << c.what;
    EXPECT_EQ(r.events[3], "tsFileReceiveDone " + dir.File(c.landsIn)) << c.what;
    // The first progress report starts where the file already ended.
    EXPECT_EQ(r.progress[0], dir.File(c.landsIn) + " 1 " + std::to_string(from) + " " +
                                 std::to_string(from * 100 / 5000) + " " + std::to_string(from) + " " +
                                 std::to_string(from * 100 / 5000))
        << c.what;
    if (c.landsIn != "r.bin") EXPECT_EQ(ReadFileBytes(dir.File("r.bin")), c.existing) << c.what;
    // A part that was resumed is whole now: it goes.
    EXPECT_EQ(fs::exists(dir.File("r.bin.part")), !c.part.empty() && from == 0) << c.what;
  }
}

TEST(ZModemEngine, InterruptedReceiveKeepsTheOldFileAndThePart) {
  // Cancelled by the sender after 2000 of 5000 bytes: an old file of the
  // name is as it was (also when told to overwrite it), a new one never
  // appears, and what arrived is kept beside it.
  for (bool old : {true, false}) {
    TempDir dir;
    if (old) WriteFileBytes(dir.File("r.bin"), "old content");
    Side r;
    r.settings.SetReceiveFolder(dir.Path());
    r.settings.SetReceiveExistingFiles(efOverwrite);
    ASSERT_EQ(r.engine.TransferListenMode(true), 0);
    r.Feed(Start());
    r.Feed(Offer(std::string("r.bin") + '\0' + "5000"));
    const std::string data(2000, 'd');
    r.Feed(EncodeBinHeader(THeader::WithPosition(ZDATA, 0)) +
           EncodeSubpacket(reinterpret_cast<const uint8_t*>(data.data()), data.size(), ZCRCG));
    r.Feed(std::string(5, '\x18'));
    EXPECT_EQ(r.engine.TransferState(), zsListening);
    EXPECT_EQ(fs::exists(dir.File("r.bin")), old);
    if (old) EXPECT_EQ(ReadFileBytes(dir.File("r.bin")), "old content");
    EXPECT_EQ(ReadFileBytes(dir.File("r.bin.part")), data);
    EXPECT_EQ(r.settings.PartialFileName(), dir.File("r.bin.part"));
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, old ? 2u : 1u);  // no temporary file is left
  }
}

TEST(ZModemEngine, ReceiveStartedAfterTheSenderAnswersAtOnce) {
  // A receive command run once the sender has begun: its "rz" CR has gone
  // by, our ZRINIT goes out at once and the offer that follows is taken.
  TempDir dir;
  Side r;
  r.settings.SetReceiveFolder(dir.Path());
  ASSERT_EQ(r.engine.TransferReceive(), 0);
  EXPECT_EQ(r.engine.TransferState(), zsReceiving);
  EXPECT_EQ(Frames(r.wire), std::vector<std::string>{"ZRINIT 922746880"});
  EXPECT_EQ(r.engine.TransferReceive(), 605);
  r.Feed(EncodeHexHeader(THeader{0, ZRQINIT, {}}));  // the sender's repetition
  r.Feed(Offer(std::string("late.txt") + '\0' + "4"));
  const std::string data = "abcd";
  r.Feed(EncodeBinHeader(THeader::WithPosition(ZDATA, 0)) +
         EncodeSubpacket(reinterpret_cast<const uint8_t*>(data.data()), 4, ZCRCE) +
         EncodeBinHeader(THeader::WithPosition(ZEOF, 4)) + EncodeHexHeader(THeader{0, ZFIN, {}}));
  EXPECT_EQ(ReadFileBytes(dir.File("late.txt")), "abcd");
  EXPECT_EQ(r.events, (std::vector<std::string>{"tsListenModeStart", "tsReceiveModeStart",
                                               "tsFileReceiveBegin " + dir.File("late.txt"),
                                               "tsFileReceiveDone " + dir.File("late.txt"), "tsReceiveModeEnd",
                                               "tsListenModeStart"}));
}
