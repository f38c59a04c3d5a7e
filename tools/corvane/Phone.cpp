// corvane phone dial, corvane phone answer: a ZtPhone on one line of the
// telephone network for a person at a terminal. Every line state, caller
// ID, detected digit and fax tone is printed as it comes.
//
// The network is the virtual exchange of this process; --port puts an
// external modem port on one of its lines, so that a program outside (a
// terminal on the port, a fax program) is the other party.
#include "Command.h"
#include "PortSpecs.h"

#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/telephony/UnitZtPhone.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace corvane::tool {
namespace {

using namespace corvane::telephony;
namespace tapi = corvane::platform::tapi;

constexpr const char* kDialUsage =
    "phone dial NUMBER [--line ID] [--media voice|data] [--digits DIGITS] [--hangup-after S] [--ring-ms MS] [--port NUMBER=PATH]...";
constexpr const char* kAnswerUsage =
    "phone answer [--line ID] [--media voice|data] [--rings N] [--hangup-after S] [--ring-ms MS] [--port NUMBER=PATH]...";

std::atomic<bool> gInterrupted{false};
void OnSignal(int) { gInterrupted = true; }

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

bool NumberOption(const Args& args, const std::string& name, long fallback, long& value) {
  value = fallback;
  if (!args.Has(name)) return true;
  const std::string text = args.Get(name);
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && !*end && value >= 0) return true;
  std::fprintf(stderr, "corvane phone: --%s needs a whole number, not \"%s\"\n", name.c_str(), text.c_str());
  return false;
}

// One call on the phone's line: started by dialling or by answering, ended
// when the line is idle again, by --hangup-after or by Ctrl-C.
class Session {
 public:
  Session(bool dial, long rings, std::string digits, long hangupAfter)
      : dial_(dial), rings_(rings), digits_(std::move(digits)), hangupAfter_(hangupAfter), phone_(nullptr) {}

  ZtPhone& Phone() { return phone_; }
  int Result() const { return result_; }

  void Start(uint32_t lineId, TMediaMode media, const std::string& number) {
    phone_.BeginLoading();
    phone_.SetLineID(lineId);
    phone_.SetMediaMode(media);
    phone_.OnLineState = [this](TObject*, TLineState s, int32_t p) { OnState(s, p); };
    phone_.OnCallerID = [](TObject*, int32_t e, const std::string& n, const std::string& name) {
      Say(e ? "caller ID: error " + std::to_string(e) + " " + common::gfGetErrorMsg(e) : "caller ID: " + n + " " + name);
    };
    phone_.OnDigitDetected = [](TObject*, char d) { Say(std::string("digit ") + d); };
    phone_.OnFaxToneDetected = [](TObject*) { Say("fax tone"); };
    phone_.Loaded();
    if (!phone_.Active()) {
      // Loaded keeps the reason to itself; opening again gives its number.
      const int32_t e = phone_.LineActive(true);
      std::fprintf(stderr, "corvane phone: line %u: error %d: %s\n", lineId, e, common::gfGetErrorMsg(e).c_str());
      return Finish(1);
    }
    std::string name;
    phone_.GetLineName(lineId, name);
    Say("line " + std::to_string(lineId) + ": " + name);
    if (dial_) Later([this, number] { Check(phone_.DialNumber(number)); });
    if (!dial_) Say("waiting for a call");
  }
  void Interrupt() {
    if (phone_.CallHandle())
      phone_.Hangup();
    else
      Finish(result_);
  }

 private:
  static void Later(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }
  void Check(int32_t error) {
    if (!error) return;
    Say("error " + std::to_string(error) + ": " + common::gfGetErrorMsg(error));
    if (!phone_.CallHandle()) Finish(1);
  }
  void OnState(TLineState s, int32_t p) {
    Say(std::string(LineStateName(s)) + " " + std::to_string(p));
    switch (s) {
      case lsError: Check(p); break;
      case lsRing:
        if (!dial_ && !connected_ && p >= rings_) Later([this] { Check(phone_.Answer()); });
        break;
      case lsConnected:
        connected_ = true;
        if (!digits_.empty()) Later([this] { Check(phone_.GenerateDTMFDigits(digits_)); });
        if (hangupAfter_ >= 0)
          QTimer::singleShot(int(hangupAfter_ * 1000), [this] { Check(phone_.Hangup()); });
        break;
      case lsDisconnected:
      case lsOfferedCallDropped:
        if (dial_ || connected_) Finish(connected_ ? 0 : 1);
        break;
      default: break;
    }
  }
  void Finish(int result) {
    result_ = result;
    Later([] { QCoreApplication::quit(); });
  }

  bool dial_;
  long rings_;
  std::string digits_;
  long hangupAfter_;
  bool connected_ = false;
  int result_ = 0;
  ZtPhone phone_;
};

int RunPhone(int argc, char** argv) {
  Args args(argc, argv);
  const auto& pos = args.Positional();
  const bool dial = !pos.empty() && pos[0] == "dial";
  if (pos.empty() || (pos[0] != "dial" && pos[0] != "answer") || (dial && pos.size() != 2) || (!dial && pos.size() != 1)) {
    std::fprintf(stderr, "usage: corvane %s\n       corvane %s\n", kDialUsage, kAnswerUsage);
    return 2;
  }
  long line = 0, rings = 1, hangupAfter = -1, ringMs = -1;
  if (!NumberOption(args, "line", 0, line) || !NumberOption(args, "rings", 1, rings) ||
      !NumberOption(args, "hangup-after", -1, hangupAfter) || !NumberOption(args, "ring-ms", -1, ringMs))
    return 2;
  const std::string media = args.Get("media", "voice");
  if (media != "voice" && media != "data") {
    std::fprintf(stderr, "corvane phone: --media is voice or data, not '%s'\n", media.c_str());
    return 2;
  }
  // A --port number the exchange has no line for gets one, as fax --external does.
  std::vector<PortSpec> specs;
  if (std::string bad; !ParsePortSpecs(args.GetAll("port"), specs, &bad)) {
    std::fprintf(stderr, "corvane phone: --port wants NUMBER=PATH, not '%s'\n", bad.c_str());
    return 2;
  }
  auto app = MakeApplication(argc, argv);
  if (!tapi::Exchange().AddLines(PortLines(specs))) {
    std::fprintf(stderr, "corvane phone: a --port number is not a telephone number\n");
    return 2;
  }
  if (ringMs > 0) tapi::Exchange().SetRingInterval(int(ringMs));
  std::vector<std::unique_ptr<tapi::ExternalModemPort>> ports;
  for (const PortSpec& spec : specs) {
    auto port = tapi::OpenExternalPort(spec.number, spec.path);
    if (port->Status() != 0) {
      return ReportLineFailure("phone", spec.number, port->Status());
    }
    Say("line " + port->Number() + ": modem on " + port->LinkPath());
    ports.push_back(std::move(port));
  }
  Session session(dial, rings, args.Get("digits"), hangupAfter);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (gInterrupted.exchange(false)) session.Interrupt();
  });
  poll.start(100);
  session.Start(static_cast<uint32_t>(line), media == "data" ? mmData : mmVoice, dial ? pos[1] : "");
  QCoreApplication::exec();
  return session.Result();
}

CommandRegistration reg{{"phone", std::string(kDialUsage) + "\n" + kAnswerUsage,
                         "dial or answer a call on a telephone line and show what happens", RunPhone}};

}  // namespace
}  // namespace corvane::tool
