// The move engine's last check before it applies a batch: that everything
// the batch's preview rested on still holds. Between the preview and the
// click on Move the user may edit the review, open another saved review,
// apply another batch or change folders on disk; each of these refuses the
// batch with one sentence that says which kind of fresh preview is needed.
//
// The checks, in order (the first failure answers):
//   1. no binding row: not a frozen batch, passes at once
//   2. the blueprint exists                 "This reviewed move is unavailable. Review again."
//   3. its session is the active review     "This move belongs to another saved review. ..."
//   4. the review revision is unchanged     "Review choices changed. Make a fresh remainder preview."
//   5. the execution is the bound one       "Move batch differs from its immutable reviewed membership."
//      (compared without the fields a running move changes)
//   6. the RAW export plan is the bound one "RAW export differs from the selected move batch."
//   7. no item is in an applied batch       "These items already belong to a completed batch. ..."
//   8. inherited folders keep identities    "Inherited destination directory changed. Review again."
//   9. each item's files are its files      (selection::validate_membership)
//  10. existing planned folders are owned   (selection::validate_directories)
//
// Nothing here writes or repairs a record. The file-system checks are not
// protected against other programs after they ran; the engine's own identity
// checks during the move cover that window.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"
#include "move_batches/records.hpp"

namespace move_batches {

inline constexpr const char* kOtherReview = "This move belongs to another saved review. Reopen it and review again.";
inline constexpr const char* kReviewChanged = "Review choices changed. Make a fresh remainder preview.";
inline constexpr const char* kMembershipDiffers = "Move batch differs from its immutable reviewed membership.";
inline constexpr const char* kRawExportDiffers = "RAW export differs from the selected move batch.";
inline constexpr const char* kAlreadyCompleted = "These items already belong to a completed batch. Review the remainder.";
inline constexpr const char* kInheritedChanged = "Inherited destination directory changed. Review again.";

// Nothing, or the refusal. Runs on the engine's connection inside its open
// write transaction, with the execution as read with its live state.
[[nodiscard]] common::Result<void> validate_execution_conn(common::sqlite::Connection& conn,
                                                           const execution::Execution& execution);

// The destination folders the batch relies on without creating them, as
// bound (sorted by path, then identity); empty for an execution that is not
// a batch.
[[nodiscard]] common::Result<std::vector<DirectoryPair>> inherited_directories_conn(common::sqlite::Connection& conn,
                                                                                    const std::string& execution_id);

// The execution as compared with its bound snapshot: the fields a running
// move changes (status, errors, journal phases and states, the removed source
// folder count, clean-up warnings) reset to their preview values.
execution::Execution comparison_form(execution::Execution execution);

// Fills the move engine's batch slots with the two checks above. Call once
// at start-up.
void install_apply_checks();

}  // namespace move_batches
