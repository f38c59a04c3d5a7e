// --help and the man pages of the tool, both made from the commands' own
// usage and option texts, so that the two never tell different stories.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvane::tool {

namespace {

const std::vector<Option>& CommonOptions() {
  static const std::vector<Option> options{
      {"-h, --help", "Show this help and exit."},
      {"--version", "Show the version and exit."},
      {"-q, --quiet", "Say nothing on stderr but errors (no progress, no events)."},
      {"-v, --verbose", "Also trace the components at work (their logging categories, on stderr)."},
  };
  return options;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Words of text in lines of at most width characters.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  for (std::string word; in >> word;) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

void PrintOptions(const std::vector<Option>& options) {
  constexpr size_t kColumn = 26;
  for (const Option& o : options) {
    auto text = Wrap(o.text, 78 - kColumn);
    if (o.names.size() + 2 >= kColumn) {
      std::printf("  %s\n", o.names.c_str());
      for (const auto& l : text) std::printf("%*s%s\n", int(kColumn), "", l.c_str());
      continue;
    }
    for (size_t i = 0; i < text.size() || i == 0; ++i)
      std::printf("  %-*s%s\n", int(kColumn - 2), i == 0 ? o.names.c_str() : "", i < text.size() ? text[i].c_str() : "");
  }
}

// Text for troff: backslashes and minus signs escaped, no line taken for a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

void ManHeader(std::ostream& out, const std::string& title, const std::string& name, const std::string& summary) {
  out << ".TH " << title << " 1 \"\" \"Corvane " << common::CVersion << "\" \"Corvane\"\n"
      << ".SH NAME\n" << Roff(name) << " \\- " << Roff(summary) << "\n";
}

void ManOptions(std::ostream& out, const std::vector<Option>& options) {
  for (const Option& o : options) out << ".TP\n.B " << Roff(o.names) << "\n" << Roff(o.text) << "\n";
}

}  // namespace

void PrintToolHelp() {
  std::printf("corvane %s - serial, telephony, fax, ZModem, compression and fax image tools\n\n", common::CVersion);
  std::printf("usage: corvane [--help] [--version] COMMAND [-q|-v] [ARGS...]\n\ncommands:\n");
  for (const Command& c : Commands()) std::printf("  %-12s %s\n", c.name.c_str(), c.summary.c_str());
  std::printf("\n'corvane COMMAND --help' shows the arguments of a command, 'man corvane-COMMAND' the same.\n");
}

void PrintCommandHelp(const Command& c) {
  auto usage = Lines(c.usage);
  for (size_t i = 0; i < usage.size(); ++i)
    std::printf("%s%s\n", i == 0 ? "usage: corvane " : (usage[i].rfind("  ", 0) == 0 ? "" : "       corvane "),
                usage[i].c_str());
  std::printf("\n%s\n", c.summary.c_str());
  if (const auto options = OptionsOf(c); !options.empty()) {
    std::printf("\noptions:\n");
    PrintOptions(options);
  }
  std::printf("\ncommon options:\n");
  PrintOptions(CommonOptions());
}

bool WriteManPages(const std::string& dir) {
  {
    std::ofstream out(dir + "/corvane.1");
    ManHeader(out, "CORVANE", "corvane", "serial, telephony, fax, ZModem, compression and fax image tools");
    out << ".SH SYNOPSIS\n.B corvane\nCOMMAND [\\-q|\\-v] [ARGS...]\n"
        << ".SH DESCRIPTION\nThe command\\-line tool of the Corvane components. Each command has a page of its own, "
           "corvane\\-COMMAND(1).\nErrors are printed as \\fBcorvane COMMAND: THING: error N: TEXT\\fR on stderr.\n"
        << ".SH COMMANDS\n";
    for (const Command& c : Commands()) out << ".TP\n.B " << Roff(c.name) << "\n" << Roff(c.summary) << "\n";
    out << ".SH OPTIONS\n";
    ManOptions(out, CommonOptions());
    out << ".SH SEE ALSO\n";
    for (size_t i = 0; i < Commands().size(); ++i)
      out << (i ? ",\n" : "") << ".BR corvane\\-" << Roff(Commands()[i].name) << " (1)";
    out << "\n";
    if (!out) return false;
  }
  for (const Command& c : Commands()) {
    std::ofstream out(dir + "/corvane-" + c.name + ".1");
    std::string title = "CORVANE-";
    for (char ch : c.name) title += char(std::toupper(static_cast<unsigned char>(ch)));
    ManHeader(out, title, "corvane-" + c.name, c.summary);
    out << ".SH SYNOPSIS\n.nf\n";
    for (const auto& line : Lines(c.usage)) out << (line.rfind("  ", 0) == 0 ? "" : "corvane ") << Roff(line) << "\n";
    out << ".fi\n";
    if (const auto options = OptionsOf(c); !options.empty()) {
      out << ".SH OPTIONS\n";
      ManOptions(out, options);
    }
    out << ".SH COMMON OPTIONS\n";
    ManOptions(out, CommonOptions());
    out << ".SH SEE ALSO\n.BR corvane (1)\n";
    if (!out) return false;
  }
  return true;
}

}  // namespace corvane::tool
