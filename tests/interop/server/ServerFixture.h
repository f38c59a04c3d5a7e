// Shared by the fax server tests: the tool run as a user runs it, and
// what its queue says.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvane::test::server {

// Runs `corvane ARGS` (each argument quoted for the shell) with stderr in
// the output; the exit status.
int Tool(const std::vector<std::string>& args, std::string* out);
// The field "NAME: value" of `fax queue show ID` (the first one), "" when absent.
std::string ShowField(const std::string& db, int id, const std::string& name);
// The text of `fax queue show ID`.
std::string Show(const std::string& db, int id);

// Starts a program with its output (both streams) in log and NAME=VALUE
// strings added to its environment; -1 when it cannot be started.
pid_t SpawnWith(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env);
// Waits until pred() or the time is up, without the event loop.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// The registry (dir/registry.ini) of a program whose lines after the
// exchange's (2, 3, ...) are AT modems on these ports.
std::string ModemRegistry(const std::string& dir, const std::vector<std::string>& ports);
// The registry (dir/registry.ini) of a program whose exchange has `count`
// lines, numbered from `first` on.
std::string ExchangeRegistry(const std::string& dir, int count, int first);
// Occurrences of text in s.
size_t Count(const std::string& s, const std::string& text);

}  // namespace corvane::test::server
