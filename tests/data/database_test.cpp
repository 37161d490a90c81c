// The data layer on a real file: recordsets as the pages walk them, values always bound, the
// stamps that caches are kept under, opening a database, and what may be shown of a URL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "data/change_watch.h"
#include "data/database.h"
#include "data/location.h"
#include "data/recordset.h"
#include "support/entries.h"
#include "support/scratch_database.h"
#include "support/temp_dir.h"

namespace tessaly::data {
namespace {

using support::FillEntries;
using support::InsertEntry;
using support::Sql;

class DatabaseTest : public ::testing::Test {
 protected:
  // The entries newest first, read `batch` rows at a time (0: the default).
  std::unique_ptr<Recordset> Newest(std::int64_t batch = 0) {
    Query query{"SELECT ID, TITLE, STIME FROM MESSAGE ORDER BY STIME DESC", {}, "MESSAGE", true};
    query.batch_rows = batch;
    return std::make_unique<Recordset>(db_->Acquire(), std::move(query));
  }
  std::int64_t Count() {
    return Recordset(db_->Acquire(), {"SELECT count(*) AS N FROM MESSAGE", {}, ""})
        .Field("N")
        .ToInt();
  }

  support::TempDir dir_;
  std::string file_ = support::MakeDatabase(dir_.path());
  std::shared_ptr<Database> db_ = Database::Open(file_);
};

// Rows, pages and positions in batches of any size are held against a naive model in
// model_test.cpp; here what it leaves out. The count of a whole table is the row counter that
// the file's triggers keep, whichever tool changed the table; an empty recordset is pinned by
// the pages' empty lists.
TEST_F(DatabaseTest, CountedRowsNamesInAnyCaseAndWhatIsRefused) {
  FillEntries(file_, 62);
  Sql(file_, "DELETE FROM MESSAGE WHERE TITLE IN ('t1', 't2')");
  auto rs = Newest();
  EXPECT_EQ(rs->Field("title").ToText(), "t62");
  EXPECT_THROW(rs->Field("NOSUCH"), DataError);
  rs->SetPageSize(25);
  EXPECT_EQ(rs->RecordCount(), 60);
  EXPECT_THROW(rs->SetAbsolutePage(4), DataError);
  EXPECT_THROW(rs->SetAbsolutePage(0), DataError);
  EXPECT_THROW(rs->SetPageSize(0), DataError);
  rs->SetAbsolutePage(3);
  for (; !rs->Eof(); rs->MoveNext()) {
  }
  EXPECT_EQ(rs->AbsolutePosition(), -3);
  EXPECT_THROW(rs->MoveNext(), DataError);
}

TEST_F(DatabaseTest, NoReadStaysOpenWhileRowsAreWalked) {
  FillEntries(file_, 150);
  auto rs = Newest();
  // A writer and a full checkpoint get through while the recordset sits on a row: the rows
  // were read and the read ended, so the write-ahead log can always be emptied.
  InsertEntry(file_, "late", "c", "2027-01-01");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM MESSAGE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  int log_frames = -1, checkpointed = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                      &checkpointed),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(log_frames, 0);
  // The walk goes on across batches, in order, from the snapshot of each batch.
  std::int64_t rows = 0;
  for (; !rs->Eof(); rs->MoveNext()) EXPECT_EQ(rs->AbsolutePosition(), ++rows);
  EXPECT_GE(rows, 150);
}

// Adding rows through a recordset is checked with the admin pages (tests/e2e).
TEST_F(DatabaseTest, ValuesAreBoundNeverSplicedAndAnUpdateChangesWhatIsSetOnly) {
  FillEntries(file_, 2);
  Command command(db_->Acquire());
  EXPECT_EQ(command.Execute("DELETE FROM MESSAGE WHERE TITLE = ?", {"t1' OR '1'='1"}), 0);
  Recordset edit(db_->Acquire(), {"SELECT * FROM MESSAGE WHERE ID = ?", {1}, "MESSAGE"});
  edit.SetField("TITLE", "changed");
  edit.Update();
  EXPECT_EQ(Sql(file_, "SELECT group_concat(TITLE || ' ' || CONTENT || ' ' || STIME) FROM MESSAGE"),
            "changed c 2026-03-01 10:01:05.125,t2 c 2026-03-01 10:02:05.125");
  // Column names go into SQL text, so only plain names are taken.
  EXPECT_THROW(edit.SetField("TITLE; DROP TABLE MESSAGE", "x"), DataError);
}

TEST_F(DatabaseTest, EveryCommitOfAnyConnectionGivesANewStampAndReadsNone) {
  std::vector<Stamp> seen{db_->CurrentStamp()};
  ASSERT_TRUE(seen.back().known);

  auto expect_new = [&](const char* what) {
    const Stamp now = db_->CurrentStamp();
    ASSERT_TRUE(now.known) << what;
    for (const Stamp& earlier : seen) EXPECT_NE(now, earlier) << what;
    seen.push_back(now);
  };
  // Another connection, as another program would write, and the pool's.
  InsertEntry(file_, "a", "c", "2026-01-01 00:00:00");
  expect_new("insert");
  Command(db_->Acquire()).Execute("DELETE FROM MESSAGE");
  expect_new("delete through the pool");
  // A checkpoint that empties the log restarts it; the commits after it must still be new.
  Sql(file_, "PRAGMA wal_checkpoint(TRUNCATE)");
  seen.push_back(db_->CurrentStamp());
  for (int i = 0; i < 3; ++i) {
    InsertEntry(file_, "again", "c", "2026-01-02 00:00:00");
    expect_new("insert after the restart");
  }
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(db_->CurrentStamp(), seen.back());
}

TEST_F(DatabaseTest, AReadOfOneStateIsToldThatStatesStamp) {
  InsertEntry(file_, "a", "c", "2026-01-01 00:00:00");
  const Stamp before = db_->CurrentStamp();
  std::int64_t seen_inside = -1;
  const Stamp read = db_->ReadOneState([&](Connection& connection, const Stamp& state) {
    EXPECT_EQ(state, before);
    // A commit made while the read is open is not in what it reads, nor in its stamp.
    InsertEntry(file_, "b", "c", "2026-01-02 00:00:00");
    seen_inside =
        Recordset(connection, {"SELECT count(*) AS N FROM MESSAGE", {}, ""}).Field("N").ToInt();
  });
  EXPECT_EQ(seen_inside, 1);
  EXPECT_EQ(read, before);
  EXPECT_NE(db_->CurrentStamp(), before);
  EXPECT_EQ(Count(), 2);
}

// The pool's figures count what is open and idle; on a server, whose connections are bounded,
// a request that finds every one lent waits, and that wait is counted with its time.
TEST_F(DatabaseTest, PoolFiguresCountOpenIdleAndWaits) {
  {
    PooledConnection a = db_->Acquire(), b = db_->Acquire();
    const PoolFigures lent = db_->Figures();
    EXPECT_EQ(lent.open - lent.idle, 2u);
  }
  PoolFigures returned = db_->Figures();
  EXPECT_EQ(returned.open, returned.idle);
  EXPECT_GE(returned.idle, 2u);
  EXPECT_EQ(returned.waits, 0u);
  EXPECT_FALSE(returned.writer_waits);  // a file has no other nodes to wait for

  if (support::PostgresServerUrl().empty()) GTEST_SKIP() << "TESSALY_TEST_POSTGRES is not set";
  support::ScratchDatabase scratch;
  Database::Create(scratch.url);
  const auto server = Database::Open(scratch.url);
  std::vector<PooledConnection> all;
  for (PoolFigures figures; figures.max_open == 0 || all.size() < figures.max_open;
       figures = server->Figures()) {
    all.push_back(server->Acquire());
  }
  std::thread waiter([&server] { server->Acquire(); });
  while (server->Figures().waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  all.pop_back();
  waiter.join();
  const PoolFigures waited = server->Figures();
  EXPECT_EQ(waited.waits, 1u);
  EXPECT_GE(waited.wait_seconds, 0.02);
  EXPECT_EQ(waited.open, waited.max_open);
  // A write through the pool waits, after its commit, for the nodes to have seen it.
  ASSERT_TRUE(waited.writer_waits);
  server->Acquire()->Execute("INSERT INTO MESSAGE (TITLE, CONTENT) VALUES ('t', 'c')", {});
  EXPECT_EQ(server->Figures().writer_waits->count, waited.writer_waits->count + 1);
}

// What Database::Open throws for `file`, "" when it opens it.
std::string OpenError(const std::string& file) {
  try {
    Database::Open(file);
  } catch (const DataError& e) {
    return e.what();
  }
  return "";
}

// OpenError for a user who cannot write the file's folder. Root writes anywhere, so a root
// test run opens it in a child process as the user "nobody".
std::string OpenErrorWithoutWriteAccess(const std::string& file) {
  int pipe_fds[2];
  if (::geteuid() != 0 || ::pipe(pipe_fds) != 0) return OpenError(file);
  if (::fork() == 0) {
    const std::string message =
        ::setgid(65534) == 0 && ::setuid(65534) == 0 ? OpenError(file) : "cannot become nobody";
    ::_exit(::write(pipe_fds[1], message.data(), message.size()) < 0);
  }
  ::close(pipe_fds[1]);
  ::wait(nullptr);  // the message is smaller than a pipe holds
  char buffer[512];
  const ssize_t size = ::read(pipe_fds[0], buffer, sizeof buffer);
  ::close(pipe_fds[0]);
  return std::string(buffer, size > 0 ? size : 0);
}

// Keeping the entries of an existing file is checked by tests/e2e (CommandLineTest).
// The messages for a missing file and one that is no SQLite file are pinned in tests/e2e.
TEST(OpenTest, RefusesForeignFilesAndNamesAFolderItCannotWrite) {
  namespace fs = std::filesystem;
  support::TempDir dir;
  const std::string text =
      dir.Write("text.mdb", "this is not a database at all, just some text that is long enough")
          .string();
  const std::string other = (dir.path() / "other.mdb").string();
  Sql(other, "CREATE TABLE T (X)");
  for (const std::string& foreign : {text, other}) {
    EXPECT_NE(OpenError(foreign), "") << foreign;
    EXPECT_THROW(Database::Create(foreign), DataError) << foreign;
  }

  const std::string file = support::MakeDatabase(dir.path() / "log");
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir.path() / "log", fs::perms(0555));
  const std::string message = OpenErrorWithoutWriteAccess(file);
  fs::permissions(dir.path() / "log", fs::perms(0755));
  EXPECT_EQ(message, "cannot write " + file +
                         ": attempt to write a readonly database; the server needs to write the "
                         "folder of its database");
}

// Each run holds its temporary copy locked while it writes; a killed run has let go of it.
TEST(BackupTest, RemovesWhatDeadRunsLeftAndLeavesALiveRunsCopy) {
  namespace fs = std::filesystem;
  support::TempDir dir;
  const std::string file = support::MakeDatabase(dir.path() / "log");
  InsertEntry(file, "kept", "c", "2026-01-01 00:00:00");
  const fs::path copies = dir.path() / "copies";
  const auto write = [&](const std::string& name) { return dir.Write("copies/" + name, "x"); };
  // A run's lock, as a live run holds it: while `fd` stays open.
  const auto lock = [](int fd) {
    struct flock first_byte {};
    first_byte.l_type = F_WRLCK;
    first_byte.l_whence = SEEK_SET;
    first_byte.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &first_byte) == 0;
  };
  // Killed: its lock went with it.
  for (const char* name : {".b.mdb.partial-Dead01", ".b.mdb.partial-Dead01-journal",
                           ".b.mdb.partial-Dead02", ".b.mdb.partial-Gone03-journal"}) {
    write(name);
  }
  {
    const int fd = ::open((copies / ".b.mdb.partial-Dead02").c_str(), O_RDWR);
    ASSERT_TRUE(lock(fd));
    ::close(fd);
  }
  // Alive, and names that are not leftovers of a run to b.mdb.
  const std::vector<std::string> stay = {".b.mdb.partial-Live01", ".b.mdb.partial-Live01-journal",
                                         ".b.mdb.partial-Longer1", ".c.mdb.partial-Other1",
                                         "b.mdb.partial-Plain1"};
  for (const std::string& name : stay) write(name);
  const int live = ::open((copies / stay[0]).c_str(), O_RDWR);
  ASSERT_TRUE(lock(live));

  Database::Backup(file, (copies / "b.mdb").string(), {});
  ::close(live);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(copies)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = stay;
  expected.push_back("b.mdb");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(Sql((copies / "b.mdb").string(), "SELECT TITLE FROM MESSAGE"), "kept");
}

TEST(DisplayUrlTest, HidesThePasswordOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://tessaly:s3cret@db.internal:5432/site",
       "postgresql://tessaly:***@db.internal:5432/site"},
      {"postgresql://tessaly:p@ss@db/site", "postgresql://tessaly:***@db/site"},
      {"postgresql://db/site?user=t&password=s3cret&sslmode=require",
       "postgresql://db/site?user=t&password=***&sslmode=require"},
      {"host=db password=s3cret dbname=site", "host=db password=*** dbname=site"},
      {"postgresql://tessaly@db/site?host=/tmp", "postgresql://tessaly@db/site?host=/tmp"},
      {"postgresql:///site?host=/run/pg&user=a:b", "postgresql:///site?host=/run/pg&user=a:b"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(DisplayUrl(url), shown) << url;
}

}  // namespace
}  // namespace tessaly::data
