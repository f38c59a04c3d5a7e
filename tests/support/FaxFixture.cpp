/*
 * Makes fax pages and files, and sets up calls between stations on a virtual exchange. MakePage
 * draws from arithmetic alone, so the same spec and seed give the same page, and FirstDifferentRow
 * can check a copy row by row. A Station ties a fax to a phone, Connect brings two of them into a
 * call, and a Recorder gathers fax events for its queries to filter later.
 */
#include "FaxFixture.h"

#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/CallMedia.h>
#include <corvane/platform/vcl/Streams.h>

#include "TestSupport.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace corvane::test::fax {

using graphics::CBlackRgb;
using graphics::ccBW;

std::unique_ptr<tiff::TFaxGraphic> MakePage(const PageSpec& Spec, int Seed) {
  auto g = std::make_unique<tiff::TFaxGraphic>();
  g->NewImage(1728, Spec.rows, ccBW, nullptr, 200, Spec.fine ? 200 : 100);
  for (int32_t y = 0; y < g->GetHeight(); ++y) std::memset(g->GetScanLine(y), 0xFF, size_t(g->BytesPerLine));
  for (int32_t y = 0; y < g->GetHeight(); ++y) {
    g->SetRGB(0, y, CBlackRgb);
    g->SetRGB(1727, y, CBlackRgb);
    if (y < 3 || y >= g->GetHeight() - 3) {
      for (int32_t x = 0; x < 1728; ++x) g->SetRGB(x, y, CBlackRgb);
      continue;
    }
    if (!Spec.dense && (y / 24) % 2) continue;  // blank line spacing
    // Small print: every row marked, the marks a little further apart.
    const int32_t spacing = Spec.dense ? 71 + (y + Seed) % 29 : 41 + (y + Seed) % 17;
    // Row 48 with seed 0 on a page that is not dense starts at column 44 and repeats every 55
    // columns with marks 4 wide. Marks are at most 9 wide and start below 1700, so they end short
    // of the right edge.
    for (int32_t x = 20 + (y * 13 + Seed * 7) % 40; x < 1700; x += spacing)
      for (int32_t k = 0; k < 1 + (y + Seed) % 9; ++k) g->SetRGB(x + k, y, CBlackRgb);
  }
  return g;
}

std::vector<std::unique_ptr<tiff::TFaxGraphic>> WriteFaxFile(const std::string& Path,
                                                             const std::vector<PageSpec>& Pages) {
  std::vector<std::unique_ptr<tiff::TFaxGraphic>> pages;
  platform::vcl::TFileStream file(Path, platform::core::fmCreate);
  for (size_t i = 0; i < Pages.size(); ++i) {
    // The index is the seed, so neighbouring pages of equal spec get different marks.
    pages.push_back(MakePage(Pages[i], int(i)));
    if (pages.back()->AppendToStream(&file) != 0) std::abort();
  }
  return pages;
}

// An empty result means there is no chart to work with, so the caller must check for it; only with
// CI set to true does that count as a test failure.
std::string ChartFile(int N) {
  const std::string dir = SharedFixtures();
  if (dir.empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") ADD_FAILURE() << "shared fixtures missing (CORVANE_SHARED_FIXTURES)";
    else GTEST_LOG_(INFO) << "skipped: no shared fixtures (CORVANE_SHARED_FIXTURES)";
    return {};
  }
  return dir + "/tiff/CCITT_" + std::to_string(N) + ".TIF";
}

int32_t WriteChartAsFaxFile(const std::string& Chart, const std::string& Path) {
  // Other tests read the same chart at the same time: readers share it.
  platform::vcl::TFileStream in(Chart, platform::core::fmOpenRead | platform::core::fmShareDenyWrite);
  tiff::TFaxGraphic page;
  if (int32_t e = page.LoadPageFromStream(&in, 1)) return e;
  if (page.XDotsPerInch() != 200 || page.YDotsPerInch() != 200) return -1;
  platform::vcl::TFileStream out(Path, platform::core::fmCreate);
  return page.AppendToStream(&out);
}

