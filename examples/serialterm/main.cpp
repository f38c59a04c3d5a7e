// serialterm DEVICE [BAUD]: a small terminal. Opens DEVICE (/dev/ttyUSB0,
// /dev/serial/by-id/...) by its path, sends each line of the standard input
// ending in CR and prints what arrives. serialterm --loopback runs the same
// over a virtual null-modem cable, with a second port answering at the other
// end, and prints what the first port got back.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/serial/UnitZtSerialPort.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace corvane;
using corvane::platform::vcl::TObject;

// Opens a port on a device path at a rate; 0 or the error number.
int32_t OpenPort(serial::ZtSerialPort& port, const std::string& device, serial::TBaudRate rate) {
  port.ManualSettings().SetDevicePath(device);
  port.ManualSettings().SetBaudRate(rate);
  port.ManualSettings().SetHardwareFlow(serial::hfNone);
  return port.Open();
}

int Loopback() {
  platform::comm::NullModemCable cable;
  if (!cable.Start()) return std::fprintf(stderr, "serialterm: no null-modem cable\n"), 1;
  serial::ZtSerialPort near(nullptr), far(nullptr);
  if (OpenPort(near, cable.PathA(), serial::br9600) || OpenPort(far, cable.PathB(), serial::br9600))
    return std::fprintf(stderr, "serialterm: cannot open the cable's ends\n"), 1;
  // The far end answers each line in capitals, as a device might.
  std::string line;
  far.OnReceiveData = [&](TObject*, void* data, uint32_t size, uint32_t&) {
    for (char c : std::string(static_cast<const char*>(data), size)) {
      if (c != '\r') { line += char(std::toupper(static_cast<unsigned char>(c))); continue; }
      far.SendString(line + "\r\n");
      line.clear();
    }
  };
  far.SetMonitorReceiveData(true);
  near.SendString("hello over the cable\r");
  std::string answer;
  int32_t e = near.WaitResponse(answer, 22, 5000);  // "HELLO OVER THE CABLE\r\n"
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  std::printf("got back: %s\n", e == 0 ? answer.c_str() : "nothing");
  return e == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc >= 2 && !std::strcmp(argv[1], "--loopback")) return Loopback();
  if (argc < 2) return std::fprintf(stderr, "usage: serialterm DEVICE [BAUD] | serialterm --loopback\n"), 2;
  serial::TBaudRate rate = serial::br115200;
  for (int i = 0; argc > 2 && i <= serial::br256000; ++i)
    if (std::to_string(serial::CBaudRates[i]) == argv[2]) rate = serial::TBaudRate(i);
  serial::ZtSerialPort port(nullptr);
  if (int32_t e = OpenPort(port, argv[1], rate)) {
    std::fprintf(stderr, "serialterm: %s: error %d: %s\n", argv[1], e, port.GetErrorMsg(e).c_str());
    return 1;
  }
  port.OnReceiveData = [](TObject*, void* data, uint32_t size, uint32_t&) {
    std::fwrite(data, 1, size, stdout);
    std::fflush(stdout);
  };
  port.SetMonitorReceiveData(true);
  for (std::string line; std::getline(std::cin, line);) {
    port.SendString(line + "\r");
    platform::vcl::Application.ProcessMessages();  // what arrived meanwhile
  }
  std::string rest;
  port.WaitResponse(rest, 4096, 500);  // the last answers
  std::fwrite(rest.data(), 1, rest.size(), stdout);
  return 0;
}
