/*
 * Turns command-line options into the settings of a serial port and words its errors.
 * ApplySerialOptions stores the port, path and baud rate as soon as each is valid, so a later
 * refusal leaves those changed. The framing and flow options go into local copies first and are
 * stored together once all of them have passed. An option that is not given keeps the port's
 * present value.
 */
#include "SerialOptions.h"

#include <corvane/platform/core/WinTypes.h>

#include <cstdlib>

namespace corvane::tool {

using namespace corvane::serial;

namespace {
// The position of the matching name becomes the enum value, so a table must list its names in the
// order of the enum: "odd" is at 1 in kParity and yields the value 1. Without a match, out keeps
// what it held.
template <class E, size_t N>
bool Pick(const std::string& value, const char* const (&names)[N], E& out) {
  for (size_t i = 0; i < N; ++i) {
    if (value == names[i]) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// COMn, or a device path (opened by its path: DevicePath).
bool ParsePort(const std::string& value, TPortNumber& port, std::string& path) {
  if (value.size() >= 4 && value.size() <= 5 && value.compare(0, 3, "COM") == 0) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str() + 3, &end, 10);
    // Text after the digits ("COM1x") and a leading zero ("COM01") are refused. Port numbers count
    // from 0, so "COM16" becomes 15.
    if (*end || n < 1 || n > 16 || value[3] == '0') return false;
    port = static_cast<TPortNumber>(n - 1);
    return true;
  }
  if (value.empty() || value[0] != '/') return false;
  path = value;
  port = pnCOM1;
  return true;
}
}  // namespace

bool ApplySerialOptions(const Args& args, ZtSerialPort& port, std::string& error) {
  TManualSettings& s = port.ManualSettings();
  TPortNumber number;
  std::string path;
  if (!ParsePort(args.Get("port"), number, path)) {
    error = "--port takes COM1 ... COM16 or a device path";
    return false;
  }
  s.SetPort(number);
  s.SetDevicePath(path);
  if (args.Has("baud")) {
    const std::string baud = args.Get("baud");
    bool found = false;
    // br256000 is itself a valid index, hence <=. The rates are compared as text, so "09600" does
    // not match 9600.
    for (size_t i = 0; i <= br256000; ++i) {
      if (baud == std::to_string(CBaudRates[i])) {
        s.SetBaudRate(static_cast<TBaudRate>(i));
        found = true;
      }
    }
    if (!found) {
      error = "--baud takes one of 110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 128000 256000";
      return false;
    }
  }
  static const char* const kData[] = {"5", "6", "7", "8"};
  static const char* const kParity[] = {"none", "odd", "even", "mark", "space"};
  static const char* const kStop[] = {"1", "1.5", "2"};
  static const char* const kFlow[] = {"none", "rts", "rtscts", "xonxoff"};
  TDataBits data = s.DataBits();
  TParity parity = s.Parity();
  TStopBits stop = s.StopBits();
  // Folds two settings into one index of kFlow: 3 stands for XON/XOFF, 0 to 2 are the hardware
  // modes. The two setters at the end undo this, so choosing one kind of flow control switches the
  // other off.
  int flow = s.SoftwareFlow() == sfXONXOFF ? 3 : static_cast<int>(s.HardwareFlow());
  if (args.Has("data") && !Pick(args.Get("data"), kData, data)) error = "--data takes 5, 6, 7 or 8";
  if (args.Has("parity") && !Pick(args.Get("parity"), kParity, parity)) error = "--parity takes none, odd, even, mark or space";
  if (args.Has("stop") && !Pick(args.Get("stop"), kStop, stop)) error = "--stop takes 1, 1.5 or 2";
  if (args.Has("flow") && !Pick(args.Get("flow"), kFlow, flow)) error = "--flow takes none, rts, rtscts or xonxoff";
  // The checks above report only through error, so the caller must pass it in empty. When several
  // values are bad, the last message remains.
  if (!error.empty()) return false;
  s.SetDataBits(data);
  s.SetParity(parity);
  s.SetStopBits(stop);
  s.SetHardwareFlow(flow == 3 ? hfNone : static_cast<THwFlowControl>(flow));
  s.SetSoftwareFlow(flow == 3 ? sfXONXOFF : sfNone);
  return true;
}

std::string ErrorLine(int32_t error) {
  return "error " + std::to_string(error) + ": " + common::gfGetErrorMsg(error);
}

std::string SystemReason() {
  const std::string reason = platform::core::LastErrnoText();
  return reason.empty() ? reason : " (" + reason + ")";
}

}  // namespace corvane::tool
