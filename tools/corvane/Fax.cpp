// corvane fax send, corvane fax receive: the host program of a fax. It opens
// a telephone line with a ZtPhone, dials or answers, runs a ZtFax on the
// connected call and hangs up once the fax is done. Every fax state is
// printed with its parameter, and the page under way as a progress bar.
//
// The network is the virtual exchange of this process (lines 100 and 200,
// or what its configuration says); --external NUMBER=PATH adds an external
// modem port on line NUMBER (added to the exchange when it has no such
// line), so that a fax program outside, efax for one, is the other side.
#include "Command.h"
#include "LineProvider.h"
#include "PortSpecs.h"
#include "serve/FaxServe.h"

#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/telephony/UnitZtPhone.h>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::tool {
namespace {

using namespace corvane::fax;
using namespace corvane::telephony;
namespace tapi = corvane::platform::tapi;
using Clock = std::chrono::steady_clock;

constexpr const char* kSendUsage =
    "fax send FILE.tif --to NUMBER [--first N] [--last N] [--id TEXT] [--line ID] [--rings N] "
    "[--external NUMBER=PATH]... [--dial-delay S]";
constexpr const char* kReceiveUsage =
    "fax receive OUT.tif [--line ID] [--id TEXT] [--rings N] [--timeout S] [--external NUMBER=PATH]...";
constexpr const char* kMakeUsage = "fax make IN... -o OUT.tif [--fine|--standard] [--halftone] [-f]";

std::atomic<bool> gInterrupted{false};
void OnSignal(int) { gInterrupted = true; }

bool Whole(const Args& args, const std::string& name, long fallback, long min, long& value) {
  value = fallback;
  if (!args.Has(name)) return true;
  const std::string text = args.Get(name);
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && !*end && value >= min) return true;
  std::fprintf(stderr, "corvane fax: --%s needs a whole number of at least %ld, not \"%s\"\n", name.c_str(), min,
               text.c_str());
  return false;
}

bool Seconds(const Args& args, const std::string& name, double fallback, double& value) {
  value = fallback;
  if (!args.Has(name)) return true;
  const std::string text = args.Get(name);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  if (!text.empty() && !*end && value >= 0) return true;
  std::fprintf(stderr, "corvane fax: --%s needs a number of seconds, not \"%s\"\n", name.c_str(), text.c_str());
  return false;
}

// The page under way, on stderr as other programs' progress: a bar redrawn
// in place on a terminal, with the page's rate and (sending) the time
// left; elsewhere (a log, a pipe) a line at every quarter, so that the
// output stays readable. -q leaves it out.
class ProgressBar {
 public:
  ProgressBar() : tty_(::isatty(STDERR_FILENO) != 0), quiet_(Verbosity() == 0) {}
  void Sending(uint32_t page, uint32_t bytes, uint32_t percent) {
    const int width = 30, filled = int(std::min(percent, 100u)) * width / 100;
    const int step = int(percent) / 25;
    if (quiet_ || (!tty_ && page == page_ && step == step_)) return;
    Page(page);
    step_ = step;
    Draw("page " + std::to_string(page) + " [" + std::string(size_t(filled), '#') +
         std::string(size_t(width - filled), '.') + "] " + Pad(percent) + "% " + std::to_string(bytes) + " bytes" +
         Rate(bytes, percent));
  }
  void Receiving(uint32_t page, uint32_t bytes) {
    // The size of an arriving page is not known: the bar grows by 1 KB a mark.
    const uint32_t marks = bytes / 1024;
    if (quiet_ || (!tty_ && (page == page_ && bytes != 0))) return;
    Page(page);
    Draw("page " + std::to_string(page) + " [" + std::string(std::min<uint32_t>(marks, 30), '#') + "] " +
         std::to_string(bytes) + " bytes" + Rate(bytes, 0));
  }
  // Ends a bar drawn in place before other output.
  void Break() {
    if (open_) std::fputs("\n", stderr);
    open_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Page(uint32_t page) {
    if (page != page_) begun_ = Clock::now();
    page_ = page;
  }
  void Draw(const std::string& text) {
    std::fflush(stdout);  // the event lines before it stay before it
    std::fprintf(stderr, "%s%s%s", tty_ ? "\r" : "", text.c_str(), tty_ ? "\033[K" : "\n");
    open_ = tty_;
    std::fflush(stderr);
  }
  static std::string Pad(uint32_t percent) {
    char text[8];
    std::snprintf(text, sizeof text, "%3u", percent);
    return text;
  }
  // " 1.7 kB/s 0:12 left" once a moment of the page has passed (no time
  // left without a percentage).
  std::string Rate(uint32_t bytes, uint32_t percent) const {
    const double secs = std::chrono::duration<double>(Clock::now() - begun_).count();
    if (secs < 0.2 || bytes == 0) return "";
    char text[64];
    int n = std::snprintf(text, sizeof text, " %.1f kB/s", bytes / secs / 1000);
    if (percent > 0 && percent < 100) {
      const int left = int(secs * (100 - percent) / percent + 0.5);
      std::snprintf(text + n, sizeof text - size_t(n), " %d:%02d left", left / 60, left % 60);
    }
    return text;
  }

  bool tty_, quiet_;
  bool open_ = false;
  uint32_t page_ = 0;
  int step_ = -1;
  Clock::time_point begun_ = Clock::now();
};

// One fax call: the phone places or takes it, the fax runs on it, and the
// call is dropped after fsFaxDone. The result is 0 only for a complete fax.
class FaxCall {
 public:
  struct Options {
    bool sending = false;
    std::string file, to, id;
    uint32_t line = 0, first = 1;
    int32_t last = -1;
    long rings = 1;  // receive: answer at this ring; send: give up after this many
    int ringMs = 6000;
    double dialDelay = 0, timeout = 0;
  };

