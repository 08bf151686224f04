// What the triggers of a new project refuse, invalidate and protect.
#include <gtest/gtest.h>

#include "store/db.hpp"
#include "support/temp_dir.hpp"
#include "db_support.hpp"

namespace {

using db_test::count;
using db_test::strings;

// These are the exact messages the triggers raise. kReview is for changes to sort inputs and
// kRoots is for changes to roots, both while a move is unfinished.
constexpr const char* kReview = "Finish or recover the interrupted move first";
constexpr const char* kRoots = "Resolve interrupted Apply before changing selected roots";

// Each test starts from a new project. It has two roots: 'r' with an identity and 'r2' without
// one. It has one active session 's' with a row in each sort table. It has an 'applied' snapshot
// linked to its undo, and a 'preview' snapshot in PREVIEW. No execution is unfinished after setup.
class DbTriggers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = store::db::open_project(tmp.path() / "p");
    ASSERT_TRUE(p) << p.error().text();
    // Test SQL goes through a connection of its own rather than the one open_project returned.
    c = db_test::reconnect(p->path);
    ASSERT_TRUE(c.exec(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at,filesystem_identity) "
        "VALUES('r','/photos','UNSORTED','t','t','unix:1:2'),('r2','/other','UNSORTED','t','t',NULL);"
        "INSERT INTO sort_sessions(id,root_id,active) VALUES('s','r',1);"
        "INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES('s','{}');"
        "INSERT INTO sort_settings(id,settings_json) VALUES(1,'{}');"
        "INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) VALUES('s','run',NULL,'[]');"
        "INSERT INTO raw_export_settings(session_id,settings_json) VALUES('s','{}');"
        "INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES"
        "('applied','p','{}','APPLIED'),('undo','p','{}','APPLIED'),('preview','p','{}','PREVIEW');"
        "INSERT INTO execution_undo_links(original_id,undo_id) VALUES('applied','undo');"
        "INSERT INTO move_blueprints(id,session_id,revision,blueprint_json) VALUES('b','s','rev','{}');"
        "INSERT INTO move_batch_bindings(execution_id,blueprint_id,binding_json) VALUES('applied','b','{}');"
        "INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES('applied','{}','1');"));
  }

  // Puts one preview back, runs sql; the message of a refusal, or "" on success.
  std::string run(const std::string& sql) {
    // Resetting the preview before each statement means the status a case sees comes from that
    // statement alone. This reset is itself an update of status, which the immutability triggers
    // allow.
    EXPECT_TRUE(c.exec("UPDATE execution_snapshots SET status='PREVIEW' WHERE id='preview'"));
    auto r = c.exec(sql);
    // An empty string means the statement succeeded. Otherwise the trigger's message is returned
    // so it can be compared as text.
    return r ? "" : r.error().message;
  }
  std::string preview_status() { return db_test::text(c, "SELECT status FROM execution_snapshots WHERE id='preview'"); }

  test_support::TempDir tmp;
  common::sqlite::Connection c;
};

TEST_F(DbTriggers, ImmutableRecords) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // An update that writes a column's own value (plan_id=plan_id) is still refused. Changing status
  // and error on an applied snapshot is allowed.
  const Case cases[] = {
      {"UPDATE execution_snapshots SET plan_id=plan_id WHERE id='applied'", "Execution snapshots are immutable"},
      {"UPDATE execution_snapshots SET snapshot_json='{\"x\":1}' WHERE id='applied'",
       "Execution snapshots are immutable"},
      {"UPDATE execution_snapshots SET status='INTERRUPTED', error='e' WHERE id='applied'", ""},
      {"UPDATE execution_undo_links SET undo_id=undo_id", "Undo links are immutable"},
      {"DELETE FROM execution_undo_links", "Undo links must be retained"},
      {"UPDATE move_blueprints SET revision='other'", "Move blueprints are immutable"},
      {"UPDATE move_batch_bindings SET binding_json='[]'", "Move batch bindings are immutable"},
      {"UPDATE raw_export_plans SET recipe_version='2'", "RAW export plans are immutable"},
      {"DELETE FROM raw_export_plans", "RAW export plans are immutable"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sql);
    // The savepoint is rolled back after every case, so deleted links or plans are back before the
    // next case runs.
    ASSERT_TRUE(c.exec("SAVEPOINT t"));
    EXPECT_EQ(run(tc.sql), tc.message);
    ASSERT_TRUE(c.exec("ROLLBACK TO t; RELEASE t"));
  }
  // After all the cases, the applied snapshot still holds its seeded plan and JSON.
  EXPECT_EQ(strings(c, "SELECT id, plan_id, snapshot_json FROM execution_snapshots WHERE id='applied'"),
            std::vector<std::string>{"applied|p|{}"});
}

// Each change of a review input, its effect on previews with no move
// unfinished, and its fate while an execution is unfinished.
struct ReviewCase {
  const char* sql;
  // Whether the statement moves the 'preview' snapshot from PREVIEW to INVALIDATED.
  bool invalidates;
  const char* refused_while_unfinished;  // "" when allowed
};

