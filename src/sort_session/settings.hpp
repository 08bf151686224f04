// The grouping settings of the active review. The record itself (reading,
// bounds, storing) lives with the project store, which reads it too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "store/grouping_config.hpp"
#include "store/review_settings.hpp"

namespace sort_session {

// Reads the grouping record on a connection of its own, so it sees only
// committed settings.
[[nodiscard]] common::Result<store::grouping_config::Settings> settings_get(const std::filesystem::path& project);

}  // namespace sort_session
