// corvane compress | expand | info: the compressor of ZtFile on files.
//
// A password comes from a file (--password-file F, its first line) or from
// a prompt on the terminal without echo (--password-prompt); it is never
// taken from the command line, where other users could read it.
//
// Ctrl-C or SIGTERM stop the operation at its next progress point: the
// component then leaves every existing file as it was and no temporary
// file, and the tool says so and exits with 128 + the signal's number. A
// second signal ends the tool at once (the new content, still unnamed,
// goes with the process).
#include "Command.h"

#include <corvane/transfer/UnitZtFile.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

namespace corvane::tool {
namespace {

using transfer::ZtFile;

// The subcommand running (compress, expand or info), for its messages.
std::string gCommand = "compress";
// With -c (--stdout): the scratch folder the file is written into before it
// is copied to the standard output; it takes the place of --dest.
std::string gStdoutDir;

std::string Dest(const Args& args) { return gStdoutDir.empty() ? args.Get("dest") : gStdoutDir; }

int Fail(const std::string& text) {
  std::fprintf(stderr, "corvane %s: %s\n", gCommand.c_str(), text.c_str());
  return 1;
}

// A --tag that is not a 32-bit number; never a number of the component.
constexpr int32_t kBadTag = INT32_MIN;
// A --name that is not a plain file name: it could lead out of the folder.
constexpr int32_t kBadName = INT32_MIN + 1;

int FailWith(int32_t error, const std::string& file, bool havePassword) {
  if (error == kBadTag) return Fail("--tag needs a 32-bit number");
  if (error == kBadName) return Fail("--name takes a file name without a folder (the folder is --dest)");
  // Without a password, 652 means the container is protected (or its check
  // value is damaged): say what is missing rather than that it is wrong.
  if (error == errCompressPassword && !havePassword)
    return Fail(file + ": error 652: a password is needed: the container is protected "
                "(give --password-file F or --password-prompt)");
  return Fail(file + ": error " + std::to_string(error) + ": " + common::gfGetErrorMsg(error));
}

std::atomic<int> gSignal{0};
void OnSignal(int Signal) { gSignal = Signal; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESETHAND;  // the second one ends the tool
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Interrupted() {
  const int signal = gSignal;
  std::fprintf(stderr, "\ncorvane %s: interrupted by SIG%s: stopped, existing files are as they were\n",
               gCommand.c_str(), sigabbrev_np(signal));
  return 128 + signal;
}

// Reads one line from the terminal with echo switched off.
std::optional<std::string> Prompt(const char* question) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return std::nullopt;
  const int fd = fileno(tty);
  termios saved{};
  const bool isTerminal = tcgetattr(fd, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(question, tty);
  std::fflush(tty);
  std::string line;
  for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) line += static_cast<char>(c);
  if (isTerminal) tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputs("\n", tty);
  std::fclose(tty);
  return line;
}

// The password the options ask for: none, from a file, or from the prompt
// (twice when a new container is made). Error text in `error`.
std::optional<std::string> Password(const Args& args, bool confirm, std::string& error) {
  if (args.Has("password")) {
    error = "a password is not taken on the command line: use --password-file or --password-prompt";
    return std::nullopt;
  }
  std::string password;
  if (args.Has("password-file")) {
    std::ifstream in(args.Get("password-file"), std::ios::binary);
    if (!in) {
      error = "cannot read the password file " + args.Get("password-file");
      return std::nullopt;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else if (args.Has("password-prompt")) {
    auto first = Prompt("Password: ");
    if (!first) {
      error = "no terminal to ask for the password";
      return std::nullopt;
    }
    if (confirm && Prompt("Password again: ") != first) {
      error = "the passwords differ";
      return std::nullopt;
    }
    password = *first;
  } else {
    return std::string();
  }
  if (password.empty()) {
    error = "the password is empty";
    return std::nullopt;
  }
  return password;
}

// The file argument; a value that followed the prompt flag counts too.
std::string FileArgument(const Args& args) {
  if (!args.Positional().empty()) return args.Positional().front();
  return args.Get("password-prompt");
}

// A progress bar on stderr when it is a terminal (not with -q).
// A bar on stderr when it is a terminal (not with -q), with the rate in
// bytes of FILE read a second and the time left.
void ShowProgress(ZtFile& file, const std::string& path) {
  if (!isatty(STDERR_FILENO) || Verbosity() == 0) return;
  struct stat st {};
  const double bytes = ::stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
  const auto start = std::chrono::steady_clock::now();
  file.OnFileCompProgress = [bytes, start](platform::vcl::TObject*, transfer::TFileCompOperation op, uint32_t percent) {
    const int filled = static_cast<int>(percent / 5);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string rate;
    if (secs > 0.2 && percent > 0) {
      char text[64];
      const double left = secs * (100 - percent) / percent;
      std::snprintf(text, sizeof text, " %6.1f MB/s %2d:%02d left", bytes * percent / 100 / secs / 1e6, int(left) / 60,
                    int(left) % 60);
      rate = text;
    }
    std::fprintf(stderr, "\r%s [%s%s] %3u%%%s", op == transfer::coCompressing ? "compressing" : "expanding  ",
                 std::string(filled, '#').c_str(), std::string(20 - filled, ' ').c_str(), percent, rate.c_str());
    if (percent == 100) std::fputs("\n", stderr);
    std::fflush(stderr);
  };
}

// The file an operation would write, for the check before replacing one:
// "" when it writes none (info), else the name; 0 or the error finding it.
using TTarget = std::function<int32_t(const Args&, ZtFile&, const std::string&, std::string&)>;

// Runs one operation of the component on the FILE argument, with the
// password the options give; Operation returns 0 or an error number. A file
// that is there already is replaced only with -f (--force).
int RunOperation(int argc, char** argv, bool confirm, const TTarget& Target,
                 const std::function<int32_t(const Args&, ZtFile&, const std::string&)>& Operation) {
  gCommand = argv[0];
  const bool force = TakeFlag(argc, argv, "-f", "--force");
  const bool toStdout = TakeFlag(argc, argv, "-c", "--stdout");
  QTemporaryDir scratch;
  if (toStdout) {
    if (!scratch.isValid()) return Fail("-c: no temporary folder");
    gStdoutDir = scratch.path().toStdString();
  }
  auto app = MakeApplication(argc, argv);
  Args args(argc, argv);
  const std::string path = FileArgument(args);
  if (path.empty()) return Fail("a FILE is needed (see corvane --help)");
  CatchStopSignals();
  std::string error;
  auto password = Password(args, confirm, error);
  if (gSignal) return Interrupted();
  if (!password) return Fail(error);
  ZtFile file;
  file.Compress().SetPassword(*password);
  std::string target;
  if (int32_t e = Target ? Target(args, file, path, target) : 0) return FailWith(e, path, !password->empty());
  if (!force && !target.empty() && ::access(target.c_str(), F_OK) == 0)
    return Fail(target + ": already there (-f replaces it)");
  ShowProgress(file, path);
  // The handler only notes the signal; the stop is asked for here, on the
  // component's thread, and seen at its next progress point.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&file] {
    if (gSignal) file.FileCompStop();
  });
  watch.start(20);
  const int32_t e = Operation(args, file, path);
  if (gSignal && e == errCompressAborted) return Interrupted();
  if (e) return FailWith(e, path, !password->empty());
  if (toStdout && !target.empty()) {
    FILE* in = std::fopen(target.c_str(), "rb");
    char chunk[65536];
    bool ok = in != nullptr;
    for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) ok = std::fwrite(chunk, 1, n, stdout) == n;
    if (in) std::fclose(in);
    if (!ok || std::fflush(stdout) != 0) return Fail("-: cannot write the standard output");
  }
  return 0;
}

int RunCompress(int argc, char** argv) {
  auto target = [](const Args& args, ZtFile& file, const std::string& path, std::string& name) {
    name = file.FileCompCompressedName(path, Dest(args));
    return int32_t(0);
  };
  return RunOperation(argc, argv, true, target, [](const Args& args, ZtFile& file, const std::string& path) {
    const std::string text = args.Get("tag", "0");
    char* end = nullptr;
    const long long tag = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end || tag < INT32_MIN || tag > INT32_MAX) return kBadTag;
    return file.FileCompCompress(path, static_cast<int32_t>(tag), Dest(args));
  });
}

