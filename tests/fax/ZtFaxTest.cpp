// ZtFax: starting a procedure, its properties, and two ZtFax components
// faxing each other over the exchange.
#include "FaxFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <corvane/platform/tapi/media/CallMedia.h>

using namespace std::chrono_literals;
using namespace corvane::test::fax;
using namespace corvane::fax;
using corvane::test::TempDir;
using corvane::test::WaitUntil;

TEST(ZtFax, StartErrorsComeBeforeAnyDeviceWork) {
  TempDir dir;
  WriteFaxFile(dir.File("a.tif"), {{60, true}, {60, false}});
  ZtFax fax(nullptr);
  struct Row {
    std::string file;
    uint32_t first;
    int32_t last;
    int32_t error;
  } rows[] = {
      {dir.File("a.bmp"), 1, -1, 401}, {dir.File("a"), 1, -1, 401},       {dir.File("a.tif"), 0, -1, -10},
      {dir.File("a.tif"), 1, 0, -10},  {dir.File("a.tif"), 2, 1, -10},    {dir.File("a.tif"), 1, -1, 313},
      {dir.File("a.TIFF"), 1, 2, 313}, {dir.File("missing.tif"), 1, -1, 313},
  };
  for (const Row& r : rows) EXPECT_EQ(fax.FaxSend(r.file, r.first, r.last), r.error) << r.file;
  EXPECT_EQ(fax.FaxReceive(dir.File("in.pdf")), 401);
  EXPECT_EQ(fax.FaxReceive(dir.File("in.tif")), 313);
  EXPECT_FALSE(std::filesystem::exists(dir.File("in.tif")));
  EXPECT_FALSE(fax.Active());
  EXPECT_EQ(fax.Stage(), fstIdle);
}

TEST(ZtFax, FaxIdOfMoreThanTwentyCharactersIsRefused) {
  corvane::test::MessageBoxCapture boxes;
  ZtFax fax(nullptr);
  fax.SetFaxID("12345678901234567890");
  EXPECT_EQ(fax.FaxID(), "12345678901234567890");
  fax.SetFaxID("123456789012345678901");
  EXPECT_EQ(fax.FaxID(), "12345678901234567890");
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Value must not be greater than 20 characters."}));
  EXPECT_EQ(fax.FaxSendWriteText(10, 10, "x"), -1);
  fax.FaxStop();  // idle: nothing happens
  EXPECT_FALSE(fax.Active());
}

TEST(ZtFax, PageOutsideTheFaxFormatIsRefusedOnlyWhenInTheRange) {
  TempDir dir;
  {
    WriteFaxFile(dir.File("a.tif"), {{60, true}});
    corvane::tiff::TFaxGraphic narrow;
    narrow.NewImage(1700, 40, corvane::graphics::ccBW, nullptr, 200, 200);
    corvane::platform::vcl::TFileStream f(dir.File("a.tif"), corvane::platform::core::fmOpenReadWrite);
    ASSERT_EQ(narrow.AppendToStream(&f), 0);
  }
  Station a(0), b(1);
  ASSERT_TRUE(Connect(a, b, "200"));
  EXPECT_EQ(a.fax.FaxSend(dir.File("a.tif"), 1, -1), 432);
  EXPECT_FALSE(a.fax.ModemPort().IsOpened());
  ASSERT_EQ(a.fax.FaxSend(dir.File("a.tif"), 1, 1), 0);
  EXPECT_EQ(a.fax.FaxSend(dir.File("a.tif"), 1, 1), 302);
  a.fax.FaxStop();
  EXPECT_TRUE(WaitUntil([&] { return a.rec.Done(); }, 2s));
  EXPECT_EQ(a.rec.DoneParam(), 1);
  EXPECT_EQ(a.rec.Of(fsFaxDone).size(), 1u);
}

