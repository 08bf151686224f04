// Databases written at an older version, built by running the migration
// steps up to that version, then opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db_support.hpp"
#include "store/db.hpp"
#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using db_test::count;
using db_test::strings;
using db_test::text;

// Opens one new project once per run and caches its schema dump in a static; every migrated
// database is compared with it. EXPECT is used because ASSERT cannot appear in a lambda that
// returns a vector.
std::vector<std::string> golden_dump() {
  static const std::vector<std::string> dump = [] {
    test_support::TempDir tmp;
    auto p = store::db::open_project(tmp / "golden");
    EXPECT_TRUE(p);
    auto c = db_test::reconnect(p->path);
    return db_test::schema_dump(c);
  }();
  return dump;
}

store::db::Result<store::db::Project> open(const fs::path& dir) { return store::db::open_project(dir); }

// Version 0 is a new project's database, whose migration gives the golden
// schema itself; an existing file without the project's tables is refused.
TEST(DbMigration, EveryStartingVersionEndsAtTheGoldenSchema) {
  // Each version is built by running the steps up to it, then opened. Every one must end at
  // user_version 44 with the golden schema and exactly one project_info row; version 44 itself
  // checks that a current database reaches the same result.
  for (int64_t version : {1, 2, 3, 5, 14, 18, 19, 22, 25, 26, 27, 33, 34, 35, 36, 37, 41, 42, 43, 44}) {
    SCOPED_TRACE(version);
    test_support::TempDir tmp;
    { auto c = db_test::fixture(tmp / "p", version); }
    auto p = open(tmp / "p");
    ASSERT_TRUE(p) << p.error().text();
    auto c = db_test::reconnect(p->path);
    EXPECT_EQ(count(c, "PRAGMA user_version"), 44);
    EXPECT_EQ(db_test::schema_dump(c), golden_dump());
    EXPECT_EQ(count(c, "SELECT count(*) FROM project_info"), 1);
  }
}

// At version 33 all nine tables of the older design exist and there are 108 triggers, written 100
// + 8 to match the 8 execution triggers listed after migrating to 34, which leaves 12 tables.
TEST(DbMigration, OlderDesignIsBuiltThenRemoved) {
  test_support::TempDir tmp;
  auto c = db_test::fixture(tmp / "p", 33);
  // Just before its removal the older design is complete.
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('staged_plan_items',"
                     "'folder_profiles','profile_root_state','embedding_state','event_clusters','proposed_events',"
                     "'proposed_event_parent_overrides','exact_duplicates','perceptual_hashes')"),
            9);
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 100 + 8);
  auto r = store::db::migrate_to(c, 34);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(strings(c, "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
            (std::vector<std::string>{"execution_snapshot_immutable", "execution_undo_link_immutable",
                                      "execution_undo_link_retained", "invalidate_execution_library_roots_delete",
                                      "invalidate_execution_library_roots_insert",
                                      "invalidate_execution_library_roots_update", "protect_execution_roots_delete",
                                      "protect_execution_roots_update"}));
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='table'"), 12);
}

// Step 3 fills filesystem_identity from each root path's status. A directory and a symlink to it
// get the same identity, computed here with the same platform helper; a missing path and a regular
// file get NULL.
TEST(DbMigration, Step3RecordsIdentitiesOfFoldersThroughLinks) {
  test_support::TempDir tmp;
  fs::create_directories(tmp / "photos");
  fs::create_directory_symlink(tmp / "photos", tmp / "link");
  tmp.write("file.txt", "x");
  {
    auto c = db_test::fixture(tmp / "p", 2);
    for (auto [id, path] : {std::pair{"dir", tmp / "photos"}, std::pair{"link", tmp / "link"},
                            std::pair{"missing", tmp / "gone"}, std::pair{"file", tmp / "file.txt"}})
      ASSERT_TRUE(c.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                            "VALUES(?1,?2,'UNSORTED',datetime('now'),datetime('now'))",
                            {std::string(id), path.string()}));
  }
  ASSERT_TRUE(open(tmp / "p"));
  auto st = platform::status(tmp / "photos");
  ASSERT_TRUE(st) << st.error();
  const std::string expected = platform::filesystem::identity_text(*st);
  EXPECT_TRUE(expected.starts_with("unix:"));
  auto c = db_test::reconnect(tmp / "p");
  // strings joins each row's columns with '|' and shows a NULL column as NULL.
  EXPECT_EQ(strings(c, "SELECT id, filesystem_identity FROM library_roots ORDER BY id"),
            (std::vector<std::string>{"dir|" + expected, "file|NULL", "link|" + expected, "missing|NULL"}));
}

