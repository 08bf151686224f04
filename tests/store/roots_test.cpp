// Library roots and the health of their folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db_support.hpp"
#include "platform/filesystem.hpp"
#include "store/root_kind.hpp"
#include "store/roots.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using db_test::strings;

// Returns the text form of the folder's filesystem identity, or "" if its status cannot be read.
std::string identity_of(const fs::path& p) {
  auto st = platform::status(p);
  EXPECT_TRUE(st) << p;
  return st ? platform::filesystem::identity_text(*st) : "";
}

// Each test gets a new project, plus a second connection for seeding and checking rows directly.
class Roots : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = store::db::open_project(tmp / "project");
    ASSERT_TRUE(p) << p.error().text();
    project = p->path;
    c = db_test::reconnect(project);
  }
  // Inserts an UNSORTED root whose created_at and last_seen_at are both set to created. A null
  // identity is bound as SQL NULL.
  void add_root(const std::string& id, const fs::path& path, const char* identity, const char* created = "2024-01-01 00:00:00") {
    ASSERT_TRUE(c.execute(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at,filesystem_identity) "
        "VALUES(?1,?2,'UNSORTED',?3,?3,?4)",
        {id, path.string(), std::string(created),
         identity ? common::sqlite::Param{std::string(identity)} : common::sqlite::Param{common::sqlite::Null{}}}));
  }
  test_support::TempDir tmp;
  fs::path project;
  common::sqlite::Connection c;
};

TEST_F(Roots, HealthOfPresentMissingReplacedAndLinkedFolders) {
  fs::create_directories(tmp / "present");
  fs::create_directories(tmp / "target");
  fs::create_directory_symlink(tmp / "target", tmp / "link");
  fs::create_directories(tmp / "replaced");
  const std::string old_identity = identity_of(tmp / "replaced");
  // The old folder stays (under another name), so the new one cannot reuse its inode.
  fs::rename(tmp / "replaced", tmp / "replaced-before");
  fs::create_directories(tmp / "replaced");
  ASSERT_NE(identity_of(tmp / "replaced"), old_identity);
  tmp.write("file.txt", "x");

  add_root("1-present", tmp / "present", identity_of(tmp / "present").c_str());
  // "present/.." resolves to tmp itself, so this root later records the identity of tmp.
  add_root("2-new", tmp / "present/..", nullptr);
  // The identity is made up for a path that does not exist, and it must be kept as it is.
  add_root("3-missing", tmp / "gone", "unix:1:1");
  add_root("4-replaced", tmp / "replaced", old_identity.c_str());
  // A symlinked root is followed, and the identity recorded is the target's.
  add_root("5-link", tmp / "link", nullptr);
  // A regular file is not a usable folder, so it is reported UNAVAILABLE.
  add_root("6-file", tmp / "file.txt", nullptr);

  auto listed = store::roots::list_roots(project);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> health;
  for (const auto& r : *listed) health.push_back(r.id + " " + store::roots::health_text(r.health));
  // 4-replaced exists but its identity no longer matches the stored one, so it reports CHANGED
  // rather than AVAILABLE.
  EXPECT_EQ(health, (std::vector<std::string>{"1-present AVAILABLE", "2-new AVAILABLE", "3-missing UNAVAILABLE",
                                              "4-replaced CHANGED", "5-link AVAILABLE", "6-file UNAVAILABLE"}));

  // Available roots are stamped and a missing identity is recorded; the
  // others are left as they were.
  EXPECT_EQ(strings(c, "SELECT id, filesystem_identity, last_seen_at LIKE '____-__-__T__:__:__.___Z' FROM library_roots "
                       "ORDER BY id"),
            (std::vector<std::string>{
                "1-present|" + identity_of(tmp / "present") + "|1",
                "2-new|" + identity_of(tmp.path()) + "|1",
                "3-missing|unix:1:1|0",
                "4-replaced|" + old_identity + "|0",
                "5-link|" + identity_of(tmp / "target") + "|1",
                "6-file|NULL|0",
            }));
  // The listing returns the new stamp, while a missing root returns its seeded last_seen_at.
  EXPECT_EQ((*listed)[0].last_seen_at, db_test::text(c, "SELECT last_seen_at FROM library_roots WHERE id='1-present'"));
  EXPECT_EQ((*listed)[2].last_seen_at, "2024-01-01 00:00:00");
}