  explicit FaxCall(const Options& o) : o_(o), phone_(nullptr), fax_(nullptr) {}
  int Result() const { return result_; }

  void Start() {
    phone_.BeginLoading();
    phone_.SetLineID(o_.line);
    // On the exchange's lines a fax is a data call, what a modem on the far
    // line answers. On an AT modem line a data call is the modem's own data
    // connection (ATD without ";", then V.22bis), which leaves no room for
    // the fax's ATD: there it is placed as a voice call, which leaves the
    // modem in command state for the fax.
    const LineProvider provider(o_.line);
    phone_.SetMediaMode(o_.sending && provider.AtModem() ? mmVoice : mmData);
    phone_.OnLineState = [this](TObject*, TLineState s, int32_t p) { OnLineState(s, p); };
    phone_.Loaded();
    if (!phone_.Active()) {
      if (!finished_) Fail(errLineOpen, "line " + std::to_string(o_.line) + " cannot be opened");
      return;
    }
    std::string name;
    phone_.GetLineName(o_.line, name);
    Say("line " + std::to_string(o_.line) + ": " + name);
    fax_.SetLinkedTo(&phone_);
    fax_.SetFaxID(o_.id);
    fax_.OnFaxState = [this](TObject*, TFaxState s, int32_t p, const std::string& t) { OnFaxState(s, p, t); };
    fax_.OnPageProgress = [this](TObject*, TFaxOperation op, uint32_t page, uint32_t bytes, uint32_t percent) {
      if (op == foPageSending)
        bar_.Sending(page, bytes, percent);
      else
        bar_.Receiving(page, bytes);
    };
    if (o_.sending) {
      Say("dialling " + o_.to + (o_.dialDelay > 0 ? " in " + Number(o_.dialDelay) + " s" : ""));
      QTimer::singleShot(int(o_.dialDelay * 1000), [this] {
        if (int32_t e = phone_.DialNumber(o_.to)) Fail(e, "dialling failed");
      });
    } else {
      Say("waiting for a call" + (o_.timeout > 0 ? " (at most " + Number(o_.timeout) + " s)" : std::string()));
      if (o_.timeout > 0)
        QTimer::singleShot(int(o_.timeout * 1000), [this] {
          if (!callSeen_) Fail(errFaxTimeOut, "no call came in time");
        });
    }
  }

  void Interrupt() {
    Say("interrupted");
    if (fax_.Active()) {
      fax_.FaxStop();  // fsFaxDone follows and drops the call
    } else if (phone_.CallHandle()) {
      phone_.Hangup();
      Finish(1, "");
    } else {
      Finish(1, "");
    }
  }

