// The review's questions to the subsystems built above it. A move batch moves
// part of a reviewed plan ahead of the rest, and the review must keep showing
// what was moved and let the plan keep the folders it made; a split group
// keeps the RAW export look of the group it came from. The review declares
// each question as a slot here; move batches and RAW export fill them at
// start-up, before any plan is derived, and the slots are read without a lock
// afterwards.
//
// An unfilled slot answers as for a review without a frozen move blueprint
// and without RAW export settings: no items come back, no folder name is
// released, no look is copied. Unfilled, the RAW export slot calls every
// stored export job unfinished, so a folder's history is never deleted under
// a job that this layer cannot read.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/records.hpp"

namespace sort_session::hooks {

struct Hooks {
  // Appends the items of the session's completed batches that are not among
  // the items any more (they left the inventory with the move).
  std::function<common::Result<void>(common::sqlite::Connection& conn, const std::string& session_id,
                                     std::vector<grouping::Item>& items)>
      restore_review_items;
  // Removes from the taken names those of the folders the session's completed
  // batches created, so the plan's own groups keep them.
  std::function<common::Result<void>(common::sqlite::Connection& conn, const std::string& session_id,
                                     std::vector<std::string>& taken)>
      reserve_owned_names;
  // RAW export: whether a stored export job (its job_json) has completed;
  // the job reader's own text when it does not read.
  std::function<common::Result<bool>(const std::string& job_json)> raw_export_job_completed;
  // Gives `to_anchor`'s group the RAW export look of `from_anchor`'s group,
  // when that group has one, inside the caller's transaction.
  std::function<common::Result<void>(common::sqlite::Connection& conn, const std::string& session_id,
                                     const std::string& from_anchor, const std::string& to_anchor)>
      copy_group_rule;
};

// The answers of a review without a blueprint.
Hooks defaults();

// The slots in force. Fill them at start-up only.
Hooks& installed();

}  // namespace sort_session::hooks