TEST_F(Roots, JsonRecordAndOrder) {
  fs::create_directories(tmp / "a");
  add_root("b-second", tmp / "a", nullptr, "2024-01-01 00:00:00");
  add_root("a-first", tmp / "missing", nullptr, "2023-12-31 00:00:00");
  add_root("c-third", tmp / "missing2", nullptr, "2024-01-01 00:00:00");
  auto listed = store::roots::list_roots(project);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "a-first");
  EXPECT_EQ((*listed)[1].id, "b-second");
  EXPECT_EQ((*listed)[2].id, "c-third");
  // A missing folder reports UNAVAILABLE, and its lastSeenAt stays the seeded created time because
  // it is not stamped.
  EXPECT_EQ(common::json::write((*listed)[2].to_json()),
            "{\"id\":\"c-third\",\"path\":\"" + (tmp / "missing2").string() +
                "\",\"createdAt\":\"2024-01-01 00:00:00\",\"lastSeenAt\":\"2024-01-01 00:00:00\","
                "\"health\":\"UNAVAILABLE\"}");
}

// The words are what library_roots.kind keeps: the schema accepts each of
// them, and a row written with the bound word reads back as that exact text.
TEST_F(Roots, EachKindKeepsItsStoredWord) {
  struct Case {
    store::roots::RootKind kind;
    const char* word;
  };
  const Case cases[] = {{store::roots::RootKind::Organized, "ORGANIZED"},
                        {store::roots::RootKind::Unsorted, "UNSORTED"}};
  // to_text and stored must both give the exact upper-case word. The lowercase insert after the
  // loop shows the schema refuses other spellings.
  for (const auto& k : cases) {
    EXPECT_EQ(store::roots::to_text(k.kind), k.word);
    const std::string id = std::string("root-") + k.word;
    ASSERT_TRUE(
        c.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                  "VALUES(?1,?2,?3,'2024-01-01 00:00:00','2024-01-01 00:00:00')",
                  {id, (tmp / id).string(), store::roots::stored(k.kind)}))
        << k.word;
    EXPECT_EQ(db_test::text(c, "SELECT kind FROM library_roots WHERE id='" + id + "'"), k.word);
  }
  EXPECT_FALSE(
      c.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                "VALUES('x','/x','unsorted','2024-01-01','2024-01-01')"));
}

// Listing stamps roots and fills in the missing identity. This is allowed during an APPLYING move,
// and the PREVIEW snapshot is not invalidated.
TEST_F(Roots, ListingWorksWhileAMoveIsUnfinished) {
  fs::create_directories(tmp / "a");
  add_root("r", tmp / "a", nullptr);
  ASSERT_TRUE(c.exec("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES"
                     "('u','p','{}','APPLYING'),('v','p','{}','PREVIEW')"));
  auto listed = store::roots::list_roots(project);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ((*listed)[0].health, store::roots::RootHealth::Available);
  EXPECT_EQ(db_test::text(c, "SELECT status FROM execution_snapshots WHERE id='v'"), "PREVIEW");
}

// A directory with no project.sqlite is refused, and listing does not create the file. A file that
// is not a database gives a project error. A new project lists no roots.
TEST(RootsErrors, Texts) {
  test_support::TempDir tmp;
  auto empty = store::roots::list_roots(tmp.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "project must be opened before managing roots");
  EXPECT_FALSE(fs::exists(tmp / "project.sqlite"));

  tmp.write("p/project.sqlite", "not a database");
  auto broken = store::roots::list_roots(tmp / "p");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "project error: choose an empty directory or an existing Norvale project");

  auto fresh = store::db::open_project(tmp / "q");
  ASSERT_TRUE(fresh);
  auto none = store::roots::list_roots(tmp / "q");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
