// The transaction in which an edit changes a review, and the undo and redo
// history of edits.
//
//   guards     workspace lock, then the job slot (both refuse at once)
//   derive     the review as committed, before the transaction
//   BEGIN IMMEDIATE, ensure_reviewable (no unfinished move)
//   change     the edit itself, against the derived review, on the connection
//   remember   when the edit list changed: the state before goes onto the
//              undo stack, the redo stack is emptied, previews invalidated
//   reply      the plan assembled on the same connection, still inside the
//              transaction, so it shows exactly what COMMIT makes durable
//   COMMIT
//
// The reply is made before COMMIT on purpose: an edit whose change is
// committed must never answer as a failure. When the reply cannot be made the
// transaction rolls back and the edit answers with that text, having changed
// nothing. Any failure inside the transaction rolls it back: no edit, no
// snapshot, no invalidation remains.
//
// Each stack keeps the newest 100 snapshots of a session; a push trims it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "grouping/adjustments.hpp"
#include "grouping/records.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/plan.hpp"
#include "store/grouping_config.hpp"

namespace sort_session {

namespace edits {

// What undo and redo restore: the edit list and the grouping preset.
struct Snapshot {
  std::vector<grouping::Adjustment> adjustments;
  store::grouping_config::Preset preset;

  // An object with both keys in any order (other keys skipped), or an array
  // of exactly the list and the preset.
  static Snapshot read_json(const common::json::In& in);
  // {"adjustments":[…],"preset":"…"}
  common::json::Value to_json() const;
};

inline constexpr int64_t kHistoryLimit = 100;
inline constexpr size_t kSelectionLimit = 50000;

// Adds the snapshot to the session's stack and keeps its newest 100.
[[nodiscard]] common::Result<void> push(common::sqlite::Connection& conn, const std::string& session_id,
                                        const Snapshot& snapshot, Stack stack);
// Pushes onto the undo stack and empties the session's redo stack.
[[nodiscard]] common::Result<void> remember(common::sqlite::Connection& conn, const std::string& session_id,
                                            const Snapshot& snapshot);

// 1 to 50,000 ids, none repeated, every one known.
[[nodiscard]] common::Result<void> check_selection(const std::vector<std::string>& item_ids,
                                                   const std::unordered_set<std::string>& known);

// Undoes (Stack::Undo) or redoes (Stack::Redo) the newest step of that stack.
[[nodiscard]] common::Result<grouping::GroupPlan> restore_history(const std::filesystem::path& project, Stack stack);

// Marks every move preview of the project stale.
[[nodiscard]] common::Result<void> invalidate_previews(common::sqlite::Connection& conn);

inline constexpr const char* kSelection = "Choose at least one photo (at most 50,000).";
inline constexpr const char* kNothingToUndo = "There's nothing to undo.";
inline constexpr const char* kNothingToRedo = "There's nothing to redo.";

}  // namespace edits

// One change of the review: validates against the derived review and changes
// the edit list through the connection, inside the open transaction.
using Change = std::function<common::Result<void>(const plan::Derived& derived, common::sqlite::Connection& conn)>;

// The answer of a change that makes its own, inside the transaction after the
// change (the rename regroups without reading the inventory again).
using Reply =
    std::function<common::Result<grouping::GroupPlan>(plan::Derived&& derived, common::sqlite::Connection& conn)>;

// Runs the change in the common edit transaction and answers with the plan
// as committed (or with what `reply` makes of it).
[[nodiscard]] common::Result<grouping::GroupPlan> edit(const std::filesystem::path& project, const Change& change,
                                                       const Reply& reply = nullptr);

namespace edits {

// A change that runs on the session rather than on a derived review (undo
// and redo, the preset, the duplicate choice).
using SessionChange = std::function<common::Result<void>(const Session& session, common::sqlite::Connection& conn)>;

// The frame of such a change: the workspace lock and the job slot, the
// active session (refused unless its folder is available), BEGIN IMMEDIATE,
// the check for an unfinished move, the change, then the plan as the
// transaction will commit it (the session's settings read through it) and
// COMMIT. Any failure rolls everything back.
[[nodiscard]] common::Result<grouping::GroupPlan> change_session(const std::filesystem::path& project,
                                                                 const SessionChange& change);

}  // namespace edits

}  // namespace sort_session
