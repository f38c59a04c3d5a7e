/*
 * Acts as one telephony application in a test, making requests and recording the messages that
 * come back. Requests made through Call are marked as in progress, and LineCallback counts a
 * violation when a message arrives during one or off the GUI thread. The instance value given when
 * a device is opened leads each message back to its Party, where Record stores replies and turns
 * the message into a line of text. Await and WaitFor watch those records. OpenLine must come
 * before MakeCall and OpenPhone, which use the line it opens.
 */
#include "TapiParty.h"

#include "TestSupport.h"

#include <corvane/platform/core/Messages.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace corvane::test {

namespace {
// A counter rather than a flag, so that a nested call does not clear the mark of the outer one.
int g_inCall = 0;  // depth of telephony calls made by the tests
}

// One log for all parties, which lets a test check the order of events between them.
std::vector<std::string>& Party::SharedLog() {
  static std::vector<std::string> log;
  return log;
}

int& Party::Violations() {
  static int count = 0;
  return count;
}

std::string CallStateName(DWORD state) {
  static const std::map<DWORD, std::string> names = {
      {LINECALLSTATE_IDLE, "IDLE"},           {LINECALLSTATE_OFFERING, "OFFERING"},
      {LINECALLSTATE_DIALTONE, "DIALTONE"},   {LINECALLSTATE_DIALING, "DIALING"},
      {LINECALLSTATE_RINGBACK, "RINGBACK"},   {LINECALLSTATE_BUSY, "BUSY"},
      {LINECALLSTATE_CONNECTED, "CONNECTED"}, {LINECALLSTATE_PROCEEDING, "PROCEEDING"},
      {LINECALLSTATE_DISCONNECTED, "DISCONNECTED"}};
  auto it = names.find(state);
  // A state without a name still gives a readable entry, its number after "state ".
  return it == names.end() ? "state " + std::to_string(state) : it->second;
}

Party::Party(std::string n) : name(std::move(n)) {
  // EXPECT rather than ASSERT, because ASSERT returns from the function, which a constructor does
  // not allow.
  EXPECT_EQ(Call([&] { return lineInitialize(&app, 0, &Party::LineCallback, name.c_str(), &devices); }), 0);
}

Party::~Party() {
  if (phoneApp) phoneShutdown(phoneApp);
  if (app) lineShutdown(app);
}

LONG DeviceOf(HLINEAPP app, DWORD devices, const std::string& number) {
  for (DWORD d = 0; d < devices; ++d) {
    std::vector<BYTE> buf(1024);
    auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
    caps->dwTotalSize = DWORD(buf.size());
    if (lineGetAddressCaps(app, d, 0, TAPI_VERSION2_0, 0, caps) != 0 || !caps->dwAddressSize) continue;
    // The structure gives the address as an offset from its own start, and it is compared as a
    // zero-terminated string. The first matching device wins; -1 means none, as 0 is a valid
    // device.
    if (reinterpret_cast<const char*>(buf.data() + caps->dwAddressOffset) == number) return LONG(d);
  }
  return -1;
}

LONG Party::OpenDevice(DWORD dev, DWORD privileges, DWORD mediaModes, HLINE* out) {
  LINEEXTENSIONID ext;
  // The version has to be agreed before lineOpen can use it; it is kept because OpenPhone passes
  // it on too.
  LONG r = Call([&] { return lineNegotiateAPIVersion(app, dev, TAPI_VERSION1_4, 0x00020009, &version, &ext); });
  if (r) return r;
  return Call([&] {
    return lineOpen(app, dev, out, version, 0, DWORD_PTR(this), privileges, mediaModes, nullptr);
  });
}

void Party::OpenLine(const std::string& number) {
  LONG dev = DeviceOf(app, devices, number);
  ASSERT_GE(dev, 0) << "no line " << number;
  device = DWORD(dev);
  std::vector<BYTE> buf(1024);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
  caps->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetDevCaps(app, device, TAPI_VERSION2_0, 0, caps), 0);
  // Asks for just the media modes the device reports, since an open as owner fails for a mode the
  // line lacks.
  ASSERT_EQ(OpenDevice(device, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, caps->dwMediaModes, &line), 0);
  // Ringing is reported only to applications that ask for it; without this no "RINGING" entry
  // would appear.
  ASSERT_EQ(Call([&] { return lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0); }), 0);
}

void Party::OpenPhone(DWORD privilege) {
  ASSERT_EQ(Call([&] { return phoneInitialize(&phoneApp, 0, &Party::LineCallback, name.c_str(), &phones); }), 0);
  std::vector<BYTE> buf(64);
  auto* id = reinterpret_cast<VARSTRING*>(buf.data());
  id->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, id, "tapi/phone"), 0);
  DWORD phoneId;
  // The id lies at a byte offset inside the buffer, so it is copied out rather than read through a
  // cast pointer.
  std::memcpy(&phoneId, buf.data() + id->dwStringOffset, 4);
  ASSERT_EQ(Call([&] { return phoneOpen(phoneApp, phoneId, &phone, version, 0, DWORD_PTR(this), privilege); }), 0);
  ASSERT_EQ(Call([&] {
              return phoneSetStatusMessages(phone,
                                            PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_SPEAKERHOOKSWITCH |
                                                PHONESTATE_HANDSETVOLUME | PHONESTATE_HANDSETGAIN |
                                                PHONESTATE_SPEAKERVOLUME | PHONESTATE_SPEAKERGAIN,
                                            0, 0);
            }),
            0);
}

