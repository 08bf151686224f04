// Watching tables for changes this process commits through any connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace {

using common::sqlite::Connection;
using common::sqlite::TableWatch;
using common::sqlite::Transaction;

// Program-wide, like the watches of the program itself.
TableWatch watched{{"watched", "Watched_Child"}};

// Each test gets a fresh database file, but `watched` is shared by every test in the process, so
// tests compare stamps taken before and after a change and never expect a fixed value.
class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = open();
    // The cascade from `other` into `watched_child` and the trigger from `log` into `watched` let
    // a statement on a table that is not watched change one that is. WAL mode lets `reader` read
    // while `writer` holds an immediate transaction.
    ASSERT_TRUE(writer.exec(
        "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
        "CREATE TABLE watched(id INTEGER PRIMARY KEY, name TEXT UNIQUE, note TEXT);"
        "CREATE TABLE other(id INTEGER PRIMARY KEY, value TEXT);"
        "CREATE TABLE watched_child(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES other(id) ON DELETE CASCADE);"
        "CREATE TABLE log(id INTEGER PRIMARY KEY, value TEXT);"
        "CREATE TRIGGER log_to_watched AFTER INSERT ON log BEGIN INSERT INTO watched(name) VALUES(NEW.value); END;"
        "INSERT INTO watched(id,name) VALUES(1,'a'),(2,'b');"
        "INSERT INTO other(id,value) VALUES(1,'p'),(2,'q');"
        "INSERT INTO watched_child(parent) VALUES(1),(2);"));
  }
  Connection open() {
    auto c = Connection::open((dir.path() / "db.sqlite").string());
    EXPECT_TRUE(c);
    return c ? std::move(*c) : Connection();
  }
  // The stamp, which must be settled.
  uint64_t stamp() {
    // `stamp()` gives no value while a change to a watched table has not ended. This helper
    // records that as a failure and gives 0.
    auto s = watched.stamp();
    EXPECT_TRUE(s);
    return s.value_or(0);
  }

  test_support::TempDir dir;
  Connection writer;
};

TEST_F(Watch, AChangeCountsUntilItsTransactionEndsAndOtherTablesDoNotCount) {
  const uint64_t before = stamp();
  ASSERT_TRUE(writer.execute("INSERT INTO other(value) VALUES('x')"));
  // A statement that changes no row of a watched table leaves the stamp as it was.
  ASSERT_TRUE(writer.execute("UPDATE watched SET name='z' WHERE id=99"));  // touches no row
  EXPECT_EQ(stamp(), before);

  Connection reader = open();
  {
    auto tx = Transaction::immediate(writer);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(writer.execute("UPDATE watched SET name='c' WHERE id=1"));
    // The stamp stays unsettled from the first changed row until the transaction commits.
    EXPECT_FALSE(watched.stamp()) << "uncommitted";
    ASSERT_TRUE(reader.query_int("SELECT count(*) FROM watched"));
    EXPECT_FALSE(watched.stamp()) << "another connection's read ends nothing";
    ASSERT_TRUE(tx->commit());
  }
  const uint64_t committed = stamp();
  EXPECT_NE(committed, before);

  {
    auto tx = Transaction::immediate(writer);
    ASSERT_TRUE(writer.execute("DELETE FROM watched_child"));
    EXPECT_FALSE(watched.stamp());
  }  // rolled back
  // `tx` is dropped without a commit, so the transaction rolls back. Its end still moves the stamp
  // away from the committed value.
  EXPECT_NE(stamp(), committed);
}

