// Opening, closing, sending and the settings that reach the device.
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>

#include <gtest/gtest.h>

#include <termios.h>

#include <thread>

using namespace corvane::serial;
using namespace corvane::test;
using namespace std::chrono_literals;
using corvane::platform::vcl::TObject;

namespace {
struct Recorder {
  std::vector<int32_t> errors;
  void Attach(ZtSerialPort& port) {
    port.OnError = [this](TObject*, int32_t e) { errors.push_back(e); };
  }
};
}  // namespace

TEST(ZtSerialPort, SendsBytesToTheDevice) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  EXPECT_FALSE(port.IsOpened());
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(port.IsOpened());
  EXPECT_EQ(port.SendString("AT\r"), 0);
  EXPECT_EQ(pty.Read(3, 2s), "AT\r");
  port.Close();
  EXPECT_FALSE(port.IsOpened());
  port.Close();  // closing a closed port does nothing
}

TEST(ZtSerialPort, OpenOfAnOpenPortGives509AndKeepsItOpen) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_EQ(port.Open(), 509);
  EXPECT_TRUE(port.IsOpened());
  EXPECT_EQ(port.SendString("x"), 0);
  EXPECT_EQ(pty.Read(1, 2s), "x");
}

TEST(ZtSerialPort, OpenOfMissingDeviceGives503) {
  ComMapping map(3, "/dev/does-not-exist");
  ZtSerialPort port(nullptr);
  port.ManualSettings().SetPort(pnCOM3);
  EXPECT_EQ(port.Open(), 503);
  EXPECT_FALSE(port.IsOpened());
}

// DevicePath opens the device itself, whatever COMn Port names and maps;
// a missing one gives 503, a device held by another port too.
TEST(ZtSerialPort, DevicePathOpensTheDeviceDirectly) {
  Pty device, com1;
  ComMapping map(1, com1.Path());
  ZtSerialPort port(nullptr);
  port.ManualSettings().SetDevicePath(device.Path());
  ASSERT_EQ(port.Open(), 0);
  ASSERT_EQ(port.SendString("by path"), 0);
  EXPECT_EQ(device.Read(7, 2s), "by path");
  ZtSerialPort second(nullptr);
  second.ManualSettings().SetDevicePath(device.Path());
  EXPECT_EQ(second.Open(), 503);
  port.Close();
  // An empty path: Port decides again.
  port.ManualSettings().SetDevicePath("");
  ASSERT_EQ(port.Open(), 0);
  ASSERT_EQ(port.SendString("COM1"), 0);
  EXPECT_EQ(com1.Read(4, 2s), "COM1");
  port.Close();
  port.ManualSettings().SetDevicePath("/dev/does-not-exist");
  EXPECT_EQ(port.Open(), 503);
  EXPECT_FALSE(port.IsOpened());
}

TEST(ZtSerialPort, PortNumberPicksTheDevice) {
  // COMn comes from CORVANE_COMn, else from the registry's SERIALCOMM map.
  Pty com10, com5, registryOnly;
  ComMapping map10(10, com10.Path()), map5(5, com5.Path());
  using namespace corvane::platform::core;
  const std::string key = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "COM5", registryOnly.Path()));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "COM6", registryOnly.Path()));
  struct Case {
    TPortNumber port;
    Pty* device;
  } cases[] = {{pnCOM10, &com10}, {pnCOM5, &com5}, {pnCOM6, &registryOnly}};
  for (const Case& c : cases) {
    ZtSerialPort port(nullptr);
    port.ManualSettings().SetPort(c.port);
    ASSERT_EQ(port.Open(), 0) << "COM" << c.port + 1;
    ASSERT_EQ(port.SendString("COM" + std::to_string(c.port + 1)), 0);
    const std::string expect = "COM" + std::to_string(c.port + 1);
    EXPECT_EQ(c.device->Read(expect.size(), 2s), expect);
  }
  RegDeleteKey(HKEY_LOCAL_MACHINE, key);
}