 private:
  static std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  static std::string ErrorText(int32_t e) { return std::to_string(e) + " " + common::gfGetErrorMsg(e); }
  // A failure before the fax has run: said in the tool's error form, the
  // call dropped, the end.
  void Fail(int32_t e, const std::string& why) {
    if (!error_) error_ = e;
    bar_.Break();
    std::fflush(stdout);
    ReportError(o_.sending ? "fax send" : "fax receive", o_.file, e, why);
    Drop("");
  }
  void Say(const std::string& text) {
    bar_.Break();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

  void OnLineState(TLineState s, int32_t p) {
    Say(std::string(LineStateName(s)) + " " + std::to_string(p));
    switch (s) {
      case lsProceeding:
        // The far line rings: a send gives up after its number of rings
        // (the exchange's ring interval apart).
        if (o_.sending && !ringLimit_) {
          ringLimit_ = true;
          QTimer::singleShot(int(o_.rings * o_.ringMs), [this] {
            if (!faxStarted_ && !finished_)
              Fail(errFaxTimeOut, "no answer after " + std::to_string(o_.rings) + " ring" + (o_.rings == 1 ? "" : "s"));
          });
        }
        break;
      case lsOffering:
      case lsRing:
        callSeen_ = true;
        if (!o_.sending && !answered_ && (s == lsRing ? p : 0) >= o_.rings) {
          answered_ = true;
          QTimer::singleShot(0, [this] {
            if (int32_t e = phone_.Answer()) Fail(e, "answering failed");
          });
        }
        break;
      case lsConnected:
        if (!faxStarted_) QTimer::singleShot(0, [this] { StartFax(); });
        break;
      case lsBusy:
        if (!faxStarted_) Drop("the line is busy");
        break;
      case lsError:
        if (!faxStarted_) Fail(p, "line error");
        break;
      case lsDisconnected:
      case lsRemotePartyDisconnected:
      case lsOfferedCallDropped:
        if (!faxStarted_ && !finished_ && (o_.sending || answered_)) Drop("the call ended before the fax");
        if (faxDone_) Finish(result_, "");
        break;
      default: break;
    }
  }

  void StartFax() {
    if (faxStarted_ || finished_) return;
    faxStarted_ = true;
    start_ = Clock::now();
    const int32_t e = o_.sending ? fax_.FaxSend(o_.file, o_.first, o_.last) : fax_.FaxReceive(o_.file);
    if (e == 160 && phone_.IsConnected()) {
      // The phone is still inside the request (Answer, DialNumber) whose
      // wait reported the connection: the fax starts once it has returned.
      faxStarted_ = false;
      QTimer::singleShot(50, [this] { StartFax(); });
      return;
    }
    if (e) Fail(e, "the fax did not start");
  }

  void OnFaxState(TFaxState s, int32_t p, const std::string& t) {
    std::string line = std::string(FaxStateName(s)) + " " + std::to_string(p);
    if (!t.empty()) line += " " + t;
    if (s == fsError) line += " (" + common::gfGetErrorMsg(p) + ")";
    if (s == fsError && !error_) error_ = p;
    Say(line);
    switch (s) {
      case fsBPSRate: rate_ = t; break;
      case fsSendPageDone: pagesSent_ = uint32_t(p); break;
      case fsReceivePageDone: pagesReceived_ = uint32_t(p); break;
      case fsFaxDone:
        faxDone_ = true;
        result_ = p == 0 ? 0 : 1;
        // fsFaxDone says only whether the fax ended well (0) or not (1);
        // the number of what went wrong came with fsError. A fax stopped by
        // the user has none and says "interrupted".
        if (p != 0 && error_) {
          bar_.Break();
          std::fflush(stdout);
          ReportError(o_.sending ? "fax send" : "fax receive", o_.file, error_);
        }
        Summary();
        if (!o_.sending && p == 0) Say("written to " + o_.file);
        QTimer::singleShot(0, [this] { Drop(""); });
        break;
      default: break;
    }
  }

  // The last line a script reads: "fax complete: 2 pages at 14400 bit/s in
  // 33.4 s", or "fax failed: ..." with the first error number and text.
  void Summary() {
    if (summarised_) return;
    summarised_ = true;
    const uint32_t pages = o_.sending ? pagesSent_ : pagesReceived_;
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: %u page%s at %s bit/s in %.1f s", result_ == 0 ? "fax complete" : "fax failed",
                  pages, pages == 1 ? "" : "s", rate_.empty() ? "?" : rate_.c_str(), secs);
    Say(std::string(buf) + (result_ != 0 && error_ ? ", error " + ErrorText(error_) : ""));
  }

  // Hangs the call up (if there is one) and ends the program.
  void Drop(const std::string& why) {
    if (!why.empty()) Say(why);
    if (!faxDone_) result_ = 1;
    if (phone_.CallHandle()) phone_.Hangup();
    Finish(result_, "");
  }

  void Finish(int result, const std::string& why) {
    if (!why.empty()) Say(why);
    if (finished_) return;
    finished_ = true;
    result_ = result;
    Summary();
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  }

