// The queue and the received faxes in SQL that both backends take; where
// they differ (the id column, row locks) the dialect decides.
#include "FaxStore.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace corvane::tool::serve {
namespace {

// The schema, one step per version: step i brings version i to i + 1.
// "{ID}" is the dialect's self-numbering key column.
const std::vector<std::vector<std::string>> kMigrations = {
    {
        "CREATE TABLE fax_jobs (id {ID}, file TEXT NOT NULL, number TEXT NOT NULL, first_page BIGINT NOT NULL,"
        " last_page BIGINT NOT NULL, fax_id TEXT NOT NULL, state TEXT NOT NULL, attempts BIGINT NOT NULL,"
        " max_attempts BIGINT NOT NULL, retry_delay BIGINT NOT NULL, next_try BIGINT NOT NULL,"
        " error BIGINT NOT NULL, error_text TEXT NOT NULL, pages BIGINT NOT NULL, rate TEXT NOT NULL,"
        " created BIGINT NOT NULL, updated BIGINT NOT NULL, node TEXT NOT NULL, line BIGINT NOT NULL,"
        " lease_until BIGINT NOT NULL)",
        "CREATE INDEX fax_jobs_due ON fax_jobs (state, next_try)",
        "CREATE TABLE fax_job_events (id {ID}, job_id BIGINT NOT NULL REFERENCES fax_jobs (id), at BIGINT NOT NULL,"
        " state TEXT NOT NULL, text TEXT NOT NULL)",
        "CREATE INDEX fax_job_events_job ON fax_job_events (job_id)",
        "CREATE TABLE fax_received (id {ID}, node TEXT NOT NULL, line BIGINT NOT NULL, file TEXT NOT NULL,"
        " remote_id TEXT NOT NULL, pages BIGINT NOT NULL, rate TEXT NOT NULL, started BIGINT NOT NULL,"
        " ended BIGINT NOT NULL, result BIGINT NOT NULL, result_text TEXT NOT NULL, status TEXT NOT NULL)",
    },
    {
        // The lines of the nodes and their calls, for `fax status`.
        "CREATE TABLE fax_lines (node TEXT NOT NULL, line BIGINT NOT NULL, name TEXT NOT NULL, state TEXT NOT NULL,"
        " detail TEXT NOT NULL, since BIGINT NOT NULL, updated BIGINT NOT NULL, PRIMARY KEY (node, line))",
        "CREATE TABLE fax_calls (id {ID}, node TEXT NOT NULL, line BIGINT NOT NULL, direction TEXT NOT NULL,"
        " started BIGINT NOT NULL, ended BIGINT NOT NULL, result BIGINT NOT NULL)",
        "CREATE INDEX fax_calls_line ON fax_calls (node, line)",
    },
    {
        // The document itself with its job, so that a node on another
        // machine can send it; older jobs keep only their path (NULL).
        "ALTER TABLE fax_jobs ADD COLUMN document {BLOB}",
    },
};
static_assert(FaxStore::kSchemaVersion == 3, "one migration step per schema version");

constexpr const char* kJobColumns =
    "id, file, number, first_page, last_page, fax_id, state, attempts, max_attempts, retry_delay, next_try, error,"
    " error_text, pages, rate, created, updated, node, line, lease_until, COALESCE(LENGTH(document), 0)";

int64_t Num(const std::string& s) { return s.empty() ? 0 : std::stoll(s); }

FaxJob JobFrom(const SqlRow& r) {
  FaxJob j;
  j.id = Num(r[0]);
  j.file = r[1];
  j.number = r[2];
  j.firstPage = Num(r[3]);
  j.lastPage = Num(r[4]);
  j.faxId = r[5];
  j.state = r[6];
  j.attempts = Num(r[7]);
  j.maxAttempts = Num(r[8]);
  j.retryDelayMs = Num(r[9]);
  j.nextTry = Num(r[10]);
  j.error = Num(r[11]);
  j.errorText = r[12];
  j.pages = Num(r[13]);
  j.rate = r[14];
  j.created = Num(r[15]);
  j.updated = Num(r[16]);
  j.node = r[17];
  j.line = Num(r[18]);
  j.leaseUntil = Num(r[19]);
  j.stored = Num(r[20]);
  return j;
}

constexpr const char* kReceivedColumns =
    "id, node, line, file, remote_id, pages, rate, started, ended, result, result_text, status";

ReceivedFax ReceivedFrom(const SqlRow& r) {
  ReceivedFax f;
  f.id = Num(r[0]);
  f.node = r[1];
  f.line = Num(r[2]);
  f.file = r[3];
  f.remoteId = r[4];
  f.pages = Num(r[5]);
  f.rate = r[6];
  f.started = Num(r[7]);
  f.ended = Num(r[8]);
  f.result = Num(r[9]);
  f.resultText = r[10];
  f.status = r[11];
  return f;
}

// The wait before the attempt after `attempts` failed ones: the job's
// delay, doubled for each further failure, at most an hour.
int64_t BackOff(int64_t delay, int64_t attempts) {
  int64_t wait = std::max<int64_t>(delay, 0);
  for (int64_t i = 1; i < attempts && wait < 3600000; ++i) wait *= 2;
  return std::min<int64_t>(wait, 3600000);
}

std::string Seconds(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", double(ms) / 1000.0);
  return buf;
}

}  // namespace

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FormatTime(int64_t ms) {
  if (ms <= 0) return "-";
  const std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::unique_ptr<FaxStore> FaxStore::Open(const std::string& url, std::string* error) {
  auto db = OpenSqlDb(url, error);
  if (!db) return nullptr;
  std::unique_ptr<FaxStore> store(new FaxStore(std::move(db)));
  if (!store->Migrate()) {
    *error = RedactUrl(url) + ": " + store->Error();
    return nullptr;
  }
  return store;
}

bool FaxStore::Fail() {
  error_ = db_->Error();
  return false;
}

bool FaxStore::Migrate() {
  const bool pg = db_->Dialect() == SqlDb::Kind::Postgres;
  // Two nodes starting at once: the first to take the lock migrates, the
  // other finds the schema done. On PostgreSQL even CREATE TABLE IF NOT
  // EXISTS races (both may create the table's type), so the lock is an
  // advisory one taken before it; SQLite's write lock covers the file.
  if (!db_->Begin()) return Fail();
  std::vector<SqlRow> rows;
  if ((pg && !db_->Exec("SELECT pg_advisory_xact_lock($1)", {int64_t(0x436f7276616e65)}, &rows)) ||
      !db_->Exec("CREATE TABLE IF NOT EXISTS fax_schema (version BIGINT NOT NULL)") ||
      !db_->Exec("SELECT version FROM fax_schema", {}, &rows)) {
    Fail();
    db_->Rollback();
    return false;
  }
  const int64_t version = rows.empty() ? 0 : Num(rows[0][0]);
  if (version > kSchemaVersion) {
    db_->Rollback();
    error_ = "the database has schema version " + std::to_string(version) + "; this corvane knows versions up to " +
             std::to_string(kSchemaVersion);
    return false;
  }
  const std::pair<std::string, std::string> types[] = {
      {"{ID}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT"}, {"{BLOB}", pg ? "BYTEA" : "BLOB"}};
  for (int64_t v = version; v < kSchemaVersion; ++v) {
    for (std::string sql : kMigrations[size_t(v)]) {
      for (const auto& [name, type] : types)
        if (auto at = sql.find(name); at != std::string::npos) sql.replace(at, name.size(), type);
      if (!db_->Exec(sql)) {
        error_ = "migration to schema version " + std::to_string(v + 1) + " failed: " + db_->Error();
        db_->Rollback();
        return false;
      }
    }
  }
  const bool stored = version == kSchemaVersion ||
                      (rows.empty() ? db_->Exec("INSERT INTO fax_schema (version) VALUES ($1)", {int64_t(kSchemaVersion)})
                                    : db_->Exec("UPDATE fax_schema SET version = $1", {int64_t(kSchemaVersion)}));
  if (!stored || !db_->Commit()) {
    Fail();
    db_->Rollback();
    return false;
  }
  return true;
}

int64_t FaxStore::Add(const FaxJob& j) {
  const int64_t now = NowMs();
  std::vector<SqlRow> rows;
  if (!db_->Begin()) return Fail(), 0;
  const bool ok =
      db_->Exec("INSERT INTO fax_jobs (file, number, first_page, last_page, fax_id, state, attempts, max_attempts,"
                " retry_delay, next_try, error, error_text, pages, rate, created, updated, node, line, lease_until,"
                " document) VALUES ($1, $2, $3, $4, $5, 'queued', 0, $6, $7, $8, 0, '', 0, '', $9, $9, '', -1, 0, $10)"
                " RETURNING id",
                {j.file, j.number, j.firstPage, j.lastPage, j.faxId, j.maxAttempts, j.retryDelayMs,
                 std::max(j.nextTry, now), now,
                 j.document ? SqlValue(SqlBlob{*j.document}) : SqlValue(std::monostate())},
                &rows) &&
      rows.size() == 1 &&
      db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, 'queued', $3)",
                {Num(rows[0][0]), now, "to " + j.number + ": " + j.file}) &&
      db_->Commit();
  if (!ok) {
    Fail();
    db_->Rollback();
    return 0;
  }
  return Num(rows[0][0]);
}

