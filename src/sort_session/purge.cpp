/*
 * Deletes a photo folder's whole review history from a project. checked_folder finds the session's
 * root and refuses unless ensure_idle passes, that is, unless the project is reviewable and no
 * owned RAW export is pending. It then lists the root's sessions in rowid order and the executions
 * the root owns, refusing when an undo link joins an owned execution to an unowned one.
 * prepare_delete only turns owned Preview executions into Invalidated ones. delete_history,
 * holding the review guards and an exclusive image cache lock, deletes the rows with triggers
 * suspended, removes the owned cache files, commits, and then ends each deleted session's media
 * window.
 */
#include "sort_session/purge.hpp"

#include <functional>
#include <unordered_set>

#include "common/error.hpp"
#include "common/text.hpp"
#include "execution/records.hpp"
#include "execution/states.hpp"
#include "preparation/media_access.hpp"
#include "sort_session/cache.hpp"
#include "sort_session/history.hpp"
#include "sort_session/hooks.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace sort_session::purge {

namespace {

using common::Result;

// Hands every row of the query to `each`, in order; the first failure, of
// the database or of `each`, ends the walk.
[[nodiscard]] Result<void> each_row(common::sqlite::Connection& conn, std::string_view sql,
                                    const std::vector<common::sqlite::Param>& params,
                                    const std::function<Result<void>(const common::sqlite::Statement&)>& each) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error().message);
  st->bind_all(params);
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    // A step yielding no row ends the walk with success.
    if (!*row) return {};
    // A failure returned by the callback is passed back unchanged and stops the walk.
    if (auto ok = each(*st); !ok) return ok;
  }
}

[[nodiscard]] Result<std::string> root_of(common::sqlite::Connection& conn, const std::string& session_id) {
  auto root = conn.query_text("SELECT root_id FROM sort_sessions WHERE id=?1", {session_id});
  if (!root) return std::unexpected(root.error().message);
  // A missing session row is reported as kSessionUnavailable, apart from database errors.
  if (!*root) return std::unexpected(history::kSessionUnavailable);
  return **root;
}

[[nodiscard]] Result<std::vector<std::string>> sessions_of(common::sqlite::Connection& conn,
                                                           const std::string& root_id) {
  // Rowid order is the order the sessions are deleted in and the order they are returned in.
  return strings(conn, "SELECT id FROM sort_sessions WHERE root_id=?1 ORDER BY rowid", root_id);
}

[[nodiscard]] Result<void> run(common::sqlite::Connection& conn, const std::string& sql, const std::string& parameter) {
  auto done = conn.execute(sql, {parameter});
  if (!done) return std::unexpected(done.error().message);
  return {};
}

// The ownership rule on one stored execution.
bool belongs(const execution::Execution& execution, const std::unordered_set<std::string>& sessions,
             const std::unordered_set<std::string>& media, const std::string& root_path) {
  // Owned when the plan id is one of the root's sessions; otherwise only when there is at least
  // one operation and every one either names a media file of the root or has the root's path as
  // source. For example, ops {m1 of the root, m9 foreign but sourceRoot equal to the root path}
  // belong; an empty list under a foreign plan does not.
  if (sessions.contains(execution.planId)) return true;
  if (execution.operations.empty()) return false;
  for (const auto& op : execution.operations)
    if (!media.contains(op.mediaFileId) && op.sourceRoot != root_path) return false;
  return true;
}

// Applied RAW export executions with no job and no undo link, i.e. applied but never started;
// ensure_idle refuses if any of them is owned.
constexpr const char* kUnstartedRawExports =
    "SELECT e.id FROM raw_export_plans p JOIN execution_snapshots e ON e.id=p.execution_id\n"
    "             WHERE e.status=?1 AND NOT EXISTS(SELECT 1 FROM raw_export_jobs j WHERE j.execution_id=e.id)\n"
    "               AND NOT EXISTS(SELECT 1 FROM execution_undo_links u WHERE u.original_id=e.id)";