// Step 19 classifies every file. A screenshot-like name gives SCREENSHOT at 0.98, audio gives
// AUDIO at 1.0, and other files GALLERY at 0.5. A missing file stays NOT_CLASSIFIED at 0.0 despite
// its screenshot name. Photos get the NEEDS_CLASSIFICATION hint; audio and video get NULL.
TEST(DbMigration, Step19ClassifiesEveryRoot) {
  test_support::TempDir tmp;
  {
    auto c = db_test::fixture(tmp / "p", 18);
    for (const char* root : {"r1", "r2"})
      ASSERT_TRUE(c.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                            "VALUES(?1,?1,'UNSORTED',datetime('now'),datetime('now'))",
                            {std::string(root)}));
    struct File {
      const char *id, *root, *name, *kind;
      int missing;
    };
    for (const File& f : {File{"a", "r1", "IMG_0001.JPG", "PHOTO", 0}, File{"b", "r1", "Screenshot 2021.png", "PHOTO", 0},
                          File{"c", "r2", "song.mp3", "AUDIO", 0}, File{"d", "r2", "clip.mov", "VIDEO", 0},
                          File{"e", "r2", "Screenshot old.png", "PHOTO", 1}})
      ASSERT_TRUE(c.execute(
          "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
          "modified_ns,quick_fingerprint,missing,last_seen_at) VALUES(?1,?2,?3,?3,?3,'x',?4,1,1,'q',?5,'s')",
          {std::string(f.id), std::string(f.root), std::string(f.name), std::string(f.kind), int64_t(f.missing)}));
  }
  ASSERT_TRUE(open(tmp / "p"));
  auto c = db_test::reconnect(tmp / "p");
  EXPECT_EQ(strings(c, "SELECT id, content_category, content_confidence, content_reason, content_hint "
                       "FROM media_files ORDER BY id"),
            (std::vector<std::string>{
                "a|GALLERY|0.5|NO_NON_GALLERY_SIGNAL|NEEDS_CLASSIFICATION",
                "b|SCREENSHOT|0.98|SCREENSHOT_FILENAME|NEEDS_CLASSIFICATION",
                "c|AUDIO|1.0|MEDIA_TYPE_AUDIO|NULL",
                "d|GALLERY|0.5|NO_NON_GALLERY_SIGNAL|NULL",
                "e|GALLERY|0.0|NOT_CLASSIFIED|NEEDS_CLASSIFICATION",
            }));
}

// Step 18 marks the file under the ORGANIZED root missing and its profile_root_state stale. The
// single duplicate pair, which involves that file, is gone, while the UNSORTED root and its file
// keep their values.
TEST(DbMigration, Step18RetiresFilesOfOrganizedRoots) {
  test_support::TempDir tmp;
  auto c = db_test::fixture(tmp / "p", 17);
  ASSERT_TRUE(c.exec(
      "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES"
      "('org','/o','ORGANIZED','t','t'),('src','/s','UNSORTED','t','t');"
      "INSERT INTO profile_root_state(root_id,stale) VALUES('org',0),('src',0);"
      "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
      "modified_ns,quick_fingerprint,last_seen_at) VALUES"
      "('o1','org','/o/a','a','a','jpg','PHOTO',1,1,'q','s'),('s1','src','/s/a','a','a','jpg','PHOTO',1,1,'q','s');"
      "INSERT INTO exact_duplicates VALUES('d','o1','s1','h');"));
  auto r = store::db::migrate_to(c, 18);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(strings(c, "SELECT id, missing FROM media_files ORDER BY id"), (std::vector<std::string>{"o1|1", "s1|0"}));
  EXPECT_EQ(strings(c, "SELECT root_id, stale FROM profile_root_state ORDER BY root_id"),
            (std::vector<std::string>{"org|1", "src|0"}));
  EXPECT_EQ(count(c, "SELECT count(*) FROM exact_duplicates"), 0);
}

