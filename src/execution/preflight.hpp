// Re-checks planned file operations just before anything is done with them:
// the disk may have changed since the preview was built. Reads only.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "execution/records.hpp"

namespace execution {

// Nothing, or the first problem's text.
[[nodiscard]] common::Result<void> preflight(const Operation& operation, bool destination_folder_required,
                                             bool full_content_check);

// preflight of every operation (no destination folder required) after hashing
// every source once, in parallel; a source whose content differs from the plan
// is refused.
[[nodiscard]] common::Result<void> preflight_all(const std::vector<Operation>& operations);

}  // namespace execution
