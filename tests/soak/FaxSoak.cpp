// The fax soak: every pairing of fax programs that the library meets, run
// many times on several page sets (the pairings with spandsp's fax
// terminal also at several noise levels of the exchange), and a table of
// how many runs passed and how long they took beside efax faxing efax.
// scripts/fax-soak builds and runs it.
//
//   fax_soak [--runs N] [--jobs J] [--pairings A,B] [--pages A,B] [--noise 0,-46,...] [--loss DB] [--work DIR]
//
// --loss weakens the signal on the noisy lines by DB first, as a long
// line does.
//
// A run passes when both ends say the fax is complete and every page
// arrived: pixel for pixel, or, where efax sends, below the header line it
// adds. Its time is the session's: from the call (the start of the program
// that dials, less its dial delay) to the end of both ends. Runs that fail
// keep their folder under the work folder (logs and files).
//
// The same program runs the pairings that live in one process (so that
// they run side by side, each with an exchange of its own) and compares
// pages, as children of the soak:
//
//   fax_soak session KIND SEND.tif OUT.tif [--noise DBM0] [--loss DB]
//   fax_soak compare SENT.tif [--efax] RECEIVED.tif...
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "TestSupport.h"

#include <corvane/common/UnitZtCommon.h>

#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/TerminalLine.h>

#include <QGuiApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace fx = corvane::test::fax;
namespace media = corvane::platform::tapi::media;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);)
    if (!part.empty()) out.push_back(part);
  return out;
}

// ---------------------------------------------------------------------------
// One pairing in this process: ZtFax and the reference fax terminal on two
// lines of the exchange, line 100 calling line 200.

bool FaxDone(fx::Station& s) { return s.rec.Done(); }

std::string RateOf(fx::Station& s) {
  const auto rates = s.rec.Of(corvane::fax::fsBPSRate);
  return rates.empty() ? "?" : rates.back().text;
}

