#include "ServerFixture.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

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

pid_t SpawnWith(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A name given replaces the one inherited (getenv takes the first).
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& v : env) replaced |= entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string ModemRegistry(const std::string& dir, const std::vector<std::string>& ports) {
  const std::string file = dir + "/registry.ini";
  std::ofstream out(file);
  out << "[hkey_local_machine]\n__key__=1\nsoftware\\__key__=1\nsoftware\\corvane\\__key__=1\n"
         "software\\corvane\\modems\\__key__=1\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string key = "software\\corvane\\modems\\" + std::to_string(i + 1) + "\\";
    out << key << "__key__=1\n" << key << "port=" << ports[i] << "\n";
  }
  return file;
}

std::string ExchangeRegistry(const std::string& dir, int count, int first) {
  const std::string file = dir + "/registry.ini";
  std::ofstream out(file);
  out << "[hkey_local_machine]\n__key__=1\nsoftware\\__key__=1\nsoftware\\corvane\\__key__=1\n"
         "software\\corvane\\exchange\\__key__=1\n";
  for (int i = 0; i < count; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "software\\corvane\\exchange\\%03d\\", i);  // the lines in key order
    out << key << "__key__=1\n" << key << "number=" << first + i << "\n" << key << "name=Line " << first + i << "\n";
  }
  return file;
}

size_t Count(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace corvane::test::server