std::optional<FaxJob> FaxStore::Job(int64_t id) {
  std::vector<SqlRow> rows;
  if (!db_->Exec(std::string("SELECT ") + kJobColumns + " FROM fax_jobs WHERE id = $1", {id}, &rows)) {
    Fail();
    return std::nullopt;
  }
  if (rows.empty()) {
    error_ = "no job " + std::to_string(id);
    return std::nullopt;
  }
  return JobFrom(rows[0]);
}

std::optional<std::string> FaxStore::Document(int64_t id) {
  std::vector<SqlRow> rows;
  error_.clear();
  if (!db_->Exec("SELECT CASE WHEN document IS NULL THEN 1 ELSE 0 END, document FROM fax_jobs WHERE id = $1", {id}, &rows)) {
    Fail();
    return std::nullopt;
  }
  if (rows.empty()) error_ = "no job " + std::to_string(id);
  if (rows.empty() || Num(rows[0][0]) != 0) return std::nullopt;
  return rows[0][1];
}

std::vector<FaxJob> FaxStore::Jobs(const std::string& state) {
  const std::string all = std::string("SELECT ") + kJobColumns + " FROM fax_jobs";
  return state.empty() ? Select(all + " ORDER BY id", {}, JobFrom)
                       : Select(all + " WHERE state = $1 ORDER BY id", {state}, JobFrom);
}