int RunSession(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "fax_soak session KIND SEND.tif OUT.tif [--noise DBM0] [--loss DB]\n");
    return 2;
  }
  const std::string kind = argv[2], send = argv[3], out = argv[4];
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 5; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--noise") corvane::platform::tapi::Exchange().SetNoise(std::strtof(argv[i + 1], nullptr));
    if (std::string(argv[i]) == "--loss") corvane::platform::tapi::Exchange().SetLoss(std::strtof(argv[i + 1], nullptr));
  }
  corvane::platform::tapi::Exchange().SetRingInterval(500);
  const bool ztSends = kind == "ztfax-ztfax" || kind == "ztfax-terminal";
  const bool ztReceives = kind == "ztfax-ztfax" || kind == "terminal-ztfax";
  if (!ztSends && !ztReceives && kind != "terminal-terminal") {
    std::fprintf(stderr, "fax_soak session: unknown KIND %s\n", kind.c_str());
    return 2;
  }
  std::unique_ptr<fx::Station> ztTx, ztRx;
  std::unique_ptr<media::TerminalLine> termTx, termRx;
  if (ztReceives)
    ztRx = std::make_unique<fx::Station>(1);
  else
    termRx = std::make_unique<media::TerminalLine>(media::TerminalLine::Options{"200", false, out, ""});
  if (ztSends)
    ztTx = std::make_unique<fx::Station>(0);
  else
    termTx = std::make_unique<media::TerminalLine>(media::TerminalLine::Options{"100", true, send, "200"});
  for (auto* t : {termTx.get(), termRx.get()})
    if (t) {
      if (t->Status() != 0) {
        std::printf("result failed 0 ? the fax terminal's line cannot be opened (%d)\n", int(t->Status()));
        return 1;
      }
      t->OnEvent = [](const std::string& e) { std::printf("%s\n", e.c_str()); };
    }
  const auto start = Clock::now();
  bool answered = false, started = false;
  int32_t refused = 0;  // FaxSend's or FaxReceive's own error
  bool stalled = false;
  size_t lastProgress = 0;
  auto progressAt = Clock::now();
  if (ztTx ? ztTx->phone.DialNumber("200") != 0 : !termTx->Call()) {
    std::printf("result failed 0 ? the call could not be placed\n");
    return 1;
  }
  auto done = [&] {
    // A ZtFax receiver answers at the first ring; a ZtFax sender starts
    // once the call is up.
    if (ztRx && !answered && (ztRx->Saw(corvane::telephony::lsOffering) || ztRx->Saw(corvane::telephony::lsRing))) {
      answered = true;
      ztRx->phone.Answer();
    }
    if (!started && (!ztTx || ztTx->phone.IsConnected()) && (!ztRx || ztRx->phone.IsConnected())) {
      started = true;
      if (ztRx && (refused = ztRx->fax.FaxReceive(out)) != 0) return true;
      if (ztTx && (refused = ztTx->fax.FaxSend(send, 1, -1)) != 0) return true;
    }
    // The caller hangs up once its fax is done; the answering side once
    // both are, or at once when its fax failed (so that the far end learns
    // of it).
    const bool txDone = ztTx ? FaxDone(*ztTx) : termTx->Finished() > 0;
    if (ztTx && txDone && ztTx->phone.IsConnected()) ztTx->phone.Hangup();
    if (ztRx && FaxDone(*ztRx) && (txDone || ztRx->rec.DoneParam() != 0) && ztRx->phone.IsConnected())
      ztRx->phone.Hangup();
    // A session in which nothing happens for four minutes (no fax event,
    // no page progress, no T.30 frame of a terminal) has stalled.
    size_t progress = 0;
    for (auto* z : {ztTx.get(), ztRx.get()})
      if (z) progress += z->rec.events.size() + z->rec.percents.size();
    for (auto* t : {termTx.get(), termRx.get()})
      if (t) progress += size_t(t->Finished() + t->Frames());
    if (progress != lastProgress) {
      lastProgress = progress;
      progressAt = Clock::now();
    }
    if (Clock::now() - progressAt > 4min) return stalled = true;
    return (ztTx ? FaxDone(*ztTx) : termTx->Finished() > 0) && (ztRx ? FaxDone(*ztRx) : termRx->Finished() > 0);
  };
  const bool ended = corvane::test::WaitUntil(done, 20min) && !stalled;
  const double seconds = Since(start);
  if (refused) {
    std::printf("result failed %.1f ? the fax did not start: %d %s\n", seconds, refused,
                corvane::common::gfGetErrorMsg(refused).c_str());
    return 1;
  }
  for (auto* s : {ztTx.get(), ztRx.get()})
    if (s && s->phone.IsConnected()) s->phone.Hangup();
  corvane::test::Spin(500ms);
  std::string detail, rate;
  bool ok = ended;
  auto judge = [&](const char* who, bool good, const std::string& what) {
    ok = ok && good;
    detail += std::string(detail.empty() ? "" : "; ") + who + ": " + what;
  };
  if (ztTx) judge("ZtFax sender", ztTx->rec.DoneParam() == 0, fx::ToString(ztTx->rec.Of(corvane::fax::fsError)));
  if (termTx) judge("terminal sender", termTx->LastOutcome().code == 0, termTx->LastOutcome().text);
  if (ztRx) judge("ZtFax receiver", ztRx->rec.DoneParam() == 0, fx::ToString(ztRx->rec.Of(corvane::fax::fsError)));
  if (termRx) judge("terminal receiver", termRx->LastOutcome().code == 0, termRx->LastOutcome().text);
  rate = ztTx ? RateOf(*ztTx) : std::to_string(termTx->LastOutcome().bitRate);
  for (char& c : detail)
    if (c == '\n') c = ' ';
  std::printf("result %s %.1f %s %s%s\n", ok ? "ok" : "failed", seconds, rate.c_str(),
              stalled ? "(stalled: nothing happened for 4 min) " : ended ? "" : "(no end) ", detail.c_str());
  return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Did the pages arrive? Exact, or below efax's header when efax sent them.

