// The AT modem provider against the exchange's external modem ports: two
// soft modems on pseudo-terminals whose telephone network is the exchange.
// The provider's lines 0 and 1 are the modems of exchange lines 100 and
// 200; the exchange's other lines call in as ordinary telephones.
#include "FaxFixture.h"
#include "PhoneFixture.h"
#include "TapiParty.h"
#include "TestSupport.h"
#include "VoiceFixtures.h"
#include "ZModemPeers.h"

#include <corvane/platform/comm/Sync.h>
#include <corvane/platform/core/Files.h>
#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/media/ExternalPort.h>
#include <corvane/platform/wave/MMSystem.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/voice/UnitZtVoice.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;
using namespace corvane::platform::tapi;
using corvane::test::Party;
using corvane::test::TempDir;
using corvane::test::WaitUntil;
namespace core = corvane::platform::core;
namespace media = corvane::platform::tapi::media;

#include "AtModemFixture.h"

using namespace corvane::test::atmodem;

namespace {

TEST_F(AtModemTest, DialAnswerDigitsAndRemoteHangUp) {
  Party a("a"), b("b");
  Open(a, kModemA);
  Open(b, kModemB);
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
  ASSERT_TRUE(b.WaitFor("RINGING 2"));
  // The modem's caller ID report is the call's caller ID.
  ASSERT_TRUE(b.WaitFor("CALLINFO " + std::to_string(LINECALLINFOSTATE_CALLERID)));
  LINECALLINFO* info = b.CallInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwCallerIDFlags, DWORD(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME));
  EXPECT_EQ(Text(info, info->dwCallerIDSize, info->dwCallerIDOffset), "100");
  EXPECT_EQ(Text(info, info->dwCallerIDNameSize, info->dwCallerIDNameOffset), "Station 100");
  EXPECT_EQ(b.Answer(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE CONNECTED"));
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
  // Digits: AT+VTS on one side, DLE reports on the other.
  ASSERT_EQ(lineMonitorDigits(b.call, LINEDIGITMODE_DTMF), 0);
  ASSERT_EQ(lineGenerateDigits(a.call, LINEDIGITMODE_DTMF, "12#9", 0), 0);
  ASSERT_TRUE(a.WaitFor("GENERATE done"));
  ASSERT_TRUE(b.WaitFor("DIGIT 9"));
  std::vector<std::string> digits;
  for (auto& e : b.log)
    if (e.rfind("DIGIT", 0) == 0) digits.push_back(e);
  EXPECT_EQ(digits, (std::vector<std::string>{"DIGIT 1", "DIGIT 2", "DIGIT #", "DIGIT 9"}));
  // b hangs up: a's modem reports NO CARRIER.
  EXPECT_EQ(b.Drop(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE IDLE"));
  ASSERT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_EQ(a.Drop(), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE IDLE"));
  EXPECT_EQ(States(a), (std::vector<std::string>{"REPLY ok", "CALLSTATE DIALING", "CALLSTATE PROCEEDING",
                                                 "CALLSTATE CONNECTED", "CALLSTATE DISCONNECTED mode 1",
                                                 "REPLY ok", "CALLSTATE IDLE"}));
  EXPECT_EQ(States(b), (std::vector<std::string>{"CALLSTATE OFFERING owner", "REPLY ok", "CALLSTATE CONNECTED",
                                                 "REPLY ok", "CALLSTATE IDLE"}));
  // The line is free again for the next call.
  b.Deallocate();
  a.Deallocate();
  ASSERT_EQ(b.MakeCall("100"), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(b.Drop(), 0);
}

TEST_F(AtModemTest, BusyLineAndCallerIdPresentations) {
  Party a("a"), b("b");
  Open(a, kModemA);
  Open(b, kModemB);
  struct Case {
    const char* from;
    DWORD flags;
    const char* number;
  } cases[] = {
      {"300", LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "300"},
      {"400", LINECALLPARTYID_BLOCKED, ""},
      {"500", LINECALLPARTYID_OUTOFAREA, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Party caller(std::string("caller ") + c.from);
    caller.OpenLine(c.from);
    b.log.clear();
    ASSERT_EQ(caller.MakeCall("200"), 0);
    ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
    ASSERT_TRUE(b.WaitFor("CALLINFO " + std::to_string(LINECALLINFOSTATE_CALLERID)));
    LINECALLINFO* info = b.CallInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwCallerIDFlags, c.flags);
    EXPECT_EQ(Text(info, info->dwCallerIDSize, info->dwCallerIDOffset), c.number);
    if (std::string(c.from) == "300") {
      // While 200 rings with this call, the modem on 100 finds it busy.
      a.log.clear();
      ASSERT_EQ(a.MakeCall("200"), 0);
      ASSERT_TRUE(a.WaitFor("CALLSTATE BUSY mode " + std::to_string(LINEBUSYMODE_STATION)));
      EXPECT_EQ(a.Drop(), 0);
      a.Deallocate();
      // A number nobody has: the modem reports NO CARRIER.
      a.log.clear();
      ASSERT_EQ(a.MakeCall("999"), 0);
      ASSERT_TRUE(a.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
      EXPECT_EQ(a.Drop(), 0);
      a.Deallocate();
    }
    // The caller gives up: the rings stop and the offered call goes idle.
    EXPECT_EQ(caller.Drop(), 0);
    ASSERT_TRUE(b.WaitFor("CALLSTATE IDLE"));
    b.Deallocate();
  }
}

TEST_F(AtModemTest, LinesFromTheRegistryAreProbed) {
  port100.reset();
  port200.reset();
  ASSERT_FALSE(TapiRunning());
  AtModems().Configure({});
  const std::string key = "SOFTWARE\\Corvane\\Modems";
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key + "\\1", "Port", dir.File("modem100")));
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key + "\\2", "Port", dir.File("modem200")));
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key + "\\2", "Name", "Fax only"));
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key + "\\2", "Voice", ""));
  ASSERT_TRUE(core::RegWriteDword(core::HKEY_LOCAL_MACHINE, key + "\\2", "MediaModes", LINEMEDIAMODE_G3FAX));
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key + "\\1", "Dial", "ATDP"));  // pulse dialling
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key + "\\2", "PickUp", ""));  // cannot wait for digits
  // A probed port without a modem behind it gives no line.
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Probe", dir.File("nothing")));
  port100 = std::make_unique<media::ExternalPort>("100", dir.File("modem100"));
  port200 = std::make_unique<media::ExternalPort>("200", dir.File("modem200"));
  std::vector<std::string> events;
  port100->OnEvent = [&](const std::string& e) { events.push_back(e); };
  ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0) && AtModems().Ready(1); }, 5s));
  Party p("p");
  EXPECT_EQ(p.devices, kExchangeLines + 2);
  auto caps = [&](DWORD device, std::string& name) {
    std::vector<BYTE> buf(2048);
    auto* c = reinterpret_cast<LINEDEVCAPS*>(buf.data());
    c->dwTotalSize = DWORD(buf.size());
    EXPECT_EQ(lineGetDevCaps(p.app, device, TAPI_VERSION2_0, 0, c), 0);
    name = std::string(reinterpret_cast<const char*>(buf.data() + c->dwLineNameOffset));
    return std::make_pair(c->dwMediaModes, c->dwGenerateDigitModes);
  };
  std::string name;
  auto [media1, digits1] = caps(kModemA, name);
  EXPECT_EQ(name, "spandsp");  // the first line of ATI
  EXPECT_TRUE(media1 & LINEMEDIAMODE_G3FAX);
  EXPECT_TRUE(media1 & LINEMEDIAMODE_DATAMODEM);
  EXPECT_EQ(digits1, DWORD(LINEDIGITMODE_DTMF));  // it lists class 8
  auto [media2, digits2] = caps(kModemB, name);
  EXPECT_EQ(name, "Fax only");
  EXPECT_EQ(media2, DWORD(LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_UNKNOWN));
  EXPECT_EQ(digits2, 0u);
  // The fax-only modem cannot go off hook to wait for digits.
  HLINE faxLine = 0;
  ASSERT_EQ(p.OpenDevice(kModemB, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_G3FAX, &faxLine), 0);
  LINECALLPARAMS fax{};
  fax.dwTotalSize = sizeof fax;
  fax.dwMediaMode = LINEMEDIAMODE_G3FAX;
  HCALL none = 0;
  EXPECT_EQ(lineMakeCall(faxLine, &none, "", 0, &fax), LINEERR_INVALADDRESS);
  EXPECT_EQ(lineClose(faxLine), 0);
  // The line's own dial command.
  Open(p, kModemA);
  ASSERT_EQ(p.MakeCall("200"), 0);
  EXPECT_TRUE(WaitUntil([&] { return std::count(events.begin(), events.end(), "100: dialling P200") == 1; }, 5s));
  EXPECT_EQ(p.Drop(), 0);
  // The data-modem handle is the modem's own device.
  std::vector<BYTE> buf(512);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = DWORD(buf.size());
  HLINE line = 0;
  ASSERT_EQ(p.OpenDevice(kModemA, LINECALLPRIVILEGE_NONE, 0, &line), 0);
  ASSERT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, vs, "comm/datamodem"), 0);
  core::HANDLE h = 0;
  std::memcpy(&h, buf.data() + vs->dwStringOffset, sizeof h);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data() + vs->dwStringOffset + sizeof h)),
            dir.File("modem100"));
  EXPECT_NE(core::LookupHandle(h), nullptr);
  EXPECT_TRUE(core::CloseHandle(h));
  core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, key);
}

