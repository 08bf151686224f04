// The review's hand-over to the move: the derived plan becomes a move plan of
// destination folders and items, the preview builder turns it into a PREVIEW
// execution, freeze records the review behind it, and the answer carries the
// execution with the batch facts, the number of renamed files, plain
// problems for the user and the frozen RAW export plan.
//
// The hand-over belongs to the review but calls the preview builder and
// freeze, which sit above the review, so it lives here under the review's
// namespace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "execution/records.hpp"
#include "move_batches/freeze.hpp"
#include "quality/types.hpp"

namespace move_batches {

struct MovePreview {
  std::string blueprintId;
  std::vector<std::string> pendingItemIds;
  std::vector<std::string> completedItemIds;
  std::vector<std::string> selectedItemIds;
  execution::Execution execution;
  uint64_t renamedFiles = 0;
  std::vector<std::string> problems;
  std::optional<common::json::Value> rawExportPlan;  // null when none

  common::json::Value to_json() const;
};

// Builds and freezes the move preview of the active review, under the
// workspace lock and the project's job slot.
[[nodiscard]] common::Result<MovePreview> move_preview(const std::filesystem::path& project);

// The answer for a frozen PREVIEW execution. Takes no lock.
[[nodiscard]] common::Result<MovePreview> move_preview_result(const std::filesystem::path& project,
                                                              const execution::Execution& execution,
                                                              const move_batches::Metadata& metadata);

// The set-aside folder an item of a group goes to, if any: the similar-photos
// folder for a member of a similar set that the set does not keep, else the
// bad-shots folder for a bad shot.
std::optional<std::string> quality_folder_for(const quality::types::GroupQuality& quality, const std::string& item_id);

// The space a RAW export of `raw_bytes` needs in the given format, with
// room to spare, and the sentence for the user when less is available.
uint64_t raw_export_space_needed(uint64_t raw_bytes, std::string_view format);
std::string not_enough_space(uint64_t needed, uint64_t available);

}  // namespace move_batches
