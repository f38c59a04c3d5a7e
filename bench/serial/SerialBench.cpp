// Bytes per second through the virtual null-modem cable: ZtSerialPort's
// SendData on one end to OnReceiveData on the other, beside cat writing the
// same bytes into one end and head reading them from the other, unlimited
// and at 115200 bit/s; and what one SendData and one OutFreeSpace cost.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/serial/UnitZtSerialPort.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace corvane::serial;
using corvane::platform::comm::NullModemCable;
using corvane::platform::comm::NullModemOptions;
using Clock = std::chrono::steady_clock;

size_t PayloadFor(uint32_t rate) { return rate ? 32 * 1024 : 4 * 1024 * 1024; }

std::string Payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return s;
}

bool StartCable(NullModemCable& cable, uint32_t rate, benchmark::State& state) {
  NullModemOptions options;
  options.bitRate = rate;
  if (cable.Start(options)) return true;
  state.SkipWithError("cannot create the cable");
  return false;
}

void PortToPort(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const std::string data = Payload(PayloadFor(rate));
  NullModemCable cable;
  if (!StartCable(cable, rate, state)) return;
  ::setenv("CORVANE_COM1", cable.PathA().c_str(), 1);
  ::setenv("CORVANE_COM2", cable.PathB().c_str(), 1);
  ZtSerialPort a(nullptr), b(nullptr);
  b.ManualSettings().SetPort(pnCOM2);
  for (ZtSerialPort* p : {&a, &b}) {
    p->SetMaxReceiveSize(8192);
    p->SetMaxSendSize(8192);
  }
  size_t received = 0;
  b.OnReceiveData = [&](corvane::platform::vcl::TObject*, void*, uint32_t n, uint32_t&) { received += n; };
  b.SetMonitorReceiveData(true);
  if (a.Open() || b.Open()) {
    state.SkipWithError("cannot open the ports");
    return;
  }
  const size_t window = rate ? 16 * 1024 : 512 * 1024;  // what may be under way, as a sender paces itself
  for (auto _ : state) {
    received = 0;
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (received < data.size() && Clock::now() < deadline) {
      if (sent < data.size() && sent - received < window) {
        const size_t n = std::min<size_t>(getenv("CH") ? atoi(getenv("CH")) : 4096, data.size() - sent);
        if (a.SendData(data.data() + sent, static_cast<uint32_t>(n)) != 0) {
          state.SkipWithError("SendData failed");
          return;
        }
        sent += n;
      } else if (sent == data.size() || sent - received >= window) {
        // As a host's event loop does: sleep until the next event (a read
        // that completed, a timer), not for a fixed time.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      } else {
        corvane::platform::vcl::Application.ProcessMessages();
      }
    }
    if (received != data.size()) state.SkipWithError("bytes went missing");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void CatThroughCable(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const size_t size = PayloadFor(rate);
  char dir[] = "/tmp/corvane-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
  std::ofstream(in, std::ios::binary) << Payload(size);
  NullModemCable cable;
  if (!StartCable(cable, rate, state)) return;
  const std::string command = "head -c " + std::to_string(size) + " < " + cable.PathB() + " > " + out +
                              " & sleep 0.05; cat " + in + " > " + cable.PathA() + "; wait";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat or head failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  std::system(("rm -rf " + std::string(dir)).c_str());
}

// What one SendData of N bytes and one OutFreeSpace cost on a port whose
// other end (a pty master) is drained by a thread, for senders that weigh
// small writes against large ones.
struct DrainedPort {
  int master = -1, slave = -1;
  std::atomic<bool> stop{false};
  std::thread drain;
  std::unique_ptr<ZtSerialPort> port;
  bool Start() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::setenv("CORVANE_COM3", name, 1);
    drain = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) < 0) break;
      }
    });
    port = std::make_unique<ZtSerialPort>(nullptr);
    port->ManualSettings().SetPort(pnCOM3);
    port->SetMaxSendSize(8192);
    return port->Open() == 0;
  }
  ~DrainedPort() {
    port.reset();
    stop = true;
    if (drain.joinable()) drain.join();
    for (int fd : {master, slave})
      if (fd >= 0) ::close(fd);
  }
};

void SendDataCost(benchmark::State& state) {
  DrainedPort d;
  if (!d.Start()) return state.SkipWithError("cannot open a pty port");
  const std::string data = Payload(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    if (d.port->SendData(data.data(), static_cast<uint32_t>(data.size())) != 0) return state.SkipWithError("SendData");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void OutFreeSpaceCost(benchmark::State& state) {
  DrainedPort d;
  if (!d.Start()) return state.SkipWithError("cannot open a pty port");
  for (auto _ : state) benchmark::DoNotOptimize(d.port->OutFreeSpace());
}

BENCHMARK(SendDataCost)->ArgName("bytes")->Arg(64)->Arg(1024)->Arg(8192)->UseRealTime();
BENCHMARK(OutFreeSpaceCost)->UseRealTime();
BENCHMARK(PortToPort)->ArgName("bps")->Arg(0)->Arg(115200)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CatThroughCable)->ArgName("bps")->Arg(0)->Arg(115200)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
