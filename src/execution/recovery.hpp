// Finding the moves an earlier run left unfinished and reconciling each with
// its journal and the disk. Never moves a file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "execution/records.hpp"

namespace execution::recovery {

// Every execution that was APPLYING, RECOVERY_REQUIRED or INTERRUPTED, oldest
// first, as it stands after reconciliation.
[[nodiscard]] std::expected<std::vector<Execution>, std::string> recover_pending(
    const std::filesystem::path& workspace);

}  // namespace execution::recovery
