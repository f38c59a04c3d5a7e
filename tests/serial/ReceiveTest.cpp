// The polling receive path, the user timer, WaitResponse and the display handle.
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <corvane/platform/vcl/EditControl.h>
#include <corvane/platform/vcl/Forms.h>

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace corvane::serial;
using namespace corvane::test;
using namespace std::chrono_literals;
using corvane::platform::vcl::TObject;
using Clock = std::chrono::steady_clock;

namespace {

// A port on a pty that records every event in order.
struct Monitored {
  explicit Monitored(bool handler = true) : map(1, pty.Path()), port(nullptr) {
    if (handler) {
      port.OnReceiveData = [this](TObject*, void* p, uint32_t n, uint32_t&) {
        const char* bytes = static_cast<char*>(p);
        terminated = terminated && bytes[n] == 0;
        received.append(bytes, n);
        events.push_back("data");
      };
    }
    port.OnError = [this](TObject*, int32_t e) { events.push_back("error " + std::to_string(e)); };
  }
  Pty pty;
  ComMapping map;
  ZtSerialPort port;
  std::string received;
  std::vector<std::string> events;
  bool terminated = true;
};

}  // namespace

TEST(ZtSerialPort, ReceivedChunksAreZeroTerminatedAndFillBufferIn) {
  Monitored m;
  m.port.BufferIn().SetEnabled(true);
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write(std::string("OK\r\n\0bin", 8));
  ASSERT_TRUE(WaitUntil([&] { return m.received.size() >= 8; }, 3s));
  EXPECT_EQ(m.received, std::string("OK\r\n\0bin", 8));
  EXPECT_TRUE(m.terminated);
  EXPECT_EQ(m.port.BufferIn().Used(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.port.BufferIn().Data), 8), m.received);
  EXPECT_EQ(m.port.BufferIn().FindString(0, "OK"), 0);
}

TEST(ZtSerialPort, WithoutOnReceiveDataNothingIsBuffered) {
  Monitored m(false);
  m.port.BufferIn().SetEnabled(true);
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("RING\r\n");
  Spin(300ms);
  EXPECT_EQ(m.port.BufferIn().Used(), 0u);
  // The bytes stay in the device until someone receives them.
  std::string late;
  m.port.OnReceiveData = [&](TObject*, void* p, uint32_t n, uint32_t&) { late.append(static_cast<char*>(p), n); };
  EXPECT_TRUE(WaitUntil([&] { return late.size() >= 6; }, 3s));
  EXPECT_EQ(late, "RING\r\n");
}

TEST(ZtSerialPort, MonitoringOffAndOnAgainLosesNothing) {
  Monitored m;
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("one ");
  ASSERT_TRUE(WaitUntil([&] { return m.received.size() >= 4; }, 3s));
  Spin(60ms);  // a fresh read is outstanding now
  m.port.SetMonitorReceiveData(false);
  m.pty.Write("two ");
  Spin(200ms);
  EXPECT_EQ(m.received, "one ");
  m.port.SetMonitorReceiveData(true);
  m.pty.Write("three");
  ASSERT_TRUE(WaitUntil([&] { return m.received.size() >= 13; }, 3s));
  EXPECT_EQ(m.received, "one two three");
}

TEST(ZtSerialPort, FlushBuffersEmptiesInputAndReceivingGoesOn) {
  Monitored m;
  m.port.BufferIn().SetEnabled(true);
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("stale");
  ASSERT_TRUE(WaitUntil([&] { return m.port.BufferIn().Used() == 5; }, 3s));
  Spin(60ms);
  EXPECT_EQ(m.port.FlushBuffers(true, true), 0);
  EXPECT_EQ(m.port.BufferIn().Used(), 0u);
  m.pty.Write("fresh");
  ASSERT_TRUE(WaitUntil([&] { return m.port.BufferIn().Used() == 5; }, 3s));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.port.BufferIn().Data), 5), "fresh");
  EXPECT_EQ(m.events, (std::vector<std::string>{"data", "data"}));
}

TEST(ZtSerialPort, OtherEndGoingAwayStopsMonitoringWith504) {
  Monitored m;
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("last words");
  ASSERT_TRUE(WaitUntil([&] { return m.received.size() >= 10; }, 3s));
  m.pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !m.port.IsOpened(); }, 3s));
  EXPECT_EQ(m.events, (std::vector<std::string>{"data", "error 504"}));
  EXPECT_FALSE(m.port.MonitorReceiveData());
  EXPECT_EQ(m.received, "last words");
}

TEST(ZtSerialPort, ExceptionInOnReceiveDataGivesMinus1AndStopsMonitoring) {
  Monitored m;
  m.port.OnReceiveData = [](TObject*, void*, uint32_t, uint32_t&) { throw std::runtime_error("host bug"); };
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("x");
  ASSERT_TRUE(WaitUntil([&] { return !m.events.empty(); }, 3s));
  EXPECT_EQ(m.events, (std::vector<std::string>{"error -1"}));
  EXPECT_FALSE(m.port.MonitorReceiveData());
  EXPECT_TRUE(m.port.IsOpened());
}