std::vector<FaxJobEvent> FaxStore::Events(int64_t id) {
  return Select("SELECT at, state, text FROM fax_job_events WHERE job_id = $1 ORDER BY id", {id},
                [](const SqlRow& r) { return FaxJobEvent{Num(r[0]), r[1], r[2]}; });
}

void FaxStore::Note(int64_t id, const std::string& state, const std::string& text) {
  if (!db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, $3, $4)",
                 {id, NowMs(), state, text}))
    Fail();
}

bool FaxStore::Cancel(int64_t id) {
  const int64_t now = NowMs();
  std::vector<SqlRow> rows;
  if (!db_->Begin()) return Fail();
  if (!db_->Exec("UPDATE fax_jobs SET state = 'cancelled', updated = $2 WHERE id = $1 AND state IN ('queued', "
                 "'sending') RETURNING id",
                 {id, now}, &rows)) {
    Fail();
    db_->Rollback();
    return false;
  }
  if (rows.empty()) {
    db_->Rollback();
    auto job = Job(id);
    if (job) error_ = "job " + std::to_string(id) + " is " + job->state + "; only a queued or sending job can be cancelled";
    return false;
  }
  if (!db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, 'cancelled', 'by the user')",
                 {id, now}) ||
      !db_->Commit()) {
    Fail();
    db_->Rollback();
    return false;
  }
  return true;
}

std::optional<FaxJob> FaxStore::Claim(const std::string& node, int64_t line, int64_t leaseMs) {
  error_.clear();  // callers tell "nothing" from a failure by Error()
  const int64_t now = NowMs();
  // On PostgreSQL the row lock keeps two nodes from taking one job, and
  // SKIP LOCKED lets the second go on to the next; on SQLite the write
  // lock of the transaction does the same for the whole file.
  std::string pick = std::string("SELECT ") + kJobColumns +
                     " FROM fax_jobs WHERE (state = 'queued' AND next_try <= $1) OR (state = 'sending' AND "
                     "lease_until < $1) ORDER BY next_try, id LIMIT 1";
  if (db_->Dialect() == SqlDb::Kind::Postgres) pick += " FOR UPDATE SKIP LOCKED";
  std::vector<SqlRow> rows;
  if (!db_->Begin()) return Fail(), std::nullopt;
  if (!db_->Exec(pick, {now}, &rows)) {
    Fail();
    db_->Rollback();
    return std::nullopt;
  }
  if (rows.empty()) {
    db_->Rollback();
    return std::nullopt;
  }
  FaxJob job = JobFrom(rows[0]);
  bool ok = true;
  if (job.state == "sending")
    ok = db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, 'queued', $3)",
                   {job.id, now, "the lease of node " + job.node + " ran out (the node stopped during the call)"});
  job.state = "sending";
  job.node = node;
  job.line = line;
  job.leaseUntil = now + leaseMs;
  job.updated = now;
  ok = ok &&
       db_->Exec("UPDATE fax_jobs SET state = 'sending', node = $2, line = $3, lease_until = $4, updated = $5 WHERE "
                 "id = $1",
                 {job.id, node, line, job.leaseUntil, now}) &&
       db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, 'sending', $3)",
                 {job.id, now,
                  "node " + node + " line " + std::to_string(line) + " dials " + job.number + " (attempt " +
                      std::to_string(job.attempts + 1) + " of " + std::to_string(job.maxAttempts) + ")"}) &&
       db_->Commit();
  if (!ok) {
    Fail();
    db_->Rollback();
    return std::nullopt;
  }
  return job;
}

