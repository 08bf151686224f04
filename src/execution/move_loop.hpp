// The journalled move loop: creates the planned folders, carries out every
// operation not yet committed through the journal, and finishes the
// execution. A failure stops the loop at once; the execution is then
// reconciled with the disk and returned, so that a failed file is a state of
// the execution rather than an error of the call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/move_plan.hpp"
#include "execution/records.hpp"
#include "execution/snapshot.hpp"

namespace execution {

// Called on the loop's thread; must not take the workspace lock.
using ProgressCallback = std::function<void(const MoveProgress&)>;

// Runs on an execution whose status is APPLYING and whose journal and folder
// rows exist. `parent` is the execution an Undo or Redo reverses. Returns the
// execution reloaded with its live state. `replaced` is what the caller's load
// of `execution` replaced of its snapshot's record, when it has just read it:
// the snapshot never changes, so the reload lays the live state over that
// record again instead of reading and parsing the snapshot again.
[[nodiscard]] common::Result<Execution> execute_with_progress(
    common::sqlite::Connection& conn, Execution execution, const std::optional<Execution>& parent,
    const ProgressCallback& progress, std::optional<snapshot::Replaced> replaced = std::nullopt);

// The n-th candidate for a file name (n from 1): "IMG_0001.JPG", then
// "IMG_0001 (2).JPG", "IMG_0001 (3).JPG" …
std::string collision_name(std::string_view name, uint64_t n);

// ".norvale-{execution id}-folder-{position}.partial": the hidden name under
// which a planned folder is made before it is renamed into place.
std::string partial_folder_name(const std::string& execution_id, size_t position);

}  // namespace execution
