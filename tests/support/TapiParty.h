// A telephony application for the tests: one line application (and,
// when asked, one phone application) whose callback records every
// notification as a line of text, in the order of delivery, into its own
// log and into a log shared by all parties. The callback also checks that
// it runs on the GUI thread and never inside a telephony function that the
// test is calling.
#pragma once

#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::test {

using namespace corvane::platform::tapi;

class Party {
 public:
  explicit Party(std::string name);
  ~Party();

  // Opens the line with that number (or device id) as owner and monitor for
  // every media mode of the line, with ringing reported.
  void OpenLine(const std::string& number);
  LONG OpenDevice(DWORD device, DWORD privileges, DWORD mediaModes, HLINE* line);
  // Opens the phone device of the open line with all hook, volume and gain
  // states reported.
  void OpenPhone(DWORD privilege = PHONEPRIVILEGE_OWNER);

  // Runs a telephony function as the test's own call (the callback must not
  // run meanwhile) and, for a request id, waits for its reply.
  LONG Call(const std::function<LONG()>& fn);
  LONG Await(LONG request);  // the reply's result, or 1 when none came in 5 s
  LONG Request(const std::function<LONG()>& fn) { return Await(Call(fn)); }

  LONG MakeCall(const std::string& number);  // the reply's result
  LONG Answer() { return Request([&] { return lineAnswer(call, nullptr, 0); }); }
  LONG Drop() { return Request([&] { return lineDrop(call, nullptr, 0); }); }
  void Deallocate();
  // Waits until the party's log holds the entry.
  bool WaitFor(const std::string& entry);
  // The call-state entries of the log, in order.
  std::vector<std::string> CallStates() const;

  LINECALLINFO* CallInfo();  // of the current call, enlarged as needed

  std::string name;
  HLINEAPP app = 0;
  HPHONEAPP phoneApp = 0;
  DWORD devices = 0, phones = 0;
  DWORD version = 0;
  HLINE line = 0;
  HPHONE phone = 0;
  HCALL call = 0;  // the call last made or offered
  DWORD device = 0;
  std::vector<std::string> log;
  std::map<DWORD, LONG> replies;
  // Called after an entry was recorded (a test may act inside the callback).
  std::function<void(const std::string&)> onEntry;

  static std::vector<std::string>& SharedLog();
  static int& Violations();  // callbacks off the GUI thread or inside a function

 private:
  static void LineCallback(DWORD hDevice, DWORD msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  void Record(DWORD hDevice, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  std::vector<BYTE> callInfo_;
};

// The device id of the line with that number, or -1.
LONG DeviceOf(HLINEAPP app, DWORD devices, const std::string& number);
std::string CallStateName(DWORD state);

}  // namespace corvane::test
