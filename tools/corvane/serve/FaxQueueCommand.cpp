// corvane fax queue add | list | show | cancel: the queue of the fax server
// as its user sees it.
#include "Command.h"
#include "FaxServe.h"
#include "FaxStore.h"

#include <corvane/fax/UnitZtFax.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::tool::serve {

const char* const kQueueUsage =
    "fax queue add FILE.tif --to NUMBER [--first N] [--last N] [--id TEXT] [--attempts N] [--retry-delay S] "
    "[--db URL]\n"
    "fax queue list [--state STATE] [--db URL]\n"
    "fax queue show ID [--db URL]\n"
    "fax queue cancel ID [--db URL]\n"
    "fax received [--db URL]";

std::string DefaultDbUrl() {
  if (const char* env = std::getenv("CORVANE_FAX_DB"); env && *env) return env;
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.local/share";
  else
    base = "/tmp";
  std::error_code ec;
  std::filesystem::create_directories(base + "/corvane", ec);
  return "sqlite:" + base + "/corvane/fax.db";
}

std::unique_ptr<FaxStore> OpenStore(const Args& args, const char* command) {
  std::string error;
  auto store = FaxStore::Open(args.Has("db") ? args.Get("db") : DefaultDbUrl(), &error);
  if (!store) std::fprintf(stderr, "corvane fax %s: %s\n", command, error.c_str());
  return store;
}

bool ParseWhole(const std::string& text, long min, long* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < min) return false;
  *value = v;
  return true;
}

bool ParseSeconds(const std::string& text, double* value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !(v >= 0) || v > 1e9) return false;
  *value = v;
  return true;
}

std::string CleanNumber(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == ',' || (c == '+' && out.empty()))
      out += c;
    else if (c != ' ' && c != '-')
      return "";
  }
  return out.find_first_of("0123456789") == std::string::npos ? "" : out;
}

namespace {

int Usage() {
  std::string text = kQueueUsage;
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 16) text.replace(at, 1, "\n       corvane ");
  std::fprintf(stderr, "usage: corvane %s\n", text.c_str());
  return 2;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "corvane fax queue: %s\n", text.c_str());
  return 1;
}

int Bad(const std::string& text) {
  std::fprintf(stderr, "corvane fax queue: %s\n", text.c_str());
  return 2;
}

std::string Pages(const FaxJob& j) {
  if (j.firstPage == 1 && j.lastPage < 0) return "all";
  return std::to_string(j.firstPage) + "-" + (j.lastPage < 0 ? "" : std::to_string(j.lastPage));
}

