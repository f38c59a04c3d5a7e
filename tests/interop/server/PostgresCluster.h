// A throwaway PostgreSQL cluster for a test: initdb into a fresh folder,
// the server on a Unix socket in that folder only (no TCP port), stopped
// and removed with the object. The postgres server refuses to run as
// root, so as root (CI) the cluster belongs to the unprivileged user
// "nobody" and its programs run through runuser.
#pragma once

#include <cstdlib>
#include <string>

namespace corvane::test::server {

class PostgresCluster {
 public:
  PostgresCluster();
  ~PostgresCluster();
  // False when the cluster did not start; Reason() says why.
  bool Running() const { return running_; }
  const std::string& Reason() const { return reason_; }
  // The libpq URL of its database "fax".
  std::string Url() const;

 private:
  int Run(const std::string& program, const std::string& args, std::string* out);
  std::string bin_, dir_, reason_, user_;
  bool running_ = false;
};

}  // namespace corvane::test::server

// Skips a test without a cluster, with the reason; fails it when CI is
// set (CI installs PostgreSQL, so a missing one is a fault there).
#define CORVANE_REQUIRE_POSTGRES(cluster)                                                      \
  do {                                                                                         \
    if (!(cluster).Running()) {                                                                \
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")                 \
        FAIL() << "PostgreSQL is needed: " << (cluster).Reason();                              \
      GTEST_SKIP() << "no PostgreSQL: " << (cluster).Reason();                                 \
    }                                                                                          \
  } while (0)