// A port from the Probe list that a modem answers on is a line: here the
// modem of an exchange in another process.
TEST_F(AtModemTest, ProbedPortOfAnExchangeInAnotherProcess) {
  port100.reset();
  port200.reset();
  ASSERT_FALSE(TapiRunning());
  AtModems().Configure({});
  const std::string link = dir.File("outside");
  std::vector<std::string> argv = {CORVANE_TOOL, "exchange", "--line", "700=" + link};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int console[2];
  ASSERT_EQ(pipe(console), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, console[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&files, console[1]);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, CORVANE_TOOL, &files, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  ::close(console[0]);
  // The exchange ends with the test, whatever the test's outcome.
  struct Child {
    pid_t pid;
    int console;
    ~Child() {
      ::close(console);
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  } child{pid, console[1]};
  struct stat st {};
  for (int i = 0; i < 100 && lstat(link.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(50ms);
  const std::string key = "SOFTWARE\\Corvane\\Modems";
  ASSERT_TRUE(core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Probe", dir.File("nothing") + ";" + link));
  {
    // The layer starts with the exchange's lines; the listed port becomes a
    // line (LINE_CREATE) once its modem has answered.
    Party early("early");
    EXPECT_EQ(early.devices, kExchangeLines);
    ASSERT_TRUE(WaitUntil([] { return AtModems().LineCount() == 1 && AtModems().Ready(0); }, 5s));
    Party p("p");
    ASSERT_EQ(p.devices, kExchangeLines + 1);
    std::vector<BYTE> buf(2048);
    auto* c = reinterpret_cast<LINEDEVCAPS*>(buf.data());
    c->dwTotalSize = DWORD(buf.size());
    ASSERT_EQ(lineGetDevCaps(p.app, kModemA, TAPI_VERSION2_0, 0, c), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(buf.data() + c->dwLineNameOffset), "spandsp");
    Open(p, kModemA);
    // The outside exchange's only line is this modem's own: busy.
    ASSERT_EQ(p.MakeCall("700"), 0);
    EXPECT_TRUE(p.WaitFor("CALLSTATE BUSY mode " + std::to_string(LINEBUSYMODE_STATION)));
    EXPECT_EQ(p.Drop(), 0);
    // The exchange's console pulls the modem out and plugs it in again.
    const std::string unplug = "unplug 700\n", replug = "replug 700\n";
    ASSERT_EQ(::write(console[1], unplug.data(), unplug.size()), ssize_t(unplug.size()));
    EXPECT_TRUE(p.WaitFor("CLOSE"));
    EXPECT_FALSE(AtModems().Ready(0));
    ASSERT_EQ(::write(console[1], replug.data(), replug.size()), ssize_t(replug.size()));
    EXPECT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
  }
  core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, key);
}

// A modem pulled out while its line is idle: the application is told the
// line is gone; once the modem is back the line opens again and calls. Twice,
// so that the line also goes and comes back after it came back once.
TEST_F(AtModemTest, UnpluggedIdleModemClosesTheLineAndComesBack) {
  corvane::test::PhoneUnderTest a(kModemA), b(kModemB);
  ASSERT_EQ(a.phone.Stage(), corvane::telephony::lsLineOpened);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    a.events.clear();
    ASSERT_TRUE(port100->Unplug());
    ASSERT_TRUE(a.WaitFor("lsDeactivated 0"));
    EXPECT_EQ(a.events, (std::vector<std::string>{"lsDeactivated 0"}));
    EXPECT_FALSE(a.phone.Active());
    EXPECT_EQ(a.phone.LineHandle(), 0u);
    EXPECT_FALSE(AtModems().Ready(0));
    EXPECT_TRUE(AtModems().Ready(1));
    ASSERT_TRUE(port100->Replug());
    ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
    a.events.clear();
    a.phone.SetActive(true);
    EXPECT_EQ(a.events, (std::vector<std::string>{"lsActivated -1"}));
    b.events.clear();
    ASSERT_EQ(a.phone.DialNumber("200"), 0);
    ASSERT_TRUE(b.WaitFor("lsRing 1"));
    ASSERT_EQ(b.phone.Answer(), 0);
    ASSERT_TRUE(WaitUntil([&] { return a.phone.IsConnected() && b.phone.IsConnected(); }, 5s));
    ASSERT_EQ(a.phone.Hangup(), 0);
    ASSERT_TRUE(b.WaitFor("lsDisconnected -1"));
    ASSERT_TRUE(a.WaitFor("lsDisconnected -1"));
  }
}

// Pulled out during a call: the call ends as on a lost line, then the line
// closes; the far end hears the call end. Plugged in again, the modem takes
// calls as before (its set-up, caller ID reports included, was run again).
TEST_F(AtModemTest, UnpluggedDuringACallEndsItAndClosesTheLine) {
  corvane::test::PhoneUnderTest a(kModemA), b(kModemB);
  ASSERT_EQ(a.phone.DialNumber("200"), 0);
  ASSERT_TRUE(b.WaitFor("lsRing 1"));
  ASSERT_EQ(b.phone.Answer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return a.phone.IsConnected() && b.phone.IsConnected(); }, 5s));
  a.events.clear();
  b.events.clear();
  ASSERT_TRUE(port100->Unplug());
  ASSERT_TRUE(a.WaitFor("lsDeactivated 0"));
  EXPECT_EQ(a.events, (std::vector<std::string>{"lsRemotePartyDisconnected -1", "BeforeDisconnect",
                                                "lsDisconnected -1", "lsDeactivated 0"}));
  EXPECT_EQ(a.phone.CallHandle(), 0u);
  ASSERT_TRUE(b.WaitFor("lsDisconnected -1"));
  EXPECT_TRUE(b.phone.Active());
  // The application opens the line again at once; it cannot call until the
  // modem is back, and then takes the next call.
  a.events.clear();
  a.phone.SetActive(true);
  EXPECT_EQ(a.events, (std::vector<std::string>{"lsActivated -1"}));
  EXPECT_EQ(a.phone.DialNumber("200"), 108);  // the call operation failed: no modem
  ASSERT_TRUE(port100->Replug());
  ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
  std::string callerId;
  a.phone.OnCallerID = [&](corvane::platform::vcl::TObject*, int32_t, const std::string& number,
                           const std::string&) { callerId = number; };
  a.events.clear();
  ASSERT_EQ(b.phone.DialNumber("100"), 0);
  ASSERT_TRUE(a.WaitFor("lsRing 1"));
  EXPECT_TRUE(WaitUntil([&] { return callerId == "200"; }, 3s));
  ASSERT_EQ(a.phone.Answer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return a.phone.IsConnected() && b.phone.IsConnected(); }, 5s));
  ASSERT_EQ(b.phone.Hangup(), 0);
  ASSERT_TRUE(a.WaitFor("lsDisconnected -1"));
}

