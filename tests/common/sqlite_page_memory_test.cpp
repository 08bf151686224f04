// SQLite's cache pages taken from a range of large-page memory: pages come
// from the range and are used again, a full range leaves the rest to the
// heap, a range offered too late changes nothing, and a page moved to
// another size keeps its bytes. SQLite can take an allocator only before it
// starts, once per process, so each case runs in a process of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "common/sqlite.hpp"
#include "common/sqlite_page_memory.hpp"
#include "platform/memory.hpp"
#include "store/db.hpp"
#include "support/temp_dir.hpp"

namespace {

using common::sqlite::Connection;
namespace page_memory = common::sqlite;

constexpr int64_t kRows = 3000;
// The page cache's piece for a page of 4 KiB with its header.
constexpr size_t kSlot = 4096 + 512;

#define CHECK_OR_END(condition)                    \
  do {                                             \
    if (!(condition)) end_case(false, #condition); \
  } while (0)

// Rows of 3 KB whose letters follow from their ids, so that any page read
// back wrong changes the totals.
bool fill(Connection& c) {
  return c.exec("PRAGMA cache_size=-65536") && c.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)") &&
         c.execute(
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
              "INSERT INTO t SELECT i, replace(hex(zeroblob(1500)), '0', char(65 + i % 26)) || i FROM n",
              {kRows})
             .has_value();
}

// Whether the table holds exactly what `fill` wrote and the file is whole.
bool intact(Connection& c) {
  int64_t letters = 0, lengths = 0;
  for (int64_t id = 1; id <= kRows; ++id) {
    letters += 65 + id % 26;
    lengths += 3000 + static_cast<int64_t>(std::to_string(id).size());
  }
  auto found = c.query_text(
      "SELECT count(*) || '/' || sum(length(v)) || '/' || sum(unicode(substr(v, 1 + id % 2900, 1))) FROM t");
  auto check = c.query_text("PRAGMA integrity_check");
  return found && *found &&
         **found == std::to_string(kRows) + "/" + std::to_string(lengths) + "/" + std::to_string(letters) && check &&
         *check && **check == "ok";
}

class SqlitePageMemory : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // A process of this test's own, before SQLite started in it.
  void start_fresh() { CHECK_OR_END(sqlite3_shutdown() == SQLITE_OK); }

  std::string database() const { return (dir.path() / "t.sqlite").string(); }

  // Ends the process that runs a case: 0 when every check held, else 1 after
  // saying which failed. Nothing of the process is torn down but its folder.
  [[noreturn]] void end_case(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what);
    std::error_code ignored;
    std::filesystem::remove_all(dir.path(), ignored);
    std::_Exit(ok ? 0 : 1);
  }

  test_support::TempDir dir;
};

