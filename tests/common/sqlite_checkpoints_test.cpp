// Checkpoints of a connection's write-ahead log run on a thread of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/sqlite.hpp"
#include "common/sqlite_checkpoints.hpp"
#include "support/temp_dir.hpp"

namespace {

using common::sqlite::BackgroundCheckpoints;
using common::sqlite::Connection;

constexpr int kFrames = 50;
constexpr int64_t kPage = 4096;

class Checkpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = open();
    ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"));
    ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    base = database_bytes();
  }
  Connection open() {
    auto c = Connection::open(file.string());
    EXPECT_TRUE(c);
    return c ? std::move(*c) : Connection();
  }
  // One commit of `pages` pages of data.
  void commit(int pages) {
    ASSERT_TRUE(writer.execute("INSERT INTO t(v) VALUES(zeroblob(?1))", {int64_t{pages} * kPage}));
  }
  // What the database file holds, the log aside: a page reaches it only
  // through a checkpoint.
  int64_t database_bytes() const { return static_cast<int64_t>(std::filesystem::file_size(file)); }

  test_support::TempDir dir;
  std::filesystem::path file = dir.path() / "db.sqlite";
  Connection writer;
  int64_t base = 0;
};

TEST_F(Checkpoints, WhatTheCommitsLoggedReachesTheDatabaseByTheTimeTheyAreDropped) {
  struct Case {
    const char* name;
    int commits;
    int pages;
  };
  for (const Case& c : {Case{"one commit past the size", 1, 4 * kFrames}, Case{"many small commits", 60, 5},
                        Case{"commits just under the size", 20, kFrames - 1}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writer.exec("DELETE FROM t; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"));
    base = database_bytes();
    {
      BackgroundCheckpoints checkpoints(writer, open(), kFrames);
      for (int i = 0; i < c.commits; ++i) commit(c.pages);
    }
    // Only what came after the last checkpoint the commits asked for may
    // still wait in the log: fewer frames than its size.
    const int64_t logged = int64_t{c.commits} * c.pages * kPage;
    EXPECT_GE(database_bytes() - base, logged - kFrames * kPage);
    Connection reader = open();
    auto rows = reader.query_int("SELECT sum(length(v)) FROM t");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->value_or(0), logged);
    auto check = reader.query_text("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->value_or(""), "ok");
  }
}

TEST_F(Checkpoints, OnceDroppedTheConnectionCheckpointsItsOwnLogAgain) {
  { BackgroundCheckpoints checkpoints(writer, open(), kFrames); }
  commit(2 * kFrames);
  // The commit itself copied its pages into the database before returning.
  EXPECT_GE(database_bytes() - base, 2 * kFrames * kPage);
}

}  // namespace
