// The cached thumbnails and previews of a root, found for their removal. The
// image-cache lock that guards them is in store/image_cache_lock.hpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "store/image_cache_lock.hpp"

namespace sort_session::cache {

// The cached thumbnails and previews of the media files of one root.
[[nodiscard]] common::Result<std::vector<std::filesystem::path>> owned_paths(const std::filesystem::path& project,
                                                                             common::sqlite::Connection& conn,
                                                                             const std::string& root_id);
// Removes the files in order; files already gone are passed over.
[[nodiscard]] common::Result<void> remove(const std::vector<std::filesystem::path>& paths);

}  // namespace sort_session::cache
