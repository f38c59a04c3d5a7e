// The soft modem in T.38 mode against spandsp's own T.38 terminal, in one
// process and without a network: the fax program's side of the modem sees
// the answering terminal's frames as it would over the audio, call after
// call on the same modem (each call's packets numbered from 0 again).
#include <corvane/platform/tapi/media/SoftModem.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <spandsp.h>

#include <string>

namespace corvane::test {
namespace {

using corvane::platform::tapi::media::SoftModem;

struct Link {
  SoftModem* modem = nullptr;
  t38_core_state_t* terminal = nullptr;
  uint16_t toTerminal = 0, toModem = 0;  // each side's packet numbers
};

int TerminalSends(t38_core_state_t*, void* user, const uint8_t* buf, int len, int) {
  auto* l = static_cast<Link*>(user);
  l->modem->T38Packet(buf, len, l->toModem++);
  return 0;
}

// One call: the modem dials (class 1), the terminal answers and receives;
// the program takes the terminal's first frame after ATD, asks for the
// next (AT+FRH=3) and must get its DIS, then OK (the end of the final
// frame) within 1 s of it, as a T.30 program waits. What the program read
// is returned, and *okFrames the 20 ms frames from DIS to its OK (-1:
// none).
std::string CallOnce(SoftModem& modem, int slave, int* okFrames) {
  Link link;
  link.modem = &modem;
  t38_terminal_state_t* t = t38_terminal_init(nullptr, 0, &TerminalSends, &link);
  link.terminal = t38_terminal_get_t38_core_state(t);
  t30_set_tx_ident(t38_terminal_get_t30_state(t), "T38 PEER");
  t30_set_rx_file(t38_terminal_get_t30_state(t), "/dev/null", -1);
  modem.StartT38({}, [&link](const uint8_t* ifp, int len, int) {
    t38_core_rx_ifp_packet(link.terminal, ifp, len, link.toTerminal++);
  });
  std::string heard;
  auto say = [&](const std::string& s) { EXPECT_EQ(::write(slave, s.data(), s.size()), ssize_t(s.size())); };
  say("AT+FCLASS=1\rATD1\r");
  bool connected = false, askedNext = false;
  int disAt = -1;
  *okFrames = -1;
  // Up to 20 s of the line, 20 ms a step.
  for (int frame = 0; frame < 1000; ++frame) {
    modem.Service();
    if (!connected && heard.find("OK\r\n") != std::string::npos) {
      modem.CallEvent(SoftModem::ceConnected);  // after AT+FCLASS=1's OK
      connected = true;
    }
    int16_t audio[160];
    modem.Transmit(audio, 160);
    t38_terminal_send_timeout(t, 160);
    char buf[512];
    for (ssize_t n; (n = ::read(slave, buf, sizeof buf)) > 0;) heard.append(buf, size_t(n));
    const size_t dis = heard.find("\xff\x13\x80");
    if (dis != std::string::npos && disAt < 0) disAt = frame;
    if (!askedNext && heard.find("\x10\x03\r\nOK\r\n") != std::string::npos) {
      say("AT+FRH=3\r");
      askedNext = true;
    }
    if (dis != std::string::npos && heard.find("\x10\x03\r\nOK\r\n", dis) != std::string::npos) {
      *okFrames = frame - disAt;
      break;
    }
  }
  modem.CallEvent(SoftModem::ceHangup);
  modem.Service();
  modem.StopT38();
  t38_terminal_free(t);
  return heard;
}

// Two soft modems in T.38 mode, one answering (its program sends DIS as
// the final frame, as a T.30 receiver does), one calling (its program
// takes the frame): the caller's program gets OK right after the frame,
// when the answering modem's signal ends (a no-signal indicator after the
// frame check, as the modem sends it), not after a time-out. Then page
// data at 14400 bit/s from the caller reaches the answerer's program as
// it was sent, bit for bit.
TEST(T38Modem, FinalFrameAndPageDataBetweenTwoModems) {
  SoftModem caller, answerer;
  const int callerPort = ::open(caller.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int answererPort = ::open(answerer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(callerPort, 0);
  ASSERT_GE(answererPort, 0);
  uint16_t toCaller = 0, toAnswerer = 0;
  caller.StartT38({}, [&](const uint8_t* ifp, int len, int) { answerer.T38Packet(ifp, len, toAnswerer++); });
  answerer.StartT38({}, [&](const uint8_t* ifp, int len, int) { caller.T38Packet(ifp, len, toCaller++); });
  std::string callerHeard, answererHeard;
  auto say = [](int fd, const std::string& s) { EXPECT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); };
  auto read = [](int fd, std::string& into) {
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, size_t(n));
  };
  // One 20 ms step of both modems, and what each program reads from its port.
  auto tick = [&] {
    caller.Service();
    answerer.Service();
    int16_t audio[160];
    caller.Transmit(audio, 160);
    answerer.Transmit(audio, 160);
    read(callerPort, callerHeard);
    read(answererPort, answererHeard);
  };
  say(callerPort, "AT+FCLASS=1\r");
  say(answererPort, "AT+FCLASS=1\r");
  enum { kSetUp, kDialled, kAnswered, kFrameSent } step = kSetUp;
  int disAt = -1, okAt = -1;
  for (int frame = 0; frame < 1000 && okAt < 0; ++frame) {
    tick();
    if (step == kSetUp && callerHeard.find("OK") != std::string::npos && answererHeard.find("OK") != std::string::npos) {
      say(callerPort, "ATD1\r");
      caller.Service();
      caller.CallEvent(SoftModem::ceConnected);
      answerer.CallEvent(SoftModem::ceAlerting);
      answerer.Service();
      say(answererPort, "ATA\r");
      answerer.Service();
      answerer.CallEvent(SoftModem::ceAnswered);
      step = kDialled;
    } else if (step == kDialled && answererHeard.find("CONNECT") != std::string::npos) {
      // DIS, the final frame, DLE ETX.
      say(answererPort, std::string("\xff\x13\x80\x00\xee\xf8\x80\x80\x91\x80\x80\x80\x18\x10\x03", 15));
      step = kAnswered;
    }
    const size_t dis = callerHeard.find("\xff\x13\x80");
    if (dis != std::string::npos && disAt < 0) disAt = frame;
    if (dis != std::string::npos && callerHeard.find("\x10\x03\r\nOK\r\n", dis) != std::string::npos) okAt = frame;
  }
  ASSERT_GE(disAt, 0) << callerHeard;
  ASSERT_GE(okAt, 0) << callerHeard;
  EXPECT_LE(okAt - disAt, 50) << callerHeard;
  // Page data: every octet value but DLE, in an order that shows any bit
  // turned round.
  std::string page;
  for (int i = 0; i < 1500; ++i)
    if (uint8_t(i * 7 + 3) != 0x10) page += char(uint8_t(i * 7 + 3));
  say(answererPort, "AT+FRM=146\r");
  say(callerPort, "AT+FTM=146\r");
  const size_t before = callerHeard.size();
  bool sent = false;
  for (int frame = 0; frame < 1000 && answererHeard.find(page) == std::string::npos; ++frame) {
    tick();
    if (!sent && callerHeard.find("CONNECT", before) != std::string::npos) {
      say(callerPort, page + "\x10\x03");
      sent = true;
    }
  }
  EXPECT_TRUE(sent) << callerHeard;
  EXPECT_NE(answererHeard.find(page), std::string::npos) << answererHeard.size() << " octets heard";
  ::close(callerPort);
  ::close(answererPort);
}

TEST(T38Modem, EachCallTakesTheTerminalsFramesAfresh) {
  SoftModem modem;
  const int slave = ::open(modem.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  for (int call = 1; call <= 2; ++call) {
    int okFrames = -1;
    const std::string heard = CallOnce(modem, slave, &okFrames);
    EXPECT_NE(heard.find("\xff\x13\x80"), std::string::npos) << "call " << call;
    // The OK after the final frame, once the far end's signal ended, not
    // after a time-out of the modem's own.
    EXPECT_GE(okFrames, 0) << "call " << call;
    EXPECT_LE(okFrames, 50) << "call " << call;
    ::write(slave, "ATH\r", 4);
    for (int i = 0; i < 5; ++i) modem.Service();
    char sink[512];
    while (::read(slave, sink, sizeof sink) > 0) {
    }
  }
  ::close(slave);
}

}  // namespace
}  // namespace corvane::test