// The rows that refer to an execution, in the order their references allow.
constexpr const char* kExecutionRows[] = {
    "DELETE FROM execution_move_history WHERE move_id=?1 OR current_id=?1",
    "DELETE FROM raw_export_outputs WHERE job_id IN (SELECT id FROM raw_export_jobs WHERE execution_id=?1)",
    "DELETE FROM raw_export_jobs WHERE execution_id=?1",
    "DELETE FROM raw_export_plans WHERE execution_id=?1",
    "DELETE FROM execution_undo_links WHERE original_id=?1 OR undo_id=?1",
    "DELETE FROM execution_journal WHERE execution_id=?1",
    "DELETE FROM execution_directories WHERE execution_id=?1",
    "DELETE FROM execution_source_directories WHERE execution_id=?1",
};

// The session row is deleted last, after every row keyed by its id.
constexpr const char* kSessionRows[] = {
    "DELETE FROM sort_adjustments WHERE session_id=?1",
    "DELETE FROM sort_edit_history WHERE session_id=?1",
    "DELETE FROM sort_edit_redo_history WHERE session_id=?1",
    "DELETE FROM sort_scan_evidence WHERE session_id=?1",
    "DELETE FROM raw_export_settings WHERE session_id=?1",
    "DELETE FROM sort_sessions WHERE id=?1",
};

// The deletes of delete_history inside its transaction, with the triggers
// suspended around them.
[[nodiscard]] Result<void> delete_rows(common::sqlite::Connection& conn, const std::string& root_id,
                                       const std::vector<std::string>& sessions,
                                       const std::set<std::string>& executions) {
  // Protective::Include also drops raw_export_plan_immutable_delete and
  // execution_undo_link_retained, so they do not fire on these deletes.
  auto definitions = suspend_triggers(conn, Protective::Include);
  NORVALE_TRY(definitions);
  // The kExecutionRows order matters: raw_export_outputs is found through raw_export_jobs, so it
  // must go before the jobs, or its subquery would match nothing.
  for (const auto& id : executions)
    for (const char* sql : kExecutionRows)
      if (auto done = run(conn, sql, id); !done) return done;
  // Snapshots go only after every row referring to any owned execution is gone.
  for (const auto& id : executions)
    if (auto done = run(conn, "DELETE FROM execution_snapshots WHERE id=?1", id); !done) return done;
  for (const auto& id : sessions)
    for (const char* sql : kSessionRows)
      if (auto done = run(conn, sql, id); !done) return done;
  if (auto done = run(conn, "DELETE FROM preparation_runs WHERE root_id=?1", root_id); !done) return done;
  // The root row is deleted last, after its preparation runs.
  if (auto done = run(conn, "DELETE FROM library_roots WHERE id=?1", root_id); !done) return done;
  // Recreates each dropped trigger from its saved SQL before delete_history commits.
  return restore_triggers(conn, *definitions);
}

}  // namespace

common::json::Value DeleteHistoryResult::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["deletedSessionIds"] = deletedSessionIds;
  return v;
}

// Collects column 0 of every row of a one-parameter query, in the query's order.
Result<std::vector<std::string>> strings(common::sqlite::Connection& conn, std::string_view query,
                                         const std::string& parameter) {
  std::vector<std::string> out;
  auto read = each_row(conn, query, {parameter}, [&](const common::sqlite::Statement& row) -> Result<void> {
    out.push_back(row.text(0));
    return {};
  });
  NORVALE_TRY(read);
  return out;
}

