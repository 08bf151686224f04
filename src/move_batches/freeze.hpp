// Freezing a review behind its move preview. Every move preview is a batch:
// freeze records, in one write transaction, the blueprint (the whole
// reviewed plan, an execution covering the whole review with the batches
// already moved folded in, the RAW export plan, the review's items and the
// existing folders the move relies on, under the review's revision) and the
// binding that ties the new PREVIEW execution to it with the items it moves
// and the folders it inherits. The move engine checks the binding again when
// the batch is applied.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "execution/move_plan.hpp"
#include "execution/records.hpp"
#include "grouping/records.hpp"
#include "move_batches/records.hpp"

namespace move_batches {

// The batch facts a preview reply carries.
struct Metadata {
  std::string blueprint_id;
  std::vector<std::string> pending_item_ids;
  std::vector<std::string> completed_item_ids;
  std::vector<std::string> selected_item_ids;

  bool operator==(const Metadata&) const = default;
};

struct Frozen {
  execution::Execution execution;
  Metadata metadata;
};

// Writes the blueprint of the full reviewed plan and binds the new PREVIEW
// execution to it; nothing of either remains on failure. Opens its own
// connection and transaction.
[[nodiscard]] common::Result<Frozen> freeze(const std::filesystem::path& project, const execution::MovePlan& plan,
                                            const execution::Execution& execution,
                                            const std::vector<grouping::Item>& review_items);

// The blueprint's items split into pending and completed (in the order the
// blueprint's operations first name them), with the selected ids as given.
[[nodiscard]] common::Result<Metadata> metadata(common::sqlite::Connection& conn, const Blueprint& blueprint,
                                                const std::vector<std::string>& selected_item_ids);

// Stores the binding of a batch execution to the blueprint, with the
// destination folders the batch relies on without creating them. Runs inside
// the caller's open write transaction.
[[nodiscard]] common::Result<void> bind(common::sqlite::Connection& conn, const Blueprint& blueprint,
                                        const execution::Execution& execution,
                                        const std::vector<std::string>& selected_item_ids,
                                        const std::optional<common::json::Value>& raw_export_plan);

}  // namespace move_batches
