// The SQLite backend: one file, write-ahead log so that `fax status` and
// `fax queue` read while a server writes, and a busy time-out so that
// several processes on one file wait for each other instead of failing.
#include "SqlDb.h"

#include <sqlite3.h>

namespace corvane::tool::serve {
namespace {

class SqliteDb : public SqlDb {
 public:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  ~SqliteDb() override { sqlite3_close_v2(db_); }
  Kind Dialect() const override { return Kind::Sqlite; }

  bool Exec(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows) override {
    // $N in the program's own statement text becomes SQLite's ?N.
    std::string text = sql;
    for (char& c : text)
      if (c == '$') c = '?';
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &st, nullptr) != SQLITE_OK) return Fail(nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = int(i + 1);
      int rc = SQLITE_OK;
      if (auto* n = std::get_if<int64_t>(&params[i]))
        rc = sqlite3_bind_int64(st, at, *n);
      else if (auto* s = std::get_if<std::string>(&params[i]))
        rc = sqlite3_bind_text(st, at, s->data(), int(s->size()), SQLITE_TRANSIENT);
      else if (auto* b = std::get_if<SqlBlob>(&params[i]))
        rc = sqlite3_bind_blob64(st, at, b->bytes.data(), sqlite3_uint64(b->bytes.size()), SQLITE_TRANSIENT);
      else
        rc = sqlite3_bind_null(st, at);
      if (rc != SQLITE_OK) return Fail(st);
    }
    if (rows) rows->clear();
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Fail(st);
      if (!rows) continue;
      SqlRow row;
      for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
        const void* v = sqlite3_column_type(st, c) == SQLITE_BLOB ? sqlite3_column_blob(st, c)
                                                                    : static_cast<const void*>(sqlite3_column_text(st, c));
        row.emplace_back(v ? std::string(static_cast<const char*>(v), size_t(sqlite3_column_bytes(st, c))) : std::string());
      }
      rows->push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return true;
  }

 private:
  bool Fail(sqlite3_stmt* st) {
    error_ = sqlite3_errmsg(db_);
    if (st) sqlite3_finalize(st);
    return false;
  }
  sqlite3* db_;
};

}  // namespace

std::unique_ptr<SqlDb> OpenSqlite(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot open the database");
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  auto out = std::make_unique<SqliteDb>(db);
  if (!out->Exec("PRAGMA journal_mode=WAL", {}, nullptr) || !out->Exec("PRAGMA foreign_keys=ON", {}, nullptr)) {
    *error = path + ": " + out->Error();
    return nullptr;
  }
  return out;
}

}  // namespace corvane::tool::serve
