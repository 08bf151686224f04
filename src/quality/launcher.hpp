// Starting the analyser process: the embedded analyser through the shared
// helper mechanism, or a given command line in tests. Standard input and
// output are pipes, standard error is discarded, and the child never
// inherits the application's folder-access hand-down.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/process.hpp"

namespace quality::launcher {

[[nodiscard]] common::Result<platform::process::Child> spawn_analyser();
[[nodiscard]] common::Result<platform::process::Child> spawn_command(const std::vector<std::string>& argv);

}  // namespace quality::launcher