int FaxStore::Renew(int64_t id, const std::string& node, int64_t leaseMs) {
  std::vector<SqlRow> rows;
  if (!db_->Exec("UPDATE fax_jobs SET lease_until = $3 WHERE id = $1 AND node = $2 AND state = 'sending' RETURNING id",
                 {id, node, NowMs() + leaseMs}, &rows))
    return Fail(), -1;
  return rows.empty() ? 0 : 1;
}

bool FaxStore::Finish(int64_t id, const std::string& node, const AttemptEnd& end) {
  const int64_t now = NowMs();
  std::vector<SqlRow> rows;
  if (!db_->Begin()) return Fail();
  if (!db_->Exec(std::string("SELECT ") + kJobColumns + " FROM fax_jobs WHERE id = $1 AND node = $2 AND state = "
                 "'sending'" + (db_->Dialect() == SqlDb::Kind::Postgres ? " FOR UPDATE" : ""),
                 {id, node}, &rows) ||
      rows.empty()) {
    if (rows.empty()) error_ = "job " + std::to_string(id) + " is no longer this node's";
    else Fail();
    db_->Rollback();
    return false;
  }
  FaxJob job = JobFrom(rows[0]);
  const int64_t attempts = job.attempts + 1;
  std::string state, text;
  int64_t next = job.nextTry;
  const std::string what = std::to_string(end.pages) + " page" + (end.pages == 1 ? "" : "s") +
                           (end.rate.empty() ? "" : " at " + end.rate + " bit/s");
  if (end.error == 0) {
    state = "done";
    text = what;
  } else if (end.final || attempts >= job.maxAttempts) {
    state = "failed";
    text = "error " + std::to_string(end.error) + " " + end.errorText + " (attempt " + std::to_string(attempts) +
           " of " + std::to_string(job.maxAttempts) + ", " + what + ")";
  } else {
    state = "queued";
    const int64_t wait = BackOff(job.retryDelayMs, attempts);
    next = now + wait;
    text = "attempt " + std::to_string(attempts) + " failed: error " + std::to_string(end.error) + " " +
           end.errorText + "; next try in " + Seconds(wait);
  }
  const bool ok =
      db_->Exec("UPDATE fax_jobs SET state = $2, attempts = $3, next_try = $4, error = $5, error_text = $6, pages = $7,"
                " rate = $8, updated = $9, lease_until = 0 WHERE id = $1",
                {id, state, attempts, next, end.error, end.errorText, end.pages, end.rate, now}) &&
      db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, $3, $4)", {id, now, state, text}) &&
      db_->Commit();
  if (!ok) {
    Fail();
    db_->Rollback();
  }
  return ok;
}

bool FaxStore::Release(int64_t id, const std::string& node, const std::string& why) {
  const int64_t now = NowMs();
  std::vector<SqlRow> rows;
  if (!db_->Begin()) return Fail();
  const bool ok =
      db_->Exec("UPDATE fax_jobs SET state = 'queued', next_try = $3, lease_until = 0, updated = $3 WHERE id = $1 AND "
                "node = $2 AND state = 'sending' RETURNING id",
                {id, node, now}, &rows) &&
      (rows.empty() || db_->Exec("INSERT INTO fax_job_events (job_id, at, state, text) VALUES ($1, $2, 'queued', $3)",
                                 {id, now, why})) &&
      db_->Commit();
  if (!ok) {
    Fail();
    db_->Rollback();
    return false;
  }
  return !rows.empty();
}

