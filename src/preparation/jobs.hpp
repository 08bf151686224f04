// Stopping a scan. The job slot itself lives with the project store, where
// the move engine below this layer takes it too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "store/job_slot.hpp"

namespace preparation {

// Asks the scan with this run id to stop.
[[nodiscard]] common::Result<void> stop(const std::filesystem::path& project, const std::string& run_id);

}  // namespace preparation