TEST(ZtSerialPort, PortHeldByAnotherProgramGives503UntilReleased) {
  Pty pty;
  ComMapping map(1, pty.Path());
  int status = -1;
  std::thread holder([&] {
    status = RunCommand(ToolPath() + " term --port " + pty.Path() + " --send READY --expect STOP --timeout 10000");
  });
  EXPECT_EQ(pty.Read(5, 10s), "READY");
  ZtSerialPort port(nullptr);
  EXPECT_EQ(port.Open(), 503);
  pty.Write("STOP");
  holder.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(port.Open(), 0);
}

TEST(ZtSerialPort, TwoPortsCannotShareADevice) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort first(nullptr), second(nullptr);
  ASSERT_EQ(first.Open(), 0);
  EXPECT_EQ(second.Open(), 503);
  first.Close();
  EXPECT_EQ(second.Open(), 0);
}

TEST(ZtSerialPort, RefusedSettingsGiveMinus1AndLeaveTheDeviceFree) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  port.ManualSettings().SetStopBits(sb1HalfBits);  // 1.5 stop bits exist only with 5 data bits
  EXPECT_EQ(port.Open(), -1);
  EXPECT_FALSE(port.IsOpened());
  port.ManualSettings().SetDataBits(db5Bits);
  EXPECT_EQ(port.Open(), 0);
}

TEST(ZtSerialPort, IoOnAClosedPortGives508) {
  ZtSerialPort port(nullptr);
  std::string response = "old";
  EXPECT_EQ(port.SendString("x"), 508);
  EXPECT_EQ(port.SendData(nullptr, 0), 508);
  EXPECT_EQ(port.FlushBuffers(true, true), 508);
  EXPECT_EQ(port.WaitResponse(response, 1, 100), 508);
  EXPECT_EQ(response, "");
}

TEST(ZtSerialPort, EmptySendWritesNothing) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_EQ(port.SendData(nullptr, 0), 0);
  EXPECT_EQ(port.SendString(""), 0);
  EXPECT_EQ(port.SendString("z"), 0);
  EXPECT_EQ(pty.Read(2, 300ms), "z");
}

TEST(ZtSerialPort, OutFreeSpaceAfterOpenIsMaxSendSize) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  port.SetMaxSendSize(2048);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_EQ(port.OutFreeSpace(), 2048u);
}