LONG Party::Call(const std::function<LONG()>& fn) {
  ++g_inCall;
  LONG r = fn();
  --g_inCall;
  return r;
}

LONG Party::Await(LONG request) {
  // Zero or a negative value is already the final result. A positive one is a request id whose
  // result arrives later in a reply message.
  if (request <= 0) return request;
  // A timeout gives 1, which cannot be mistaken for success (0) or for an error code (negative).
  if (!WaitUntil([&] { return replies.count(DWORD(request)) > 0; }, std::chrono::seconds(5))) return 1;
  return replies[DWORD(request)];
}

LONG Party::MakeCall(const std::string& number) {
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof(params);
  params.dwBearerMode = LINEBEARERMODE_VOICE;
  params.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  // The handle is written when the request completes, after this function may have returned, so it
  // goes into a member and not a local variable.
  return Request([&] { return lineMakeCall(line, &call, number.c_str(), 0, &params); });
}

void Party::Deallocate() {
  if (call) EXPECT_EQ(lineDeallocateCall(call), 0);
  // Makes a second Deallocate do nothing.
  call = 0;
}

std::vector<std::string> Party::CallStates() const {
  std::vector<std::string> out;
  for (const auto& e : log)
    if (e.rfind("CALLSTATE", 0) == 0) out.push_back(e);
  return out;
}

bool Party::WaitFor(const std::string& entry) {
  // The whole log is searched, so an entry from before this call satisfies the wait at once; clear
  // the log first to wait for a new one.
  auto found = [&] { return std::find(log.begin(), log.end(), entry) != log.end(); };
  bool ok = WaitUntil(found, std::chrono::seconds(5));
  if (!ok) ADD_FAILURE() << name << " never saw \"" << entry << "\"";
  return ok;
}

LINECALLINFO* Party::CallInfo() {
  callInfo_.assign(sizeof(LINECALLINFO), 0);
  // The first try offers only the fixed part. If more is needed the buffer grows to that size and
  // the call is repeated, with one try to spare in case the information grows meanwhile. The
  // pointer returned leads into callInfo_ and is valid until the next CallInfo.
  for (int i = 0; i < 3; ++i) {
    auto* info = reinterpret_cast<LINECALLINFO*>(callInfo_.data());
    info->dwTotalSize = DWORD(callInfo_.size());
    if (lineGetCallInfo(call, info) != 0) return nullptr;
    if (info->dwNeededSize <= info->dwTotalSize) return info;
    callInfo_.assign(info->dwNeededSize, 0);
  }
  return nullptr;
}

void Party::LineCallback(DWORD hDevice, DWORD msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  if (!platform::core::IsGuiThread() || g_inCall > 0) ++Violations();
  if (instance) reinterpret_cast<Party*>(instance)->Record(hDevice, msg, p1, p2, p3);
}

void Party::Record(DWORD hDevice, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  std::string e;
  switch (msg) {
    case LINE_REPLY:
    case PHONE_REPLY:
      // Narrowing to 32 bits first restores the sign of an error code: 0x80000001 becomes
      // -2147483647 even where DWORD_PTR has 64 bits.
      replies[DWORD(p1)] = LONG(DWORD(p2));
      e = std::string(msg == LINE_REPLY ? "REPLY " : "PHONE_REPLY ") + (p2 ? "error" : "ok");
      break;
    case LINE_CALLSTATE:
      if (p3) call = hDevice;  // a new call: remember its handle
      e = "CALLSTATE " + CallStateName(DWORD(p1));
      // WaitFor compares whole entries, so a test must spell out these suffixes: an owner's busy
      // call with p2 at 8 reads "CALLSTATE BUSY mode 8 owner".
      if (p1 == LINECALLSTATE_DISCONNECTED || p1 == LINECALLSTATE_BUSY) e += " mode " + std::to_string(p2);
      if (p3) e += p3 == LINECALLPRIVILEGE_OWNER ? " owner" : " monitor";
      break;
    case LINE_LINEDEVSTATE:
      e = p1 == LINEDEVSTATE_RINGING ? "RINGING " + std::to_string(p3) : "LINEDEVSTATE " + std::to_string(p1);
      break;
    case LINE_CALLINFO: e = "CALLINFO " + std::to_string(p1); break;
    case LINE_CLOSE: e = "CLOSE"; break;
    case LINE_MONITORDIGITS: e = std::string("DIGIT ") + char(p1 & 0xFF); break;
    case LINE_MONITORMEDIA: e = "MEDIA " + std::to_string(p1); break;
    case LINE_GENERATE: e = p1 == LINEGENERATETERM_DONE ? "GENERATE done" : "GENERATE cancel"; break;
    case PHONE_STATE: e = "PHONE_STATE " + std::to_string(p1) + " " + std::to_string(p2); break;
    default: e = "MESSAGE " + std::to_string(msg); break;
  }
  log.push_back(e);
  SharedLog().push_back(name + ": " + e);
  // Called last, so the handler already finds the entry in both logs and the reply in replies.
  if (onEntry) onEntry(e);
}

}  // namespace corvane::test