// Line 100 faxes line 200: three pages (fine, fine, standard), so MPS, EOM
// and EOP; text written on the first page in fsWritePageText.
TEST(ZtFax, FaxesAnotherZtFaxThreePagesWithMixedResolutions) {
  TempDir dir;
  auto sent = WriteFaxFile(dir.File("three.tif"), {{200, true}, {180, true}, {150, false}});
  Station tx(0), rx(1);
  tx.fax.SetFaxID("SENDER 100");
  rx.fax.SetFaxID("RECEIVER 200");
  std::vector<Event> writeText;
  tx.fax.OnFaxState = [&, inner = tx.fax.OnFaxState](corvane::platform::vcl::TObject* s, TFaxState st, int32_t p,
                                                     const std::string& t) {
    inner(s, st, p, t);
    if (st == fsWritePageText && p == 1) EXPECT_EQ(tx.fax.FaxSendWriteText(100, 100, "HELLO"), 0);
    if (st == fsWritePageText) EXPECT_EQ(tx.fax.FaxSendWriteText(100, 100, ""), 0);
  };
  ASSERT_TRUE(Connect(tx, rx, "200"));
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("three.tif"), 1, 9), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 90s))
      << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  EXPECT_EQ(tx.rec.DoneParam(), 0) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 0) << ToString(rx.rec.events);
  // The EOM starts a new negotiation: the receiver answers MCF and sends
  // CSI and DIS again, the transmitter a new TSI, and page 3 is loaded again
  // by the transmitter for it.
  EXPECT_EQ(tx.rec.Of(fsRemoteFaxID),
            (std::vector<Event>{{fsRemoteFaxID, 0, "RECEIVER 200"}, {fsRemoteFaxID, 0, "RECEIVER 200"}}));
  EXPECT_EQ(rx.rec.Of(fsRemoteFaxID),
            (std::vector<Event>{{fsRemoteFaxID, 0, "SENDER 100"}, {fsRemoteFaxID, 0, "SENDER 100"}}));
  EXPECT_EQ(tx.rec.Of(fsWritePageText), (std::vector<Event>{{fsWritePageText, 1, ""},
                                                            {fsWritePageText, 2, ""},
                                                            {fsWritePageText, 3, ""},
                                                            {fsWritePageText, 3, ""}}));
  EXPECT_EQ(tx.rec.Of(fsSendPageDone),
            (std::vector<Event>{{fsSendPageDone, 1, ""}, {fsSendPageDone, 2, ""}, {fsSendPageDone, 3, ""}}));
  EXPECT_EQ(rx.rec.Of(fsReceivePageDone),
            (std::vector<Event>{{fsReceivePageDone, 1, ""}, {fsReceivePageDone, 2, ""}, {fsReceivePageDone, 3, ""}}));
  // The EOM before the standard page: a second DCS and training.
  EXPECT_EQ(tx.rec.Of(fsBPSRate).size(), 2u);
  EXPECT_EQ(tx.rec.Of(fsTraining).size(), 2u);
  ASSERT_FALSE(tx.rec.percents.empty());
  EXPECT_EQ(tx.rec.percents.back(), 100u);
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i]->YDotsPerInch(), sent[i]->YDotsPerInch()) << i;
  EXPECT_EQ(FirstDifferentRow(*sent[1], *got[1]), -1);
  EXPECT_EQ(FirstDifferentRow(*sent[2], *got[2]), -1);
  // Page 1 differs where the text went, and only there.
  const int row = FirstDifferentRow(*sent[0], *got[0]);
  EXPECT_GE(row, 100);
  EXPECT_LT(row, 130);
  EXPECT_EQ(got[0]->GetHeight(), sent[0]->GetHeight());
  const size_t bytes = 1728 / 8;
  for (int y = 140; y < sent[0]->GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(sent[0]->GetScanLine(y), got[0]->GetScanLine(y), bytes), 0) << "row " << y;
  // The file keeps its pages: the text went into the transmission only.
  auto again = ReadPages(dir.File("three.tif"));
  EXPECT_EQ(FirstDifferentRow(*sent[0], *again[0]), -1);
}

TEST(ZtFax, FirstPageTwoCountsTiffPagesAndProcedurePagesApart) {
  TempDir dir;
  auto sent = WriteFaxFile(dir.File("three.tif"), {{60, false}, {120, false}, {90, false}});
  // An older fax of that name is replaced, not added to.
  WriteFaxFile(dir.File("got.tif"), {{30, false}});
  Station tx(0), rx(1);
  ASSERT_TRUE(Connect(tx, rx, "200"));
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("three.tif"), 2, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 60s)) << ToString(tx.rec.events);
  EXPECT_EQ(tx.rec.DoneParam(), 0);
  EXPECT_EQ(tx.rec.Of(fsWritePageText), (std::vector<Event>{{fsWritePageText, 2, ""}, {fsWritePageText, 3, ""}}));
  EXPECT_EQ(tx.rec.Of(fsSendPageBegin), (std::vector<Event>{{fsSendPageBegin, 1, ""}, {fsSendPageBegin, 2, ""}}));
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(FirstDifferentRow(*sent[1], *got[0]), -1);
  EXPECT_EQ(FirstDifferentRow(*sent[2], *got[1]), -1);
}

