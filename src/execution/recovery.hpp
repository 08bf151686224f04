// Finding the moves an earlier run left unfinished and reconciling each with
// its journal and the disk. Never moves a file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "execution/records.hpp"

namespace execution::recovery {

// Every execution that was APPLYING, RECOVERY_REQUIRED or INTERRUPTED, oldest
// first, as it stands after reconciliation.
[[nodiscard]] common::Result<std::vector<Execution>> recover_pending(const std::filesystem::path& workspace);

}  // namespace execution::recovery