// Step 26 accepts an existing destination_signature column only when declared TEXT in any letter
// case with nothing else. A constraint, a default or another type fails with
// IncompatibleDestinationSignature. Version 25, the schema and the rows stay as they were, and a
// second open fails the same way because it restarts from the stored version.
TEST(DbMigration, Step26ChecksAnExistingDestinationSignature) {
  struct Case {
    const char* declaration;
    bool accepted;
  };
  const Case cases[] = {
      {"TEXT", true},
      {"text", true},
      {"TeXt", true},
      {"TEXT NOT NULL DEFAULT ''", false},
      {"TEXT DEFAULT 'x'", false},
      {"BLOB", false},
      {"VARCHAR", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.declaration);
    test_support::TempDir tmp;
    std::vector<std::string> before;
    {
      auto c = db_test::fixture(tmp / "p", 25);
      ASSERT_TRUE(c.exec(std::string("ALTER TABLE staged_plan_items ADD COLUMN destination_signature ") +
                         tc.declaration));
      // One row is added so the test can see data survive a refused open.
      ASSERT_TRUE(c.exec("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                         "VALUES('r','/r','UNSORTED','t','t')"));
      before = db_test::schema_dump(c);
    }
    auto p = open(tmp / "p");
    // Reconnected whether or not the open succeeded, so the refused case can inspect what was left
    // on disk.
    auto c = db_test::reconnect(tmp / "p");
    if (tc.accepted) {
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(count(c, "PRAGMA user_version"), 44);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().kind(), store::db::ProjectError::Kind::IncompatibleDestinationSignature);
      EXPECT_EQ(p.error().text(), "destination_signature has an incompatible schema; project was not migrated");
      EXPECT_EQ(count(c, "PRAGMA user_version"), 25);
      EXPECT_EQ(db_test::schema_dump(c), before);
      EXPECT_EQ(count(c, "SELECT count(*) FROM library_roots"), 1);
      // A later opening starts again from the stored version and fails the same way.
      auto again = open(tmp / "p");
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().kind(), store::db::ProjectError::Kind::IncompatibleDestinationSignature);
    }
  }
}

// When the only execution snapshot is APPLIED, step 34 removes the ORGANIZED root with its file
// and that file's capture evidence; when it is INTERRUPTED, all three stay. Either way, s1's
// DOCUMENT classification is reset to GALLERY with a NULL hint, and the schema reaches the golden
// one.
TEST(DbMigration, Step34KeepsOrganizedRootsWhileAMoveIsUnfinished) {
  for (bool unfinished : {false, true}) {
    SCOPED_TRACE(unfinished);
    test_support::TempDir tmp;
    {
      auto c = db_test::fixture(tmp / "p", 33);
      ASSERT_TRUE(c.exec(
          "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES"
          "('org','/organized','ORGANIZED','t','t'),('src','/unsorted','UNSORTED','t','t');"
          "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
          "modified_ns,quick_fingerprint,last_seen_at) VALUES"
          "('o1','org','/organized/a.jpg','a.jpg','a.jpg','jpg','PHOTO',1,1,'q','s'),"
          "('s1','src','/unsorted/b.jpg','b.jpg','b.jpg','jpg','PHOTO',1,1,'q','s');"
          "INSERT INTO capture_time_evidence VALUES('e1','o1','EXIF_ORIGINAL','2020:01:01 00:00:00','x',0,'STRONG');"
          "UPDATE media_files SET content_category='DOCUMENT', content_reason='DOC', content_hint='H' WHERE id='s1';"));
      ASSERT_TRUE(c.exec(std::string("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES"
                                     "('x','plan','{}','") +
                         (unfinished ? "INTERRUPTED" : "APPLIED") + "')"));
    }
    ASSERT_TRUE(open(tmp / "p"));
    auto c = db_test::reconnect(tmp / "p");
    EXPECT_EQ(count(c, "SELECT count(*) FROM library_roots WHERE id='org'"), unfinished ? 1 : 0);
    EXPECT_EQ(count(c, "SELECT count(*) FROM media_files WHERE id='o1'"), unfinished ? 1 : 0);
    EXPECT_EQ(count(c, "SELECT count(*) FROM capture_time_evidence"), unfinished ? 1 : 0);
    EXPECT_EQ(strings(c, "SELECT id, content_category, content_reason, content_hint FROM media_files WHERE id='s1'"),
              std::vector<std::string>{"s1|GALLERY|NO_NON_GALLERY_SIGNAL|NULL"});
    EXPECT_EQ(db_test::schema_dump(c), golden_dump());
  }
}

