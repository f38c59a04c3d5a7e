// corvane: the command-line tool built on the components.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace corvane::tool {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

int gVerbosity = 1;
ApplicationFactory gApplicationFactory = nullptr;
}  // namespace

MakeFaxFileFunction MakeFaxFile = nullptr;

namespace {

struct ExtraOptions {
  std::vector<Option> options;
  std::string logging;
};
std::map<std::string, ExtraOptions>& Extras() {
  static std::map<std::string, ExtraOptions> extras;
  return extras;
}
}  // namespace

CommandRegistration::CommandRegistration(Command command) {
  auto& r = Registry();
  auto pos = r.begin();
  while (pos != r.end() && pos->name < command.name) ++pos;
  r.insert(pos, std::move(command));
}

const std::vector<Command>& Commands() { return Registry(); }

OptionsRegistration::OptionsRegistration(const std::string& command, std::vector<Option> options,
                                         const std::string& logging) {
  ExtraOptions& e = Extras()[command];
  e.options.insert(e.options.end(), options.begin(), options.end());
  if (!logging.empty()) e.logging = logging;
}

std::vector<Option> OptionsOf(const Command& c) {
  std::vector<Option> all = c.options;
  if (auto it = Extras().find(c.name); it != Extras().end())
    all.insert(all.end(), it->second.options.begin(), it->second.options.end());
  return all;
}

std::string LoggingOf(const Command& c) {
  auto it = Extras().find(c.name);
  return it != Extras().end() && !it->second.logging.empty() ? it->second.logging : c.logging;
}

int Verbosity() { return gVerbosity; }

int ReportError(const std::string& Command, const std::string& Thing, int32_t Error, const std::string& Reason) {
  std::fprintf(stderr, "corvane %s: %s: error %d: %s%s\n", Command.c_str(), Thing.c_str(), Error,
               common::gfGetErrorMsg(Error).c_str(), Reason.empty() ? "" : (" (" + Reason + ")").c_str());
  return 1;
}

bool TakeFlag(int& argc, char** argv, const char* Short, const char* Long) {
  bool found = false;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const bool flag = (Short && !std::strcmp(argv[i], Short)) || (Long && !std::strcmp(argv[i], Long));
    found |= flag;
    if (!flag) argv[out++] = argv[i];
  }
  argv[out] = nullptr;
  argc = out;
  return found;
}

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool widgets) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt wants a private runtime folder; without one it warns on every run.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    std::string dir = "/tmp/corvane-runtime-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 0777) == 0700)
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  if (gApplicationFactory) return gApplicationFactory(argc, argv, widgets);
  return std::make_unique<QCoreApplication>(argc, argv);
}

void SetApplicationFactory(ApplicationFactory factory) { gApplicationFactory = factory; }

namespace {
// A module of commands, beside the tool in the build tree or in
// <libdir>/corvane when installed; false when it is in neither place, and
// with the reason on stderr when it is there but does not load.
bool LoadModule(const std::string& file) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
  dir = dir.substr(0, dir.rfind('/') + 1);
  for (const std::string& path : {dir + file, dir + CORVANE_COMMANDS_DIR_FROM_BIN + "/" + file}) {
    if (access(path.c_str(), F_OK) != 0) continue;
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return true;
    std::fprintf(stderr, "corvane: cannot load its commands: %s\n", dlerror());
    return false;
  }
  return false;
}
}  // namespace

bool LoadFullCommands() {
  // The fax commands check pages with the tiff command's code.
  static const bool loaded = LoadModule("corvane-tiff.so") && LoadModule("corvane-commands.so");
  if (!loaded) std::fprintf(stderr, "corvane: its commands are missing (corvane-commands.so)\n");
  return loaded;
}

Args::Args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      std::string name = a.substr(2), value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
        value = argv[++i];
      }
      options_.emplace_back(name, value);
    } else {
      positional_.push_back(a);
    }
  }
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  std::string v = fallback;
  for (const auto& [n, val] : options_)
    if (n == name) v = val;
  return v;
}

std::vector<std::string> Args::GetAll(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, val] : options_)
    if (n == name) out.push_back(val);
  return out;
}

bool Args::Has(const std::string& name) const {
  for (const auto& o : options_)
    if (o.first == name) return true;
  return false;
}

}  // namespace corvane::tool

int main(int argc, char** argv) {
  using namespace corvane::tool;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    LoadFullCommands();
    PrintToolHelp();
    return argc < 2 ? 2 : 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("%s\n", corvane::common::CVersion);
    return 0;
  }
  // Used by the build to make the man pages from the same text as --help.
  if (!std::strcmp(argv[1], "--write-man-pages") && argc == 3) return LoadFullCommands() && WriteManPages(argv[2]) ? 0 : 1;
  // The commands that draw nothing are in the tool itself; the others are
  // loaded when asked for.
  auto known = [&] {
    for (const Command& c : Commands())
      if (c.name == argv[1]) return true;
    return false;
  };
  // A command with a module of its own (corvane-tiff.so) loads just that.
  if (!known() && !(LoadModule(std::string("corvane-") + argv[1] + ".so") && known())) LoadFullCommands();
  for (const Command& c : Commands()) {
    if (c.name != argv[1]) continue;
    // The tool's own options, up to a "--" that ends the options.
    std::vector<char*> rest{argv[1]};
    bool options = true;
    for (int i = 2; i < argc; ++i) {
      std::string_view a = argv[i];
      if (options && a == "--") options = false;
      if (options && (a == "--help" || a == "-h")) {
        PrintCommandHelp(c);
        return 0;
      }
      if (options && a == "--version") {
        std::printf("%s\n", corvane::common::CVersion);
        return 0;
      }
      if (options && (a == "-q" || a == "--quiet")) gVerbosity = 0;
      else if (options && (a == "-v" || a == "--verbose")) gVerbosity = 2;
      else rest.push_back(argv[i]);
    }
    if (gVerbosity == 2) QLoggingCategory::setFilterRules(QString::fromStdString(LoggingOf(c) + "*.debug=true"));
    rest.push_back(nullptr);
    return c.run(int(rest.size()) - 1, rest.data());
  }
  std::fprintf(stderr, "corvane: unknown command '%s' (see corvane --help)\n", argv[1]);
  return 2;
}
