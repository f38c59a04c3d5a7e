#include "PostgresCluster.h"

#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace corvane::test::server {

namespace fs = std::filesystem;

namespace {
// The folder of initdb and pg_ctl: Debian keeps them out of PATH.
std::string FindBin() {
  std::error_code ec;
  if (fs::exists("/usr/lib/postgresql", ec))
    for (const auto& v : fs::directory_iterator("/usr/lib/postgresql", ec))
      if (fs::exists(v.path() / "bin/initdb", ec)) return (v.path() / "bin").string();
  std::string out;
  if (RunCommand("command -v initdb 2>/dev/null", &out) == 0 && !out.empty())
    return fs::path(out.substr(0, out.find('\n'))).parent_path().string();
  return "";
}
}  // namespace

PostgresCluster::PostgresCluster() {
  bin_ = FindBin();
  if (bin_.empty()) {
    reason_ = "PostgreSQL's initdb is not installed (scripts/install-deps installs postgresql-15)";
    return;
  }
  // Under /tmp: every folder above must be open to the cluster's user.
  char tmpl[] = "/tmp/corvane-pg-XXXXXX";
  if (!mkdtemp(tmpl)) {
    reason_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  if (geteuid() == 0) {
    user_ = "nobody";
    if (RunCommand("chown " + user_ + " '" + dir_ + "' && command -v runuser >/dev/null") != 0) {
      reason_ = "cannot hand " + dir_ + " to the user nobody, or runuser is missing";
      return;
    }
  }
  std::string out;
  if (Run("initdb", "-D '" + dir_ + "/data' -A trust -U fax --no-sync -E UTF8", &out) != 0) {
    reason_ = "initdb failed: " + out;
    return;
  }
  if (Run("pg_ctl", "-D '" + dir_ + "/data' -l '" + dir_ + "/server.log' -w -t 30 -o \"-k " + dir_ +
                        " -c listen_addresses= -c fsync=off -p 5432\" start",
          &out) != 0) {
    reason_ = "the server did not start: " + out + ReadFileBytes(dir_ + "/server.log");
    return;
  }
  running_ = true;
  if (Run("createdb", "-h '" + dir_ + "' -p 5432 -U fax fax", &out) != 0) {
    reason_ = "createdb failed: " + out;
    running_ = false;
  }
}

PostgresCluster::~PostgresCluster() {
  if (dir_.empty()) return;
  std::string out;
  if (fs::exists(dir_ + "/data/postmaster.pid")) Run("pg_ctl", "-D '" + dir_ + "/data' -m immediate -w stop", &out);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PostgresCluster::Url() const { return "postgresql:///fax?host=" + dir_ + "&port=5432&user=fax"; }

int PostgresCluster::Run(const std::string& program, const std::string& args, std::string* out) {
  const std::string cmd = bin_ + "/" + program + " " + args;
  const std::string as = user_.empty() ? cmd : "runuser -u " + user_ + " -- " + cmd;
  return RunCommand("cd / && " + as + " 2>&1", out);
}

}  // namespace corvane::test::server
