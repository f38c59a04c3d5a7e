// The time of one fax on the exchange: ZtFax sending to spandsp's fax
// terminal beside that terminal sending the same pages to another terminal,
// both at 14400 bit/s (V.17). Timed from the connected call to the end of
// the receiving terminal's procedure; the counter pages_ok is the number of
// pages the receiving terminal reported.
#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/CallMedia.h>
#include <corvane/platform/tapi/media/FaxTerminal.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace corvane;
namespace media = platform::tapi::media;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 2, kRows = 400;

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/faxbench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Scratch() { QDir(QString::fromStdString(path)).removeRecursively(); }
  std::string File(const char* name) const { return path + "/" + name; }
  std::string path;
};

// Two fine pages of text-like marks in a frame.
void WritePages(const std::string& path) {
  platform::vcl::TFileStream file(path, platform::core::fmCreate);
  for (int p = 0; p < kPages; ++p) {
    tiff::TFaxGraphic g;
    g.NewImage(1728, kRows, graphics::ccBW, nullptr, 200, 200);
    for (int32_t y = 0; y < kRows; ++y) {
      std::memset(g.GetScanLine(y), 0xFF, size_t(g.BytesPerLine));
      g.SetRGB(0, y, graphics::CBlackRgb);
      g.SetRGB(1727, y, graphics::CBlackRgb);
      if ((y / 24) % 2) continue;
      for (int32_t x = 20 + (y * 13 + p * 7) % 40; x < 1700; x += 41 + (y + p) % 17)
        for (int32_t k = 0; k < 1 + (y + p) % 9; ++k) g.SetRGB(x + k, y, graphics::CBlackRgb);
    }
    g.AppendToStream(&file);
  }
}

bool Spin(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
    ::usleep(1000);
  }
  return false;
}

struct Line {
  explicit Line(uint32_t id) {
    phone.BeginLoading();
    phone.SetLineID(id);
    phone.SetActive(true);
    phone.OnLineState = [this](platform::vcl::TObject*, telephony::TLineState s, int32_t) {
      ringing = ringing || s == telephony::lsOffering || s == telephony::lsRing;
    };
    phone.Loaded();
  }
  ~Line() {
    if (phone.IsConnected()) phone.Hangup();
    Spin([] { return false; }, std::chrono::seconds(0));
  }
  telephony::ZtPhone phone{nullptr};
  bool ringing = false;
};

// Line 100 calls line 200, which answers at the first ring.
bool Connect(Line& caller, Line& callee) {
  platform::tapi::Exchange().SetRingInterval(60);
  if (caller.phone.DialNumber("200") != 0) return false;
  if (!Spin([&] { return callee.ringing; }, std::chrono::seconds(5))) return false;
  if (callee.phone.Answer() != 0) return false;
  return Spin([&] { return caller.phone.IsConnected() && callee.phone.IsConnected(); }, std::chrono::seconds(5));
}

void BM_Fax(benchmark::State& state) {
  const bool ours = state.range(0) == 0;
  state.SetLabel(ours ? "ZtFax -> spandsp terminal" : "spandsp terminal -> spandsp terminal");
  Scratch dir;
  WritePages(dir.File("pages.tif"));
  media::ExchangeCallMedia();
  int pages = 0;
  for (auto _ : state) {
    media::FaxTerminal::Options rxo;
    rxo.calling = false;
    rxo.receiveFile = dir.File("got.tif");
    auto receiver = std::make_shared<media::FaxTerminal>(rxo);
    std::shared_ptr<media::FaxTerminal> sender;
    {
      // The lines exist once the telephony layer runs: the terminals go on
      // them after the phones have opened them.
      Line a(0), b(1);
      if (!ours) {
        media::FaxTerminal::Options txo;
        txo.calling = true;
        txo.sendFile = dir.File("pages.tif");
        sender = std::make_shared<media::FaxTerminal>(txo);
        media::ExchangeCallMedia().SetDevice(0, sender);
      }
      media::ExchangeCallMedia().SetDevice(1, receiver);
      fax::ZtFax zt(nullptr);
      zt.SetLinkedTo(&a.phone);
      bool ztDone = false;
      zt.OnFaxState = [&](platform::vcl::TObject*, fax::TFaxState s, int32_t, const std::string&) {
        ztDone = ztDone || s == fax::fsFaxDone;
      };
      if (!Connect(a, b)) {
        state.SkipWithError("the call did not connect");
        break;
      }
      const auto start = Clock::now();
      if (ours && zt.FaxSend(dir.File("pages.tif"), 1, -1) != 0) {
        state.SkipWithError("FaxSend failed");
        break;
      }
      if (!Spin([&] { return receiver->Done(); }, std::chrono::seconds(120))) {
        state.SkipWithError("the fax did not end");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      pages = receiver->Outcome().pagesReceived;
      if (ours) Spin([&] { return ztDone; }, std::chrono::seconds(10));
      if (receiver->Outcome().bitRate != 14400) state.SkipWithError("not at 14400 bit/s");
      media::ExchangeCallMedia().SetDevice(0, nullptr);
      media::ExchangeCallMedia().SetDevice(1, nullptr);
    }
  }
  state.counters["pages_ok"] = pages;
}
BENCHMARK(BM_Fax)->ArgName("sender(0=ZtFax,1=terminal)")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
