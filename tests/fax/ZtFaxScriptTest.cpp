// The T.30 procedure driven by a scripted modem: tables of {what the fax
// sends, what the modem answers} for the normal session, the recovery that
// T.30 asks for (repeated commands, rate fallback, lost answers), every
// error the procedure reports, and bad input from the far end.
#include <corvane/fax/FaxProtocol.h>
#include "FaxFixture.h"
#include "ScriptedModem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace corvane::test::fax;
using namespace corvane::fax;
using corvane::test::TempDir;
using corvane::test::WaitUntil;
namespace p = corvane::fax::protocol;

namespace {

using Script = std::vector<Step>;

Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Script Times(int n, const Script& s) {
  Script out;
  for (int i = 0; i < n; ++i) out = out + s;
  return out;
}

std::string Long(TBaudRate r) { return std::string(p::CModulations[r].Long); }
std::string Short(TBaudRate r) { return std::string(p::CModulations[r].Short); }
std::string Final(uint8_t Fcf) { return p::Frame(true, Fcf); }

const std::string kTsi = p::StationIdFrame(p::FCF_TSI, ""), kCsi = p::StationIdFrame(p::FCF_CSI, "");
const std::string kDle = "\x10\x03";
const std::string kGoodTcf = C + std::string(2000, '\0') + kDle + NC;

// --- the transmitter's side of the dialogue ---------------------------------

const Script kAbort = {{"\r", R}};
const Script kTxSetUp = {{"AT\r", R}, {"ATX3\r", R}, {"AT\r", R}, {"AT+FCLASS=1\r", R}};
const Script kTxDial = {{"ATD\r", Rx(p::StationIdFrame(p::FCF_CSI, "REMOTE"))}, {"AT+FRH=3\r", Rx(p::DisFrame())}};
Script TxTrain(TBaudRate Rate, const std::string& Answer) {
  return {{"AT+FTH=3\r", C},       {kTsi, C}, {p::DcsFrame(Rate, false), R}, {"AT+FTS=8\r", R},
          {"AT+FTM=" + Long(Rate) + "\r", C}, {kTcf, R}, {"AT+FRH=3\r", Answer}};
}
Script TxPage(TBaudRate Rate) { return {{"AT+FTM=" + Short(Rate) + "\r", C}, {kPage, R}, {"AT+FTS=8\r", R}}; }
Script TxPpm(uint8_t Ppm, const std::string& Answer) {
  return {{"AT+FTH=3\r", C}, {Final(Ppm), R}, {"AT+FRH=3\r", Answer}};
}
Script TxEop(const std::string& Answer) { return TxPpm(p::FCF_EOP, Answer); }
const Script kTxRelease = {{"AT+FTH=3\r", C}, {Final(p::FCF_DCN), R}};
const Script kTxOnePage = kTxSetUp + kTxDial + TxTrain(brV17_14400, Rx(Final(p::FCF_CFR))) + TxPage(brV17_14400) +
                          TxEop(Rx(Final(p::FCF_MCF))) + kTxRelease;

// --- the receiver's side ------------------------------------------------------

const Script kRxSetUp = {{"AT\r", R}, {"AT\r", R}, {"AT+FCLASS=1\r", R}, {"ATA\r", C}, {kCsi, C}, {p::DisFrame(), R}};
Script RxCommand(const std::string& Dcs) {
  return {{"AT+FRH=3\r", Rx(p::StationIdFrame(p::FCF_TSI, "SENDER"))}, {"AT+FRH=3\r", Rx(Dcs)}};
}
Script RxTrain(TBaudRate Rate) {
  return {{"AT+FRM=" + Long(Rate) + "\r", kGoodTcf}, {"AT+FTH=3\r", C}, {Final(p::FCF_CFR) + "\r", R}};
}
Script RxPageAnswered(TBaudRate Rate, const std::string& Data, uint8_t Ppm) {
  return {{"AT+FRM=" + Short(Rate) + "\r", RxPage(Data)},
          {"AT+FRH=3\r", Rx(Final(Ppm))},
          {"AT+FTH=3\r", C},
          {Final(p::FCF_MCF), R}};
}
const Script kRxDcn = {{"AT+FRH=3\r", Rx(Final(p::FCF_DCN))}};
const std::string kDcs = p::DcsFrame(brV17_14400, false);
const std::string kPage1 = PageData(120, false, 1), kPage2 = PageData(90, false, 2);
const Script kRxNegotiated = kRxSetUp + RxCommand(kDcs) + RxTrain(brV17_14400);
const Script kRxFirstPage = kRxNegotiated + RxPageAnswered(brV17_14400, kPage1, p::FCF_MPS);

// A DCS with its FIF bytes given.
std::string Dcs(uint8_t Byte2, uint8_t Byte3) { return p::Frame(true, p::FCF_DCS, std::string{'\0', char(Byte2), char(Byte3)}); }

struct Case {
  const char* name;
  Script script;
  int32_t error;         // fsError, or 0 for a normal end
  size_t pages = 0;       // pages in the received file
  std::string init = {};  // InitString
  int reported = -1;      // fsReceivePageDone events (-1: one for each page kept)
};

// One fax on a scripted modem; the result as the host sees it.
struct ScriptedFax {
  explicit ScriptedFax(Script S) : modem(std::move(S)) { fax.SetLink(&modem); }
  ScriptedModem modem;  // outlives the fax, which stops on it when destroyed
  ZtFax fax{nullptr};
  Recorder rec{fax};
  bool Finish() {
    modem.Run();
    return WaitUntil([&] { return rec.Done(); }, 2s);
  }
  int32_t Error() const {
    auto e = rec.Errors();
    return e.empty() ? 0 : e.front();
  }
};

void ExpectCase(ScriptedFax& f, const Case& c) {
  ASSERT_TRUE(f.Finish()) << c.name << ": " << f.modem.Mismatch() << "\n" << ToString(f.rec.events);
  EXPECT_EQ(f.modem.Mismatch(), "") << c.name;
  EXPECT_EQ(f.modem.StepsLeft(), 0u) << c.name << ": " << ToString(f.rec.events);
  EXPECT_EQ(f.Error(), c.error) << c.name << ": " << ToString(f.rec.events);
  EXPECT_EQ(f.rec.DoneParam(), c.error ? 1 : 0) << c.name;
  EXPECT_EQ(f.rec.Errors().size(), c.error ? 1u : 0u) << c.name;
}

}  // namespace