TEST_F(Watch, EveryWayARowChangesIsSeen) {
  struct Case {
    const char* what;
    std::function<void(Connection&)> change;
  };
  const Case cases[] = {
      {"a trigger on another table",
       [](Connection& c) { ASSERT_TRUE(c.execute("INSERT INTO log(value) VALUES('t')")); }},
      {"a foreign key's cascade",
       [](Connection& c) {
         ASSERT_TRUE(c.execute("PRAGMA foreign_keys=ON"));
         ASSERT_TRUE(c.execute("DELETE FROM other WHERE id=2"));
       }},
      {"a REPLACE",
       [](Connection& c) { ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO watched(id,name) VALUES(7,'a')")); }},
      {"a DELETE of the whole table", [](Connection& c) { ASSERT_TRUE(c.execute("DELETE FROM watched")); }},
      {"an upsert",
       [](Connection& c) {
         ASSERT_TRUE(c.execute("INSERT INTO watched(id,name) VALUES(1,'q') ON CONFLICT(id) DO UPDATE SET name='q'"));
       }},
      {"a script of statements",
       [](Connection& c) { ASSERT_TRUE(c.exec("BEGIN; UPDATE watched SET name='s'; COMMIT;")); }},
  };
  // Each case runs on a connection of its own, showing that changes are seen whichever connection
  // makes them. Settings such as `foreign_keys` hold per connection, which is why the cascade case
  // turns it on again.
  for (const Case& c : cases) {
    const uint64_t before = stamp();
    Connection conn = open();
    c.change(conn);
    EXPECT_NE(stamp(), before) << c.what;
  }
}

// Once told which columns a reader reads, an update that leaves all of them
// as they were does not count; every other change still does, and so does
// every change in another database.
TEST_F(Watch, OnlyUpdatesOfTheColumnsReadCountOnceTheyAreKnown) {
  // The reader's statement reads `name` and uses `id`. From here on, an update of `watched` counts
  // only when it changes one of those: `name=name` does not, and neither do changes to `note`
  // alone, even through an upsert.
  ASSERT_TRUE(watched.count_only_columns_read(writer, "watched", {"SELECT name FROM watched WHERE id = ?1"}));
  struct Case {
    const char* sql;
    bool counts;
  };
  const Case cases[] = {
      {"UPDATE watched SET note='n' WHERE id=1", false},
      {"UPDATE watched SET name=name, note='m'", false},
      {"UPDATE watched SET name='c' WHERE id=1", true},
      {"UPDATE watched SET name=NULL WHERE id=1", true},
      {"UPDATE watched SET id=5 WHERE id=2", true},
      {"INSERT INTO watched(name) VALUES('new')", true},
      {"DELETE FROM watched WHERE name='new'", true},
      {"INSERT INTO watched(id,name) VALUES(1,'c') ON CONFLICT(id) DO UPDATE SET note='upsert'", false},
      {"UPDATE watched_child SET parent=2", true},
  };
  for (const Case& c : cases) {
    const uint64_t before = stamp();
    ASSERT_TRUE(writer.execute(c.sql)) << c.sql;
    EXPECT_EQ(stamp() != before, c.counts) << c.sql;
  }

  // The database here has a table with the same name and columns, but the columns read were
  // learned only for `writer`'s database. Any update here must count.
  test_support::TempDir elsewhere;
  auto another = Connection::open((elsewhere.path() / "db.sqlite").string());
  ASSERT_TRUE(another);
  ASSERT_TRUE(
      another->exec("CREATE TABLE watched(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                    "INSERT INTO watched VALUES(1,'a',NULL);"));
  const uint64_t before = stamp();
  ASSERT_TRUE(another->execute("UPDATE watched SET note='n'"));
  EXPECT_NE(stamp(), before) << "another database's columns were not looked up";
}

// An implicit transaction ends only when its statement is done.
TEST_F(Watch, AStatementStillReturningRowsHasNotCommitted) {
  const uint64_t before = stamp();
  {
    // With RETURNING, the implicit transaction stays open after the first row is stepped. It ends
    // only when the statement is finalized or reset.
    auto st = writer.prepare("UPDATE watched SET name=name||'!' RETURNING id");
    ASSERT_TRUE(st);
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_FALSE(watched.stamp());
  }  // finalized: committed
  EXPECT_NE(stamp(), before);

  const uint64_t second = stamp();
  {
    auto st = writer.prepare("DELETE FROM watched RETURNING id");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step());
    EXPECT_FALSE(watched.stamp());
    // A reset ends the implicit transaction just as finalizing does.
    ASSERT_TRUE(st->reset());
  }
  EXPECT_NE(stamp(), second);
}

// Closing a connection in the middle of a change rolls it back; the watch
// must not wait for it forever.
TEST_F(Watch, AConnectionClosedMidChangeEndsIt) {
  const uint64_t before = stamp();
  {
    Connection c = open();
    // The explicit transaction is still open when `c` goes out of scope. Closing `c` rolls it
    // back, which settles the stamp.
    ASSERT_TRUE(c.exec("BEGIN; UPDATE watched SET name='x' WHERE id=1;"));
    EXPECT_FALSE(watched.stamp());
  }
  EXPECT_NE(stamp(), before);
  {
    Connection c = open();
    auto st = c.prepare("SELECT id FROM watched");
    ASSERT_TRUE(st && st->step());
    ASSERT_TRUE(c.exec("BEGIN; UPDATE watched SET name='y' WHERE id=1;"));
    // `st` still exists after its connection is closed, so the change has not ended yet. The stamp
    // settles only once `st` is destroyed at the end of the block.
    c = Connection();  // closed with a statement left open
    EXPECT_FALSE(watched.stamp());
  }
  EXPECT_TRUE(watched.stamp());
  // The rolled-back update left row 1 with the name it was given in SetUp.
  EXPECT_EQ(*open().query_text("SELECT name FROM watched WHERE id=1"), "a");
}

}  // namespace
