// What move batches tell the review, the preview builder and freeze about a
// review that was partly moved. A batch counts as completed while its move's
// history row is 'APPLIED'; its photos have left the source folder, yet the
// review keeps showing them in their folders, their folders keep their
// names, a new plan may not send them elsewhere, the next preview moves only
// what is left, and the next blueprint still describes the whole move.
//
// Every operation reads the session's newest blueprint and its completed
// items and answers a value; none writes. Without a blueprint, or without a
// completed batch, each gives its neutral answer (nothing restored, nothing
// released, the plan as given, the stored duplicates report, no reserved
// destination).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/move_plan.hpp"
#include "execution/records.hpp"
#include "grouping/duplicates_report.hpp"
#include "grouping/records.hpp"
#include "move_batches/records.hpp"

namespace move_batches::review {

// Appends the items saved in the session's latest blueprint that belong to a
// completed batch and are not in the list, in blueprint order, while part of
// that blueprint is still to move.
[[nodiscard]] common::Result<void> restore_review_items(common::sqlite::Connection& conn, const std::string& session_id,
                                                        std::vector<grouping::Item>& items);

// Removes from the taken names every folder name that the session's
// completed batches created.
[[nodiscard]] common::Result<void> reserve_owned_names(common::sqlite::Connection& conn, const std::string& session_id,
                                                       std::vector<std::string>& taken);

// The plan without the items of completed batches (and without the groups
// left empty); refused when the plan places a completed item anywhere else
// than the newest blueprint did.
[[nodiscard]] common::Result<execution::MovePlan> pending_plan(common::sqlite::Connection& conn,
                                                               const execution::MovePlan& plan);

// Folds the completed batches of the newest blueprint into a copy of a new
// preview: their operations, the planned folders, renumbered ordinals,
// counts and one preview group per group of the full plan.
[[nodiscard]] common::Result<void> merge_completed(common::sqlite::Connection& conn, const execution::MovePlan& plan,
                                                   execution::Execution& copy);

// The duplicates report a new preview of the session freezes.
[[nodiscard]] common::Result<std::optional<grouping::duplicates_report::Report>> duplicate_evidence(
    common::sqlite::Connection& conn, const std::string& session_id);

// The blueprint's duplicates report with the files of applied batches at
// their new paths and identities; none when the blueprint froze no report.
[[nodiscard]] common::Result<std::optional<grouping::duplicates_report::Report>> rebase_duplicates(
    common::sqlite::Connection& conn, const Blueprint& blueprint);

// Whether an existing group folder was made by a completed batch of the
// session for that same group, so that a new preview may fill it further.
[[nodiscard]] common::Result<bool> reusable_directory(common::sqlite::Connection& conn, const std::string& session_id,
                                                      const std::filesystem::path& folder);

// Collision keys of the destinations that completed batches of the session
// took.
[[nodiscard]] common::Result<std::set<std::string>> reserved_destinations(common::sqlite::Connection& conn,
                                                                          const std::string& session_id);

inline constexpr const char* kSharedFolderChanged =
    "This edit changes a folder shared with the completed sample. Keep that destination, or undo the sample before "
    "re-planning.";
inline constexpr const char* kCompletedMembershipChanged = "Completed batch membership changed";

// Fills the review's slots with the first two answers above. Call once at
// start-up.
void install_hooks();

}  // namespace move_batches::review