TEST(ZtFaxScript, TransmitterDialogues) {
  TempDir dir;
  WriteFaxFile(dir.File("one.tif"), {{60, false}});
  const std::string cfr = Rx(Final(p::FCF_CFR)), mcf = Rx(Final(p::FCF_MCF)), rtn = Rx(Final(p::FCF_RTN));
  auto release = [&](TBaudRate r) { return TxPage(r) + TxEop(mcf) + kTxRelease; };
  Script everyRate;
  for (TBaudRate r : {brV17_14400, brV17_12000, br9600, br7200, br4800, br2400})
    everyRate = everyRate + TxTrain(r, Rx(Final(p::FCF_FTT)));
  const Case cases[] = {
      {"one page", kTxOnePage, 0},
      // A receiver that did not hear the DCS sends its DIS again: that is
      // no confirmation, the DCS goes out again.
      {"repeated DIS", kTxSetUp + kTxDial + TxTrain(brV17_14400, Rx(p::DisFrame())) + TxTrain(brV17_14400, cfr) + release(brV17_14400), 0},
      // No answer to TCF: DCS and TCF three times, then the next rate.
      {"TCF unanswered", kTxSetUp + kTxDial + Times(3, TxTrain(brV17_14400, "") + kAbort) + TxTrain(brV17_12000, cfr) + release(brV17_12000), 0},
      // ... and never an answer: 301 after three attempts at the second rate.
      {"TCF never answered", kTxSetUp + kTxDial + Times(3, TxTrain(brV17_14400, "") + kAbort) +
                                 Times(2, TxTrain(brV17_12000, "") + kAbort) + TxTrain(brV17_12000, ""),
       301},
      {"answer with a bad FCS, then CFR",
       kTxSetUp + kTxDial + TxTrain(brV17_14400, C + "\x13\x84\x77" + ERR) + Script{{"AT+FRH=3\r", cfr}} + release(brV17_14400), 0},
      {"FTT at every rate", kTxSetUp + kTxDial + everyRate + kTxRelease, 306},
      {"post-page message lost once",
       kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop("") + kAbort + TxEop(mcf) + kTxRelease, 0},
      {"post-page message never answered",
       kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + Times(2, TxEop("") + kAbort) + TxEop(""), 301},
      // RTN refuses the page: a new training at the next rate, the page
      // again; refused three times, or PIN: DCN and 314, never "complete".
      {"RTN once", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(rtn) +
                       TxTrain(brV17_12000, cfr) + release(brV17_12000), 0},
      {"RTN three times", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(rtn) +
                              TxTrain(brV17_12000, cfr) + TxPage(brV17_12000) + TxEop(rtn) + TxTrain(br9600, cfr) +
                              TxPage(br9600) + TxEop(rtn) + kTxRelease, 314},
      // A frame that answers nothing (as a noisy line delivers them, with a
      // valid FCS) confirms no page: the post-page message goes out again.
      {"no valid answer to EOP, then MCF", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) +
                                               TxEop(Rx(Final(0xFF))) + TxEop(mcf) + kTxRelease, 0},
      {"never a valid answer to EOP", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) +
                                          Times(3, TxEop(Rx(Final(0xFF)))), 301},
      {"PIN", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(Rx(Final(p::FCF_PIN))) + kTxRelease, 314},
      {"far end gone after its MCF (ERROR)", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(mcf) +
                                                 Script{{"AT+FTH=3\r", ERR}}, 0},
      {"far end gone after its MCF (NO CARRIER)", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) +
                                                      TxEop(mcf) + Script{{"AT+FTH=3\r", NC}}, 0},
      {"far end gone after its MCF (silence)", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(mcf) +
                                                   Script{{"AT+FTH=3\r", ""}}, 0},
      {"far end gone after RTN three times", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(rtn) +
                                                 TxTrain(brV17_12000, cfr) + TxPage(brV17_12000) + TxEop(rtn) + TxTrain(br9600, cfr) +
                                                 TxPage(br9600) + TxEop(rtn) + Script{{"AT+FTH=3\r", NC}}, 314},
      {"DCN after the page", kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) + TxEop(Rx(Final(p::FCF_DCN))), 311},
      {"InitString refused", {{"AT\r", R}, {"ATX3\r", R}, {"AT&F1\r", ERR}}, 303, 0, "AT&F1"},
      {"no Class 1", {{"AT\r", R}, {"ATX3\r", R}, {"AT\r", R}, {"AT+FCLASS=1\r", ERR}}, 304},
      {"a final CSI and no DIS", kTxSetUp + Script{{"ATD\r", Rx(p::Frame(true, p::FCF_CSI, std::string(20, ' ')))}}, 305},
      {"DCN for DIS", kTxSetUp + Script{{"ATD\r", Rx(Final(p::FCF_DCN))}}, 311},
      {"garbage for DIS", kTxSetUp + Script{{"ATD\r", C + "\x01\x02garbage" + R}}, 312},
      {"bad frames before the DIS",
       kTxSetUp + Script{{"ATD\r", C + "\xFF\x03" + ERR}, {"AT+FRH=3\r", NC}, {"AT+FRH=3\r", kTxDial[0].answer}, kTxDial[1]} +
           TxTrain(brV17_14400, cfr) + release(brV17_14400),
       0},
      {"no DIS at all", kTxSetUp + Script{{"ATD\r", ""}}, 301},
  };
  for (const Case& c : cases) {
    ScriptedFax f(c.script);
    f.fax.SetInitString(c.init);
    ASSERT_EQ(f.fax.FaxSend(dir.File("one.tif"), 1, -1), 0) << c.name;
    ExpectCase(f, c);
  }
}

