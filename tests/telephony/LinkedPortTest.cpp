// A serial port linked to a phone runs over the call's soft modem.
#include <corvane/serial/UnitZtSerialPort.h>

#include "PhoneFixture.h"

using namespace corvane::test;
using corvane::serial::ZtSerialPort;

namespace {
// Sends a command and waits for the modem's final answer in BufferIn.
bool Exchange(ZtSerialPort& port, const std::string& command, const std::string& answer) {
  port.BufferIn().Flush();
  if (port.SendString(command) != 0) return false;
  const bool ok = WaitUntil([&] { return port.BufferIn().FindString(0, answer) >= 0; }, 3s);
  if (!ok) ADD_FAILURE() << "got: " << std::string(reinterpret_cast<char*>(port.BufferIn().Data), port.BufferIn().Used());
  return ok;
}

ZtSerialPort& MonitoredPort(ZtSerialPort& port, ZtPhone& phone) {
  port.BufferIn().SetSize(4096);
  port.BufferIn().SetEnabled(true);
  port.SetMonitorReceiveData(true);
  port.OnReceiveData = [](corvane::platform::vcl::TObject*, void*, uint32_t, uint32_t&) {};
  port.SetLinkedTo(&phone);
  return port;
}
}  // namespace

TEST_F(TwoPhones, LinkedPortTalksToTheLinesModemAndAnswers500AfterTheFarEndHungUp) {
  ZtSerialPort port(nullptr);
  MonitoredPort(port, a->phone);
  EXPECT_EQ(port.Open(), 161);  // no call yet
  EXPECT_FALSE(port.IsOpened());
  Connect();
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(Exchange(port, "AT\r", "OK\r\n"));
  EXPECT_TRUE(Exchange(port, "AT+FCLASS=1\r", "OK\r\n"));
  ASSERT_EQ(b->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsDisconnected -1"));  // AutoDisconnect hung A up
  EXPECT_EQ(port.SendString("AT\r"), 500);
  EXPECT_FALSE(port.IsOpened());
}