TEST(ZtSerialPort, DisplayHandleShowsTheTextInAnEditControl) {
  Monitored m;
  QPlainTextEdit edit;
  edit.setPlainText("> ");
  edit.moveCursor(QTextCursor::End);
  const uint32_t handle = static_cast<uint32_t>(corvane::platform::vcl::EditControlHandle(&edit));
  ASSERT_NE(handle, 0u);
  m.port.OnReceiveData = [&](TObject*, void*, uint32_t, uint32_t& display) { display = handle; };
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("CONNECT 9600");
  EXPECT_TRUE(WaitUntil([&] { return edit.toPlainText() == "> CONNECT 9600"; }, 3s)) << edit.toPlainText().toStdString();
}

TEST(ZtSerialPort, ContinuousLineAt2400BitsIsDeliveredWithin20Ms) {
  // A byte every 4.17 ms, as a modem at 2400 bit/s sends them, never
  // pausing: the bytes must reach OnReceiveData within 20 ms of their
  // arrival (a port that waits for a pause holds every one of them to the
  // end). A loaded machine may hold the GUI thread back now and then, so
  // the bound is for 95 % of the bytes, and no byte may wait a quarter of
  // a second.
  Monitored m;
  constexpr int kBytes = 360;  // 1.5 s of line time
  std::vector<Clock::time_point> written(kBytes), received;
  m.port.OnReceiveData = [&](TObject*, void*, uint32_t n, uint32_t&) {
    received.insert(received.end(), n, Clock::now());
  };
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  std::thread line([&] {
    const auto byteTime = std::chrono::microseconds(10'000'000 / 2400);
    const auto start = Clock::now();
    for (int i = 0; i < kBytes; ++i) {
      std::this_thread::sleep_until(start + (i + 1) * byteTime);
      const char b = char('A' + i % 26);
      while (::write(m.pty.Master(), &b, 1) != 1) std::this_thread::yield();
      written[i] = Clock::now();  // the byte is there for the port from now on
    }
  });
  const bool all = WaitUntil([&] { return received.size() >= size_t(kBytes); }, 5s);
  line.join();
  ASSERT_TRUE(all) << received.size() << " of " << kBytes << " bytes arrived";
  std::vector<Clock::duration> waits(kBytes);
  for (int i = 0; i < kBytes; ++i) waits[i] = received[i] - written[i];
  std::sort(waits.begin(), waits.end());
  const auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  EXPECT_LT(waits[kBytes * 95 / 100], 20ms) << "95 % of the bytes within " << us(waits[kBytes * 95 / 100]) << " us";
  EXPECT_LT(waits.back(), 250ms) << "the slowest byte took " << us(waits.back()) << " us";
}

TEST(ZtSerialPort, AnAnswerThatComesInPiecesIsDeliveredAsOneChunk) {
  // The echo of a command and the modem's answer, written one right after
  // the other: one chunk, so that a handler sees the answer whole.
  Monitored m;
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  Spin(20ms);
  for (const std::string piece : {"AT\r", "\r\n", "OK\r\n"})
    ASSERT_EQ(::write(m.pty.Master(), piece.data(), piece.size()), ssize_t(piece.size()));
  ASSERT_TRUE(WaitUntil([&] { return m.received.size() >= 9; }, 3s));
  EXPECT_EQ(m.received, "AT\r\r\nOK\r\n");
  EXPECT_EQ(m.events, (std::vector<std::string>{"data"}));
}

// --- the user timer -------------------------------------------------------

namespace {
struct TimerLog {
  Clock::time_point start = Clock::now();
  std::vector<long> ms;
  void Attach(ZtSerialPort& port) {
    port.SetOnTimer([this](TObject*) {
      ms.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    });
  }
};
}  // namespace

TEST(ZtSerialPort, OnTimerCountsInStepsOf50Ms) {
  // An interval of 120 ms fires on the third 50 ms step, also with the port closed.
  ZtSerialPort port(nullptr);
  TimerLog log;
  port.SetTimerInterval(120);
  port.SetTimerEnabled(true);
  log.Attach(port);
  Spin(1000ms);
  ASSERT_GE(log.ms.size(), 2u);
  ASSERT_LE(log.ms.size(), 7u) << "fires on the third step, not on every one";
  EXPECT_GE(log.ms[0], 140);
  for (size_t i = 1; i < log.ms.size(); ++i) EXPECT_GE(log.ms[i] - log.ms[i - 1], 120);
}

TEST(ZtSerialPort, OnTimerNeedsAnIntervalAndAHandler) {
  ZtSerialPort port(nullptr);
  TimerLog log;
  log.Attach(port);
  port.SetTimerEnabled(true);  // interval 0: never fires
  Spin(300ms);
  EXPECT_TRUE(log.ms.empty());
  port.SetTimerInterval(50);
  port.SetTimerEnabled(false);
  Spin(200ms);
  EXPECT_TRUE(log.ms.empty());
  port.TimerRestart();
  EXPECT_TRUE(port.TimerEnabled());
  EXPECT_TRUE(WaitUntil([&] { return !log.ms.empty(); }, 1s));
}

