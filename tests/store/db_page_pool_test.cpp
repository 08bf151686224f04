// The pages cached by a project's connections live in the process's large-page
// pool where the system has large pages, and a cache that outgrows the pool
// still reads right.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>

#include "db_support.hpp"
#include "store/db.hpp"
#include "support/temp_dir.hpp"

namespace {

bool system_has_large_pages() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes((std::istreambuf_iterator<char>(setting)), std::istreambuf_iterator<char>());
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

int64_t pool_pages_in_use() {
  sqlite3_int64 now = 0, highest = 0;
  sqlite3_status64(SQLITE_STATUS_PAGECACHE_USED, &now, &highest, 0);
  return now;
}

// Row `id` fills about one page with text that names it.
std::string row_text(int64_t id) { return std::to_string(id) + std::string(3500, static_cast<char>('a' + id % 26)); }

// Fills a table of a new project with `rows` rows of about a page each.
void project_with_rows(const std::filesystem::path& dir, int64_t rows) {
  auto p = store::db::open_project(dir);
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
  auto c = db_test::reconnect(dir);
  EXPECT_TRUE(c.exec("CREATE TABLE filler(id INTEGER PRIMARY KEY, v TEXT NOT NULL); BEGIN"));
  auto insert = c.prepare("INSERT INTO filler(id, v) VALUES(?1, ?2)");
  EXPECT_TRUE(insert);
  for (int64_t id = 1; id <= rows; ++id) {
    EXPECT_TRUE(insert->bind(1, id).bind(2, row_text(id)).run());
    EXPECT_TRUE(insert->reset());
  }
  EXPECT_TRUE(c.exec("COMMIT"));
}

// Reads every row back on a fresh connection with a cache big enough to keep
// them all; the number of rows that came back as written.
int64_t rows_read_back(const std::filesystem::path& dir, int64_t rows) {
  auto c = db_test::reconnect(dir);
  EXPECT_TRUE(c.exec("PRAGMA cache_size=-200000"));
  auto read = c.prepare("SELECT id, v FROM filler ORDER BY id");
  EXPECT_TRUE(read);
  int64_t right = 0, expected = 1;
  for (;;) {
    auto more = read->step();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    if (read->int64(0) == expected && read->text(1) == row_text(expected)) ++right;
    ++expected;
  }
  EXPECT_EQ(expected - 1, rows);
  return right;
}

TEST(DbPagePool, AProjectConnectionCachesItsPagesInThePool) {
  if (!system_has_large_pages()) GTEST_SKIP() << "large pages are turned off here";
  test_support::TempDir tmp;
  constexpr int64_t kRows = 300;
  project_with_rows(tmp / "project", kRows);
  auto c = db_test::reconnect(tmp / "project");
  const int64_t before = pool_pages_in_use();
  EXPECT_EQ(db_test::count(c, "SELECT count(*) FROM filler WHERE length(v) > 3500"), kRows);
  // Each row fills a page of its own; the connection keeps them cached.
  EXPECT_GE(pool_pages_in_use() - before, kRows);
}

TEST(DbPagePool, ACacheLargerThanThePoolReadsEveryRowAsWritten) {
  test_support::TempDir tmp;
  // About 40 MiB of pages, well past the pool: once it is nearly used up
  // SQLite reuses the cache's older pages and reads them again when needed.
  constexpr int64_t kRows = 10'000;
  project_with_rows(tmp / "project", kRows);
  EXPECT_EQ(rows_read_back(tmp / "project", kRows), kRows);
}

}  // namespace