int64_t FaxStore::ReleaseNode(const std::string& node, const std::string& why) {
  std::vector<SqlRow> rows;
  if (!db_->Exec("SELECT id FROM fax_jobs WHERE node = $1 AND state = 'sending'", {node}, &rows)) return Fail(), 0;
  int64_t count = 0;
  for (const SqlRow& r : rows) count += Release(Num(r[0]), node, why) ? 1 : 0;
  return count;
}

int64_t FaxStore::AddReceived(const ReceivedFax& f) {
  std::vector<SqlRow> rows;
  if (!db_->Exec("INSERT INTO fax_received (node, line, file, remote_id, pages, rate, started, ended, result,"
                 " result_text, status) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id",
                 {f.node, f.line, f.file, f.remoteId, f.pages, f.rate, f.started, f.ended, f.result, f.resultText,
                  f.status},
                 &rows) ||
      rows.empty())
    return Fail(), 0;
  return Num(rows[0][0]);
}

bool FaxStore::UpdateReceived(const ReceivedFax& f) {
  if (!db_->Exec("UPDATE fax_received SET file = $2, remote_id = $3, pages = $4, rate = $5, ended = $6, result = $7,"
                 " result_text = $8, status = $9 WHERE id = $1",
                 {f.id, f.file, f.remoteId, f.pages, f.rate, f.ended, f.result, f.resultText, f.status}))
    return Fail();
  return true;
}

std::vector<ReceivedFax> FaxStore::Received() {
  return Select(std::string("SELECT ") + kReceivedColumns + " FROM fax_received ORDER BY id", {}, ReceivedFrom);
}

std::vector<ReceivedFax> FaxStore::Receiving(const std::string& node) {
  return Select(std::string("SELECT ") + kReceivedColumns +
                    " FROM fax_received WHERE node = $1 AND status = 'receiving' ORDER BY id",
                {node}, ReceivedFrom);
}

bool FaxStore::ReportLine(const LineReport& r) {
  if (!db_->Exec("INSERT INTO fax_lines (node, line, name, state, detail, since, updated) VALUES ($1, $2, $3, $4, $5,"
                 " $6, $7) ON CONFLICT (node, line) DO UPDATE SET name = excluded.name, state = excluded.state,"
                 " detail = excluded.detail, since = excluded.since, updated = excluded.updated",
                 {r.node, r.line, r.name, r.state, r.detail, r.since, NowMs()}))
    return Fail();
  return true;
}

std::vector<LineReport> FaxStore::Lines() {
  return Select("SELECT node, line, name, state, detail, since, updated FROM fax_lines ORDER BY node, line", {},
                [](const SqlRow& r) { return LineReport{r[0], Num(r[1]), r[2], r[3], r[4], Num(r[5]), Num(r[6])}; });
}

bool FaxStore::AddCall(const CallRecord& c) {
  if (!db_->Exec("INSERT INTO fax_calls (node, line, direction, started, ended, result) VALUES ($1, $2, $3, $4, $5, $6)",
                 {c.node, c.line, c.direction, c.started, c.ended, c.result}))
    return Fail();
  return true;
}

std::vector<LineStats> FaxStore::Stats() {
  return Select("SELECT node, line,"
                " SUM(CASE WHEN direction = 'send' THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN direction = 'send' AND result = 0 THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN direction = 'receive' THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN direction = 'receive' AND result = 0 THEN 1 ELSE 0 END)"
                " FROM fax_calls GROUP BY node, line ORDER BY node, line",
                {}, [](const SqlRow& r) {
                  return LineStats{r[0], Num(r[1]), Num(r[2]), Num(r[3]), Num(r[4]), Num(r[5])};
                });
}

std::vector<std::pair<std::string, int64_t>> FaxStore::Depth(int64_t* due) {
  error_.clear();  // callers tell "nothing" from a failure by Error()
  std::vector<SqlRow> rows;
  std::vector<std::pair<std::string, int64_t>> out;
  if (!db_->Exec("SELECT state, COUNT(*) FROM fax_jobs GROUP BY state ORDER BY state", {}, &rows)) Fail();
  for (const SqlRow& r : rows) out.emplace_back(r[0], Num(r[1]));
  *due = 0;
  if (db_->Exec("SELECT COUNT(*) FROM fax_jobs WHERE state = 'queued' AND next_try <= $1", {NowMs()}, &rows) &&
      !rows.empty())
    *due = Num(rows[0][0]);
  return out;
}

}  // namespace corvane::tool::serve
