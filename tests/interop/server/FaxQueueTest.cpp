// corvane fax queue: jobs added, listed, shown and cancelled as a user does,
// on the SQLite file that the server uses by default.
#include "FaxFixture.h"
#include "PostgresCluster.h"
#include "ServerFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using corvane::test::TempDir;
using corvane::test::fax::WriteFaxFile;
using corvane::test::server::Show;
using corvane::test::server::ShowField;
using corvane::test::server::Tool;

namespace {

struct Queue {
  TempDir dir;
  std::string db = "sqlite:" + dir.File("fax.db");
  explicit Queue(const std::string& url) : Queue() { db = url; }
  std::string doc = dir.File("doc.tif");
  Queue() { WriteFaxFile(doc, {{60, false}, {40, true}}); }
  int Run(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {"fax", "queue"});
    args.insert(args.end(), {"--db", db});
    return Tool(args, out);
  }
};

}  // namespace

static void AddListShowCancel(Queue& q) {
  std::string out;
  ASSERT_EQ(q.Run({"add", q.doc, "--to", "+1 555-0200", "--attempts", "5", "--retry-delay", "2.5", "--last", "1"}, &out),
            0)
      << out;
  EXPECT_EQ(out, "job 1 queued: " + q.doc + " to +15550200\n");
  // Text that would change a statement pasted into SQL is stored as it is.
  const std::string id = "x'); DROP TABLE fax_jobs;--";
  ASSERT_EQ(q.Run({"add", q.doc, "--to", "300", "--id", id.substr(0, 20)}, &out), 0) << out;
  ASSERT_EQ(q.Run({"list"}, &out), 0) << out;
  EXPECT_NE(out.find("     1  queued     +15550200          0/5   1-1"), std::string::npos) << out;
  EXPECT_NE(out.find("     2  queued     300                0/3   all"), std::string::npos) << out;
  EXPECT_EQ(ShowField(q.db, 2, "fax id"), id.substr(0, 20));
  EXPECT_EQ(ShowField(q.db, 2, "document"),
            "stored with the job (" + std::to_string(corvane::test::ReadFileBytes(q.doc).size()) + " bytes)");

  ASSERT_EQ(q.Run({"cancel", "1"}, &out), 0) << out;
  EXPECT_EQ(out, "job 1 cancelled\n");
  EXPECT_EQ(q.Run({"cancel", "1"}, &out), 1);
  EXPECT_NE(out.find("job 1 is cancelled; only a queued or sending job can be cancelled"), std::string::npos) << out;
  ASSERT_EQ(q.Run({"list", "--state", "queued"}, &out), 0) << out;
  EXPECT_EQ(out.find("     1  "), std::string::npos) << out;
  EXPECT_NE(out.find("     2  queued"), std::string::npos) << out;

  const std::string shown = Show(q.db, 1);
  EXPECT_EQ(ShowField(q.db, 1, "state"), "cancelled");
  EXPECT_EQ(ShowField(q.db, 1, "attempts"), "0 of 5");
  const auto queued = shown.find("queued     to +15550200: " + q.doc), cancelled = shown.find("cancelled  by the user");
  EXPECT_NE(queued, std::string::npos) << shown;
  EXPECT_NE(cancelled, std::string::npos) << shown;
  EXPECT_LT(queued, cancelled) << shown;
}

TEST(FaxQueue, AddListShowCancelKeepEveryJobAndItsEvents) {
  Queue q;
  AddListShowCancel(q);
}

TEST(FaxQueue, OnPostgresqlTheSameAsOnSqlite) {
  corvane::test::server::PostgresCluster pg;
  CORVANE_REQUIRE_POSTGRES(pg);
  Queue q(pg.Url());
  AddListShowCancel(q);
}

