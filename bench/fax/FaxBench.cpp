// The time of one fax on the exchange: ZtFax sending to spandsp's fax
// terminal beside that terminal sending the same pages to another terminal,
// both at 14400 bit/s (V.17). Timed from the connected call to the end of
// the receiving terminal's procedure; the counter pages_ok is the number of
// pages the receiving terminal reported.
//
// BM_EfaxSends: efax sending the same pages (one file each) to ZtFax beside
// efax sending them to another efax, both on external modem ports of this
// process's exchange. Timed from the start of the sending efax to its end,
// which is what a user of efax waits for; pages_ok counts the pages the
// receiving side stored.
#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/CallMedia.h>
#include <corvane/platform/tapi/media/ExternalPort.h>
#include <corvane/platform/tapi/media/FaxTerminal.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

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

// efax on an external port, its output into a file; -1 when it cannot start.
pid_t SpawnEfax(std::vector<std::string> args, const std::string& log) {
  args.insert(args.begin(), "efax");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "efax", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status of a child once it has ended within the limit (the event
// loop running meanwhile), else -1 and the child killed.
int WaitChild(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (Spin([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Two fine pages as two single-strip files (efax reads no other kind).
void WritePageFiles(const Scratch& dir) {
  WritePages(dir.File("pages.tif"));
  platform::vcl::TFileStream all(dir.File("pages.tif"), platform::core::fmOpenRead);
  for (int p = 1; p <= kPages; ++p) {
    tiff::TFaxGraphic g;
    all.SetPosition(0);
    g.LoadPageFromStream(&all, p);
    platform::vcl::TFileStream one(dir.File(p == 1 ? "p1.tif" : "p2.tif"), platform::core::fmCreate);
    g.AppendToStream(&one);
  }
}

void BM_EfaxSends(benchmark::State& state) {
  const bool ours = state.range(0) == 0;
  state.SetLabel(ours ? "efax -> ZtFax" : "efax -> efax");
  Scratch dir;
  WritePageFiles(dir);
  media::ExchangeCallMedia();
  platform::tapi::Exchange().SetRingInterval(500);
  int pages = 0;
  for (auto _ : state) {
    // The receiver on number 100: ZtFax on its line, or efax on a port.
    std::unique_ptr<Line> rx;
    std::unique_ptr<fax::ZtFax> zt;
    bool ztDone = false;
    if (ours) {
      rx = std::make_unique<Line>(0);
      rx->phone.SetMediaMode(telephony::mmData);
      zt = std::make_unique<fax::ZtFax>(nullptr);
      zt->SetLinkedTo(&rx->phone);
      zt->OnFaxState = [&](platform::vcl::TObject*, fax::TFaxState s, int32_t p, const std::string&) {
        ztDone = ztDone || s == fax::fsFaxDone;
        if (s == fax::fsReceivePageDone) pages = p;
      };
    }
    std::unique_ptr<media::ExternalPort> rxPort;
    pid_t receiver = -1;
    if (!ours) {
      rxPort = std::make_unique<media::ExternalPort>("100", dir.File("m100"));
      receiver = SpawnEfax({"-d", dir.File("m100"), "-o1", "-iS0=1", "-w", "-r", dir.File("rx")}, dir.File("rx.log"));
      Spin([] { return false; }, std::chrono::seconds(2));  // efax sets its modem up
    }
    media::ExternalPort txPort("200", dir.File("m200"));
    const auto start = Clock::now();
    const pid_t sender = SpawnEfax({"-d", dir.File("m200"), "-o1", "-l", "+1 555 0200", "-t", "100", dir.File("p1.tif"),
                                    dir.File("p2.tif")},
                                   dir.File("tx.log"));
    if (sender < 0) {
      state.SkipWithError("efax cannot be started (scripts/install-deps installs it)");
      break;
    }
    if (ours) {
      if (!Spin([&] { return rx->ringing; }, std::chrono::seconds(15)) || rx->phone.Answer() != 0 ||
          !Spin([&] { return rx->phone.IsConnected(); }, std::chrono::seconds(10)) ||
          zt->FaxReceive(dir.File("in.tif")) != 0) {
        state.SkipWithError("ZtFax did not take the call");
        WaitChild(sender, std::chrono::seconds(1));
        break;
      }
    }
    const int status = WaitChild(sender, std::chrono::seconds(180));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (ours) {
      Spin([&] { return ztDone; }, std::chrono::seconds(10));
    } else {
      WaitChild(receiver, std::chrono::seconds(20));
      pages = ::access(dir.File("rx.002").c_str(), F_OK) == 0 ? 2 : ::access(dir.File("rx.001").c_str(), F_OK) == 0;
    }
    if (status != 0) state.SkipWithError("the sending efax failed");
  }
  state.counters["pages_ok"] = pages;
}
BENCHMARK(BM_EfaxSends)->ArgName("receiver(0=ZtFax,1=efax)")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(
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