// Row y of A is held against row y + Skip of B; -1 means equal, and unequal widths give 0. With
// 100 rows in A, 105 in B and Skip 3, matching rows still give 100, because B has 102 left.
int FirstDifferentRow(tiff::TZtGraphic& A, tiff::TZtGraphic& B, int Skip) {
  const int rows = std::min(A.GetHeight(), B.GetHeight() - Skip);
  const size_t bytes = size_t(A.GetWidth() + 7) / 8;
  if (A.GetWidth() != B.GetWidth()) return 0;
  for (int y = 0; y < rows; ++y)
    if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y + Skip), bytes) != 0) return y;
  return A.GetHeight() == B.GetHeight() - Skip ? -1 : rows;
}

std::string ToString(const std::vector<Event>& Events) {
  // Indexed by the state's value, so the order must follow TFaxState.
  static const char* names[] = {"fsInitializing",   "fsConnecting",       "fsNegotiating",     "fsRemoteFaxID",
                                "fsBPSRate",        "fsTraining",         "fsTrainingFailed",  "fsReceivePageBegin",
                                "fsReceivePageDone", "fsWritePageText",   "fsSendPageBegin",   "fsSendPageDone",
                                "fsFaxDone",        "fsError"};
  std::ostringstream s;
  for (const Event& e : Events) s << names[e.state] << "(" << e.param << (e.text.empty() ? "" : "," + e.text) << ") ";
  return s.str();
}

// The handlers keep this pointer, so the recorder must stay in place for as long as Fax can raise
// events.
Recorder::Recorder(ZtFax& Fax) {
  Fax.OnFaxState = [this](platform::vcl::TObject*, TFaxState s, int32_t p, const std::string& t) {
    events.push_back({s, p, t});
  };
  Fax.OnPageProgress = [this](platform::vcl::TObject*, corvane::fax::TFaxOperation op, uint32_t, uint32_t,
                              uint32_t pct) {
    if (op == corvane::fax::foPageSending) percents.push_back(pct);
  };
}

bool Recorder::Done() const { return !Of(corvane::fax::fsFaxDone).empty(); }

int32_t Recorder::DoneParam() const {
  auto d = Of(corvane::fax::fsFaxDone);
  return d.empty() ? -1 : d.front().param;
}

std::vector<Event> Recorder::Of(TFaxState State) const {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.state == State) out.push_back(e);
  return out;
}

std::vector<int32_t> Recorder::Errors() const {
  std::vector<int32_t> out;
  for (const Event& e : Of(corvane::fax::fsError)) out.push_back(e.param);
  return out;
}

Station::Station(uint32_t Line) {
  media::ExchangeCallMedia();
  phone.BeginLoading();
  phone.SetLineID(Line);
  phone.SetActive(true);
  // Set before Loaded, so that line states raised while it runs are recorded too.
  phone.OnLineState = [this](platform::vcl::TObject*, telephony::TLineState s, int32_t) { lineStates.push_back(s); };
  phone.Loaded();
  fax.SetLinkedTo(&phone);
}

Station::~Station() {
  // The fax stops before its line is dropped, and the short spin comes while the members the
  // handlers write to still exist.
  fax.FaxStop();
  if (phone.IsConnected()) phone.Hangup();
  Spin(std::chrono::milliseconds(20));
}

// Searches the whole history, so a state counts even after the line has moved on.
bool Station::Saw(telephony::TLineState State) const {
  return std::find(lineStates.begin(), lineStates.end(), State) != lineStates.end();
}

bool Connect(Station& Caller, Station& Callee, const std::string& Number) {
  platform::tapi::Exchange().SetRingInterval(60);
  if (Caller.phone.DialNumber(Number) != 0) return false;
  if (!WaitUntil([&] { return Callee.Saw(telephony::lsRing) || Callee.Saw(telephony::lsOffering); },
                 std::chrono::seconds(5)))
    return false;
  if (Callee.phone.Answer() != 0) return false;
  // Answer returning 0 is not enough: both ends must report the connection within five seconds.
  return WaitUntil([&] { return Caller.phone.IsConnected() && Callee.phone.IsConnected(); },
                   std::chrono::seconds(5));
}

void PutOnLine(uint32_t Line, std::shared_ptr<media::Endpoint> Device) {
  media::ExchangeCallMedia().SetDevice(Line, std::move(Device));
}

}  // namespace corvane::test::fax
