// libFuzzer target: the soft modem's AT side, as any program on an exchange
// port reaches it. A fresh modem per input; the input is a list of records
// that the media thread's work is made of:
//   op 0, 1  n = 1 + next % 128, then n bytes the program writes
//   op 2     a network event (next byte: 1 alerting ... 7 hang-up)
//   op 3     one 20 ms audio frame: the modem transmits, and receives what
//            it sent (an echoing line) or, with the next byte odd, noise
//            made from the following 160 bytes
// (op = byte % 4). After each record the modem's Service runs and what it
// says to the program is read and dropped. Requests the modem makes of the
// network (dial, answer, hang up) are only collected: the input decides
// what the network answers.
//
// With CORVANE_FUZZ_SEEDS=DIR the target writes sessions of real programs'
// commands (efax's fax calls, a voice box, a data call) to DIR and exits.
#include <corvane/platform/tapi/media/SoftModem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using corvane::platform::tapi::media::SoftModem;

namespace {

void Drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// A seed: what a program writes, with the network's answers between.
class Script {
 public:
  Script& Says(const std::string& text) {
    for (size_t at = 0; at < text.size(); at += 128) {
      const size_t n = std::min<size_t>(128, text.size() - at);
      bytes_ += char(0);
      bytes_ += char(n - 1);
      bytes_ += text.substr(at, n);
    }
    return *this;
  }
  Script& Event(int kind) {
    bytes_ += char(2);
    bytes_ += char(kind);
    return *this;
  }
  Script& Frames(int count) {
    for (int i = 0; i < count; ++i) bytes_ += char(3), bytes_ += char(0);
    return *this;
  }
  void Write(const std::string& path) const { std::ofstream(path, std::ios::binary) << bytes_; }

 private:
  std::string bytes_;
};

// DLE-shielded data ending in DLE ETX, as a program sends HDLC frames and
// voice samples.
std::string Shielded(const std::string& data) {
  std::string out;
  for (char c : data) {
    if (c == '\x10') out += '\x10';
    out += c;
  }
  return out + "\x10\x03";
}

void WriteSeeds(const std::string& dir) {
  // efax sending a page: its set-up, the dial, the DCS frame, the page.
  Script()
      .Says("ATE0V1Q0\r")
      .Says("AT+FCLASS=?\r")
      .Says("AT+FCLASS=1\r")
      .Says("ATD100\r")
      .Event(1)
      .Event(2)
      .Frames(4)
      .Says("AT+FRH=3\r")
      .Frames(10)
      .Says("AT+FTH=3\r")
      .Frames(2)
      .Says(Shielded(std::string("\xFF\x13\x83\x00\x46\x18", 6)))
      .Frames(4)
      .Says("AT+FTM=96\r")
      .Frames(2)
      .Says(Shielded(std::string(200, '\x00') + "\x10\x10\x01"))
      .Frames(6)
      .Says("ATH\r")
      .Event(7)
      .Write(dir + "/efax-send");
  // efax waiting for a fax: answer on the second ring.
  Script()
      .Says("ATZ\r")
      .Says("AT+FCLASS=1\r")
      .Event(1)
      .Event(1)
      .Says("ATA\r")
      .Event(3)
      .Frames(8)
      .Says("AT+FRM=96\r")
      .Frames(8)
      .Says("\x18")
      .Says("ATH0\r")
      .Write(dir + "/efax-receive");
  // A voice box: caller ID, answer, greeting, recording, digits.
  std::string samples;
  for (int i = 0; i < 400; ++i) samples += char(i * 37);
  Script()
      .Says("AT+FCLASS=8\r")
      .Says("AT+VCID=1\r")
      .Event(1)
      .Says("ATA\r")
      .Event(3)
      .Says("AT+VSM=?\r")
      .Says("AT+VSM=133,8000\r")
      .Says("AT+VTX\r")
      .Says(Shielded(samples))
      .Frames(12)
      .Says("AT+VRX\r")
      .Frames(6)
      .Says("\x10!")
      .Says("AT+VTS=1,2,#\r")
      .Frames(10)
      .Says("ATH\r")
      .Write(dir + "/voice-box");
  // A voice call dialled digit by digit, then a data call.
  Script()
      .Says("AT+FCLASS=8\r")
      .Says("ATD;\r")
      .Says("ATD2;\r")
      .Says("ATD00;\r")
      .Event(2)
      .Says("ATH\r")
      .Says("AT+FCLASS=0\r")
      .Says("ATD300\r")
      .Event(2)
      .Frames(20)
      .Says("hello over the line\r\n")
      .Event(7)
      .Write(dir + "/dial-and-data");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("CORVANE_FUZZ_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SoftModem modem;
  std::vector<SoftModem::Control> asked;
  modem.SetControlHandler([&asked](const SoftModem::Control& c) {
    if (asked.size() < 64) asked.push_back(c);
  });
  // The pseudo-terminal is raw from the start; the modem keeps its call
  // when the port is closed at the end (it does not hang up on close).
  const int fd = ::open(modem.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  int16_t frame[160] = {}, heard[160] = {};
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++] % 4;
    if (op <= 1) {
      if (at >= size) break;
      const size_t want = 1 + data[at++] % 128;
      const size_t n = std::min(want, size - at);
      if (::write(fd, data + at, n) < 0) break;
      at += n;
    } else if (op == 2) {
      if (at >= size) break;
      modem.CallEvent(SoftModem::CallEventKind(1 + data[at++] % 7));
    } else {
      modem.Transmit(frame, 160);
      const bool noise = at < size && (data[at++] & 1);
      for (int i = 0; i < 160; ++i) {
        heard[i] = frame[i];
        if (noise && at < size) heard[i] = int16_t((data[at++] - 128) * 200);
      }
      modem.Receive(heard, 160);
    }
    modem.Service();
    Drain(fd);
  }
  ::close(fd);
  return 0;
}