  Options o_;
  ZtPhone phone_;
  ZtFax fax_;
  ProgressBar bar_;
  bool callSeen_ = false, answered_ = false, faxStarted_ = false, faxDone_ = false, finished_ = false;
  bool ringLimit_ = false, summarised_ = false;
  int result_ = 1;
  int32_t error_ = 0;
  uint32_t pagesSent_ = 0, pagesReceived_ = 0;
  std::string rate_;
  Clock::time_point start_ = Clock::now();
};

int Usage() {
  std::fprintf(stderr, "usage: corvane %s\n       corvane %s\n       corvane %s\n", kSendUsage, kReceiveUsage,
               kMakeUsage);
  return 2;
}

int RunFax(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "make") return RunMakeFaxPages(argc, argv);
  Args args(argc, argv);
  const auto& pos = args.Positional();
  if (!pos.empty() && serve::IsServerCommand(pos[0])) return serve::RunServerCommand(argc, argv);
  if (pos.size() != 2 || (pos[0] != "send" && pos[0] != "receive") || args.Has("help")) return Usage();
  FaxCall::Options o;
  o.sending = pos[0] == "send";
  o.file = pos[1];
  o.id = args.Get("id");
  long line = 0, first = 1, last = -1, rings = -1, ringMs = -1;
  if (!Whole(args, "line", o.sending ? 1 : 0, 0, line) || !Whole(args, "first", 1, 1, first) ||
      !Whole(args, "rings", -1, o.sending ? 1 : 0, rings) || !Whole(args, "ring-ms", -1, 1, ringMs) ||
      !Seconds(args, "dial-delay", 0, o.dialDelay) || !Seconds(args, "timeout", 0, o.timeout))
    return 2;
  if (args.Has("last") && !Whole(args, "last", -1, 1, last)) return 2;
  if (last != -1 && last < first) {
    std::fprintf(stderr, "corvane fax: --last is below --first\n");
    return 2;
  }
  if (o.id.size() > 20) {
    std::fprintf(stderr, "corvane fax: --id has at most 20 characters\n");
    return 2;
  }
  if (o.sending) {
    o.to = args.Get("to");
    if (o.to.empty()) {
      std::fprintf(stderr, "corvane fax send: --to NUMBER is missing\n");
      return 2;
    }
  }
  o.line = uint32_t(line);
  o.first = uint32_t(first);
  o.last = int32_t(last);

  std::vector<PortSpec> externals;
  if (std::string bad; !ParsePortSpecs(args.GetAll("external"), externals, &bad)) {
    std::fprintf(stderr, "corvane fax: --external wants NUMBER=PATH, not '%s'\n", bad.c_str());
    return 2;
  }

  auto app = MakeApplication(argc, argv);
  if (!tapi::Exchange().AddLines(PortLines(externals))) {
    std::fprintf(stderr, "corvane fax: an --external number is not a telephone number\n");
    return 2;
  }
  if (ringMs > 0) tapi::Exchange().SetRingInterval(int(ringMs));
  o.ringMs = std::max(1, tapi::Exchange().RingInterval());
  // Answer at the first ring; give up after a minute of ringing.
  o.rings = rings >= 0 ? rings : o.sending ? std::max<long>(1, (60000 + o.ringMs - 1) / o.ringMs) : 1;
  if (o.sending) {
    // A file that cannot be sent is refused before anybody's phone rings.
    if (int32_t e = ZtFax::CheckFile(o.file, o.first, o.last)) {
      std::string why = FaxCheckProblem(o.file, o.first, o.last);
      if (!why.empty()) why += "; 'corvane fax make " + o.file + " -o FAX.tif' makes fax pages of it";
      return ReportError("fax send", o.file, e, why);
    }
  }
  std::vector<std::unique_ptr<tapi::ExternalModemPort>> ports;
  for (const auto& [number, path] : externals) {
    auto port = tapi::OpenExternalPort(number, path);
    if (port->Status() != 0) {
      return ReportLineFailure(o.sending ? "fax send" : "fax receive", number, port->Status());
    }
    if (tapi::Exchange().FindLine(number) == int(o.line)) {
      std::fprintf(stderr, "corvane fax: line %ld is the external port %s\n", line, number.c_str());
      return 2;
    }
    port->OnEvent = [](const std::string& e) {
      std::printf("external %s\n", e.c_str());
      std::fflush(stdout);
    };
    std::printf("line %s: external modem on %s\n", number.c_str(), port->LinkPath().c_str());
    ports.push_back(std::move(port));
  }
  std::fflush(stdout);

  FaxCall call(o);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (gInterrupted.exchange(false)) call.Interrupt();
  });
  poll.start(100);
  QTimer::singleShot(0, [&] { call.Start(); });
  QCoreApplication::exec();
  // A program on an external port gets a moment to see the call end
  // before its modem goes away with this process.
  for (auto end = Clock::now() + std::chrono::milliseconds(ports.empty() ? 0 : 1000); Clock::now() < end;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(10000);
  }
  return call.Result();
}

CommandRegistration reg{{"fax",
                         std::string(kSendUsage) + "\n" + kReceiveUsage + "\n" + kMakeUsage + "\n" + serve::ServerUsage(),
                         "send a TIFF file as a fax or receive one, on the exchange or through a modem port", RunFax}};

}  // namespace
}  // namespace corvane::tool