TEST(ZtFax, ReceiverWhoseCallEndsBeforeAPageLeavesNoFileAndReports500) {
  TempDir dir;
  // No new file appears, and an existing one of that name stays as it was.
  corvane::test::WriteFileBytes(dir.File("got.tif"), "an older fax");
  Station rx(0), far(1);
  ASSERT_TRUE(Connect(far, rx, "100"));
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.fax.Stage() >= fst120; }, 5s));
  ASSERT_EQ(far.phone.Hangup(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.rec.Done(); }, 20s)) << ToString(rx.rec.events);
  EXPECT_EQ(rx.rec.Errors(), (std::vector<int32_t>{500}));
  EXPECT_EQ(rx.rec.DoneParam(), 1);
  EXPECT_EQ(corvane::test::ReadFileBytes(dir.File("got.tif")), "an older fax");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A host that stops the fax on its error (or after its end) before the
// posted fsFaxDone arrived gets that one fsFaxDone, not a second.
TEST(ZtFax, StopAfterTheEndPostsNoSecondFaxDone) {
  TempDir dir;
  Station rx(0), far(1);
  rx.fax.OnFaxState = [&, inner = rx.fax.OnFaxState](corvane::platform::vcl::TObject* s, TFaxState st, int32_t p,
                                                     const std::string& t) {
    inner(s, st, p, t);
    if (st == fsError) rx.fax.FaxStop();
  };
  ASSERT_TRUE(Connect(far, rx, "100"));
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.fax.Stage() >= fst120; }, 5s));
  ASSERT_EQ(far.phone.Hangup(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.rec.Done(); }, 20s)) << ToString(rx.rec.events);
  rx.fax.FaxStop();
  corvane::test::Spin(200ms);
  EXPECT_EQ(rx.rec.Of(fsFaxDone).size(), 1u) << ToString(rx.rec.events);
  EXPECT_EQ(rx.rec.Errors(), (std::vector<int32_t>{500}));
  EXPECT_FALSE(rx.fax.Active());
}

// A long, noisy line towards the receiver during the first training check:
// 14400 bit/s fails it (FTT) and the transmitter falls back to 12000, which
// passes on the line that is quiet again; both sides see the other's
// identification, and the page arrives unharmed.
TEST(ZtFax, NoisyLineMakesTheTrainingFallBackToASlowerRate) {
  TempDir dir;
  auto sent = WriteFaxFile(dir.File("one.tif"), {{80, false}});
  Station tx(0), rx(1);
  tx.fax.SetFaxID("+1 555 0100");
  rx.fax.SetFaxID("+1 555 0200");
  corvane::platform::tapi::media::Impairment noise;
  noise.noise = true;
  noise.noiseDbm0 = -51.0f;      // under the modems' carrier detection
  noise.attenuationDb = 22.0f;  // the signal about 13 dB over the noise
  media::ExchangeCallMedia().SetImpairment(1, noise);
  struct Quiet {
    ~Quiet() { media::ExchangeCallMedia().SetImpairment(1, {}); }
  } quiet;
  // The line is quiet again from the first FTT on: a slower rate that
  // trains on the noisy line still takes the odd bit error in the page,
  // which is not what is tested here.
  tx.fax.OnFaxState = [inner = tx.fax.OnFaxState](corvane::platform::vcl::TObject* s, TFaxState st, int32_t p,
                                                  const std::string& t) {
    if (st == fsTrainingFailed) media::ExchangeCallMedia().SetImpairment(1, {});
    inner(s, st, p, t);
  };
  ASSERT_TRUE(Connect(tx, rx, "200"));
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("one.tif"), 1, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 60s))
      << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  EXPECT_EQ(tx.rec.DoneParam(), 0) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 0) << ToString(rx.rec.events);
  const std::vector<Event> rates{{fsBPSRate, 0, "14400"}, {fsBPSRate, 0, "12000"}};
  EXPECT_EQ(tx.rec.Of(fsBPSRate), rates) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.Of(fsBPSRate), rates) << ToString(rx.rec.events);
  EXPECT_EQ(tx.rec.Of(fsTrainingFailed).size(), 1u);
  EXPECT_EQ(rx.rec.Of(fsTrainingFailed).size(), 1u);
  EXPECT_EQ(tx.rec.Of(fsRemoteFaxID).front(), (Event{fsRemoteFaxID, 0, "+1 555 0200"}));
  EXPECT_EQ(rx.rec.Of(fsRemoteFaxID).front(), (Event{fsRemoteFaxID, 0, "+1 555 0100"}));
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
}
