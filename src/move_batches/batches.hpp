// Moving a frozen review in batches: a chosen selection of its logical items
// first, the remainder later, each as its own PREVIEW execution that the move
// engine applies like any other move. No review is derived for a batch: the
// batch is cut out of the blueprint's frozen execution, checked again against
// the disk and the database, stored and bound to the blueprint in one write
// transaction, so the execution, its RAW export plan and its binding appear
// together or not at all. A batch numbers its operations from 0 and names
// their hidden files after its own id, so no two batches of a blueprint share
// a temporary name.
//
// A batch is usable while the review revision is the blueprint's; after any
// change of the review inputs the review's own move preview freezes a new
// blueprint that keeps the completed batches.
//
// Problems with single files or folders (a planned folder that an earlier
// batch no longer owns, a failed preflight, a changed companion membership or
// duplicates report) do not stop the build: the batch is stored with them as
// conflicts, and the engine refuses to apply it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "move_batches/freeze.hpp"
#include "move_batches/move_preview.hpp"

namespace move_batches {

inline constexpr size_t kMaxSelection = 1'000'000;
inline constexpr const char* kSelectionSize = "Select at least one logical item (at most 1,000,000).";
inline constexpr const char* kSelectionItems = "Selection contains repeated, completed, or unknown logical items.";

// A chosen selection of the blueprint's pending items, under the workspace
// lock and the project's job slot.
[[nodiscard]] common::Result<Frozen> selection_preview(const std::filesystem::path& project,
                                                       const std::string& blueprint_id,
                                                       const std::vector<std::string>& item_ids);

// Every pending item of the blueprint, under the workspace lock and the job
// slot, answered as the review's move preview reply.
[[nodiscard]] common::Result<move_batches::MovePreview> remainder_preview(const std::filesystem::path& project,
                                                                          const std::string& blueprint_id);

// The remainder of the session's newest blueprint when it has applied
// batches and the review has not changed since; none otherwise (the review's
// move preview then freezes a new blueprint). Takes no lock: its caller holds
// the workspace lock and the job slot.
[[nodiscard]] common::Result<std::optional<Frozen>> continue_reserved(const std::filesystem::path& project,
                                                                      const std::string& session_id);

namespace selection {

enum class EmptySelection : bool { Refused = false, Allowed = true };

// The batch builder: the selected items (in the caller's order) of the
// blueprint, stored as the project's only PREVIEW and bound to the blueprint.
[[nodiscard]] common::Result<Frozen> preview_reserved(const std::filesystem::path& project,
                                                      const std::string& blueprint_id,
                                                      const std::vector<std::string>& item_ids, EmptySelection empty);

}  // namespace selection
}  // namespace move_batches