Result<std::set<std::string>> owned_by_root(common::sqlite::Connection& conn, const std::string& root_id,
                                            const std::vector<std::string>& session_ids) {
  auto media_ids = strings(conn, "SELECT id FROM media_files WHERE root_id=?1", root_id);
  NORVALE_TRY(media_ids);
  auto root_path = conn.query_text("SELECT path FROM library_roots WHERE id=?1", {root_id});
  if (!root_path) return std::unexpected(root_path.error().message);
  // A root missing from library_roots is an error naming its id, not an empty ownership set.
  if (!*root_path) return std::unexpected("library root " + root_id + " is missing");

  struct Row {
    std::string id, plan_id, snapshot_json;
  };
  std::vector<Row> rows;
  // Every snapshot of the project is read into memory first; the JSON is parsed only after the
  // walk ends.
  auto read = each_row(conn, "SELECT id,plan_id,snapshot_json FROM execution_snapshots", {},
                       [&](const common::sqlite::Statement& row) -> Result<void> {
                         rows.push_back({row.text(0), row.text(1), row.text(2)});
                         return {};
                       });
  NORVALE_TRY(read);
  const std::unordered_set<std::string> sessions(session_ids.begin(), session_ids.end());
  const std::unordered_set<std::string> media(media_ids->begin(), media_ids->end());
  std::set<std::string> owned;
  for (const auto& row : rows) {
    // Every snapshot must read, also those of other folders: a project whose
    // records cannot be read is not one to delete history from.
    auto execution = common::json::from_text<execution::Execution>(row.snapshot_json);
    NORVALE_TRY(execution);
    if (belongs(*execution, sessions, media, **root_path)) owned.insert(row.id);
  }
  return owned;
}

Result<std::set<std::string>> owned_executions(common::sqlite::Connection& conn, const std::string& root_id,
                                               const std::vector<std::string>& session_ids) {
  auto owned = owned_by_root(conn, root_id, session_ids);
  if (!owned) return owned;
  auto links = each_row(conn, "SELECT original_id,undo_id FROM execution_undo_links", {},
                        [&](const common::sqlite::Statement& row) -> Result<void> {
                          // Refuses when exactly one end of an undo link is owned, so deleting the
                          // owned set never removes only half of an undo pair.
                          if (owned->contains(row.text(0)) != owned->contains(row.text(1)))
                            return std::unexpected(kLinksSpanFolders);
                          return {};
                        });
  NORVALE_TRY(links);
  return owned;
}

Result<void> ensure_idle(common::sqlite::Connection& conn, const std::string& root_id) {
  // The store must be reviewable before any RAW export is inspected.
  if (auto reviewable = store::ensure_reviewable(conn); !reviewable) return reviewable;
  auto sessions = sessions_of(conn, root_id);
  NORVALE_TRY(sessions);
  auto owned = owned_by_root(conn, root_id, *sessions);
  NORVALE_TRY(owned);

  const auto& completed = hooks::installed().raw_export_job_completed;
  auto jobs = each_row(conn, "SELECT execution_id,job_json FROM raw_export_jobs", {},
                       [&](const common::sqlite::Statement& row) -> Result<void> {
                         // Jobs of executions the root does not own are ignored.
                         if (!owned->contains(row.text(0))) return {};
                         // The hook decides from the job's JSON whether it completed; an
                         // unfinished job of an owned execution refuses with kPendingRawExport.
                         auto done = completed(row.text(1));
                         NORVALE_TRY(done);
                         if (!*done) return std::unexpected(kPendingRawExport);
                         return {};
                       });
  if (!jobs) return jobs;
  // Owned executions that are applied but never started are pending exports too.
  return each_row(conn, kUnstartedRawExports, {execution::stored(execution::Status::Applied)},
                  [&](const common::sqlite::Statement& row) -> Result<void> {
                    if (owned->contains(row.text(0))) return std::unexpected(kPendingRawExport);
                    return {};
                  });
}