// Only real changes invalidate. Writing 'r' its current identity 'unix:1:2', giving 'r2' its first
// identity, or stamping last_seen_at does not. Deleting the sessions has to remove their child
// rows in the same statement. Adding a root, or upserting RAW export settings, invalidates but is
// allowed during an unfinished move. Deleting those settings does neither.
const ReviewCase kReviewCases[] = {
    {"INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('n','/n','UNSORTED','t','t')", true, ""},
    {"UPDATE library_roots SET path='/moved' WHERE id='r'", true, kRoots},
    {"UPDATE library_roots SET kind='ORGANIZED' WHERE id='r'", true, kRoots},
    {"UPDATE library_roots SET filesystem_identity='unix:9:9' WHERE id='r'", true, kRoots},
    {"UPDATE library_roots SET filesystem_identity='unix:1:2' WHERE id='r'", false, ""},
    {"UPDATE library_roots SET filesystem_identity='unix:5:5' WHERE id='r2'", false, ""},
    {"UPDATE library_roots SET last_seen_at='later' WHERE id='r'", false, ""},
    {"DELETE FROM library_roots WHERE id='r2'", true, kRoots},
    {"INSERT INTO sort_sessions(id,root_id,active) VALUES('s2','r',0)", true, kReview},
    {"UPDATE sort_sessions SET last_opened=5", true, kReview},
    {"DELETE FROM sort_scan_evidence; DELETE FROM raw_export_settings; DELETE FROM move_blueprints; "
     "DELETE FROM sort_adjustments; DELETE FROM sort_sessions",
     true, kReview},
    {"INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES('s','{}')", true, kReview},
    {"UPDATE sort_adjustments SET adjustment_json='[]'", true, kReview},
    {"DELETE FROM sort_adjustments", true, kReview},
    {"INSERT INTO sort_settings(id,settings_json) VALUES(1,'{\"a\":1}') "
     "ON CONFLICT(id) DO UPDATE SET settings_json=excluded.settings_json",
     true, kReview},
    {"DELETE FROM sort_settings", true, kReview},
    {"UPDATE sort_scan_evidence SET run_id='r2'", true, kReview},
    {"DELETE FROM sort_scan_evidence", true, kReview},
    {"INSERT INTO raw_export_settings(session_id,settings_json) VALUES('s','{}') "
     "ON CONFLICT(session_id) DO UPDATE SET settings_json='[]'",
     true, ""},
    {"DELETE FROM raw_export_settings", false, ""},
    {"INSERT INTO sort_edit_history(session_id,snapshot_json) VALUES('s','{}')", false, ""},
    {"INSERT INTO sort_edit_redo_history(session_id,snapshot_json) VALUES('s','{}')", false, ""},
};

// With no unfinished execution, every case succeeds. Only PREVIEW snapshots are touched; the
// applied one stays APPLIED.
TEST_F(DbTriggers, ReviewChangesInvalidatePreviewsOnly) {
  for (const auto& tc : kReviewCases) {
    SCOPED_TRACE(tc.sql);
    ASSERT_TRUE(c.exec("SAVEPOINT t"));
    EXPECT_EQ(run(tc.sql), "");
    EXPECT_EQ(preview_status(), tc.invalidates ? "INVALIDATED" : "PREVIEW");
    EXPECT_EQ(db_test::text(c, "SELECT status FROM execution_snapshots WHERE id='applied'"), "APPLIED");
    ASSERT_TRUE(c.exec("ROLLBACK TO t; RELEASE t"));
  }
}

// The same cases are run again with an extra snapshot 'u' in each unfinished status. The cases
// that are refused must leave both the rows and the preview exactly as they were.
TEST_F(DbTriggers, ReviewChangesRefusedWhileAMoveIsUnfinished) {
  for (const char* status : {"APPLYING", "RECOVERY_REQUIRED", "INTERRUPTED"}) {
    for (const auto& tc : kReviewCases) {
      SCOPED_TRACE(std::string(status) + ": " + tc.sql);
      ASSERT_TRUE(c.exec("SAVEPOINT t"));
      ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('u','p','{}',?1)",
                            {std::string(status)}));
      // The six constant 1s pad each root row to the column count of sort_sessions, which UNION
      // ALL requires. Each root is reduced to its path, kind and identity run together.
      auto before = strings(c, "SELECT * FROM sort_sessions UNION ALL SELECT path||kind||ifnull(filesystem_identity,'') "
                               ",1,1,1,1,1,1 FROM library_roots");
      EXPECT_EQ(run(tc.sql), tc.refused_while_unfinished);
      // A non-empty expected message marks a case that should be refused.
      if (*tc.refused_while_unfinished) {
        // The refused statement changed nothing and invalidated nothing.
        EXPECT_EQ(preview_status(), "PREVIEW");
        EXPECT_EQ(strings(c, "SELECT * FROM sort_sessions UNION ALL SELECT path||kind||ifnull(filesystem_identity,'') "
                             ",1,1,1,1,1,1 FROM library_roots"),
                  before);
      }
      ASSERT_TRUE(c.exec("ROLLBACK TO t; RELEASE t"));
    }
  }
}

// Snapshots in PREVIEW, APPLIED or INVALIDATED do not block changes. There is no savepoint here,
// so changes made in one iteration are still in place in the next.
TEST_F(DbTriggers, FinishedExecutionsDoNotProtect) {
  for (const char* status : {"PREVIEW", "APPLIED", "INVALIDATED"}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('u','p','{}',?1)",
                          {std::string(status)}));
    EXPECT_EQ(run("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES('s','{}')"), "");
    EXPECT_EQ(run("UPDATE library_roots SET path='/elsewhere' WHERE id='r2'"), "");
    // Removing 'u' leaves only the seeded snapshots before the next status is inserted.
    ASSERT_TRUE(c.exec("DELETE FROM execution_snapshots WHERE id='u'"));
  }
}

}  // namespace