// Bad input gets a clear error and leaves the queue as it was.
TEST(FaxQueue, RefusesWhatItCannotQueue) {
  Queue q;
  corvane::test::WriteFileBytes(q.dir.File("text.tif"), "not a TIFF file");
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {{"add", q.doc}, 2, "--to NUMBER is missing"},
      {{"add", q.doc, "--to", "100;ATZ"}, 2, "--to wants a telephone number"},
      {{"add", q.doc, "--to", "100", "--first", "0"}, 2, "--first needs a whole number of at least 1"},
      {{"add", q.doc, "--to", "100", "--first", "3", "--last", "2"}, 2, "--last is below --first"},
      {{"add", q.doc, "--to", "100", "--attempts", "x"}, 2, "--attempts needs a whole number"},
      {{"add", q.doc, "--to", "100", "--retry-delay", "-1"}, 2, "--retry-delay needs a number of seconds"},
      {{"add", q.doc, "--to", "100", "--id", "123456789012345678901"}, 2, "--id has at most 20 characters"},
      {{"add", q.dir.File("missing.tif"), "--to", "100"}, 1, "missing.tif: error -97 "},
      {{"add", q.dir.File("text.tif"), "--to", "100"}, 1, "text.tif: error 404 "},
      {{"show", "7"}, 1, "no job 7"},
      {{"cancel", "seven"}, 2, "a job is given by its number, not \"seven\""},
      {{"list", "--state", "lost"}, 2, "--state is one of queued, sending, done, failed, cancelled"},
      {{"remove", "1"}, 2, "usage: corvane fax queue add FILE.tif --to NUMBER"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(q.Run(r.args, &out), r.status) << r.args[0] << " " << r.args.back() << "\n" << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.message << "\n" << out;
  }
  std::string out;
  ASSERT_EQ(q.Run({"list"}, &out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // the heading only
}

// A database written by a newer corvane is refused, not changed.
TEST(FaxQueue, RefusesADatabaseOfANewerSchema) {
  Queue q;
  std::string out;
  ASSERT_EQ(q.Run({"add", q.doc, "--to", "200"}, &out), 0) << out;
  ASSERT_EQ(corvane::test::RunCommand("sqlite3 '" + q.dir.File("fax.db") + "' 'UPDATE fax_schema SET version = 99'"), 0);
  EXPECT_EQ(q.Run({"list"}, &out), 1);
  EXPECT_NE(out.find("the database has schema version 99; this corvane knows versions up to"), std::string::npos)
      << out;
  ASSERT_EQ(corvane::test::RunCommand("sqlite3 '" + q.dir.File("fax.db") + "' 'SELECT count(*) FROM fax_jobs'", &out),
            0);
  EXPECT_EQ(out, "1\n");
}

// A database of schema version 1 (before the lines and calls of `fax
// status`, and before documents were stored with their jobs) is brought
// up to date with its jobs kept; such a job still names its file.
TEST(FaxQueue, MigratesAnOlderSchemaKeepingItsJobs) {
  Queue q;
  std::string out;
  ASSERT_EQ(q.Run({"add", q.doc, "--to", "200"}, &out), 0) << out;
  const std::string sqlite = "sqlite3 '" + q.dir.File("fax.db") + "' ";
  ASSERT_EQ(corvane::test::RunCommand(sqlite + "'DROP TABLE fax_lines; DROP TABLE fax_calls; ALTER TABLE fax_jobs DROP "
                                               "COLUMN document; UPDATE fax_schema SET version = 1'"),
            0);
  ASSERT_EQ(Tool({"fax", "status", "--db", q.db}, &out), 0) << out;
  EXPECT_NE(out.find("queue: 1 queued (1 due now)"), std::string::npos) << out;
  ASSERT_EQ(corvane::test::RunCommand(sqlite + "'SELECT version FROM fax_schema; SELECT count(*) FROM fax_lines'", &out), 0);
  EXPECT_EQ(out, "3\n0\n");
  EXPECT_EQ(ShowField(q.db, 1, "to"), "200");
  EXPECT_EQ(ShowField(q.db, 1, "document"), "read from the file at each attempt");
  // A job queued now carries its document, byte for byte.
  ASSERT_EQ(q.Run({"add", q.doc, "--to", "300"}, &out), 0) << out;
  const std::string bytes = corvane::test::ReadFileBytes(q.doc);
  EXPECT_EQ(ShowField(q.db, 2, "document"), "stored with the job (" + std::to_string(bytes.size()) + " bytes)");
  ASSERT_EQ(corvane::test::RunCommand(sqlite + "'SELECT hex(document) FROM fax_jobs WHERE id = 2'", &out), 0);
  std::string hex;
  for (unsigned char c : bytes) {
    static const char* digits = "0123456789ABCDEF";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(out, hex + "\n");
}
