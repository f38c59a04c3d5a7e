// corvane demo: an end-to-end job on the built-in defaults. On the virtual
// exchange of this process, line 100 faxes a two-page document (one fine,
// one standard page, drawn here with text and lines) to line 200; both ends
// are ZtFax components on ZtPhone lines. The events of both sides are
// printed, then the pages received, the rate and the time; the exit status
// is 0 when every received page matches the sent one pixel for pixel.
#include "Command.h"
#include "FaxPages.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::tool {
namespace {

using namespace corvane::fax;
using namespace corvane::telephony;
using corvane::shared::ReadPages;
using platform::vcl::TObject;
namespace vcl = platform::vcl;
using Clock = std::chrono::steady_clock;

struct PageLayout {
  int rows;
  bool fine;
  const char* title;
};
constexpr PageLayout kPages[] = {{320, true, "PAGE 1 - FINE, 200 x 200 DPI"}, {160, false, "PAGE 2 - STANDARD, 200 x 100"}};

// A fax page with a frame, a title, ruled lines and a diagonal, drawn on the
// page's canvas.
std::unique_ptr<tiff::TFaxGraphic> DrawPage(const PageLayout& p, int number) {
  auto g = std::make_unique<tiff::TFaxGraphic>();
  g->NewImage(1728, p.rows, graphics::ccBW, nullptr, 200, p.fine ? 200 : 100);
  vcl::TCanvas* c = g->Canvas;
  if (!c || g->LastError) return nullptr;
  c->Brush().SetColor(vcl::clWhite);
  c->FillRect(vcl::TRect{0, 0, 1728, p.rows});
  c->Pen().SetColor(vcl::clBlack);
  c->Pen().SetWidth(3);
  c->Brush().SetStyle(vcl::bsClear);
  c->Rectangle(8, 4, 1720, p.rows - 4);
  c->Font().SetSize(p.fine ? 24 : 14);
  c->TextOut(60, p.fine ? 30 : 15, p.title);
  c->Font().SetSize(p.fine ? 14 : 9);
  c->TextOut(60, p.fine ? 110 : 55, "Corvane " + std::string(common::CVersion) + " fax demo, from line 100 to line 200");
  c->Pen().SetWidth(1);
  for (int y = p.rows / 2; y < p.rows - 20; y += p.fine ? 24 : 12) {
    c->MoveTo(60, y);
    c->LineTo(1660, y);
  }
  c->Pen().SetWidth(2);
  c->MoveTo(1200, 20);
  c->LineTo(1660 - 40 * number, p.rows - 20);
  c->Ellipse(1400, 20, 1400 + p.rows / 3, 20 + p.rows / 3);
  return g;
}

// The first row where the pages differ, -1 when they are equal.
int FirstDifferentRow(tiff::TZtGraphic& a, tiff::TZtGraphic& b) {
  if (a.GetWidth() != b.GetWidth()) return 0;
  const int rows = std::min(a.GetHeight(), b.GetHeight());
  const size_t bytes = size_t(a.GetWidth() + 7) / 8;
  for (int y = 0; y < rows; ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), bytes) != 0) return y;
  return a.GetHeight() == b.GetHeight() ? -1 : rows;
}

// One end of the demo: a phone on an exchange line and its fax.
struct Station {
  Station(const char* number, uint32_t line) : number(number), phone(nullptr), fax(nullptr) {
    phone.BeginLoading();
    phone.SetLineID(line);
    phone.OnLineState = [this](TObject*, TLineState s, int32_t p) {
      std::printf("%s  %s %d\n", this->number, LineStateName(s), p);
      if (OnLine) OnLine(s);
    };
    phone.Loaded();
    fax.SetLinkedTo(&phone);
    fax.SetFaxID(std::string("CORVANE ") + number);
    fax.OnFaxState = [this](TObject*, TFaxState s, int32_t p, const std::string& t) {
      std::printf("%s  %s %d%s%s\n", this->number, FaxStateName(s), p, t.empty() ? "" : " ", t.c_str());
      if (s == fsError) std::printf("%s  (%s)\n", this->number, common::gfGetErrorMsg(p).c_str());
      if (s == fsBPSRate) rate = t;
      if (s == fsFaxDone) done = p;
    };
    fax.OnPageProgress = [this](TObject*, TFaxOperation op, uint32_t page, uint32_t bytes, uint32_t percent) {
      if (op == foPageSending && (percent == 100 || percent / 25 != lastQuarter)) {
        std::printf("%s  page %u: %3u %% sent (%u bytes)\n", this->number, page, percent, bytes);
        lastQuarter = percent / 25;
      }
    };
    std::fflush(stdout);
  }
  const char* number;
  ZtPhone phone;
  ZtFax fax;
  std::function<void(TLineState)> OnLine;
  std::string rate;
  int done = -1;
  uint32_t lastQuarter = 99;
};

