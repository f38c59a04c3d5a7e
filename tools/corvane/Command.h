// Subcommands of the corvane tool. Each lives in its own .cpp file and
// registers itself with a static CommandRegistration:
//
//   static CommandRegistration reg{{"term", "term --port PORT ...", "serial terminal", RunTerm}};
//
// run() gets the arguments after the subcommand name (argv[0] is the name).
// `options` describe every option for --help and the man pages (both are
// made from this one text); -h/--help, --version, -q/--quiet and -v/--verbose
// are the tool's own and are handled before run() is called.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCoreApplication;

namespace corvane::tiff {
struct TFaxPageOptions;
}

namespace corvane::tool {

struct Option {
  std::string names;  // "--tag N", "-f, --force"
  std::string text;   // what it does, one sentence or two
};

struct Command {
  std::string name;
  std::string usage;    // one or more lines shown by --help
  std::string summary;  // one line
  int (*run)(int argc, char** argv);
  std::vector<Option> options = {};
  // Logging categories that -v turns on: a prefix of their names.
  std::string logging = "corvane";
};

// Takes the flag (either spelling) out of argv wherever it stands, before
// Args reads the rest (Args would take the argument after a flag as its
// value); true when it was there.
bool TakeFlag(int& argc, char** argv, const char* Short, const char* Long);

// How much a subcommand says on stderr: 0 with -q (errors only), 1 by
// default, 2 with -v (the components' tracing too).
int Verbosity();

// The tool's one error form on stderr, "corvane COMMAND: THING: error N:
// TEXT (REASON)" (no parentheses without a reason); returns 1, the exit
// status of a failure.
int ReportError(const std::string& Command, const std::string& Thing, int32_t Error, const std::string& Reason = "");

// Why pages First..Last of a TIFF file fail the fax check, in words with
// the page ("page 2: compression is LZW; ..."); "" when they pass or the
// file cannot be read (Tiff.cpp).
std::string FaxCheckProblem(const std::string& File, uint32_t First, int32_t Last);

// fax make and tiff make (one command, two names): pictures to a fax TIFF
// file; argv[0] is "fax" or "tiff", argv[1] "make" (Tiff.cpp).
int RunMakeFaxPages(int argc, char** argv);

// Help and man pages (Help.cpp).
void PrintCommandHelp(const Command& c);
void PrintToolHelp();
// Writes corvane.1 and corvane-COMMAND.1 into dir; false when it cannot.
bool WriteManPages(const std::string& dir);

struct CommandRegistration {
  explicit CommandRegistration(Command command);
};

const std::vector<Command>& Commands();

// Option texts for a command registered elsewhere (a file whose command
// others work on keeps its registration as it is).
struct OptionsRegistration {
  OptionsRegistration(const std::string& command, std::vector<Option> options, const std::string& logging = "");
};
// The command's options, its own and those registered for it.
std::vector<Option> OptionsOf(const Command& c);
std::string LoggingOf(const Command& c);

// The Qt application a subcommand runs in: a GUI application on the
// offscreen platform unless a display is there or QT_QPA_PLATFORM says
// otherwise; `widgets` makes it a QApplication. The commands built into the
// tool itself (those that draw nothing) get a QCoreApplication.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool widgets = false);

// The tool is two parts: the commands that need only the core library
// (libcorvane_core) are in the program, the others (pictures, printing,
// phone lines, sound, the fax server) in a module beside it, loaded by
// LoadFullCommands when one of them is asked for or all are listed; false,
// with the reason on stderr, when it cannot be loaded. The module sets the
// application factory (QGuiApplication, QApplication) when it loads.
bool LoadFullCommands();
using ApplicationFactory = std::unique_ptr<QCoreApplication> (*)(int& argc, char** argv, bool widgets);
void SetApplicationFactory(ApplicationFactory factory);
// tiff make's picture reader (tiff::gfMakeFaxFile), set by the module.
using MakeFaxFileFunction = int32_t (*)(const std::vector<std::string>& Inputs, const std::string& Output,
                                        const tiff::TFaxPageOptions& Options, std::string& Failed, std::string& Why,
                                        int32_t& Pages);
extern MakeFaxFileFunction MakeFaxFile;

// Argument helpers: "--name value" pairs and flags.
class Args {
 public:
  Args(int argc, char** argv);
  // The value after --name (the last one wins), or fallback.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> GetAll(const std::string& name) const;
  bool Has(const std::string& name) const;
  // Arguments that are neither options nor their values.
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
};

}  // namespace corvane::tool
