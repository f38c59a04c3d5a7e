// libFuzzer target: the serial receive path, from the device to the host.
// A ZtSerialPort on a pseudo-terminal gets the input as the far end's bytes
// in chunks; after each chunk the port's polling tick runs (its WM_TIMER),
// which reads the device into BufferIn and raises OnReceiveData, whose
// handler has some chunks shown in an edit control through DisplayHandle
// and searches and cuts BufferIn as protocol code does. Byte 0 sets the
// input buffer's size; then records of a byte b and what it says:
//   b % 4 == 0, 1  n = 1 + next % 200 bytes arrive
//   b % 4 == 2     FindString / FindData of the next (1 + next % 8) bytes
//                  from the position the byte after says
//   b % 4 == 3     RemoveSlice between the next two positions
// Every answer must be one the interface allows. With CORVANE_FUZZ_SEEDS=DIR
// the target writes what modems and a ZModem sender say, in that form, to
// DIR and exits.
#include <corvane/platform/vcl/EditControl.h>
#include <corvane/serial/UnitZtSerialPort.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace corvane::serial;
namespace core = corvane::platform::core;

namespace {

int gMaster = -1;
ZtSerialPort* gPort = nullptr;
QPlainTextEdit* gEdit = nullptr;
bool gShow = false;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Tick() { core::SendMessage(gPort->WindowHandle(), core::WM_TIMER, 1, 0); }

// A seed: chunks that arrive, each followed by a search for what a program
// waits for in them.
void WriteSeed(const std::string& path, const std::vector<std::string>& chunks, const std::string& wanted) {
  std::string s(1, char(64));  // a 513-byte input buffer
  for (const std::string& c : chunks) {
    for (size_t at = 0; at < c.size(); at += 200) {
      const std::string part = c.substr(at, 200);
      s += char(0);
      s += char(part.size() - 1);
      s += part;
    }
    s += char(2);
    s += char(wanted.size() - 1);
    s += wanted;
    s += char(0);
    s += char(3);  // and a cut of what was read
    s += char(0);
    s += char(4);
  }
  std::ofstream(path, std::ios::binary) << s;
}

void WriteSeeds(const std::string& dir) {
  WriteSeed(dir + "/modem", {"AT\r\r\nOK\r\n", "\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1234\r\nNMBR = 5551234\r\n",
                             "\r\nNAME = A CALLER\r\n\r\nRING\r\n", "\r\nCONNECT 2400\r\n"},
            "\r\n");
  WriteSeed(dir + "/fax", {"\r\nOK\r\n", "\r\nCONNECT\r\n", std::string("\xFF\x03\x80\x00\x46\x10\x10\x10\x03", 9),
                           "\r\nOK\r\n\r\nNO CARRIER\r\n"},
            "OK");
  WriteSeed(dir + "/zmodem", {"rz\r**\x18" "B00000000000000\r\x8a\x11", std::string(300, '\x18') + "\x08\x08"}, "\x18");
  WriteSeed(dir + "/binary", {std::string("\0\0\xff\x00\x11\x13", 6), std::string(600, '\x55')}, std::string("\0", 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* dir = std::getenv("CORVANE_FUZZ_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(*argc, *argv);
  int slave = -1;
  char name[128];
  if (::openpty(&gMaster, &slave, name, nullptr, nullptr) != 0) std::abort();
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(gMaster, F_SETFL, ::fcntl(gMaster, F_GETFL) | O_NONBLOCK);
  setenv("CORVANE_COM1", name, 1);
  gEdit = new QPlainTextEdit;
  gPort = new ZtSerialPort(nullptr);
  gPort->ManualSettings().SetPort(pnCOM1);
  gPort->SetReadTotalTimeout(1);
  gPort->BufferIn().SetEnabled(true);
  gPort->OnReceiveData = [](corvane::platform::vcl::TObject*, void* data, uint32_t size, uint32_t& display) {
    Check(static_cast<const char*>(data)[size] == 0);
    if (gShow) display = uint32_t(corvane::platform::vcl::EditControlHandle(gEdit));
  };
  if (gPort->Open() != 0) std::abort();
  gPort->SetMonitorReceiveData(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TBufferIn& in = gPort->BufferIn();
  gPort->FlushBuffers(true, false);
  in.SetSize(1 + data[0] * 8u);
  in.Flush();
  gEdit->clear();
  size_t at = 1;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t b = data[at++];
    switch (b % 4) {
      case 0:
      case 1: {
        const size_t want = 1 + next() % 200;
        const size_t n = std::min(want, size - std::min(at, size));
        gShow = b & 0x10;
        if (n && ::write(gMaster, data + at, n) > 0) {
          at += n;
          Tick();
        }
        break;
      }
      case 2: {
        const size_t want = 1 + next() % 8;
        const size_t n = std::min(want, size - std::min(at, size));
        const std::string pattern(reinterpret_cast<const char*>(data + at), n);
        at += n;
        const uint32_t from = next();
        const int32_t found = b & 0x10 ? in.FindString(from, pattern) : in.FindData(from, pattern.data(), uint32_t(n));
        Check(found == -1 || found == -10 || (found >= int32_t(from) && uint32_t(found) + n <= in.Used()));
        break;
      }
      default: {
        const uint32_t from = next();
        const uint32_t to = next();
        const uint32_t used = in.Used();
        const int32_t r = in.RemoveSlice(from, to);
        Check(r == 0 ? in.Used() == used - (to - from + 1) : r == -10);
        break;
      }
    }
    Check(in.Used() <= in.Size() && in.Data[in.Size()] == 0);
  }
  // Whatever is still on its way is read before the next input.
  Tick();
  return 0;
}
