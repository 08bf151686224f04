// Deleting a saved review's history: everything the project remembers about
// one source folder (its library root), never a file in the folder itself.
//
//   prepare_delete   workspace lock, BEGIN IMMEDIATE: the root must be idle;
//                    its move previews become INVALIDATED; COMMIT
//   delete_history   workspace lock, job slot, exclusive image-cache guard,
//                    BEGIN IMMEDIATE; every check again (the lock was let go
//                    between the steps), then:
//     suspend        drop the invalidation triggers and the two protective
//                    ones (RAW export plans, undo links) inside the
//                    transaction, keeping their creation texts
//     executions     per owned execution: move history, RAW outputs, jobs,
//                    plans, undo links, journal, directories, source
//                    directories; then, in a second pass, the snapshots,
//                    so no row refers to a snapshot when it goes
//     sessions       per session in rowid order: adjustments, edit history,
//                    redo history, scan evidence, RAW settings, the session
//     root           scan runs, then the root (foreign keys take its media
//                    files, their evidence, blueprints, batch bindings)
//     restore        re-create the triggers from their kept texts
//     cache          remove the root's cached images
//   COMMIT
//
// Every failure after BEGIN rolls back, and because the drops ran inside the
// transaction the rollback brings the triggers back exactly as they were:
// nothing of the folder's history is lost and no other folder's preview is
// touched. The cached images go before the commit, so a failing commit
// leaves some of them removed; they are made again on demand.
//
// The triggers are absent while the rows go, so deleting one folder's rows
// does not mark the move previews of other folders stale.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"

namespace sort_session::purge {

struct DeleteHistoryResult {
  std::vector<std::string> deletedSessionIds;  // rowid order of sort_sessions

  // {"deletedSessionIds":[…]}
  common::json::Value to_json() const;
};

// Checks that the session's folder is idle and marks its move previews stale.
[[nodiscard]] common::Result<void> prepare_delete(const std::filesystem::path& project, const std::string& session_id);

// Deletes the whole history of the session's folder and answers the ids of
// the sessions that went.
[[nodiscard]] common::Result<DeleteHistoryResult> delete_history(const std::filesystem::path& project,
                                                                 const std::string& session_id);

// Refuses while the root has an unresolved Apply anywhere in the project, a
// RAW export job that is not completed, or an applied move whose RAW export
// never started. Reads only.
[[nodiscard]] common::Result<void> ensure_idle(common::sqlite::Connection& conn, const std::string& root_id);

// The executions that belong to the root: planned by one of its sessions, or
// with operations that all move its media files or come from its folder.
[[nodiscard]] common::Result<std::set<std::string>> owned_by_root(common::sqlite::Connection& conn,
                                                                  const std::string& root_id,
                                                                  const std::vector<std::string>& session_ids);

// The same set, refused when an undo link joins one of them with an
// execution of another folder.
[[nodiscard]] common::Result<std::set<std::string>> owned_executions(common::sqlite::Connection& conn,
                                                                     const std::string& root_id,
                                                                     const std::vector<std::string>& session_ids);

enum class Protective { Keep, Include };

// Drops the invalidation triggers (names beginning "invalidate_") and, with
// Protective::Include, also "raw_export_plan_immutable_delete" and
// "execution_undo_link_retained"; answers their creation texts in name order.
[[nodiscard]] common::Result<std::vector<std::string>> suspend_triggers(common::sqlite::Connection& conn,
                                                                        Protective protective);

// Runs the creation texts in order; stops at the first that fails.
[[nodiscard]] common::Result<void> restore_triggers(common::sqlite::Connection& conn,
                                                    const std::vector<std::string>& definitions);

// The first column of every row of a query with one text parameter ?1.
[[nodiscard]] common::Result<std::vector<std::string>> strings(common::sqlite::Connection& conn, std::string_view query,
                                                               const std::string& parameter);

inline constexpr const char* kPendingRawExport = "Finish the pending RAW export before removing this folder.";
inline constexpr const char* kLinksSpanFolders = "History links span folders; this history cannot be safely deleted.";

}  // namespace sort_session::purge