// The data stream of a call given to a program: the provider does not read
// the device then, but still sees the modem go; the program's handle fails
// at once instead of waiting for bytes that never come.
TEST_F(AtModemTest, HandleOfTheCallFailsWhenTheModemIsPulledOut) {
  Party a("a"), b("b");
  Open(a, kModemA);
  Open(b, kModemB);
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(b.Answer(), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
  std::vector<BYTE> buf(512);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetID(0, 0, a.call, LINECALLSELECT_CALL, vs, "comm/datamodem"), 0);
  core::HANDLE h = 0;
  std::memcpy(&h, buf.data() + vs->dwStringOffset, sizeof h);
  auto read = std::async(std::launch::async, [h] {
    char c = 0;
    DWORD n = 0;
    return core::ReadFile(h, &c, 1, &n);  // no time-outs: waits for a byte
  });
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
  a.log.clear();
  ASSERT_TRUE(port100->Unplug());
  const bool ended = read.wait_for(3s) == std::future_status::ready;
  if (!ended) corvane::platform::comm::CancelIo(h);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(read.get());
  ASSERT_TRUE(a.WaitFor("CLOSE"));
  EXPECT_EQ(States(a), (std::vector<std::string>{
                           "CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_UNAVAIL),
                           "CALLSTATE IDLE"}));
  EXPECT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_TRUE(core::CloseHandle(h));
  // Meanwhile a new handle is refused, and so is a call.
  HLINE line = 0;
  ASSERT_EQ(a.OpenDevice(kModemA, LINECALLPRIVILEGE_NONE, 0, &line), 0);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, vs, "comm/datamodem"), LINEERR_RESOURCEUNAVAIL);
}

