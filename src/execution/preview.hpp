// The move preview: what a plan becomes before anything on disk changes.
#pragma once

#include <expected>
#include <string>

#include "common/error.hpp"
#include "execution/move_plan.hpp"

namespace execution::preview {

// Lowercase hex SHA-256 of the plan's compact JSON text; stored as the
// execution's planSignature.
[[nodiscard]] common::Result<std::string> signature(const MovePlan& plan);

// The canonical path of the path itself or of its nearest existing ancestor;
// "Destination volume is unavailable" when none exists.
[[nodiscard]] common::Result<std::string> nearest_existing(const std::string& path);

}  // namespace execution::preview
