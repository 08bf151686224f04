// The schema of a new project, read back from the database itself.
#include <gtest/gtest.h>

#include <map>
#include <sqlite3.h>

#include "store/db.hpp"
#include "support/temp_dir.hpp"
#include "db_support.hpp"

namespace {

using db_test::count;
using db_test::strings;
using db_test::text;

// name TYPE notnull default pk, in column order.
const std::map<std::string, std::string> kGoldenColumns = {
    {"asset_group_members", "asset_group_id TEXT 1 - 1, media_file_id TEXT 1 - 2, role TEXT 1 - 0"},
    {"asset_groups",
     "id TEXT 1 - 1, primary_media_file_id TEXT 1 - 0, asset_type TEXT 1 - 0, confidence REAL 1 - 0, reason TEXT 1 - "
     "0, last_resolved_token TEXT 1 - 0"},
    {"capture_time_evidence",
     "id TEXT 1 - 1, media_file_id TEXT 1 - 0, source TEXT 1 - 0, value_utc_or_local TEXT 1 - 0, raw_value TEXT 1 - "
     "0, timezone_known INTEGER 1 - 0, strength TEXT 1 - 0"},
    {"execution_directories",
     "execution_id TEXT 1 - 1, path TEXT 1 - 2, state TEXT 1 'PREPARED' 0, identity TEXT 0 - 0"},
    {"execution_journal",
     "execution_id TEXT 1 - 1, ordinal INTEGER 1 - 2, phase TEXT 1 'PREPARED' 0, state TEXT 1 'NOT_COMMITTED' 0, "
     "destination_identity TEXT 0 - 0, temporary_identity TEXT 0 - 0, error TEXT 0 - 0"},
    {"execution_move_history", "ordinal INTEGER 0 - 1, move_id TEXT 1 - 0, current_id TEXT 1 - 0, state TEXT 1 - 0"},
    {"execution_snapshots",
     "id TEXT 0 - 1, plan_id TEXT 1 - 0, snapshot_json TEXT 1 - 0, status TEXT 1 - 0, error TEXT 0 - 0, created_at "
     "TEXT 1 datetime('now') 0"},
    {"execution_source_directories",
     "execution_id TEXT 1 - 1, path TEXT 1 - 2, record_json TEXT 1 - 0, state TEXT 1 'PREPARED' 0, error TEXT 0 - 0"},
    {"execution_undo_links", "original_id TEXT 0 - 1, undo_id TEXT 1 - 0"},
    {"geo_evidence",
     "media_file_id TEXT 1 - 1, latitude REAL 1 - 0, longitude REAL 1 - 0, altitude REAL 0 - 0, source TEXT 1 - 0"},
    {"library_roots",
     "id TEXT 1 - 1, path TEXT 1 - 0, kind TEXT 1 - 0, created_at TEXT 1 - 0, last_seen_at TEXT 1 - 0, "
     "filesystem_identity TEXT 0 - 0"},
    {"media_files",
     "id TEXT 1 - 1, root_id TEXT 1 - 0, absolute_path TEXT 1 - 0, relative_path TEXT 1 - 0, filename TEXT 1 - 0, "
     "extension TEXT 1 - 0, media_kind TEXT 1 - 0, size_bytes INTEGER 1 - 0, modified_ns INTEGER 1 - 0, "
     "quick_fingerprint TEXT 1 - 0, metadata_status TEXT 1 'PENDING' 0, width INTEGER 0 - 0, height INTEGER 0 - 0, "
     "duration_ms INTEGER 0 - 0, camera_make TEXT 0 - 0, camera_model TEXT 0 - 0, missing INTEGER 1 0 0, "
     "last_seen_at TEXT 1 - 0, sha256 TEXT 0 - 0, content_identifier TEXT 0 - 0, thumbnail_status TEXT 1 'PENDING' "
     "0, thumbnail_token TEXT 0 - 0, content_category TEXT 1 'GALLERY' 0, content_confidence REAL 1 0.0 0, "
     "content_reason TEXT 1 'NOT_CLASSIFIED' 0, content_hint TEXT 0 - 0, thumbnail_priority INTEGER 1 0 0"},
    {"move_batch_bindings", "execution_id TEXT 0 - 1, blueprint_id TEXT 1 - 0, binding_json TEXT 1 - 0"},
    {"move_blueprints", "id TEXT 0 - 1, session_id TEXT 1 - 0, revision TEXT 1 - 0, blueprint_json TEXT 1 - 0"},
    {"photo_quality",
     "media_file_id TEXT 0 - 1, size_bytes INTEGER 1 - 0, modified_ns INTEGER 1 - 0, quick_fingerprint TEXT 1 - 0, "
     "analyzer TEXT 1 - 0, analyzer_version TEXT 1 - 0, os_version TEXT 1 - 0, descriptor BLOB 0 - 0, sharpness "
     "REAL 0 - 0, sharpness_tile_max REAL 0 - 0, dark_clip REAL 0 - 0, bright_clip REAL 0 - 0, uniformity REAL 0 - "
     "0, faces_json TEXT 0 - 0, horizon_degrees REAL 0 - 0, aesthetics REAL 0 - 0, utility REAL 0 - 0, state TEXT 1 "
     "- 0, evidence_json TEXT 1 - 0"},
    {"portable_photo_quality",
     "media_file_id TEXT 1 - 1, analyzer_version TEXT 1 - 2, model_id TEXT 1 - 3, model_sha256 TEXT 1 - 4, "
     "preprocessing_version TEXT 1 - 5, source_sha256 TEXT 1 - 6, source_bytes INTEGER 1 - 0, evidence_json TEXT 1 "
     "- 0"},
    {"preparation_runs",
     "id TEXT 1 - 1, state TEXT 1 - 0, stage TEXT 1 - 0, root_id TEXT 0 - 0, files_found INTEGER 1 0 0, issues_json "
     "TEXT 1 '[]' 0, roots_json TEXT 1 '[]' 0, updated_at TEXT 1 - 0, library_files_scanned INTEGER 1 0 0, "
     "visual_files_checked INTEGER 1 0 0, visual_files_total INTEGER 1 0 0"},
    {"project_info", "id TEXT 1 - 1, created_at TEXT 1 CURRENT_TIMESTAMP 0"},
    {"raw_export_jobs",
     "id TEXT 0 - 1, execution_id TEXT 1 - 0, job_json TEXT 1 - 0, created_at TEXT 1 CURRENT_TIMESTAMP 0"},
    {"raw_export_outputs",
     "job_id TEXT 1 - 1, media_file_id TEXT 1 - 2, temp_path TEXT 1 - 0, output_path TEXT 1 - 0, sha256 TEXT 1 - 0, "
     "identity TEXT 1 - 0, source_identity TEXT 1 - 0"},
    {"raw_export_plans", "execution_id TEXT 0 - 1, plan_json TEXT 1 - 0, recipe_version TEXT 1 - 0"},
    {"raw_export_settings", "session_id TEXT 0 - 1, settings_json TEXT 1 - 0"},
    {"sort_adjustments", "ordinal INTEGER 0 - 1, session_id TEXT 1 - 0, adjustment_json TEXT 1 - 0"},
    {"sort_edit_history", "ordinal INTEGER 0 - 1, session_id TEXT 1 - 0, snapshot_json TEXT 1 - 0"},
    {"sort_edit_redo_history", "ordinal INTEGER 0 - 1, session_id TEXT 1 - 0, snapshot_json TEXT 1 - 0"},
    {"sort_scan_evidence",
     "session_id TEXT 0 - 1, run_id TEXT 1 - 0, report_json TEXT 0 - 0, directories_json TEXT 1 - 0"},
    {"sort_sessions",
     "id TEXT 0 - 1, root_id TEXT 1 - 0, active INTEGER 1 - 0, created_at TEXT 1 datetime('now') 0, "
     "check_duplicates INTEGER 1 1 0, last_opened INTEGER 1 0 0, grouping_settings_json TEXT 0 - 0"},
    {"sort_settings", "id INTEGER 0 - 1, settings_json TEXT 1 - 0"},
};

// child(column) -> parent(column) on delete.
const std::vector<std::string> kGoldenForeignKeys = {
    "asset_group_members.asset_group_id asset_groups.id CASCADE",
    "asset_group_members.media_file_id media_files.id CASCADE",
    "asset_groups.primary_media_file_id media_files.id CASCADE",
    "capture_time_evidence.media_file_id media_files.id CASCADE",
    "execution_directories.execution_id execution_snapshots.id NO ACTION",
    "execution_journal.execution_id execution_snapshots.id NO ACTION",
    "execution_move_history.current_id execution_snapshots.id NO ACTION",
    "execution_move_history.move_id execution_snapshots.id NO ACTION",
    "execution_source_directories.execution_id execution_snapshots.id NO ACTION",
    "execution_undo_links.original_id execution_snapshots.id NO ACTION",
    "execution_undo_links.undo_id execution_snapshots.id NO ACTION",
    "geo_evidence.media_file_id media_files.id CASCADE",
    "media_files.root_id library_roots.id CASCADE",
    "move_batch_bindings.blueprint_id move_blueprints.id CASCADE",
    "move_batch_bindings.execution_id execution_snapshots.id CASCADE",
    "move_blueprints.session_id sort_sessions.id CASCADE",
    "photo_quality.media_file_id media_files.id CASCADE",
    "portable_photo_quality.media_file_id media_files.id CASCADE",
    "raw_export_jobs.execution_id raw_export_plans.execution_id NO ACTION",
    "raw_export_outputs.job_id raw_export_jobs.id NO ACTION",
    "raw_export_plans.execution_id execution_snapshots.id NO ACTION",
    "raw_export_settings.session_id sort_sessions.id CASCADE",
    "sort_adjustments.session_id sort_sessions.id NO ACTION",
    "sort_edit_history.session_id sort_sessions.id NO ACTION",
    "sort_edit_redo_history.session_id sort_sessions.id NO ACTION",
    "sort_scan_evidence.session_id sort_sessions.id CASCADE",
    "sort_sessions.root_id library_roots.id NO ACTION",
};

// name table unique partial (columns)
const std::vector<std::string> kGoldenIndexes = {
    "active_sort_session sort_sessions 1 1 (active)",
    "capture_time_file capture_time_evidence 0 0 (media_file_id)",
    "execution_status execution_snapshots 0 0 (status)",
    "media_files_content_category media_files 0 0 (root_id,missing,content_category)",
    "media_files_content_identifier media_files 0 1 (root_id,content_identifier)",
    "media_files_quick_fingerprint media_files 0 1 (size_bytes,quick_fingerprint)",
    "media_files_rename_lookup media_files 0 0 (root_id,size_bytes,modified_ns,quick_fingerprint,missing)",
    "media_files_root_missing media_files 0 0 (root_id,missing)",
    "media_files_sha256 media_files 0 1 (sha256)",
    "media_files_thumbnail_queue media_files 0 1 (root_id,thumbnail_status,thumbnail_priority DESC,relative_path)",
    "move_batch_blueprint move_batch_bindings 0 0 (blueprint_id)",
    "move_blueprint_session move_blueprints 0 0 (session_id)",
    "move_history_state execution_move_history 0 0 (state,ordinal)",
    "preparation_runs_latest preparation_runs 0 0 (updated_at DESC)",
    "session_adjustments sort_adjustments 0 0 (session_id,ordinal)",
    "session_edit_history sort_edit_history 0 0 (session_id,ordinal)",
    "session_edit_redo_history sort_edit_redo_history 0 0 (session_id,ordinal)",
};

// Marks a golden trigger that changes rows rather than raising an error; when effect equals this,
// the trigger test looks for the status UPDATE of execution_snapshots and checks that RAISE is
// absent.
constexpr const char* kInvalidates = "INVALIDATE";
// RAISE message shared by every protect_ trigger on the sort tables and scan evidence: 18 golden
// entries use it.
constexpr const char* kReview = "Finish or recover the interrupted move first";
// RAISE message of the two protect_execution_roots triggers on library_roots.
constexpr const char* kRoots = "Resolve interrupted Apply before changing selected roots";

// One expected trigger. timing_event_table is the text that must follow the trigger name and a
// single space in its stored SQL, for example "BEFORE UPDATE ON execution_undo_links". It is found
// by substring search, so any spelling or spacing difference in the stored text fails the check.
struct GoldenTrigger {
  const char* name;
  const char* timing_event_table;
  const char* effect;  // the RAISE message, or INVALIDATE
};

// Kept in ascending name order because the trigger test pairs these entries with sqlite_master
// rows by index, and those rows come back ORDER BY name. Any entry added out of order shifts every
// later pair. There are 38 entries, matching the count checked when the stored text is run again.
const std::vector<GoldenTrigger> kGoldenTriggers = {
    {"execution_snapshot_immutable", "BEFORE UPDATE OF snapshot_json,plan_id ON execution_snapshots",
     "Execution snapshots are immutable"},
    {"execution_undo_link_immutable", "BEFORE UPDATE ON execution_undo_links", "Undo links are immutable"},
    {"execution_undo_link_retained", "BEFORE DELETE ON execution_undo_links", "Undo links must be retained"},
    {"invalidate_execution_library_roots_delete", "AFTER DELETE ON library_roots", kInvalidates},
    {"invalidate_execution_library_roots_insert", "AFTER INSERT ON library_roots", kInvalidates},
    {"invalidate_execution_library_roots_update", "AFTER UPDATE OF path,kind,filesystem_identity ON library_roots",
     kInvalidates},
    {"invalidate_raw_export_insert", "AFTER INSERT ON raw_export_settings", kInvalidates},
    {"invalidate_raw_export_update", "AFTER UPDATE ON raw_export_settings", kInvalidates},
    {"invalidate_scan_evidence_delete", "AFTER DELETE ON sort_scan_evidence", kInvalidates},
    {"invalidate_scan_evidence_insert", "AFTER INSERT ON sort_scan_evidence", kInvalidates},
    {"invalidate_scan_evidence_update", "AFTER UPDATE ON sort_scan_evidence", kInvalidates},
    {"invalidate_sort_adjustments_delete", "AFTER DELETE ON sort_adjustments", kInvalidates},
    {"invalidate_sort_adjustments_insert", "AFTER INSERT ON sort_adjustments", kInvalidates},
    {"invalidate_sort_adjustments_update", "AFTER UPDATE ON sort_adjustments", kInvalidates},
    {"invalidate_sort_sessions_delete", "AFTER DELETE ON sort_sessions", kInvalidates},
    {"invalidate_sort_sessions_insert", "AFTER INSERT ON sort_sessions", kInvalidates},
    {"invalidate_sort_sessions_update", "AFTER UPDATE ON sort_sessions", kInvalidates},
    {"invalidate_sort_settings_delete", "AFTER DELETE ON sort_settings", kInvalidates},
    {"invalidate_sort_settings_insert", "AFTER INSERT ON sort_settings", kInvalidates},
    {"invalidate_sort_settings_update", "AFTER UPDATE ON sort_settings", kInvalidates},
    {"move_batch_immutable", "BEFORE UPDATE ON move_batch_bindings", "Move batch bindings are immutable"},
    {"move_blueprint_immutable", "BEFORE UPDATE ON move_blueprints", "Move blueprints are immutable"},
    {"protect_execution_roots_delete", "BEFORE DELETE ON library_roots", kRoots},
    {"protect_execution_roots_update", "BEFORE UPDATE OF path,kind,filesystem_identity ON library_roots", kRoots},
    {"protect_scan_evidence_delete", "BEFORE DELETE ON sort_scan_evidence", kReview},
    {"protect_scan_evidence_insert", "BEFORE INSERT ON sort_scan_evidence", kReview},
    {"protect_scan_evidence_update", "BEFORE UPDATE ON sort_scan_evidence", kReview},
    {"protect_sort_adjustments_delete", "BEFORE DELETE ON sort_adjustments", kReview},
    {"protect_sort_adjustments_insert", "BEFORE INSERT ON sort_adjustments", kReview},
    {"protect_sort_adjustments_update", "BEFORE UPDATE ON sort_adjustments", kReview},
    {"protect_sort_sessions_delete", "BEFORE DELETE ON sort_sessions", kReview},
    {"protect_sort_sessions_insert", "BEFORE INSERT ON sort_sessions", kReview},
    {"protect_sort_sessions_update", "BEFORE UPDATE ON sort_sessions", kReview},
    {"protect_sort_settings_delete", "BEFORE DELETE ON sort_settings", kReview},
    {"protect_sort_settings_insert", "BEFORE INSERT ON sort_settings", kReview},
    {"protect_sort_settings_update", "BEFORE UPDATE ON sort_settings", kReview},
    {"raw_export_plan_immutable_delete", "BEFORE DELETE ON raw_export_plans", "RAW export plans are immutable"},
    {"raw_export_plan_immutable_update", "BEFORE UPDATE ON raw_export_plans", "RAW export plans are immutable"},
};

// Each test gets a newly created project in its own TempDir, with a second connection opened
// through db_test::reconnect, so what is read is what open_project left on disk.
class DbSchema : public ::testing::Test {
 protected:
  // The ASSERT inside SetUp stops this test before its body runs when the project cannot be
  // opened, and the error text is printed.
  void SetUp() override {
    auto p = store::db::open_project(tmp.path() / "project");
    ASSERT_TRUE(p) << p.error().text();
    // The project is copied out before reconnecting, because reconnect needs its canonical path.
    project = *p;
    conn = db_test::reconnect(project.path);
  }
  // Declared first, so it is destroyed last: members go in reverse declaration order, and conn
  // closes before tmp goes.
  test_support::TempDir tmp;
  store::db::Project project;
  common::sqlite::Connection conn;
};

// Each table becomes one line of "name TYPE notnull default pk" per column in cid order, joined by
// ", ". For example, project_info reads "id TEXT 1 - 1, created_at TEXT 1 CURRENT_TIMESTAMP 0".
// sqlite_sequence is left out here and checked on its own below.
TEST_F(DbSchema, TablesAndColumnsInOrder) {
  std::map<std::string, std::string> actual;
  for (const auto& table :
       strings(conn, "SELECT name FROM sqlite_master WHERE type='table' AND name!='sqlite_sequence' ORDER BY name")) {
    std::string cols;
    for (const auto& c : strings(conn, "SELECT name||' '||type||' '||\"notnull\"||' '||ifnull(dflt_value,'-')||' '||pk "
                                       "FROM pragma_table_info('" + table + "') ORDER BY cid"))
      cols += (cols.empty() ? "" : ", ") + c;
    actual[table] = cols;
  }
  // The size is checked apart from the map so that a missing or extra table shows as a plain count
  // mismatch before the long map comparison.
  EXPECT_EQ(actual.size(), 28u);
  EXPECT_EQ(actual, kGoldenColumns);
  // SQLite creates sqlite_sequence only once some table is declared AUTOINCREMENT, so its presence
  // is part of the expected schema.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE name='sqlite_sequence'"), 1);
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE type='view'"), 0);
}

// Joins every table to its own foreign key list and renders "child.from parent.to on_delete".
// ORDER BY 1 sorts by that whole text, which is the order kGoldenForeignKeys must keep. NO ACTION
// is what SQLite reports when no ON DELETE clause was given.
TEST_F(DbSchema, ForeignKeys) {
  auto fks = strings(conn,
                     "SELECT m.name||'.'||f.\"from\"||' '||f.\"table\"||'.'||f.\"to\"||' '||f.on_delete FROM "
                     "sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type='table' ORDER BY 1");
  EXPECT_EQ(fks, kGoldenForeignKeys);
}

// m.sql IS NOT NULL drops the automatic indexes SQLite makes for PRIMARY KEY and UNIQUE
// constraints, leaving only the indexes created by name. Each result row arrives as its columns
// joined by '|', which is why the name is cut at the first '|' below.
TEST_F(DbSchema, SeventeenNamedIndexes) {
  std::vector<std::string> actual;
  for (const auto& row : strings(conn, "SELECT m.name, m.tbl_name, l.\"unique\", l.partial FROM sqlite_master m "
                                       "JOIN pragma_index_list(m.tbl_name) l ON l.name=m.name "
                                       "WHERE m.type='index' AND m.sql IS NOT NULL ORDER BY m.name")) {
    auto name = row.substr(0, row.find('|'));
    std::string cols;
    // key=1 keeps only the indexed columns and drops the trailing rowid entry that index_xinfo
    // also lists. A descending column gets " DESC", so preparation_runs_latest renders
    // "(updated_at DESC)".
    for (const auto& c : strings(conn, "SELECT name||CASE WHEN \"desc\" THEN ' DESC' ELSE '' END FROM "
                                       "pragma_index_xinfo('" + name + "') WHERE key=1 ORDER BY seqno"))
      cols += (cols.empty() ? "" : ",") + c;
    // The '|' separators become spaces. A row "media_files_sha256|media_files|0|1" plus its
    // columns yields "media_files_sha256 media_files 0 1 (sha256)": not unique, partial.
    std::string line = row;
    for (char& ch : line)
      if (ch == '|') ch = ' ';
    actual.push_back(line + " (" + cols + ")");
  }
  EXPECT_EQ(actual, kGoldenIndexes);
}

// Rows are "name|tbl_name|sql" in name order. Because the sql is searched as a whole row string,
// the name and table text are part of the searched string too. The size check runs first so the
// index pairing below cannot read past either list.
TEST_F(DbSchema, ThirtyEightTriggersWithTheirMessages) {
  auto rows = strings(conn, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='trigger' ORDER BY name");
  ASSERT_EQ(rows.size(), kGoldenTriggers.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& g = kGoldenTriggers[i];
    const auto& sql = rows[i];
    SCOPED_TRACE(g.name);
    EXPECT_EQ(sql.substr(0, sql.find('|')), g.name);
    // Requires the stored CREATE TRIGGER text to name the trigger and then the exact timing,
    // event, optional column list and table, separated by single spaces.
    EXPECT_NE(sql.find(std::string(g.name) + " " + g.timing_event_table), std::string::npos) << sql;
    // An INVALIDATE trigger must move PREVIEW snapshots to INVALIDATED and must never abort the
    // statement. Every other trigger must abort with exactly its golden message.
    if (std::string(g.effect) == kInvalidates) {
      EXPECT_NE(sql.find("UPDATE execution_snapshots SET status='INVALIDATED' WHERE status='PREVIEW'"),
                std::string::npos);
      EXPECT_EQ(sql.find("RAISE"), std::string::npos);
    } else {
      EXPECT_NE(sql.find(std::string("RAISE(ABORT, '") + g.effect + "')"), std::string::npos) << sql;
    }
    // Both directions are checked: the in-flight status test must appear in every protect_ trigger
    // and in no other trigger.
    bool protects = std::string(g.name).starts_with("protect_");
    EXPECT_EQ(sql.find("status IN ('APPLYING','RECOVERY_REQUIRED','INTERRUPTED')") != std::string::npos, protects);
    // ends_with matches both invalidate_execution_library_roots_update and
    // protect_execution_roots_update. Only those two must carry the change condition. Under that
    // condition, giving an identity to a root whose old identity was NULL does not count as a
    // change by itself; changing path or kind always counts.
    bool root_update = std::string(g.name).ends_with("roots_update");
    EXPECT_EQ(sql.find("(NEW.path IS NOT OLD.path OR NEW.kind IS NOT OLD.kind OR (OLD.filesystem_identity IS NOT "
                       "NULL AND NEW.filesystem_identity IS NOT OLD.filesystem_identity))") != std::string::npos,
              root_update);
  }
}

// The removal of a saved review's history drops every trigger and runs the
// stored text again; that text must be accepted as it stands.
TEST_F(DbSchema, StoredTriggerTextRunsAgain) {
  // Taken before anything is dropped, so the final comparison covers the whole schema, not only
  // the triggers.
  auto before = db_test::schema_dump(conn);
  std::vector<std::pair<std::string, std::string>> saved;
  // Only triggers with stored text are read back, since the text is what gets run again.
  auto st = conn.prepare("SELECT name,sql FROM sqlite_master WHERE type='trigger' AND sql IS NOT NULL ORDER BY name");
  ASSERT_TRUE(st);
  while (*st->step()) saved.emplace_back(st->text(0), st->text(1));
  // The read statement is discarded before any DROP TRIGGER below changes the schema.
  st = common::sqlite::Statement{};
  // Same count as the golden list: every trigger has stored text to run again.
  ASSERT_EQ(saved.size(), 38u);
  // All triggers are dropped before any is recreated, so no CREATE meets a trigger of the same
  // name still present.
  for (const auto& [name, sql] : saved) ASSERT_TRUE(conn.exec("DROP TRIGGER " + name));
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 0);
  for (const auto& [name, sql] : saved) {
    // The stored text is run unchanged. A failure reports the trigger's name and SQLite's message
    // rather than stopping the loop, so every trigger that fails is listed.
    auto r = conn.exec(sql);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
  }
  // Equal dumps show that running the stored text again recreates each trigger exactly as it was.
  EXPECT_EQ(db_test::schema_dump(conn), before);
}

TEST_F(DbSchema, VersionPragmasAndFreshContent) {
  EXPECT_EQ(count(conn, "PRAGMA user_version"), 44);
  // The project's connections use write-ahead logging. synchronous 2 is SQLite's FULL level, which
  // syncs at every commit.
  EXPECT_EQ(text(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(conn, "PRAGMA synchronous"), 2);
  EXPECT_EQ(count(conn, "PRAGMA busy_timeout"), 10000);
  // NOMUTEX puts each connection in SQLite's multi-thread mode: a connection must not be used by
  // two threads at once without locking outside SQLite.
  EXPECT_EQ(store::db::kOpenFlags, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  // A new project holds exactly one project_info row, and its id is the one open_project returned.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM project_info"), 1);
  EXPECT_EQ(text(conn, "SELECT id FROM project_info"), project.id);
  for (const auto& table : kGoldenColumns) {
    // project_info was checked above; every other table in the golden list must start empty.
    if (table.first == "project_info") continue;
    EXPECT_EQ(count(conn, "SELECT count(*) FROM " + table.first), 0) << table.first;
  }
}

}  // namespace