int RunCompare(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (argc < 4) return 2;
  const bool efaxSent = std::string(argv[3]) == "--efax";
  auto sent = fx::ReadPages(argv[2]);
  std::vector<std::unique_ptr<corvane::tiff::TFaxGraphic>> got;
  for (int i = efaxSent ? 4 : 3; i < argc; ++i)
    for (auto& p : fx::ReadPages(argv[i])) got.push_back(std::move(p));
  if (sent.empty() || got.size() != sent.size()) {
    std::printf("%zu pages arrived of %zu\n", got.size(), sent.size());
    return 1;
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    const bool fine = sent[i]->YDotsPerInch() > 150;
    if ((got[i]->YDotsPerInch() > 150) != fine) {
      std::printf("page %zu arrived at the wrong resolution\n", i + 1);
      return 1;
    }
    // efax adds blank rows and a header line (about 48 rows at most) above
    // a page it sends.
    const bool same = efaxSent ? corvane::test::efax::SameBelowHeader(*sent[i], *got[i], 64, fine ? 48 : 24)
                               : fx::FirstDifferentRow(*sent[i], *got[i]) == -1;
    if (!same) {
      std::printf("page %zu differs (sent %d rows, got %d)\n", i + 1, sent[i]->GetHeight(), got[i]->GetHeight());
      return 1;
    }
  }
  std::printf("%zu pages arrived whole\n", sent.size());
  return 0;
}

// ---------------------------------------------------------------------------
// The driver.

struct PageSet {
  std::string name;
  std::string file;                // every page in one file
  std::vector<std::string> pages;  // one single-strip file a page, for efax
};

struct Pairing {
  const char* name;
  const char* title;
  bool noisy;  // run at each noise level (the pairings with spandsp's terminal)
};
constexpr Pairing kPairings[] = {
    {"ztfax-ztfax-1proc", "ZtFax -> ZtFax, one process", false},
    {"ztfax-ztfax-2proc", "ZtFax -> ZtFax, two processes", false},
    {"ztfax-efax", "ZtFax -> efax", false},
    {"efax-ztfax", "efax -> ZtFax", false},
    {"ztfax-terminal", "ZtFax -> spandsp terminal", true},
    {"terminal-ztfax", "spandsp terminal -> ZtFax", true},
    {"terminal-terminal", "spandsp terminal -> spandsp terminal", true},
    {"efax-efax", "efax -> efax, corvane exchange", false},
};

struct Job {
  const Pairing* pairing;
  const PageSet* pages;
  int noise;  // dBm0, 0: none
  int run;
};

struct Outcome {
  bool passed = false;
  double seconds = 0;
  std::string rate, detail;
};

struct Proc {
  pid_t pid = -1;
  bool ended = false;
  int status = -1;
  Clock::time_point end;
};