// A modem that stops answering while its port stays (hung, or switched off
// behind an adapter) counts as gone once three commands in a row got not a
// byte back; one missed answer does not. The device here is a bare
// pseudo-terminal whose other side answers OK to every command line, or
// nothing.
TEST_F(AtModemTest, ModemThatStopsAnsweringCountsAsGone) {
  port100.reset();
  port200.reset();
  ASSERT_FALSE(TapiRunning());
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // no hang-up when the provider lets go
  ASSERT_GE(slaveFd, 0);
  const std::string link = dir.File("hung");
  ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
  std::atomic<int> skip{0};
  std::atomic<bool> silent{false}, stop{false};
  std::thread device;
  struct Ending {
    std::function<void()> fn;
    ~Ending() { fn(); }
  } ending{[&] {
    stop = true;
    if (device.joinable()) device.join();
    ::close(slaveFd);
    ::close(master);
  }};
  device = std::thread([&] {
    std::string line;
    while (!stop) {
      pollfd pf{master, POLLIN, 0};
      if (poll(&pf, 1, 20) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') continue;
        if (skip > 0) --skip;
        else if (!silent) (void)!::write(master, "\r\nOK\r\n", 6);
      }
    }
  });
  AtModemLineConfig c;
  c.port = link;
  c.name = "Hung";
  c.mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
  c.voiceCommand = "";
  c.callerIdCommand = "";
  c.commandTimeoutMs = 200;
  c.dialTimeoutMs = 300;
  ASSERT_TRUE(AtModems().Configure({c}));
  {
    Party a("a");
    Open(a, kModemA);
    ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
    skip = 1;
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
    EXPECT_EQ(a.Drop(), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE IDLE"));
    a.Deallocate();
    EXPECT_TRUE(AtModems().Ready(0));
    a.log.clear();
    silent = true;
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(a.WaitFor("CLOSE"));
    EXPECT_EQ(States(a), (std::vector<std::string>{
                             "REPLY ok", "CALLSTATE DIALING",
                             "CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_UNAVAIL),
                             "CALLSTATE IDLE"}));
    EXPECT_FALSE(AtModems().Ready(0));
    // It answers again: the port is opened and set up anew.
    silent = false;
    EXPECT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
  }
}

// A port taken away while a request of its modem (here a dial) waits to be
// served: the request is dropped, the port is not touched after its end.
TEST_F(AtModemTest, PortRemovedWhileItsModemsRequestWaits) {
  auto port = std::make_unique<media::ExternalPort>("300", dir.File("modem300"));
  ASSERT_EQ(port->Status(), 0);
  const int fd = ::open(dir.File("modem300").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ATD500\r", 7), 7);
  std::this_thread::sleep_for(200ms);  // the modem asks; the request waits for the event loop
  port.reset();
  corvane::test::Spin(100ms);
  ::close(fd);
  EXPECT_EQ(Exchange().LineCallState("500"), DWORD(LINECALLSTATE_IDLE));  // nothing was dialled
}

// ZtPhone on a modem line takes the line off hook, or dials the first
// part of a number, and dials the rest with lineDial; the exchange routes
// the number as soon as its digits are a line's, however the parts end.
TEST_F(AtModemTest, PhonePicksUpAndDialsTheNumberInParts) {
  struct Case {
    const char* first;  // "": PickUp, else DialNumber
    std::vector<const char*> parts;
    std::vector<std::string> states;  // the line states ZtPhone raises
  } cases[] = {
      {"", {"3;", "00"}, {"lsDialing -1", "lsProceeding -1", "lsConnected -1"}},
      {"30;", {"0;"}, {"lsDialing -1", "lsConnected -1"}},
  };
  Party callee("callee");
  callee.OpenLine("300");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    corvane::test::PhoneUnderTest a(kModemA);
    ASSERT_EQ(a.phone.Stage(), corvane::telephony::lsLineOpened);
    a.events.clear();
    callee.log.clear();
    ASSERT_EQ(*c.first ? a.phone.DialNumber(c.first) : a.phone.PickUp(), 0);
    for (size_t i = 0; i < c.parts.size(); ++i) {
      ASSERT_GT(lineDial(a.phone.CallHandle(), c.parts[i], 0), 0) << c.parts[i];
      if (i + 1 < c.parts.size()) {
        // "3" is no number yet: nothing rings while the caller dials on.
        ASSERT_TRUE(a.WaitFor("lsDialing -1"));
        corvane::test::Spin(300ms);
        EXPECT_TRUE(callee.log.empty()) << callee.log.front();
      }
    }
    ASSERT_TRUE(callee.WaitFor("CALLSTATE OFFERING owner"));
    ASSERT_TRUE(callee.WaitFor("RINGING 1"));
    EXPECT_EQ(callee.Answer(), 0);
    ASSERT_TRUE(a.WaitFor("lsConnected -1"));
    EXPECT_EQ(a.events, c.states);
    std::vector<BYTE> buf(2048);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = DWORD(buf.size());
    ASSERT_EQ(lineGetCallInfo(a.phone.CallHandle(), info), 0);
    EXPECT_EQ(Text(info, info->dwCalledIDSize, info->dwCalledIDOffset), "300");
    // The caller hangs up: the far end is disconnected.
    EXPECT_EQ(a.phone.Hangup(), 0);
    ASSERT_TRUE(a.WaitFor("lsDisconnected -1"));
    ASSERT_TRUE(callee.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
    EXPECT_EQ(callee.Drop(), 0);
    callee.Deallocate();
  }
}

// The same through the telephony layer itself: the call states, dial tone
// included, and the replies in order.
TEST_F(AtModemTest, CallStatesOfANumberDialledInParts) {
  Party a("a"), callee("callee");
  Open(a, kModemA);
  callee.OpenLine("300");
  ASSERT_EQ(a.MakeCall(""), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE DIALTONE"));
  // A malformed part is refused and changes nothing.
  EXPECT_EQ(a.Request([&] { return lineDial(a.call, "3;x", 0); }), LINEERR_INVALADDRESS);
  EXPECT_EQ(a.Request([&] { return lineDial(a.call, "3;", 0); }), 0);
  EXPECT_EQ(a.Request([&] { return lineDial(a.call, "00", 0); }), 0);
  ASSERT_TRUE(callee.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(callee.Answer(), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
  // Connected, digits are tones to the far end.
  ASSERT_EQ(lineMonitorDigits(callee.call, LINEDIGITMODE_DTMF), 0);
  EXPECT_EQ(a.Request([&] { return lineDial(a.call, "5", 0); }), 0);
  ASSERT_TRUE(callee.WaitFor("DIGIT 5"));
  EXPECT_EQ(a.Drop(), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE IDLE"));
  EXPECT_EQ(States(a), (std::vector<std::string>{"REPLY ok", "CALLSTATE DIALTONE", "REPLY ok",
                                                 "CALLSTATE DIALING", "REPLY ok", "CALLSTATE PROCEEDING",
                                                 "CALLSTATE CONNECTED", "REPLY ok", "REPLY ok", "CALLSTATE IDLE"}));
  a.Deallocate();
}

// A number in parts that is no line's ends as one dialled whole: the
// modem reports NO CARRIER, the phone sees the far end gone and hangs up.
TEST_F(AtModemTest, UnknownNumberInPartsEndsAsAnUnknownNumber) {
  Exchange().SetDigitTimeout(300);
  struct Case {
    const char* first;  // "": PickUp, else DialNumber
    std::vector<const char*> parts;
    bool complete;  // the phone said the number was complete: proceeding
  } cases[] = {
      {"999", {}, true},               // whole
      {"", {"2;", "9"}, true},         // no line's number begins with 29: at once
      {"", {"1;", "0;"}, false},       // 10 begins 100, but no digit follows in time
  };
  corvane::test::PhoneUnderTest a(kModemA);
  ASSERT_EQ(a.phone.Stage(), corvane::telephony::lsLineOpened);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + (c.parts.empty() ? "" : c.parts[0]));
    a.events.clear();
    ASSERT_EQ(*c.first ? a.phone.DialNumber(c.first) : a.phone.PickUp(), 0);
    for (const char* part : c.parts) ASSERT_GT(lineDial(a.phone.CallHandle(), part, 0), 0) << part;
    ASSERT_TRUE(a.WaitFor("lsDisconnected -1"));
    std::vector<std::string> expected = {"lsDialing -1", "lsProceeding -1", "lsRemotePartyDisconnected -1",
                                         "lsWaitingDisconnection 0", "lsDisconnected -1"};
    if (!c.complete) expected.erase(expected.begin() + 1);
    EXPECT_EQ(a.events, expected);
    EXPECT_EQ(a.phone.CallHandle(), 0u);
  }
}

// A fax through the AT modem provider on both sides: ZtPhone places and
// answers a voice call with AT commands, ZtFax takes the modem's own
// handle over and faxes with its own ATD and ATA.
void FaxThrough(TempDir& dir, DWORD from, DWORD to, const std::string& number) {
  namespace fx = corvane::test::fax;
  auto sent = fx::WriteFaxFile(dir.File("page.tif"), {{120, true}});
  fx::Station tx(from), rx(to);
  Exchange().SetRingInterval(60);
  ASSERT_EQ(tx.phone.DialNumber(number), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.Saw(corvane::telephony::lsOffering); }, 5s));
  ASSERT_EQ(rx.phone.Answer(), 0);
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  // The caller is connected once the far end answers: at once when it
  // answers in voice mode, with the fax's own ATA otherwise.
  ASSERT_TRUE(WaitUntil([&] { return tx.phone.IsConnected(); }, 5s));
  ASSERT_EQ(tx.fax.FaxSend(dir.File("page.tif"), 1, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 60s))
      << fx::ToString(tx.rec.events) << "\n"
      << fx::ToString(rx.rec.events);
  EXPECT_EQ(tx.rec.DoneParam(), 0) << fx::ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 0) << fx::ToString(rx.rec.events);
  auto got = fx::ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fx::FirstDifferentRow(*sent[0], *got[0]), -1);
  EXPECT_EQ(tx.phone.Hangup(), 0);
  EXPECT_EQ(rx.phone.Hangup(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !tx.phone.IsConnected() && !rx.phone.IsConnected(); }, 5s));
}

TEST_F(AtModemTest, FaxFromModemAToModemB) { FaxThrough(dir, kModemA, kModemB, "200"); }

// The answering modem has no voice command set: its fax answers itself.
TEST_F(AtModemTest, FaxFromModemBToAModemWithoutVoiceCommands) {
  std::vector<AtModemLineConfig> modems(2);
  modems[0].port = dir.File("modem100");
  modems[0].voiceCommand = "";
  modems[1].port = dir.File("modem200");
  Configure(modems);
  FaxThrough(dir, kModemB, kModemA, "100");
}

namespace wave = corvane::platform::wave;
using corvane::test::kPcm16;
using corvane::test::PlayAndRecord;
using corvane::test::WaveDevice;

