// The helpers' side of folder access: the application may hand a helper the
// folders it may read as a JSON array of bookmarks, in the file named by
// NORVALE_SANDBOX_BOOKMARKS_FILE or, when that is unset or empty, in
// NORVALE_SANDBOX_BOOKMARKS. A bookmark is the base64 of a folder's absolute
// path here; resolving it checks that the folder can be read.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace shared_helper::folder_access {

// The resolved folders (none when neither variable gives data), or nothing
// when the data cannot be read, is 32 MiB or more, is not a JSON array of
// texts, or holds a bookmark that does not resolve. Each helper ends with
// "Could not restore parent folder access." on nothing.
std::optional<std::vector<std::filesystem::path>> restore();

}  // namespace shared_helper::folder_access
