// Where the application keeps its own data on this system.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// "$XDG_DATA_HOME/norvale", or "~/.local/share/norvale" when XDG_DATA_HOME is
// unset, empty or not absolute.
[[nodiscard]] std::expected<std::filesystem::path, std::string> application_data_folder();

}  // namespace platform

namespace platform {

// Where the program's packaged files lie: "<program folder>/../share/norvale"
// when installed; in a build tree, the build folder that holds the sidecar
// program. Nothing when neither is there.
std::optional<std::filesystem::path> resource_folder();

}  // namespace platform