// Sound both ways on a voice call between a modem line and an exchange
// line, in each sample coding the modem offers: AT+VTX carries what the
// modem line plays, AT+VRX what it records. Length and pitch are those of
// the tone's samples that arrived: on a busy machine the paced line may
// fill a late frame with silence, which says nothing about the coding.
TEST_F(AtModemTest, VoiceBothWaysInEachCoding) {
  struct Case {
    const char* name;
    std::optional<std::string> format;
    const char* coding;
  } cases[] = {
      {"chosen from AT+VSM=?", std::nullopt, "s16"},
      {"8-bit unsigned", "AT+VSM=1,8000", "u8"},
      {"mu-law", "AT+VSM=131,8000", "ulaw"},
      {"A-law", "AT+VSM=132,8000", "alaw"},
  };
  const auto tone = corvane::test::MakeTone(4000, 1000), low = corvane::test::MakeTone(4000, 500);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AtModemLineConfig> modems(2);
    modems[0].port = dir.File("modem100");
    modems[0].voiceFormatCommand = c.format;
    if (c.format) modems[0].voiceCoding = c.coding;
    modems[1].port = dir.File("modem200");
    Configure(modems);
    ASSERT_EQ(AtModems().Lines()[0].voiceCoding, c.coding);
    Party a("a"), far("far");
    Open(a, kModemA);
    far.OpenLine("300");
    const int out = WaveDevice(a.line, 0, "wave/out"), in = WaveDevice(a.line, 0, "wave/in");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    wave::HWAVEOUT h{};
    if (first) {
      // Without a connected call the modem has nothing to play on.
      EXPECT_EQ(wave::waveOutOpen(&h, out, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOTENABLED);
    }
    ASSERT_EQ(a.MakeCall("300"), 0);
    ASSERT_TRUE(far.WaitFor("CALLSTATE OFFERING owner"));
    ASSERT_EQ(far.Answer(), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
    const int farOut = WaveDevice(0, far.call, "wave/out"), farIn = WaveDevice(0, far.call, "wave/in");
    if (first) {
      // One transfer at a time: while the modem plays it cannot record.
      ASSERT_EQ(wave::waveOutOpen(&h, out, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOERROR);
      wave::HWAVEIN hin{};
      EXPECT_EQ(wave::waveInOpen(&hin, in, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_ALLOCATED);
      wave::waveOutClose(h);
      first = false;
    }
    auto heard = PlayAndRecord(out, farIn, tone, 1.5);
    auto span = corvane::test::FindTone(heard.data(), heard.size());
    EXPECT_NEAR(span.toneSeconds, 0.5, 0.06) << "played by the modem";
    EXPECT_NEAR(span.crossingsPerSecond, 2000, 60);
    auto recorded = PlayAndRecord(farOut, in, low, 1.5);
    span = corvane::test::FindTone(recorded.data(), recorded.size());
    EXPECT_NEAR(span.toneSeconds, 0.5, 0.06) << "recorded by the modem";
    EXPECT_NEAR(span.crossingsPerSecond, 1000, 60);
    if (c.coding == std::string("u8")) {
      // A second recording right after the first (it starts behind the
      // end of the first one).
      recorded = PlayAndRecord(farOut, in, tone, 1.5);
      span = corvane::test::FindTone(recorded.data(), recorded.size());
      EXPECT_NEAR(span.toneSeconds, 0.5, 0.06) << "recorded again";
      EXPECT_NEAR(span.crossingsPerSecond, 2000, 60);
    }
    // The modem is back in command state: the call ends as usual.
    EXPECT_EQ(a.Drop(), 0);
    ASSERT_TRUE(far.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  }
}

// A voice-mail box on a modem: ZtPhone answers, ZtVoice plays the greeting
// and records the message with the caller's digits; the caller hangs up in
// the middle of the recording, which ends as a whole WAV file.
TEST_F(AtModemTest, VoiceMailBoxOnAModem) {
  namespace voice = corvane::voice;
  corvane::test::fax::Station box(kModemA);
  std::string digits;
  box.phone.OnDigitDetected = [&](corvane::platform::vcl::TObject*, char d) { digits += d; };
  Party caller("caller");
  ASSERT_NO_FATAL_FAILURE(CallTheBox(box, caller));
  ASSERT_GE(box.phone.WavePlayID(), 0);

  voice::ZtVoice player, recorder;
  std::vector<std::string> states;
  auto log = [&](const char* who) {
    return [&, who](corvane::platform::vcl::TObject*, voice::TSoundState s, uint32_t, int32_t err) {
      states.push_back(std::string(who) + " " + std::to_string(int(s)) + (err ? " error " + std::to_string(err) : ""));
    };
  };
  player.OnSoundState = log("play");
  recorder.OnSoundState = log("rec");
  const auto greeting = corvane::test::MakeTone(4000, 1000);
  corvane::test::WriteWav(dir.File("greeting.wav"), corvane::test::Samples(greeting));
  const int farIn = WaveDevice(0, caller.call, "wave/in"), farOut = WaveDevice(0, caller.call, "wave/out");
  // The caller hears the greeting.
  std::vector<int16_t> heard(8000 * 2);
  wave::HWAVEIN hin{};
  ASSERT_EQ(wave::waveInOpen(&hin, farIn, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOERROR);
  wave::WAVEHDR rh{};
  rh.lpData = reinterpret_cast<char*>(heard.data());
  rh.dwBufferLength = DWORD(heard.size() * 2);
  wave::waveInPrepareHeader(hin, &rh, sizeof rh);
  wave::waveInAddBuffer(hin, &rh, sizeof rh);
  wave::waveInStart(hin);
  ASSERT_EQ(player.Play(box.phone.WavePlayID(), dir.File("greeting.wav")), 0);
  ASSERT_TRUE(WaitUntil([&] { return std::count(states.begin(), states.end(), "play 3") == 1; }, 5s));
  ASSERT_TRUE(WaitUntil([&] { return (rh.dwFlags & wave::WHDR_DONE) != 0; }, 5s));
  wave::waveInUnprepareHeader(hin, &rh, sizeof rh);
  wave::waveInClose(hin);
  auto span = corvane::test::FindTone(heard.data(), heard.size());
  EXPECT_NEAR(span.toneSeconds, 0.5, 0.06);
  EXPECT_NEAR(span.crossingsPerSecond, 2000, 60);

  // The message: half a second of 500 Hz, then the digits 4 and #.
  ASSERT_EQ(recorder.Rec(box.phone.WaveRecID(), dir.File("message.wav")), 0);
  corvane::test::Spin(300ms);
  const auto message = corvane::test::MakeTone(4000, 500);
  wave::HWAVEOUT hout{};
  ASSERT_EQ(wave::waveOutOpen(&hout, farOut, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOERROR);
  wave::WAVEHDR ph{};
  ph.lpData = reinterpret_cast<char*>(const_cast<int16_t*>(message.data()));
  ph.dwBufferLength = DWORD(message.size() * 2);
  wave::waveOutPrepareHeader(hout, &ph, sizeof ph);
  wave::waveOutWrite(hout, &ph, sizeof ph);
  ASSERT_TRUE(WaitUntil([&] { return (ph.dwFlags & wave::WHDR_DONE) != 0; }, 5s));
  wave::waveOutUnprepareHeader(hout, &ph, sizeof ph);
  wave::waveOutClose(hout);
  ASSERT_EQ(lineGenerateDigits(caller.call, LINEDIGITMODE_DTMF, "4#", 0), 0);
  ASSERT_TRUE(caller.WaitFor("GENERATE done"));
  ASSERT_TRUE(WaitUntil([&] { return digits.size() == 2; }, 3s)) << digits;
  EXPECT_EQ(digits, "4#");
  // The caller hangs up: the box sees the call end while recording.
  EXPECT_EQ(caller.Drop(), 0);
  ASSERT_TRUE(WaitUntil([&] { return box.Saw(corvane::telephony::lsRemotePartyDisconnected); }, 5s));
  recorder.RecStop();
  ASSERT_TRUE(WaitUntil([&] { return std::count(states.begin(), states.end(), "rec 7") == 1; }, 5s));
  EXPECT_EQ(std::count_if(states.begin(), states.end(), [](auto& s) { return s.find("error") != std::string::npos; }), 0)
      << ::testing::PrintToString(states);
  auto wav = corvane::test::ReadWav(dir.File("message.wav"));
  ASSERT_TRUE(wav.valid);
  const auto* samples = reinterpret_cast<const int16_t*>(wav.data.data());
  // Half a second of the message's pitch, then the digits.
  span = corvane::test::FindTone(samples, wav.data.size() / 2);
  ASSERT_GT(span.seconds, 0.5);
  ASSERT_GE(wav.data.size() / 2, span.start + 4000);
  span = corvane::test::FindTone(samples + span.start, 4000);
  EXPECT_NEAR(span.seconds, 0.5, 0.02);
  EXPECT_NEAR(span.crossingsPerSecond, 1000, 40);
  EXPECT_EQ(box.phone.Hangup(), 0);
}

// Pulled out while a voice box plays or records: the call and the line end,
// the sound goes on into nothing (or silence) until it is stopped and a
// recording is a whole file, and the wave device cannot be opened until the
// modem is back; back, it has left the transfer behind and answers again.
TEST_F(AtModemTest, UnpluggedWhilePlayingOrRecording) {
  namespace voice = corvane::voice;
  corvane::test::WriteWav(dir.File("long.wav"), corvane::test::Samples(corvane::test::MakeTone(8000 * 5, 1000)));
  for (bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "playing");
    corvane::test::fax::Station box(kModemA);
    Party caller("caller");
    ASSERT_NO_FATAL_FAILURE(CallTheBox(box, caller));
    const int device = recording ? box.phone.WaveRecID() : box.phone.WavePlayID();
    ASSERT_GE(device, 0);
    voice::ZtVoice sound;
    std::vector<int> states;
    sound.OnSoundState = [&](corvane::platform::vcl::TObject*, voice::TSoundState st, uint32_t, int32_t) {
      states.push_back(int(st));
    };
    if (recording)
      ASSERT_EQ(sound.Rec(device, dir.File("message.wav")), 0);
    else
      ASSERT_EQ(sound.Play(device, dir.File("long.wav")), 0);
    corvane::test::Spin(300ms);
    ASSERT_TRUE(port100->Unplug());
    ASSERT_TRUE(WaitUntil([&] { return box.Saw(corvane::telephony::lsDeactivated); }, 5s));
    EXPECT_TRUE(caller.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
    const int done = recording ? voice::ssRecDone : voice::ssPlayDone;
    if (recording) sound.RecStop();
    else sound.PlayStop();
    ASSERT_TRUE(WaitUntil([&] { return std::count(states.begin(), states.end(), done) == 1; }, 5s))
        << ::testing::PrintToString(states);
    EXPECT_EQ(std::count(states.begin(), states.end(), int(voice::ssError)), 0);
    if (recording) {
      EXPECT_TRUE(corvane::test::ReadWav(dir.File("message.wav")).valid);
      wave::HWAVEIN hin{};
      EXPECT_EQ(wave::waveInOpen(&hin, device, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOTENABLED);
    } else {
      wave::HWAVEOUT hout{};
      EXPECT_EQ(wave::waveOutOpen(&hout, device, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOTENABLED);
    }
    ASSERT_TRUE(port100->Replug());
    ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
    box.phone.SetActive(true);
    box.lineStates.clear();
    EXPECT_EQ(caller.Drop(), 0);
    caller.Deallocate();
    caller.log.clear();
    ASSERT_EQ(caller.MakeCall("100"), 0);
    ASSERT_TRUE(WaitUntil([&] { return box.Saw(corvane::telephony::lsOffering); }, 5s));
    ASSERT_EQ(box.phone.Answer(), 0);
    EXPECT_TRUE(caller.WaitFor("CALLSTATE CONNECTED"));
    EXPECT_EQ(box.phone.Hangup(), 0);
  }
}

}  // namespace

namespace {

// The modem device handed out for a call ("comm/datamodem").
int CallModemFd(HCALL call, core::HANDLE& handle) {
  std::vector<BYTE> buf(512);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = DWORD(buf.size());
  if (lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem") != 0) return -1;
  std::memcpy(&handle, buf.data() + vs->dwStringOffset, sizeof handle);
  auto* dev = core::LookupHandle(handle);
  return dev ? dev->Fd() : -1;
}

// What arrives on fd until `want` bytes came or the time is up.
std::string ReadFor(int fd, size_t want, std::chrono::milliseconds timeout) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    corvane::test::Spin(20ms);
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  }
  return got;
}

// A point-of-sale terminal on a modem: ZtPhone places a data call (dialled
// without ";"), the far modem answers in data mode, both are connected at
// CONNECT once the modems have trained; a serial port linked to the phone
// talks to the far program through the call, both ways, every byte value
// included; the terminal's hang-up (escape, ATH) reaches the far program as
// NO CARRIER, and the modem takes commands again afterwards.
TEST_F(AtModemTest, DataCallThroughALinkedSerialPort) {
  AnswerDataOnModemB();
  Party b("b");
  Open(b, kModemB);
  corvane::test::fax::Station terminal(kModemA);
  ASSERT_NO_FATAL_FAILURE(DialData(terminal, b));
  ASSERT_TRUE(b.WaitFor("CALLSTATE CONNECTED"));
  ASSERT_TRUE(WaitUntil([&] { return terminal.phone.IsConnected(); }, 10s));
  EXPECT_EQ(b.CallInfo()->dwRate, 2400u);
  core::HANDLE hb = 0;
  const int fb = CallModemFd(b.call, hb);
  ASSERT_GE(fb, 0);
  corvane::serial::ZtSerialPort port(nullptr);
  port.BufferIn().SetSize(4096);
  port.BufferIn().SetEnabled(true);
  port.SetMonitorReceiveData(true);
  port.OnReceiveData = [](corvane::platform::vcl::TObject*, void*, uint32_t, uint32_t&) {};
  port.SetLinkedTo(&terminal.phone);
  ASSERT_EQ(port.Open(), 0);
  std::string out;
  for (int i = 0; i < 256; ++i) out += char(i);
  out += "a+++b";  // an escape inside the data is data
  ASSERT_EQ(port.SendData(out.data(), uint32_t(out.size())), 0);
  const std::string back = "APPROVED 0042\r\n";
  ASSERT_EQ(::write(fb, back.data(), back.size()), ssize_t(back.size()));
  EXPECT_EQ(ReadFor(fb, out.size(), 5s), out);
  ASSERT_TRUE(WaitUntil([&] { return port.BufferIn().Used() >= back.size(); }, 3s));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(port.BufferIn().Data), port.BufferIn().Used()), back);
  // The terminal hangs up: its modem's escape (which the far end receives,
  // as from any modem), ATH; the answering modem says NO CARRIER.
  ASSERT_EQ(terminal.phone.Hangup(), 0);
  EXPECT_EQ(ReadFor(fb, 17, 5s), "+++\r\nNO CARRIER\r\n");
  // b's line sees the far end's hang-up although b holds the data stream.
  EXPECT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_EQ(b.Drop(), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE IDLE"));
  core::CloseHandle(hb);
  // The modem takes commands again: a voice call from the same line.
  b.Deallocate();
  b.log.clear();
  terminal.phone.SetMediaMode(corvane::telephony::mmVoice);
  ASSERT_TRUE(WaitUntil([&] { return !terminal.phone.IsConnected(); }, 5s));
  ASSERT_EQ(terminal.phone.DialNumber("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
}

// Pulled out on line in a data call: the call ends on both sides and the
// line closes; plugged in again, the modem is in command state, not on
// line, and places a voice call.
TEST_F(AtModemTest, UnpluggedDuringADataCall) {
  AnswerDataOnModemB();
  Party b("b");
  Open(b, kModemB);
  corvane::test::fax::Station terminal(kModemA);
  ASSERT_NO_FATAL_FAILURE(DialData(terminal, b));
  ASSERT_TRUE(WaitUntil([&] { return terminal.phone.IsConnected(); }, 10s));
  ASSERT_TRUE(port100->Unplug());
  ASSERT_TRUE(WaitUntil([&] { return terminal.Saw(corvane::telephony::lsDeactivated); }, 5s));
  EXPECT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
  EXPECT_EQ(b.Drop(), 0);
  b.Deallocate();
  b.log.clear();
  ASSERT_TRUE(port100->Replug());
  ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
  terminal.phone.SetMediaMode(corvane::telephony::mmVoice);
  terminal.phone.SetActive(true);
  ASSERT_EQ(terminal.phone.DialNumber("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(terminal.phone.Hangup(), 0);
}

// A field tool pulls a file over a modem line: ZtPhone on the AT modem
// places a data call to a far modem that a plain program answers (ATA);
// there lrzsz's sz sends the file, and ZtFile receives it through a serial
// port linked to the phone, the bytes carried by the two modems at 2400 bit/s.
TEST_F(AtModemTest, FileFromSzThroughTwoModems) {
  if (!corvane::test::RequirePeer("sz")) return;
  std::vector<AtModemLineConfig> modems(1);
  modems[0].port = dir.File("modem100");
  port100.reset();
  port200.reset();
  ASSERT_TRUE(AtModems().Configure(modems));
  port100 = std::make_unique<media::ExternalPort>("100", dir.File("modem100"));
  port200 = std::make_unique<media::ExternalPort>("200", dir.File("modem200"));
  ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 5s));
  // The far modem, answered by hand.
  const int far = ::open(dir.File("modem200").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0);
  auto command = [&](const std::string& text, const std::string& answer, std::chrono::milliseconds wait) {
    if (!text.empty()) EXPECT_EQ(::write(far, text.data(), text.size()), ssize_t(text.size()));
    std::string got;
    WaitUntil([&] {
      char buf[256];
      ssize_t n;
      while ((n = ::read(far, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
      return got.find(answer) != std::string::npos;
    }, wait);
    return got;
  };
  ASSERT_NE(command("AT+FCLASS=0\r", "OK", 2s).find("OK"), std::string::npos);
  // The call stays when the program that answers lets go of the port, for
  // sz to take it over (AT&D0: DTR is not heeded).
  ASSERT_NE(command("AT&D0\r", "OK", 2s).find("OK"), std::string::npos);
  corvane::test::fax::Station field(kModemA);
  TempDir src, dst;
  const std::string data = corvane::test::RandomData(1500, 7);
  corvane::test::WriteFileBytes(src.File("log.bin"), data);
  field.phone.SetMediaMode(corvane::telephony::mmData);
  ASSERT_EQ(field.phone.DialNumber("200"), 0);
  ASSERT_NE(command("", "RING", 5s).find("RING"), std::string::npos);
  ASSERT_NE(command("ATA\r", "CONNECT", 10s).find("CONNECT 2400"), std::string::npos);
  ::close(far);
  ASSERT_TRUE(WaitUntil([&] { return field.phone.IsConnected(); }, 10s));
  corvane::serial::ZtSerialPort port(nullptr);
  corvane::transfer::ZtFile file(nullptr);
  port.SetMaxReceiveSize(5120);
  port.SetMaxSendSize(5120);
  port.SetLinkedTo(&field.phone);
  ASSERT_EQ(port.Open(), 0);
  file.Transfer().SetLinkedTo(&port);
  file.Transfer().SetReceiveFolder(dst.Path());
  std::vector<std::string> events;
  file.OnTransferStateEvent = [&](corvane::platform::vcl::TObject*, corvane::transfer::TTransferState st,
                                  const std::string& n, int32_t p) {
    events.push_back(std::string(corvane::transfer::TransferStateName(st)) + (n.empty() ? "" : " " + n) + (p ? " " + std::to_string(p) : ""));
  };
  ASSERT_EQ(file.TransferListenMode(true), 0);
  corvane::test::ZPeer sz("sz", {"log.bin"}, src.Path(), dir.File("modem200"));
  ASSERT_TRUE(sz.Started());
  EXPECT_EQ(sz.Wait(40s), 0) << sz.Log();
  ASSERT_TRUE(WaitUntil([&] {
    return std::count(events.begin(), events.end(), "tsFileReceiveDone " + dst.File("log.bin")) == 1;
  }, 5s)) << ::testing::PrintToString(events);
  EXPECT_EQ(corvane::test::ReadFileBytes(dst.File("log.bin")), data);
  file.TransferListenMode(false);
  port.Close();
  EXPECT_EQ(field.phone.Hangup(), 0);
}

}  // namespace

namespace {
// The longest time the event loop went without running a 2 ms timer,
// while armed, less the time the thread stood ready to run while other
// programs had the processors (the kernel's run-queue wait of the thread):
// what is left is time the loop was kept from running by work or waits of
// its own, whatever the load of the machine. Code of the test's own that
// runs long (making the exchange's ports) is left out with Pause.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(2);
    Resume();
  }
  void Pause() { armed_ = false; }
  void Resume() {
    armed_ = true;
    last_ = Clock::now();
    lastWait_ = RunQueueWait();
  }
  std::chrono::milliseconds Longest() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest_); }

 private:
  using Clock = std::chrono::steady_clock;
  // Nanoseconds this thread has waited on a run queue (0 when the kernel
  // does not tell).
  static std::chrono::nanoseconds RunQueueWait() {
    unsigned long long onCpu = 0, waited = 0;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
      if (std::fscanf(f, "%llu %llu", &onCpu, &waited) != 2) waited = 0;
      std::fclose(f);
    }
    return std::chrono::nanoseconds(waited);
  }
  void Tick() {
    const auto now = Clock::now();
    const auto waited = RunQueueWait();
    if (armed_) longest_ = std::max(longest_, (now - last_) - (waited - lastWait_));
    last_ = now;
    lastWait_ = waited;
  }
  QTimer timer_;
  Clock::time_point last_;
  std::chrono::nanoseconds lastWait_{};
  Clock::duration longest_{};
  bool armed_ = true;
};

// A pseudo-terminal nobody answers on: a device without a modem behind it.
struct SilentDevice {
  explicit SilentDevice(const std::string& link) : path(link) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    symlink(ptsname(master), link.c_str());
  }
  ~SilentDevice() { ::close(master); }
  std::string path;
  int master = -1;
};
}  // namespace

// The layer starts, four silent devices are asked again and again, the two
// modems are set up, a call is placed, answered and hung up: the
// application's event loop never waits more than 20 ms for any of it.
TEST_F(AtModemTest, EventLoopNeverStallsWhileModemsAreProbedAndCalled) {
  port100.reset();
  port200.reset();
  ASSERT_FALSE(TapiRunning());
  std::vector<std::unique_ptr<SilentDevice>> silent;
  std::vector<AtModemLineConfig> modems(2);
  modems[0].port = dir.File("modem100");
  modems[1].port = dir.File("modem200");
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<SilentDevice>(dir.File("silent" + std::to_string(i))));
    AtModemLineConfig c;
    c.port = silent.back()->path;
    modems.push_back(c);
  }
  ASSERT_TRUE(AtModems().Configure(modems));
  StallMeter meter;
  {
    Party a("a"), b("b");  // the layer starts here
    EXPECT_EQ(a.devices, kExchangeLines + 6);
    meter.Pause();
    port100 = std::make_unique<media::ExternalPort>("100", dir.File("modem100"));
    port200 = std::make_unique<media::ExternalPort>("200", dir.File("modem200"));
    meter.Resume();
    ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0) && AtModems().Ready(1); }, 5s));
    Open(a, kModemA);
    Open(b, kModemB);
    for (DWORD line = 2; line < 6; ++line) EXPECT_FALSE(AtModems().Ready(line));
    ASSERT_EQ(a.MakeCall("200"), 0);
    ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
    EXPECT_EQ(b.Answer(), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
    EXPECT_EQ(a.Drop(), 0);
    ASSERT_TRUE(a.WaitFor("CALLSTATE IDLE"));
    ASSERT_TRUE(b.WaitFor("CALLSTATE DISCONNECTED mode " + std::to_string(LINEDISCONNECTMODE_NORMAL)));
    EXPECT_EQ(b.Drop(), 0);
    // Long enough for each silent device to be asked, given up on, and
    // asked again.
    WaitUntil([] { return false; }, 1500ms);
  }
  EXPECT_LE(meter.Longest(), 20ms);
  RecordProperty("longest_stall_ms", int(meter.Longest().count()));
}