int RunDemo(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("Corvane %s demo: line 100 faxes a two-page document to line 200 on the built-in exchange\n",
              common::CVersion);
  char dirTemplate[] = "/tmp/corvane-demo-XXXXXX";
  if (!::mkdtemp(dirTemplate)) {
    std::printf("cannot create a folder for the fax files\n");
    return 1;
  }
  const std::string dir = dirTemplate, sentFile = dir + "/document.tif", gotFile = dir + "/received.tif";
  // CORVANE_DEMO_KEEP=1 keeps the sent and the received file to look at.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      if (std::getenv("CORVANE_DEMO_KEEP"))
        std::printf("files kept in %s\n", dir.c_str());
      else
        std::filesystem::remove_all(dir);
    }
  } cleanup{dir};

  std::vector<std::unique_ptr<tiff::TFaxGraphic>> sent;
  {
    vcl::TFileStream file(sentFile, platform::core::fmCreate);
    for (int i = 0; i < 2; ++i) {
      sent.push_back(DrawPage(kPages[i], i + 1));
      if (!sent.back() || sent.back()->AppendToStream(&file) != 0) {
        std::printf("cannot write the document\n");
        return 1;
      }
    }
  }
  std::printf("document: page 1 fine (%d rows), page 2 standard (%d rows)\n", kPages[0].rows, kPages[1].rows);

  platform::tapi::Exchange().SetRingInterval(500);
  Station tx("100", 0), rx("200", 1);
  if (!tx.phone.Active() || !rx.phone.Active()) {
    std::printf("the exchange lines cannot be opened\n");
    return 1;
  }
  // The calls are answered and the faxes started from this loop, not from
  // inside the phones' events, where a phone is still busy with the request
  // that reported the state.
  bool ringing = false, answered = false, started = false, failed = false;
  rx.OnLine = [&](TLineState s) {
    ringing = ringing || s == lsOffering || s == lsRing;
    if (s == lsDisconnected && rx.done < 0 && !rx.fax.Active()) failed = true;
  };
  tx.OnLine = [&](TLineState s) {
    if (s == lsDisconnected && tx.done < 0 && !tx.fax.Active()) failed = true;
  };
  auto check = [&](const char* what, int32_t e) {
    if (!e) return true;
    std::printf("%s: error %d: %s\n", what, e, common::gfGetErrorMsg(e).c_str());
    failed = true;
    return false;
  };
  auto step = [&] {
    if (ringing && !answered) {
      answered = true;
      check("200  answer", rx.phone.Answer());
    }
    if (!started && tx.phone.IsConnected() && rx.phone.IsConnected()) {
      started = true;
      if (check("200  FaxReceive", rx.fax.FaxReceive(gotFile))) check("100  FaxSend", tx.fax.FaxSend(sentFile, 1, -1));
    }
  };
  const auto start = Clock::now();
  if (int32_t e = tx.phone.DialNumber("200")) {
    std::printf("dialling 200: error %d: %s\n", e, common::gfGetErrorMsg(e).c_str());
    return 1;
  }
  const auto deadline = start + std::chrono::seconds(120);
  while ((tx.done < 0 || rx.done < 0) && !failed && Clock::now() < deadline) {
    vcl::Application.ProcessMessages();
    step();
    ::usleep(2000);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (tx.done < 0 || rx.done < 0) {
    tx.fax.FaxStop();
    rx.fax.FaxStop();
  }
  if (tx.phone.CallHandle()) tx.phone.Hangup();
  for (auto settle = Clock::now() + std::chrono::milliseconds(300); Clock::now() < settle;)
    vcl::Application.ProcessMessages();

  auto got = ReadPages(gotFile);
  bool same = got.size() == sent.size() && tx.done == 0 && rx.done == 0;
  std::printf("pages received: %zu of %zu\n", got.size(), sent.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const bool resolution = i < sent.size() && got[i]->YDotsPerInch() == sent[i]->YDotsPerInch();
    const int row = i < sent.size() ? FirstDifferentRow(*sent[i], *got[i]) : 0;
    std::printf("page %zu: %d x %d, %s, %s\n", i + 1, got[i]->GetWidth(), got[i]->GetHeight(),
                got[i]->YDotsPerInch() > 150 ? "fine" : "standard",
                row < 0 && resolution ? "identical to the page sent"
                                      : ("DIFFERENT from row " + std::to_string(std::max(row, 0))).c_str());
    same = same && row < 0 && resolution;
  }
  std::printf("rate: %s bit/s\n", tx.rate.empty() ? "?" : tx.rate.c_str());
  std::printf("time: %.1f s from dialling to the end of the fax\n", secs);
  std::printf("%s\n", same ? "the received pages match the sent ones" : "the fax did not arrive complete");
  return same ? 0 : 1;
}

CommandRegistration reg{{"demo", "demo", "fax a two-page document between two lines of the built-in exchange", RunDemo}};

}  // namespace
}  // namespace corvane::tool