TEST(ZtFaxScript, TransmitterEventsOfRecovery) {
  TempDir dir;
  WriteFaxFile(dir.File("one.tif"), {{60, false}});
  const std::string cfr = Rx(Final(p::FCF_CFR));
  ScriptedFax f(kTxSetUp + kTxDial + TxTrain(brV17_14400, Rx(Final(p::FCF_FTT))) + Times(3, TxTrain(brV17_12000, "") + kAbort) +
                TxTrain(br9600, cfr) + TxPage(br9600) + TxEop(Rx(Final(p::FCF_MCF))) + kTxRelease);
  ASSERT_EQ(f.fax.FaxSend(dir.File("one.tif"), 1, -1), 0);
  ASSERT_TRUE(f.Finish()) << f.modem.Mismatch();
  EXPECT_EQ(f.modem.Mismatch(), "");
  EXPECT_EQ(f.rec.DoneParam(), 0) << ToString(f.rec.events);
  // FTT is reported; an unanswered TCF is not a failed one, but the rate
  // still comes down.
  EXPECT_EQ(f.rec.Of(fsTrainingFailed).size(), 1u);
  EXPECT_EQ(f.rec.Of(fsBPSRate), (std::vector<Event>{{fsBPSRate, 0, "14400"},
                                                     {fsBPSRate, 0, "12000"},
                                                     {fsBPSRate, 0, "12000"},
                                                     {fsBPSRate, 0, "12000"},
                                                     {fsBPSRate, 0, "9600"}}));
  EXPECT_EQ(f.modem.Sent(p::DcsFrame(brV17_12000, false)), 3);
  EXPECT_EQ(f.rec.Of(fsSendPageBegin).size(), 1u);
}