Result<std::vector<std::string>> suspend_triggers(common::sqlite::Connection& conn, Protective protective) {
  struct Trigger {
    std::string name, sql;
  };
  std::vector<Trigger> triggers;
  // Triggers without stored SQL are skipped, since they could not be recreated; the name order
  // fixes the order of the drops and the saved definitions.
  auto read =
      each_row(conn, "SELECT name,sql FROM sqlite_master WHERE type='trigger' AND sql IS NOT NULL ORDER BY name", {},
               [&](const common::sqlite::Statement& row) -> Result<void> {
                 triggers.push_back({row.text(0), row.text(1)});
                 return {};
               });
  NORVALE_TRY(read);
  std::vector<std::string> kept;
  for (const auto& t : triggers) {
    // Every trigger named "invalidate_…" is dropped; the two protective ones are dropped only when
    // Include is asked for.
    const bool selected = t.name.starts_with("invalidate_") ||
                          (protective == Protective::Include &&
                           (t.name == "raw_export_plan_immutable_delete" || t.name == "execution_undo_link_retained"));
    if (!selected) continue;
    std::string quoted;
    // Double quotes in the name are doubled for a quoted identifier, so a"b becomes "a""b".
    for (char c : t.name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (auto dropped = conn.exec("DROP TRIGGER \"" + quoted + "\""); !dropped)
      return std::unexpected(dropped.error().message);
    // The saved definitions are returned in drop order, for restore_triggers.
    kept.push_back(t.sql);
  }
  return kept;
}

Result<void> restore_triggers(common::sqlite::Connection& conn, const std::vector<std::string>& definitions) {
  // The first statement that fails stops the restore, and the triggers after it are not recreated.
  for (const auto& sql : definitions)
    if (auto made = conn.exec(sql); !made) return std::unexpected(made.error().message);
  return {};
}

namespace {

// What both steps find of the session's folder, once it is known to be idle.
struct Folder {
  // The root of the session being deleted, every session of that root and the executions the root
  // owns.
  std::string root_id;
  std::vector<std::string> sessions;  // rowid order
  std::set<std::string> executions;
};

[[nodiscard]] Result<Folder> checked_folder(common::sqlite::Connection& conn, const std::string& session_id) {
  auto root_id = root_of(conn, session_id);
  NORVALE_TRY(root_id);
  // Idleness is checked before the sessions and executions are listed for the caller.
  NORVALE_TRY(ensure_idle(conn, *root_id));
  auto sessions = sessions_of(conn, *root_id);
  NORVALE_TRY(sessions);
  auto owned = owned_executions(conn, *root_id, *sessions);
  NORVALE_TRY(owned);
  return Folder{std::move(*root_id), std::move(*sessions), std::move(*owned)};
}

}  // namespace

Result<void> prepare_delete(const std::filesystem::path& project, const std::string& session_id) {
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  // Immediate takes the write lock before the checks, so the set of executions checked is the set
  // that gets updated.
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(tx.error().message);
  auto folder = checked_folder(*conn, session_id);
  NORVALE_TRY(folder);
  const std::string invalidated = execution::stored(execution::Status::Invalidated);
  const std::string preview = execution::stored(execution::Status::Preview);
  for (const auto& id : folder->executions) {
    // Only executions still in Preview change; every other status is left as it is.
    auto done =
        conn->execute("UPDATE execution_snapshots SET status=?2 WHERE id=?1 AND status=?3", {id, invalidated, preview});
    if (!done) return std::unexpected(done.error().message);
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().message);
  return {};
}

Result<DeleteHistoryResult> delete_history(const std::filesystem::path& project, const std::string& session_id) {
  // A blank id is refused before any guard or lock is taken.
  if (common::is_blank(session_id)) return std::unexpected(history::kSessionRequired);
  // Released in reverse order: connection, image cache, job slot, lock.
  auto guards = hold_review(project);
  NORVALE_TRY(guards);
  auto images = store::image_cache_lock::exclusive(project);
  NORVALE_TRY(images);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);

  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(tx.error().message);
  auto folder = checked_folder(*conn, session_id);
  NORVALE_TRY(folder);
  // The cache paths are collected through the connection while the root's rows still exist.
  auto cached = cache::owned_paths(project, *conn, folder->root_id);
  NORVALE_TRY(cached);
  NORVALE_TRY(delete_rows(*conn, folder->root_id, folder->sessions, folder->executions));
  // Cache files are removed before the commit; if that fails, the function returns without
  // committing.
  NORVALE_TRY(cache::remove(*cached));
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().message);
  // Runs only after a successful commit, once for each deleted session.
  for (const auto& id : folder->sessions) preparation::media::window_scope().end_review(id);
  return DeleteHistoryResult{std::move(folder->sessions)};
}

}  // namespace sort_session::purge
