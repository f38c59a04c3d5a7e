// ZtFile on real ports: the take-over of the linked port and its return.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace corvane::transfer;
using namespace corvane::test;
using namespace std::chrono_literals;
using corvane::platform::vcl::TObject;
using corvane::serial::ZtSerialPort;

namespace {

struct Port {
  Port(int com, const std::string& path) : env("CORVANE_COM" + std::to_string(com)), port(nullptr) {
    ::setenv(env.c_str(), path.c_str(), 1);
    port.ManualSettings().SetPort(corvane::serial::TPortNumber(com - 1));
    port.ManualSettings().SetHardwareFlow(corvane::serial::hfNone);
    port.SetMaxReceiveSize(5120);
    port.SetMaxSendSize(5120);
  }
  ~Port() { ::unsetenv(env.c_str()); }
  std::string env;
  ZtSerialPort port;
};

}  // namespace

TEST(ZtFileTransfer, TakesThePortOverAndGivesItBack) {
  corvane::platform::comm::NullModemCable cable;
  ASSERT_TRUE(cable.Start());
  Port a(7, cable.PathA()), b(8, cable.PathB());
  std::string hostData;
  int timerCalls = 0;
  b.port.OnReceiveData = [&](TObject*, void* p, uint32_t n, uint32_t&) { hostData.append(static_cast<char*>(p), n); };
  b.port.SetTimerInterval(60000);
  b.port.SetOnTimer([&](TObject*) { ++timerCalls; });
  ASSERT_EQ(a.port.Open(), 0);
  ASSERT_EQ(b.port.Open(), 0);

  ZtFile sender(nullptr), receiver(nullptr);
  sender.Transfer().SetLinkedTo(&a.port);
  receiver.Transfer().SetLinkedTo(&b.port);
  TempDir src, dst;
  receiver.Transfer().SetReceiveFolder("  " + dst.Path() + "  ");
  EXPECT_EQ(receiver.Transfer().ReceiveFolder(), dst.Path() + "/");
  std::vector<std::string> events;
  receiver.OnTransferStateEvent = [&](TObject*, TTransferState s, const std::string&, int32_t p) {
    events.push_back(std::string(TransferStateName(s)) + " " + std::to_string(p));
  };
  ASSERT_EQ(receiver.TransferListenMode(true), 0);

  // Text outside a session reaches the host's handler unchanged.
  ASSERT_EQ(a.port.SendString("AT\r\nOK\r\n"), 0);
  EXPECT_TRUE(WaitUntil([&] { return hostData == "AT\r\nOK\r\n"; }, 3s)) << hostData;

  // Both ends live on this thread: the file stays within what the line buffers.
  const std::string data = std::string(15000, '\x18') + "end";
  WriteFileBytes(src.File("z.bin"), data);
  ASSERT_EQ(sender.TransferSend(src.File("z.bin")), 0);
  EXPECT_EQ(sender.TransferSend(src.File("z.bin")), 605);
  EXPECT_TRUE(WaitUntil([&] { return sender.TransferState() == zsIdle && receiver.TransferState() == zsListening; }, 20s));
  EXPECT_TRUE(ReadFileBytes(dst.File("z.bin")) == data);
  EXPECT_EQ(hostData, "AT\r\nOK\r\n");  // nothing of the session reached the host
  EXPECT_EQ(events.back(), "tsListenModeStart 0");
  Spin(300ms);  // the sender's closing "OO" is taken out of the stream, not passed on

  // The sender never listened: its port's monitoring is off again once
  // the session's last bytes have left (switching it off purges what the
  // port still has to send, so the host writes after that).
  EXPECT_TRUE(WaitUntil([&] { return !a.port.MonitorReceiveData(); }, 2s));
  // Listen mode off: the host's handler, monitoring and timer are back.
  ASSERT_EQ(receiver.TransferListenMode(false), 0);
  EXPECT_EQ(b.port.TimerInterval(), 60000u);
  EXPECT_TRUE(static_cast<bool>(b.port.OnTimer()));
  ASSERT_EQ(a.port.SendString("RING\r\n"), 0);
  EXPECT_TRUE(WaitUntil([&] { return hostData.size() > 8; }, 3s));
  EXPECT_EQ(hostData, "AT\r\nOK\r\nRING\r\n");
}

TEST(ZtFileTransfer, PortRequirementsAndDestruction) {
  corvane::platform::comm::NullModemCable cable;
  ASSERT_TRUE(cable.Start());
  Port a(7, cable.PathA());
  ZtFile file(nullptr);
  EXPECT_EQ(file.TransferListenMode(true), 603);
  EXPECT_EQ(file.TransferSend("x"), 603);
  file.Transfer().SetLinkedTo(&a.port);
  EXPECT_EQ(file.TransferSend("x"), 508);
  a.port.SetMaxSendSize(4096);
  ASSERT_EQ(a.port.Open(), 0);
  EXPECT_EQ(file.TransferListenMode(true), 604);
  EXPECT_EQ(file.TransferState(), zsIdle);
  a.port.Close();
  a.port.SetMaxSendSize(5120);
  ASSERT_EQ(a.port.Open(), 0);
  bool hostCalled = false;
  a.port.OnReceiveData = [&](TObject*, void*, uint32_t, uint32_t&) { hostCalled = true; };
  {
    ZtFile listener(nullptr);
    int events = 0;
    listener.OnTransferStateEvent = [&](TObject*, TTransferState, const std::string&, int32_t) { ++events; };
    listener.Transfer().SetLinkedTo(&a.port);
    ASSERT_EQ(listener.TransferListenMode(true), 0);
    events = 0;
    // Destroyed while listening: the port's handler comes back, no event fires.
  }
  uint32_t dh = 0;
  ASSERT_TRUE(static_cast<bool>(a.port.OnReceiveData));
  a.port.OnReceiveData(&a.port, nullptr, 0, dh);
  EXPECT_TRUE(hostCalled);
  // A port destroyed while linked unlinks itself.
  {
    auto* p = new ZtSerialPort(nullptr);
    file.Transfer().SetLinkedTo(p);
    delete p;
  }
  EXPECT_EQ(file.Transfer().LinkedTo(), nullptr);
}