namespace {
std::string LockOf(TempDir& dir, const std::string& link) {
  char target[256] = {};
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  const std::string dev = n > 0 ? std::string(target, size_t(n)) : link;
  return dir.File("LCK.." + dev.substr(dev.rfind('/') + 1));
}
std::string ReadFileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[64];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    text.assign(buf, n);
    std::fclose(f);
  }
  return text;
}
void WriteFileText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
// The id of a process that has ended.
pid_t GonePid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}
}  // namespace

// The modem is another program's while its UUCP lock names a live process
// (as minicom, picocom and efax leave it): opening the line fails as for a
// line someone else owns. A stale lock is removed; the line's own lock
// holds this process's id while the line is open, and the lock and the
// device are given back once it is closed.
TEST_F(AtModemTest, ModemsAreSharedThroughUucpLockFiles) {
  const std::string lock = LockOf(dir, dir.File("modem100"));
  // Between the layer's start and the first open the device is free.
  Party p("p");
  {
    core::HANDLE h = corvane::platform::comm::OpenCommDevice(dir.File("modem100"));
    EXPECT_NE(h, core::INVALID_HANDLE_VALUE);
    core::CloseHandle(h);
  }
  char other[16];
  std::snprintf(other, sizeof other, "%10d\n", int(getppid()));
  WriteFileText(lock, other);
  HLINE line = 0;
  EXPECT_EQ(p.OpenDevice(kModemA, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, &line), LINEERR_ALLOCATED);
  EXPECT_EQ(ReadFileText(lock), other);  // left as it was
  // Older programs write the id as a 4-byte binary number.
  const int32_t binary = int32_t(getppid());
  WriteFileText(lock, std::string(reinterpret_cast<const char*>(&binary), 4));
  EXPECT_EQ(p.OpenDevice(kModemA, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, &line), LINEERR_ALLOCATED);
  // The owner went away without removing its lock.
  std::snprintf(other, sizeof other, "%10d\n", int(GonePid()));
  WriteFileText(lock, other);
  Open(p, kModemA);
  char mine[16];
  std::snprintf(mine, sizeof mine, "%10d\n", int(getpid()));
  EXPECT_EQ(ReadFileText(lock), mine);
  EXPECT_EQ(corvane::platform::comm::OpenCommDevice(dir.File("modem100")), core::INVALID_HANDLE_VALUE);
  Party b("b");
  Open(b, kModemB);
  ASSERT_EQ(p.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(p.Drop(), 0);
  ASSERT_EQ(lineClose(p.line), 0);
  ASSERT_TRUE(WaitUntil([&] { return ::access(lock.c_str(), F_OK) != 0; }, 3s));
  core::HANDLE h = corvane::platform::comm::OpenCommDevice(dir.File("modem100"));
  EXPECT_NE(h, core::INVALID_HANDLE_VALUE);
  core::CloseHandle(h);
}

// A modem configured by its stable name (a /dev/serial/by-id link) is found
// again when it comes back on another device, and its lock file follows
// the device.
TEST_F(AtModemTest, ModemConfiguredByItsStableNameIsFoundAgain) {
  ASSERT_EQ(::mkdir(dir.File("by-id").c_str(), 0755), 0);
  const std::string stable = dir.File("by-id/usb-Corvane_Soft_Modem_0001-if00");
  ASSERT_EQ(::symlink(dir.File("modem100").c_str(), stable.c_str()), 0);
  std::vector<AtModemLineConfig> modems(2);
  modems[0].port = stable;
  modems[1].port = dir.File("modem200");
  Configure(modems);
  Party a("a"), b("b");
  Open(a, kModemA);
  Open(b, kModemB);
  const std::string before = LockOf(dir, dir.File("modem100"));
  ASSERT_TRUE(WaitUntil([&] { return ::access(before.c_str(), F_OK) == 0; }, 3s));
  ASSERT_TRUE(port100->Unplug());
  ASSERT_TRUE(a.WaitFor("CLOSE"));
  EXPECT_NE(::access(before.c_str(), F_OK), 0);  // given back with the device
  // Plugged in again on a new pseudo-terminal, as a USB modem that comes
  // back as another ttyUSB.
  ASSERT_TRUE(port100->Replug());
  const std::string after = LockOf(dir, dir.File("modem100"));
  ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 3s));
  a.log.clear();
  Open(a, kModemA);
  ASSERT_TRUE(WaitUntil([&] { return ::access(after.c_str(), F_OK) == 0; }, 3s));
  ASSERT_EQ(a.MakeCall("200"), 0);
  ASSERT_TRUE(b.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(b.Answer(), 0);
  ASSERT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
  EXPECT_EQ(a.Drop(), 0);
}

