// The PostgreSQL backend: a libpq connection; parameters go separately
// from the statement (PQexecParams), as text, bytes in binary.
#include "SqlDb.h"

#include <libpq-fe.h>

namespace corvane::tool::serve {
namespace {

constexpr Oid kByteaOid = 17;  // the type of bytea columns (pg_type)

class PostgresDb : public SqlDb {
 public:
  explicit PostgresDb(PGconn* conn) : conn_(conn) {}
  ~PostgresDb() override { PQfinish(conn_); }
  Kind Dialect() const override { return Kind::Postgres; }

  bool Exec(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      if (auto* n = std::get_if<int64_t>(&params[i])) {
        texts[i] = std::to_string(*n);
      } else if (auto* s = std::get_if<std::string>(&params[i])) {
        texts[i] = *s;
      } else if (auto* b = std::get_if<SqlBlob>(&params[i])) {
        values[i] = b->bytes.data();
        lengths[i] = int(b->bytes.size());
        formats[i] = 1;
        continue;
      } else {
        continue;  // NULL
      }
      values[i] = texts[i].c_str();
    }
    PGresult* res = PQexecParams(conn_, sql.c_str(), int(params.size()), nullptr, values.data(), lengths.data(),
                                 formats.data(), 0);
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      error_ = PQresultErrorMessage(res);
      while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) error_.pop_back();
      if (error_.empty()) error_ = PQerrorMessage(conn_);
      PQclear(res);
      return false;
    }
    if (rows) {
      rows->clear();
      for (int r = 0, n = PQntuples(res); r < n; ++r) {
        SqlRow row;
        for (int c = 0, m = PQnfields(res); c < m; ++c) {
          const char* v = PQgetvalue(res, r, c);
          if (PQftype(res, c) != kByteaOid || PQgetisnull(res, r, c)) {
            row.emplace_back(v, size_t(PQgetlength(res, r, c)));
            continue;
          }
          // bytea arrives in its text form: \x and hex digits.
          size_t n = 0;
          unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
          if (!bytes) {
            error_ = "out of memory for a binary value";
            PQclear(res);
            return false;
          }
          row.emplace_back(reinterpret_cast<const char*>(bytes), n);
          PQfreemem(bytes);
        }
        rows->push_back(std::move(row));
      }
    }
    PQclear(res);
    return true;
  }

 private:
  PGconn* conn_;
};

// Notices (such as "relation already exists, skipping") are not for the
// tool's output.
void Quiet(void*, const char*) {}

}  // namespace

std::unique_ptr<SqlDb> OpenPostgres(const std::string& url, std::string* error) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    std::string why = conn ? PQerrorMessage(conn) : "out of memory";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    *error = RedactUrl(url) + ": " + why;
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, Quiet, nullptr);
  return std::make_unique<PostgresDb>(conn);
}

}  // namespace corvane::tool::serve
