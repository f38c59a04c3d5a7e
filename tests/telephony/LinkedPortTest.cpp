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
  // Unmonitored, the next SendData is the first I/O after the call's end.
  port.SetMonitorReceiveData(false);
  ASSERT_EQ(b->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsDisconnected -1"));  // AutoDisconnect hung A up
  EXPECT_EQ(port.SendString("AT\r"), 500);
  EXPECT_FALSE(port.IsOpened());
}

TEST_F(TwoPhones, MonitoredLinkedPortReportsTheEndOfTheCallBy500AtOnce) {
  ZtSerialPort port(nullptr);
  MonitoredPort(port, a->phone);
  std::vector<int32_t> errors;
  port.OnError = [&](corvane::platform::vcl::TObject*, int32_t e) { errors.push_back(e); };
  Connect();
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(Exchange(port, "AT\r", "OK\r\n"));
  ASSERT_EQ(b->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsDisconnected -1"));
  EXPECT_TRUE(WaitUntil([&] { return !port.IsOpened(); }, 1s));
  EXPECT_EQ(errors, std::vector<int32_t>{500});
  EXPECT_FALSE(port.MonitorReceiveData());
}

TEST_F(TwoPhones, FaxModemAnsweringOnTheFarSideIsReportedAsAFaxTone) {
  Connect();
  ZtSerialPort port(nullptr);
  MonitoredPort(port, b->phone);
  ASSERT_EQ(port.Open(), 0);
  ASSERT_TRUE(Exchange(port, "AT+FCLASS=1\r", "OK\r\n"));
  ASSERT_EQ(port.SendString("ATA\r"), 0);
  EXPECT_TRUE(WaitUntil([&] { return a->faxTones > 0; }, 8s));
  EXPECT_EQ(b->faxTones, 0);  // pass-through mode: the port's side does not listen
}

TEST_F(TwoPhones, LinkedPortClosedAndOpenedAgainOnTheSameCallButNotOnANewOne) {
  Connect();
  ZtSerialPort port(nullptr);
  MonitoredPort(port, a->phone);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_EQ(port.Open(), 509);
  port.Close();
  ASSERT_EQ(port.Open(), 0);  // the call's handle survived the close
  EXPECT_TRUE(Exchange(port, "AT\r", "OK\r\n"));
  port.SetMonitorReceiveData(false);  // the flush below is the next I/O
  ASSERT_EQ(a->phone.Hangup(), 0);
  ASSERT_TRUE(a->WaitFor("lsDisconnected -1"));
  Connect();  // a new call on the same phone
  EXPECT_EQ(port.FlushBuffers(true, true), 500);
  EXPECT_FALSE(port.IsOpened());
  port.SetMonitorReceiveData(true);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(Exchange(port, "AT\r", "OK\r\n"));
}

TEST(ZtSerialPortLinked, RemovingThePhoneClearsLinkedTo) {
  ZtSerialPort port(nullptr);
  {
    ZtPhone phone(nullptr);
    port.SetLinkedTo(&phone);
    EXPECT_EQ(port.LinkedTo(), &phone);
  }
  EXPECT_EQ(port.LinkedTo(), nullptr);
  EXPECT_EQ(port.SendString("AT\r"), 508);
}

TEST_F(TwoPhones, LinkedPortOfAPhoneThatIsDestroyedDuringTheCallClosesWith500) {
  Connect();
  ZtSerialPort port(nullptr);
  MonitoredPort(port, a->phone);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(Exchange(port, "AT\r", "OK\r\n"));
  a.reset();  // the phone goes, and its call with it
  EXPECT_EQ(port.LinkedTo(), nullptr);
  EXPECT_EQ(port.SendString("AT\r"), 500);
  EXPECT_FALSE(port.IsOpened());
  EXPECT_TRUE(b->WaitFor("lsDisconnected -1"));
}