// An application that opens the line at once, before the modem has been
// looked at, finds the line's wave devices, and they carry the call's
// sound once the modem is set up.
TEST_F(AtModemTest, PhoneActiveAtTheStartFindsTheWaveDevices) {
  port100.reset();
  port200.reset();
  ASSERT_FALSE(TapiRunning());
  std::vector<AtModemLineConfig> modems(2);
  modems[0].port = dir.File("modem100");
  modems[1].port = dir.File("modem200");
  ASSERT_TRUE(AtModems().Configure(modems));
  corvane::test::fax::Station box(kModemA);  // the layer starts here
  EXPECT_FALSE(AtModems().Ready(0));
  const int out = box.phone.WavePlayID();
  EXPECT_GE(out, 0);
  EXPECT_GE(box.phone.WaveRecID(), 0);
  port100 = std::make_unique<media::ExternalPort>("100", dir.File("modem100"));
  port200 = std::make_unique<media::ExternalPort>("200", dir.File("modem200"));
  ASSERT_TRUE(WaitUntil([] { return AtModems().Ready(0); }, 5s));
  Party caller("caller");
  ASSERT_NO_FATAL_FAILURE(CallTheBox(box, caller));
  wave::HWAVEOUT h{};
  EXPECT_EQ(wave::waveOutOpen(&h, out, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOERROR);
  wave::waveOutClose(h);
  EXPECT_EQ(box.phone.Hangup(), 0);
}
