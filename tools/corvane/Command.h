// Subcommands of the corvane tool. Each lives in its own .cpp file and
// registers itself with a static CommandRegistration:
//
//   static CommandRegistration reg{{"term", "term --port PORT ...", "serial terminal", RunTerm}};
//
// run() gets the arguments after the subcommand name (argv[0] is the name).
#pragma once

#include <memory>
#include <string>
#include <vector>

class QCoreApplication;

namespace corvane::tool {

struct Command {
  std::string name;
  std::string usage;    // one or more lines shown by --help
  std::string summary;  // one line
  int (*run)(int argc, char** argv);
};

struct CommandRegistration {
  explicit CommandRegistration(Command command);
};

const std::vector<Command>& Commands();

// The Qt application a subcommand runs in: a GUI application on the
// offscreen platform unless a display is there or QT_QPA_PLATFORM says
// otherwise; `widgets` makes it a QApplication.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool widgets = false);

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
