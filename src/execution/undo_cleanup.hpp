// After an Undo has put every photo back: removing the destination folders
// the undone move created, when they are empty and still the same folders.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"

namespace execution::undo {

// Removes, deepest first, every folder the undone move created that is one of
// its planned directories, kept its identity and holds nothing but possibly a
// Finder ".DS_Store". A folder that cannot be removed stays silently; only a
// failed flush is an error.
[[nodiscard]] common::Result<void> cleanup(common::sqlite::Connection& conn, const std::string& undone_id,
                                           const std::vector<std::string>& directories);

}  // namespace execution::undo
