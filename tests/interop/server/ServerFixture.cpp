#include "ServerFixture.h"

#include "TestSupport.h"

namespace corvane::test::server {

namespace {
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

int Tool(const std::vector<std::string>& args, std::string* out) {
  std::string cmd = CORVANE_TOOL;
  for (const std::string& a : args) cmd += " " + Quote(a);
  return RunCommand(cmd + " 2>&1", out);
}

std::string Show(const std::string& db, int id) {
  std::string out;
  Tool({"fax", "queue", "show", std::to_string(id), "--db", db}, &out);
  return out;
}

std::string ShowField(const std::string& db, int id, const std::string& name) {
  const std::string out = Show(db, id), key = "  " + name + ":";
  const auto at = out.find(key);
  if (at == std::string::npos) return "";
  auto start = out.find_first_not_of(' ', at + key.size());
  return out.substr(start, out.find('\n', start) - start);
}

}  // namespace corvane::test::server