TEST(ZtSerialPort, LargeSendWaitsUntilTheDeviceTookEverything) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  ASSERT_EQ(port.Open(), 0);
  std::string data(200 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
      ssize_t n = ::read(pty.Master(), buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(port.SendData(data.data(), static_cast<uint32_t>(data.size())), 0);
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST(ZtSerialPort, WriteThatNeverCompletesGives506AndThePortStaysUsable) {
  Pty pty;  // nobody reads the master: the device fills up
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  ASSERT_EQ(port.Open(), 0);
  std::string data(1 << 20, 'w');
  EXPECT_EQ(port.SendData(data.data(), static_cast<uint32_t>(data.size())), 506);
  EXPECT_TRUE(port.IsOpened());
  // Draining what the device holds shows the write was stopped, not left running.
  std::string drained = pty.Read(data.size(), 500ms);
  EXPECT_LT(drained.size(), data.size());
  EXPECT_EQ(port.SendString("after"), 0);
  EXPECT_EQ(pty.Read(5, 2s), "after");
}

TEST(ZtSerialPort, SendAfterTheOtherEndWentAwayGives504AndCloses) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  ASSERT_EQ(port.Open(), 0);
  pty.CloseMaster();
  EXPECT_EQ(port.SendString("lost"), 504);
  EXPECT_FALSE(port.IsOpened());
}

TEST(ZtSerialPort, BufferSizesAreCheckedAndFixedWhileOpen) {
  MessageBoxCapture box;
  Recorder rec;
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  rec.Attach(port);
  EXPECT_EQ(port.MaxReceiveSize(), 1024u);
  EXPECT_EQ(port.MaxSendSize(), 1024u);
  for (uint32_t bad : {0u, 8193u}) {
    port.SetMaxReceiveSize(bad);
    port.SetMaxSendSize(bad);
  }
  EXPECT_EQ(box.Texts(), std::vector<std::string>(4, "Value must be between 0 and 8192."));
  EXPECT_EQ(port.MaxReceiveSize(), 1024u);
  EXPECT_EQ(port.MaxSendSize(), 1024u);
  port.SetMaxReceiveSize(8192);
  port.SetMaxSendSize(8192);
  EXPECT_EQ(port.MaxReceiveSize(), 8192u);
  EXPECT_EQ(port.MaxSendSize(), 8192u);
  ASSERT_EQ(port.Open(), 0);
  port.SetMaxReceiveSize(100);
  port.SetMaxSendSize(100);
  EXPECT_EQ(rec.errors, (std::vector<int32_t>{510, 510}));
  EXPECT_EQ(port.MaxReceiveSize(), 8192u);
  EXPECT_EQ(port.MaxSendSize(), 8192u);
  EXPECT_EQ(box.Texts().size(), 4u);
}

// What Open sets on the device, read back from the device itself.
TEST(ZtSerialPort, SettingsReachTheDevice) {
  struct Case {
    TBaudRate baud;
    TStopBits stop;
    TDataBits data;
    TParity parity;
    THwFlowControl hw;
    TSwFlowControl sw;
    speed_t code;       // B constant, or 0 for a custom rate
    tcflag_t cflagSet;  // among CSTOPB, PARODD, CMSPAR, CRTSCTS
    tcflag_t iflagSet;  // among IXON, IXOFF
  } cases[] = {
      {br115200, sb1Bits, db8Bits, ptNone, hfRTSCTS, sfNone, B115200, CRTSCTS, 0},
      {br9600, sb2Bits, db8Bits, ptOdd, hfNone, sfNone, B9600, CSTOPB | PARODD, 0},
      {br110, sb1HalfBits, db5Bits, ptMark, hfNoneRTSOn, sfNone, B110, CSTOPB | PARODD | CMSPAR, 0},
      {br57600, sb1Bits, db7Bits, ptSpace, hfNone, sfXONXOFF, B57600, CMSPAR, IXON | IXOFF},
      {br2400, sb1Bits, db8Bits, ptEven, hfNone, sfNone, B2400, 0, 0},
      {br14400, sb1Bits, db8Bits, ptNone, hfNone, sfNone, 0, 0, 0},
      {br56000, sb1Bits, db8Bits, ptNone, hfNone, sfNone, 0, 0, 0},
      {br128000, sb1Bits, db8Bits, ptNone, hfNone, sfNone, 0, 0, 0},
      {br256000, sb1Bits, db8Bits, ptNone, hfRTSCTS, sfXONXOFF, 0, CRTSCTS, IXON | IXOFF},
  };
  for (const Case& c : cases) {
    Pty pty;
    ComMapping map(1, pty.Path());
    ZtSerialPort port(nullptr);
    auto& s = port.ManualSettings();
    s.SetBaudRate(c.baud);
    s.SetStopBits(c.stop);
    s.SetDataBits(c.data);
    s.SetParity(c.parity);
    s.SetHardwareFlow(c.hw);
    s.SetSoftwareFlow(c.sw);
    SCOPED_TRACE("rate " + std::to_string(CBaudRates[c.baud]));
    ASSERT_EQ(port.Open(), 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
    if (c.code) EXPECT_EQ(::cfgetospeed(&t), c.code);
    else EXPECT_EQ(CustomRateOf(pty.Slave()), CBaudRates[c.baud]);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR | CRTSCTS), c.cflagSet);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflagSet);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST(ZtSerialPort, EveryBitRateReachesTheDevice) {
  for (int b = br110; b <= br256000; ++b) {
    Pty pty;
    ComMapping map(1, pty.Path());
    ZtSerialPort port(nullptr);
    port.ManualSettings().SetBaudRate(static_cast<TBaudRate>(b));
    ASSERT_EQ(port.Open(), 0) << CBaudRates[b];
    EXPECT_EQ(CustomRateOf(pty.Slave()), CBaudRates[b]) << "termios2 shows every rate, B constants included";
  }
}

TEST(ZtSerialPort, DefaultSettingsReachTheDevice) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  TManualSettings copy;
  copy.Assign(&port.ManualSettings());
  EXPECT_EQ(copy.Port(), pnCOM1);
  ASSERT_EQ(port.Open(), 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR | CRTSCTS), tcflag_t(CRTSCTS)) << "1 stop bit, RTS/CTS";
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}
