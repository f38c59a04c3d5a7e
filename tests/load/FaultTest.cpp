// Faults while data flows: the serial line disappears in the middle of a
// ZModem transfer, the disk fills up while a ZModem file or a fax is
// received, the call of a fax ends in the middle of a page. Each ends with
// its error, and what was stored is what came.
#include "LoadSupport.h"
#include "ZModemPeers.h"
#include "FaxFixture.h"
#include "TestSupport.h"

#include <corvane/platform/comm/NullModem.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace corvane::test;
using namespace corvane::test::fax;
using namespace corvane::transfer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::platform::comm::NullModemCable;
using corvane::platform::comm::NullModemOptions;

namespace {
NullModemOptions Slow() {
  NullModemOptions o;
  o.bitRate = 115200;  // about 11 KB/s: slow enough to cut in the middle
  return o;
}
}  // namespace

// The cable is unplugged (both pseudo-terminals hang up) while sz sends to
// us and while we send to rz: the transfer ends with the port's error, and
// the part received is the start of the file.
TEST(LineFault, CableUnpluggedMidTransferEndsWithThePortError) {
  if (!RequirePeer("sz") || !RequirePeer("rz")) return;
  const std::string data = RandomData(300000, 21);
  for (bool weSend : {false, true}) {
    SCOPED_TRACE(weSend ? "our sender to rz" : "sz to our receiver");
    NullModemCable cable;
    ASSERT_TRUE(cable.Start(Slow()));
    TempDir src, dst;
    WriteFileBytes(src.File("f.bin"), data);
    ZOurs ours(cable.PathA());
    std::unique_ptr<ZPeer> peer;
    if (weSend) {
      peer = std::make_unique<ZPeer>("rz", std::vector<std::string>{}, dst.Path(), cable.PathB());
      ASSERT_EQ(ours.file.TransferSend(src.File("f.bin")), 0);
    } else {
      ours.file.Transfer().SetReceiveFolder(dst.Path());
      ASSERT_EQ(ours.file.TransferListenMode(true), 0);
      peer = std::make_unique<ZPeer>("sz", std::vector<std::string>{"f.bin"}, src.Path(), cable.PathB());
    }
    ASSERT_TRUE(WaitUntil([&] { return cable.CarriedAtoB() + cable.CarriedBtoA() > 60000; }, 20s));
    cable.Stop();
    ASSERT_TRUE(WaitUntil([&] { return ours.ended; }, 15s)) << testing::PrintToString(ours.events);
    EXPECT_EQ(ours.endParam, 1) << testing::PrintToString(ours.events);
    // The port closes itself on the hang-up (504 to the port's own OnError).
    // The transfer ends with 504 when its own write met the hang-up, or with
    // 508 when it found the port closed already; a cancel sequence that
    // could not go out any more adds its 508 before the 504.
    const auto errors = ours.Errors();
    const bool documented = errors == std::vector<int32_t>{504} || errors == std::vector<int32_t>{508} ||
                            errors == std::vector<int32_t>{508, 504};
    EXPECT_TRUE(documented) << testing::PrintToString(ours.events);
    EXPECT_FALSE(ours.port.IsOpened());
    const std::string got = ReadFileBytes(dst.File("f.bin"));
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(IsPrefix(got, data)) << got.size();
    EXPECT_NE(peer->Wait(20s), -1) << "the peer did not end";
  }
}

// sz sends 300 KB to us where files cannot grow beyond 64 KB: -51 (the disk is full), the
// listener listens again, and the file holds the start of the data.
TEST(DiskFull, ZModemReceiveStopsWithAFileError) {
  if (!RequirePeer("sz")) return;
  const std::string data = RandomData(300000, 22);
  NullModemCable cable;
  ASSERT_TRUE(cable.Start());
  TempDir src, dst;
  WriteFileBytes(src.File("f.bin"), data);
  ZOurs ours(cable.PathA());
  ours.file.Transfer().SetReceiveFolder(dst.Path());
  ASSERT_EQ(ours.file.TransferListenMode(true), 0);
  {
    FileSizeLimit limit(64 * 1024);
    ZPeer sz("sz", {"f.bin"}, src.Path(), cable.PathB());
    ASSERT_TRUE(WaitUntil([&] { return ours.ended; }, 30s)) << testing::PrintToString(ours.events);
    EXPECT_NE(sz.Wait(30s), -1) << "sz did not end";
  }
  EXPECT_EQ(ours.Errors(), std::vector<int32_t>{-51}) << testing::PrintToString(ours.events);
  EXPECT_EQ(ours.endParam, 1);
  EXPECT_EQ(ours.file.TransferState(), zsListening);
  // The file never appeared; what was stored is kept under a name that says so.
  EXPECT_FALSE(std::filesystem::exists(dst.File("f.bin")));
  const std::string got = ReadFileBytes(dst.File("f.bin.part"));
  EXPECT_LE(got.size(), 64u * 1024);
  EXPECT_TRUE(IsPrefix(got, data)) << got.size();
}

// A two-page fax received where files cannot grow beyond the first page:
// the receiver stops with -51 (the disk is full) from the TIFF writer, the
// transmitter with an error of its own, and the file keeps the first page
// intact.
TEST(DiskFull, FaxReceiveStopsWithTheTiffWriteError) {
  TempDir dir;
  auto sent = WriteFaxFile(dir.File("two.tif"), {{120, false}, {120, false}});
  Station tx(0), rx(1);
  ASSERT_TRUE(Connect(tx, rx, "200"));
  std::string limitAt;
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("two.tif"), 1, -1), 0);
  // The limit comes once the first page is stored: the second cannot be.
  ASSERT_TRUE(WaitUntil([&] { return !rx.rec.Of(TFaxState::fsReceivePageDone).empty() || rx.rec.Done(); }, 60s))
      << ToString(rx.rec.events);
  ASSERT_TRUE(WaitUntil([&] { return rx.fax.Stage() != corvane::fax::fst210; }, 5s));
  const auto firstPage = fs::file_size(dir.File("got.tif"));
  {
    FileSizeLimit limit(firstPage + 100);
    ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 60s))
        << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  }
  EXPECT_EQ(rx.rec.Errors(), std::vector<int32_t>{-51}) << ToString(rx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 1);
  EXPECT_EQ(tx.rec.DoneParam(), 1) << ToString(tx.rec.events);
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}

// The call ends while the second page is on its way: both sides end with
// the call's end (500), and the receiver's file keeps the first page whole.
TEST(CallFault, CallDroppedMidPageKeepsThePagesBefore) {
  TempDir dir;
  auto sent = WriteFaxFile(dir.File("two.tif"), {{120, false}, {400, false}});
  Station tx(0), rx(1);
  ASSERT_TRUE(Connect(tx, rx, "200"));
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("two.tif"), 1, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.rec.Of(TFaxState::fsReceivePageBegin).size() == 2 || rx.rec.Done(); }, 60s))
      << ToString(rx.rec.events);
  ASSERT_FALSE(rx.rec.Done()) << ToString(rx.rec.events);
  corvane::test::Spin(300ms);  // page data is flowing
  ASSERT_EQ(tx.phone.Hangup(), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 30s))
      << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  EXPECT_EQ(rx.rec.Errors(), std::vector<int32_t>{500}) << ToString(rx.rec.events);
  EXPECT_EQ(tx.rec.Errors(), std::vector<int32_t>{500}) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 1);
  EXPECT_EQ(tx.rec.DoneParam(), 1);
  EXPECT_EQ(rx.rec.Of(TFaxState::fsReceivePageDone).size(), 1u);
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}
