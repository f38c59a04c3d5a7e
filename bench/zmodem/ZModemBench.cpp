// ZModem throughput on the virtual null-modem cable: our sender to rz, sz to
// our receiver, and sz to rz beside them, at 115200 and 460800 bit/s and
// unlimited. The counter line_pct is the share of the line's byte rate
// (bit rate / 10) that the file data reached over the whole session, from
// the start to the end of both sides. At the line rates each case runs with
// a file of about 8 and about 30 seconds of line time: the hand-shakes at
// the start and the end of a session cost the same in both, so the longer
// file shows the rate of the streaming itself more closely.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

enum Direction { kOursToRz, kSzToOurs, kSzToRz };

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

// Spins the event loop until the child ends and `done` holds; false on time-out.
template <class Done>
bool Run(pid_t child, Done done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  bool exited = child <= 0;
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!exited && ::waitpid(child, nullptr, WNOHANG) == child) exited = true;
    if (exited && done()) return true;
  }
  if (!exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return false;
}

void BM_Transfer(benchmark::State& state) {
  const auto direction = static_cast<Direction>(state.range(0));
  const uint32_t bitRate = static_cast<uint32_t>(state.range(1));
  const size_t lineSeconds = static_cast<size_t>(state.range(2));
  const size_t size = bitRate == 0 ? (8u << 20) : bitRate / 10 * lineSeconds;
  Scratch scratch;
  {
    std::mt19937 rng(1);
    std::string data(size, '\0');
    for (auto& c : data) c = char(rng());
    std::ofstream(scratch.path + "/src/f.bin", std::ios::binary) << data;
  }
  int tries = 0;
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
      ::setenv("CORVANE_COM9", cable.PathA().c_str(), 1);
      serial::ZtSerialPort port(nullptr);
      port.ManualSettings().SetPort(serial::pnCOM9);
      port.ManualSettings().SetHardwareFlow(serial::hfNone);
      port.SetMaxReceiveSize(5120);
      port.SetMaxSendSize(5120);
      transfer::ZtFile file(nullptr);
      file.Transfer().SetLinkedTo(&port);
      file.Transfer().SetReceiveFolder(scratch.path + "/dst");
      bool ended = false;
      file.OnTransferStateEvent = [&](platform::vcl::TObject*, transfer::TTransferState s, const std::string&, int32_t) {
        if (s == transfer::tsSendModeEnd || s == transfer::tsReceiveModeEnd) ended = true;
      };
      // rz is started first and given a moment to set up its terminal, as a
      // user starts the receiver before the sender: an sz that starts at the
      // same moment can find the line still echoing. The clock starts after it.
      auto startRz = [&](const std::string& end) {
        pid_t rz = Spawn("rz", {"-y"}, scratch.path + "/dst", end);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return rz;
      };
      Clock::time_point start;
      bool ok = false;
      if (direction == kSzToRz) {
        pid_t rz = startRz(cable.PathA());
        start = Clock::now();
        pid_t sz = Spawn("sz", {"f.bin"}, scratch.path + "/src", cable.PathB());
        ok = Run(sz, [] { return true; }, std::chrono::seconds(120)) &&
             Run(rz, [] { return true; }, std::chrono::seconds(10));
      } else {
        if (port.Open() != 0) {
          state.SkipWithError("port did not open");
          return;
        }
        if (direction == kOursToRz) {
          pid_t rz = startRz(cable.PathB());
          start = Clock::now();
          file.TransferSend(scratch.path + "/src/f.bin");
          ok = Run(rz, [&] { return ended; }, std::chrono::seconds(120));
        } else {
          start = Clock::now();
          file.TransferListenMode(true);
          pid_t sz = Spawn("sz", {"f.bin"}, scratch.path + "/src", cable.PathB());
          ok = Run(sz, [&] { return ended; }, std::chrono::seconds(120));
        }
      }
      const double secs = std::chrono::duration<double>(Clock::now() - start).count();
      std::ifstream got(scratch.path + "/dst/f.bin", std::ios::binary | std::ios::ate);
      if (!ok || !got || size_t(got.tellg()) != size) {
        // The reference pair on its own now and then does not finish: rz
        // has every byte but does not end within 10 s of sz (the end of its
        // session gets lost on the pseudo-terminal). It gets two more tries,
        // counted in "tries".
        if (direction == kSzToRz && attempt < 3) continue;
        state.SkipWithError("transfer did not complete");
        return;
      }
      tries += attempt;
      state.SetIterationTime(secs);
      ::unsetenv("CORVANE_COM9");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  if (direction == kSzToRz) state.counters["tries"] = tries;
  if (bitRate) {
    state.counters["line_pct"] = benchmark::Counter(
        double(size) * state.iterations() * 100.0 / (bitRate / 10.0), benchmark::Counter::kIsRate);
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t rate : {115200, 460800})
    for (int64_t secs : {8, 30})
      for (int64_t d : {kOursToRz, kSzToOurs, kSzToRz}) b->Args({d, rate, secs});
  for (int64_t d : {kOursToRz, kSzToOurs, kSzToRz}) b->Args({d, 0, 0});  // 8 MiB
  b->ArgNames({"dir(0=ours>rz,1=sz>ours,2=sz>rz)", "bps", "secs"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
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