// A page refused with RTN after MPS goes out again, and only then the next
// one: every page arrives once confirmed, none is reported done unconfirmed.
TEST(ZtFaxScript, TransmitterSendsARefusedPageAgain) {
  TempDir dir;
  WriteFaxFile(dir.File("two.tif"), {{60, false}, {70, false}});
  const std::string cfr = Rx(Final(p::FCF_CFR)), mcf = Rx(Final(p::FCF_MCF));
  ScriptedFax f(kTxSetUp + kTxDial + TxTrain(brV17_14400, cfr) + TxPage(brV17_14400) +
                TxPpm(p::FCF_MPS, Rx(Final(p::FCF_RTN))) + TxTrain(brV17_12000, cfr) + TxPage(brV17_12000) +
                TxPpm(p::FCF_MPS, mcf) + TxPage(brV17_12000) + TxEop(mcf) + kTxRelease);
  ASSERT_EQ(f.fax.FaxSend(dir.File("two.tif"), 1, -1), 0);
  ASSERT_TRUE(f.Finish()) << f.modem.Mismatch();
  EXPECT_EQ(f.modem.Mismatch(), "");
  EXPECT_EQ(f.modem.StepsLeft(), 0u);
  EXPECT_EQ(f.rec.DoneParam(), 0) << ToString(f.rec.events);
  EXPECT_EQ(f.rec.Of(fsSendPageBegin),
            (std::vector<Event>{{fsSendPageBegin, 1, ""}, {fsSendPageBegin, 1, ""}, {fsSendPageBegin, 2, ""}}));
  EXPECT_EQ(f.rec.Of(fsSendPageDone), (std::vector<Event>{{fsSendPageDone, 1, ""}, {fsSendPageDone, 2, ""}}));
  // The page sent again is page 1: its data went out twice.
  const std::vector<std::string>& pages = f.modem.Pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], pages[1]);
  EXPECT_NE(pages[1], pages[2]);
}

