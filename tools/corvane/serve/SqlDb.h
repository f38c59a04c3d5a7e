// The database under the fax server's queue: one connection, statements
// with bound parameters only (the SQL text is always the program's own),
// rows as text. Two backends: SQLite, embedded, a file; PostgreSQL through
// libpq, for a queue that several nodes share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvane::tool::serve {

// Bytes bound as a binary value (BLOB on SQLite, bytea on PostgreSQL).
struct SqlBlob {
  std::string bytes;
};
// A bound parameter: NULL, a whole number, a text or bytes.
using SqlValue = std::variant<std::monostate, int64_t, std::string, SqlBlob>;
// A result row; NULL arrives as "", a binary value as its bytes.
using SqlRow = std::vector<std::string>;

class SqlDb {
 public:
  enum class Kind { Sqlite, Postgres };
  virtual ~SqlDb() = default;
  virtual Kind Dialect() const = 0;
  // One statement. Parameters are written $1, $2 ... in the text on both
  // backends. Rows (may be nullptr) get what the statement returns. False
  // on failure, with Error() saying why.
  virtual bool Exec(const std::string& sql, const std::vector<SqlValue>& params = {},
                    std::vector<SqlRow>* rows = nullptr) = 0;
  // A transaction that takes the write lock at once on SQLite (so that two
  // processes on one file cannot both read a job as free).
  bool Begin() { return Exec(Dialect() == Kind::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN"); }
  bool Commit() { return Exec("COMMIT"); }
  void Rollback() { Exec("ROLLBACK"); }
  const std::string& Error() const { return error_; }

 protected:
  std::string error_;
};

// Opens the database that URL names: postgresql://... or postgres://...
// (libpq's connection URI), sqlite:PATH, sqlite://PATH or a plain file
// path. Nullptr with *error set when it cannot be opened.
std::unique_ptr<SqlDb> OpenSqlDb(const std::string& url, std::string* error);
// URL with a password in it replaced by "***", for messages and logs.
std::string RedactUrl(const std::string& url);

std::unique_ptr<SqlDb> OpenSqlite(const std::string& path, std::string* error);
std::unique_ptr<SqlDb> OpenPostgres(const std::string& url, std::string* error);

}  // namespace corvane::tool::serve
