// The migration steps from version 1 to the current schema. Every database,
// new or old, reaches the current tables, indexes and triggers only through
// these steps, so their SQL is the schema.
#include "store/migrations.hpp"
#include "common/error.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace store::db::migrations {
namespace {

using common::sqlite::Connection;

// Wraps any SQLite failure as a ProjectError, so every step returns the same error type.
[[nodiscard]] Result<void> exec(Connection& c, std::string_view sql) {
  auto r = c.exec(sql);
  if (!r) return std::unexpected(ProjectError::sqlite(r.error()));
  return {};
}

// Runs the statements in order and returns at the first failure; statements already run are not
// undone by this function.
[[nodiscard]] Result<void> exec_all(Connection& c, const std::vector<std::string>& statements) {
  for (const auto& s : statements)
    if (auto r = exec(c, s); !r) return r;
  return {};
}

// "SELECT EXISTS(SELECT 1 FROM pragma_table_info('t') WHERE name='c')"
[[nodiscard]] Result<bool> has_column(Connection& c, std::string_view table, std::string_view column) {
  auto r = c.query_int("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name=?2)",
                       {std::string(table), std::string(column)});
  if (!r) return std::unexpected(ProjectError::sqlite(r.error()));
  return r->value_or(0) != 0;
}

// PRAGMA table_info of the table, names compared exactly (case-sensitive).
[[nodiscard]] Result<bool> has_column_exact(Connection& c, std::string_view table, std::string_view column) {
  auto st = c.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return std::unexpected(ProjectError::sqlite(st.error()));
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(ProjectError::sqlite(row.error()));
    // Rows exhausted without a match: the column does not exist.
    if (!*row) return false;
    if (st->text(1) == column) return true;
  }
}

// Makes a column addition repeatable, so a step can run where the column already exists; exact
// selects the byte-for-byte name comparison.
[[nodiscard]] Result<void> add_column_unless_present(Connection& c, std::string_view table, std::string_view column,
                                                     std::string_view declaration, bool exact = false) {
  auto present = exact ? has_column_exact(c, table, column) : has_column(c, table, column);
  NORVALE_TRY(present);
  if (*present) return {};
  return exec(c, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
}

// --- Triggers of the current schema -----------------------------------------

constexpr const char* kInvalidateBody = "UPDATE execution_snapshots SET status='INVALIDATED' WHERE status='PREVIEW';";
// True while any execution is in one of the three states that an Apply has not resolved; the
// protect triggers abort changes then.
constexpr const char* kUnfinished =
    "EXISTS(SELECT 1 FROM execution_snapshots WHERE status IN ('APPLYING','RECOVERY_REQUIRED','INTERRUPTED'))";
// IS NOT treats NULL as a value, so a change to or from NULL counts; only the identity is exempt
// when OLD is NULL, so recording an identity for a root that had none is no change.
constexpr const char* kRootChanged =
    "(NEW.path IS NOT OLD.path OR NEW.kind IS NOT OLD.kind OR "
    "(OLD.filesystem_identity IS NOT NULL AND NEW.filesystem_identity IS NOT OLD.filesystem_identity))";
constexpr const char* kReviewMessage = "Finish or recover the interrupted move first";
constexpr const char* kRootsMessage = "Resolve interrupted Apply before changing selected roots";

// Builds a BEFORE trigger that aborts the statement; an empty when makes it unconditional, e.g.
// ("t", "DELETE ON x", "", "m") gives CREATE TRIGGER IF NOT EXISTS t BEFORE DELETE ON x BEGIN
// SELECT RAISE(ABORT, 'm'); END. The message is placed between single quotes as it stands, so it
// must contain none.
std::string raise_trigger(std::string_view name, std::string_view event_on, std::string_view when,
                          std::string_view message) {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS {} BEFORE {}{} BEGIN SELECT RAISE(ABORT, '{}'); END", name,
                     event_on, when.empty() ? "" : fmt::format(" WHEN {}", when), message);
}

// An AFTER trigger that marks every PREVIEW snapshot INVALIDATED, so any change to a table a
// preview depends on discards that preview.
std::string invalidate_trigger(std::string_view name, std::string_view event_on, std::string_view when = {}) {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER {}{} BEGIN {} END", name, event_on,
                     when.empty() ? "" : fmt::format(" WHEN {}", when), kInvalidateBody);
}

// The invalidation and protection triggers of a review-input table:
// invalidate_{prefix}_{event} and protect_{prefix}_{event} for the three events.
std::vector<std::string> review_input_triggers(std::string_view prefix, std::string_view table) {
  std::vector<std::string> out;
  for (auto [ev, EV] : {std::pair{"insert", "INSERT"}, std::pair{"update", "UPDATE"}, std::pair{"delete", "DELETE"}})
    out.push_back(invalidate_trigger(fmt::format("invalidate_{}_{}", prefix, ev), fmt::format("{} ON {}", EV, table)));
  // Protection triggers fire before each of the three events and abort while an execution is
  // unfinished, keeping the table as the interrupted move saw it.
  for (auto [ev, EV] : {std::pair{"insert", "INSERT"}, std::pair{"update", "UPDATE"}, std::pair{"delete", "DELETE"}})
    out.push_back(raise_trigger(fmt::format("protect_{}_{}", prefix, ev), fmt::format("{} ON {}", EV, table),
                                kUnfinished, kReviewMessage));
  return out;
}