TEST(ZtFaxScript, ReceiverDialogues) {
  const std::string mcf = Final(p::FCF_MCF);
  const Script secondPage = RxPageAnswered(brV17_14400, kPage2, p::FCF_EOP) + kRxDcn;
  const Script repeatDis = {{"\r", R}, {"AT+FTH=3\r", C}, {kCsi, C}, {p::DisFrame(), R}};
  // Page data that stops half-way: the transmitter has gone.
  const Script pageStops = {{"AT+FRM=146\r", C + std::string(8, '\xFF') + kPage2.substr(0, kPage2.size() / 2)}};
  // Its modem keeps sending fill, or data that never ends.
  const Script fillForever = {{"AT+FRM=146\r", C + kPage2.substr(0, 600) + std::string(400 * 1024, '\0'), 0, 50}};
  std::string endless;
  while (endless.size() < (4u << 20)) endless += kPage2.substr(0, kPage2.size() - 20);
  const Script pageForever = {{"AT+FRM=146\r", C + endless}};
  const Case cases[] = {
      {"one page", kRxNegotiated + RxPageAnswered(brV17_14400, kPage1, p::FCF_EOP) + kRxDcn, 0, 1},
      {"two pages", kRxFirstPage + secondPage, 0, 2},
      // EOM: MCF, then 80 ms of silence before CSI and DIS start phase B
      // again, so that the transmitter's modem sees the MCF end.
      {"EOM", kRxNegotiated + RxPageAnswered(brV17_14400, kPage1, p::FCF_EOM) +
                  Script{{"AT+FTS=8\r", R}, {"AT+FTH=3\r", C}, {kCsi, C}, {p::DisFrame(), R}} + RxCommand(kDcs) +
                  RxTrain(brV17_14400) + secondPage,
       0, 2},
      // Our MCF was lost: the transmitter sends EOP again, which is answered
      // again; the page is stored once.
      {"EOP again", kRxNegotiated + RxPageAnswered(brV17_14400, kPage1, p::FCF_EOP) +
                        Script{{"AT+FRH=3\r", Rx(Final(p::FCF_EOP))}, {"AT+FTH=3\r", C}, {mcf, R}} + kRxDcn,
       0, 1},
      // ... or MPS again, heard as V.21 where the page's carrier should be.
      {"MPS again", kRxFirstPage + Script{{"AT+FRM=146\r", FCERROR, 1500}, {"AT+FRH=3\r", Rx(Final(p::FCF_MPS))},
                                           {"AT+FTH=3\r", C}, {mcf, R}} +
                        secondPage,
       0, 2},
      // A training check that the modem missed: the modem listens for it
      // again at once and through the transmitter's DCS sent again (heard as
      // +FCERROR), and trains on the second one.
      // The page's carrier was never heard and its post-page message comes
      // where the page should: RTN, a new training, the page again.
      {"page missed", kRxNegotiated + Script{{"AT+FRM=146\r", FCERROR, 1500}, {"AT+FRH=3\r", Rx(Final(p::FCF_EOP))},
                                             {"AT+FTH=3\r", C}, {Final(p::FCF_RTN) + "\r", R}} +
                          RxCommand(kDcs) + RxTrain(brV17_14400) + RxPageAnswered(brV17_14400, kPage1, p::FCF_EOP) + kRxDcn,
       0, 1},
      {"TCF missed once", kRxSetUp + RxCommand(kDcs) +
                              Script{{"AT+FRM=145\r", ""}, {"\r", R}, {"AT+FRM=145\r", FCERROR, 3000},
                                     {"AT+FRM=145\r", FCERROR, 400}, {"AT+FRM=145\r", kGoodTcf, 300}} +
                              Script{{"AT+FTH=3\r", C}, {Final(p::FCF_CFR) + "\r", R}} +
                              RxPageAnswered(brV17_14400, kPage1, p::FCF_EOP) + kRxDcn,
       0, 1},
      // The training check never comes: FTT, and the transmitter's next DCS.
      {"no TCF", kRxSetUp + RxCommand(kDcs) +
                     Script{{"AT+FRM=145\r", ""}, {"\r", R}, {"AT+FRM=145\r", ""}, {"\r", R}, {"AT+FTH=3\r", C},
                            {Final(p::FCF_FTT) + "\r", R}} +
                     RxCommand(p::DcsFrame(brV17_12000, false)) + RxTrain(brV17_12000) +
                     RxPageAnswered(brV17_12000, kPage1, p::FCF_EOP) + kRxDcn,
       0, 1},
      // V.21 instead of the training, later than the DCS's own carrier:
      // the transmitter sends its frames again.
      {"frames again for TCF", kRxSetUp + RxCommand(kDcs) +
                                   Script{{"AT+FRM=145\r", FCERROR, 2000}, {"AT+FRH=3\r", Rx(kDcs)}} +
                                   RxTrain(brV17_14400) + RxPageAnswered(brV17_14400, kPage1, p::FCF_EOP) + kRxDcn,
       0, 1},
      {"bad frames", kRxSetUp + Script{{"AT+FRH=3\r", C + "\x13\x83\x01" + ERR}, {"AT+FRH=3\r", NC}} + RxCommand(kDcs) +
                         RxTrain(brV17_14400) + RxPageAnswered(brV17_14400, kPage1, p::FCF_EOP) + kRxDcn,
       0, 1},
      {"no command after DIS", kRxSetUp + Times(3, Script{{"AT+FRH=3\r", ""}} + repeatDis) + Script{{"AT+FRH=3\r", ""}}, 301},
      {"no post-page message", kRxFirstPage + Script{{"AT+FRM=146\r", RxPage(kPage2)}, {"AT+FRH=3\r", ""}}, 301, 1},
      {"transmitter gone mid-page", kRxFirstPage + pageStops, 301, 1},
      {"fill that never ends", kRxFirstPage + fillForever, 301, 1},
      {"a page that never ends", kRxFirstPage + pageForever, 314, 1},
      {"InitString refused", {{"AT\r", R}, {"AT&F1\r", ERR}}, 303, 0, "AT&F1"},
      {"rate code outside the table", kRxSetUp + RxCommand(Dcs(0x16, 0x78)), 305},
      {"garbage frame", kRxSetUp + Script{{"AT+FRH=3\r", C + "garbage" + R}}, 305},
      // The same after a page: the page stays.
      {"garbage for the post-page message", kRxFirstPage + Script{{"AT+FRM=146\r", RxPage(kPage2)}, {"AT+FRH=3\r", C + "garbage" + R}}, 312, 1},
      {"overlong frame for the post-page message",
       kRxFirstPage + Script{{"AT+FRM=146\r", RxPage(kPage2)}, {"AT+FRH=3\r", C + std::string(6000, '\x7E') + "\xFF\x13\x99" + R}}, 312, 1},
      {"overlong frame", kRxSetUp + Script{{"AT+FRH=3\r", C + std::string(6000, '\x7E') + "\xFF\x13\x99" + R}}, 305},
      {"page 2048 pixels wide", kRxSetUp + RxCommand(Dcs(0x22, 0x79)), 310},
      {"DCN in phase B", kRxSetUp + kRxDcn, 311},
      {"DCN after a page", kRxFirstPage + Script{{"AT+FRM=146\r", RxPage(kPage2)}, {"AT+FRH=3\r", Rx(Final(p::FCF_DCN))}}, 311, 1},
      {"undecodable page", kRxFirstPage + Script{{"AT+FRM=146\r", RxPage(std::string(3000, '\x55'))},
                                                 {"AT+FRH=3\r", Rx(Final(p::FCF_EOP))}, {"AT+FTH=3\r", ""}},
       314, 1, "", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScriptedFax f(c.script);
    f.fax.SetInitString(c.init);
    ASSERT_EQ(f.fax.FaxReceive(dir.File("got.tif")), 0) << c.name;
    ExpectCase(f, c);
    const bool kept = std::filesystem::exists(dir.File("got.tif"));
    EXPECT_EQ(kept, c.pages > 0) << c.name;
    if (kept) EXPECT_EQ(ReadPages(dir.File("got.tif")).size(), c.pages) << c.name;
    EXPECT_EQ(int(f.rec.Of(fsReceivePageDone).size()), c.reported < 0 ? int(c.pages) : c.reported) << c.name;
  }
}

// The receive guard: a transmitter that goes mid-page is given up on
// tmScanLine (5 s) after the piece of data with its last line, not later,
// and a page of fill ends the same way while the modem keeps delivering.
TEST(ZtFaxScript, ReceiverGivesUpFiveSecondsAfterTheLastLine) {
  const std::string half = kPage2.substr(0, kPage2.size() / 2);
  const uint32_t pieceMs = 25;
  for (bool fill : {false, true}) {
    TempDir dir;
    const std::string answer = C + half + (fill ? std::string(200 * 1024, '\0') : "");
    ScriptedFax f(kRxFirstPage + Script{{"AT+FRM=146\r", answer, 0, pieceMs}});
    uint64_t begun = 0, failed = 0;
    f.fax.OnFaxState = [&, inner = f.fax.OnFaxState](corvane::platform::vcl::TObject* s, TFaxState st, int32_t p1,
                                                     const std::string& t) {
      if (st == fsReceivePageBegin && p1 == 2) begun = f.modem.Now();
      if (st == fsError) failed = f.modem.Now();
      inner(s, st, p1, t);
    };
    ASSERT_EQ(f.fax.FaxReceive(dir.File("got.tif")), 0);
    ASSERT_TRUE(f.Finish());
    EXPECT_EQ(f.Error(), 301) << (fill ? "fill" : "silence");
    const uint64_t lastLine = begun + (C.size() + half.size() - 1) / 1024 * pieceMs;
    EXPECT_GE(failed, lastLine + 5000) << (fill ? "fill" : "silence");
    EXPECT_LE(failed, lastLine + 5000 + pieceMs) << (fill ? "fill" : "silence");
    EXPECT_EQ(ReadPages(dir.File("got.tif")).size(), 1u);
  }
}