TEST_F(SqlitePageMemory, PagesComeFromTheRangeAndAreUsedAgain) {
  EXPECT_EXIT(
      {
        start_fresh();
        auto range = platform::memory::reserve_large_pages(64 << 20);
        CHECK_OR_END(range.size() >= (64 << 20));
        CHECK_OR_END(page_memory::use_page_memory(range));
        CHECK_OR_END(!page_memory::use_page_memory(range));
        size_t used = 0;
        {
          auto c = Connection::open(database());
          CHECK_OR_END(c && fill(*c) && intact(*c));
          used = page_memory::page_memory_used();
          // About 12 MB of rows, all of them in the cache.
          CHECK_OR_END(used >= 2000 * kSlot);
        }
        auto again = Connection::open(database());
        CHECK_OR_END(again && again->exec("PRAGMA cache_size=-65536") && intact(*again));
        CHECK_OR_END(page_memory::page_memory_used() == used);
        end_case(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SqlitePageMemory, AFullRangeLeavesTheRestToTheHeap) {
  EXPECT_EXIT(
      {
        start_fresh();
        auto range = platform::memory::reserve_large_pages(1);
        CHECK_OR_END(page_memory::use_page_memory(range.first(16 * kSlot + 100)));
        auto c = Connection::open(database());
        CHECK_OR_END(c && fill(*c) && intact(*c));
        CHECK_OR_END(page_memory::page_memory_used() == 16 * kSlot);
        end_case(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SqlitePageMemory, ARangeOfferedOnceSqliteStartedChangesNothing) {
  EXPECT_EXIT(
      {
        start_fresh();
        auto c = Connection::open(database());
        CHECK_OR_END(c.has_value());
        auto range = platform::memory::reserve_large_pages(1);
        CHECK_OR_END(!page_memory::use_page_memory(range));
        platform::memory::release(range);
        CHECK_OR_END(fill(*c) && intact(*c));
        CHECK_OR_END(page_memory::page_memory_used() == 0);
        end_case(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SqlitePageMemory, APieceMovedToAnotherSizeKeepsItsBytes) {
  EXPECT_EXIT(
      {
        start_fresh();
        CHECK_OR_END(page_memory::use_page_memory(platform::memory::reserve_large_pages(1)));
        CHECK_OR_END(sqlite3_initialize() == SQLITE_OK);
        auto* piece = static_cast<unsigned char*>(sqlite3_malloc(4300));
        CHECK_OR_END(piece && page_memory::page_memory_used() == kSlot && sqlite3_msize(piece) == kSlot);
        for (size_t i = 0; i < kSlot; ++i) piece[i] = static_cast<unsigned char>(i * 7);
        // Within the same size the piece stays where it is.
        CHECK_OR_END(sqlite3_realloc(piece, 4500) == piece);
        // Larger: on the heap, with every byte.
        auto* larger = static_cast<unsigned char*>(sqlite3_realloc(piece, 10000));
        CHECK_OR_END(larger && larger != piece);
        for (size_t i = 0; i < kSlot; ++i) CHECK_OR_END(larger[i] == static_cast<unsigned char>(i * 7));
        // The slot went back, and is the next one handed out.
        auto* next = sqlite3_malloc(4200);
        CHECK_OR_END(next == piece && page_memory::page_memory_used() == kSlot);
        for (size_t i = 0; i < 4200; ++i) static_cast<unsigned char*>(next)[i] = static_cast<unsigned char>(i);
        // Smaller: the first bytes, off the range.
        auto* smaller = static_cast<unsigned char*>(sqlite3_realloc(next, 100));
        CHECK_OR_END(smaller && smaller != next);
        for (size_t i = 0; i < 100; ++i) CHECK_OR_END(smaller[i] == static_cast<unsigned char>(i));
        sqlite3_free(smaller);
        sqlite3_free(larger);
        end_case(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

// Once the connections are closed, the free slots at the end leave the
// part in use and their memory goes back; one still held keeps its place,
// the free one below it is handed out first, and pages made of memory given
// back serve SQLite as well as new ones.
TEST_F(SqlitePageMemory, SlotsGivenBackLeaveThePartInUse) {
  EXPECT_EXIT(
      {
        start_fresh();
        CHECK_OR_END(page_memory::use_page_memory(platform::memory::reserve_large_pages(64 << 20)));
        CHECK_OR_END(sqlite3_initialize() == SQLITE_OK);
        void* first = sqlite3_malloc(4300);
        void* held = sqlite3_malloc(4300);
        {
          auto c = Connection::open(database());
          CHECK_OR_END(c && fill(*c) && intact(*c));
          CHECK_OR_END(page_memory::page_memory_used() >= 2000 * kSlot);
        }
        sqlite3_free(first);
        size_t discarded = 0;
        page_memory::give_back_page_memory([&](std::span<std::byte> stretch) { discarded += stretch.size(); });
        CHECK_OR_END(page_memory::page_memory_used() == 2 * kSlot);
        CHECK_OR_END(discarded >= 2000 * kSlot);
        CHECK_OR_END(sqlite3_malloc(4300) == first);
        page_memory::give_back_page_memory(platform::memory::discard);
        auto again = Connection::open(database());
        CHECK_OR_END(again && again->exec("PRAGMA cache_size=-65536") && intact(*again));
        CHECK_OR_END(page_memory::page_memory_used() >= 2000 * kSlot);
        sqlite3_free(held);
        end_case(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

// The project's connections are the ones that hold many pages at once.
TEST_F(SqlitePageMemory, ProjectConnectionsTakeTheirPagesFromTheRange) {
  EXPECT_EXIT(
      {
        start_fresh();
        auto c = store::db::connect(dir.path());
        CHECK_OR_END(c && fill(*c) && intact(*c));
        CHECK_OR_END(page_memory::page_memory_used() >= 2000 * kSlot);
        end_case(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