// A version 36 database whose sort_sessions already has check_duplicates must open without failing
// on the existing column. last_opened numbers the sessions 1, 2, 3 in insertion order, which is
// also id order here. Only the active session s2 gets a copy of the sort_settings JSON, and
// sort_scan_evidence starts empty.
TEST(DbMigration, Step37And38OnSessionsThatAlreadyHaveTheColumns) {
  test_support::TempDir tmp;
  {
    auto c = db_test::fixture(tmp / "p", 36);
    ASSERT_TRUE(c.exec(
        "ALTER TABLE sort_sessions ADD COLUMN check_duplicates INTEGER NOT NULL DEFAULT 1 "
        "CHECK(check_duplicates IN (0,1));"
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('r','/r','UNSORTED','t','t');"
        "INSERT INTO sort_settings(id,settings_json) VALUES(1,'{\"a\":1}');"
        "INSERT INTO sort_sessions(id,root_id,active) VALUES('s1','r',0),('s2','r',1),('s3','r',0);"));
  }
  auto p = open(tmp / "p");
  ASSERT_TRUE(p) << p.error().text();
  auto c = db_test::reconnect(tmp / "p");
  EXPECT_EQ(count(c, "SELECT count(*) FROM sort_scan_evidence"), 0);
  EXPECT_EQ(strings(c, "SELECT id, last_opened, grouping_settings_json FROM sort_sessions ORDER BY id"),
            (std::vector<std::string>{"s1|1|NULL", "s2|2|{\"a\":1}", "s3|3|NULL"}));
}

// Step 42 turns each APPLIED snapshot with at least one operation that is neither an undo nor a
// redo into a numbered move, ordered by created_at with rowid breaking ties. An APPLIED linked
// undo becomes current_id, with state UNDONE if no newer move follows and RETIRED if one does. An
// undo not APPLIED leaves the move APPLIED. PREVIEW, empty, redo and unparsable snapshots are
// skipped.
TEST(DbMigration, Step42FillsTheMoveHistory) {
  struct Exec {
    const char* id;
    const char* created_at;
    const char* status;
    const char* json;
  };
  // undoOf and redoOf set to null count as an ordinary move, just like the last case's snapshot
  // that has neither key.
  const char* kMove = R"({"undoOf":null,"redoOf":null,"operations":[{"ordinal":0}]})";
  struct Case {
    const char* name;
    std::vector<Exec> executions;
    std::vector<std::pair<const char*, const char*>> links;
    std::vector<std::string> history;
  };
  const Case cases[] = {
      {"undone then a newer move",
       {{"m1", "2024-01-01 00:00:00", "APPLIED", kMove},
        {"u1", "2024-01-02 00:00:00", "APPLIED", R"({"undoOf":"m1","operations":[{"ordinal":0}]})"},
        {"m2", "2024-01-03 00:00:00", "APPLIED", kMove}},
       {{"m1", "u1"}},
       {"1|m1|u1|RETIRED", "2|m2|m2|APPLIED"}},
      {"undone and nothing newer",
       {{"m1", "2024-01-01 00:00:00", "APPLIED", kMove},
        {"u1", "2024-01-02 00:00:00", "APPLIED", R"({"undoOf":"m1","operations":[{"ordinal":0}]})"}},
       {{"m1", "u1"}},
       {"1|m1|u1|UNDONE"}},
      {"undo not applied, same time ordered by rowid",
       {{"m2", "2024-01-01 00:00:00", "APPLIED", kMove},
        {"m1", "2024-01-01 00:00:00", "APPLIED", kMove},
        {"u1", "2024-01-02 00:00:00", "INTERRUPTED", R"({"undoOf":"m1","operations":[{"ordinal":0}]})"}},
       {{"m1", "u1"}},
       {"1|m2|m2|APPLIED", "2|m1|m1|APPLIED"}},
      {"only applied moves with operations",
       {{"p", "2024-01-01 00:00:00", "PREVIEW", kMove},
        {"empty", "2024-01-01 00:00:01", "APPLIED", R"({"operations":[]})"},
        {"redo", "2024-01-01 00:00:02", "APPLIED", R"({"redoOf":"x","operations":[{"ordinal":0}]})"},
        {"broken", "2024-01-01 00:00:03", "APPLIED", "not json"},
        {"m", "2024-01-01 00:00:04", "APPLIED", R"({"operations":[{"ordinal":0}]})"}},
       {},
       {"1|m|m|APPLIED"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    test_support::TempDir tmp;
    {
      auto c = db_test::fixture(tmp / "p", 41);
      for (const auto& e : tc.executions)
        ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status,created_at) "
                              "VALUES(?1,'plan',?2,?3,?4)",
                              {std::string(e.id), std::string(e.json), std::string(e.status), std::string(e.created_at)}));
      for (auto [original, undo] : tc.links)
        ASSERT_TRUE(c.execute("INSERT INTO execution_undo_links(original_id,undo_id) VALUES(?1,?2)",
                              {std::string(original), std::string(undo)}));
    }
    auto p = open(tmp / "p");
    ASSERT_TRUE(p) << p.error().text();
    auto c = db_test::reconnect(tmp / "p");
    EXPECT_EQ(strings(c, "SELECT ordinal, move_id, current_id, state FROM execution_move_history ORDER BY ordinal"),
              tc.history);
  }
}