// --- Steps --------------------------------------------------------------------

[[nodiscard]] Result<void> step1(Connection& c) {
  // Unlike the CREATE TABLE statements of steps 2, 4 and 5, this one has IF NOT EXISTS, so it
  // succeeds over an existing table.
  return exec(c,
              "CREATE TABLE IF NOT EXISTS project_info (id TEXT PRIMARY KEY NOT NULL, "
              "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
}

[[nodiscard]] Result<void> step2(Connection& c) {
  return exec(c,
              "CREATE TABLE library_roots (id TEXT PRIMARY KEY NOT NULL, path TEXT NOT NULL UNIQUE, "
              "kind TEXT NOT NULL CHECK (kind IN ('ORGANIZED', 'UNSORTED')), created_at TEXT NOT NULL, "
              "last_seen_at TEXT NOT NULL)");
}

// Adds filesystem_identity, then fills it for each root whose path is a directory now. All ids and
// paths are read, and the SELECT finished, before any UPDATE runs.
[[nodiscard]] Result<void> step3(Connection& c) {
  if (auto r = exec(c, "ALTER TABLE library_roots ADD COLUMN filesystem_identity TEXT"); !r) return r;
  std::vector<std::pair<std::string, std::string>> roots;
  {
    auto st = c.prepare("SELECT id, path FROM library_roots");
    if (!st) return std::unexpected(ProjectError::sqlite(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(ProjectError::sqlite(row.error()));
      if (!*row) break;
      roots.emplace_back(st->text(0), st->text(1));
    }
  }
  for (const auto& [id, path] : roots) {
    // Follows symbolic links: a root chosen through a link is the folder it names.
    auto st = platform::status(path);
    // A root whose status fails or is not a directory keeps a NULL identity instead of failing the
    // step.
    if (!st || !st->is_directory()) continue;
    auto r = c.execute("UPDATE library_roots SET filesystem_identity = ?1 WHERE id = ?2",
                       {frozen::identity_text(*st), id});
    if (!r) return std::unexpected(ProjectError::sqlite(r.error()));
  }
  return {};
}

// A file belongs to one root and is declared to cascade on its deletion, and a relative path is
// unique within a root. A file may have many capture-time evidence rows but at most one geo row,
// whose key is the file id.
[[nodiscard]] Result<void> step4(Connection& c) {
  return exec_all(c, {
      "CREATE TABLE media_files (id TEXT PRIMARY KEY NOT NULL, "
      "root_id TEXT NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE, "
      "absolute_path TEXT NOT NULL, relative_path TEXT NOT NULL, filename TEXT NOT NULL, "
      "extension TEXT NOT NULL, "
      "media_kind TEXT NOT NULL CHECK (media_kind IN ('PHOTO', 'VIDEO', 'RAW', 'AUDIO', 'SIDECAR', 'OTHER')), "
      "size_bytes INTEGER NOT NULL, modified_ns INTEGER NOT NULL, quick_fingerprint TEXT NOT NULL, "
      "metadata_status TEXT NOT NULL DEFAULT 'PENDING', width INTEGER, height INTEGER, duration_ms INTEGER, "
      "camera_make TEXT, camera_model TEXT, missing INTEGER NOT NULL DEFAULT 0, last_seen_at TEXT NOT NULL, "
      "UNIQUE(root_id, relative_path))",
      "CREATE INDEX media_files_root_missing ON media_files(root_id, missing)",
      "CREATE TABLE capture_time_evidence (id TEXT PRIMARY KEY NOT NULL, "
      "media_file_id TEXT NOT NULL REFERENCES media_files(id) ON DELETE CASCADE, source TEXT NOT NULL, "
      "value_utc_or_local TEXT NOT NULL, raw_value TEXT NOT NULL, timezone_known INTEGER NOT NULL, "
      "strength TEXT NOT NULL)",
      "CREATE INDEX capture_time_file ON capture_time_evidence(media_file_id)",
      "CREATE TABLE geo_evidence (media_file_id TEXT PRIMARY KEY NOT NULL "
      "REFERENCES media_files(id) ON DELETE CASCADE, latitude REAL NOT NULL, longitude REAL NOT NULL, "
      "altitude REAL, source TEXT NOT NULL)",
  });
}

// The UNIQUE constraints let a file be the primary of at most one group and a member of at most
// one group.
[[nodiscard]] Result<void> step5(Connection& c) {
  return exec_all(c, {
      "CREATE TABLE asset_groups (id TEXT PRIMARY KEY NOT NULL, "
      "primary_media_file_id TEXT NOT NULL UNIQUE REFERENCES media_files(id) ON DELETE CASCADE, "
      "asset_type TEXT NOT NULL, confidence REAL NOT NULL, reason TEXT NOT NULL, "
      "last_resolved_token TEXT NOT NULL)",
      "CREATE TABLE asset_group_members (asset_group_id TEXT NOT NULL "
      "REFERENCES asset_groups(id) ON DELETE CASCADE, "
      "media_file_id TEXT NOT NULL UNIQUE REFERENCES media_files(id) ON DELETE CASCADE, role TEXT NOT NULL, "
      "PRIMARY KEY(asset_group_id, media_file_id))",
  });
}

// Like the other steps with legacy statements, the step's own SQL runs first and the legacy list
// of the same version number after it.
[[nodiscard]] Result<void> step6(Connection& c) {
  if (auto r = exec_all(c, {
          "ALTER TABLE media_files ADD COLUMN sha256 TEXT",
          "CREATE INDEX media_files_quick_fingerprint ON media_files(size_bytes, quick_fingerprint) WHERE missing=0",
          "CREATE INDEX media_files_sha256 ON media_files(sha256) WHERE sha256 IS NOT NULL",
      });
      !r)
    return r;
  return exec_all(c, legacy::statements(6));
}

// The index is partial: only rows that have a content identifier and are not missing, looked up
// per root.
[[nodiscard]] Result<void> step8(Connection& c) {
  if (auto r = exec_all(c, {
          "ALTER TABLE media_files ADD COLUMN content_identifier TEXT",
          "CREATE INDEX media_files_content_identifier ON media_files(root_id, content_identifier) "
          "WHERE content_identifier IS NOT NULL AND missing=0",
      });
      !r)
    return r;
  return exec_all(c, legacy::statements(8));
}

// New rows default to PENDING; the UPDATE then marks every non-photo UNSUPPORTED, leaving only
// photos pending.
[[nodiscard]] Result<void> step10(Connection& c) {
  return exec_all(c, {
      "ALTER TABLE media_files ADD COLUMN thumbnail_status TEXT NOT NULL DEFAULT 'PENDING' "
      "CHECK (thumbnail_status IN ('PENDING', 'READY', 'UNSUPPORTED', 'ERROR'))",
      "ALTER TABLE media_files ADD COLUMN thumbnail_token TEXT",
      "UPDATE media_files SET thumbnail_status='UNSUPPORTED' WHERE media_kind != 'PHOTO'",
      "CREATE INDEX media_files_rename_lookup ON media_files(root_id, size_bytes, modified_ns, quick_fingerprint, "
      "missing)",
  });
}

[[nodiscard]] Result<void> step15(Connection& c) {
  return exec_all(c, {
      "CREATE TABLE preparation_runs (id TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, stage TEXT NOT NULL, "
      "root_id TEXT, files_found INTEGER NOT NULL DEFAULT 0, issues_json TEXT NOT NULL DEFAULT '[]', "
      "roots_json TEXT NOT NULL DEFAULT '[]', updated_at TEXT NOT NULL)",
      "CREATE INDEX preparation_runs_latest ON preparation_runs(updated_at DESC)",
  });
}

// Every present file of an ORGANIZED root is marked missing, so all of them count as missing until
// something sets missing back to 0.
[[nodiscard]] Result<void> step18(Connection& c) {
  if (auto r = exec_all(c, {
          "ALTER TABLE preparation_runs ADD COLUMN library_files_scanned INTEGER NOT NULL DEFAULT 0",
          "UPDATE media_files SET missing=1 WHERE missing=0 AND root_id IN "
          "(SELECT id FROM library_roots WHERE kind='ORGANIZED')",
      });
      !r)
    return r;
  return exec_all(c, legacy::statements(18));
}

// Adds classification columns with GALLERY defaults, flags each photo NEEDS_CLASSIFICATION, runs
// the legacy list, then classifies every root through frozen::classify_root.
[[nodiscard]] Result<void> step19(Connection& c) {
  if (auto r = exec_all(c, {
          "ALTER TABLE media_files ADD COLUMN content_category TEXT NOT NULL DEFAULT 'GALLERY' "
          "CHECK (content_category IN ('GALLERY','SCREENSHOT','DOCUMENT','AUDIO','MANUAL'))",
          "ALTER TABLE media_files ADD COLUMN content_confidence REAL NOT NULL DEFAULT 0.0",
          "ALTER TABLE media_files ADD COLUMN content_reason TEXT NOT NULL DEFAULT 'NOT_CLASSIFIED'",
          "ALTER TABLE media_files ADD COLUMN content_hint TEXT",
          "CREATE INDEX media_files_content_category ON media_files(root_id,missing,content_category)",
          "UPDATE media_files SET content_hint='NEEDS_CLASSIFICATION' WHERE media_kind='PHOTO'",
      });
      !r)
    return r;
  if (auto r = exec_all(c, legacy::statements(19)); !r) return r;
  std::vector<std::string> roots;
  {
    auto st = c.prepare("SELECT id FROM library_roots");
    if (!st) return std::unexpected(ProjectError::sqlite(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(ProjectError::sqlite(row.error()));
      if (!*row) break;
      roots.push_back(st->text(0));
    }
  }
  // The root ids were collected and their statement finished first, so classify_root runs with no
  // SELECT of this step open.
  for (const auto& id : roots)
    if (auto r = frozen::classify_root(c, id); !r) return std::unexpected(ProjectError::sqlite(r.error()));
  return {};
}

// The legacy list runs first; mode is added only when no column of exactly that name exists.
[[nodiscard]] Result<void> step23(Connection& c) {
  if (auto r = exec_all(c, legacy::statements(23)); !r) return r;
  return add_column_unless_present(c, "new_collection_output", "mode", "TEXT", true);
}

[[nodiscard]] Result<void> step24(Connection& c) {
  if (auto r = exec_all(c, legacy::statements(24)); !r) return r;
  return add_column_unless_present(c, "proposed_events", "alternative_names_json", "TEXT", true);
}

// Adds destination_signature when missing; a column already present must match what the ALTER
// would have made, otherwise the step fails.
[[nodiscard]] Result<void> step26(Connection& c) {
  auto st = c.prepare(
      "SELECT type,\"notnull\",dflt_value,pk FROM pragma_table_info('staged_plan_items') "
      "WHERE name='destination_signature'");
  if (!st) return std::unexpected(ProjectError::sqlite(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(ProjectError::sqlite(row.error()));
  if (!*row) return exec(c, "ALTER TABLE staged_plan_items ADD COLUMN destination_signature TEXT");
  const std::string type = common::ascii_uppercase(st->text(0));
  // Accepted only as a nullable TEXT column with no default, outside the primary key; the type is
  // compared uppercased, so "text" passes.
  bool accepted = type == "TEXT" && st->int64(1) == 0 && st->is_null(2) && st->int64(3) == 0;
  if (!accepted) return std::unexpected(ProjectError::incompatible_destination_signature());
  return {};
}

// Snapshots may never change snapshot_json or plan_id. Inserting or deleting a root, or changing
// it as kRootChanged defines, invalidates previews, and the same deletes and changes are aborted
// while an execution is unfinished.
[[nodiscard]] Result<void> step27(Connection& c) {
  if (auto r = exec_all(c, {
          "CREATE TABLE IF NOT EXISTS execution_snapshots (id TEXT PRIMARY KEY, plan_id TEXT NOT NULL, "
          "snapshot_json TEXT NOT NULL, status TEXT NOT NULL CHECK(status IN "
          "('PREVIEW','APPLYING','RECOVERY_REQUIRED','INTERRUPTED','APPLIED','INVALIDATED')), error TEXT, "
          "created_at TEXT NOT NULL DEFAULT (datetime('now')))",
          raise_trigger("execution_snapshot_immutable", "UPDATE OF snapshot_json,plan_id ON execution_snapshots", "",
                        "Execution snapshots are immutable"),
          "CREATE TABLE IF NOT EXISTS execution_journal (execution_id TEXT NOT NULL "
          "REFERENCES execution_snapshots(id), ordinal INTEGER NOT NULL, phase TEXT NOT NULL DEFAULT 'PREPARED', "
          "state TEXT NOT NULL DEFAULT 'NOT_COMMITTED', destination_identity TEXT, temporary_identity TEXT, "
          "error TEXT, PRIMARY KEY(execution_id,ordinal))",
          "CREATE TABLE IF NOT EXISTS execution_directories (execution_id TEXT NOT NULL "
          "REFERENCES execution_snapshots(id), path TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'PREPARED', "
          "identity TEXT, PRIMARY KEY(execution_id,path))",
          "CREATE INDEX IF NOT EXISTS execution_status ON execution_snapshots(status)",
          invalidate_trigger("invalidate_execution_library_roots_insert", "INSERT ON library_roots"),
          invalidate_trigger("invalidate_execution_library_roots_update",
                             "UPDATE OF path,kind,filesystem_identity ON library_roots", kRootChanged),
          invalidate_trigger("invalidate_execution_library_roots_delete", "DELETE ON library_roots"),
          raise_trigger("protect_execution_roots_update", "UPDATE OF path,kind,filesystem_identity ON library_roots",
                        fmt::format("{} AND {}", kRootChanged, kUnfinished), kRootsMessage),
          raise_trigger("protect_execution_roots_delete", "DELETE ON library_roots", kUnfinished, kRootsMessage),
      });
      !r)
    return r;
  return exec_all(c, legacy::statements(27));
}

// Both triggers fire unconditionally, so an undo link can be neither updated nor deleted once
// inserted.
[[nodiscard]] Result<void> step28(Connection& c) {
  return exec_all(c, {
      "CREATE TABLE IF NOT EXISTS execution_undo_links (original_id TEXT PRIMARY KEY "
      "REFERENCES execution_snapshots(id), undo_id TEXT NOT NULL UNIQUE REFERENCES execution_snapshots(id))",
      raise_trigger("execution_undo_link_immutable", "UPDATE ON execution_undo_links", "", "Undo links are immutable"),
      raise_trigger("execution_undo_link_retained", "DELETE ON execution_undo_links", "",
                    "Undo links must be retained"),
  });
}

// The queue index is partial, covering only present photos, ordered per root by status, priority
// descending, then path.
[[nodiscard]] Result<void> step29(Connection& c) {
  if (auto r = add_column_unless_present(c, "media_files", "thumbnail_priority", "INTEGER NOT NULL DEFAULT 0"); !r)
    return r;
  return exec(c,
              "CREATE INDEX IF NOT EXISTS media_files_thumbnail_queue ON media_files(root_id, thumbnail_status, "
              "thumbnail_priority DESC, relative_path) WHERE missing=0 AND media_kind='PHOTO'");
}

[[nodiscard]] Result<void> step30(Connection& c) {
  if (auto r = exec_all(c, legacy::statements(30)); !r) return r;
  return add_column_unless_present(c, "staged_plans", "review_revision", "TEXT");
}

[[nodiscard]] Result<void> step31(Connection& c) {
  return add_column_unless_present(c, "proposed_events", "name_origin", "TEXT");
}

// Only parent_path is checked, yet it guards all three columns and the overrides table: when it
// exists the whole step counts as done.
[[nodiscard]] Result<void> step32(Connection& c) {
  auto present = has_column(c, "proposed_events", "parent_path");
  NORVALE_TRY(present);
  if (*present) return {};
  return exec_all(c, {
      "ALTER TABLE proposed_events ADD COLUMN parent_path TEXT",
      "ALTER TABLE proposed_events ADD COLUMN parent_name TEXT",
      "ALTER TABLE proposed_events ADD COLUMN parent_origin TEXT",
      "CREATE TABLE IF NOT EXISTS proposed_event_parent_overrides (event_id TEXT PRIMARY KEY NOT NULL "
      "REFERENCES proposed_events(id) ON DELETE CASCADE, parent_path TEXT NOT NULL)",
  });
}

// Puts every file's metadata back to PENDING.
[[nodiscard]] Result<void> step33(Connection& c) {
  return exec(c, "UPDATE media_files SET metadata_status='PENDING' WHERE metadata_status != 'PENDING'");
}

// Also folds DOCUMENT into GALLERY with reason NO_NON_GALLERY_SIGNAL; the column's CHECK still
// allows DOCUMENT.
[[nodiscard]] Result<void> step34(Connection& c) {
  // Triggers first: several sit on kept tables and write to tables dropped next.
  for (const auto& name : legacy::trigger_names())
    if (auto r = exec(c, fmt::format("DROP TRIGGER IF EXISTS {}", name)); !r) return r;
  // Tables are dropped in the order table_drop_order gives.
  for (const auto& table : legacy::table_drop_order())
    if (auto r = exec(c, fmt::format("DROP TABLE IF EXISTS {}", table)); !r) return r;
  // An unresolved move may still need the organised roots; recovery runs first.
  return exec_all(c, {
      "DELETE FROM library_roots WHERE kind='ORGANIZED' AND NOT EXISTS(SELECT 1 FROM execution_snapshots "
      "WHERE status IN ('APPLYING','RECOVERY_REQUIRED','INTERRUPTED'))",
      "UPDATE media_files SET content_category='GALLERY', content_reason='NO_NON_GALLERY_SIGNAL', content_hint=NULL "
      "WHERE content_category='DOCUMENT'",
  });
}

// The partial unique index allows at most one session with active=1. sort_settings holds only the
// row id=1, the row exclude_whatsapp_sent reads. Video metadata is reset to PENDING.
[[nodiscard]] Result<void> step35(Connection& c) {
  std::vector<std::string> s = {
      "CREATE TABLE IF NOT EXISTS sort_sessions (id TEXT PRIMARY KEY, "
      "root_id TEXT NOT NULL REFERENCES library_roots(id), active INTEGER NOT NULL CHECK(active IN (0,1)), "
      "created_at TEXT NOT NULL DEFAULT (datetime('now')))",
      "CREATE UNIQUE INDEX IF NOT EXISTS active_sort_session ON sort_sessions(active) WHERE active=1",
      "CREATE TABLE IF NOT EXISTS sort_adjustments (ordinal INTEGER PRIMARY KEY AUTOINCREMENT, "
      "session_id TEXT NOT NULL REFERENCES sort_sessions(id), adjustment_json TEXT NOT NULL)",
      "CREATE INDEX IF NOT EXISTS session_adjustments ON sort_adjustments(session_id,ordinal)",
      "CREATE TABLE IF NOT EXISTS sort_settings (id INTEGER PRIMARY KEY CHECK(id=1), settings_json TEXT NOT NULL)",
      "UPDATE media_files SET metadata_status='PENDING' WHERE media_kind='VIDEO'",
  };
  // Each of the three tables gets the review-input triggers: changes invalidate previews and are
  // refused while an execution is unfinished.
  for (auto [prefix, table] : {std::pair{"sort_sessions", "sort_sessions"},
                               std::pair{"sort_adjustments", "sort_adjustments"},
                               std::pair{"sort_settings", "sort_settings"}})
    for (auto& t : review_input_triggers(prefix, table)) s.push_back(std::move(t));
  return exec_all(c, s);
}

// Every ready photo thumbnail is queued again with a fresh token of 32 lowercase hex characters
// from 16 random bytes, so earlier tokens no longer match.
[[nodiscard]] Result<void> step36(Connection& c) {
  return exec(c,
              "UPDATE media_files SET thumbnail_status='PENDING', thumbnail_token=lower(hex(randomblob(16))) "
              "WHERE media_kind='PHOTO' AND thumbnail_status='READY'");
}

// check_duplicates defaults to 1, so existing sessions keep checking; the scan evidence table gets
// the review-input triggers.
[[nodiscard]] Result<void> step37(Connection& c) {
  if (auto r = add_column_unless_present(c, "sort_sessions", "check_duplicates",
                                         "INTEGER NOT NULL DEFAULT 1 CHECK(check_duplicates IN (0,1))");
      !r)
    return r;
  std::vector<std::string> s = {
      "CREATE TABLE IF NOT EXISTS sort_scan_evidence (session_id TEXT PRIMARY KEY "
      "REFERENCES sort_sessions(id) ON DELETE CASCADE, run_id TEXT NOT NULL, report_json TEXT, "
      "directories_json TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS execution_source_directories (execution_id TEXT NOT NULL "
      "REFERENCES execution_snapshots(id), path TEXT NOT NULL, record_json TEXT NOT NULL, "
      "state TEXT NOT NULL DEFAULT 'PREPARED', error TEXT, PRIMARY KEY(execution_id,path))",
  };
  for (auto& t : review_input_triggers("scan_evidence", "sort_scan_evidence")) s.push_back(std::move(t));
  return exec_all(c, s);
}

// last_opened starts as the rowid, so the opening order matches insertion order. Only the active
// session copies the global settings JSON, and the others keep NULL; without a sort_settings row
// the subquery yields NULL.
[[nodiscard]] Result<void> step38(Connection& c) {
  auto present = has_column(c, "sort_sessions", "last_opened");
  NORVALE_TRY(present);
  if (*present) return {};
  return exec_all(c, {
      "ALTER TABLE sort_sessions ADD COLUMN last_opened INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE sort_sessions ADD COLUMN grouping_settings_json TEXT",
      "UPDATE sort_sessions SET last_opened=rowid",
      "UPDATE sort_sessions SET grouping_settings_json=(SELECT settings_json FROM sort_settings WHERE id=1) "
      "WHERE active=1",
  });
}

// Inserting or updating RAW export settings invalidates previews, but deleting them does not;
// plans can be neither updated nor deleted.
[[nodiscard]] Result<void> step39(Connection& c) {
  return exec_all(c, {
      "CREATE TABLE IF NOT EXISTS raw_export_settings (session_id TEXT PRIMARY KEY "
      "REFERENCES sort_sessions(id) ON DELETE CASCADE, settings_json TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS raw_export_plans (execution_id TEXT PRIMARY KEY "
      "REFERENCES execution_snapshots(id), plan_json TEXT NOT NULL, recipe_version TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS raw_export_jobs (id TEXT PRIMARY KEY, "
      "execution_id TEXT UNIQUE NOT NULL REFERENCES raw_export_plans(execution_id), job_json TEXT NOT NULL, "
      "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
      "CREATE TABLE IF NOT EXISTS raw_export_outputs (job_id TEXT NOT NULL REFERENCES raw_export_jobs(id), "
      "media_file_id TEXT NOT NULL, temp_path TEXT NOT NULL, output_path TEXT NOT NULL, sha256 TEXT NOT NULL, "
      "identity TEXT NOT NULL, source_identity TEXT NOT NULL, PRIMARY KEY(job_id,media_file_id))",
      invalidate_trigger("invalidate_raw_export_insert", "INSERT ON raw_export_settings"),
      invalidate_trigger("invalidate_raw_export_update", "UPDATE ON raw_export_settings"),
      raise_trigger("raw_export_plan_immutable_update", "UPDATE ON raw_export_plans", "",
                    "RAW export plans are immutable"),
      raise_trigger("raw_export_plan_immutable_delete", "DELETE ON raw_export_plans", "",
                    "RAW export plans are immutable"),
  });
}

// One string holding two statements joined by ";": the history table and its (session_id, ordinal)
// index. Undo and redo histories share this shape.
std::string edit_history_table(std::string_view table, std::string_view index) {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} (ordinal INTEGER PRIMARY KEY AUTOINCREMENT, "
      "session_id TEXT NOT NULL REFERENCES sort_sessions(id), snapshot_json TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS {1} ON {0}(session_id,ordinal)",
      table, index);
}

// The undo history of edits; step 42 adds the redo table of the same shape.
[[nodiscard]] Result<void> step40(Connection& c) {
  return exec(c, edit_history_table("sort_edit_history", "session_edit_history"));
}

// photo_quality keeps the file's size, modified_ns and quick_fingerprint beside the analysis
// results.
[[nodiscard]] Result<void> step41(Connection& c) {
  if (auto r = exec(c,
                    "CREATE TABLE IF NOT EXISTS photo_quality (media_file_id TEXT PRIMARY KEY "
                    "REFERENCES media_files(id) ON DELETE CASCADE, size_bytes INTEGER NOT NULL, "
                    "modified_ns INTEGER NOT NULL, quick_fingerprint TEXT NOT NULL, analyzer TEXT NOT NULL, "
                    "analyzer_version TEXT NOT NULL, os_version TEXT NOT NULL, descriptor BLOB, sharpness REAL, "
                    "sharpness_tile_max REAL, dark_clip REAL, bright_clip REAL, uniformity REAL, faces_json TEXT, "
                    "horizon_degrees REAL, aesthetics REAL, utility REAL, state TEXT NOT NULL, "
                    "evidence_json TEXT NOT NULL)");
      !r)
    return r;
  // Each counter column is checked on its own, so a database that has one of them gets only the
  // other.
  for (const char* column : {"visual_files_checked", "visual_files_total"}) {
    auto present = has_column(c, "preparation_runs", column);
    NORVALE_TRY(present);
    if (*present) continue;
    if (auto r = exec(c, fmt::format("ALTER TABLE preparation_runs ADD COLUMN {} INTEGER NOT NULL DEFAULT 0", column));
        !r)
      return r;
  }
  return {};
}

// An execution that is a move in its own right: not an Undo or Redo (a null
// "undoOf"/"redoOf" is how a move's record says so) and with operations. A
// snapshot whose text is not JSON is not counted rather than failing the step.
constexpr const char* kIsMove =
    "(CASE WHEN json_valid(m.snapshot_json) THEN "
    "json_extract(m.snapshot_json,'$.undoOf') IS NULL AND json_extract(m.snapshot_json,'$.redoOf') IS NULL "
    "AND json_type(m.snapshot_json,'$.operations')='array' "
    "AND json_array_length(m.snapshot_json,'$.operations')>0 ELSE 0 END)";
// True when another APPLIED execution that is not an Undo is newer than m, with equal created_at
// broken by rowid; a Redo counts, since only undoOf is tested.
constexpr const char* kNewerNonUndo =
    "EXISTS(SELECT 1 FROM execution_snapshots n WHERE n.status='APPLIED' AND n.id<>m.id "
    "AND (CASE WHEN json_valid(n.snapshot_json) THEN json_extract(n.snapshot_json,'$.undoOf') IS NULL ELSE 0 END) "
    "AND (n.created_at>m.created_at OR (n.created_at=m.created_at AND n.rowid>m.rowid)))";

// Fills the move history from applied moves in creation order. A move without an applied Undo is
// APPLIED with itself as current. With an applied Undo it points at that Undo and is RETIRED if a
// newer non-Undo exists, otherwise UNDONE. E.g. move A, its Undo U, then move B: A is RETIRED with
// current U and B is APPLIED; U is not a move. INSERT OR IGNORE with the UNIQUE move_id lets the
// fill run again without duplicates.
[[nodiscard]] Result<void> step42(Connection& c) {
  if (auto r = exec(c, edit_history_table("sort_edit_redo_history", "session_edit_redo_history")); !r) return r;
  if (auto r = exec_all(c, {
          "CREATE TABLE IF NOT EXISTS execution_move_history (ordinal INTEGER PRIMARY KEY AUTOINCREMENT, "
          "move_id TEXT NOT NULL UNIQUE REFERENCES execution_snapshots(id), "
          "current_id TEXT NOT NULL UNIQUE REFERENCES execution_snapshots(id), "
          "state TEXT NOT NULL CHECK(state IN ('APPLIED','UNDONE','RETIRED')))",
          "CREATE INDEX IF NOT EXISTS move_history_state ON execution_move_history(state,ordinal)",
      });
      !r)
    return r;
  // The placeholders are numbered, so kNewerNonUndo ({1}) can appear in the text before kIsMove
  // ({0}).
  return exec(c, fmt::format(
                     "INSERT OR IGNORE INTO execution_move_history(move_id,current_id,state) "
                     "SELECT m.id, COALESCE(u.id, m.id), "
                     "CASE WHEN u.id IS NULL THEN 'APPLIED' WHEN {1} THEN 'RETIRED' ELSE 'UNDONE' END "
                     "FROM execution_snapshots m "
                     "LEFT JOIN execution_undo_links l ON l.original_id=m.id "
                     "LEFT JOIN execution_snapshots u ON u.id=l.undo_id AND u.status='APPLIED' "
                     "WHERE m.status='APPLIED' AND {0} ORDER BY m.created_at, m.rowid",
                     kIsMove, kNewerNonUndo));
}

// Blueprints and batch bindings cannot be updated but can be deleted, and both are declared to
// cascade from their session or blueprint.
[[nodiscard]] Result<void> step43(Connection& c) {
  return exec_all(c, {
      "CREATE TABLE IF NOT EXISTS move_blueprints (id TEXT PRIMARY KEY, "
      "session_id TEXT NOT NULL REFERENCES sort_sessions(id) ON DELETE CASCADE, revision TEXT NOT NULL, "
      "blueprint_json TEXT NOT NULL)",
      "CREATE INDEX IF NOT EXISTS move_blueprint_session ON move_blueprints(session_id)",
      raise_trigger("move_blueprint_immutable", "UPDATE ON move_blueprints", "", "Move blueprints are immutable"),
      "CREATE TABLE IF NOT EXISTS move_batch_bindings (execution_id TEXT PRIMARY KEY "
      "REFERENCES execution_snapshots(id) ON DELETE CASCADE, "
      "blueprint_id TEXT NOT NULL REFERENCES move_blueprints(id) ON DELETE CASCADE, binding_json TEXT NOT NULL)",
      "CREATE INDEX IF NOT EXISTS move_batch_blueprint ON move_batch_bindings(blueprint_id)",
      raise_trigger("move_batch_immutable", "UPDATE ON move_batch_bindings", "", "Move batch bindings are immutable"),
  });
}

// The six-column key keeps one evidence row per file for each combination of analyzer, model,
// preprocessing and source hash.
[[nodiscard]] Result<void> step44(Connection& c) {
  return exec(c,
              "CREATE TABLE IF NOT EXISTS portable_photo_quality (media_file_id TEXT NOT NULL "
              "REFERENCES media_files(id) ON DELETE CASCADE, analyzer_version TEXT NOT NULL, "
              "model_id TEXT NOT NULL, model_sha256 TEXT NOT NULL, preprocessing_version TEXT NOT NULL, "
              "source_sha256 TEXT NOT NULL, source_bytes INTEGER NOT NULL, evidence_json TEXT NOT NULL, "
              "PRIMARY KEY (media_file_id, analyzer_version, model_id, model_sha256, preprocessing_version, "
              "source_sha256))");
}

// For versions without schema SQL of their own, only the legacy list of that number runs.
[[nodiscard]] Result<void> legacy_only(Connection& c, int n) { return exec_all(c, legacy::statements(n)); }

}  // namespace

// Runs exactly one step and records nothing about which steps ran; every number from 1 to 44 has a
// case.
Result<void> run_step(Connection& c, int n) {
  switch (n) {
    case 1: return step1(c);
    case 2: return step2(c);
    case 3: return step3(c);
    case 4: return step4(c);
    case 5: return step5(c);
    case 6: return step6(c);
    case 8: return step8(c);
    case 10: return step10(c);
    case 15: return step15(c);
    case 18: return step18(c);
    case 19: return step19(c);
    case 23: return step23(c);
    case 24: return step24(c);
    case 26: return step26(c);
    case 27: return step27(c);
    case 28: return step28(c);
    case 29: return step29(c);
    case 30: return step30(c);
    case 31: return step31(c);
    case 32: return step32(c);
    case 33: return step33(c);
    case 34: return step34(c);
    case 35: return step35(c);
    case 36: return step36(c);
    case 37: return step37(c);
    case 38: return step38(c);
    case 39: return step39(c);
    case 40: return step40(c);
    case 41: return step41(c);
    case 42: return step42(c);
    case 43: return step43(c);
    case 44:
      return step44(c);
    case 7: case 9: case 11: case 12: case 13: case 14: case 16: case 17: case 20: case 21: case 22: case 25:
      return legacy_only(c, n);
    default:
      // Code 1 is SQLite's generic SQLITE_ERROR; the text names the unknown number, e.g. "no
      // migration step 45".
      return std::unexpected(ProjectError::sqlite(common::sqlite::Error{1, fmt::format("no migration step {}", n)}));
  }
}

}  // namespace store::db::migrations
