// The fax server's records: the queue of faxes to send (jobs, with their
// events) and the faxes received, on a SqlDb. Every method is one
// transaction, so several servers (nodes) and the `fax queue` commands can
// work on one database at once: a node takes a job with Claim, which gives
// it a lease; it renews the lease while the call runs, and a job whose
// lease ran out (its node died) is free again for any node.
//
// Opening a database brings its schema up to this program's version, one
// migration step after another, inside one transaction; a database of a
// newer version is refused.
#pragma once

#include "SqlDb.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tool::serve {

// Milliseconds since 1970 (UTC), the time of every record.
int64_t NowMs();
// "2026-12-25 09:30:12" (UTC), "-" for 0.
std::string FormatTime(int64_t ms);

struct FaxJob {
  int64_t id = 0;
  std::string file, number, faxId;
  int64_t firstPage = 1, lastPage = -1;
  std::string state = "queued";  // queued, sending, done, failed, cancelled
  int64_t attempts = 0, maxAttempts = 3;
  int64_t retryDelayMs = 60000;  // before the second attempt; doubled for each further one
  int64_t nextTry = 0;
  int64_t error = 0;
  std::string errorText;
  int64_t pages = 0;
  std::string rate;
  int64_t created = 0, updated = 0;
  std::string node;  // the node that has it (sending) or had it last
  int64_t line = -1;
  int64_t leaseUntil = 0;
  // The document's bytes stored with the job (0: the job names its file
  // only, as jobs queued before documents were stored do).
  int64_t stored = 0;
  // Add: the document to store with the job (none: only the path).
  std::optional<std::string> document;
};

struct FaxJobEvent {
  int64_t at = 0;
  std::string state, text;
};

struct ReceivedFax {
  int64_t id = 0;
  std::string node;
  int64_t line = -1;
  std::string file, remoteId;
  int64_t pages = 0;
  std::string rate;
  int64_t started = 0, ended = 0;
  int64_t result = 0;
  std::string resultText;
  std::string status = "receiving";  // receiving, complete, partial, failed
};

// What one attempt of a job came to.
struct AttemptEnd {
  int64_t error = 0;  // 0: the fax went out complete
  std::string errorText;
  int64_t pages = 0;
  std::string rate;
  bool final = false;  // no retry whatever the attempts left (the file cannot be sent)
};

// What a node's line does, as the node last reported it.
struct LineReport {
  std::string node;
  int64_t line = 0;
  std::string name, state, detail;
  int64_t since = 0, updated = 0;
};

// One call of a line, at its end: result 0 is a complete fax.
struct CallRecord {
  std::string node;
  int64_t line = 0;
  std::string direction;  // send, receive
  int64_t started = 0, ended = 0, result = 0;
};

// The calls of a line, and how many were complete faxes.
struct LineStats {
  std::string node;
  int64_t line = 0;
  int64_t sent = 0, sentOk = 0, received = 0, receivedOk = 0;
};

class FaxStore {
 public:
  static constexpr int kSchemaVersion = 3;

  // Opens (and migrates) the database; nullptr with *error when it fails.
  static std::unique_ptr<FaxStore> Open(const std::string& url, std::string* error);
  const std::string& Error() const { return error_; }
  SqlDb& Db() { return *db_; }

  // The queue. Add returns the new job's id (0 on failure).
  int64_t Add(const FaxJob& job);
  std::optional<FaxJob> Job(int64_t id);
  // Jobs in id order; state "" for all.
  std::vector<FaxJob> Jobs(const std::string& state = "");
  std::vector<FaxJobEvent> Events(int64_t id);
  // The document stored with a job; none when the job has only its path
  // (or on failure: Error() says which).
  std::optional<std::string> Document(int64_t id);
  // A queued or sending job becomes cancelled (a node sending it sees that
  // at its next lease renewal and stops). False with Error() otherwise.
  bool Cancel(int64_t id);

  // The next job due for a node's free line, leased until now + leaseMs:
  // a queued job whose time has come, or a sending one whose lease ran out.
  std::optional<FaxJob> Claim(const std::string& node, int64_t line, int64_t leaseMs);
  // Extends the lease: 1 while the job is still this node's to send, 0
  // when it is not (cancelled, or taken by another node), -1 when the
  // database could not be asked (the call goes on; the next renewal asks
  // again).
  int Renew(int64_t id, const std::string& node, int64_t leaseMs);
  // The end of an attempt: done, back in the queue after its back-off, or
  // failed once its attempts are used up. False when the job was no longer
  // this node's (cancelled, or its lease ran out and another node has it).
  bool Finish(int64_t id, const std::string& node, const AttemptEnd& end);
  // An attempt cut short by the node (it is stopping): the job goes back to
  // the queue at once and the attempt does not count.
  bool Release(int64_t id, const std::string& node, const std::string& why);
  // Every job that a node of this name was sending goes back to the queue
  // (the node starts again after it died); the number of jobs.
  int64_t ReleaseNode(const std::string& node, const std::string& why);
  // Adds an event to a job's history.
  void Note(int64_t id, const std::string& state, const std::string& text);

  // Received faxes: a record as the call is answered, updated at its end.
  int64_t AddReceived(const ReceivedFax& fax);
  bool UpdateReceived(const ReceivedFax& fax);
  std::vector<ReceivedFax> Received();
  // The faxes a node of this name was receiving (status "receiving") when
  // it died, for the node started again to close.
  std::vector<ReceivedFax> Receiving(const std::string& node);

  // The lines and their calls, for `fax status`.
  bool ReportLine(const LineReport& report);
  std::vector<LineReport> Lines();
  bool AddCall(const CallRecord& call);
  std::vector<LineStats> Stats();
  // Jobs by state, and how many queued ones are due now.
  std::vector<std::pair<std::string, int64_t>> Depth(int64_t* due);

 private:
  explicit FaxStore(std::unique_ptr<SqlDb> db) : db_(std::move(db)) {}
  bool Migrate();
  bool Fail();
  // The rows of a query, each made into a T; Error() says whether it failed.
  template <class F>
  auto Select(const std::string& sql, const std::vector<SqlValue>& params, F from) {
    std::vector<SqlRow> rows;
    std::vector<decltype(from(SqlRow()))> out;
    error_.clear();  // callers tell "nothing" from a failure by Error()
    if (!db_->Exec(sql, params, &rows)) Fail();
    for (const SqlRow& r : rows) out.push_back(from(r));
    return out;
  }
  std::unique_ptr<SqlDb> db_;
  std::string error_;
};

}  // namespace corvane::tool::serve