pid_t Start(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits until every process has ended, or kills them all at the deadline;
// false then. Each one's end time is kept.
bool WaitAll(std::vector<Proc*> procs, Clock::time_point deadline) {
  for (;;) {
    bool all = true;
    for (Proc* p : procs) {
      if (p->ended || p->pid <= 0) continue;
      int status = 0;
      if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
        p->ended = true;
        p->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        p->end = Clock::now();
      } else {
        all = false;
      }
    }
    if (all) return true;
    if (Clock::now() > deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  for (Proc* p : procs)
    if (!p->ended && p->pid > 0) {
      kill(p->pid, SIGKILL);
      waitpid(p->pid, nullptr, 0);
      p->ended = true;
      p->end = Clock::now();
    }
  return false;
}

bool WaitForPath(const std::string& path, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (corvane::test::efax::Exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string Tail(const std::string& log) {
  std::string text = corvane::test::ReadFileBytes(log);
  if (text.size() > 300) text = "..." + text.substr(text.size() - 300);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The registry of a fax program whose line 2 is an AT modem on PORT.
std::string ModemRegistry(const std::string& dir, const std::string& port) {
  const std::string file = dir + "/registry.ini";
  std::ofstream(file) << "[hkey_local_machine]\n__key__=1\nsoftware\\__key__=1\nsoftware\\corvane\\__key__=1\n"
                         "software\\corvane\\modems\\__key__=1\nsoftware\\corvane\\modems\\1\\__key__=1\n"
                         "software\\corvane\\modems\\1\\port="
                      << port << "\n";
  return file;
}

class Soak {
 public:
  std::string self, tool, work;
  int runs = 20, jobs = 4;
  int loss = 0;  // dB on the noisy lines

  Outcome Run(const Job& shared, const std::string& dir) {
    // Copies of the pages of its own for every run: a fax component holds
    // the file it sends for itself.
    PageSet pages{shared.pages->name, dir + "/send.tif", {}};
    fs::copy_file(shared.pages->file, pages.file);
    for (size_t i = 0; i < shared.pages->pages.size(); ++i) {
      pages.pages.push_back(dir + "/send-" + std::to_string(i + 1) + ".tif");
      fs::copy_file(shared.pages->pages[i], pages.pages.back());
    }
    Job job = shared;
    job.pages = &pages;
    const std::string name = job.pairing->name;
    if (name == "ztfax-ztfax-1proc" || name == "ztfax-terminal" || name == "terminal-ztfax" ||
        name == "terminal-terminal")
      return InProcess(job, dir, name == "ztfax-ztfax-1proc" ? "ztfax-ztfax" : name);
    if (name == "ztfax-ztfax-2proc") return ZtToZtTwoProcesses(job, dir);
    if (name == "ztfax-efax") return ZtToEfax(job, dir);
    if (name == "efax-ztfax") return EfaxToZt(job, dir);
    return EfaxToEfax(job, dir);
  }

 private:
  static constexpr auto kLimit = 20min;

  Outcome InProcess(const Job& job, const std::string& dir, const std::string& kind) {
    Outcome o;
    std::vector<std::string> argv{self, "session", kind, job.pages->file, dir + "/got.tif"};
    if (job.noise) argv.insert(argv.end(), {"--noise", std::to_string(job.noise)});
    if (job.noise && loss) argv.insert(argv.end(), {"--loss", std::to_string(loss)});
    Proc p{Start(argv, dir + "/session.log")};
    if (!WaitAll({&p}, Clock::now() + kLimit + 1min)) return {false, 0, "", "no end"};
    const std::string log = corvane::test::ReadFileBytes(dir + "/session.log");
    const size_t at = log.rfind("result ");
    std::istringstream result(at == std::string::npos ? std::string() : log.substr(at));
    std::string word, verdict;
    result >> word >> verdict >> o.seconds >> o.rate;
    std::getline(result, o.detail);
    if (word != "result") return {false, 0, "", "no result: " + Tail(dir + "/session.log")};
    o.passed = verdict == "ok" && Compare(job, dir, false, Got(dir), o.detail);
    return o;
  }

  // corvane fax send calls the program outside on its external port 300,
  // which is started once the port is there; the call is placed three
  // seconds after the start.
  Outcome ZtSendsOutside(const Job& job, const std::string& dir, const std::vector<std::string>& receiver,
                         const char* rxLog, const std::vector<std::string>& env,
                         const std::function<std::vector<std::string>()>& received) {
    Proc tx{Start({tool, "fax", "send", job.pages->file, "--to", "300", "--external", "300=" + dir + "/port",
                   "--dial-delay", "3"},
                  dir + "/send.log")};
    const auto start = Clock::now() + 3s;
    if (!WaitForPath(dir + "/port", 10s)) return Fail({&tx}, "no port: " + Tail(dir + "/send.log"));
    Proc rx{Start(receiver, dir + "/" + rxLog, env)};
    return Finish(job, dir, start, tx, "send.log", rx, rxLog, false, received);
  }

  // The receiver is a ZtFax on an AT modem line (line 2) of its own
  // program, the modem being the sender's external port.
  Outcome ZtToZtTwoProcesses(const Job& job, const std::string& dir) {
    return ZtSendsOutside(job, dir, {tool, "fax", "receive", dir + "/got.tif", "--line", "2", "--timeout", "60"},
                          "receive.log", {"CORVANE_REGISTRY=" + ModemRegistry(dir, dir + "/port")},
                          [&] { return Got(dir); });
  }

  Outcome ZtToEfax(const Job& job, const std::string& dir) {
    return ZtSendsOutside(job, dir, {"efax", "-d", dir + "/port", "-o1", "-iS0=1", "-w", "-r", dir + "/rx", "-v", "ewin"},
                          "efax.log", {}, [&] { return Received(dir, job); });
  }

  Outcome EfaxToZt(const Job& job, const std::string& dir) {
    const std::string port = dir + "/port";
    Proc rx{Start({tool, "fax", "receive", dir + "/got.tif", "--external", "300=" + port, "--timeout", "60"},
                  dir + "/receive.log")};
    if (!WaitForPath(port, 10s)) return Fail({&rx}, "no port: " + Tail(dir + "/receive.log"));
    std::this_thread::sleep_for(500ms);
    std::vector<std::string> argv{"efax", "-d", port, "-o1", "-l", "EFAX SOAK", "-v", "ewin", "-t", "100"};
    argv.insert(argv.end(), job.pages->pages.begin(), job.pages->pages.end());
    const auto start = Clock::now();
    Proc tx{Start(argv, dir + "/efax.log")};
    return Finish(job, dir, start, tx, "efax.log", rx, "receive.log", true, [&] { return Got(dir); });
  }

  Outcome EfaxToEfax(const Job& job, const std::string& dir) {
    Proc ex{Start({tool, "exchange", "--line", "100=" + dir + "/a", "--line", "200=" + dir + "/b", "--ring-ms", "1000"},
                  dir + "/exchange.log")};
    if (!WaitForPath(dir + "/b", 10s)) return Fail({&ex}, "no exchange: " + Tail(dir + "/exchange.log"));
    Proc rx{Start({"efax", "-d", dir + "/b", "-o1", "-iS0=1", "-w", "-r", dir + "/rx", "-v", "ewin"},
                  dir + "/efax-receive.log")};
    std::this_thread::sleep_for(1s);
    std::vector<std::string> argv{"efax", "-d", dir + "/a", "-o1", "-l", "EFAX SOAK", "-v", "ewin", "-t", "200"};
    argv.insert(argv.end(), job.pages->pages.begin(), job.pages->pages.end());
    const auto start = Clock::now();
    Proc tx{Start(argv, dir + "/efax-send.log")};
    Outcome o = Finish(job, dir, start, tx, "efax-send.log", rx, "efax-receive.log", true,
                       [&] { return Received(dir, job); });
    kill(ex.pid, SIGTERM);
    WaitAll({&ex}, Clock::now() + 10s);
    if (ex.status != 0) {
      o.passed = false;
      o.detail += " exchange ended with " + std::to_string(ex.status);
    }
    return o;
  }

  // efax stores page N as rx.00N.
  static std::vector<std::string> Received(const std::string& dir, const Job& job) {
    std::vector<std::string> files;
    for (size_t i = 1; i <= job.pages->pages.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "rx.%03zu", i);
      if (corvane::test::efax::Exists(dir + "/" + name)) files.push_back(dir + "/" + name);
    }
    return files;
  }

  Outcome Fail(std::vector<Proc*> procs, const std::string& why) {
    WaitAll(procs, Clock::now());
    return {false, 0, "", why};
  }

  static std::vector<std::string> Got(const std::string& dir) { return {dir + "/got.tif"}; }

  // The files that arrived are known once both ends have ended.
  Outcome Finish(const Job& job, const std::string& dir, Clock::time_point start, Proc& tx, const char* txLog,
                 Proc& rx, const char* rxLog, bool efaxSent, const std::function<std::vector<std::string>()>& received) {
    Outcome o;
    const bool ended = WaitAll({&tx, &rx}, start + kLimit);
    o.seconds = std::chrono::duration<double>(std::max(tx.end, rx.end) - start).count();
    if (!ended) o.detail = "no end; ";
    if (tx.status != 0) o.detail += "sender " + std::to_string(tx.status) + ": " + Tail(dir + "/" + txLog) + "; ";
    if (rx.status != 0) o.detail += "receiver " + std::to_string(rx.status) + ": " + Tail(dir + "/" + rxLog) + "; ";
    o.passed = ended && tx.status == 0 && rx.status == 0;
    o.passed = Compare(job, dir, efaxSent, received(), o.detail) && o.passed;
    return o;
  }

  bool Compare(const Job& job, const std::string& dir, bool efaxSent, const std::vector<std::string>& received,
               std::string& detail) {
    std::vector<std::string> argv{self, "compare", job.pages->file};
    if (efaxSent) argv.push_back("--efax");
    argv.insert(argv.end(), received.begin(), received.end());
    Proc c{Start(argv, dir + "/compare.log")};
    WaitAll({&c}, Clock::now() + 2min);
    if (c.status != 0) detail += " " + Tail(dir + "/compare.log");
    return c.status == 0;
  }
};

// The pages: the demo's document, the eight ITU charts (fine), and ten
// A4 pages of text-like marks, standard and fine in turn.
bool Prepare(const std::string& tool, const std::string& work, std::vector<PageSet>& sets, std::string& why) {
  using corvane::test::RunCommand;
  // The demo keeps its files when asked to and says where.
  std::string demo;
  if (RunCommand("CORVANE_DEMO_KEEP=1 '" + tool + "' demo 2>&1", &demo) != 0) {
    why = "corvane demo failed:\n" + demo;
    return false;
  }
  const size_t kept = demo.rfind("files kept in ");
  if (kept == std::string::npos) {
    why = "corvane demo did not keep its files";
    return false;
  }
  const std::string demoDir = demo.substr(kept + 14, demo.find('\n', kept) - kept - 14);
  fs::copy_file(demoDir + "/document.tif", work + "/demo.tif", fs::copy_options::overwrite_existing);
  fs::remove_all(demoDir);
  sets.push_back({"demo", work + "/demo.tif", {}});

  const std::string fixtures = corvane::test::SharedFixtures();
  if (fixtures.empty()) {
    why = "the ITU charts are in the shared fixtures (CORVANE_SHARED_FIXTURES), which are not there";
    return false;
  }
  std::string charts;
  for (int i = 1; i <= 8; ++i) charts += " '" + fixtures + "/tiff/CCITT_" + std::to_string(i) + ".TIF'";
  if (RunCommand("tiffcp -c g3 -r 100000" + charts + " '" + work + "/itu.tif' 2>&1") != 0) {
    why = "tiffcp cannot make the ITU charts' file";
    return false;
  }
  sets.push_back({"itu", work + "/itu.tif", {}});

  std::vector<fx::PageSpec> mixed;
  for (int i = 0; i < 10; ++i) mixed.push_back(i % 2 ? fx::PageSpec{2200, true} : fx::PageSpec{1100, false});
  fx::WriteFaxFile(work + "/mixed10.tif", mixed);
  sets.push_back({"mixed10", work + "/mixed10.tif", {}});

  // efax reads one page a file, in a single strip.
  for (PageSet& s : sets) {
    const int count = int(fx::ReadPages(s.file).size());
    for (int i = 0; i < count; ++i) {
      const std::string page = work + "/" + s.name + "-" + std::to_string(i + 1) + ".tif";
      if (RunCommand("tiffcp -c g3 -r 100000 '" + s.file + "," + std::to_string(i) + "' '" + page + "' 2>&1") != 0) {
        why = "tiffcp cannot split " + s.file;
        return false;
      }
      s.pages.push_back(page);
    }
  }
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int RunDriver(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  Soak soak;
  soak.self = fs::canonical("/proc/self/exe").string();
  soak.tool = CORVANE_TOOL;
  soak.jobs = std::max(1u, std::min(8u, std::thread::hardware_concurrency() / 2));
  std::vector<std::string> pairings, pageNames{"demo", "itu", "mixed10"};
  std::vector<int> noise{0, -46, -40, -30};
  std::string work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--runs") soak.runs = std::max(1, std::atoi(val.c_str()));
    else if (opt == "--jobs") soak.jobs = std::max(1, std::atoi(val.c_str()));
    else if (opt == "--pairings") pairings = Split(val, ',');
    else if (opt == "--pages") pageNames = Split(val, ',');
    else if (opt == "--work") work = val;
    else if (opt == "--tool") soak.tool = val;
    else if (opt == "--loss") soak.loss = std::max(0, std::atoi(val.c_str()));
    else if (opt == "--noise") {
      noise.clear();
      for (const auto& n : Split(val, ',')) noise.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr, "fax_soak: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  for (const char* p : {"efax", "tiffcp"})
    if (!corvane::test::HaveProgram(p)) {
      std::fprintf(stderr, "fax_soak: %s is not installed (scripts/install-deps installs it)\n", p);
      return 1;
    }
  if (work.empty()) {
    char tmpl[] = "/tmp/fax-soak-XXXXXX";
    work = ::mkdtemp(tmpl);
  }
  fs::create_directories(work + "/runs");
  fs::create_directories(work + "/xdg");
  fs::permissions(work + "/xdg", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (work + "/xdg").c_str(), 1);
  soak.work = work;
  std::vector<PageSet> sets;
  std::string why;
  if (!Prepare(soak.tool, work, sets, why)) {
    std::fprintf(stderr, "fax_soak: %s\n", why.c_str());
    return 1;
  }
  std::vector<const PageSet*> chosen;
  for (const auto& s : sets)
    if (std::find(pageNames.begin(), pageNames.end(), s.name) != pageNames.end()) chosen.push_back(&s);
  std::vector<Job> queue;
  for (int run = 1; run <= soak.runs; ++run)
    for (const PageSet* s : chosen)
      for (const Pairing& p : kPairings) {
        if (!pairings.empty() && std::find(pairings.begin(), pairings.end(), p.name) == pairings.end()) continue;
        for (int n : noise)
          if (p.noisy || n == 0) queue.push_back({&p, s, n, run});
      }
  std::printf("fax soak: %zu sessions, %d at a time, in %s\n", queue.size(), soak.jobs, work.c_str());
  std::fflush(stdout);

  std::mutex mutex;
  std::map<std::string, std::vector<Outcome>> outcomes;  // by pairing/pages/noise
  std::vector<std::string> failures;
  std::atomic<size_t> next{0};
  size_t finished = 0;
  const auto begin = Clock::now();
  auto key = [](const Job& j) { return std::string(j.pairing->name) + "/" + j.pages->name + "/" + std::to_string(j.noise); };
  auto worker = [&] {
    for (size_t i; (i = next++) < queue.size();) {
      const Job& job = queue[i];
      const std::string dir = work + "/runs/" + std::string(job.pairing->name) + "-" + job.pages->name +
                              (job.noise ? std::to_string(job.noise) : "") + "-" + std::to_string(job.run);
      fs::create_directories(dir);
      Outcome o = soak.Run(job, dir);
      if (o.passed) fs::remove_all(dir);
      std::lock_guard lock(mutex);
      outcomes[key(job)].push_back(o);
      ++finished;
      std::printf("[%zu/%zu %.0f min] %s %s noise %d run %d: %s %.1f s %s%s\n", finished, queue.size(),
                  Since(begin) / 60, job.pairing->name, job.pages->name.c_str(), job.noise, job.run,
                  o.passed ? "passed" : "FAILED", o.seconds, o.rate.c_str(), o.passed ? "" : (" - " + o.detail).c_str());
      std::fflush(stdout);
      if (!o.passed)
        failures.push_back(key(job) + " run " + std::to_string(job.run) + ": " + o.detail + " (" + dir + ")");
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < soak.jobs; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();

  // The table: runs passed, the median time of the passed runs, and that
  // time beside efax -> efax on the same pages.
  std::printf("\n| pairing | noise |");
  for (const PageSet* s : chosen) std::printf(" %s |", s->name.c_str());
  std::printf("\n|---|---|");
  for (size_t i = 0; i < chosen.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const Pairing& p : kPairings)
    for (int n : noise) {
      if (!(p.noisy || n == 0)) continue;
      if (!outcomes.count(std::string(p.name) + "/" + chosen[0]->name + "/" + std::to_string(n))) continue;
      std::printf("| %s | %s |", p.title,
                  n ? (std::to_string(n) + " dBm0" + (soak.loss ? ", " + std::to_string(soak.loss) + " dB loss" : ""))
                          .c_str()
                    : "none");
      for (const PageSet* s : chosen) {
        const auto& runs = outcomes[std::string(p.name) + "/" + s->name + "/" + std::to_string(n)];
        std::vector<double> times;
        for (const auto& o : runs)
          if (o.passed) times.push_back(o.seconds);
        std::vector<double> base;
        for (const auto& o : outcomes[std::string("efax-efax/") + s->name + "/0"])
          if (o.passed) base.push_back(o.seconds);
        if (times.empty()) {
          std::printf(" 0/%zu |", runs.size());
          continue;
        }
        std::printf(" %zu/%zu, %.1f s", times.size(), runs.size(), Median(times));
        if (!base.empty()) std::printf(", %.2fx", Median(times) / Median(base));
        std::printf(" |");
      }
      std::printf("\n");
    }
  if (!failures.empty()) {
    std::printf("\nfailed runs:\n");
    for (const auto& f : failures) std::printf("- %s\n", f.c_str());
  }
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "session") return RunSession(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "compare") return RunCompare(argc, argv);
  return RunDriver(argc, argv);
}
