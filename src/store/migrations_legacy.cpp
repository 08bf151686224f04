// The earlier design of the project database: folder profiles, embeddings,
// event clusters, destination analysis, staged plans and duplicate tables.
// Databases written by the earlier releases pass through these objects on
// their way to the current schema, so a new database builds them too and
// step 34 removes them again. Only their names and the columns that later
// steps write are load-bearing.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"

#include "store/migrations.hpp"

namespace store::db::migrations::legacy {
namespace {

// The three row events every generated trigger family covers; trigger names end in these
// lower-case words, and after_trigger and protect_trigger upper-case them for the SQL.
constexpr std::array<const char*, 3> kEvents = {"insert", "update", "delete"};

using common::ascii_uppercase;

// "CREATE TRIGGER {if_not_exists}{name} AFTER {EVENT} ON {table} BEGIN {body} END"
std::string after_trigger(bool if_not_exists, const std::string& name, std::string_view event,
                          std::string_view table, std::string_view body) {
  // With if_not_exists false, a trigger of the same name already present makes the statement fail,
  // so steps 14, 19 and 22 rely on that name being absent (step 19 and 22 drop it first). The
  // event text goes through ascii_uppercase whole, so a column list such as "update of missing"
  // becomes "UPDATE OF MISSING", which SQLite accepts because column names are case-insensitive.
  return fmt::format("CREATE TRIGGER {}{} AFTER {} ON {} BEGIN {} END", if_not_exists ? "IF NOT EXISTS " : "", name,
                     ascii_uppercase(event), table, body);
}

// One table a trigger family follows: three triggers per entry, one per event in kEvents.
struct Watched {
  // Only the middle part of each trigger name, e.g. "media" in "embedding_revision_media_insert";
  // trigger_names and step 34 depend on these names staying as they are.
  const char* short_name;
  // The table named in the trigger's ON clause.
  const char* table;
};

// Step 14: the embedding revision counter follows every table an embedding
// is computed from.
constexpr std::array<Watched, 8> kEmbeddingWatched = {{
    {"media", "media_files"},
    {"root", "library_roots"},
    {"asset_group", "asset_groups"},
    {"folder", "library_folders"},
    {"folder_profile", "folder_profiles"},
    {"model", "embedding_models"},
    {"asset_embedding", "asset_embeddings"},
    {"folder_embedding", "folder_embeddings"},
}};
// Targets the single embedding_state row, which step 14 inserts with id 1 and whose CHECK(id=1)
// allows no other; without that row the triggers still run but change nothing.
constexpr const char* kEmbeddingBump = "UPDATE embedding_state SET revision=revision+1 WHERE id=1;";
// The media_files update trigger of step 14 fires only when one of these columns is written, so
// updates to other columns leave the revision alone; step 19 recreates it with content_category
// added to this list.
constexpr const char* kMediaRevisionColumns =
    "absolute_path,relative_path,size_bytes,modified_ns,quick_fingerprint,missing";

// Step 20: event clusters go stale when their inputs change.
constexpr std::array<Watched, 4> kClusterWatched = {{
    {"media", "media_files"},
    {"root", "library_roots"},
    {"asset_group", "asset_groups"},
    {"asset_member", "asset_group_members"},
}};
// The stale=0 condition leaves rows that are already stale unwritten, so a trigger firing on a
// stale table updates no rows.
constexpr const char* kClusterStale = "UPDATE event_cluster_runs SET stale=1 WHERE stale=0;";

// Step 21: destination analysis goes stale when its inputs change.
constexpr std::array<Watched, 10> kAnalysisWatched = {{
    {"root", "library_roots"},
    {"media", "media_files"},
    {"asset_group", "asset_groups"},
    {"asset_member", "asset_group_members"},
    {"capture_time", "capture_time_evidence"},
    {"geo", "geo_evidence"},
    {"event_cluster", "event_clusters"},
    {"event_cluster_member", "event_cluster_members"},
    {"folder_profile", "folder_profiles"},
    {"profile_root_state", "profile_root_state"},
}};
// Same shape as kClusterStale, applied to analysis_runs by every step 21 trigger and by the step
// 22 replacement.
constexpr const char* kAnalysisStale = "UPDATE analysis_runs SET stale=1 WHERE stale=0;";

// Step 23.
constexpr const char* kProposedStale = "UPDATE proposed_events SET stale=1 WHERE stale=0;";

// Step 27: the staged plans were review inputs of a move preview.
constexpr std::array<const char*, 4> kReviewTables = {"staged_plans", "staged_plan_items", "cluster_decisions",
                                                      "proposed_events"};
// Any change to a review input turns every PREVIEW snapshot into INVALIDATED; snapshots in other
// statuses keep theirs.
constexpr const char* kInvalidate = "UPDATE execution_snapshots SET status='INVALIDATED' WHERE status='PREVIEW';";
// The WHEN condition of the protect triggers: true while at least one snapshot is in one of these
// three statuses.
constexpr const char* kUnfinished =
    "EXISTS(SELECT 1 FROM execution_snapshots WHERE status IN ('APPLYING','RECOVERY_REQUIRED','INTERRUPTED'))";
// RAISE(ABORT) inside a BEFORE trigger aborts the statement that fired it, so the row change never
// happens and its AFTER invalidate trigger never runs.
constexpr const char* kProtectBody = "SELECT RAISE(ABORT, 'Finish or recover the interrupted move first');";

// Unlike after_trigger, always writes IF NOT EXISTS and fires BEFORE the event, only when
// kUnfinished holds.
std::string protect_trigger(const std::string& name, std::string_view event, std::string_view table) {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS {} BEFORE {} ON {} WHEN {} BEGIN {} END", name, ascii_uppercase(event), table,
                     kUnfinished, kProtectBody);
}

// The name is kept beside the SQL so that trigger_names can list exactly the triggers the steps
// create.
struct Trigger {
  std::string name;
  std::string sql;
};

// 8 watched tables times 3 events gives the 24 triggers of step 14.
std::vector<Trigger> step14_triggers() {
  std::vector<Trigger> out;
  for (const auto& w : kEmbeddingWatched)
    for (const char* ev : kEvents) {
      std::string name = fmt::format("embedding_revision_{}_{}", w.short_name, ev);
      // Only the media_files update is narrowed to kMediaRevisionColumns; every other table and
      // event fires on any row change.
      std::string event = (std::string_view(ev) == "update" && std::string_view(w.table) == "media_files")
                              ? fmt::format("update of {}", kMediaRevisionColumns)
                              : std::string(ev);
      // Created without IF NOT EXISTS, so running step 14 on a database that already has one of
      // these names fails the step.
      out.push_back({name, after_trigger(false, name, event, w.table, kEmbeddingBump)});
    }
  return out;
}

// The first entry reuses a step 14 name with content_category added to its columns; step 19 drops
// the old trigger before this SQL runs, otherwise the CREATE would fail. The second marks only the
// profile state of the changed file's root as stale.
std::vector<Trigger> step19_triggers() {
  return {
      {"embedding_revision_media_update",
       after_trigger(false, "embedding_revision_media_update",
                     fmt::format("update of {},content_category", kMediaRevisionColumns), "media_files",
                     kEmbeddingBump)},
      {"content_category_profile_stale",
       after_trigger(false, "content_category_profile_stale", "update of content_category", "media_files",
                     "UPDATE profile_root_state SET stale=1 WHERE root_id=NEW.root_id;")},
  };
}

// 4 tables times 3 events plus one extra gives 13 triggers.
std::vector<Trigger> step20_triggers() {
  std::vector<Trigger> out;
  for (const auto& w : kClusterWatched)
    for (const char* ev : kEvents) {
      std::string name = fmt::format("event_cluster_stale_{}_{}", w.short_name, ev);
      out.push_back({name, after_trigger(true, name, ev, w.table, kClusterStale)});
    }
  // capture_time_evidence is followed only on insert; its updates and deletes leave cluster runs
  // as they are.
  out.push_back({"event_cluster_stale_capture_time_insert",
                 after_trigger(true, "event_cluster_stale_capture_time_insert", "insert", "capture_time_evidence",
                               kClusterStale)});
  return out;
}

// 10 tables times 3 events plus the two duplicate-table inserts gives 32 triggers.
std::vector<Trigger> step21_triggers() {
  std::vector<Trigger> out;
  for (const auto& w : kAnalysisWatched)
    for (const char* ev : kEvents) {
      std::string name = fmt::format("analysis_invalidate_{}_{}", w.short_name, ev);
      out.push_back({name, after_trigger(true, name, ev, w.table, kAnalysisStale)});
    }
  // The duplicate tables are followed only on insert, so clearing them, as steps 18 and 19 do,
  // marks no analysis stale.
  out.push_back({"analysis_invalidate_exact_duplicate_insert",
                 after_trigger(true, "analysis_invalidate_exact_duplicate_insert", "insert", "exact_duplicates",
                               kAnalysisStale)});
  out.push_back({"analysis_invalidate_probable_duplicate_insert",
                 after_trigger(true, "analysis_invalidate_probable_duplicate_insert", "insert", "probable_duplicates",
                               kAnalysisStale)});
  return out;
}

// Three triggers on cluster_decisions, one per event, all marking proposed events stale.
std::vector<Trigger> step23_triggers() {
  std::vector<Trigger> out;
  for (const char* ev : kEvents) {
    std::string name = fmt::format("proposed_events_stale_decision_{}", ev);
    out.push_back({name, after_trigger(true, name, ev, "cluster_decisions", kProposedStale)});
  }
  return out;
}

// 4 tables times 3 events times 2 triggers, plus 3 for naming_settings, gives 27 triggers.
std::vector<Trigger> step27_triggers() {
  std::vector<Trigger> out;
  for (const char* table : kReviewTables)
    for (const char* ev : kEvents) {
      // Each table and event pair gets an AFTER trigger that invalidates previews and a BEFORE
      // trigger that blocks the change during an unfinished move.
      std::string inv = fmt::format("invalidate_{}_{}", table, ev);
      out.push_back({inv, after_trigger(true, inv, ev, table, kInvalidate)});
      std::string prot = fmt::format("protect_{}_{}", table, ev);
      out.push_back({prot, protect_trigger(prot, ev, table)});
    }
  // naming_settings invalidates previews on insert and update but has no delete trigger, and only
  // its update is blocked.
  for (const char* ev : {"insert", "update"}) {
    std::string inv = fmt::format("invalidate_naming_settings_{}", ev);
    out.push_back({inv, after_trigger(true, inv, ev, "naming_settings", kInvalidate)});
  }
  out.push_back({"protect_naming_settings_update",
                 protect_trigger("protect_naming_settings_update", "update", "naming_settings")});
  return out;
}

// Only the SQL is kept; the names are read again from the generator functions by trigger_names.
void append_sql(std::vector<std::string>& out, const std::vector<Trigger>& triggers) {
  for (const auto& t : triggers) out.push_back(t.sql);
}

// Steps 6 to 11: the exact duplicates, then the library folders and their
// profiles.
std::vector<std::string> exact_duplicate_and_profile_steps(int n) {
  // Each of the four step groups returns an empty list for a step it has no case for, e.g. 10
  // here.
  std::vector<std::string> s;
  switch (n) {
    case 6:
      s = {
          "CREATE TABLE exact_duplicates (id TEXT PRIMARY KEY NOT NULL, "
          "media_file_id TEXT NOT NULL REFERENCES media_files(id) ON DELETE CASCADE, "
          "duplicate_media_file_id TEXT NOT NULL REFERENCES media_files(id) ON DELETE CASCADE, "
          "sha256 TEXT NOT NULL)",
      };
      break;
    case 7:
      s = {
          "CREATE TABLE library_folders (id TEXT PRIMARY KEY NOT NULL, "
          "root_id TEXT NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE, "
          "parent_id TEXT REFERENCES library_folders(id) ON DELETE CASCADE, "
          "relative_path TEXT NOT NULL, UNIQUE(root_id, relative_path))",
          "CREATE INDEX library_folders_parent ON library_folders(parent_id)",
          "CREATE TABLE folder_profiles (folder_id TEXT PRIMARY KEY NOT NULL "
          "REFERENCES library_folders(id) ON DELETE CASCADE, profile_json TEXT NOT NULL, "
          "profile_version INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL)",
      };
      break;
    case 8:
      // New profile_root_state rows start with stale 1.
      s = {
          "CREATE TABLE profile_root_state (root_id TEXT PRIMARY KEY NOT NULL "
          "REFERENCES library_roots(id) ON DELETE CASCADE, stale INTEGER NOT NULL DEFAULT 1, profiled_at TEXT)",
          "ALTER TABLE folder_profiles ADD COLUMN media_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE folder_profiles ADD COLUMN photo_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE folder_profiles ADD COLUMN video_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE folder_profiles ADD COLUMN dominant_extension TEXT",
      };
      break;
    case 9:
      // Besides adding the capture columns, resets every profile_version to 0 and empties
      // profile_root_state.
      s = {
          "ALTER TABLE folder_profiles ADD COLUMN first_capture TEXT",
          "ALTER TABLE folder_profiles ADD COLUMN last_capture TEXT",
          "ALTER TABLE folder_profiles ADD COLUMN capture_span_days INTEGER",
          "UPDATE folder_profiles SET profile_version=0",
          "DELETE FROM profile_root_state",
      };
      break;
    case 11:
      // As in step 9, profile_version is reset to 0 after the columns are added.
      s = {
          "ALTER TABLE folder_profiles ADD COLUMN device_json TEXT",
          "ALTER TABLE profile_root_state ADD COLUMN profile_version INTEGER NOT NULL DEFAULT 0",
          "UPDATE folder_profiles SET profile_version=0",
      };
      break;
    default:
      break;
  }
  return s;
}

// Steps 12 to 19: embeddings and their revision counter, perceptual hashes
// and probable duplicates.
std::vector<std::string> embedding_and_probable_duplicate_steps(int n) {
  std::vector<std::string> s;
  switch (n) {
    case 12:
      s = {
          "CREATE TABLE embedding_models (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
          "version TEXT NOT NULL, dimensions INTEGER NOT NULL)",
          "CREATE INDEX embedding_models_name ON embedding_models(name, version)",
          "CREATE TABLE asset_embeddings (asset_group_id TEXT NOT NULL REFERENCES asset_groups(id) ON DELETE CASCADE, "
          "model_id TEXT NOT NULL REFERENCES embedding_models(id) ON DELETE CASCADE, vector BLOB NOT NULL, "
          "PRIMARY KEY(asset_group_id, model_id))",
          "CREATE INDEX asset_embeddings_model ON asset_embeddings(model_id)",
          "CREATE TABLE folder_embeddings (folder_id TEXT NOT NULL REFERENCES library_folders(id) ON DELETE CASCADE, "
          "model_id TEXT NOT NULL REFERENCES embedding_models(id) ON DELETE CASCADE, vector BLOB NOT NULL, "
          "PRIMARY KEY(folder_id, model_id))",
          "CREATE INDEX folder_embeddings_model ON folder_embeddings(model_id)",
          "CREATE TABLE embedding_index_generations (id TEXT PRIMARY KEY NOT NULL, "
          "model_id TEXT NOT NULL REFERENCES embedding_models(id) ON DELETE CASCADE, created_at TEXT NOT NULL)",
          "CREATE INDEX embedding_index_generations_model ON embedding_index_generations(model_id)",
      };
      break;
    case 13:
      s = {"ALTER TABLE embedding_index_generations ADD COLUMN item_count INTEGER NOT NULL DEFAULT 0"};
      break;
    // The embedding_state row is inserted before any trigger exists, and the revision columns of
    // both embedding tables start at 0.
    case 14:
      s = {
          "CREATE TABLE embedding_state (id INTEGER PRIMARY KEY CHECK(id=1), revision INTEGER NOT NULL DEFAULT 0)",
          "INSERT INTO embedding_state(id,revision) VALUES(1,0)",
          "ALTER TABLE asset_embeddings ADD COLUMN revision INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE folder_embeddings ADD COLUMN revision INTEGER NOT NULL DEFAULT 0",
      };
      // The 24 triggers are appended after the tables and columns they refer to.
      append_sql(s, step14_triggers());
      break;
    case 16:
      s = {
          "CREATE TABLE perceptual_hashes (media_file_id TEXT PRIMARY KEY NOT NULL "
          "REFERENCES media_files(id) ON DELETE CASCADE, hash TEXT NOT NULL)",
          "CREATE TABLE probable_duplicates (media_file_id TEXT NOT NULL REFERENCES media_files(id) ON DELETE CASCADE, "
          "other_media_file_id TEXT NOT NULL REFERENCES media_files(id) ON DELETE CASCADE, "
          "distance INTEGER NOT NULL, PRIMARY KEY(media_file_id, other_media_file_id))",
      };
      break;
    case 17:
      s = {
          "ALTER TABLE perceptual_hashes ADD COLUMN algorithm TEXT",
          "ALTER TABLE perceptual_hashes ADD COLUMN size_bytes INTEGER",
          "ALTER TABLE perceptual_hashes ADD COLUMN modified_ns INTEGER",
      };
      break;
    case 18:
      // Empties both duplicate tables and marks stale only the profile state of roots whose kind
      // is ORGANIZED.
      s = {
          "DELETE FROM probable_duplicates",
          "DELETE FROM exact_duplicates",
          "UPDATE profile_root_state SET stale=1 WHERE root_id IN (SELECT id FROM library_roots WHERE kind='ORGANIZED')",
      };
      break;
    case 19:
      // Like step 18, but marks every root's profile state stale, then drops the step 14 media
      // update trigger so step19_triggers can recreate it under the same name.
      s = {
          "UPDATE profile_root_state SET stale=1",
          "DELETE FROM probable_duplicates",
          "DELETE FROM exact_duplicates",
          "DROP TRIGGER embedding_revision_media_update",
      };
      // The DROP above comes before these CREATE statements; reversed, the recreated trigger would
      // clash with the old one.
      append_sql(s, step19_triggers());
      break;
    default:
      break;
  }
  return s;
}

// Steps 20 to 23: event clusters, destination analysis and proposed events.
std::vector<std::string> cluster_and_analysis_steps(int n) {
  std::vector<std::string> s;
  switch (n) {
    case 20:
      s = {
          "CREATE TABLE IF NOT EXISTS event_cluster_runs (id TEXT PRIMARY KEY NOT NULL, "
          "root_id TEXT NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE, "
          "stale INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')))",
          "CREATE TABLE IF NOT EXISTS event_clusters (id TEXT PRIMARY KEY NOT NULL, "
          "run_id TEXT NOT NULL REFERENCES event_cluster_runs(id) ON DELETE CASCADE, "
          "start_time TEXT, end_time TEXT)",
          "CREATE TABLE IF NOT EXISTS event_cluster_members (cluster_id TEXT NOT NULL "
          "REFERENCES event_clusters(id) ON DELETE CASCADE, media_file_id TEXT NOT NULL "
          "REFERENCES media_files(id) ON DELETE CASCADE, PRIMARY KEY(cluster_id, media_file_id))",
          "CREATE INDEX IF NOT EXISTS event_cluster_members_file ON event_cluster_members(media_file_id)",
      };
      append_sql(s, step20_triggers());
      break;
    case 21:
      s = {
          "CREATE TABLE IF NOT EXISTS analysis_runs (id TEXT PRIMARY KEY NOT NULL, "
          "root_id TEXT REFERENCES library_roots(id) ON DELETE CASCADE, stale INTEGER NOT NULL DEFAULT 0, "
          "created_at TEXT NOT NULL DEFAULT (datetime('now')))",
          "CREATE TABLE IF NOT EXISTS destination_candidates (id TEXT PRIMARY KEY NOT NULL, "
          "run_id TEXT NOT NULL REFERENCES analysis_runs(id) ON DELETE CASCADE, folder_path TEXT NOT NULL, "
          "score REAL NOT NULL)",
          "CREATE INDEX IF NOT EXISTS destination_candidates_run ON destination_candidates(run_id)",
          "CREATE TABLE IF NOT EXISTS new_collection_output (run_id TEXT PRIMARY KEY NOT NULL "
          "REFERENCES analysis_runs(id) ON DELETE CASCADE, output_json TEXT NOT NULL)",
      };
      append_sql(s, step21_triggers());
      break;
    case 22:
      // Drops the step 21 trigger of this name and creates it again without IF NOT EXISTS,
      // narrowed to updates of path, kind and filesystem_identity, so other library_roots updates
      // no longer mark analysis stale.
      s = {
          "DROP TRIGGER analysis_invalidate_root_update",
          after_trigger(false, "analysis_invalidate_root_update", "update of path,kind,filesystem_identity",
                        "library_roots", kAnalysisStale),
      };
      break;
    case 23:
      // The proposed_events table is created before the three cluster_decisions triggers that
      // update it.
      s = {
          "CREATE TABLE IF NOT EXISTS cluster_decisions (cluster_id TEXT PRIMARY KEY NOT NULL "
          "REFERENCES event_clusters(id) ON DELETE CASCADE, decision_json TEXT NOT NULL)",
          "CREATE TABLE IF NOT EXISTS proposed_events (id TEXT PRIMARY KEY NOT NULL, "
          "cluster_id TEXT REFERENCES event_clusters(id) ON DELETE CASCADE, name TEXT NOT NULL, "
          "stale INTEGER NOT NULL DEFAULT 0)",
      };
      append_sql(s, step23_triggers());
      break;
    default:
      break;
  }
  return s;
}

// Steps 24 to 30: naming settings, staged plans and review groups.
std::vector<std::string> plan_steps(int n) {
  std::vector<std::string> s;
  switch (n) {
    case 24:
      s = {
          "CREATE TABLE IF NOT EXISTS naming_settings (id INTEGER PRIMARY KEY CHECK(id=1), "
          "settings_json TEXT NOT NULL)",
      };
      break;
    case 25:
      s = {
          "CREATE TABLE IF NOT EXISTS staged_plans (id TEXT PRIMARY KEY NOT NULL, "
          "root_id TEXT NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE, "
          "created_at TEXT NOT NULL DEFAULT (datetime('now')))",
          "CREATE INDEX IF NOT EXISTS staged_plans_root ON staged_plans(root_id)",
          "CREATE TABLE IF NOT EXISTS staged_plan_items (plan_id TEXT NOT NULL "
          "REFERENCES staged_plans(id) ON DELETE CASCADE, media_file_id TEXT NOT NULL "
          "REFERENCES media_files(id) ON DELETE CASCADE, destination_path TEXT NOT NULL, "
          "PRIMARY KEY(plan_id, media_file_id))",
          "CREATE INDEX IF NOT EXISTS staged_plan_items_file ON staged_plan_items(media_file_id)",
      };
      break;
    case 27:
      // Step 27 creates no tables, only the triggers on the review inputs and naming_settings.
      append_sql(s, step27_triggers());
      break;
    case 30:
      // review_group_definitions.plan_id carries no foreign key, so deleting a plan leaves its
      // review groups in place.
      s = {
          "CREATE TABLE IF NOT EXISTS review_group_definitions (id TEXT PRIMARY KEY NOT NULL, "
          "plan_id TEXT NOT NULL, name TEXT NOT NULL)",
          "CREATE TABLE IF NOT EXISTS review_group_memberships (group_id TEXT NOT NULL "
          "REFERENCES review_group_definitions(id) ON DELETE CASCADE, media_file_id TEXT NOT NULL "
          "REFERENCES media_files(id) ON DELETE CASCADE, PRIMARY KEY(group_id, media_file_id))",
      };
      break;
    default:
      break;
  }
  return s;
}

}  // namespace