int Add(FaxStore& store, const Args& args, const std::string& file) {
  FaxJob job;
  job.number = CleanNumber(args.Get("to"));
  if (!args.Has("to")) return Bad("--to NUMBER is missing");
  if (job.number.empty()) return Bad("--to wants a telephone number (digits, *, #, a leading +), not \"" +
                                     args.Get("to") + "\"");
  long first = 1, last = -1, attempts = 3;
  double delay = 60;
  if (args.Has("first") && !ParseWhole(args.Get("first"), 1, &first))
    return Bad("--first needs a whole number of at least 1");
  if (args.Has("last") && !ParseWhole(args.Get("last"), 1, &last)) return Bad("--last needs a whole number of at least 1");
  if (last != -1 && last < first) return Bad("--last is below --first");
  if (args.Has("attempts") && !ParseWhole(args.Get("attempts"), 1, &attempts))
    return Bad("--attempts needs a whole number of at least 1");
  if (args.Has("retry-delay") && !ParseSeconds(args.Get("retry-delay"), &delay))
    return Bad("--retry-delay needs a number of seconds");
  job.faxId = args.Get("id");
  if (job.faxId.size() > 20) return Bad("--id has at most 20 characters");
  std::error_code ec;
  job.file = std::filesystem::absolute(file, ec).lexically_normal().string();
  job.firstPage = first;
  job.lastPage = last;
  job.maxAttempts = attempts;
  job.retryDelayMs = int64_t(delay * 1000);
  // A file that cannot be sent is refused now, not at the first attempt.
  if (int32_t e = fax::ZtFax::CheckFile(job.file, uint32_t(first), int32_t(last)))
    return Fail(file + ": error " + std::to_string(e) + " " + common::gfGetErrorMsg(e));
  // The document goes into the queue with the job, so that any node can
  // send it, on whatever machine, and later changes to the file do not
  // change what is sent.
  std::ifstream in(job.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return Fail(file + ": cannot be read");
  job.document = std::move(bytes);
  const int64_t id = store.Add(job);
  if (!id) return Fail(store.Error());
  std::printf("job %lld queued: %s to %s\n", static_cast<long long>(id), job.file.c_str(), job.number.c_str());
  return 0;
}

int List(FaxStore& store, const Args& args) {
  const std::string state = args.Get("state");
  static const char* const kStates[] = {"", "queued", "sending", "done", "failed", "cancelled"};
  if (std::find(std::begin(kStates), std::end(kStates), state) == std::end(kStates))
    return Bad("--state is one of queued, sending, done, failed, cancelled");
  const auto jobs = store.Jobs(state);
  if (!store.Error().empty()) return Fail(store.Error());
  std::printf("%6s  %-9s  %-16s  %5s  %-7s  %-19s  %s\n", "ID", "STATE", "TO", "TRIES", "PAGES", "UPDATED", "FILE");
  for (const FaxJob& j : jobs)
    std::printf("%6lld  %-9s  %-16s  %2lld/%-2lld  %-7s  %-19s  %s\n", static_cast<long long>(j.id), j.state.c_str(),
                j.number.c_str(), static_cast<long long>(j.attempts), static_cast<long long>(j.maxAttempts),
                Pages(j).c_str(), FormatTime(j.updated).c_str(), j.file.c_str());
  return 0;
}

int Show(FaxStore& store, int64_t id) {
  auto job = store.Job(id);
  if (!job) return Fail(store.Error());
  const FaxJob& j = *job;
  std::printf("job %lld\n", static_cast<long long>(j.id));
  std::printf("  state:     %s\n", j.state.c_str());
  std::printf("  file:      %s (pages %s)\n", j.file.c_str(), Pages(j).c_str());
  if (j.stored)
    std::printf("  document:  stored with the job (%lld bytes)\n", static_cast<long long>(j.stored));
  else
    std::printf("  document:  read from the file at each attempt\n");
  std::printf("  to:        %s\n", j.number.c_str());
  if (!j.faxId.empty()) std::printf("  fax id:    %s\n", j.faxId.c_str());
  std::printf("  attempts:  %lld of %lld\n", static_cast<long long>(j.attempts), static_cast<long long>(j.maxAttempts));
  if (j.state == "queued") std::printf("  next try:  %s\n", FormatTime(j.nextTry).c_str());
  if (!j.node.empty())
    std::printf("  node:      %s line %lld\n", j.node.c_str(), static_cast<long long>(j.line));
  if (j.pages || !j.rate.empty())
    std::printf("  sent:      %lld page%s at %s bit/s\n", static_cast<long long>(j.pages), j.pages == 1 ? "" : "s",
                j.rate.empty() ? "?" : j.rate.c_str());
  if (j.error) std::printf("  error:     %lld %s\n", static_cast<long long>(j.error), j.errorText.c_str());
  std::printf("  created:   %s\n  updated:   %s\nevents:\n", FormatTime(j.created).c_str(), FormatTime(j.updated).c_str());
  for (const FaxJobEvent& e : store.Events(id))
    std::printf("  %s  %-9s  %s\n", FormatTime(e.at).c_str(), e.state.c_str(), e.text.c_str());
  return 0;
}

int ListReceived(FaxStore& store) {
  const auto faxes = store.Received();
  if (!store.Error().empty()) return Fail(store.Error());
  std::printf("%6s  %-9s  %-14s  %-20s  %5s  %5s  %-19s  %s\n", "ID", "STATUS", "NODE/LINE", "FROM", "PAGES", "RATE",
              "STARTED", "FILE");
  for (const ReceivedFax& f : faxes) {
    const std::string where = f.node + "/" + std::to_string(f.line);
    std::printf("%6lld  %-9s  %-14s  %-20s  %5lld  %5s  %-19s  %s%s\n", static_cast<long long>(f.id), f.status.c_str(),
                where.c_str(), f.remoteId.empty() ? "-" : f.remoteId.c_str(), static_cast<long long>(f.pages),
                f.rate.empty() ? "-" : f.rate.c_str(), FormatTime(f.started).c_str(), f.file.empty() ? "-" : f.file.c_str(),
                f.result ? (" (error " + std::to_string(f.result) + " " + f.resultText + ")").c_str() : "");
  }
  return 0;
}

}  // namespace

int RunFaxReceived(int argc, char** argv) {
  Args args(argc, argv);
  if (args.Positional().size() != 1) return Usage();
  auto store = OpenStore(args, "received");
  return store ? ListReceived(*store) : 1;
}

int RunFaxQueue(int argc, char** argv) {
  Args args(argc, argv);
  const auto& pos = args.Positional();  // "queue", the action, its argument
  if (pos.size() < 2) return Usage();
  const std::string& action = pos[1];
  const bool withArg = action == "add" || action == "show" || action == "cancel";
  if ((action != "list" && !withArg) || pos.size() != (withArg ? 3u : 2u)) return Usage();
  long id = 0;
  if ((action == "show" || action == "cancel") && !ParseWhole(pos[2], 1, &id))
    return Bad("a job is given by its number, not \"" + pos[2] + "\"");
  auto store = OpenStore(args, "queue");
  if (!store) return 1;
  if (action == "add") return Add(*store, args, pos[2]);
  if (action == "list") return List(*store, args);
  if (action == "show") return Show(*store, id);
  if (!store->Cancel(id)) return Fail(store->Error());
  std::printf("job %ld cancelled\n", id);
  return 0;
}

}  // namespace corvane::tool::serve
