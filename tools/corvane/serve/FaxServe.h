// corvane fax serve | queue | status: the fax server of the tool and the
// user's view of its queue. `fax` (Fax.cpp) hands these subcommands over;
// argv[0] is "fax", the next argument the subcommand.
#pragma once

#include "Command.h"
#include "FaxStore.h"

#include <memory>
#include <string>

namespace corvane::tool::serve {

// `fax serve`, `fax queue`, `fax received`, `fax status`: the subcommands
// of `fax` that live here, their usage lines, and their entry.
bool IsServerCommand(const std::string& name);
std::string ServerUsage();
int RunServerCommand(int argc, char** argv);

extern const char* const kServeUsage;
extern const char* const kQueueUsage;
extern const char* const kStatusUsage;

// How often a server reports its lines; `fax status` calls a line whose
// report is three times as old silent (its node is gone).
constexpr int kHeartbeatMs = 2000;

int RunFaxServe(int argc, char** argv);
int RunFaxQueue(int argc, char** argv);
int RunFaxReceived(int argc, char** argv);
int RunFaxStatus(int argc, char** argv);

// The database when --db is not given: $CORVANE_FAX_DB, else
// ~/.local/share/corvane/fax.db (its folder made when missing).
std::string DefaultDbUrl();
// The store that --db (or the default) names; nullptr after saying why on
// stderr as "corvane fax COMMAND: ...".
std::unique_ptr<FaxStore> OpenStore(const Args& args, const char* command);
// A whole number of at least min in text; false when it is not one.
bool ParseWhole(const std::string& text, long min, long* value);
// A number of seconds (fractions allowed, not negative).
bool ParseSeconds(const std::string& text, double* value);
// A number to dial: digits, '*', '#', ',' (a pause), a leading '+', and
// spaces or dashes between them (dropped). "" when it is not one, so that
// no other character reaches a modem's dial command.
std::string CleanNumber(const std::string& text);

}  // namespace corvane::tool::serve
