// ZModem throughput on the virtual null-modem cable, every pairing side by
// side in one run: our sender to rz, sz to our receiver, our sender to our
// receiver (`corvane zmodem receive`), and sz to rz as the reference. Unlimited (20 MiB) and at 115200
// and 460800 bit/s (1 MiB and 20 MiB), random data.
//
// Counters:
//   line_pct  at the line rates: the share of the line's byte rate (bit
//             rate / 10) that the file data reached over the whole session,
//             from the start to the end of both sides. Compare it with the
//             sz>rz row of the same rate and size.
//   tail_ms   from the moment our side has the file's end (the sender the
//             receiver's ZRINIT after ZEOF, the receiver the ZEOF) to the
//             end of both sides: the session's closing exchange.
//   tries     sz>rz only: runs needed (see below).
//
// Select cases with --benchmark_filter, e.g. 'bps:0/' for the unlimited
// cable or 'bps:115200/kib:1024/'. The 20 MiB cases at 115200 bit/s take
// half an hour each.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

enum Direction { kOursToRz, kSzToOurs, kSzToRz, kOursToOurs };

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/zbench-XXXXXX";
    path = ::mkdtemp(tmpl);
    ::mkdir((path + "/src").c_str(), 0755);
    ::mkdir((path + "/dst").c_str(), 0755);
  }
  ~Scratch() { QDir(QString::fromStdString(path)).removeRecursively(); }
  std::string path;
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            const std::string& device) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0) ::_exit(125);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// One end of ours: a port on a cable end and a ZtFile on it.
struct Ours {
  Ours(int com, const std::string& device, const std::string& folder) : port(nullptr), file(nullptr) {
    env = "CORVANE_COM" + std::to_string(com);
    ::setenv(env.c_str(), device.c_str(), 1);
    port.ManualSettings().SetPort(serial::TPortNumber(com - 1));
    port.ManualSettings().SetHardwareFlow(serial::hfNone);
    port.SetMaxReceiveSize(5120);
    port.SetMaxSendSize(5120);
    file.Transfer().SetLinkedTo(&port);
    file.Transfer().SetReceiveFolder(folder);
    file.OnTransferStateEvent = [this](platform::vcl::TObject*, transfer::TTransferState s, const std::string&,
                                       int32_t) {
      if (s == transfer::tsSendModeEnd || s == transfer::tsReceiveModeEnd) ended = Clock::now();
      if (s == transfer::tsFileSendDone || s == transfer::tsFileReceiveDone) fileEnd = Clock::now();
    };
    opened = port.Open() == 0;
  }
  ~Ours() { ::unsetenv(env.c_str()); }
  serial::ZtSerialPort port;
  transfer::ZtFile file;
  std::string env;
  bool opened = false;
  std::optional<Clock::time_point> ended, fileEnd;
};

// Spins the event loop until every child has ended and `done` holds; the
// time the last of them ended, or nothing after a time-out.
template <class Done>
std::optional<Clock::time_point> Run(std::vector<pid_t> children, Done done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  Clock::time_point last{};
  // The event loop sleeps as a host's does; a timer wakes it to look at
  // the children.
  QTimer tick;
  tick.start(2);
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (pid_t& c : children) {
      if (c > 0 && ::waitpid(c, nullptr, WNOHANG) == c) {
        c = 0;
        last = Clock::now();
      }
    }
    bool all = true;
    for (pid_t c : children) all = all && c <= 0;
    if (all && done()) return std::max(last, Clock::now());
  }
  for (pid_t c : children) {
    if (c <= 0) continue;
    ::kill(c, SIGKILL);
    ::waitpid(c, nullptr, 0);
  }
  return std::nullopt;
}

