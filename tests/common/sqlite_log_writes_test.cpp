// Writes to the write-ahead log gathered into large writes: what each
// connection reads, what others see, what a process that ends leaves.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/sqlite.hpp"
#include "common/sqlite_log_writes.hpp"
#include "support/temp_dir.hpp"

namespace {

using common::sqlite::Connection;

// Rows of 3 KB, each distinct, so a page read back wrong changes the summary.
constexpr const char* kFill =
    "WITH RECURSIVE n(value) AS (SELECT ?1 WHERE ?1 <= ?2 UNION ALL SELECT value + 1 FROM n WHERE value < ?2) "
    "INSERT INTO t(id, v) SELECT value, replace(hex(zeroblob(1500)), '0', char(65 + value % 26)) || value FROM n";
constexpr const char* kRewrite = "UPDATE t SET v = lower(v) WHERE id % 3 = 0";
constexpr const char* kSummary =
    "SELECT count(*) || '/' || coalesce(sum(length(v)), 0) || '/' || "
    "coalesce(group_concat(substr(v, 1 + id % 2900, 4), ''), '') FROM t";
constexpr const char* kTable = "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)";

std::string summary(Connection& c) {
  auto text = c.query_text(kSummary);
  EXPECT_TRUE(text) << (text ? "" : text.error().message);
  return text && *text ? **text : std::string("(no answer)");
}

std::string integrity(Connection& c) {
  auto check = c.query_text("PRAGMA integrity_check");
  EXPECT_TRUE(check);
  return check && *check ? **check : std::string("(no answer)");
}

// What the statements give in a database of no file at all.
std::string expected(int64_t first, int64_t last, bool rewritten) {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->exec(kTable));
  EXPECT_TRUE(c->execute(kFill, {first, last}));
  if (rewritten) {
    EXPECT_TRUE(c->exec(kRewrite));
  }
  return summary(*c);
}

class LogWrites : public ::testing::Test {
 protected:
  Connection open() {
    auto c = Connection::open(file.string());
    EXPECT_TRUE(c);
    if (!c) return Connection();
    EXPECT_TRUE(c->exec("PRAGMA journal_mode=WAL"));
    EXPECT_TRUE(c->exec(kTable));
    return std::move(*c);
  }

  test_support::TempDir dir;
  std::filesystem::path file = dir.path() / "db.sqlite";
};

TEST_F(LogWrites, ConnectionsWriteThroughTheGatheringFileSystem) {
  ASSERT_NE(common::sqlite::log_gathering_vfs(), nullptr);
  Connection c = open();
  sqlite3_vfs* vfs = nullptr;
  ASSERT_EQ(sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, common::sqlite::log_gathering_vfs());
}

// A page cache of a few pages makes the transaction write its pages to the
// log before the commit, read them back, and write some of them again in
// place: the reads and the writes elsewhere in the log must meet what was
// gathered.
TEST_F(LogWrites, WhatATransactionLogsItReadsBackAndOthersSeeOnceCommitted) {
  Connection writer = open();
  Connection reader = open();
  ASSERT_TRUE(writer.exec("PRAGMA cache_size=5"));
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(writer.execute(kFill, {int64_t{1}, int64_t{600}}));
  ASSERT_TRUE(writer.exec(kRewrite));
  EXPECT_EQ(summary(writer), expected(1, 600, true));
  EXPECT_EQ(summary(reader), expected(1, 0, false)) << "a transaction not committed is seen by no one else";
  ASSERT_TRUE(writer.exec("COMMIT"));
  EXPECT_EQ(summary(reader), expected(1, 600, true));

  // Small commits after it: each continues the log where the last ended.
  for (int64_t first = 601; first <= 700; first += 10) {
    ASSERT_TRUE(writer.execute(kFill, {first, first + 9}));
    ASSERT_EQ(summary(reader).substr(0, 4), std::to_string(first + 9) + "/");
  }
  writer = Connection();
  reader = Connection();
  Connection later = open();
  ASSERT_TRUE(later.execute(kRewrite));
  EXPECT_EQ(integrity(later), "ok");
  auto rows = later.query_int("SELECT count(*) FROM t");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->value_or(-1), 700);
}

// A process that ends without closing its connection (as a crash would)
// leaves every commit it made, and nothing of the transaction it had open.
TEST_F(LogWrites, AProcessThatEndsWithoutClosingLeavesExactlyItsCommits) {
  { Connection created = open(); }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = Connection::open(file.string());
    bool ok = c && c->exec("PRAGMA cache_size=5") && c->execute(kFill, {int64_t{1}, int64_t{300}}) &&
              c->exec(kRewrite) && c->exec("BEGIN IMMEDIATE") && c->execute(kFill, {int64_t{301}, int64_t{900}});
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  Connection after = open();
  EXPECT_EQ(summary(after), expected(1, 300, true));
  EXPECT_EQ(integrity(after), "ok");
}

}  // namespace