int RunExpand(int argc, char** argv) {
  auto target = [](const Args& args, ZtFile& file, const std::string& path, std::string& name) {
    const std::string given = args.Get("name");
    if (given.find('/') != std::string::npos || given == "." || given == "..") return kBadName;
    return file.FileCompExpandedName(path, Dest(args), given, name);
  };
  return RunOperation(argc, argv, false, target, [](const Args& args, ZtFile& file, const std::string& path) {
    const std::string name = args.Get("name");
    if (name.find('/') != std::string::npos || name == "." || name == "..") return kBadName;
    return file.FileCompExpand(path, Dest(args), name);
  });
}

int RunInfo(int argc, char** argv) {
  return RunOperation(argc, argv, false, nullptr, [](const Args&, ZtFile& file, const std::string& path) {
    std::string name;
    int32_t tag = 0, size = 0;
    const int32_t e = file.FileCompGetInfo(path, name, tag, size);
    if (e == 0) std::printf("name: %s\ntag: %d\nsize: %d\n", name.c_str(), tag, size);
    return e;
  });
}

const std::vector<Option> kPasswordOptions{
    {"--password-file F", "The password is the first line of file F (a protected container)."},
    {"--password-prompt", "Ask for the password on the terminal, without echo (twice for a new container)."},
};

std::vector<Option> With(std::vector<Option> options, const std::vector<Option>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

CommandRegistration regCompress{
    {"compress", "compress FILE [--tag N] [--dest DIR | -c] [-f] [--password-file F | --password-prompt]",
     "pack FILE into a container (FILE.BKP)", RunCompress,
     With({{"--tag N", "A 32-bit number stored with the file (default 0; 0x.. for hexadecimal)."},
           {"--dest DIR", "Write the container into DIR (default: FILE's folder)."},
           {"-c, --stdout", "Write the container to the standard output instead (the name it stores is FILE's)."},
           {"-f, --force", "Replace a container that is there already (it is replaced only by a complete new one)."}},
          kPasswordOptions),
     "corvane"}};
CommandRegistration regExpand{
    {"expand", "expand FILE [--dest DIR | -c] [--name NAME] [-f] [--password-file F | --password-prompt]",
     "restore the file a container holds", RunExpand,
     With({{"--dest DIR", "Write the file into DIR (default: the container's folder)."},
           {"-c, --stdout", "Write the file to the standard output instead."},
           {"--name NAME", "Write it as NAME (a file name in DIR, no folder) instead of its stored name."},
           {"-f, --force", "Replace a file that is there already (only by a complete new one)."}},
          kPasswordOptions),
     "corvane"}};
CommandRegistration regInfo{{"info", "info FILE [--password-file F | --password-prompt]",
                             "show the stored name, tag and size of a container", RunInfo, kPasswordOptions,
                             "corvane"}};

}  // namespace
}  // namespace corvane::tool
