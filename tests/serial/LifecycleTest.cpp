// Opening, closing, sending and the settings that reach the device.
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <termios.h>

using namespace corvane::serial;
using namespace corvane::test;
using namespace std::chrono_literals;

TEST(ZtSerialPort, SendsBytesToTheDevice) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(port.IsOpened());
  EXPECT_EQ(port.SendString("AT\r"), 0);
  EXPECT_EQ(pty.Read(3, 2s), "AT\r");
  port.Close();
  EXPECT_FALSE(port.IsOpened());
}

TEST(ZtSerialPort, ReceivesThroughOnReceiveData) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  std::string got;
  port.OnReceiveData = [&](TObject*, void* p, uint32_t n, uint32_t&) { got.append(static_cast<char*>(p), n); };
  port.SetMonitorReceiveData(true);
  ASSERT_EQ(port.Open(), 0);
  pty.Write("OK\r\n");
  EXPECT_TRUE(WaitUntil([&] { return got.size() >= 4; }, 3s));
  EXPECT_EQ(got, "OK\r\n");
}