// Step 36 sets the READY thumbnail back to PENDING with a fresh 32-character lowercase hex token.
// The ERROR row keeps its status and gets no token.
TEST(DbMigration, Step36AsksForThumbnailsAgain) {
  test_support::TempDir tmp;
  {
    auto c = db_test::fixture(tmp / "p", 35);
    ASSERT_TRUE(c.exec(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('r','/r','UNSORTED','t','t');"
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at,thumbnail_status) VALUES"
        "('a','r','/r/a','a','a','jpg','PHOTO',1,1,'q','s','READY'),"
        "('b','r','/r/b','b','b','jpg','PHOTO',1,1,'q','s','ERROR');"));
  }
  ASSERT_TRUE(open(tmp / "p"));
  auto c = db_test::reconnect(tmp / "p");
  EXPECT_EQ(text(c, "SELECT thumbnail_status FROM media_files WHERE id='a'"), "PENDING");
  auto token = text(c, "SELECT thumbnail_token FROM media_files WHERE id='a'");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(strings(c, "SELECT thumbnail_status, thumbnail_token FROM media_files WHERE id='b'"),
            std::vector<std::string>{"ERROR|NULL"});
}

// A step that fails leaves the database exactly as it was before the call,
// including the work of the steps that succeeded before it.
TEST(DbMigration, FailureRollsBackEveryStepOfTheCall) {
  test_support::TempDir tmp;
  std::vector<std::string> before;
  {
    auto c = db_test::fixture(tmp / "p", 33);
    // Takes the name of an index that step 35 creates.
    ASSERT_TRUE(c.exec("CREATE TABLE active_sort_session(x); INSERT INTO active_sort_session VALUES(1);"
                       "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                       "VALUES('org','/o','ORGANIZED','t','t');"));
    before = db_test::schema_dump(c);
  }
  // user_version, the full schema dump and the ORGANIZED root are all compared with their state
  // before opening, so no change made by any step of the failed call may remain.
  auto p = open(tmp / "p");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), store::db::ProjectError::Kind::Sqlite);
  // A failed SQL statement surfaces as kind Sqlite with the database's text after this prefix.
  EXPECT_TRUE(p.error().text().starts_with("database error: ")) << p.error().text();
  auto c = db_test::reconnect(tmp / "p");
  EXPECT_EQ(count(c, "PRAGMA user_version"), 33);
  EXPECT_EQ(db_test::schema_dump(c), before);
  EXPECT_EQ(count(c, "SELECT count(*) FROM library_roots WHERE kind='ORGANIZED'"), 1);
}

}  // namespace