TEST(ZtSerialPort, OnTimerMeasuresTimeWithoutReceivedData) {
  Monitored m;
  TimerLog log;
  m.port.SetTimerInterval(500);
  m.port.SetTimerEnabled(true);
  log.Attach(m.port);
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  for (int i = 0; i < 10; ++i) {
    m.pty.Write(".");
    Spin(100ms);
  }
  EXPECT_TRUE(log.ms.empty()) << "fired at " << log.ms[0] << " ms while data kept coming";
  EXPECT_TRUE(WaitUntil([&] { return !log.ms.empty(); }, 2s));
  EXPECT_EQ(m.received, "..........");
}

TEST(ZtSerialPort, CloseStopsTheTimerUntilATimerSetterIsUsed) {
  Pty pty;
  ComMapping map(1, pty.Path());
  ZtSerialPort port(nullptr);
  TimerLog log;
  port.SetTimerInterval(100);
  port.SetTimerEnabled(true);
  log.Attach(port);
  ASSERT_EQ(port.Open(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !log.ms.empty(); }, 1s));
  port.Close();
  log.ms.clear();
  Spin(400ms);
  EXPECT_TRUE(log.ms.empty());
  port.SetTimerInterval(100);
  EXPECT_TRUE(WaitUntil([&] { return !log.ms.empty(); }, 1s));
}

// --- WaitResponse ---------------------------------------------------------

TEST(ZtSerialPort, WaitResponseRejectsBadArguments) {
  Monitored m;
  ASSERT_EQ(m.port.Open(), 0);
  std::string r = "old";
  EXPECT_EQ(m.port.WaitResponse(r, 0, 1000), -10);
  EXPECT_EQ(r, "");
  EXPECT_EQ(m.port.WaitResponse(r, 1, 0), -10);
  EXPECT_EQ(m.port.WaitResponse(r, m.port.MaxReceiveSize() + 1, 1000), -10);
}

TEST(ZtSerialPort, WaitResponseTimesOutWith511) {
  Monitored m;
  ASSERT_EQ(m.port.Open(), 0);
  std::string r;
  const auto start = Clock::now();
  EXPECT_EQ(m.port.WaitResponse(r, 4, 300), 511);
  const auto took = Clock::now() - start;
  EXPECT_EQ(r, "");
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2000ms);
  m.pty.Write("OK");
  EXPECT_EQ(m.port.WaitResponse(r, 4, 300), 511);
  EXPECT_EQ(r, "OK") << "keeps what was collected";
}

TEST(ZtSerialPort, WaitResponseTakesExactlySizeAndKeepsTheRest) {
  Monitored m;
  m.port.BufferIn().SetEnabled(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("OK\r\nNEXT");
  std::string r;
  EXPECT_EQ(m.port.WaitResponse(r, 4, 2000), 0);
  EXPECT_EQ(r, "OK\r\n");
  EXPECT_EQ(m.port.WaitResponse(r, 4, 2000), 0);
  EXPECT_EQ(r, "NEXT");
  EXPECT_TRUE(m.events.empty()) << "no OnReceiveData inside WaitResponse";
  EXPECT_EQ(m.port.BufferIn().Used(), 0u);
}

TEST(ZtSerialPort, WaitResponseGetsBytesOfAReadTheTimerStarted) {
  Monitored m;
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  Spin(120ms);                       // the timer has a read outstanding
  m.port.SetMonitorReceiveData(false);
  m.pty.Write("ABCDEFGH");
  std::string r;
  EXPECT_EQ(m.port.WaitResponse(r, 3, 2000), 0);
  EXPECT_EQ(r, "ABC");
  EXPECT_EQ(m.port.WaitResponse(r, 5, 2000), 0);
  EXPECT_EQ(r, "DEFGH");
}

TEST(ZtSerialPort, ExceptionInOnTimerGoesToTheApplicationAndTheTimerGoesOn) {
  ZtSerialPort port(nullptr);
  std::vector<std::string> caught;
  auto saved = corvane::platform::vcl::Application.OnException;
  corvane::platform::vcl::Application.OnException = [&](TObject*, const std::exception& e) { caught.push_back(e.what()); };
  port.SetTimerInterval(50);
  port.SetTimerEnabled(true);
  port.SetOnTimer([](TObject*) { throw std::runtime_error("timer handler failed"); });
  EXPECT_TRUE(WaitUntil([&] { return caught.size() >= 2; }, 2s));
  corvane::platform::vcl::Application.OnException = saved;
  ASSERT_FALSE(caught.empty());
  EXPECT_EQ(caught[0], "timer handler failed");
}

TEST(ZtSerialPort, NothingIsPolledAtDesignTime) {
  Monitored m;
  TimerLog log;
  m.port.SetDesigning(true);
  m.port.SetTimerInterval(50);
  m.port.SetTimerEnabled(true);
  log.Attach(m.port);
  m.port.SetMonitorReceiveData(true);
  ASSERT_EQ(m.port.Open(), 0);
  m.pty.Write("data");
  Spin(300ms);
  EXPECT_TRUE(log.ms.empty());
  EXPECT_EQ(m.received, "");
}
