// Where the application keeps its own data on this system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// "$XDG_DATA_HOME/norvale", or "~/.local/share/norvale" when XDG_DATA_HOME is
// unset, empty or not absolute.
std::expected<std::filesystem::path, std::string> application_data_folder();

}  // namespace platform
