// Shared by the fax server tests: the tool run as a user runs it, and
// what its queue says.
#pragma once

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

}  // namespace corvane::test::server