void BM_Transfer(benchmark::State& state) {
  const auto direction = static_cast<Direction>(state.range(0));
  const uint32_t bitRate = static_cast<uint32_t>(state.range(1));
  const size_t size = size_t(state.range(2)) * 1024;
  // Generous: the line time and some.
  const auto limit = std::chrono::seconds(60 + (bitRate ? size * 10 / bitRate * 2 : 0));
  Scratch scratch;
  {
    std::mt19937 rng(1);
    std::string data(size, '\0');
    for (auto& c : data) c = char(rng());
    std::ofstream(scratch.path + "/src/f.bin", std::ios::binary) << data;
  }
  int tries = 0;
  double tailMs = 0;
  for (auto _ : state) {
    int attempt = 0;
    for (;;) {
      ++attempt;
      ::unlink((scratch.path + "/dst/f.bin").c_str());
      platform::comm::NullModemOptions options;
      options.bitRate = bitRate;
      platform::comm::NullModemCable cable;
      if (!cable.Start(options)) {
        state.SkipWithError("cable did not start");
        return;
      }
      const std::string src = scratch.path + "/src", dst = scratch.path + "/dst";
      // rz is started first and given a moment to set up its terminal, as a
      // user starts the receiver before the sender: an sz that starts at the
      // same moment can find the line still echoing. The clock starts after it.
      auto startRz = [&](const std::string& end) {
        pid_t rz = Spawn("rz", {"-y"}, dst, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return rz;
      };
      std::unique_ptr<Ours> a;
      Clock::time_point start;
      std::optional<Clock::time_point> end;
      if (direction == kSzToRz) {
        // The session ends with sz: rz often waits 30 s more for the "OO"
        // that sz wrote and then discarded at once with its own flush of the
        // line (a pseudo-terminal drops what the other end has not read
        // yet), so rz's end is not counted.
        pid_t rz = startRz(cable.PathA());
        start = Clock::now();
        pid_t sz = Spawn("sz", {"f.bin"}, src, cable.PathB());
        end = Run({sz}, [] { return true; }, limit);
        Run({rz}, [] { return true; }, std::chrono::seconds(1));  // then it is stopped
      } else {
        a = std::make_unique<Ours>(9, cable.PathA(), dst);
        if (!a->opened) {
          state.SkipWithError("port did not open");
          return;
        }
        if (direction == kOursToRz) {
          pid_t rz = startRz(cable.PathB());
          start = Clock::now();
          a->file.TransferSend(src + "/f.bin");
          end = Run({rz}, [&] { return a->ended.has_value(); }, limit);
        } else if (direction == kSzToOurs) {
          a->file.TransferListenMode(true);
          start = Clock::now();
          pid_t sz = Spawn("sz", {"f.bin"}, src, cable.PathB());
          end = Run({sz}, [&] { return a->ended.has_value(); }, limit);
        } else {
          pid_t receiver = Spawn(CORVANE_TOOL, {"zmodem", "receive", "--port", cable.PathB(), "--dir", dst}, dst,
                                 "/dev/null");
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          start = Clock::now();
          a->file.TransferSend(src + "/f.bin");
          end = Run({receiver}, [&] { return a->ended.has_value(); }, limit);
        }
      }
      std::ifstream got(scratch.path + "/dst/f.bin", std::ios::binary | std::ios::ate);
      if (!end || !got || size_t(got.tellg()) != size) {
        // The reference pair on its own now and then does not finish: rz
        // has every byte but does not end within the limit (the end of its
        // session gets lost on the pseudo-terminal). It gets two more tries,
        // counted in "tries".
        if (direction == kSzToRz && attempt < 3) continue;
        state.SkipWithError("transfer did not complete");
        return;
      }
      tries += attempt;
      state.SetIterationTime(std::chrono::duration<double>(*end - start).count());
      // The closing exchange, from the moment our side had the file's end.
      if (a && a->fileEnd) tailMs += std::chrono::duration<double, std::milli>(*end - *a->fileEnd).count();
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  if (direction == kSzToRz) state.counters["tries"] = tries;
  else state.counters["tail_ms"] = tailMs / double(state.iterations());
  if (bitRate) {
    state.counters["line_pct"] = benchmark::Counter(
        double(size) * state.iterations() * 100.0 / (bitRate / 10.0), benchmark::Counter::kIsRate);
  }
}

void Args(benchmark::internal::Benchmark* b) {
  const std::vector<int64_t> directions = {kSzToRz, kOursToRz, kSzToOurs, kOursToOurs};
  for (int64_t d : directions) b->Args({d, 0, 20 * 1024});
  for (int64_t rate : {460800, 115200})
    for (int64_t kib : {1024, 20 * 1024})
      for (int64_t d : directions) b->Args({d, rate, kib});
  b->ArgNames({"dir(0=ours>rz,1=sz>ours,2=sz>rz,3=ours>ours)", "bps", "kib"})
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Transfer)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
