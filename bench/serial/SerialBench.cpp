// Bytes per second through the virtual null-modem cable: ZtSerialPort's
// SendData on one end to OnReceiveData on the other, beside cat writing the
// same bytes into one end and head reading them from the other, unlimited
// and at 115200 bit/s.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/serial/UnitZtSerialPort.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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