// Dispatches by range: any n of 11 or less, including zero and negatives, goes to the first group
// and any n above 23 to the last; steps with no case, such as 1 to 5, 10, 15, 26, 28, 29 or 31 and
// up, yield an empty list.
std::vector<std::string> statements(int n) {
  if (n <= 11) return exact_duplicate_and_profile_steps(n);
  if (n <= 19) return embedding_and_probable_duplicate_steps(n);
  if (n <= 23) return cluster_and_analysis_steps(n);
  return plan_steps(n);
}

// Built once on first call; a function-local static is initialised once even when first calls come
// from several threads.
const std::vector<std::string>& trigger_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // The groups yield 101 names in all: embedding_revision_media_update comes from both steps 14
    // and 19, so the linear search keeps the first and the list holds 100 unique names in step
    // order. The step 22 trigger reuses a step 21 name and is listed through step 21.
    for (const auto& group : {step14_triggers(), step19_triggers(), step20_triggers(), step21_triggers(),
                              step23_triggers(), step27_triggers()})
      for (const auto& t : group)
        if (std::find(out.begin(), out.end(), t.name) == out.end()) out.push_back(t.name);
    return out;
  }();
  return names;
}

// The order matters for DROP TABLE with foreign keys enforced: each child, such as
// staged_plan_items, comes before the parent it references, such as staged_plans.
const std::vector<std::string>& table_drop_order() {
  // media_files and library_roots are absent, so the duplicate, hash and folder tables lose only
  // their own rows while the tables they reference stay.
  static const std::vector<std::string> tables = {
      "staged_plan_items",     "staged_plans",        "review_group_memberships", "review_group_definitions",
      "proposed_event_parent_overrides",              "proposed_events",          "new_collection_output",
      "naming_settings",       "cluster_decisions",   "destination_candidates",   "analysis_runs",
      "event_cluster_members", "event_clusters",      "event_cluster_runs",       "folder_embeddings",
      "asset_embeddings",      "embedding_index_generations",                     "embedding_models",
      "embedding_state",       "folder_profiles",     "profile_root_state",       "library_folders",
      "probable_duplicates",   "exact_duplicates",    "perceptual_hashes",
  };
  return tables;
}

}  // namespace store::db::migrations::legacy
