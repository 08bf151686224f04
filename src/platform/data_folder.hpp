// Where the application keeps its own data on this system.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace platform {

// "$XDG_DATA_HOME/norvale", or "~/.local/share/norvale" when XDG_DATA_HOME is
// unset, empty or not absolute.
[[nodiscard]] common::Result<std::filesystem::path> application_data_folder();

// "$XDG_CACHE_HOME/norvale", or "~/.cache/norvale" when XDG_CACHE_HOME is
// unset, empty or not absolute: what can be made again from the data.
[[nodiscard]] common::Result<std::filesystem::path> application_cache_folder();

// Marks `folder` (which exists) as a cache with a CACHEDIR.TAG file, so
// that backup tools skip it. Leaves a tag that is already there alone.
[[nodiscard]] common::Result<void> tag_cache_folder(const std::filesystem::path& folder);

}  // namespace platform

namespace platform {

// Where the program's packaged files lie: "<program folder>/../share/norvale"
// when installed (or wherever the build put the data folder); in a build
// tree, the build folder that holds the sidecar program. Nothing when
// neither is there.
std::optional<std::filesystem::path> resource_folder();

// Where the program's helper programs (the analysis sidecar) lie:
// "<program folder>/../libexec/norvale" when installed (or wherever the build
// put the helpers, "../lib/norvale" say); in a build tree, the
// folder the sidecar was built in. Nothing when neither is there.
std::optional<std::filesystem::path> helper_folder();

}  // namespace platform
