// corvane demo: an end-to-end job on the built-in defaults: two serial
// ports on a virtual null-modem cable exchange a few kilobytes both ways.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/serial/UnitZtSerialPort.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::tool {
namespace {

using namespace corvane::serial;
using platform::vcl::TObject;
using Clock = std::chrono::steady_clock;

constexpr size_t kPayload = 8 * 1024;
const std::string kEndMark = "\r\nEND OF DEMO BLOCK\r\n";

// Printable text with a line number on every line, ending in the end mark.
std::string Block(char tag) {
  std::string s;
  for (int line = 1; s.size() + 64 < kPayload; ++line) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%c%04d the quick brown fox jumps over the lazy dog 0123456789\r\n", tag, line);
    s += buf;
  }
  return s + kEndMark;
}

struct DemoPort {
  DemoPort(const char* name, int com, const std::string& device) : name(name), port(nullptr) {
    ::setenv(("CORVANE_COM" + std::to_string(com)).c_str(), device.c_str(), 1);
    port.ManualSettings().SetPort(static_cast<TPortNumber>(com - 1));
    port.BufferIn().SetSize(16 * 1024);
    port.BufferIn().SetEnabled(true);
    port.OnReceiveData = [this](TObject*, void*, uint32_t size, uint32_t&) {
      ++chunks;
      bytes += size;
    };
    port.OnError = [this](TObject*, int32_t e) { error = e; };
    port.SetMonitorReceiveData(true);
  }
  bool Complete() const { return port.BufferIn().FindString(0, kEndMark.substr(0, kEndMark.size() - 1)) >= 0; }
  std::string name;
  ZtSerialPort port;
  int chunks = 0;
  size_t bytes = 0;
  int32_t error = 0;
};

int Fail(const char* what, int32_t error) {
  std::printf("%s: error %d: %s\n", what, error, common::gfGetErrorMsg(error).c_str());
  return 1;
}

int RunDemo(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  std::printf("Corvane %s demo: serial ports on a virtual null-modem cable\n", common::CVersion);
  platform::comm::NullModemCable cable;
  if (!cable.Start()) {
    std::printf("cannot create the null-modem cable\n");
    return 1;
  }
  DemoPort a("COM1", 1, cable.PathA()), b("COM2", 2, cable.PathB());
  std::printf("cable ends: COM1 = %s, COM2 = %s\n", cable.PathA().c_str(), cable.PathB().c_str());
  const auto& s = a.port.ManualSettings();
  static const char* const kStop[] = {"1", "1.5", "2"};
  std::printf("settings (the defaults): %u bit/s, %d%c%s, %s flow control\n", CBaudRates[s.BaudRate()], s.DataBits() + 5,
              "NOEMS"[s.Parity()], kStop[s.StopBits()], s.HardwareFlow() == hfRTSCTS ? "RTS/CTS" : "no");
  if (int32_t e = a.port.Open()) return Fail("open COM1", e);
  if (int32_t e = b.port.Open()) return Fail("open COM2", e);

  const std::string toB = Block('A'), toA = Block('B');
  const auto start = Clock::now();
  // Send in blocks the size of the output queue, as a modem program does.
  for (size_t off = 0; off < kPayload + kEndMark.size(); off += a.port.MaxSendSize()) {
    const uint32_t n = std::min<uint32_t>(a.port.MaxSendSize(), static_cast<uint32_t>(toB.size() - std::min(off, toB.size())));
    if (int32_t e = n ? a.port.SendData(toB.data() + off, n) : 0) return Fail("send on COM1", e);
    const uint32_t m = std::min<uint32_t>(b.port.MaxSendSize(), static_cast<uint32_t>(toA.size() - std::min(off, toA.size())));
    if (int32_t e = m ? b.port.SendData(toA.data() + off, m) : 0) return Fail("send on COM2", e);
    platform::vcl::Application.ProcessMessages();
  }
  const auto deadline = start + std::chrono::seconds(10);
  while (!(a.Complete() && b.Complete()) && !a.error && !b.error && Clock::now() < deadline)
    platform::vcl::Application.ProcessMessages();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (a.error) return Fail("receive on COM1", a.error);
  if (b.error) return Fail("receive on COM2", b.error);

  const bool okB = std::string(reinterpret_cast<char*>(b.port.BufferIn().Data), b.port.BufferIn().Used()) == toB;
  const bool okA = std::string(reinterpret_cast<char*>(a.port.BufferIn().Data), a.port.BufferIn().Used()) == toA;
  std::printf("COM1 -> COM2: %zu bytes sent, %zu received in %d chunks, %s\n", toB.size(), b.bytes, b.chunks,
              okB ? "identical" : "DIFFERENT");
  std::printf("COM2 -> COM1: %zu bytes sent, %zu received in %d chunks, %s\n", toA.size(), a.bytes, a.chunks,
              okA ? "identical" : "DIFFERENT");
  std::printf("end mark found at offset %d of COM2's input buffer\n", b.port.BufferIn().FindString(0, "\r\nEND OF DEMO"));
  std::printf("both ways done in %.0f ms\n", ms);
  a.port.Close();
  b.port.Close();
  return okA && okB ? 0 : 1;
}

CommandRegistration reg{{"demo", "demo", "run an end-to-end job on the built-in defaults", RunDemo}};

}  // namespace
}  // namespace corvane::tool
