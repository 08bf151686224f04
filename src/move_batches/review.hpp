// What move batches tell the review about a plan that was partly moved: the
// items of completed batches (gone from the inventory) and the folders those
// batches made. Move blueprints and batches are not recorded yet, so every
// review is one without a blueprint: nothing to restore, nothing owned.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "grouping/records.hpp"

namespace move_batches::review {

// Appends the items saved in the session's latest blueprint that belong to a
// completed batch and are not in the list, in blueprint order.
[[nodiscard]] std::expected<void, std::string> restore_review_items(sqlite::Connection& conn,
                                                                    const std::string& session_id,
                                                                    std::vector<grouping::Item>& items);

// Removes from the taken names every folder name that the session's
// completed batches created.
[[nodiscard]] std::expected<void, std::string> reserve_owned_names(sqlite::Connection& conn,
                                                                   const std::string& session_id,
                                                                   std::vector<std::string>& taken);

// Fills the review's slots with the two answers above. Call once at start-up.
void install_hooks();

}  // namespace move_batches::review
